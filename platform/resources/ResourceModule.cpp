/*
 * Reads and writes the text form of a resource module: strings, bitmaps, icons, menus, initial
 * dialog data, accelerator tables and dialogs. Parse goes line by line, cuts each record with
 * Words and keeps in where which table is open, so a record is accepted only in its own context.
 * The id in open and the pointers in menuStack tell the inner records where to store themselves.
 * Write emits the same grammar, so a new field has to be added to both in the same place.
 * Malformed input throws through damagedResources, and the module under construction is dropped.
 */
#include "platform/resources/ResourceModule.h"

#include "platform/Text.h"
#include "platform/locale/CodePage.h"

#include "kvtcore/Exception.h"
#include "kvtcore/Utf16.h"

#include <cstdio>
#include <string_view>

#define KVT_SOURCE_UNIT L"platform/resources/ResourceModule"

namespace KVTPlatform {

namespace {

constexpr std::string_view ResourcesHeader = "KVTResources 1";

[[noreturn]] void damagedResources(std::size_t line, const wchar_t* what)
{
    wchar_t message[128];
    std::swprintf(message, 128, L"Damaged resource module at line %zu: %ls", line, what);
    KVT_THROW(KVTIOException, message, "KVTPlatform::ResourceModule::Parse");
}

// Splits one record into words: numbers, bare words, "quoted text" (with
// \" \\ \n \r \t \uXXXX) and 'c' characters.
class Words {
public:
    // Holds only a view, so the text must outlive the object. Reading moves _at past what was
    // read, so the order of calls has to match the order of fields in the record.
    Words(std::string_view text, std::size_t line) : _text(text), _line(line) {}

    bool done()
    {
        _skipBlanks();
        return _at >= _text.size();
    }

    // Whether the next word is a quoted text.
    bool quoted()
    {
        _skipBlanks();
        return _at < _text.size() && _text[_at] == '"';
    }

    std::string_view word()
    {
        _skipBlanks();
        const std::size_t from = _at;
        // A quote ends a word too, so item 5"Open" reads as the number 5 and then the text. For
        // the same reason the quote character cannot be given as a 'c' character, but its number
        // 0x22 can.
        while (_at < _text.size() && _text[_at] != ' ' && _text[_at] != '\t' && _text[_at] != '"')
            ++_at;
        if (_at == from)
            damagedResources(_line, L"word expected");
        return _text.substr(from, _at - from);
    }

    // Takes decimal, 0x hex or one character in single quotes, and checks the result against
    // maximum so that callers can cast to a narrower type without loss. 0x1F gives 31, 'A' gives
    // 65, and a plain 1F is refused because the digit F is not below base 10.
    std::uint64_t number(std::uint64_t maximum)
    {
        std::string_view w = word();
        std::uint64_t v = 0;
        int base = 10;
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
            base = 16, w.remove_prefix(2);
        if (w.size() == 3 && w[0] == '\'' && w[2] == '\'' && w[1] > 0x20 && w[1] < 0x7F)
            v = static_cast<unsigned char>(w[1]);
        else if (w.empty() || w.size() > 10)
            damagedResources(_line, L"number expected");
        else
            for (char c : w) {
                const int d = HexDigit(c);
                if (d < 0 || d >= base)
                    damagedResources(_line, L"number expected");
                // At most ten digits reach this sum, so v stays below 2^40 even in hex and cannot
                // wrap past the test against maximum.
                v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            }
        if (v > maximum)
            damagedResources(_line, L"number out of range");
        return v;
    }

    SHORT coordinate()
    {
        _skipBlanks();
        // The sign is taken off first because number knows none. The limit is one higher for a
        // negative value, so that -32768 fits while 32768 is refused.
        const bool negative = _at < _text.size() && _text[_at] == '-';
        if (negative)
            ++_at;
        const auto v = static_cast<std::int64_t>(number(negative ? 32768 : 32767));
        return static_cast<SHORT>(negative ? -v : v);
    }

    // Works in two stages: escapes are resolved into UTF-8 bytes, which are then decoded in one
    // go. The position is left after the closing quote, so that another field can follow.
    std::wstring text()
    {
        _skipBlanks();
        if (_at >= _text.size() || _text[_at] != '"')
            damagedResources(_line, L"quoted text expected");
        std::string utf8;
        for (++_at;; ++_at) {
            if (_at >= _text.size())
                damagedResources(_line, L"unterminated text");
            char c = _text[_at];
            if (c == '"')
                break;
            if (c != '\\') {
                if (static_cast<unsigned char>(c) < 0x20)
                    damagedResources(_line, L"control character in text");
                utf8 += c;
                continue;
            }
            if (++_at >= _text.size())
                damagedResources(_line, L"unterminated text");
            switch (_text[_at]) {
            case '"': utf8 += '"'; break;
            case '\\': utf8 += '\\'; break;
            case 'n': utf8 += '\n'; break;
            case 'r': utf8 += '\r'; break;
            case 't': utf8 += '\t'; break;
            case 'u': {
                // Units outside UTF-8's reach (lone surrogates) go through
                // a private marker and are put back after decoding.
                unsigned unit = 0;
                for (int i = 0; i < 4; ++i) {
                    if (++_at >= _text.size())
                        damagedResources(_line, L"bad \\u escape");
                    const int d = HexDigit(_text[_at]);
                    if (d < 0)
                        damagedResources(_line, L"bad \\u escape");
                    unit = unit * 16 + static_cast<unsigned>(d);
                }
                _escapes.push_back(static_cast<wchar_t>(unit));
                utf8 += '\x01';
                break;
            }
            default:
                damagedResources(_line, L"unknown escape");
            }
        }
        ++_at;
        std::wstring wide;
        if (!DecodeUtf8(utf8, wide, true))
            damagedResources(_line, L"text is not UTF-8");
        std::size_t next = 0;
        for (wchar_t& c : wide)
            if (c == 1)
                c = _escapes[next++];
        _escapes.clear();
        if (wide.size() > ResourceMaxStringUnits)
            damagedResources(_line, L"text too long");
        return wide;
    }

    void end()
    {
        // Each record calls this after its last field, so that surplus words are an error and not
        // silently ignored.
        if (!done())
            damagedResources(_line, L"unexpected words at the end");
    }

private:
    void _skipBlanks()
    {
        while (_at < _text.size() && (_text[_at] == ' ' || _text[_at] == '\t'))
            ++_at;
    }

    std::string_view _text;
    std::size_t _line;
    std::size_t _at = 0;
    std::vector<wchar_t> _escapes;
};

// Turns "CONTROL|ALT" into the two bits combined; "0" adds none and serves as the word for no
// flags.
BYTE acceleratorFlags(std::string_view word, std::size_t line)
{
    BYTE flags = 0;
    while (!word.empty()) {
        const std::size_t bar = word.find('|');
        const std::string_view name = word.substr(0, bar);
        if (name == "VIRTKEY")
            flags |= FVIRTKEY;
        else if (name == "SHIFT")
            flags |= FSHIFT;
        else if (name == "CONTROL")
            flags |= FCONTROL;
        else if (name == "ALT")
            flags |= FALT;
        else if (name != "0")
            damagedResources(line, L"unknown accelerator flag");
        if (bar == std::string_view::npos)
            break;
        word.remove_prefix(bar + 1);
        // Without this test "ALT|" would pass, because the emptied word ends the loop.
        if (word.empty())
            damagedResources(line, L"unknown accelerator flag");
    }
    return flags;
}

// Counterpart of Words::text: what that refuses raw, or would take as a closing quote or an
// escape, is escaped here.
void writeText(const std::wstring& text, std::string& out)
{
    out += '"';
    std::string utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned unit = static_cast<unsigned>(text[i]) & 0xFFFFu;
        const bool pair = KVTCore::KVTIsHighSurrogate(unit) && i + 1 < text.size() &&
                          KVTCore::KVTIsLowSurrogate(static_cast<unsigned>(text[i + 1]) & 0xFFFFu);
        char buffer[8];
        if (unit == '"' || unit == '\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit == '\n') {
            out += "\\n";
        } else if (unit == '\r') {
            out += "\\r";
        } else if (unit == '\t') {
            out += "\\t";
        } else if (unit < 0x20 || unit == 0x7F || (KVTCore::KVTIsSurrogate(unit) && !pair)) {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", unit);
            out += buffer;
        } else {
            EncodeUtf8(std::wstring_view(text.data() + i, pair ? 2 : 1), utf8, false);
            out += utf8;
            i += pair ? 1 : 0;
        }
    }
    out += '"';
}

// Writes the entries of one level and calls itself for a popup, whose "end" it adds; the "end" of
// the menu itself comes from Write. The indent is for readers only, since Parse skips leading
// blanks.
void writeMenu(const std::vector<MenuEntry>& entries, std::size_t depth, std::string& out)
{
    const std::string indent(depth * 2, ' ');
    char buffer[32];
    for (const MenuEntry& e : entries) {
        switch (e.kind) {
        case MenuEntry::Kind::Item:
            std::snprintf(buffer, sizeof buffer, "item %u ", e.id);
            out += indent + buffer;
            writeText(e.text, out);
            out += '\n';
            break;
        case MenuEntry::Kind::Separator: out += indent + "separator\n"; break;
        case MenuEntry::Kind::Popup:
            out += indent + "popup ";
            writeText(e.text, out);
            out += '\n';
            writeMenu(e.entries, depth + 1, out);
            out += indent + "end\n";
            break;
        }
    }
}

// Counterpart of acceleratorFlags. No flags give "0" and not an empty string, because the record
// needs a word in that place.
std::string flagsText(BYTE flags)
{
    std::string out;
    const std::pair<BYTE, const char*> names[] = {{FVIRTKEY, "VIRTKEY"}, {FSHIFT, "SHIFT"}, {FCONTROL, "CONTROL"}, {FALT, "ALT"}};
    for (const auto& [bit, name] : names)
        if (flags & bit) {
            if (!out.empty())
                out += '|';
            out += name;
        }
    return out.empty() ? "0" : out;
}

} // namespace

ResourceModule ResourceModule::Parse(const std::string& text)
{
    if (text.size() > ResourceMaxFileBytes)
        damagedResources(0, L"file too large");
    ResourceModule module;
    enum { Top, InAccelerators, InDialog, InMenu, InInit } where = Top;
    WORD open = 0;
    std::vector<std::vector<MenuEntry>*> menuStack; // the open menu and popups
    std::string_view rest(text);
    std::size_t line = 0;
    while (!rest.empty()) {
        ++line;
        const std::size_t end = rest.find('\n');
        std::string_view record = rest.substr(0, end);
        // The last line may lack its line end: end is then npos and the whole rest is consumed.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!record.empty() && record.back() == '\r')
            record.remove_suffix(1);
        if (line == 1) {
            // The header has to match exactly, and it is tested before blank lines and remarks are
            // skipped, so nothing may precede it.
            if (record != ResourcesHeader)
                damagedResources(line, L"not a resource module");
            continue;
        }
        Words words(record, line);
        // A "#" opens a remark only as the first mark of a line. Further on it is content, as in
        // key '#' 5 0, where the first mark is at 0 and the "#" at 5.
        if (words.done() || record.find_first_not_of(" \t") == record.find('#'))
            continue;
        const std::string_view kind = words.word();
        if (where == Top && kind == "string") {
            const auto id = static_cast<WORD>(words.number(0xFFFF));
            std::wstring value = words.text();
            words.end();
            // emplace leaves an existing entry alone and reports false. The other tables use the
            // same test, so a second definition is an error and does not override the first.
            if (!module.strings.emplace(id, std::move(value)).second)
                damagedResources(line, L"string defined twice");
        } else if (where == Top && (kind == "bitmap" || kind == "icon")) {
            // Bitmaps and icons share one record form but are kept in separate tables, so the same
            // id may be used once in each.
            const bool icon = kind == "icon";
            const auto id = static_cast<WORD>(words.number(0xFFFF));
            BitmapResource b{};
            if (words.quoted()) {
                b.file = words.text();
                // Only a file beside the module: no folder can be named.
                if (b.file.empty() || b.file == L"." || b.file == L".." ||
                    b.file.find_first_of(L"/\\") != std::wstring::npos)
                    damagedResources(line, L"bitmap file is not a plain name");
            } else {
                // The cast holds only while ResourceMaxBitmapSide fits a SHORT. A side of 0 passes
                // number and is turned down below.
                b.cx = static_cast<SHORT>(words.number(ResourceMaxBitmapSide));
                b.cy = static_cast<SHORT>(words.number(ResourceMaxBitmapSide));
                b.face = static_cast<DWORD>(words.number(0xFFFFFF));
                b.ink = static_cast<DWORD>(words.number(0xFFFFFF));
                if (b.cx < 1 || b.cy < 1)
                    damagedResources(line, L"empty bitmap");
            }
            words.end();
            if (!(icon ? module.icons : module.bitmaps).emplace(id, std::move(b)).second)
                damagedResources(line, icon ? L"icon defined twice" : L"bitmap defined twice");
        } else if (where == Top && kind == "menu") {
            open = static_cast<WORD>(words.number(0xFFFF));
            words.end();
            if (!module.menus.emplace(open, std::vector<MenuEntry>()).second)
                damagedResources(line, L"menu defined twice");
            menuStack.assign(1, &module.menus[open]);
            where = InMenu;
        } else if (where == InMenu && (kind == "item" || kind == "separator" || kind == "popup")) {
            MenuEntry e{};
            if (kind == "item") {
                e.id = static_cast<WORD>(words.number(0xFFFF));
                e.text = words.text();
            } else if (kind == "popup") {
                e.kind = MenuEntry::Kind::Popup;
                e.text = words.text();
            } else {
                e.kind = MenuEntry::Kind::Separator;
            }
            words.end();
            // Entries go only to the innermost open list. The lists further up hold the open
            // popups and do not grow meanwhile, so the pointers in menuStack stay valid.
            menuStack.back()->push_back(std::move(e));
            if (kind == "popup") {
                // The menu itself counts as the first level: a limit of 3 would allow a popup
                // within a popup, but no third one inside.
                if (menuStack.size() >= ResourceMaxMenuDepth)
                    damagedResources(line, L"menu nested too deeply");
                menuStack.push_back(&menuStack.back()->back().entries);
            }
        } else if (where == InMenu && kind == "end") {
            // This branch has to stand before the general "end" below, which would leave the whole
            // menu at the end of an inner popup.
            words.end();
            menuStack.pop_back();
            if (menuStack.empty())
                where = Top;
        } else if (where == Top && kind == "init") {
            open = static_cast<WORD>(words.number(0xFFFF));
            words.end();
            if (!module.initData.emplace(open, std::vector<DialogInitEntry>()).second)
                damagedResources(line, L"initial data defined twice");
            where = InInit;
        } else if (where == InInit && kind == "data") {
            DialogInitEntry e{};
            e.control = static_cast<WORD>(words.number(0xFFFF));
            e.message = static_cast<WORD>(words.number(0xFFFF));
            e.text = words.text();
            words.end();
            // The init line has already made this list, so the index finds it and adds nothing;
            // key and control records rely on the same.
            module.initData[open].push_back(std::move(e));
        } else if (where == Top && kind == "accelerators") {
            open = static_cast<WORD>(words.number(0xFFFF));
            words.end();
            if (!module.accelerators.emplace(open, std::vector<Accelerator>()).second)
                damagedResources(line, L"accelerator table defined twice");
            where = InAccelerators;
        } else if (where == Top && kind == "dialog") {
            open = static_cast<WORD>(words.number(0xFFFF));
            DialogTemplate dialog{};
            dialog.x = words.coordinate();
            dialog.y = words.coordinate();
            dialog.cx = words.coordinate();
            dialog.cy = words.coordinate();
            dialog.style = static_cast<DWORD>(words.number(0xFFFFFFFFu));
            dialog.caption = words.text();
            words.end();
            if (!module.dialogs.emplace(open, std::move(dialog)).second)
                damagedResources(line, L"dialog defined twice");
            where = InDialog;
        } else if (where == InAccelerators && kind == "key") {
            Accelerator a{};
            a.key = static_cast<WORD>(words.number(0xFFFF));
            a.command = static_cast<WORD>(words.number(0xFFFF));
            a.flags = acceleratorFlags(words.word(), line);
            words.end();
            module.accelerators[open].push_back(a);
        } else if (where == InDialog && kind == "control") {
            DialogControl c{};
            c.id = static_cast<WORD>(words.number(0xFFFF));
            c.className = words.text();
            c.x = words.coordinate();
            c.y = words.coordinate();
            c.cx = words.coordinate();
            c.cy = words.coordinate();
            c.style = static_cast<DWORD>(words.number(0xFFFFFFFFu));
            c.text = words.text();
            words.end();
            module.dialogs[open].controls.push_back(std::move(c));
        } else if (where != Top && kind == "end") {
            words.end();
            where = Top;
        } else {
            // Also reached by a known word in the wrong place, such as "control" outside a dialog
            // or "string" while a table is open.
            damagedResources(line, L"unknown record");
        }
    }
    // No line was read, so the header test in the loop did not run.
    if (line == 0)
        damagedResources(1, L"not a resource module");
    if (where != Top)
        damagedResources(line, L"table not ended");
    return module;
}

// Rebuilds the text from the parsed values, so remarks and the spelling of numbers are not kept: a
// key given as 'C' comes back as 0x43.
std::string ResourceModule::Write(const ResourceModule& module)
{
    std::string out(ResourcesHeader);
    out += '\n';
    char buffer[96];
    for (const auto& [id, text] : module.strings) {
        std::snprintf(buffer, sizeof buffer, "string %u ", id);
        out += buffer;
        writeText(text, out);
        out += '\n';
    }
    for (const auto* images : {&module.bitmaps, &module.icons}) {
        // Both maps have the same type, so the address tells which one is being written and picks
        // the word.
        const char* kind = images == &module.bitmaps ? "bitmap" : "icon";
        for (const auto& [id, b] : *images) {
            if (!b.file.empty()) {
                std::snprintf(buffer, sizeof buffer, "%s %u ", kind, id);
                out += buffer;
                writeText(b.file, out);
                out += '\n';
            } else {
                std::snprintf(buffer, sizeof buffer, "%s %u %d %d 0x%06lX 0x%06lX\n", kind, id, b.cx, b.cy,
                              static_cast<unsigned long>(b.face), static_cast<unsigned long>(b.ink));
                out += buffer;
            }
        }
    }
    for (const auto& [id, entries] : module.menus) {
        std::snprintf(buffer, sizeof buffer, "menu %u\n", id);
        out += buffer;
        writeMenu(entries, 1, out);
        out += "end\n";
    }
    for (const auto& [id, entries] : module.initData) {
        std::snprintf(buffer, sizeof buffer, "init %u\n", id);
        out += buffer;
        for (const DialogInitEntry& e : entries) {
            std::snprintf(buffer, sizeof buffer, "  data %u 0x%X ", e.control, e.message);
            out += buffer;
            writeText(e.text, out);
            out += '\n';
        }
        out += "end\n";
    }
    for (const auto& [id, table] : module.accelerators) {
        std::snprintf(buffer, sizeof buffer, "accelerators %u\n", id);
        out += buffer;
        for (const Accelerator& a : table) {
            std::snprintf(buffer, sizeof buffer, "  key 0x%X %u ", a.key, a.command);
            // flagsText returns a string, so the + joins text here and does not move the buffer
            // pointer.
            out += buffer + flagsText(a.flags) + "\n";
        }
        out += "end\n";
    }
    for (const auto& [id, d] : module.dialogs) {
        std::snprintf(buffer, sizeof buffer, "dialog %u %d %d %d %d 0x%lX ", id, d.x, d.y, d.cx, d.cy,
                      static_cast<unsigned long>(d.style));
        out += buffer;
        writeText(d.caption, out);
        out += '\n';
        for (const DialogControl& c : d.controls) {
            std::snprintf(buffer, sizeof buffer, "  control %u ", c.id);
            out += buffer;
            writeText(c.className, out);
            std::snprintf(buffer, sizeof buffer, " %d %d %d %d 0x%lX ", c.x, c.y, c.cx, c.cy,
                          static_cast<unsigned long>(c.style));
            out += buffer;
            writeText(c.text, out);
            out += '\n';
        }
        out += "end\n";
    }
    return out;
}

} // namespace KVTPlatform
