/*
 * Turns a window into a host for a COM control named by the window's text. On WM_CREATE it makes
 * the control, gives it a HostSite as client site and activates it in place; later size and focus
 * messages are passed to the control's own window. The AtlAx functions get at the objects by
 * sending the host a message, and other helpers read the HostState table after checking the window
 * class. WM_DESTROY, or a failed creation, takes the objects out and breaks the references between
 * site and control.
 */
#include "platform/ui/ControlHost.h"

#include "platform/Text.h"
#include "platform/com/ClassRegistry.h"
#include "platform/ui/ControlStates.h"

#include <string>
#include <utility>

using namespace KVTPlatform::Ui;

LPCWSTR const CAxWindowClass = L"AtlAxWin";

namespace {

class HostSite final : public KVTComObject<IOleClientSite, IAxWinHostWindow> {
public:
    // Answers E_FAIL once the host has cleared the control, which can happen while someone still
    // holds the site.
    HRESULT QueryControl(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return control ? control->QueryInterface(iid, out) : E_FAIL;
    }
    HRESULT SetExternalDispatch(IDispatch* value) override
    {
        external = value;
        return S_OK;
    }

    KVTComPtr<IUnknown> control; // cleared when the host goes, ending the cycle
    KVTComPtr<IDispatch> external;
};

// controlWindow stays null for an empty host and for a control without IKVTInPlaceControl, even
// though control itself may be set.
struct HostState {
    KVTComPtr<IUnknown> control;
    KVTComPtr<HostSite> site;
    HWND controlWindow = nullptr;
};

template <class F>
auto withHost(HWND window, F&& f)
{
    return ControlStates<HostState>::all().with(window, std::forward<F>(f));
}

std::wstring hostText(HWND window)
{
    // One character more than the length makes room for the terminator; the second resize cuts the
    // text to what was really copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

HRESULT createHosted(HWND host)
{
    const std::wstring name = hostText(host);
    if (name.empty())
        return S_OK; // an empty host
    CLSID clsid{};
    // A leading brace marks a class id in text form; any other name is looked up as a ProgID.
    HRESULT hr = name.front() == L'{' ? CLSIDFromString(name.c_str(), &clsid) : CLSIDFromProgID(name.c_str(), &clsid);
    KVTComPtr<IUnknown> control;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, control.outVoid());
    if (FAILED(hr))
        return hr;
    if (!control)
        return E_NOINTERFACE;
    KVTComPtr<HostSite> site = KVTComPtr<HostSite>::adopt(HostSite::Create<HostSite>());
    if (!site)
        return E_OUTOFMEMORY;
    site->control = control;
    // Stored before the control is sited and activated, so that queries to the host during
    // activation find it and releaseHosted can undo a failure part way.
    withHost(host, [&](HostState& h) {
        h.control = control;
        h.site = site;
    });
    if (auto object = KVTQuery<IOleObject>(control.get()))
        object->SetClientSite(site.get());
    if (auto inPlace = KVTQuery<IKVTInPlaceControl>(control.get())) {
        RECT client{};
        GetClientRect(host, &client);
        HWND made = nullptr;
        hr = inPlace->InPlaceActivate(host, client, &made);
        if (FAILED(hr))
            return hr;
        withHost(host, [&](HostState& h) { h.controlWindow = made; });
    }
    return S_OK;
}

// Takes the host's objects out of its state and lets them go outside the
// table's lock: a control's destructor may reach another host.
void releaseHosted(HWND host)
{
    HostState gone;
    withHost(host, [&](HostState& h) { gone = std::exchange(h, HostState{}); });
    ControlStates<HostState>::all().forget(host);
    if (gone.site) {
        // The site refers to the control and the control may hold the site. Clearing the site's
        // side lets both go even if the control does not drop its client site.
        gone.site->control = KVTComPtr<IUnknown>();
        gone.site->external = KVTComPtr<IDispatch>();
    }
    if (auto object = KVTQuery<IOleObject>(gone.control.get()))
        object->SetClientSite(nullptr);
}

// Adds a reference that travels in the message result; whoever receives the pointer must release
// it. AtlAxGetControl and AtlAxGetHost pass it on to their callers.
LRESULT answerObject(IUnknown* object)
{
    if (object == nullptr)
        return 0;
    object->AddRef();
    return reinterpret_cast<LRESULT>(object);
}

} // namespace

HRESULT AtlAxGetControl(HWND host, IUnknown** out)
{
    // An empty host answers 0, which ends up as a null pointer and E_FAIL.
    if (out == nullptr)
        return E_POINTER;
    *out = IsWindow(host) ? reinterpret_cast<IUnknown*>(SendMessageW(host, WM_ATLGETCONTROL, 0, 0)) : nullptr;
    return *out != nullptr ? S_OK : E_FAIL;
}

HRESULT AtlAxGetHost(HWND host, IUnknown** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = IsWindow(host) ? reinterpret_cast<IUnknown*>(SendMessageW(host, WM_ATLGETHOST, 0, 0)) : nullptr;
    return *out != nullptr ? S_OK : E_FAIL;
}

// A live host window: other windows get no entry in the hosts' table.
static bool isHost(HWND window)
{
    // A longer class name is cut to 15 characters, still more than the 8 of "AtlAxWin", so cutting
    // cannot cause a false match.
    wchar_t name[16] = {};
    return IsWindow(window) && GetClassNameW(window, name, 16) > 0 && KVTPlatform::AsciiEqualNoCase(name, CAxWindowClass);
}

namespace KVTPlatform {

KVTComPtr<IDispatch> HostExternalDispatch(HWND host)
{
    if (!isHost(host))
        return KVTComPtr<IDispatch>();
    return withHost(host, [](HostState& h) { return h.site ? h.site->external : KVTComPtr<IDispatch>(); });
}

HWND HostedControlWindow(HWND host)
{
    return isHost(host) ? withHost(host, [](HostState& h) { return h.controlWindow; }) : nullptr;
}

namespace Ui {

LRESULT controlHostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        const HRESULT hr = createHosted(window);
        if (FAILED(hr)) {
            // Released before the error is set, since calls made during the release could
            // overwrite it. The low 16 bits are kept: 0x8007000E becomes 14. Returning -1 makes
            // the window's creation fail.
            releaseHosted(window);
            SetLastError(static_cast<DWORD>(static_cast<std::uint32_t>(hr) & 0xFFFF));
            return -1;
        }
        return 0;
    }
    case WM_ATLGETCONTROL:
        return answerObject(withHost(window, [](HostState& h) { return h.control.get(); }));
    case WM_ATLGETHOST:
        return answerObject(withHost(window, [](HostState& h) { return h.site ? h.site->identity() : nullptr; }));
    case WM_SIZE: {
        // The low word is the new width, the high word the height: 0x00C80140 sizes the control's
        // window to 320 by 200.
        HWND inside = HostedControlWindow(window);
        if (inside != nullptr)
            MoveWindow(inside, 0, 0, LOWORD(static_cast<std::uintptr_t>(lParam)),
                       HIWORD(static_cast<std::uintptr_t>(lParam)), TRUE);
        return 0;
    }
    case WM_SETFOCUS:
        // The stored handle may outlive the control's window, so it is checked before the focus
        // moves on.
        if (HWND inside = HostedControlWindow(window); inside != nullptr && IsWindow(inside))
            SetFocus(inside);
        return 0;
    case WM_DESTROY:
        releaseHosted(window);
        return 0;
    case WM_NCDESTROY:
        // Also removes an entry that a message arriving after WM_DESTROY may have made again.
        ControlStates<HostState>::all().forget(window);
        return DefWindowProcW(window, message, wParam, lParam);
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace Ui

} // namespace KVTPlatform
