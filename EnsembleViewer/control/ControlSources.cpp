#include "EnsembleViewer/control/ControlSources.h"

namespace {

bool Begins(const std::wstring& text, const wchar_t* prefix) noexcept
{
    return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

} // namespace

OvSourceClass OvClassifySource(const std::wstring& text)
{
    if (Begins(text, L"http://") || Begins(text, L"https://") || Begins(text, L"ftp://"))
        return {OvSourceKind::Internet, text};
    if (Begins(text, L"file:///"))
        return {OvSourceKind::Local, text.substr(7)};
    if (Begins(text, L"file://")) {
        // An authority: only this machine's own name reaches a local file.
        const std::size_t slash = text.find(L'/', 7);
        const std::wstring host = text.substr(7, slash == std::wstring::npos ? std::wstring::npos : slash - 7);
        if (host != L"localhost")
            return {OvSourceKind::Refused, {}};
        return {OvSourceKind::Local, slash == std::wstring::npos ? std::wstring() : text.substr(slash)};
    }
    if (Begins(text, L"file:"))
        return {OvSourceKind::Local, text.substr(5)};
    return {OvSourceKind::Local, text};
}
