// Bytes as up to four attachments (lone surrogates, paths up to 10,000
// units), a subject and a note: the recorded message holds each path's UTF-8
// form as both names, the subject and note as sent, nothing overflows and
// nothing leaks (the sanitizer's checks).

#include "EnsembleViewer/control/mail/SendMail.h"
#include "platform/mail/Mapi.h"

#include "FuzzBytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Most first bytes give a length of 0 to 39. From 200 on, a second byte joins in: 255 and 255 make
// 55 * 180 + 255 = 10155, which is cut to 10000.
std::wstring text(FuzzBytes& in)
{
    const unsigned lengthKind = in.next();
    std::size_t length = lengthKind < 200 ? lengthKind % 40 : (lengthKind - 200) * 180u + in.next();
    if (length > 10000)
        length = 10000;
    std::wstring out;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned kind = in.next();
        // The whole array is built for each unit, so both surrogate bytes are drawn even when
        // another entry is picked. High and low halves are chosen independently, which yields lone
        // ones as well as pairs.
        const wchar_t units[] = {L'a', L'\\', L'/', L'.', static_cast<wchar_t>(0xD800 + in.next()),
                                 static_cast<wchar_t>(0xDC00 + in.next()), L'\u00e9', L'\u4e2d', L'?'};
        out += units[kind % (sizeof units / sizeof units[0])];
        // Tested after the append, so a nonzero length gives at least one unit even from exhausted
        // input.
        if (in.empty())
            break;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes in(data, size);
    KVTPlatform::RegisterMapi(in.next() % 3);
    std::vector<std::wstring> files(in.next() % 5);
    for (std::wstring& f : files)
        f = text(in);
    const std::wstring subject = text(in);
    const std::wstring note = text(in);
    OvMail::SendMailNoThrow(files, subject, note);
    const std::vector<KVTPlatform::MapiRecordedCall> calls = KVTPlatform::MapiCalls();
    // Exactly one call must be recorded, even with no files and empty texts.
    FuzzCheck(calls.size() == 1);
    const KVTPlatform::MapiRecordedCall& call = calls[0];
    FuzzCheck(call.flags == 9 && call.fileCount == files.size() && call.files.size() == files.size());
    FuzzCheck(call.noteText.present && call.noteText.text == OvMail::WideToNarrowString(note));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string narrow = OvMail::WideToNarrowString(files[i]);
        FuzzCheck(call.files[i].pathName.text == narrow && call.files[i].fileName.text == narrow);
        FuzzCheck(call.files[i].position == 0xFFFFFFFFu);
    }
    // An empty subject is expected to be present only when there are attachments.
    if (!subject.empty())
        FuzzCheck(call.subject.text == OvMail::WideToNarrowString(subject));
    else
        FuzzCheck(call.subject.present == !files.empty());
    // The load count must be back at zero before the registration is withdrawn.
    FuzzCheck(KVTPlatform::MapiLoads() == 0);
    KVTPlatform::UnregisterMapi();
    return 0;
}
