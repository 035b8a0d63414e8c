/*
 * Turns a tree of RegistryKey nodes into the line-based store text and back, and gives the tree
 * its lookup, insertion and comparison. SerializeRegistry walks the tree depth first, and escape
 * keeps the separators out of names so that ParseRegistry can split a line at the first raw mark.
 * Parsing keeps a current key: a bracket line moves it and the value lines after it go there, so
 * the order of lines carries meaning. Malformed text ends in damaged, which throws, and
 * ParseRegistry empties the root before the exception leaves it.
 */
#include "platform/registry/RegistryStore.h"

#include "platform/Text.h"

#include "kvtcore/Exception.h"

#include <cstdio>
#include <string_view>

#define KVT_SOURCE_UNIT L"platform/registry/RegistryStore"

namespace KVTPlatform {

namespace {

constexpr std::string_view RegistryHeader = "KVTRegistry 1";

// Decides for both directions which characters stand for themselves, so escape and unescape have
// to share it. A space is not plain: "A B" is stored as A%20B.
bool plain(wchar_t c) noexcept
{
    return c > 0x20 && c < 0x7F && c != L'%' && c != L'=' && c != L'[' && c != L']' && c != L'\\';
}

void escape(const std::wstring& name, std::string& out)
{
    char buffer[8];
    for (wchar_t c : name) {
        if (plain(c)) {
            out += static_cast<char>(c);
            continue;
        }
        // The mask bounds the unit to four hex digits, so the longer form with its terminator
        // takes 7 of the 8 bytes in buffer.
        const unsigned unit = static_cast<unsigned>(c) & 0xFFFFu;
        if (unit < 0x80)
            std::snprintf(buffer, sizeof buffer, "%%%02X", unit);
        else
            std::snprintf(buffer, sizeof buffer, "%%u%04X", unit);
        out += buffer;
    }
}

[[noreturn]] void damaged(std::size_t line)
{
    wchar_t message[64];
    std::swprintf(message, 64, L"Damaged registry store at line %zu", line);
    KVT_THROW(KVTIOException, message, "KVTPlatform::ParseRegistry");
}

// Reads hex digits [from, to) as `digits` wide groups; -1 on a bad digit.
long hexNumber(std::string_view text, std::size_t at, std::size_t digits) noexcept
{
    if (at + digits > text.size())
        return -1;
    long v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(text[at + i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

std::wstring unescape(std::string_view text, std::size_t line)
{
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c != '%') {
            if (!plain(static_cast<wchar_t>(static_cast<unsigned char>(c))))
                damaged(line);
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        long unit;
        if (i + 1 < text.size() && text[i + 1] == 'u') {
            unit = hexNumber(text, i + 2, 4);
            // This one test catches both the -1 of a bad escape and a unit that belongs in the
            // two-digit form.
            if (unit < 0x80)
                damaged(line);
            i += 6;
        } else {
            unit = hexNumber(text, i + 1, 2);
            // %41 is refused because "A" is plain and has to be written as itself.
            if (unit < 0 || unit >= 0x80 || plain(static_cast<wchar_t>(unit)))
                damaged(line);
            i += 3;
        }
        out += static_cast<wchar_t>(unit);
    }
    return out;
}

void serializeKey(const RegistryKey& key, std::string& path, std::string& out)
{
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& [folded, value] : key.values) {
        escape(value.name, out);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "=%lu:", static_cast<unsigned long>(value.type));
        out += buffer;
        for (BYTE b : value.data) {
            out += "0123456789ABCDEF"[b >> 4];
            out += "0123456789ABCDEF"[b & 15];
        }
        out += '\n';
    }
    for (const auto& [folded, child] : key.subkeys) {
        // path is one buffer shared by the whole recursion; cutting it back to mark gives the next
        // sibling the parent's path again.
        const std::size_t mark = path.size();
        if (!path.empty())
            path += '\\';
        escape(child->name, path);
        serializeKey(*child, path, out);
        path.resize(mark);
    }
}

void parseValue(std::string_view text, std::size_t line, RegistryKey& key)
{
    const std::size_t equals = text.find('=');
    // Both marks can be searched raw, since a name holds "=" only as %3D. For "=1:4100" equals is
    // 0 and colon is 2, so the name is empty and the type is 1.
    const std::size_t colon = equals == std::string_view::npos ? equals : text.find(':', equals);
    // A distance of 11 leaves room for ten type digits, as many as 4294967295 has, so the sum
    // below cannot overflow before its range check.
    if (colon == std::string_view::npos || colon == equals + 1 || colon - equals > 11)
        damaged(line);
    RegistryValue value;
    value.name = unescape(text.substr(0, equals), line);
    unsigned long long type = 0;
    for (std::size_t i = equals + 1; i < colon; ++i) {
        if (text[i] < '0' || text[i] > '9')
            damaged(line);
        type = type * 10 + static_cast<unsigned>(text[i] - '0');
    }
    const std::string_view data = text.substr(colon + 1);
    if (type > 0xFFFFFFFFull || data.size() % 2 != 0 || data.size() / 2 > RegistryMaxData ||
        value.name.size() > RegistryMaxValueName)
        damaged(line);
    value.type = static_cast<DWORD>(type);
    value.data.reserve(data.size() / 2);
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const long b = hexNumber(data, i, 2);
        if (b < 0)
            damaged(line);
        value.data.push_back(static_cast<BYTE>(b));
    }
    // The folded name is taken before the move empties value. A second line for the same name
    // replaces the earlier one.
    const std::wstring folded = RegistryFoldName(value.name);
    key.values[folded] = std::move(value);
}

// Walks from the root and creates each key on the path that is not there yet, so a child's line
// may come without its parent's. An empty path gives the root itself.
RegistryKey& parseKeyPath(std::string_view path, std::size_t line, RegistryKey& root)
{
    RegistryKey* key = &root;
    std::size_t depth = 0;
    while (!path.empty()) {
        const std::size_t slash = path.find('\\');
        const std::wstring name = unescape(path.substr(0, slash), line);
        if (name.empty() || name.size() > RegistryMaxKeyName || ++depth > RegistryMaxDepth)
            damaged(line);
        key = &key->add(name);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
        if (path.empty())
            damaged(line);
    }
    return *key;
}

} // namespace

std::wstring RegistryFoldName(const std::wstring& name) { return AsciiUpper(name); }

RegistryKey* RegistryKey::find(const std::wstring& child) const
{
    auto at = subkeys.find(RegistryFoldName(child));
    return at == subkeys.end() ? nullptr : at->second.get();
}

// An existing key keeps the spelling it was first added with: adding "SOFTWARE" after "Software"
// returns the same node.
RegistryKey& RegistryKey::add(const std::wstring& child)
{
    std::unique_ptr<RegistryKey>& slot = subkeys[RegistryFoldName(child)];
    if (!slot) {
        slot = std::make_unique<RegistryKey>();
        slot->name = child;
    }
    return *slot;
}

// Spelling counts here, unlike in find: keys whose names differ only in case are unequal. The
// sizes are compared first so that b cannot run past its end while a is walked.
bool RegistryKey::operator==(const RegistryKey& other) const
{
    if (name != other.name || values != other.values || subkeys.size() != other.subkeys.size())
        return false;
    for (auto a = subkeys.begin(), b = other.subkeys.begin(); a != subkeys.end(); ++a, ++b)
        if (a->first != b->first || !(*a->second == *b->second))
            return false;
    return true;
}

std::string SerializeRegistry(const RegistryKey& root)
{
    std::string out(RegistryHeader);
    out += '\n';
    std::string path;
    serializeKey(root, path, out);
    return out;
}

void ParseRegistry(const std::string& text, RegistryKey& root)
{
    root.subkeys.clear();
    root.values.clear();
    try {
        if (text.size() > RegistryMaxFileBytes)
            damaged(0);
        std::string_view rest(text);
        // As an editor may leave it: a byte-order mark, CRLF line ends and
        // blank lines.
        if (rest.substr(0, 3) == "\xEF\xBB\xBF")
            rest.remove_prefix(3);
        RegistryKey* key = nullptr;
        for (std::size_t line = 1; !rest.empty(); ++line) {
            const std::size_t end = rest.find('\n');
            if (end == std::string_view::npos)
                damaged(line); // every line ends: a cut file is damaged, not short
            std::string_view record = rest.substr(0, end);
            rest.remove_prefix(end + 1);
            if (!record.empty() && record.back() == '\r')
                record.remove_suffix(1);
            if (record.empty() && line != 1)
                continue;
            if (line == 1) {
                if (record != RegistryHeader)
                    damaged(line);
            } else if (!record.empty() && record.front() == '[') {
                if (record.back() != ']' || record.size() < 2)
                    damaged(line);
                key = &parseKeyPath(record.substr(1, record.size() - 2), line, root);
            } else if (key == nullptr) {
                damaged(line);
            } else {
                parseValue(record, line, *key);
            }
        }
        // The loop does not run for an empty text, so its missing header is caught here.
        if (text.empty())
            damaged(1);
    } catch (...) {
        root.subkeys.clear();
        root.values.clear();
        throw;
    }
}

} // namespace KVTPlatform
