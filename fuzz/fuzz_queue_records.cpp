// Bytes drive posts and sends of the control's private messages from the
// user-interface thread and from workers, deliveries, purges, and the
// window's destruction at any point. Every record carries a counted
// object: once the input is done none is left (every record freed, once:
// ASan, LSan), and no event reaches the sink after the window's own
// unload events.
#include "EnsembleViewer/shell/HostStandIns.h"
#include "fuzz/ControlHarness.h"
#include "fuzz/FuzzBytes.h"
#include "platform/ui/MessageLoop.h"
#include "platform/com/ClassRegistry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> liveMarkers{0};

class Marker : public OvEventArgsStandIn {
public:
    Marker() { ++liveMarkers; }
    ~Marker() override { --liveMarkers; }
};

using Bytes = FuzzBytes;

class Sink : public OvViewerEventSink {
public:
    bool over = false; // the window's own unload events were heard
    HRESULT OnBeginLoadItem(BSTR, VARIANT) override { return _heard(); }
    HRESULT OnEndLoadItem(BSTR, VARIANT, VARIANT) override { return _heard(); }
    HRESULT OnShowUiItem(BSTR, VARIANT, VARIANT, IUnknown*) override { return _heard(); }
    HRESULT OnUpdateUiItem(BSTR, VARIANT, VARIANT) override { return _heard(); }
    HRESULT OnInitLoadItem(BSTR, VARIANT, VARIANT, IUnknown*) override { return _heard(); }
    HRESULT OnEventGroup(VARIANT) override { return _heard(); }
    HRESULT OnEndDraw(LONG, VARIANT) override { return _heard(); }
    HRESULT OnUnloadItem(BSTR item, VARIANT, VARIANT, IUnknown*) override
    {
        if (item != nullptr && std::wstring(item, SysStringLen(item)) == L"VIEWER") {
            over = true;
            return S_OK;
        }
        return _heard();
    }

private:
    HRESULT _heard()
    {
        FuzzCheck(!over);
        return S_OK;
    }
};

LRESULT CALLBACK_Control(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* control = reinterpret_cast<COvEnsembleViewer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    if (control != nullptr && control->ProcessWindowMessage(window, message, wParam, lParam, result))
        return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

struct World {
    World()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &CALLBACK_Control;
        windowClass.lpszClassName = L"FuzzControlWindow";
        RegisterClassW(&windowClass);
        control = MakeFuzzControl();
        sink = KVTComObject<IOvViewerEvents>::Create<Sink>();
        IConnectionPoint* point = nullptr;
        control->FindConnectionPoint(IID_IOvViewerEvents, &point);
        DWORD cookie = 0;
        point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie);
        point->Release();
    }

    COvEnsembleViewer* control = nullptr;
    Sink* sink = nullptr;
};

// A value holding a new marker.
struct Value : KVTVariant {
    Value()
    {
        vt = VT_UNKNOWN;
        punkVal = static_cast<IOvEventArgs*>(KVTComObject<IOvEventArgs>::Create<Marker>());
    }
};

const wchar_t* const Names[] = {L"DOCUMENT", L"SECTION", L"PROGRESS", L"COMMAND", nullptr};

// One posting or sending operation, from any thread. A direct end of
// drawing on the user-interface thread fires at once by design, so there
// the end-draw value is queued as the launcher queues it from a worker.
void Post(COvEnsembleViewer* control, unsigned op, unsigned pick, bool onWorker)
{
    const wchar_t* name = Names[pick % 5];
    Value data, state;
    switch (op % 10) {
    case 0:
        control->PostBeginLoadItemEvent(name, data);
        break;
    case 1:
        control->PostEndLoadItemEvent(name, data, state);
        break;
    case 2:
        control->PostUiEvent(name, state, data);
        break;
    case 3:
        control->PostUiItemEvent(name, state, data);
        break;
    case 4:
        control->PostCommandToggled(name, pick % 2 != 0 ? VARIANT_TRUE : VARIANT_FALSE);
        break;
    case 5:
        control->PostEventGroup(data, pick % 2 != 0 ? VARIANT_TRUE : VARIANT_FALSE);
        break;
    case 6:
        control->SendInitLoadItemEvent(name, data, state, state.punkVal);
        break;
    case 7:
        control->SendUnloadItemEvent(name, data, state, nullptr);
        break;
    case 8:
        if (onWorker) {
            control->FireEndDraw(static_cast<LONG>(pick), data);
        } else {
            auto* copy = new VARIANT;
            VariantInit(copy);
            VariantCopy(copy, &data);
            if (!control->PostPrivateMessage(WM_VIEWER_ENDDRAW, pick, reinterpret_cast<LPARAM>(copy))) {
                VariantClear(copy);
                delete copy;
            }
        }
        break;
    default:
        control->PostPrivateMessage(WM_VIEWER_PROGRESS, 0, static_cast<LPARAM>(pick * 0x01010101u));
        break;
    }
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    COvEnsembleViewer* control = world.control;
    // A window of its own for each input.
    control->m_state->clear(OvViewerShuttingDown);
    world.sink->over = false;
    HWND window = CreateWindowExW(0, L"FuzzControlWindow", L"CanvasOwner", WS_CHILD, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    control->m_hWnd = window;

    Bytes bytes(data, size);
    std::vector<std::thread> workers;
    std::atomic<int> running{0};
    while (!bytes.empty()) {
        const unsigned op = bytes.next();
        switch (op % 6) {
        case 0:
        case 1:
            Post(control, bytes.next(), bytes.next(), false);
            break;
        case 2: {
            // A worker's burst of up to four operations.
            std::vector<std::pair<unsigned, unsigned>> ops;
            for (unsigned i = 0, n = bytes.next() % 4 + 1; i < n; ++i)
                ops.emplace_back(bytes.next(), bytes.next());
            ++running;
            workers.emplace_back([control, ops, &running] {
                CoInitialize(nullptr);
                for (const auto& [one, pick] : ops)
                    Post(control, one, pick, true);
                CoUninitialize();
                --running;
            });
            break;
        }
        case 3: {
            // Deliver one message, maybe of one number only.
            MSG msg{};
            const UINT first = op % 12 < 6 ? 0 : WM_USER + bytes.next() % 104;
            if (PeekMessageW(&msg, window, first, first, PM_REMOVE))
                DispatchMessageW(&msg);
            break;
        }
        case 4:
            control->PurgePrivateMessages();
            break;
        default:
            if (IsWindow(window))
                DestroyWindow(window);
            break;
        }
    }
    while (running.load() > 0) // the workers' sends are met here
        KVTPlatform::DispatchPendingMessages();
    for (std::thread& worker : workers)
        worker.join();
    if (IsWindow(window))
        DestroyWindow(window);
    KVTPlatform::DispatchPendingMessages();
    control->m_hWnd = nullptr;
    FuzzCheck(liveMarkers.load() == 0);
    return 0;
}
