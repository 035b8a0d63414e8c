#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/presentation/q3d/Camera.h"
#include "kvt/presentation/q3d/Color.h"
#include "kvt/presentation/q3d/CuttingPlane.h"
#include "kvt/presentation/q3d/Matrix.h"
#include "kvt/presentation/q3d/OpcodeHandler.h"
#include "kvt/presentation/q3d/Visibility.h"
#include "kvt/publisher/model/AttributeHandlerBuilder.h"
#include "kvt/publisher/model/FeatureHandlerBuilder.h"
#include "kvt/publisher/model/GeometryHandlerBuilder.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/String.h"
#include "kvtcore/Vector.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace KVTToolkit {

class KVTInstance;

// The base of every recorded change of a 3D view: its XML form and the
// extra attributes a producer hangs on it (written as "UserAttributes").
class KVTModelSceneChangeHandler : public KVTXMLSerializable {
public:
    struct UserAttribute {
        KVTCore::KVTString name;
        KVTCore::KVTString value;
        // With its colon ("ns:"), written directly before the name.
        KVTCore::KVTString prefix;
    };

    KVTModelSceneChangeHandler() = default;
    KVTModelSceneChangeHandler(const KVTModelSceneChangeHandler&) = delete;
    KVTModelSceneChangeHandler& operator=(const KVTModelSceneChangeHandler&) = delete;
    ~KVTModelSceneChangeHandler() override;

    // The user attributes only; each change writes its element around them.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    // The same values without user attributes.
    virtual KVTModelSceneChangeHandler* clone() const = 0;
    // Needs an open instance to apply to.
    virtual bool isInstanceScoped() const = 0;
    // All three non-empty, else KVTInvalidArgumentException.
    virtual void addUserAttribute(const KVTCore::KVTString& name, const KVTCore::KVTString& value,
                                  const KVTCore::KVTString& prefix);
    // The caller deletes the iterator.
    virtual KVTCore::KVTIterator<UserAttribute*>* getUserAttributes() const;
    std::size_t userAttributeCount() const noexcept { return _userAttributes.size(); }

private:
    KVTCore::KVTOrderedVector<UserAttribute*> _userAttributes;
};

// Records changes to a 3D view: handlers for colour, cutting-plane, matrix
// and visibility records that a producer fills and notifies, and recorders
// for the changes that have no record (camera, instances and their options,
// locks, display mode). The observer part (notify) is the subclass's: it
// keeps the list (the model-view node). Written as "ModelScene".
class KVTModelScene : public KVTAttributeHandlerBuilder,
                      public KVTGeometryHandlerBuilder,
                      public KVTFeatureHandlerBuilder,
                      public BaseOpcodeHandlerObserver,
                      public KVTXMLSerializable {
public:
    // Attribute kinds of the locks.
    enum AttributeKind : std::int32_t {
        eColorAttribute = 2,
        eCuttingPlaneAttribute = 4,
        eModellingMatrixAttribute = 8,
        eTextureMatrixAttribute = 16,
        eVisibilityAttribute = 32,
    };
    enum DisplayMode : std::int32_t { eShaded = 1, eEdges = 2, eShadedWithEdges = 3 };

    // Changes that exist only in the XML form: no record reads or writes them.
    class _Q3DXMLPseudoHandler : public BBaseOpcodeHandler, public KVTModelSceneChangeHandler {
    public:
        _Q3DXMLPseudoHandler() : BBaseOpcodeHandler(0xFF) {}
        int Read(Q3DStreamToolkit& toolkit) override;
        int Write(Q3DStreamToolkit& toolkit) override;
    };

    // Opens an instance (non-empty id) or ends the open one (empty id).
    class _Q3DInstance : public _Q3DXMLPseudoHandler {
    public:
        _Q3DInstance() = default;
        explicit _Q3DInstance(const KVTCore::KVTString& id) : _id(id) {}
        _Q3DInstance(const _Q3DInstance& other) : _Q3DXMLPseudoHandler(), _id(other._id) {}
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
        KVTModelSceneChangeHandler* clone() const override { return new _Q3DInstance(*this); }
        bool isInstanceScoped() const override { return false; }
        const KVTCore::KVTString& id() const noexcept { return _id; }

    private:
        KVTCore::KVTString _id;
    };

    // Visibility and transparency: -1 not set, 1 on, other off; the
    // geometric variation -1 when not set.
    class _Q3DInstanceOptions : public _Q3DXMLPseudoHandler {
    public:
        _Q3DInstanceOptions() = default;
        _Q3DInstanceOptions(const _Q3DInstanceOptions& other);
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
        KVTModelSceneChangeHandler* clone() const override { return new _Q3DInstanceOptions(*this); }
        bool isInstanceScoped() const override { return true; }

        std::int16_t visibility = -1;
        std::int16_t transparency = -1;
        std::int32_t variation = -1;
    };

    class _Q3DAttributeLock : public _Q3DXMLPseudoHandler {
    public:
        _Q3DAttributeLock() = default;
        _Q3DAttributeLock(bool lock, std::int32_t kind) : lock(lock), kind(kind) {}
        _Q3DAttributeLock(const _Q3DAttributeLock& other);
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
        KVTModelSceneChangeHandler* clone() const override { return new _Q3DAttributeLock(*this); }
        bool isInstanceScoped() const override { return true; }

        bool lock = false;
        std::int32_t kind = 0;
    };

    class _Q3DDisplayMode : public _Q3DXMLPseudoHandler {
    public:
        _Q3DDisplayMode() = default;
        explicit _Q3DDisplayMode(std::int32_t mode) : mode(mode) {}
        _Q3DDisplayMode(const _Q3DDisplayMode& other);
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
        KVTModelSceneChangeHandler* clone() const override { return new _Q3DDisplayMode(*this); }
        bool isInstanceScoped() const override { return false; }

        std::int32_t mode = 0;
    };

    class _Q3DCamera : public Q3DCamera, public _Q3DXMLPseudoHandler {
    public:
        _Q3DCamera() = default;
        _Q3DCamera(const Q3DCamera& camera, bool smooth) : Q3DCamera(camera), smoothTransition(smooth) {}
        _Q3DCamera(const _Q3DCamera& other);
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
        KVTModelSceneChangeHandler* clone() const override { return new _Q3DCamera(*this); }
        bool isInstanceScoped() const override { return false; }

        bool smoothTransition = false;
    };

    class _Q3DColor : public TK_Color, public KVTModelSceneChangeHandler {
    public:
        _Q3DColor() = default;
        _Q3DColor(const _Q3DColor& other) : TK_Color(other), KVTModelSceneChangeHandler() {}
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
        KVTModelSceneChangeHandler* clone() const override { return new _Q3DColor(*this); }
        bool isInstanceScoped() const override { return true; }
    };

    class _Q3DCuttingPlanes : public TK_Cutting_Plane, public KVTModelSceneChangeHandler {
    public:
        _Q3DCuttingPlanes() = default;
        _Q3DCuttingPlanes(const _Q3DCuttingPlanes& other)
            : TK_Cutting_Plane(other), KVTModelSceneChangeHandler() {}
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
        KVTModelSceneChangeHandler* clone() const override { return new _Q3DCuttingPlanes(*this); }
        bool isInstanceScoped() const override { return false; }
    };

    class _Q3DTransform : public TK_Matrix, public KVTModelSceneChangeHandler {
    public:
        explicit _Q3DTransform(std::uint8_t opcode = TK_Matrix::ModellingOpcode) : TK_Matrix(opcode) {}
        _Q3DTransform(const _Q3DTransform& other) : TK_Matrix(other), KVTModelSceneChangeHandler() {}
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
        KVTModelSceneChangeHandler* clone() const override { return new _Q3DTransform(*this); }
        bool isInstanceScoped() const override { return true; }
    };

    class _Q3DVisibility : public TK_Visibility, public KVTModelSceneChangeHandler {
    public:
        _Q3DVisibility() = default;
        _Q3DVisibility(const _Q3DVisibility& other) : TK_Visibility(other), KVTModelSceneChangeHandler() {}
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
        KVTModelSceneChangeHandler* clone() const override { return new _Q3DVisibility(*this); }
        bool isInstanceScoped() const override { return true; }
    };

    KVTModelScene() = default;
    KVTModelScene(const KVTModelScene&) = delete;
    KVTModelScene& operator=(const KVTModelScene&) = delete;
    // Deletes the changes, last first.
    ~KVTModelScene() override;

    // New, empty handlers observed by this scene; the caller owns each until
    // its notifyObserver has been accepted.
    BBaseOpcodeHandler* getColorHandler() override;
    BBaseOpcodeHandler* getModellingMatrixHandler() override;
    BBaseOpcodeHandler* getVisibilityHandler() override;
    BBaseOpcodeHandler* getCuttingPlaneHandler() override;
    BBaseOpcodeHandler* getTextureMatrixHandler() override;

    virtual void setCurrentInstance(const KVTInstance& instance);
    // Ends an open instance first; an empty id only ends it (as close does).
    virtual void setCurrentInstanceID(const KVTCore::KVTString& id);
    virtual void setCamera(const Q3DCamera& camera, bool smoothTransition);
    virtual void setGeometricVariationIndex(int index);
    virtual void setVisibility(bool visible);
    virtual void setTransparency(bool transparent);
    virtual void lockAttribute(std::int32_t kind);
    virtual void unlockAttribute(std::int32_t kind);
    virtual void setDisplayMode(std::int32_t mode);
    virtual void open();
    // Ends an open instance.
    virtual void close();

    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    std::size_t changeCount() const noexcept { return _changes.size(); }
    KVTModelSceneChangeHandler* change(std::size_t index) const { return _changes.at(index); }
    bool instanceOpen() const noexcept { return _instanceOpen; }
    const KVTCore::KVTString& currentInstanceID() const noexcept { return _currentInstanceId; }

protected:
    // Hands a change the scene made to the observer; deletes it when the
    // observer refuses it.
    void _record(KVTModelSceneChangeHandler* change);
    // Records an instance change; an empty id ends the open instance.
    void _recordInstance(const KVTCore::KVTString& id);
    template <class Change>
    BBaseOpcodeHandler* _handler(Change* change);

    std::deque<KVTModelSceneChangeHandler*> _changes;
    bool _instanceOpen = false;
    KVTCore::KVTString _currentInstanceId;
};

} // namespace KVTToolkit
