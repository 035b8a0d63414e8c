/*
 * Answers each selection change with a property list for the object pane. With exactly one object
 * selected its properties are collected, filtered and stored under the mediator's lock; the list
 * is sent once the lock is left. The viewer's events do the rest: loading a document clears the
 * list, and unloading the viewer detaches the processor.
 */
#include "EnsembleViewer/ui/properties/ObjectPropertiesProcessor.h"

#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "platform/com/Bstr.h"

using KVTApplicationFramework::KVTAppMessage;

namespace OvUiFramework {

// Called here and not left to a base, where this class's overrides would no longer be reached.
ObjectPropertiesProcessor::~ObjectPropertiesProcessor() { _shutdown(); }

std::uint32_t ObjectPropertiesProcessor::_hookedEvents() const
{
    return ViewerEventReceiver::BeginLoadItem | ViewerEventReceiver::UnloadItem;
}

KVTAppMessage::Response* ObjectPropertiesProcessor::handle(ObjectsSelectionChangedMessage& message)
{
    {
        OvMediatorLock hold(_mediator);
        // Reset first, so another selection or a failed collection sends null.
        _properties = KVTComPtr<IOvPropertyCollection>();
        const ObjectFramework::ObjectHandleSet* selection = message.selection();
        if (selection != nullptr && selection->size() == 1) {
            ObjectFramework::Observable* object = ObjectFramework::OvObservable(*selection->begin());
            IOvPropertyCollection* collected = nullptr;
            if (SUCCEEDED(collectProperties(object, &collected))) {
                KVTComPtr<IOvPropertyCollection> held(collected);
                // Gives back the reference that collectProperties() handed over; held has its own.
                collected->Release();
                _properties = filterProperties(held.get());
                // A markup's rows are stored like those of other objects; just the command state
                // is left alone for it.
                if (!isMarkup(object))
                    _setCommandState(L"OBJECTPROPERTIES", 2);
            }
        }
    }
    _sendProperties();
    return nullptr;
}

HRESULT ObjectPropertiesProcessor::onBeginLoadItem(BSTR item, const VARIANT&)
{
    return OvGuardedCall([&] {
        if (OvNameEquals(item, OvName_DOCUMENT))
            clear();
        return S_OK;
    });
}

HRESULT ObjectPropertiesProcessor::onUnloadItem(BSTR item, const VARIANT&, const VARIANT&, IUnknown*)
{
    return OvGuardedCall([&] {
        static const KVTBstr viewerItem(L"VIEWER");
        if (OvNameEquals(item, viewerItem))
            _detach();
        return S_OK;
    });
}

} // namespace OvUiFramework
