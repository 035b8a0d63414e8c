#include "EnsembleViewer/control/mail/SendMail.h"

#include "kvtcore/Utf16.h"

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Library.h"
#include "platform/locale/CodePage.h"
#include "platform/mail/Mapi.h"

namespace OvMail {

std::string WideToNarrowString(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    // What the ANSI conversion does with a unit it cannot carry.
    std::wstring units = text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const wchar_t c = units[i];
        if (KVTCore::KVTIsHighSurrogate(static_cast<std::uint32_t>(c)) && i + 1 < units.size() &&
            KVTCore::KVTIsLowSurrogate(static_cast<std::uint32_t>(units[i + 1])))
            ++i;
        else if (KVTCore::KVTIsSurrogate(static_cast<std::uint32_t>(c)))
            units[i] = L'?';
    }
    const int size = static_cast<int>(units.size());
    const int bytes = WideCharToMultiByte(CP_ACP, 0, units.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        throw static_cast<DWORD>(GetLastError());
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, units.data(), size, narrow.data(), bytes, nullptr, nullptr) != bytes)
        throw static_cast<DWORD>(GetLastError());
    return narrow;
}

namespace {

// Frees the library however the send ends.
struct Library {
    HMODULE module;
    ~Library()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
};

} // namespace

void SendMail(const std::vector<std::wstring>& attachments, const std::wstring& subject, const std::wstring& noteText)
{
    std::string narrowSubject = WideToNarrowString(subject);
    std::string narrowNote = WideToNarrowString(noteText);
    Library mapi{LoadLibraryW(L"MAPI32.DLL")};
    if (mapi.module == nullptr)
        return;
    const auto send = reinterpret_cast<MAPISendMailFunction>(GetProcAddress(mapi.module, "MAPISendMail"));
    if (send == nullptr)
        return;
    // Each path is held at its own length: no fixed buffer to overrun.
    std::vector<std::string> paths;
    paths.reserve(attachments.size());
    for (const std::wstring& attachment : attachments)
        paths.push_back(WideToNarrowString(attachment));
    std::vector<MapiFileDesc> files(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        files[i] = MapiFileDesc{};
        files[i].nPosition = 0xFFFFFFFFu;
        files[i].lpszPathName = paths[i].data();
        files[i].lpszFileName = paths[i].data();
    }
    MapiMessage message{};
    if (!narrowSubject.empty()) {
        message.lpszSubject = narrowSubject.data();
    } else if (!paths.empty()) {
        const std::size_t cut = paths[0].find_last_of("\\/");
        narrowSubject = cut == std::string::npos ? paths[0] : paths[0].substr(cut + 1);
        message.lpszSubject = narrowSubject.data();
    }
    message.lpszNoteText = narrowNote.data();
    message.nFileCount = static_cast<ULONG>(files.size());
    message.lpFiles = files.empty() ? nullptr : files.data();
    send(0, 0, &message, MAPI_LOGON_UI | MAPI_DIALOG, 0);
}

void SendMailNoThrow(const std::vector<std::wstring>& attachments, const std::wstring& subject,
                     const std::wstring& noteText) noexcept
{
    try {
        SendMail(std::vector<std::wstring>(attachments), std::wstring(subject), std::wstring(noteText));
    } catch (...) {
    }
}

} // namespace OvMail
