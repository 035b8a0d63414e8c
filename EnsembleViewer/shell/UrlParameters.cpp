/*
 * Parses, edits and writes lists of name=value parameters with percent escapes. Parse splits the
 * text and passes each unescaped pair to set, which merge uses as well, so duplicates are settled
 * in one place. The entries keep their order and spelling in _entries, while _places maps each
 * folded name to its index there; set and remove must keep the two in step.
 */
#include "EnsembleViewer/shell/UrlParameters.h"

#include "platform/Text.h"
#include "platform/locale/CodePage.h"

namespace {

using KVTPlatform::HexDigit;

std::wstring folded(const std::wstring& name) { return KVTPlatform::AsciiUpper(name); }

// Uses the defaults: no escape is kept and malformed UTF-8 is replaced. A "+" stays a plus, not a
// space.
std::wstring unescape(const std::wstring& text) { return OvUrlUnescape(text); }

std::wstring escape(const std::wstring& text)
{
    std::string bytes;
    KVTPlatform::EncodeUtf8(text, bytes, false);
    std::wstring out;
    for (unsigned char b : bytes) {
        // Since "&", "=" and "%" are escaped too, Parse splits serialized text only at the real
        // separators. A byte 0xC3 comes out as "%C3".
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out += static_cast<wchar_t>(b);
        } else {
            out += L'%';
            out += L"0123456789ABCDEF"[b >> 4];
            out += L"0123456789ABCDEF"[b & 15];
        }
    }
    return out;
}

} // namespace

std::wstring OvUrlUnescape(std::wstring_view text, bool (*kept)(unsigned char), bool keepMalformed)
{
    std::wstring out;
    std::string bytes;
    std::size_t runStart = 0; // where the run of escapes in `bytes` began
    // Decodes the collected bytes together, because one character may span several escapes:
    // "%C3%A9" is a single letter. If decoding fails, the run is copied as it was written, from
    // runStart to runEnd.
    auto flush = [&](std::size_t runEnd) {
        if (bytes.empty())
            return;
        std::wstring decoded;
        if (KVTPlatform::DecodeUtf8(bytes, decoded, keepMalformed))
            out += decoded;
        else
            out.append(text.substr(runStart, runEnd - runStart));
        bytes.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            const auto byte = static_cast<unsigned char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            if (kept == nullptr || !kept(byte)) {
                if (bytes.empty())
                    runStart = i;
                bytes += static_cast<char>(byte);
                i += 2;
                continue;
            }
            // A kept escape ends the run, so the bytes before it must be written out first to hold
            // the order.
            flush(i);
            out.append(text.substr(i, 3));
            i += 2;
            continue;
        }
        flush(i);
        out += text[i];
    }
    flush(text.size());
    return out;
}

OvUrlParameters OvUrlParameters::Parse(const std::wstring& text)
{
    OvUrlParameters out;
    std::size_t at = !text.empty() && text[0] == L'?' ? 1 : 0;
    // The bound includes text.size(), where a trailing "&" leaves an empty part that is skipped.
    // Splitting comes before unescaping, so "%26" inside a value doesn't end it.
    while (at <= text.size()) {
        std::size_t end = text.find(L'&', at);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring part = text.substr(at, end - at);
        if (!part.empty()) {
            const std::size_t equals = part.find(L'=');
            out.set(unescape(part.substr(0, equals)),
                    equals == std::wstring::npos ? std::wstring() : unescape(part.substr(equals + 1)));
        }
        at = end + 1;
    }
    return out;
}

const std::wstring* OvUrlParameters::find(const std::wstring& name) const
{
    const auto at = _places.find(folded(name));
    // The pointer leads into _entries, so adding or removing a parameter can invalidate it.
    return at != _places.end() ? &_entries[at->second].second : nullptr;
}

void OvUrlParameters::set(const std::wstring& name, const std::wstring& value)
{
    // The size before the append is the new entry's index. Setting "A" to 1 and then "a" to 3
    // leaves one entry, spelled "A", with value 3.
    const auto [at, added] = _places.try_emplace(folded(name), _entries.size());
    if (added)
        _entries.emplace_back(name, value);
    else
        _entries[at->second].second = value;
}

bool OvUrlParameters::remove(const std::wstring& name)
{
    const auto at = _places.find(folded(name));
    if (at == _places.end())
        return false;
    const std::size_t place = at->second;
    _places.erase(at);
    _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(place));
    // Erasing moves the later entries down by one, so their indexes must follow: after removing
    // index 1 of three, index 2 becomes 1.
    for (auto& [key, later] : _places)
        if (later > place)
            --later;
    return true;
}

void OvUrlParameters::merge(const OvUrlParameters& later)
{
    for (const auto& [name, value] : later._entries)
        set(name, value);
}

std::wstring OvUrlParameters::serialize() const
{
    std::wstring out;
    for (const auto& [name, value] : _entries) {
        if (!out.empty())
            out += L'&';
        out += escape(name) + L"=" + escape(value);
    }
    return out;
}
