#include "kvtcore/zip/FailedEntry.h"

#include "kvtcore/Utf16.h"
#include "kvtcore/zip/ZipFormat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace KVTCore {

namespace {

// The name is kept whole (a stored name is at most 65,535 bytes): only the
// message that tells it cuts it, and marks the cut.
struct Noted {
    KVTRaisedMark failure;
    std::string entry;
    int result = 0;
};
thread_local Noted last;

// The note of e, begun afresh when it is of another failure (or `fresh`:
// one raised again just as the last was).
Noted& noteOf(const KVTException& e, bool fresh) noexcept
{
    if (fresh || !last.failure.marks(e)) {
        last.failure.mark(e);
        last.entry.clear();
        last.result = 0;
    }
    return last;
}

// At most `units` units of text, a cut one ending in an ellipsis; never half
// a surrogate pair.
KVTString cutTo(const KVTString& text, std::size_t units)
{
    if (text.unitCount() <= units)
        return text;
    if (units == 0)
        return KVTString();
    std::size_t kept = units - 1;
    if (kept > 0 && KVTIsHighSurrogate(static_cast<std::uint32_t>(static_cast<const wchar_t*>(text)[kept - 1])))
        --kept;
    KVTString cut = text.substring(0, kept);
    cut.append(L"\u2026");
    return cut;
}

} // namespace

void KVTNoteFailedResult(const KVTException& e, int result) noexcept { noteOf(e, true).result = result; }

void KVTNoteFailedEntry(const KVTException& e, std::string_view entry) noexcept
{
    Noted& note = noteOf(e, false);
    try {
        note.entry.assign(entry);
    } catch (const std::bad_alloc&) {
        note.entry.clear(); // told as none, not as a cut name
    }
}

bool KVTFailedEntryOf(const KVTException& e, KVTFailedEntry& out)
{
    if (!last.failure.marks(e))
        return false;
    out.entry = last.entry;
    out.result = last.result;
    return true;
}

const wchar_t* KVTZipReadFailure(int result) noexcept
{
    switch (result) {
    case ZipCRCError: return L"Archived file failed its CRC check";
    case ZipIOError: return L"Archived file is truncated";
    case ZipDataError: return L"Archived file holds damaged compressed data";
    default: return nullptr;
    }
}

KVTString KVTEntryFailureMessage(const KVTString* section, const KVTString& entry, const wchar_t* reason)
{
    const std::size_t limit = KVTException::MaxMessageUnits;
    const std::size_t room = limit - std::min<std::size_t>(std::wcslen(reason), limit);
    KVTString title = section != nullptr ? *section : KVTString();
    KVTString name = entry;
    const auto prefix = [&] {
        KVTString text;
        if (section != nullptr) {
            text.append(L"section ");
            text.append(title);
            text.append(L", ");
        }
        text.append(L"entry ");
        text.append(name);
        text.append(L": ");
        return text;
    };
    // Each cut by what the whole is over, down to its ellipsis alone.
    const auto over = [&] { return prefix().unitCount() > room ? prefix().unitCount() - room : 0; };
    for (KVTString* part : {&title, &name})
        if (const std::size_t by = over(); by > 0 && part->unitCount() != 0)
            *part = cutTo(*part, part->unitCount() > by ? part->unitCount() - by : 1);
    KVTString message = cutTo(prefix(), room);
    message.append(reason);
    return message;
}

} // namespace KVTCore
