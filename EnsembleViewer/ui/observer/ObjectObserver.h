#pragma once

// The viewer's one record of what was done to model objects: which are
// selected and, per view, which are hidden, transparent, recoloured, moved,
// retextured or shown in another geometric variation. Senders ask for a
// change with a request on a dispatcher where the observer's handlers are
// registered; the observer records it and announces what really changed on
// its own dispatcher. Picks replace the selection.
//
// No lock: handlers run on the sender's thread and the changed messages go
// out from inside them, so a listener may send further requests
// re-entrantly. The sets that messages carry are the observer's live sets or
// a handler's own, valid only during the dispatch.

#include "EnsembleViewer/shell/Handles.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/ui/observer/ObjectState.h"
#include "kvtapp/MessageDispatcher.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>

namespace ObjectFramework {

class ObjectObserver {
public:
    virtual ~ObjectObserver() = default;
    // Where every changed message is sent.
    virtual KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher() = 0;
    // The object's record, made empty on first use.
    virtual OvObjectState& getState(ObjectHandle object) = 0;
    // The live set of objects that have the kind in the view; a null kind
    // gives the objects touched in the view. Made empty on first use.
    virtual const ObjectHandleSet& getObjects(const OvObjectStateAttribute* kind, ViewHandle view) = 0;
    // Sends the current selection again as selected, when there is one.
    virtual void resendSelection() = 0;
    // Sends the view's hidden, then its transparent objects again.
    virtual void restore(ViewHandle view) = 0;
    // Forgets everything; sends nothing, the handlers stay registered.
    virtual void clear() = 0;
    // The eight request handlers, in one order; whoever registers them must
    // unregister them before that dispatcher or the observer goes.
    virtual void registerHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher) = 0;
    virtual void unregisterHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher) = 0;
};

class ObjectObserverImpl : public ObjectObserver,
                           public ObjectsPickedMessage::Handler,
                           public ObjectsTransparencyRequestMessage::Handler,
                           public ObjectsVisibilityRequestMessage::Handler,
                           public ObjectColorRequestMessage::Handler,
                           public ObjectMatrixRequestMessage::Handler,
                           public ObjectTextureMatrixRequestMessage::Handler,
                           public ObjectGeometricVariationRequestMessage::Handler,
                           public ObjectDeletedMessage::Handler {
public:
    using Response = KVTApplicationFramework::KVTAppMessage::Response;
    using ViewSets = std::map<ViewHandle, ObjectHandleSet>;

    ObjectObserverImpl();
    ObjectObserverImpl(const ObjectObserverImpl&) = delete;
    ObjectObserverImpl& operator=(const ObjectObserverImpl&) = delete;
    ~ObjectObserverImpl() override;

    KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher() override { return _dispatcher; }
    OvObjectState& getState(ObjectHandle object) override { return _getState(object); }
    const ObjectHandleSet& getObjects(const OvObjectStateAttribute* kind, ViewHandle view) override
    {
        return _getObjects(kind, view);
    }
    void resendSelection() override;
    void restore(ViewHandle view) override;
    void clear() override;
    void registerHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher) override;
    void unregisterHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher) override;

    Response* handle(ObjectsPickedMessage& message) override;
    Response* handle(ObjectsTransparencyRequestMessage& message) override;
    Response* handle(ObjectsVisibilityRequestMessage& message) override;
    Response* handle(ObjectColorRequestMessage& message) override;
    Response* handle(ObjectMatrixRequestMessage& message) override;
    Response* handle(ObjectTextureMatrixRequestMessage& message) override;
    Response* handle(ObjectGeometricVariationRequestMessage& message) override;
    Response* handle(ObjectDeletedMessage& message) override;

    // Read-only views of the record, for those that inspect it whole.
    std::size_t kindCount() const noexcept { return _attributeObjects.size(); }
    const std::map<ViewHandle, ObjectHandleSet>& viewObjects() const noexcept { return _viewObjects; }
    const std::map<ObjectHandle, OvObjectState>& objectStates() const noexcept { return _objectStates; }

private:
    // One kind: the observer's own clone and the objects that have it per
    // view.
    struct _Kind {
        std::unique_ptr<OvObjectStateAttribute> kind;
        ViewSets views;
    };

    ViewSets& _getMap(const OvObjectStateAttribute& kind);
    ObjectHandleSet& _getObjects(const OvObjectStateAttribute* kind, ViewHandle view);
    OvObjectState& _getState(ObjectHandle object);
    // Records the kind for every object of objects not in current (those go
    // to added) and leaves in leftover the objects of current not in
    // objects. current is not changed.
    void _addAttributes(const ObjectHandleSet& current, const ObjectHandleSet& objects,
                        const OvObjectStateAttribute& kind, ViewHandle view, ObjectHandleSet& added,
                        ObjectHandleSet* leftover);
    // Drops the kind from every object of objects that is in current (those
    // go to removed, unless it is null). current is not changed.
    void _removeAttributes(const ObjectHandleSet& objects, const ObjectHandleSet& current,
                           const OvObjectStateAttribute& kind, ViewHandle view, ObjectHandleSet* removed);
    // The transparency and visibility requests: on records the kind.
    template <class Changed>
    void _switch(bool record, const ObjectHandleSet* objects, ViewHandle view, const OvObjectStateAttribute& kind,
                 bool changedFlagWhenRecorded);
    // The four value requests.
    template <class Kind, class Changed, class Request>
    void _value(Request& message);
    void _sendSelection(bool selected, const ObjectHandleSet& selection, const ObjectHandleSet& objects,
                        ViewHandle view, bool flag);

    class _Sending;
    class _StateCursor;
    // The handler bases, in base order.
    std::array<KVTApplicationFramework::KVTAppMessage::Handler*, 8> _handlers() noexcept;

    std::map<KVTApplicationFramework::MessageTypeKey, _Kind> _attributeObjects;
    ViewSets _viewObjects;
    std::map<ObjectHandle, OvObjectState> _objectStates;
    KVTApplicationFramework::KVTAppMessageDispatcher _dispatcher;
    // The observer's own sends under way, nested ones included.
    std::uint32_t _sending = 0;
};

} // namespace ObjectFramework
