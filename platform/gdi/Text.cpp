// Text metric and the layout of DrawTextW. Every UTF-16 unit a line shows
// (right-to-left runs in reading order, Arabic letters joined) takes one
// cell of the font's advance; lines are the font's height apart. A text
// that ends in a line break has no empty last line; a word longer than the
// line stands on a line of its own, whole (the calculated rectangle grows
// to hold it).

#include "platform/gdi/GdiInternal.h"

#include "kvtcore/Utf16.h"

#include <fribidi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace KVTPlatform::Gdi {

namespace {

constexpr std::int64_t FarText = std::numeric_limits<LONG>::max() / 2;
constexpr LONG MaxFontHeight = 2048;
// A line up to this many units is laid out whole; a longer one only where
// its rectangle can show it.
constexpr std::int64_t WholeLineUnits = 4096;

LONG clampLong(std::int64_t v) { return static_cast<LONG>(std::clamp<std::int64_t>(v, -FarText, FarText)); }

struct Line {
    std::wstring text;
    std::vector<bool> underline;
    TextDirection direction = TextDirection::Own;
    std::vector<std::int8_t> levels; // a wrapped line's, from its paragraph
};

// Prefix characters: "&x" underlines x, "&&" is one "&", a last "&" goes.
Line withoutPrefixes(std::wstring_view text)
{
    Line out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&') {
            if (i + 1 >= text.size())
                break;
            ++i;
            out.text.push_back(text[i]);
            out.underline.push_back(text[i] != L'&');
        } else {
            out.text.push_back(text[i]);
            out.underline.push_back(false);
        }
    }
    return out;
}

Line slice(const Line& l, std::size_t from, std::size_t to)
{
    Line out{l.text.substr(from, to - from),
             std::vector<bool>(l.underline.begin() + static_cast<std::ptrdiff_t>(from),
                               l.underline.begin() + static_cast<std::ptrdiff_t>(to)),
             l.direction,
             {}};
    // A line all at its paragraph's level reads as it does alone (no
    // letter, number or bracket of it is turned): no levels are kept.
    const auto first = l.levels.begin() + static_cast<std::ptrdiff_t>(std::min(from, l.levels.size()));
    const auto last = l.levels.begin() + static_cast<std::ptrdiff_t>(std::min(to, l.levels.size()));
    const std::int8_t base = l.direction == TextDirection::RightToLeft ? 1 : 0;
    if (std::any_of(first, last, [base](std::int8_t level) { return level != base; }))
        out.levels.assign(first, last);
    return out;
}

std::vector<Line> paragraphs(const Line& all, bool single)
{
    std::vector<Line> out;
    if (single) {
        Line one = all;
        for (auto& c : one.text)
            if (c == L'\r' || c == L'\n')
                c = L' ';
        if (!one.text.empty())
            out.push_back(std::move(one));
        return out;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.text.size(); ++i) {
        if (all.text[i] != L'\r' && all.text[i] != L'\n')
            continue;
        out.push_back(slice(all, start, i));
        if (all.text[i] == L'\r' && i + 1 < all.text.size() && all.text[i + 1] == L'\n')
            ++i;
        start = i + 1;
    }
    if (start < all.text.size())
        out.push_back(slice(all, start, all.text.size()));
    return out;
}

std::size_t withoutTrailingSpaces(std::wstring_view text, std::size_t from, std::size_t to)
{
    while (to > from && text[to - 1] == L' ')
        --to;
    return to;
}

// The end, at most `end`, of the words from i that fit `cells` drawn as one
// line. The paragraph shaped whole can resolve embeddings nested past the
// bidi limit otherwise than the line alone does; measured by the line's own
// shaping, it gives back words (at least the first stays) until it fits.
std::size_t fittingAsDrawn(const Line& p, std::size_t i, std::size_t end, std::int64_t cells)
{
    std::vector<std::int32_t> alone;
    for (;;) {
        const std::size_t trimmed = withoutTrailingSpaces(p.text, i, end);
        const std::wstring_view line = std::wstring_view(p.text).substr(i, trimmed - i);
        alone.clear();
        DrawnCellsBefore(line, p.direction, alone);
        const auto cellsBefore = [&](std::size_t k) {
            return alone.empty() ? static_cast<std::int64_t>(k) : alone[k];
        };
        if (cellsBefore(line.size()) <= cells)
            return end;
        // The furthest space the words before fit as this line draws them,
        // else the previous one: each pass gives back a word or more.
        std::size_t previous = std::wstring::npos, next = std::wstring::npos;
        for (std::size_t k = line.size(); k-- > 1;) {
            if (line[k] != L' ')
                continue;
            if (previous == std::wstring::npos)
                previous = k;
            if (cellsBefore(k) <= cells) {
                next = k;
                break;
            }
        }
        if (next == std::wstring::npos)
            next = previous;
        if (next == std::wstring::npos)
            return end;
        end = i + next;
    }
}

// Greedy breaking at spaces within `cells` cells a line. `before` holds the
// cells the units before each take as drawn (a ligature's first letter
// takes none); empty, each unit takes one.
void breakWords(const Line& p, std::int64_t cells, const std::vector<std::int32_t>& before, std::vector<Line>& out)
{
    const std::size_t n = p.text.size();
    const auto width = [&](std::size_t from, std::size_t to) {
        return before.empty() ? static_cast<std::int64_t>(to - from) : before[to] - before[from];
    };
    if (n == 0) {
        out.push_back(p);
        return;
    }
    std::size_t i = 0;
    bool first = true;
    while (i < n) {
        if (!first)
            while (i < n && p.text[i] == L' ')
                ++i;
        if (i >= n)
            break;
        first = false;
        std::size_t end;
        if (width(i, n) <= cells) {
            end = n;
        } else {
            // The furthest end a line from i may have.
            const std::size_t limit =
                before.empty()
                    ? i + static_cast<std::size_t>(std::max<std::int64_t>(cells, 0))
                    : static_cast<std::size_t>(std::upper_bound(before.begin() + static_cast<std::ptrdiff_t>(i),
                                                                before.end(), before[i] + cells) -
                                               before.begin()) -
                          1;
            std::size_t space = std::wstring::npos;
            for (std::size_t k = std::min(limit, n - 1) + 1; k-- > i;)
                if (p.text[k] == L' ') {
                    space = k;
                    break;
                }
            if (space != std::wstring::npos && space > i) {
                end = space;
            } else {
                end = p.text.find(L' ', i); // a word longer than the line: whole
                if (end == std::wstring::npos)
                    end = n;
            }
        }
        if (!before.empty() && !(i == 0 && end == n)) // the whole paragraph is measured already
            end = fittingAsDrawn(p, i, end, cells);
        if (end == n) {
            out.push_back(slice(p, i, n));
            break;
        }
        out.push_back(slice(p, i, withoutTrailingSpaces(p.text, i, end)));
        i = end;
    }
}

// The units of a text shown on one line, without copying it: prefixes
// resolved (unless `plain`), line breaks shown as spaces. A title of many
// megabytes lays out only the units its rectangle can show.
class OneLine {
public:
    OneLine(std::wstring_view text, bool plain) : _text(text), _plain(plain) {}

    // The shown units' count.
    std::size_t count() const
    {
        std::size_t n = 0;
        walk([&](wchar_t, bool) {
            ++n;
            return true;
        });
        return n;
    }
    // Shown units [from, to).
    Line slice(std::size_t from, std::size_t to) const
    {
        Line out;
        std::size_t at = 0;
        walk([&](wchar_t c, bool underline) {
            if (at >= to)
                return false;
            if (at++ >= from) {
                out.text.push_back(c == L'\r' || c == L'\n' ? L' ' : c);
                out.underline.push_back(underline);
            }
            return true;
        });
        return out;
    }

private:
    template <class F>
    void walk(F&& each) const
    {
        for (std::size_t i = 0; i < _text.size(); ++i) {
            wchar_t c = _text[i];
            bool underline = false;
            if (!_plain && c == L'&') {
                if (i + 1 >= _text.size())
                    break;
                c = _text[++i];
                underline = c != L'&';
            }
            if (!each(c, underline))
                break;
        }
    }

    std::wstring_view _text;
    bool _plain;
};

bool hasRightToLeft(std::wstring_view line) noexcept;

// Cut to `cells` as shown, with an ellipsis: the units kept are the
// line's first, as many as fit beside the dots.
void ellipsis(Line& l, std::int64_t cells)
{
    std::wstring shown;
    std::vector<int> cellOf;
    const bool reordered = InReadingOrder(l.text, shown, &cellOf, l.direction, &l.levels);
    if (static_cast<std::int64_t>(reordered ? shown.size() : l.text.size()) <= cells)
        return;
    const std::int64_t room = cells >= 3 ? cells - 3 : 0;
    std::size_t keep = static_cast<std::size_t>(room);
    if (reordered) { // a ligature's first letter shares the next one's cell: both stay or both go
        std::int64_t used = 0;
        for (keep = 0; keep < l.text.size();) {
            const std::size_t take = cellOf[keep] < 0 && keep + 1 < l.text.size() ? 2 : 1;
            const int cost = cellOf[keep + take - 1] >= 0 ? 1 : 0;
            if (used + cost > room)
                break;
            used += cost;
            keep += take;
        }
    }
    const std::size_t dots = cells >= 3 ? 3 : static_cast<std::size_t>(std::max<std::int64_t>(cells, 0));
    l = slice(l, 0, keep);
    l.text.append(dots, L'.');
    l.underline.resize(l.text.size(), false);
    if (!l.levels.empty()) // the dots end the line, as neutrals after its text resolve
        l.levels.resize(l.text.size(), l.direction == TextDirection::RightToLeft ? 1 : 0);
}

} // namespace

std::size_t UnitsAt(std::wstring_view text, std::size_t i) noexcept
{
    return i + 1 < text.size() && KVTCore::KVTIsHighSurrogate(static_cast<std::uint32_t>(text[i])) &&
                   KVTCore::KVTIsLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))
               ? 2
               : 1;
}

std::uint32_t CodePointAt(std::wstring_view text, std::size_t i) noexcept
{
    const std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    return UnitsAt(text, i) == 2 ? KVTCore::KVTCombineSurrogates(c, static_cast<std::uint16_t>(text[i + 1])) : c;
}

namespace {

// Units of the right-to-left scripts (Hebrew to Arabic Extended-A, their
// presentation forms, the supplementary ones' high surrogates) and the
// marks that start right-to-left text.
bool rightToLeftUnit(std::uint32_t u) noexcept
{
    return (u >= 0x0590 && u <= 0x08FF) || (u >= 0xFB1D && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFE) ||
           u == 0x200F || u == 0x202B || u == 0x202E || u == 0x2067 || u == 0xD802 || u == 0xD803 ||
           u == 0xD83A || u == 0xD83B;
}

// Left-to-right text, nearly all of it, costs one comparison a unit.
bool hasRightToLeft(std::wstring_view line) noexcept
{
    for (wchar_t c : line)
        if (static_cast<std::uint32_t>(c) >= 0x0590 && rightToLeftUnit(static_cast<std::uint32_t>(c)))
            return true;
    return false;
}

} // namespace

TextDirection DirectionOf(std::wstring_view paragraph)
{
    if (!hasRightToLeft(paragraph))
        return TextDirection::Own;
    // The first strong character outside isolates.
    int isolated = 0;
    for (std::size_t i = 0; i < paragraph.size(); i += UnitsAt(paragraph, i)) {
        const FriBidiCharType t = fribidi_get_bidi_type(CodePointAt(paragraph, i));
        // The closing mark has the isolate bit too: it is told first.
        if (t == FRIBIDI_TYPE_PDI)
            isolated = std::max(isolated - 1, 0);
        else if (FRIBIDI_IS_ISOLATE(t))
            ++isolated;
        else if (isolated == 0 && FRIBIDI_IS_LETTER(t))
            return FRIBIDI_IS_RTL(t) ? TextDirection::RightToLeft : TextDirection::LeftToRight;
    }
    return TextDirection::Own;
}

namespace {

// A line's code points shaped as drawn (Arabic letters joined, a
// ligature's first letter a filler, mirrored brackets), with their levels
// and, when asked, their bidi types, which the reordering needs. Each step's
// own arrays go once the next has what it needs: the paragraph's memory is
// the code points, their types and levels, and the library's runs. Given
// its paragraph's levels (one a unit), a wrapped line is mirrored and
// ordered by those, and joined by its own, which its cells were counted
// by. False for a line that shows itself (no right-to-left character
// unless its paragraph reads right to left) or too long to index.
bool ShapeLine(std::wstring_view line, TextDirection direction, std::vector<FriBidiChar>& chars,
               std::vector<FriBidiLevel>& levels, std::vector<FriBidiCharType>* keptTypes, FriBidiParType& paragraph,
               const std::vector<std::int8_t>* paragraphLevels = nullptr,
               std::size_t pairingEnd = std::numeric_limits<std::size_t>::max())
{
    // A line of a left-to-right paragraph without a right-to-left letter
    // may still be turned by the levels of the letters before it. A line
    // keeps levels only where one is off its paragraph's, so given, some
    // level is above 0.
    const bool turned = paragraphLevels != nullptr;
    if ((direction != TextDirection::RightToLeft && !turned && !hasRightToLeft(line)) ||
        line.size() > static_cast<std::size_t>(INT_MAX / 2))
        return false;
    chars.clear();
    chars.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); i += UnitsAt(line, i))
        chars.push_back(CodePointAt(line, i));
    const auto n = static_cast<FriBidiStrIndex>(chars.size());
    std::vector<FriBidiCharType> types(chars.size());
    fribidi_get_bidi_types(chars.data(), n, types.data());
    paragraph = direction == TextDirection::RightToLeft   ? FRIBIDI_PAR_RTL
                : direction == TextDirection::LeftToRight ? FRIBIDI_PAR_LTR
                                                          : FRIBIDI_PAR_ON;
    levels.assign(chars.size(), 0);
    {
        std::vector<FriBidiBracketType> brackets(chars.size());
        fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
        // A piece of a paragraph pairs nothing where the whole no longer does.
        for (std::size_t i = 0, k = 0; i < line.size(); i += UnitsAt(line, i), ++k)
            if (i >= pairingEnd)
                brackets[k] = FRIBIDI_NO_BRACKET;
        if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &paragraph, levels.data()) == 0)
            return false;
    }
    std::vector<FriBidiArabicProp> joining(chars.size());
    fribidi_get_joining_types(chars.data(), n, joining.data());
    fribidi_join_arabic(types.data(), n, levels.data(), joining.data());
    if (keptTypes != nullptr)
        *keptTypes = std::move(types);
    else
        std::vector<FriBidiCharType>().swap(types);
    fribidi_shape_arabic(FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC, levels.data(), n, joining.data(), chars.data());
    if (paragraphLevels != nullptr && paragraphLevels->size() == line.size()) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < line.size(); i += UnitsAt(line, i))
            levels[k++] = (*paragraphLevels)[i];
    }
    fribidi_shape_mirroring(levels.data(), n, chars.data());
    return true;
}

// Whether a shaped code point takes a cell: a ligature's first letter
// became a filler, which takes none.
bool TakesCell(FriBidiChar shaped, std::uint32_t stored) noexcept
{
    return shaped != FRIBIDI_CHAR_FILL || stored == FRIBIDI_CHAR_FILL;
}

} // namespace

bool InReadingOrder(std::wstring_view line, std::wstring& shown, std::vector<int>* cellOf, TextDirection direction,
                    const std::vector<std::int8_t>* levelsGiven)
{
    std::vector<FriBidiChar> chars;
    std::vector<FriBidiLevel> levels;
    std::vector<FriBidiCharType> types;
    FriBidiParType paragraph = FRIBIDI_PAR_ON;
    if (!ShapeLine(line, direction, chars, levels, &types, paragraph,
                   levelsGiven != nullptr && !levelsGiven->empty() ? levelsGiven : nullptr))
        return false;
    const auto n = static_cast<FriBidiStrIndex>(chars.size());
    // The unit each code point starts at.
    std::vector<std::uint32_t> startOf;
    startOf.reserve(chars.size());
    for (std::size_t i = 0; i < line.size(); i += UnitsAt(line, i))
        startOf.push_back(static_cast<std::uint32_t>(i));
    std::vector<FriBidiStrIndex> map(chars.size());
    for (FriBidiStrIndex i = 0; i < n; ++i)
        map[static_cast<std::size_t>(i)] = i;
    if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC, types.data(), n, 0, paragraph, levels.data(),
                             chars.data(), map.data()) == 0)
        return false;
    std::vector<FriBidiCharType>().swap(types);
    std::vector<FriBidiLevel>().swap(levels);
    shown.clear();
    if (cellOf != nullptr)
        cellOf->assign(line.size(), -1);
    for (std::size_t v = 0; v < chars.size(); ++v) {
        const auto at = static_cast<std::size_t>(map[v]);
        if (!TakesCell(chars[v], CodePointAt(line, startOf[at])))
            continue;
        if (cellOf != nullptr) {
            const std::size_t units = UnitsAt(line, startOf[at]);
            for (std::size_t u = 0; u < units; ++u)
                (*cellOf)[startOf[at] + u] = static_cast<int>(shown.size() + u);
        }
        const std::uint32_t c = chars[v];
        if (c >= 0x10000) {
            shown.push_back(static_cast<wchar_t>(KVTCore::KVTHighSurrogateOf(c)));
            shown.push_back(static_cast<wchar_t>(KVTCore::KVTLowSurrogateOf(c)));
        } else if (KVTCore::KVTIsHighSurrogate(c) || KVTCore::KVTIsLowSurrogate(c)) {
            shown.push_back(L'\uFFFD'); // as a lone one shows; reordered, never a pair
        } else {
            shown.push_back(static_cast<wchar_t>(c));
        }
    }
    return true;
}

void ReadingOf(std::wstring_view line, const std::vector<int>& cellOf, std::size_t cells, CellReading& out)
{
    // The unit each cell shows; a ligature's filler is its first letter,
    // shown in the next unit's cell.
    std::vector<std::size_t> unitOf(cells, line.size());
    for (std::size_t u = 0; u < line.size() && u < cellOf.size(); ++u)
        if (cellOf[u] >= 0 && static_cast<std::size_t>(cellOf[u]) < cells)
            unitOf[static_cast<std::size_t>(cellOf[u])] = u;
    out.text.clear();
    out.at.assign(1, 0);
    for (std::size_t c = 0; c < cells; ++c) {
        const std::size_t u = unitOf[c];
        if (u < line.size()) {
            out.text.push_back(line[u]);
            if (u > 0 && cellOf[u - 1] < 0) // read right to left: the first letter after
                out.text.push_back(line[u - 1]);
        }
        out.at.push_back(out.text.size());
    }
}

std::size_t CellsOf(std::wstring_view line, TextDirection direction)
{
    std::wstring shown;
    return InReadingOrder(line, shown, nullptr, direction) ? shown.size() : line.size();
}

Metric MetricOf(const LOGFONTW& font)
{
    std::int64_t h = font.lfHeight;
    h = h < 0 ? -h : h;
    if (h == 0)
        h = 13;
    h = std::min<std::int64_t>(h, MaxFontHeight);
    Metric m;
    m.line = static_cast<int>(h);
    m.advance = std::max(1, static_cast<int>(std::lround(6.0 * static_cast<double>(h) / 13.0)));
    m.ascent = static_cast<int>(std::lround(10.0 * static_cast<double>(h) / 13.0));
    return m;
}

// Each piece after the first starts with a strong letter of the
// paragraph's direction after a space, in a paragraph without embeddings,
// overrides or isolates (one level run), and outside every bracket pair.
// Then the neutrals that end a piece take the paragraph's direction however
// they are resolved, the rules that look back from a piece's characters
// stop at its first letter, a pair's brackets see what lies between them,
// and a space joins no letters. Elsewhere the paragraph is one piece.
std::vector<std::size_t> ShapingPieces(std::wstring_view text, TextDirection direction, std::size_t piece,
                                       std::size_t* pairingEnd)
{
    if (pairingEnd != nullptr)
        *pairingEnd = text.size();
    const std::vector<std::size_t> whole{text.size()};
    if (direction == TextDirection::Own || text.size() <= piece)
        return whole;
    for (std::size_t i = 0; i < text.size(); i += UnitsAt(text, i)) {
        const FriBidiCharType t = fribidi_get_bidi_type(CodePointAt(text, i));
        if (FRIBIDI_IS_EXPLICIT(t) || FRIBIDI_IS_ISOLATE(t))
            return whole;
    }
    // Brackets pair as the bidi library pairs them: a stack of openings,
    // past whose depth nothing more pairs in the whole paragraph. An opening
    // that never closes leaves the places after it free, so a place is kept
    // with the depth of the openings before it, and a pair closing one of
    // those takes back it and every later place (their depths do not fall
    // along the list). A piece starts with no openings, so from where the
    // whole stops pairing its pieces must pair nothing either.
    constexpr std::size_t PairingDepth = 63;
    struct Place {
        std::size_t at, point, depth;
    };
    std::vector<Place> places;
    std::vector<FriBidiBracketType> open;
    bool pairing = true;
    std::size_t point = 0;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < text.size(); i += UnitsAt(text, i), ++point) {
        const std::uint32_t c = CodePointAt(text, i);
        const FriBidiCharType t = fribidi_get_bidi_type(c);
        if (point - (places.empty() ? 0 : places.back().point) >= piece && previous == L' ' && FRIBIDI_IS_LETTER(t) &&
            (FRIBIDI_IS_RTL(t) != 0) == (direction == TextDirection::RightToLeft))
            places.push_back(Place{i, point, open.size()});
        previous = c;
        const FriBidiBracketType bracket = pairing && t == FRIBIDI_TYPE_ON ? fribidi_get_bracket(c) : FRIBIDI_NO_BRACKET;
        if (bracket == FRIBIDI_NO_BRACKET)
            continue;
        if (FRIBIDI_IS_BRACKET_OPEN(bracket)) {
            if (open.size() == PairingDepth) {
                pairing = false;
                if (pairingEnd != nullptr)
                    *pairingEnd = i;
            } else
                open.push_back(FRIBIDI_BRACKET_ID(bracket));
            continue;
        }
        // A closing bracket pairs with the nearest open one of its kind and
        // closes those opened after it.
        const auto pairs = std::find(open.rbegin(), open.rend(), FRIBIDI_BRACKET_ID(bracket));
        if (pairs == open.rend())
            continue;
        const auto depth = static_cast<std::size_t>(open.rend() - pairs) - 1;
        open.resize(depth);
        while (!places.empty() && places.back().depth > depth)
            places.pop_back();
    }
    std::vector<std::size_t> ends;
    ends.reserve(places.size() + 1);
    for (const Place& p : places)
        ends.push_back(p.at);
    ends.push_back(text.size());
    return ends;
}

// Joining stops at a space, where lines break, so a paragraph's lines
// mostly take what their units take in it. Only the shaping counts cells,
// a piece at a time; the order, which would take a map and the shown text a
// unit more, is left to the lines, which keep the levels it takes.
void DrawnCellsBefore(std::wstring_view text, TextDirection direction, std::vector<std::int32_t>& before,
                      std::size_t piece, std::vector<std::int8_t>* levelsOut)
{
    if (levelsOut != nullptr)
        levelsOut->clear();
    if ((direction != TextDirection::RightToLeft && !hasRightToLeft(text)) ||
        text.size() > static_cast<std::size_t>(INT_MAX / 2))
        return;
    before.assign(text.size() + 1, 0);
    if (levelsOut != nullptr)
        levelsOut->assign(text.size(), 0);
    std::vector<FriBidiChar> chars;
    std::vector<FriBidiLevel> levels;
    std::size_t from = 0, pairingEnd = text.size();
    for (const std::size_t end : ShapingPieces(text, direction, piece, &pairingEnd)) {
        const std::wstring_view part = text.substr(from, end - from);
        FriBidiParType paragraph = FRIBIDI_PAR_ON;
        // A piece of a left-to-right paragraph without a right-to-left
        // letter shows as stored.
        const bool stored = direction != TextDirection::RightToLeft && !hasRightToLeft(part);
        const bool shaped = !stored && ShapeLine(part, direction, chars, levels, nullptr, paragraph, nullptr,
                                                 pairingEnd > from ? pairingEnd - from : 0);
        if (!shaped && !stored) {
            before.clear();
            if (levelsOut != nullptr)
                levelsOut->clear();
            return;
        }
        std::size_t k = 0;
        for (std::size_t i = from; i < end; ++k) {
            const bool cell = !shaped || TakesCell(chars[k], CodePointAt(text, i));
            // A left-to-right paragraph's piece shown as stored is at its level, 0.
            const std::int8_t level = shaped ? static_cast<std::int8_t>(levels[k]) : 0;
            for (const std::size_t next = i + UnitsAt(text, i); i < next; ++i) {
                before[i + 1] = before[i] + (cell ? 1 : 0);
                if (levelsOut != nullptr)
                    (*levelsOut)[i] = level;
            }
        }
        from = end;
    }
}

namespace {

// One line: only its shown units within reach of the rectangle (its own
// width again on either side when the text is not clipped) are laid out;
// an ellipsis keeps the units before it.
Layout LayOutOneLine(std::wstring_view text, const RECT& rect, UINT format, const Metric& m, bool stored)
{
    const auto cellsOf = [stored](const std::wstring& t) { return stored ? t.size() : CellsOf(t); };
    const OneLine line(text, (format & DT_NOPREFIX) != 0);
    const std::int64_t n = static_cast<std::int64_t>(line.count());
    const std::int64_t width = std::max<std::int64_t>(0, std::int64_t{rect.right} - rect.left);
    const std::int64_t height = std::max<std::int64_t>(0, std::int64_t{rect.bottom} - rect.top);
    const std::int64_t cells = width / m.advance;
    Layout out;
    if (n == 0) {
        out.bounds = RECT{rect.left, rect.top, rect.left, rect.top};
        return out;
    }
    Line shown;
    std::int64_t first = 0, units = n;
    // Reordering moves units anywhere on the line: right-to-left text is
    // laid out whole (linear in its length).
    const bool whole = n <= WholeLineUnits || (!stored && hasRightToLeft(text));
    if (whole) {
        shown = line.slice(0, static_cast<std::size_t>(n));
        if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))
            ellipsis(shown, cells);
        units = static_cast<std::int64_t>(cellsOf(shown.text));
    } else if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) && n > cells) {
        shown = line.slice(0, static_cast<std::size_t>(cells >= 3 ? cells - 3 : 0));
        shown.text.append(static_cast<std::size_t>(cells >= 3 ? 3 : std::max<std::int64_t>(cells, 0)), L'.');
        shown.underline.resize(shown.text.size(), false);
        units = static_cast<std::int64_t>(cellsOf(shown.text));
    }
    const std::int64_t lw = units * m.advance;
    const std::int64_t room = (format & DT_CALCRECT) ? lw : width;
    std::int64_t x = rect.left;
    if (format & DT_CENTER)
        x += (room - lw) / 2;
    else if (format & DT_RIGHT)
        x += room - lw;
    std::int64_t y = rect.top;
    if ((format & DT_VCENTER) && !(format & DT_CALCRECT))
        y += (height - m.line) / 2;
    else if ((format & DT_BOTTOM) && !(format & DT_CALCRECT))
        y += height - m.line;
    if (!whole && units == n) {
        std::int64_t last = n;
        if (n > WholeLineUnits) {
            // The units that can reach what is seen, a cell more each way.
            const std::int64_t reach = (format & DT_NOCLIP) ? width + m.advance : m.advance;
            const std::int64_t from = std::int64_t{rect.left} - reach, to = std::int64_t{rect.right} + reach;
            first = std::clamp<std::int64_t>((from - x) / m.advance, 0, n);
            last = std::clamp<std::int64_t>((to - x) / m.advance + 1, first, n);
        }
        shown = line.slice(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
    }
    out.height = m.line;
    out.bounds = RECT{rect.left, rect.top, clampLong(std::int64_t{rect.left} + lw), clampLong(std::int64_t{rect.top} + m.line)};
    Run run{clampLong(x + first * m.advance), clampLong(y), std::move(shown.text)};
    run.stored = stored;
    for (std::size_t k = 0; k < shown.underline.size(); ++k)
        if (shown.underline[k]) {
            run.underline = static_cast<int>(k);
            break;
        }
    if (!run.text.empty())
        out.runs.push_back(std::move(run));
    return out;
}

} // namespace

Layout LayOut(std::wstring_view text, const RECT& rect, UINT format, const LOGFONTW& font, bool stored,
              std::size_t shapingPiece)
{
    const Metric m = MetricOf(font);
    const bool single = (format & DT_SINGLELINE) != 0;
    if (single)
        return LayOutOneLine(text, rect, format, m, stored);
    const auto cellsOf = [stored](const Line& l) { return stored ? l.text.size() : CellsOf(l.text, l.direction); };
    Line all;
    if (format & DT_NOPREFIX) {
        all.text = std::wstring(text);
        all.underline.assign(text.size(), false);
    } else {
        all = withoutPrefixes(text);
    }
    const std::int64_t width = std::max<std::int64_t>(0, std::int64_t{rect.right} - rect.left);
    const std::int64_t height = std::max<std::int64_t>(0, std::int64_t{rect.bottom} - rect.top);
    const std::int64_t cells = width / m.advance;
    std::vector<Line> lines;
    std::vector<std::int32_t> before;
    // The text is held once more as its paragraphs, each given up once it
    // is broken into lines.
    std::vector<Line> parts = paragraphs(all, single);
    all = Line{};
    for (Line& p : parts) {
        // One scan tells left-to-right text, nearly all of it, apart.
        const bool rightToLeft = hasRightToLeft(p.text);
        p.direction = rightToLeft ? DirectionOf(p.text) : TextDirection::Own;
        if ((format & DT_WORDBREAK) && !single) {
            before.clear();
            if (rightToLeft && !stored)
                DrawnCellsBefore(p.text, p.direction, before, shapingPiece, &p.levels);
            breakWords(p, cells, before, lines);
        } else {
            lines.push_back(std::move(p));
        }
        p = Line{};
    }
    std::vector<std::int32_t>().swap(before);
    if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))
        for (Line& l : lines)
            ellipsis(l, cells);
    std::int64_t widest = 0;
    for (const Line& l : lines)
        widest = std::max<std::int64_t>(widest, static_cast<std::int64_t>(cellsOf(l)) * m.advance);
    const std::int64_t total = static_cast<std::int64_t>(lines.size()) * m.line;
    Layout out;
    out.height = static_cast<int>(std::min<std::int64_t>(total, FarText));
    out.bounds = RECT{rect.left, rect.top, clampLong(std::int64_t{rect.left} + widest),
                      clampLong(std::int64_t{rect.top} + total)};
    // Drawn in the calculated rectangle, the text takes the same cells.
    const std::int64_t room = (format & DT_CALCRECT) ? widest : width;
    std::int64_t y = rect.top;
    if (single && (format & DT_VCENTER) && !(format & DT_CALCRECT))
        y += (height - m.line) / 2;
    else if (single && (format & DT_BOTTOM) && !(format & DT_CALCRECT))
        y += height - m.line;
    out.runs.reserve(lines.size()); // not twice their room while they grow
    for (Line& l : lines) { // each line's text and levels go to its run
        const std::int64_t lw = static_cast<std::int64_t>(cellsOf(l)) * m.advance;
        std::int64_t x = rect.left;
        if (format & DT_CENTER)
            x += (room - lw) / 2;
        else if (format & DT_RIGHT)
            x += room - lw;
        Run run{clampLong(x), clampLong(y), std::move(l.text)};
        run.stored = stored;
        run.direction = l.direction;
        run.levels = std::move(l.levels);
        for (std::size_t k = 0; k < l.underline.size(); ++k)
            if (l.underline[k]) {
                run.underline = static_cast<int>(k);
                break;
            }
        if (!run.text.empty())
            out.runs.push_back(std::move(run));
        y += m.line;
    }
    return out;
}

} // namespace KVTPlatform::Gdi
