#pragma once

#include "kvt/presentation/ContentPresentationNode.h"
#include "kvt/presentation/ModelScene.h"
#include "kvt/presentation/utility/NamespaceMap.h"

#include <cstdint>

namespace KVTToolkit {

// A reference node that carries a model scene: the node observes its scene
// and keeps the changes, checking each against the open instance.
//
// Instances: a camera, cutting-plane or display-mode change while an
// instance is open suspends it (an empty-id instance change goes before the
// change). The next instance-scoped change resumes it by recording an
// instance change with the suspended id first, so every change is written
// inside its own instance's "InstanceAttributes" element. A new instance,
// close and insertSceneChanges end the suspension.
class KVTContentPresentationModelViewNode : public KVTContentPresentationReferenceNode,
                                            public KVTModelScene {
public:
    KVTContentPresentationModelViewNode(const KVTCore::KVTString& label = KVTCore::KVTString(),
                                        const KVTCore::KVTString& id = KVTCore::KVTString());
    ~KVTContentPresentationModelViewNode() override;

    // Replays the changes into target: open, the recorders and a copy of
    // each record change handed to target's notify, close. Target owns the
    // copies it accepts.
    virtual void getModelSceneChanges(KVTModelScene& target);
    virtual std::int32_t resetFlags() const { return _resetFlags; }
    // Copies other's changes (without user attributes) after ending an open
    // instance here; the reset flags are or-ed.
    virtual void insertSceneChanges(const KVTContentPresentationModelViewNode& other);
    virtual void setResetFlags(std::int32_t flags) { _resetFlags = flags; }

    // The change joins the list once it fits the instance bookkeeping;
    // refused changes stay the caller's.
    void notify(BBaseOpcodeHandler* handler, void* userData) override;
    void close() override;

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    void addNamespace(const KVTCore::KVTString& prefix, const KVTCore::KVTString& uri) override;
    const KVTXMLNamespaceMap& namespaces() const noexcept { return _namespaces; }

    bool instanceSuspended() const noexcept { return _suspended; }

private:
    void _preProcessHandler(KVTModelSceneChangeHandler* change);
    void _endSuspension();

    KVTXMLNamespaceMap _namespaces;
    std::int32_t _resetFlags = 0;
    bool _suspended = false;
    KVTCore::KVTString _suspendedId;
};

} // namespace KVTToolkit
