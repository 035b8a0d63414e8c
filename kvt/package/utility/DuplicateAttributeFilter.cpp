/*
 * Passes a markup stream through and overwrites a repeated attribute, its equals sign and its
 * quoted value with spaces, one start tag at a time. Each read first hands out bytes of a pending
 * buffer that are settled; when there are none it drops the delivered ones, appends a chunk from
 * the source and runs a character state machine over it. The machine edits the buffer in place, so
 * a name must stay undelivered until its equals sign tells whether it repeats. The offsets
 * therefore keep the order out, settled(), scan, buffer size. Encoding detection has to come
 * before any scanning, since it sets the step from one character to the next.
 */
#include "kvt/package/utility/DuplicateAttributeFilter.h"

#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace KVTToolkit {

namespace {

// Takes a decoded character, not a byte, so the same test serves both widths. These four are the
// white space of XML.
bool isSpace(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isQuote(std::uint32_t c) { return c == '"' || c == '\''; }

// Bytes read before the encoding is told: enough for a byte order mark.
constexpr std::size_t HeadBytes = 2;

// Comments, processing instructions and CDATA sections hold free text,
// where an apostrophe or an "=" means nothing.
struct FreeTextForm {
    const char* open;
    const char* close;
};
// No opening is the beginning of another, so at most one form matches at a given "<" and their
// order does not matter.
constexpr FreeTextForm FreeTextForms[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};

} // namespace

// The offsets out, scan, nameStart and nameEnd all count from the front of pending, so whatever
// removes bytes there must shift them together, as drop and read do.
struct KVTDuplicateAttributeFilter::State {
    enum class Mode {
        Outside,       // character data
        FreeText,      // a comment, processing instruction or CDATA section
        Tag,           // inside "<" ... ">", outside values
        Value,         // a quoted value
        Unquoted,      // a value without quotation marks
        BlankStart,    // after the "=" of a repeated attribute
        BlankValue,    // its quoted value
        BlankUnquoted, // its value without quotation marks
    };
    // Tells where the scan stands between words, and is consulted only in Mode::Tag. Leaving a
    // value, blanked or not, puts it back to Between.
    enum class Part { Between, Name, AfterName, AfterEquals };

    std::string pending;     // bytes read and not yet dropped
    std::size_t out = 0;     // bytes of pending delivered (dropped before the next source read)
    std::size_t scan = 0;    // bytes of pending examined
    bool sourceDone = false;
    std::size_t width = 0;   // bytes a character: 0 not yet known, 1 or 2
    bool bigEndian = false;

    Mode mode = Mode::Outside;
    Part part = Part::Between;
    bool holding = false;    // the name at nameStart is held back
    std::size_t nameStart = 0;
    std::size_t nameEnd = 0;
    std::uint32_t quote = 0;
    const char* freeTextClose = nullptr;
    // The two characters before the current one, older first. They are kept apart from pending
    // because those bytes may already have been delivered and dropped when a closing mark is split
    // between reads.
    std::uint32_t lastTwo[2] = {0, 0};
    // Names met with an "=" in the current tag only; it is emptied both when a tag opens and when
    // it ends.
    KVTCore::KVTStringKeySkipList<bool> seen;

    // quote, freeTextClose, lastTwo and the name offsets are left alone, as each is set again
    // before the mode or hold that relies on it begins.
    void reset()
    {
        pending.clear();
        out = 0;
        scan = 0;
        sourceDone = false;
        width = 0;
        bigEndian = false;
        mode = Mode::Outside;
        part = Part::Between;
        holding = false;
        seen.clear();
    }

    // Runs once, while pending still starts at the first byte of the document. Without a mark, "<"
    // beside a zero byte gives the byte order: 3C 00 is little-endian, 00 3C big-endian. Input of
    // fewer than two bytes is read as single bytes.
    void tellEncoding()
    {
        width = 1;
        if (pending.size() < HeadBytes)
            return;
        auto a = static_cast<unsigned char>(pending[0]), b = static_cast<unsigned char>(pending[1]);
        if ((a == 0xFF && b == 0xFE) || (a == '<' && b == 0)) {
            width = 2;
        } else if ((a == 0xFE && b == 0xFF) || (a == 0 && b == '<')) {
            width = 2;
            bigEndian = true;
        }
    }

    // Needs position + width to be within pending. The bytes 00 3C give 0x3C when bigEndian is
    // set; the cast to unsigned char keeps bytes from 0x80 up from turning into huge values.
    std::uint32_t at(std::size_t position) const
    {
        auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(pending[k])); };
        if (width == 1)
            return byte(position);
        return bigEndian ? (byte(position) << 8) | byte(position + 1) : byte(position) | (byte(position + 1) << 8);
    }

    // Replaces a character by a space of equal width, so no offset moves. Big-endian 00 61 becomes
    // 00 20.
    void blank(std::size_t position)
    {
        if (width == 1) {
            pending[position] = ' ';
        } else {
            pending[position] = bigEndian ? '\0' : ' ';
            pending[position + 1] = bigEndian ? ' ' : '\0';
        }
    }

    // 1 when text starts at position, 0 when not, -1 when more bytes must
    // come to tell.
    int startsWith(std::size_t position, const char* text) const
    {
        // A mismatch is reported before any shortage: "<a" is already refused for "<!--", while
        // "<!-" must wait as all of it agrees so far. Once the source is done a shortage counts as
        // no match.
        for (std::size_t k = 0; text[k]; ++k) {
            std::size_t p = position + k * width;
            if (p + width > pending.size())
                return sourceDone ? 0 : -1;
            if (at(p) != static_cast<unsigned char>(text[k]))
                return 0;
        }
        return 1;
    }

    // What may be delivered: everything examined, short of a held name.
    std::size_t settled() const { return holding ? nameStart : scan; }

    void startName(std::size_t position)
    {
        part = Part::Name;
        holding = true;
        nameStart = position;
    }

    // The "=" at position ends the name held; a repeated one goes, "="
    // included, and its value after it.
    void decide(std::size_t position)
    {
        part = Part::AfterEquals;
        // A name let go earlier, for its length, is neither looked up nor recorded, and its value
        // passes as it is.
        if (!holding)
            return;
        holding = false;
        std::wstring units;
        // Each character becomes one unit; in single-byte width the bytes of a UTF-8 name are not
        // decoded, which is enough to compare names within one document.
        for (std::size_t p = nameStart; p < nameEnd; p += width)
            units.push_back(static_cast<wchar_t>(at(p)));
        KVTCore::KVTString name(units.c_str());
        if (!seen.find(name)) {
            seen.insert(name, true, false);
            return;
        }
        // These bytes can still be changed because the hold kept settled() at nameStart. White
        // space between the name and "=" is blanked with them.
        for (std::size_t p = nameStart; p <= position; p += width)
            blank(p);
        mode = Mode::BlankStart;
    }

    // Ends the hold too, so a word without "=", as in "<b checked>", comes out unchanged.
    void endTag()
    {
        mode = Mode::Outside;
        part = Part::Between;
        holding = false;
        seen.clear();
    }

    // Examines the characters read so far; stops where more must come.
    void examine()
    {
        // Only whole characters are examined; an odd byte in a two-byte encoding waits for its
        // partner.
        while (scan + width <= pending.size()) {
            const std::uint32_t c = at(scan);
            switch (mode) {
            case Mode::Outside:
                if (c == '<') {
                    int form = 0;
                    for (const FreeTextForm& f : FreeTextForms) {
                        int r = startsWith(scan, f.open);
                        // scan stays on the "<", so neither it nor what follows is delivered, and
                        // the test is repeated with more bytes.
                        if (r < 0)
                            return; // wait for the rest of the opening
                        if (r > 0) {
                            form = 1;
                            freeTextClose = f.close;
                            lastTwo[0] = lastTwo[1] = 0;
                            mode = Mode::FreeText;
                            // Steps over the whole opening, 8 bytes for "<!--" in UTF-16, and then
                            // skips the usual advance. As lastTwo was zeroed, the dashes of the
                            // opening cannot count towards "-->".
                            scan += std::strlen(f.open) * width;
                            break;
                        }
                    }
                    if (form)
                        continue;
                    // The element's own name is then handled like any other word: held at first,
                    // and let go when the next word starts or the tag ends.
                    mode = Mode::Tag;
                    part = Part::Between;
                    seen.clear();
                }
                break;
            case Mode::FreeText: {
                const std::size_t n = std::strlen(freeTextClose);
                const auto close = [&](std::size_t k) { return static_cast<unsigned char>(freeTextClose[k]); };
                const bool ends = c == close(n - 1) && (n < 2 || lastTwo[1] == close(n - 2)) &&
                                  (n < 3 || lastTwo[0] == close(n - 3));
                lastTwo[0] = lastTwo[1];
                lastTwo[1] = c;
                if (ends)
                    mode = Mode::Outside;
                break;
            }
            case Mode::Value:
                // Only the mark that opened the value closes it, so an apostrophe, "=" or ">"
                // inside double quotes is plain content.
                if (c == quote) {
                    mode = Mode::Tag;
                    part = Part::Between;
                }
                break;
            case Mode::BlankValue:
                blank(scan);
                if (c == quote) {
                    mode = Mode::Tag;
                    part = Part::Between;
                }
                break;
            case Mode::Unquoted:
            case Mode::BlankUnquoted:
                // The ending character is left unblanked in either mode, so that a "/>" or ">"
                // right after a dropped value survives.
                if (isSpace(c) || c == '/') {
                    mode = Mode::Tag;
                    part = Part::Between;
                } else if (c == '>') {
                    endTag();
                } else if (mode == Mode::BlankUnquoted) {
                    blank(scan);
                }
                break;
            case Mode::BlankStart:
                if (isSpace(c)) {
                    blank(scan);
                } else if (isQuote(c)) {
                    blank(scan);
                    quote = c;
                    mode = Mode::BlankValue;
                } else if (c == '>') {
                    endTag();
                } else if (c == '/') {
                    mode = Mode::Tag;
                    part = Part::Between;
                } else {
                    blank(scan);
                    mode = Mode::BlankUnquoted;
                }
                break;
            case Mode::Tag:
                examineTag(c);
                break;
            }
            scan += width;
        }
    }

    void examineTag(std::uint32_t c)
    {
        if (c == '>') {
            endTag();
            return;
        }
        switch (part) {
        case Part::Between:
            if (isQuote(c)) {
                quote = c;
                mode = Mode::Value;
            } else if (c == '=') {
                part = Part::AfterEquals;
            } else if (!isSpace(c)) {
                startName(scan);
            }
            break;
        case Part::Name:
        case Part::AfterName:
            if (c == '=') {
                if (part == Part::Name)
                    nameEnd = scan;
                decide(scan);
            } else if (isQuote(c)) {
                holding = false;
                quote = c;
                mode = Mode::Value;
                part = Part::Between;
            } else if (isSpace(c)) {
                if (part == Part::Name)
                    nameEnd = scan;
                // nameEnd was fixed at the first white space, and later ones do not move it: "id
                // =" still gives the name "id".
                part = Part::AfterName;
            } else if (part == Part::AfterName) {
                startName(scan); // the word before was no attribute name
            }
            // Too long to be examined: let it go.
            if (holding && scan + width - nameStart > MaxNameBytes)
                holding = false;
            break;
        case Part::AfterEquals:
            if (isQuote(c)) {
                quote = c;
                mode = Mode::Value;
            } else if (!isSpace(c)) {
                mode = Mode::Unquoted;
            }
            break;
        }
    }

    // Everything left is settled once the source has ended.
    void finish()
    {
        // With sourceDone set, an unfinished opening no longer stops the scan. A name still held,
        // or a lone last byte of a two-byte encoding, is then released as it stands.
        examine();
        holding = false;
        scan = pending.size();
    }

    // n may not exceed scan. A held name starts at or after n, so it shifts exactly; offsets of an
    // old name may lie before n and are set to 0 instead of wrapping.
    void drop(std::size_t n)
    {
        pending.erase(0, n);
        scan -= n;
        nameStart = nameStart >= n ? nameStart - n : 0;
        nameEnd = nameEnd >= n ? nameEnd - n : 0;
    }
};

KVTDuplicateAttributeFilter::KVTDuplicateAttributeFilter(KVTCore::KVTInputStream* source, bool own)
    : KVTCore::KVTBufferInputStream(source, own), _state(new State)
{
}

KVTDuplicateAttributeFilter::~KVTDuplicateAttributeFilter() = default;

void KVTDuplicateAttributeFilter::attach(KVTCore::KVTInputStream* source, bool own)
{
    // Clearing sourceDone matters most here: while it is set, read never asks the source for more.
    _state->reset();
    KVTCore::KVTBufferInputStream::attach(source, own);
}

std::size_t KVTDuplicateAttributeFilter::available()
{
    std::size_t held = _state->pending.size() - _state->out;
    return _state->sourceDone ? held : held + KVTCore::KVTBufferInputStream::available();
}

std::size_t KVTDuplicateAttributeFilter::read(void* buffer, std::size_t bytes)
{
    State& s = *_state;
    if (bytes == 0)
        return 0;
    for (;;) {
        // Goes round until something is settled, since a whole chunk may end up behind a held
        // name. The rest released at the end of the source is delivered before 0 is returned.
        if (std::size_t ready = s.settled(); ready > s.out) {
            std::size_t n = std::min(bytes, ready - s.out);
            std::memcpy(buffer, s.pending.data() + s.out, n);
            s.out += n;
            return n;
        }
        if (s.sourceDone)
            return 0;
        s.drop(s.out); // once a source read: linear however small the reads
        s.out = 0;
        const std::size_t old = s.pending.size();
        const std::size_t chunk = std::max<std::size_t>(bytes, 4096);
        s.pending.resize(old + chunk);
        std::size_t got;
        try {
            got = KVTCore::KVTBufferInputStream::read(s.pending.data() + old, chunk);
        } catch (...) {
            // Takes off the unfilled tail, so that the held bytes and offsets are as they were and
            // the zero filling is never scanned as text.
            s.pending.resize(old);
            throw;
        }
        s.pending.resize(old + std::min(got, chunk));
        if (got == 0)
            s.sourceDone = true;
        if (s.width == 0 && (s.pending.size() >= HeadBytes || s.sourceDone))
            s.tellEncoding();
        // With width 0 the scan would never advance, so a single first byte waits here for the
        // second one or for the end of the source.
        if (s.width != 0) {
            if (s.sourceDone)
                s.finish();
            else
                s.examine();
        }
    }
}

} // namespace KVTToolkit
