#pragma once

// The record that carries one viewer event to the control's user-interface
// thread, posted to the control window; its handler raises the event and
// frees the record.

#include "kvtcore/String.h"
#include "platform/com/Variant.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <vector>

// lParam: an OvViewerEventRecord; the handler raises OnUpdateUiItem.
constexpr UINT WM_VIEWER_UPDATEUIITEM = WM_USER + 20;

// One queued event. A record is touched by one thread at a time; the hold
// count of an event-group record is changed on the user-interface thread.
struct OvViewerEventRecord {
    BSTR name = nullptr;
    VARIANT data;
    VARIANT state; // VT_I2 -1 when new
    std::int32_t result = 0;
    IUnknown* handledArgs = nullptr; // the host's event-arguments object
    std::int32_t refCount = 0;
    // A shown item posted from another thread: the command of its name is
    // checked when it reaches the user-interface thread, which owns the
    // command map.
    bool toggleOnDelivery = false;
    // Sections a loading thread made ready, in order: a "SECTION" record
    // that carries them raises one OnUpdateUiItem for each.
    std::vector<KVTCore::KVTString> sections;

    OvViewerEventRecord() noexcept;
    ~OvViewerEventRecord();
    OvViewerEventRecord(const OvViewerEventRecord&) = delete;
    OvViewerEventRecord& operator=(const OvViewerEventRecord&) = delete;

    // Null on allocation failure.
    static OvViewerEventRecord* make() noexcept;
    // A record with a copy of the name; null with S_FALSE when it cannot be
    // allocated, E_OUTOFMEMORY when the name cannot be copied.
    static OvViewerEventRecord* named(const wchar_t* name, HRESULT& result) noexcept;
    // A copy of the text (null stays null); E_OUTOFMEMORY when it fails.
    HRESULT setName(const wchar_t* text) noexcept;
    void setData(const VARIANT& value) noexcept { copyInto(data, value); }
    void setState(const VARIANT& value) noexcept { copyInto(state, value); }
    // Takes a reference.
    void setHandledArgs(IUnknown* args) noexcept;

    // A deep copy into `field`; a failed copy leaves VT_ERROR carrying the
    // failing code.
    static void copyInto(VARIANT& field, const VARIANT& value) noexcept;
};

