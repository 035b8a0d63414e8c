#pragma once

// The print dialog's list of section numbers ("1-3, 5"): numbers count
// from 1 in plot order, items are split at any character of the list
// separator, and any character of the range mark joins the two ends of a
// range (a descending range prints backwards).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True when the text is a valid list for that many sections. The indexes
// (0-based, repeats kept, in print order) go to the out list when one is
// given; it is empty after a failure. Numbers are read with saturation, so any
// run of digits beyond the count is out of range.
bool OvParseSectionRange(std::wstring_view text, std::uint32_t sectionCount, std::wstring_view listSeparator,
                         std::wstring_view rangeMark, std::vector<std::uint32_t>* out);

// True when every item of the list is a number or two numbers joined by
// the range mark, with blanks only around them: nothing of it is passed
// over ("1 3" and "1-2-3" are read as "1" and "1-2" by the parser above).
bool OvSectionRangeIsWhole(std::wstring_view text, std::wstring_view listSeparator, std::wstring_view rangeMark);

// The separator the list uses: the locale's one, or "," when that is empty
// or holds a digit or a character of the range mark.
std::wstring OvSectionListSeparator(std::wstring_view localeSeparator, std::wstring_view rangeMark);
