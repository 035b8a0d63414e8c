#pragma once

// What every document pane shares: the road from the object a container
// hands to SetViewer to the mediator that feeds the pane, the handlers
// registered on that mediator's dispatcher and taken off again, and the
// focus report to the control's band-focus service. User-interface thread
// only; the handlers run on the thread that dispatches the mediator.

#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "EnsembleViewer/ui/framework/UiFramework.h"
#include "kvtapp/Message.h"
#include "platform/ui/ControlHost.h"

#include <vector>

namespace OvPanes {

class OvPaneControl : public OvUiFramework::OvUiControl {
public:
    OvPaneControl() = default;
    OvPaneControl(const OvPaneControl&) = delete;
    OvPaneControl& operator=(const OvPaneControl&) = delete;

    // Resolves the object to its control (GetEnsembleViewer), pairs with the
    // first mediator of the control's list that accepts the pane, registers
    // the pane's handlers on it and has it send its content at once; a pane
    // without a window gets one, hidden. Answers S_OK in every case: a pane
    // handed something else stays unpaired and empty. A pane paired before
    // is unpaired first, so no handler is registered twice.
    HRESULT SetViewer(IDispatch* viewer);

    // Takes the handlers off the mediator's dispatcher, in registration
    // order, forgets the mediator and lets the viewer go. A second call
    // does nothing; safe from inside one of the handlers' own dispatch.
    void Unregister();

    // The counted viewer reference (null while unpaired).
    IOvEnsembleViewer* viewerReference() const noexcept { return _viewerReference.get(); }

    // Tells the control's band-focus service that `band` gained or lost
    // the keyboard focus; nothing without a viewer reference.
    void ReportFocus(const wchar_t* band, bool focused);

protected:
    ~OvPaneControl() = default;

    // The pane's handlers in registration order.
    virtual std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> paneHandlers() = 0;
    // Whether pairing asks the mediator for its content at once.
    virtual bool refreshesOnPairing() const { return true; }
    virtual bool hasWindow() const = 0;
    // In-place activation: makes the pane's window, hidden.
    virtual void createHiddenWindow() = 0;

private:
    KVTComPtr<IOvEnsembleViewer> _viewerReference;
};

// The widest a list column is made: its width travels as a signed 16-bit
// value, so a wider one (a title of thousands of characters) would wrap.
inline constexpr int MaxColumnWidth = 32767;

// A control host's in-place activation (IKVTInPlaceControl) of a pane
// whose window is `made` (null when it could not be made): placed at
// `position` in the host and shown there.
HRESULT PlaceInHost(HWND made, const RECT& position, HWND* window);

} // namespace OvPanes
