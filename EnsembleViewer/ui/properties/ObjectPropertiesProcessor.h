#pragma once

// The processor behind the object-properties pane: the properties of the
// one object selected, as display rows, sent on its own dispatcher. Any
// other selection (none, several, only a view) clears the pane: a view
// handle names a view, never an object. User-interface thread; the list
// changes under the mediator's lock, sent after it is left.

#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/ui/properties/PropertyMediators.h"
#include "EnsembleViewer/ui/properties/PropertyRoutines.h"

namespace OvUiFramework {

// What the property processors share: their mediator of type M, the list
// held, clearing and sending.
template <class M>
class PropertiesProcessorBase : public OvProcessorBase {
public:
    M* mediator() const noexcept { return _mediator; }
    IOvPropertyCollection* properties() const noexcept { return _properties.get(); }
    // Releases the list under the mediator's lock, then sends null.
    virtual void clear()
    {
        {
            OvMediatorLock hold(_mediator);
            _properties = KVTComPtr<IOvPropertyCollection>();
        }
        _sendProperties();
    }

protected:
    // A string of the viewer's locale module (the module's own without one).
    std::wstring _text(UINT id)
    {
        HMODULE module = viewer() != nullptr ? viewer()->localeResourceModule() : nullptr;
        return LoadLocaleString(module != nullptr ? module : OvModuleResourceHandle(), id);
    }
    void _sendProperties()
    {
        PropertiesUpdatedMessage update(_properties.get());
        DispatchToHandlers(update, _dispatcher);
    }
    void _findMediators(std::vector<OvUiMediator*>& list) override
    {
        if (_mediator == nullptr)
            for (OvUiMediator* candidate : list)
                if (auto* found = dynamic_cast<M*>(candidate)) {
                    _mediator = found;
                    break;
                }
    }
    bool _mediatorKnown() const override { return _mediator != nullptr; }
    void _forgetMediators() override { _mediator = nullptr; }
    void _registerMediators() override { _mediator->registerHandlers(_dispatcher); }
    void _unregisterMediators() override { _mediator->unregisterHandlers(_dispatcher); }
    void _clearContent() override { clear(); }

    KVTComPtr<IOvPropertyCollection> _properties;
    M* _mediator = nullptr;
};

class ObjectPropertiesProcessor : public PropertiesProcessorBase<ObjectPropertiesMediator>,
                                  public ObjectsSelectionChangedMessage::Handler {
public:
    ObjectPropertiesProcessor() = default;
    ~ObjectPropertiesProcessor() override;

    KVTApplicationFramework::KVTAppMessage::Response* handle(ObjectsSelectionChangedMessage& message) override;
    HRESULT onBeginLoadItem(BSTR item, const VARIANT& data) override;
    HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;

protected:
    std::uint32_t _hookedEvents() const override;
    KVTApplicationFramework::KVTAppMessage::Handler* _selectionHandler() override { return this; }
};

} // namespace OvUiFramework
