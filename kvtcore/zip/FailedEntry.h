#pragma once

#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#include <string>
#include <string_view>

namespace KVTCore {

// The entry of an archive a failure is of, and the zip layer's result that
// raised it, noted beside the failure as it passes by what reads the entry:
// the failure's message stays as it is raised, and a caller that shows it
// tells the rest. A thread keeps the notes of its last failure only.
struct KVTFailedEntry {
    std::string entry; // its stored name (UTF-8 as stored), empty when none was noted
    int result = 0;    // the zip layer's result (zlib's, for the inflating stream), 0 when none
};

// Notes the result that raises e, as it is raised: the note begins afresh.
void KVTNoteFailedResult(const KVTException& e, int result) noexcept;
// Notes the entry e is of (empty: none).
void KVTNoteFailedEntry(const KVTException& e, std::string_view entry) noexcept;
// What was noted of e; false when e is not the failure last noted.
bool KVTFailedEntryOf(const KVTException& e, KVTFailedEntry& out);

// What a random-access read of an entry says for a result of the zip layer
// or of zlib (they share their codes): null for a result it tells as none
// of these.
const wchar_t* KVTZipReadFailure(int result) noexcept;

// "section T, entry E: reason" (the entry alone without a section), within
// an exception's units: the section gives way first, then the entry, never
// the reason.
KVTString KVTEntryFailureMessage(const KVTString* section, const KVTString& entry, const wchar_t* reason);

} // namespace KVTCore
