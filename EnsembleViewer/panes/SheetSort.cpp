/*
 * Sorts the sheet rows by turning each into one string key and comparing the keys as text. A click
 * advances the state of the column's group, builds keys with the chosen column first and the other
 * fields behind it, sorts positions instead of rows, and then moves the rows into that order.
 * Numbers and paper sizes are padded with leading zeros to a set width, so that for values of zero
 * and above text order follows numeric order. Paper sizes are compared by area, worked out from
 * the text shown in the list.
 */
#include "EnsembleViewer/panes/SheetSort.h"

#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <limits>

namespace OvPanes {
namespace {

bool IsDigit(wchar_t c) noexcept { return c >= L'0' && c <= L'9'; }

// The lowered key: each UTF-16 unit by the platform's simple mapping, the
// ASCII letters without a call.
void LowerUnits(std::wstring& text, std::size_t from)
{
    // Starting at `from` lets a caller lower just the part it has appended. One unit replaces one
    // unit, so the length of the key does not change.
    for (std::size_t at = from; at < text.size(); ++at) {
        wchar_t& c = text[at];
        if (c < 0x80) {
            if (c >= L'A' && c <= L'Z')
                c = static_cast<wchar_t>(c + (L'a' - L'A'));
        } else {
            c = KVTPlatform::LowerUnit(c);
        }
    }
}

// "%09d" (a negative number keeps its sign within the nine).
void AppendNumber(std::wstring& key, std::int32_t value)
{
    // Filled from the back: 42 becomes 000000042 and -42 becomes -00000042. Twelve units are
    // enough for the ten digits and sign of any 32-bit value, and a number with more than nine
    // digits is written in full.
    wchar_t digits[12];
    std::size_t at = std::size(digits);
    // Negating as unsigned also works for the smallest 32-bit value, whose positive counterpart
    // does not fit in a signed one.
    unsigned magnitude = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[--at] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const std::size_t width = value < 0 ? 8 : 9; // the sign counts in the nine
    while (std::size(digits) - at < width)
        digits[--at] = L'0';
    if (value < 0)
        digits[--at] = L'-';
    key.append(digits + at, digits + std::size(digits));
}

} // namespace

// Reads the number at the start of the text and stops at the first character that does not belong
// to it; with no digits the result is zero. Point and comma both mark the decimals whatever the
// locale, so "210,5 mm" gives 210.5.
double ParseDecimal(std::wstring_view text) noexcept
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    // The significant digits (at most 800 kept: more cannot change a
    // double) and the decimal place of the first one.
    constexpr std::size_t Kept = 800;
    char digits[Kept + 24]; // room for "d." before and the exponent after
    std::size_t count = 0;
    std::uint64_t mantissa = 0; // the first 15 digits, for the exact path
    const auto keep = [&](wchar_t c) {
        if (count < 15)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - L'0');
        if (count < Kept)
            digits[2 + count++] = static_cast<char>(c);
    };
    long long magnitude = 0; // digits before the point, after leading zeros
    bool leading = true;
    long long fractionZeros = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        // Leading zeros are not kept, so they use up none of the 15 or 800 places. Those after the
        // point are counted instead, because they shift the place of the first digit.
        if (leading && text[at] == L'0')
            continue;
        leading = false;
        keep(text[at]);
        ++magnitude;
    }
    if (at < text.size() && (text[at] == L'.' || text[at] == L',')) {
        for (++at; at < text.size() && IsDigit(text[at]); ++at) {
            if (leading && text[at] == L'0') {
                ++fractionZeros;
                continue;
            }
            leading = false;
            keep(text[at]);
        }
    }
    long long exponent = 0;
    if (at < text.size() && (text[at] == L'e' || text[at] == L'E')) {
        ++at;
        bool down = false;
        if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
            down = text[at++] == L'-';
        // The cap keeps a long run of exponent digits from overflowing, and is still far beyond
        // what a double can hold.
        for (; at < text.size() && IsDigit(text[at]); ++at)
            exponent = std::min<long long>(exponent * 10 + (text[at] - L'0'), 100000000);
        if (down)
            exponent = -exponent;
    }
    double value = 0;
    if (count > 0) {
        // The digits as d.ddde<place>, the place being that of the first.
        const long long place = (magnitude > 0 ? magnitude - 1 : -fractionZeros - 1) + exponent;
        // Up to 15 digits scaled by at most 10^22 are exact in double, so
        // one multiplication or division rounds them correctly.
        static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        // The power of ten to apply to the whole mantissa. "8.5" has mantissa 85 and place 0, so
        // scale is -1 and the value 85 / 10. "0.025" has mantissa 25 and place -2, so scale is -3
        // and the value 25 / 1000.
        const long long scale = place - static_cast<long long>(count) + 1;
        if (count <= 15 && scale >= -22 && scale <= 22) {
            value = scale >= 0 ? static_cast<double>(mantissa) * Powers[scale]
                               : static_cast<double>(mantissa) / Powers[-scale];
        } else if (place > 400) {
            // Doubles end near 10^308, so a place above 400 is surely infinite; one below -400
            // takes no branch and leaves the value at zero.
            value = std::numeric_limits<double>::infinity();
        } else if (place >= -400) {
            // The digits were stored from index 2 on, so the first can move down one and the point
            // take its old slot without shifting the rest. A single digit is written without a
            // point.
            char* begin = digits + 1;
            begin[0] = digits[2];
            begin[1] = '.';
            char* end = digits + 2 + count;
            if (count == 1)
                end = begin + 1;
            *end++ = 'e';
            end = std::to_chars(end, digits + sizeof digits, place).ptr;
            const auto result = std::from_chars(begin, end, value);
            // from_chars leaves the value untouched when it is out of range, so the sign of the
            // place decides between infinity and zero.
            if (result.ec == std::errc::result_out_of_range)
                value = place > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    }
    return negative ? -value : value;
}

namespace {

// Expects "width x height unit". Inches are converted to millimetres and any other unit is taken
// as it stands, so sizes in both units compare: "210 x 297 mm" gives 62370 * 1000, written as
// 00000000000062370000. A text without " x " gets the key of area zero.
void AppendPaperKey(std::wstring& key, std::wstring_view text, std::wstring_view inchText)
{
    double width = 0;
    double height = 0;
    const std::size_t cross = text.find(L" x ");
    if (cross != std::wstring_view::npos) {
        width = ParseDecimal(text.substr(0, cross));
        const std::wstring_view rest = text.substr(cross + 3);
        const std::size_t space = rest.find(L' ');
        height = ParseDecimal(rest.substr(0, space));
        const std::wstring_view unit = space == std::wstring_view::npos ? std::wstring_view{} : rest.substr(space + 1);
        if (unit == inchText) {
            width *= 25.4;
            height *= 25.4;
        }
    }
    const double product = width * height * 1000;
    long long area = 0;
    // Converting a double that is out of range to an integer is undefined, so such values are
    // clamped first. NaN, which infinity times zero produces, counts as zero.
    if (std::isnan(product))
        area = 0;
    else if (product >= 9223372036854775807.0)
        area = std::numeric_limits<long long>::max();
    else if (product <= -9223372036854775808.0)
        area = std::numeric_limits<long long>::min();
    else
        area = static_cast<long long>(product); // toward zero
    // "%020lld": the sign first, zeros to twenty characters.
    wchar_t digits[20];
    std::fill(std::begin(digits), std::end(digits), L'0');
    unsigned long long magnitude = area < 0 ? 0ULL - static_cast<unsigned long long>(area) : area;
    for (std::size_t at = 20; magnitude != 0 && at > 0; magnitude /= 10)
        digits[--at] = static_cast<wchar_t>(L'0' + magnitude % 10);
    // The magnitude has at most 19 digits, so the first of the twenty places is still a padding
    // zero that the sign can replace.
    if (area < 0)
        digits[0] = L'-';
    key.append(digits, digits + 20);
}

} // namespace

std::wstring PaperSizeSortKey(std::wstring_view text, std::wstring_view inchText)
{
    std::wstring key;
    AppendPaperKey(key, text, inchText);
    return key;
}

// Columns 1 and 5, the label's icon and its text, share one group and so one sort state. The
// result indexes _states; -1 marks a column that cannot be sorted and must be tested for first.
int SheetSortGroup(int column) noexcept
{
    switch (column) {
    case 0:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    case 1:
    case 5:
        return 4;
    default:
        return -1;
    }
}

namespace {

// The paper texts keyed last and their keys: a set's sheets share a few
// sizes, often interleaved, so the key of each is worked out about once.
class PaperMemo {
public:
    // Looks through four entries and otherwise overwrites them in turn. The reference holds only
    // until its entry is reused, so the caller copies the key at once. inchText is not compared,
    // so one memo must serve a single inchText.
    const std::wstring& key(const std::wstring& text, std::wstring_view inchText)
    {
        for (Entry& entry : _entries)
            if (entry.used && entry.text == text)
                return entry.key;
        Entry& entry = _entries[_next];
        _next = (_next + 1) % std::size(_entries);
        entry.text = text;
        entry.key.clear();
        AppendPaperKey(entry.key, text, inchText);
        entry.used = true;
        return entry.key;
    }

private:
    struct Entry {
        std::wstring text;
        std::wstring key;
        // Tells an unfilled entry from one for an empty paper text, which would otherwise match it
        // and return an empty key instead of twenty zeros.
        bool used = false;
    };
    Entry _entries[4];
    std::size_t _next = 0;
};

// Appends the row's key, lowered, to `key`. The number and the paper key
// are digits and signs, which lowering leaves as they are: only the texts
// are lowered.
void AppendSheetKey(std::wstring& key, const OvSheetSortRow& row, int column, std::wstring_view inchText,
                    PaperMemo* memo)
{
    const std::wstring& t2 = row.texts[0];
    // An empty description enters the key as one blank.
    const std::wstring_view d = row.texts[2].empty() ? std::wstring_view(L" ") : std::wstring_view(row.texts[2]);
    const std::wstring& t5 = row.texts[3];
    const auto n = [&] { AppendNumber(key, row.index); };
    const auto p = [&] {
        if (memo == nullptr)
            AppendPaperKey(key, row.texts[1], inchText);
        else
            key.append(memo->key(row.texts[1], inchText));
    };
    const auto t = [&](std::wstring_view text) {
        const std::size_t start = key.size();
        key.append(text);
        LowerUnits(key, start);
    };
    // The chosen column leads and the others follow in the order number, title, paper,
    // description, label. Title "Plan" at index 4 sorted by title starts "plan000000004", so rows
    // with the same title fall back to their sheet order.
    switch (column) {
    case 0:
        n();
        t(t2);
        p();
        t(d);
        t(t5);
        break;
    case 2:
        t(t2);
        n();
        p();
        t(d);
        t(t5);
        break;
    case 3:
        p();
        n();
        t(t2);
        t(d);
        t(t5);
        break;
    case 4:
        t(d);
        n();
        t(t2);
        p();
        t(t5);
        break;
    default: // 1 and 5
        t(t5);
        n();
        t(t2);
        p();
        t(d);
        break;
    }
}

// Only positions are sorted; the keys stay where they are.
void SortKeyOrder(const std::vector<const wchar_t*>& keys, bool descending, std::vector<std::size_t>& order)
{
    order.resize(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Keys hold the item's index, so no two rows of a pane are equal.
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const int c = KVTPlatform::wcscoll(keys[x], keys[y]);
        // Descending swaps the test and does not negate it: with !(c < 0) two equal keys would
        // each come before the other, which std::sort does not allow.
        return descending ? c > 0 : c < 0;
    });
}

} // namespace

std::wstring SheetSortKey(const OvSheetSortRow& row, int column, std::wstring_view inchText)
{
    std::wstring key;
    AppendSheetKey(key, row, column, inchText, nullptr);
    return key;
}

// Entry i of the result is the present position of the row that belongs at i. State 2 sorts
// descending, any other state ascending, and a column without a group returns the rows' present
// order.
std::vector<std::size_t> SortSheetRows(const std::vector<OvSheetSortRow>& rows, int column, int state,
                                       std::wstring_view inchText)
{
    std::vector<std::size_t> order;
    if (SheetSortGroup(column) < 0) {
        order.resize(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        return order;
    }
    // Every key in one buffer, each ended by a NUL: one allocation, and
    // neighbours in memory.
    std::size_t units = 0;
    // Room for the three texts, nine digits of number, twenty of paper key, and two units for the
    // blank description and the NUL. The paper text itself is not counted, since its key has a
    // fixed length.
    for (const OvSheetSortRow& row : rows)
        units += row.texts[0].size() + row.texts[2].size() + row.texts[3].size() + 9 + 20 + 2;
    std::wstring buffer;
    buffer.reserve(units);
    std::vector<std::size_t> starts;
    starts.reserve(rows.size());
    PaperMemo memo;
    for (const OvSheetSortRow& row : rows) {
        // Offsets are kept while the buffer grows, because a reallocation would leave pointers
        // dangling; the pointers are taken after the last append.
        starts.push_back(buffer.size());
        AppendSheetKey(buffer, row, column, inchText, &memo);
        buffer.push_back(L'\0');
    }
    std::vector<const wchar_t*> keys;
    keys.reserve(rows.size());
    for (std::size_t start : starts)
        keys.push_back(buffer.data() + start);
    SortKeyOrder(keys, state == 2, order);
    return order;
}

// The state advances before sorting, so the new state sets the direction, and the other groups
// keep theirs. For a column without a group nothing changes, and false tells SortByColumn not to
// rewrite the list.
bool OvSheetSortStates::click(int column, std::vector<OvSheetSortRow>& rows, std::wstring_view inchText)
{
    const int group = SheetSortGroup(column);
    if (group < 0)
        return false;
    _states[group] = NextSheetSortState(_states[group]);
    const std::vector<std::size_t> order = SortSheetRows(rows, column, _states[group], inchText);
    std::vector<OvSheetSortRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t at : order)
        sorted.push_back(std::move(rows[at]));
    rows = std::move(sorted);
    return true;
}

// Zero is also the answer for a column without a group, the same as after reset().
int OvSheetSortStates::state(int column) const noexcept
{
    const int group = SheetSortGroup(column);
    return group < 0 ? 0 : _states[group];
}

void OvSheetSortStates::reset() noexcept
{
    for (int& state : _states)
        state = 0;
}

} // namespace OvPanes
