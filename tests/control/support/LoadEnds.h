#pragma once

// Waits for the last posts of an open or of a section's load: the
// document's end for every document begun, the end of every section begun,
// then the progress reset that the later of the two loads' completions
// posts once both have ended. Woken by each event the sink hears, never by
// time passing: the bound only turns a post that never comes into a
// failure that names it.

#include "RecordingSink.h"
#include "WakeWait.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "kvt/package/SectionKinds.h"
#include "platform/kernel/Kernel.h"
#include "platform/ui/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace KVTTest {

// Long enough for any loaded machine; reached only when a post is lost.
constexpr DWORD LoadEndBound = 60000; // ms, for the whole wait, the idle event's included

// Whether a section's begin item names a data section: the grid shows one
// at once and nothing loads, so no end or reset follows its begin.
inline bool BegunInTheGrid(COvEnsembleViewer* control, const std::wstring& line)
{
    const std::size_t open = line.find(L'\''), close = line.rfind(L'\'');
    if (open == std::wstring::npos || close <= open)
        return false;
    const KVTCore::KVTString id(line.substr(open + 1, close - open - 1).c_str());
    for (int i = 0, n = control->GetSectionCount(); i < n; ++i) {
        OvSection* section = control->GetSectionAt(i);
        KVTCore::KVTString its;
        if (section != nullptr && SUCCEEDED(section->getId(its)) && its == id)
            return section->type() == KVTCore::KVTString(KVTToolkit::KVTDataSectionType);
    }
    return false;
}

// The first of the load's last posts not heard yet, or empty once all are.
// After a switch, `from` is where the lines stood before it: until the
// switch's own begin is heard, the earlier load's complete lines say nothing.
inline std::wstring LoadEndMissing(COvEnsembleViewer* control, const std::vector<std::wstring>& lines,
                                   std::optional<std::size_t> from = std::nullopt)
{
    // Where the last line that passes is, counted from the start; 0: none.
    const auto lastWhere = [&](const wchar_t* prefix, const auto& passes) {
        const auto at = std::find_if(lines.rbegin(), lines.rend(),
                                     [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0 && passes(l); });
        return lines.rend() - at;
    };
    const auto last = [&](const wchar_t* prefix) { return lastWhere(prefix, [](const std::wstring&) { return true; }); };
    // A document that cannot be read ends with its error instead.
    const auto begun = last(L"InitLoadItem DOCUMENT");
    if (begun != 0 && last(L"EndLoadItem DOCUMENT") < begun && last(L"ShowUiItem ERROR") < begun)
        return L"the document's end";
    if (from && last(L"BeginLoadItem SECTION") <= static_cast<std::ptrdiff_t>(*from))
        return L"the section's begin";
    const auto sectionBegun =
        lastWhere(L"BeginLoadItem SECTION", [&](const std::wstring& l) { return !BegunInTheGrid(control, l); });
    if (last(L"EndLoadItem SECTION") < sectionBegun)
        return L"the section's end";
    if (control->m_state->test(OvViewerDocumentLoading | OvViewerSectionLoading))
        return L"the loads' completion";
    // The reset comes after the later load's begin item, in whichever order
    // the ends come around it: a section shown after the document's end
    // posts its own.
    if (last(L"ShowUiItem PROGRESS i2:0") < std::max(last(L"BeginLoadItem DOCUMENT"), sectionBegun))
        return L"the progress reset after the loads' end";
    return L"";
}

// The open's idle event (unless no open set the loads off), then the last
// posts, then whatever they queued; empty once all came, else the one that
// never did. `from` as above, for a section's switch.
//
// Once the test has failed (a wait before missed its post, most likely)
// nothing is waited for: each wait would run to its bound, and the test
// into ctest's timeout instead of failing by name.
inline std::wstring WaitForLoadEnds(COvEnsembleViewer* control, RecordingSink& sink, bool opened = true,
                                    std::optional<std::size_t> from = std::nullopt)
{
    // One bound for both waits, so the whole wait is what it says.
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = ::testing::Test::HasFailure() ? now : now + std::chrono::milliseconds(LoadEndBound);
    if (opened && now < deadline)
        KVTPlatform::WaitWithMessageLoop(control->m_openIdle, MillisecondsLeft(deadline));
    if (opened && WaitForSingleObject(control->m_openIdle, 0) != WAIT_OBJECT_0)
        return L"the open's idle event";
    HANDLE heard = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sink.heard = heard;
    // Lines are written on this thread only.
    const std::wstring missing =
        WaitWhileMissing(heard, deadline, [&] { return LoadEndMissing(control, sink.lines, from); });
    sink.heard = nullptr;
    CloseHandle(heard);
    KVTPlatform::DispatchPendingMessages();
    return missing;
}

} // namespace KVTTest
