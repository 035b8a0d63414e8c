#pragma once

// Waits for the last posts of an open: the document's end for every
// document begun, the end of every section begun, then the progress reset
// that the later of the two loads' completions posts once both have ended.
// Woken by each event the sink hears, never by time passing: the bound
// only turns a post that never comes into a failure that names it.

#include "RecordingSink.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "platform/kernel/Kernel.h"
#include "platform/ui/MessageLoop.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace KVTTest {

// Long enough for any loaded machine; reached only when a post is lost.
constexpr DWORD LoadEndBound = 60000; // ms, for the whole wait

// The first of the open's last posts not heard yet, or empty once all are.
inline std::wstring LoadEndMissing(COvEnsembleViewer* control, const std::vector<std::wstring>& lines)
{
    // Where the last line of the prefix is, counted from the start; 0: none.
    const auto last = [&](const wchar_t* prefix) {
        const auto at = std::find_if(lines.rbegin(), lines.rend(),
                                     [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
        return lines.rend() - at;
    };
    // A document that cannot be read ends with its error instead.
    const auto begun = last(L"InitLoadItem DOCUMENT");
    if (begun != 0 && last(L"EndLoadItem DOCUMENT") < begun && last(L"ShowUiItem ERROR") < begun)
        return L"the document's end";
    if (last(L"EndLoadItem SECTION") < last(L"BeginLoadItem SECTION"))
        return L"the section's end";
    if (control->m_state->test(OvViewerDocumentLoading | OvViewerSectionLoading))
        return L"the loads' completion";
    // The reset comes after the load's begin item, in whichever order the
    // ends come around it.
    if (last(L"ShowUiItem PROGRESS i2:0") < last(L"BeginLoadItem DOCUMENT"))
        return L"the progress reset after the loads' end";
    return L"";
}

// The open's idle event, then its last posts, then whatever they queued;
// empty once all came, else the one that never did.
inline std::wstring WaitForLoadEnds(COvEnsembleViewer* control, RecordingSink& sink)
{
    KVTPlatform::WaitWithMessageLoop(control->m_openIdle, LoadEndBound);
    if (WaitForSingleObject(control->m_openIdle, 0) != WAIT_OBJECT_0)
        return L"the open's idle event";
    HANDLE heard = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sink.heard = heard;
    const auto begun = std::chrono::steady_clock::now();
    std::wstring missing;
    for (;;) {
        // Lines are written on this thread only: one written after the
        // reset sets the event again.
        ResetEvent(heard);
        missing = LoadEndMissing(control, sink.lines);
        if (missing.empty())
            break;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
        if (spent.count() >= LoadEndBound)
            break;
        KVTPlatform::WaitWithMessageLoop(heard, LoadEndBound - static_cast<DWORD>(spent.count()));
    }
    sink.heard = nullptr;
    CloseHandle(heard);
    KVTPlatform::DispatchPendingMessages();
    return missing;
}

} // namespace KVTTest
