#pragma once

// Parameter lists of URLs and of the viewer's parameter text:
// "[?]name=value&name=value", each part split at its first "=", names and
// values percent-escaped UTF-8, names compared without ASCII case. Setting
// a name again (or merging) lets the later value win in the earlier place.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Percent escapes decoded as UTF-8 bytes (a "%" without two hex digits
// stays as written). An escape of a byte `kept` answers true for stays as
// written; so, with `keepMalformed`, do the escapes of a run of bytes that
// is no UTF-8 (else U+FFFD stands for the bad sequence).
std::wstring OvUrlUnescape(std::wstring_view text, bool (*kept)(unsigned char) = nullptr, bool keepMalformed = false);

class OvUrlParameters {
public:
    OvUrlParameters() = default;
    // Empty parts are skipped; a part without "=" has an empty value; a "%"
    // not followed by two hex digits stays as it is.
    static OvUrlParameters Parse(const std::wstring& text);

    // Null when the name is absent.
    const std::wstring* find(const std::wstring& name) const;
    void set(const std::wstring& name, const std::wstring& value);
    bool remove(const std::wstring& name);
    void merge(const OvUrlParameters& later);
    // "name=value&..." without "?"; every byte outside A-Z a-z 0-9 - . _ ~ escaped.
    std::wstring serialize() const;

    const std::vector<std::pair<std::wstring, std::wstring>>& entries() const noexcept { return _entries; }

private:
    // Names by their ASCII-folded form to their place in _entries, so a
    // lookup costs the name, not the list.
    std::vector<std::pair<std::wstring, std::wstring>> _entries;
    std::unordered_map<std::wstring, std::size_t> _places;
};
