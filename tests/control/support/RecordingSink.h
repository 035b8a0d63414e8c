/*
 * Turns each event into a line of text and passes it to `_hear`, which stores it, signals a
 * waiting test, runs the test's callback and returns the chosen answer. Values are spelled by
 * VariantText, so tests can compare whole lines or search them by prefix. AdvisedSink ties a sink
 * to a control's connection point and keeps its own reference, which leaves the lines readable
 * after `unadvise`.
 */
#pragma once

// A sink of the control's events that writes one line per event it hears,
// "<event> <item>[ <state>][ <data>]", and answers what a test sets.

#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "platform/com/Variant.h"
#include "platform/kernel/Kernel.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The lines that begin with the prefix, in order.
inline std::vector<std::wstring> LinesStarting(const std::vector<std::wstring>& lines, const std::wstring& prefix)
{
    std::vector<std::wstring> out;
    for (const std::wstring& line : lines)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// The index of the first line that begins with the prefix, or -1.
inline std::ptrdiff_t FirstLineStarting(const std::vector<std::wstring>& lines, const std::wstring& prefix)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// The integer's type is part of the text, so a VT_I2 zero ("i2:0") and a VT_I4 zero ("i4:0") do
// not compare equal.
inline std::wstring VariantText(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY:
        return L"empty";
    case VT_I2:
        return L"i2:" + std::to_wstring(value.iVal);
    case VT_I4:
        return L"i4:" + std::to_wstring(value.lVal);
    case VT_BOOL:
        // Only VARIANT_TRUE, which is -1, reads as true; a boolVal of 1 gives "false".
        return value.boolVal == VARIANT_TRUE ? L"true" : L"false";
    case VT_BSTR:
        // The stored length is used, so embedded nulls are kept. An empty string gives two quotes,
        // distinct from a null one.
        return value.bstrVal != nullptr ? L"'" + std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) + L"'"
                                        : L"null-bstr";
    // IDispatch derives from IUnknown, so one null test through punkVal serves both types.
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return value.punkVal != nullptr ? L"object" : L"null-object";
    case VT_ERROR:
        return L"error";
    default:
        // Other types show their number alone: a VT_R8 gives "vt5", and a by-reference VT_I4 gives
        // "vt16387".
        return L"vt" + std::to_wstring(value.vt);
    }
}

class RecordingSink : public OvViewerEventSink {
public:
    std::vector<std::wstring> lines;
    // Returned for every event until changed.
    HRESULT answer = S_OK;
    // Runs inside every event after its line is written.
    std::function<void(RecordingSink&)> during;
    // Set (not owned) after every line: what a waiting test wakes on.
    HANDLE heard = nullptr;

    HRESULT OnBeginDraw(LONG reason, IUnknown* rect) override
    {
        // A reason of 2 with a rectangle gives "BeginDraw 2 rect", without one "BeginDraw 2".
        return _hear(L"BeginDraw " + std::to_wstring(reason) + (rect != nullptr ? L" rect" : L""));
    }
    HRESULT OnEndDraw(LONG reason, VARIANT result) override
    {
        return _hear(L"EndDraw " + std::to_wstring(reason) + L" " + VariantText(result));
    }
    HRESULT OnMouseMove(LONG buttons, INT x, INT y, IUnknown* handled) override
    {
        return _hear(L"MouseMove " + std::to_wstring(buttons) + L" " + std::to_wstring(x) + L" " +
                     std::to_wstring(y) + (handled != nullptr ? L" handled" : L""));
    }
    HRESULT OnBeginLoadItem(BSTR item, VARIANT data) override
    {
        return _hear(L"BeginLoadItem " + _name(item) + L" " + VariantText(data));
    }
    HRESULT OnEndLoadItem(BSTR item, VARIANT data, VARIANT result) override
    {
        return _hear(L"EndLoadItem " + _name(item) + L" " + VariantText(data) + L" " + VariantText(result));
    }
    HRESULT OnShowUiItem(BSTR item, VARIANT state, VARIANT data, IUnknown*) override
    {
        return _hear(L"ShowUiItem " + _name(item) + L" " + VariantText(state) + L" " + VariantText(data));
    }
    HRESULT OnUpdateUiItem(BSTR item, VARIANT state, VARIANT data) override
    {
        return _hear(L"UpdateUiItem " + _name(item) + L" " + VariantText(state) + L" " + VariantText(data));
    }
    HRESULT OnInitLoadItem(BSTR item, VARIANT state, VARIANT data, IUnknown*) override
    {
        return _hear(L"InitLoadItem " + _name(item) + L" " + VariantText(state) + L" " + VariantText(data));
    }
    HRESULT OnUnloadItem(BSTR item, VARIANT state, VARIANT data, IUnknown*) override
    {
        return _hear(L"UnloadItem " + _name(item) + L" " + VariantText(state) + L" " + VariantText(data));
    }
    HRESULT OnEventGroup(VARIANT data) override { return _hear(L"EventGroup " + VariantText(data)); }
    HRESULT OnExecuteCommandEx(BSTR item, VARIANT state, VARIANT data, IUnknown*) override
    {
        return _hear(L"ExecuteCommandEx " + _name(item) + L" " + VariantText(state) + L" " + VariantText(data));
    }

private:
    static std::wstring _name(BSTR item) { return item != nullptr ? std::wstring(item, SysStringLen(item)) : L"(null)"; }
    HRESULT _hear(std::wstring line)
    {
        // Stored before the signal and the callback, so both the woken test and `during` find this
        // event's line already there.
        lines.push_back(std::move(line));
        if (heard != nullptr)
            SetEvent(heard);
        // An event raised from inside the callback enters here again: its line follows this one
        // and `during` runs once more, so a step that raises events has to stop itself.
        if (during)
            during(*this);
        // Read after the callback, so `during` can still choose the answer to the event it runs
        // in.
        return answer;
    }
};

// Advises a new sink on the control's events; released (and unadvised) by
// the caller through `unadvise`.
struct AdvisedSink {
    RecordingSink* sink = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;

    explicit AdvisedSink(IConnectionPointContainer* container)
    {
        // Create's first reference belongs to this struct and is dropped in the destructor.
        sink = KVTComObject<IOvViewerEvents>::Create<RecordingSink>();
        container->FindConnectionPoint(IID_IOvViewerEvents, &point);
        // With no connection point found, `point` stays null, the sink hears nothing and
        // `unadvise` does nothing.
        if (point != nullptr)
            point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie);
    }
    AdvisedSink(const AdvisedSink&) = delete;
    AdvisedSink& operator=(const AdvisedSink&) = delete;
    ~AdvisedSink()
    {
        // Disconnects before the sink's reference is dropped; harmless if a test has already
        // called it.
        unadvise();
        sink->Release();
    }
    void unadvise()
    {
        if (point != nullptr) {
            point->Unadvise(cookie);
            point->Release();
            // Makes a second call a no-op, so the cookie is handed back only once.
            point = nullptr;
        }
    }
    std::vector<std::wstring>& lines() { return sink->lines; }
};
