#pragma once

// A control with its window (the window stand-in's, procedure the
// control's message map) and one recording sink on its events.

#include "ControlWindow.h"
#include "RecordingSink.h"

#include "EnsembleViewer/shell/HostStandIns.h"
#include "platform/ui/UiState.h"

#include <memory>

struct QueueFixture {
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    HWND window = MakeControlWindow(control);
    std::unique_ptr<AdvisedSink> sink = std::make_unique<AdvisedSink>(control);

    QueueFixture() = default;
    QueueFixture(const QueueFixture&) = delete;
    QueueFixture& operator=(const QueueFixture&) = delete;
    ~QueueFixture()
    {
        if (IsWindow(window))
            DestroyWindow(window);
        sink.reset();
        control->Release();
    }
    std::vector<std::wstring>& lines() { return sink->lines(); }
};

// Whether another thread's send to this thread waits to be run.
inline bool SendWaiting()
{
    auto& state = KVTPlatform::Ui::state();
    std::lock_guard<std::mutex> hold(state.mutex);
    return !KVTPlatform::Ui::currentQueue()->sends.empty();
}

// Takes the first queued message of one number and dispatches it.
inline bool DispatchFirst(HWND window, UINT message)
{
    MSG msg{};
    if (!PeekMessageW(&msg, window, message, message, PM_REMOVE))
        return false;
    DispatchMessageW(&msg);
    return true;
}

inline KVTVariant& SetText(KVTVariant& v, const wchar_t* text)
{
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

inline KVTVariant& SetInt(KVTVariant& v, LONG value)
{
    VariantClear(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

inline KVTVariant& SetBool(KVTVariant& v, bool value)
{
    VariantClear(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// An object whose references a test counts.
template <class T>
ULONG References(T* object)
{
    object->AddRef();
    return object->Release();
}

// A counted object in a VARIANT: a test counts the records that hold it
// (references() is 2 when none does: the object's own and the value's).
struct CountedValue {
    OvCollectionStandIn* object = KVTComObject<IOvCollection>::Create<OvCollectionStandIn>();
    KVTVariant value;
    CountedValue()
    {
        value.vt = VT_DISPATCH;
        value.pdispVal = object;
        object->AddRef();
    }
    CountedValue(const CountedValue&) = delete;
    CountedValue& operator=(const CountedValue&) = delete;
    ~CountedValue()
    {
        VariantClear(&value);
        object->Release();
    }
    ULONG references() { return References(object); }
};
