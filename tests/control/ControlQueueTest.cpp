#include "support/ControlWindow.h"

#include <thread>

namespace {

KVTVariant& Text(KVTVariant& v, const wchar_t* text)
{
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

KVTVariant& Int(KVTVariant& v, LONG value)
{
    VariantClear(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

} // namespace

TEST(ControlQueue, RecordStartsEmptyAndCopiesFail)
{
    OvViewerEventRecord record;
    EXPECT_EQ(record.name, nullptr);
    EXPECT_EQ(record.data.vt, VT_EMPTY);
    EXPECT_EQ(record.state.vt, VT_I2);
    EXPECT_EQ(record.state.iVal, -1);
    EXPECT_EQ(record.result, 0);
    EXPECT_EQ(record.handledArgs, nullptr);
    EXPECT_EQ(record.refCount, 0);
    VARIANT bad{};
    bad.vt = VT_BYREF; // no type: the copy is refused
    record.setData(bad);
    EXPECT_EQ(record.data.vt, VT_ERROR);
    EXPECT_EQ(record.data.scode, DISP_E_BADVARTYPE);
}

TEST(ControlQueue, PostingNeedsALiveWindow)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    KVTVariant data, state;
    Text(data, L"x");
    Int(state, 1);
    // No window yet: nothing is queued.
    EXPECT_EQ(control->PostUiItemEvent(L"FOCUSBAND", state, data), S_FALSE);
    EXPECT_FALSE(control->CanPostPrivateMessage());
    HWND window = MakeControlWindow(control);
    EXPECT_TRUE(control->CanPostPrivateMessage());
    EXPECT_EQ(control->PostUiItemEvent(L"FOCUSBAND", state, data), S_OK);
    EXPECT_EQ(control->PostBeginLoadItemEvent(L"DOCUMENT", data), S_OK);
    EXPECT_EQ(control->PostEndLoadItemEvent(L"DOCUMENT", data, state), S_OK);
    EXPECT_EQ(control->PostCommandToggled(L"PAN", VARIANT_TRUE), S_OK);
    EXPECT_EQ(QueuedMessages(window, WM_USER, WM_USER + 200), 4);
    // Destroying the window drops (and frees) what is queued; nothing
    // more is posted afterwards.
    DestroyWindow(window);
    EXPECT_TRUE(control->m_state->test(OvViewerShuttingDown));
    EXPECT_FALSE(control->CanPostPrivateMessage());
    EXPECT_EQ(control->PostUiItemEvent(L"FOCUSBAND", state, data), S_FALSE);
    EXPECT_EQ(control->PostEventGroup(data, VARIANT_FALSE), E_FAIL);
    EXPECT_FALSE(control->PostPrivateMessage(WM_VIEWER_PROGRESS, 0, 0));
    control->Release();
}

TEST(ControlQueue, WorkerSendWaitsForTheUserInterfaceThread)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    HWND window = MakeControlWindow(control);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        KVTVariant data, state;
        EXPECT_EQ(control->SendInitLoadItemEvent(L"DOCUMENT", data, state, nullptr), S_OK);
        returned = true;
    });
    // The send is met by the user interface thread's message calls.
    while (!returned.load()) {
        MSG msg{};
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::yield();
    }
    worker.join();
    DestroyWindow(window);
    control->Release();
}
