#pragma once

// The navigation page's contract as the navigation dialog keeps it: band
// numbers and their focus elements, view mode numbers, section kinds, the
// focus class names, and the placement of the floating pane.

#include "platform/com/Bstr.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <optional>

namespace OvNavigation {

// The page commands (pixelWidth of "PageNavCell").
enum PageCommand : std::int32_t {
    ShowBand = 0,
    OpenBand = 1,
    Deactivated = 2,
    Refresh = 4,
    SectionKindBegin = 5,
    SectionKindEnd = 6,
    BandState = 7,
    BandVisible = 8,
    ViewMode = 9,
};

// Section kinds of commands 5 and 6.
constexpr std::int32_t SheetKind = 0;
constexpr std::int32_t ModelKind = 1;
constexpr std::int32_t UnknownKind = -1;

struct Band {
    const wchar_t* name;
    const wchar_t* titleBar;
    const wchar_t* buttonBar;
    // Up to three more: the page navigator's cell, then content cells.
    const wchar_t* others[3];
};
// The eight bands in table order; a band's number is its index.
extern const Band Bands[8];

// The band's number (the first exact match), -1 for any other name.
int BandNumber(BSTR name) noexcept;
// The view mode of a view name, none for other names.
std::optional<std::int32_t> ViewModeNumber(BSTR name) noexcept;
// 0 when the upper-cased text holds "LAMINA", else 1 when it holds
// "CORPUS", else -1.
std::int32_t KindOfText(const wchar_t* text);

// The focus classes of an element id of the band table: its unfocused and
// focused class names.
struct FocusClasses {
    const wchar_t* unfocused;
    const wchar_t* focused;
};
FocusClasses FocusClassesOf(const Band& band, const wchar_t* id) noexcept;

// The stored placement of the pane (four 32-bit values as read) as the
// window rectangle to show: width |right - left| and height |top - bottom|
// computed in 64 bits and clipped to the work area's; none when the
// top-left corner lies off the desktop.
std::optional<RECT> StoredPlacement(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                                    const RECT& desktop, const RECT& workArea);

// The placement stored for the host's product ("NavigatorSize": "left",
// "top", "right", "bottom", REG_DWORD each), as StoredPlacement takes it;
// none when the key or a value is missing or the corner is off the desktop.
std::optional<RECT> LoadPlacement(LPCWSTR productName, const RECT& desktop, const RECT& workArea);
// Writes the window rectangle; nothing when the key cannot be created.
void SavePlacement(LPCWSTR productName, const RECT& window);

constexpr int DefaultWidth = 250;
constexpr int DefaultHeight = 600;

} // namespace OvNavigation
