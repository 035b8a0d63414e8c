#pragma once

// The mediators of the three property panes: each keeps the last property
// list its processor sent (a reference held, null at first) and relays the
// list and the shutdown to its panes.

#include "EnsembleViewer/ui/framework/UiFramework.h"

namespace OvUiFramework {

// What the three share; each names its panes.
class PropertiesMediatorBase : public OvUiMediatorBase,
                               public AppShutdownMessage::Handler,
                               public PropertiesUpdatedMessage::Handler {
public:
    // The list held (possibly null), as a fresh message.
    void refresh() override;
    IUnknown* properties() const noexcept { return _properties.get(); }

    // Lets the list go, then relays.
    KVTApplicationFramework::KVTAppMessage::Response* handle(AppShutdownMessage& message) override;
    // Holds the message's list in place of the old one, then relays.
    KVTApplicationFramework::KVTAppMessage::Response* handle(PropertiesUpdatedMessage& message) override;

private:
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> _handlers() override;

    KVTComPtr<IUnknown> _properties;
};

class ObjectPropertiesMediator : public PropertiesMediatorBase {
public:
    bool accepts(OvUiControl* pane) override;
};

// The edit entry the markup properties pane calls with an edited row.
class MarkupsPropertyChangeProcessor {
public:
    virtual void changeProperty(IDispatch* row) = 0;

protected:
    ~MarkupsPropertyChangeProcessor() = default;
};

// Which markup the pane shows, and in which section.
class MarkupIDProvider {
public:
    virtual KVTCore::KVTString& markupID() = 0;
    virtual KVTCore::KVTString& sectionID() = 0;

protected:
    ~MarkupIDProvider() = default;
};

class MarkupPropertiesMediator : public PropertiesMediatorBase, public MarkupIDProvider {
public:
    bool accepts(OvUiControl* pane) override;
    KVTCore::KVTString& markupID() override { return _markupID; }
    KVTCore::KVTString& sectionID() override { return _sectionID; }
    // The connected processor's edit entry; null when none is connected.
    MarkupsPropertyChangeProcessor*& changeProcessor() noexcept { return _changeProcessor; }

private:
    MarkupsPropertyChangeProcessor* _changeProcessor = nullptr;
    KVTCore::KVTString _markupID;
    KVTCore::KVTString _sectionID;
};

class SectionPropertiesMediator : public PropertiesMediatorBase {
public:
    bool accepts(OvUiControl* pane) override;
};

} // namespace OvUiFramework
