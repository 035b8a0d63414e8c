#pragma once

// Offers files to the user's mail program through Simple MAPI: one message
// with the files attached, shown in the mail program's own compose window
// (MAPI_LOGON_UI | MAPI_DIALOG); the user adds recipients and sends there.
// Nothing is reported back.

#include <string>
#include <vector>

namespace OvMail {

// Narrow text for MAPI: the ANSI code page (UTF-8 here); a lone surrogate
// becomes "?". Throws the conversion's failure code (a DWORD) on failure.
std::string WideToNarrowString(const std::wstring& text);

// Loads "MAPI32.DLL" for the call and frees it after; without it, or without
// its "MAPISendMail", nothing happens. May throw when a conversion fails.
void SendMail(const std::vector<std::wstring>& attachments, const std::wstring& subject, const std::wstring& noteText);
// The same, swallowing every exception.
void SendMailNoThrow(const std::vector<std::wstring>& attachments, const std::wstring& subject,
                     const std::wstring& noteText) noexcept;

} // namespace OvMail
