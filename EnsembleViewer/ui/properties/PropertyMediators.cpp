/*
 * Holds the last property list and passes messages on to the panes that accepts() lets in by class
 * name.
 */
#include "EnsembleViewer/ui/properties/PropertyMediators.h"

using KVTApplicationFramework::KVTAppMessage;

namespace OvUiFramework {

void PropertiesMediatorBase::refresh()
{
    PropertiesUpdatedMessage update(_properties.get());
    _send(update);
}

KVTAppMessage::Response* PropertiesMediatorBase::handle(AppShutdownMessage& message)
{
    // Released before the relay, so a pane that asks during shutdown gets null.
    _properties = nullptr;
    return _relay(message);
}

KVTAppMessage::Response* PropertiesMediatorBase::handle(PropertiesUpdatedMessage& message)
{
    // Stored before the relay, so a pane calling refresh() or properties() meanwhile meets the new
    // list.
    _properties = message.properties();
    return _relay(message);
}

std::vector<KVTAppMessage::Handler*> PropertiesMediatorBase::_handlers()
{
    // The casts choose between the two handler bases that this class has.
    return {static_cast<AppShutdownMessage::Handler*>(this), static_cast<PropertiesUpdatedMessage::Handler*>(this)};
}

bool ObjectPropertiesMediator::accepts(OvUiControl* pane) { return _named(pane, {"CObjectPropertiesCtrl"}); }

bool MarkupPropertiesMediator::accepts(OvUiControl* pane)
{
    return _named(pane, {"CMarkupPropertiesCtrl", "CEditorMarkupPropertiesCtrl"});
}

bool SectionPropertiesMediator::accepts(OvUiControl* pane) { return _named(pane, {"CSectionPropertiesCtrl"}); }

} // namespace OvUiFramework
