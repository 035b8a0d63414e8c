#pragma once

// The hand-over from worker threads to the control's user-interface thread:
// the control's private window messages and the heap record that carries an
// event's arguments. The queue is the control window's message queue.

#include "EnsembleViewer/shell/EventRecord.h"
#include "platform/com/Variant.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <exception>
#include <functional>

constexpr UINT WM_VIEWER_RESTORESELECTION = WM_USER + 2;
constexpr UINT WM_VIEWER_PRESENTERNOTIFY = WM_USER + 8;
// lParam: the document's progress in the high word, the section's in the
// low word; 0xFFFF leaves a value unchanged.
constexpr UINT WM_VIEWER_PROGRESS = WM_USER + 9;
constexpr UINT WM_VIEWER_MISSINGFONTS = WM_USER + 14;
constexpr UINT WM_VIEWER_UNLOADITEM = WM_USER + 16;
constexpr UINT WM_VIEWER_INITLOADITEM = WM_USER + 17;
constexpr UINT WM_VIEWER_BEGINLOADITEM = WM_USER + 18;
constexpr UINT WM_VIEWER_SHOWUIITEM = WM_USER + 19;
constexpr UINT WM_VIEWER_APPLYPARAMETERS = WM_USER + 27;
constexpr UINT WM_VIEWER_ERROR = WM_USER + 29;
constexpr UINT WM_VIEWER_WARNING = WM_USER + 30;
constexpr UINT WM_VIEWER_OPENCONVERTED = WM_USER + 33;
constexpr UINT WM_VIEWER_EXECUTECOMMANDEX = WM_USER + 34;
constexpr UINT WM_VIEWER_EVENTGROUP = WM_USER + 35;
constexpr UINT WM_VIEWER_EXECUTECOMMAND = WM_USER + 36;
// Sent, never posted: lParam is the address of a BSTR variable holding a
// section identifier, which the handler takes over.
constexpr UINT WM_VIEWER_LOADSECTION = WM_USER + 37;
// Sent, never posted, from a thread other than the window's: lParam is the
// address of an OvUiThreadStep the handler runs.
constexpr UINT WM_VIEWER_RUNONUITHREAD = WM_USER + 38;
constexpr UINT WM_VIEWER_SETTITLE = WM_USER + 39;
constexpr UINT WM_VIEWER_ENDLOADITEM = WM_USER + 100;
constexpr UINT WM_VIEWER_BEGINDRAW = WM_USER + 101;
// lParam: a heap VARIANT (new VARIANT) that the handler clears and frees.
constexpr UINT WM_VIEWER_ENDDRAW = WM_USER + 102;
constexpr UINT WM_VIEWER_PRINTJOBDONE = WM_USER + 110;

// wParam of a record sent with SendMessageW: the sender keeps the record
// and destroys it when the send returns, so a send that never reached the
// handler (the window went away meanwhile) loses nothing.
constexpr WPARAM OvRecordSent = 1;

// A step handed to the user-interface thread and what it threw, rethrown
// on the sender's thread so nothing unwinds through the window procedure.
struct OvUiThreadStep {
    const std::function<void()>* run = nullptr;
    std::exception_ptr failure;
};

// The record a message carries, for the messages that carry one.
inline OvViewerEventRecord* OvRecordOf(LPARAM lParam) noexcept
{
    return reinterpret_cast<OvViewerEventRecord*>(lParam);
}

// Whether a queued message of the control window carries a record.
bool OvMessageCarriesRecord(UINT message) noexcept;

// Frees what a removed message carries: a posted record, the end-draw
// VARIANT.
void OvFreeMessagePayload(UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// Runs a firing, swallowing what it throws: the caller always goes on.
template <class Call>
void OvSwallowing(Call&& call) noexcept
{
    try {
        call();
    } catch (...) {
    }
}
