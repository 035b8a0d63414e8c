#pragma once

// The navigation commands' states from a section's place in the ordered
// section list: the graphic and the data sections are two lists of their
// own.

#include <cstdint>

struct OvNavigationStates {
    // NEXT, PREVIOUS, LAST, FIRST, DATANEXT, DATAPREVIOUS, DATALAST,
    // DATAFIRST: the order in which they are set.
    bool enabled[8];
};

// The command names in the order of OvNavigationStates::enabled.
extern const wchar_t* const OvNavigationCommands[8];

// `graphic`: the section is a graphic one (LocateSection's answer); `index`
// its place among its kind, -1 for none.
OvNavigationStates OvComputeNavigationStates(std::int32_t graphics, std::int32_t data, bool graphic,
                                             std::int32_t index) noexcept;
