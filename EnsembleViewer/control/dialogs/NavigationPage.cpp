#include "EnsembleViewer/control/dialogs/NavigationPage.h"

#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/RegistrySettings.h"

#include <algorithm>
#include <cwctype>
#include <string>

namespace OvNavigation {

const Band Bands[8] = {
    {L"CONTENTBROWSERBAND", L"TFrameTitleBar", L"TFrameButtonBar", {L"PageNavigator1", L"PageListCell", L"ThumbnailCell"}},
    {L"MODELBAND", L"TFrame1TitleBar", L"TFrame1ButtonBar", {L"ModelCell", nullptr, nullptr}},
    {L"MARKUPSBAND", L"TFrame2TitleBar", L"TFrame2ButtonBar", {L"MarkupsCell", nullptr, nullptr}},
    {L"PROPERTIESBAND", L"TFrame3TitleBar", L"TFrame3ButtonBar", {L"SheetPropCell", L"ObjectPropCell", L"MarkupPropCell"}},
    {L"LAYERSBAND", L"TFrame4TitleBar", L"TFrame4ButtonBar", {L"LayersCell", nullptr, nullptr}},
    {L"VIEWSBAND", L"TFrame5TitleBar", L"TFrame5ButtonBar", {L"ViewsCell", nullptr, nullptr}},
    {L"CROSSSECTIONSBAND", L"TFrame6TitleBar", L"TFrame6ButtonBar", {L"CrossSectionsCell", nullptr, nullptr}},
    {L"ANIMATIONBAND", L"TFrame7TitleBar", L"TFrame7ButtonBar", {L"AnimationCell", nullptr, nullptr}},
};

namespace {

const OvNameConstant* const BandNames[8] = {&OvName_CONTENTBROWSERBAND, &OvName_MODELBAND,    &OvName_MARKUPSBAND,
                                            &OvName_PROPERTIESBAND,     &OvName_LAYERSBAND,   &OvName_VIEWSBAND,
                                            &OvName_CROSSSECTIONSBAND,  &OvName_ANIMATIONBAND};

const OvNameConstant* const ViewNames[6] = {&OvName_LISTVIEW,          &OvName_SMALLTHUMBNALS,   &OvName_LARGETHUMBNALS,
                                            &OvName_SECTIONPROPERTIES, &OvName_OBJECTPROPERTIES, &OvName_MARKUPPROPERTIES};

constexpr const wchar_t* PlacementValues[4] = {L"left", L"top", L"right", L"bottom"};

bool Same(const wchar_t* a, const wchar_t* b) { return a != nullptr && b != nullptr && std::wcscmp(a, b) == 0; }

} // namespace

int BandNumber(BSTR name) noexcept
{
    for (int at = 0; at < 8; ++at)
        if (OvNameEquals(name, *BandNames[at]))
            return at;
    return -1;
}

std::optional<std::int32_t> ViewModeNumber(BSTR name) noexcept
{
    for (int at = 0; at < 6; ++at)
        if (OvNameEquals(name, *ViewNames[at]))
            return at;
    return std::nullopt;
}

std::int32_t KindOfText(const wchar_t* text)
{
    std::wstring upper(text != nullptr ? text : L"");
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; });
    if (upper.find(L"LAMINA") != std::wstring::npos)
        return SheetKind;
    if (upper.find(L"CORPUS") != std::wstring::npos)
        return ModelKind;
    return UnknownKind;
}

FocusClasses FocusClassesOf(const Band& band, const wchar_t* id) noexcept
{
    if (Same(id, band.titleBar))
        return {L"PropBarCell", L"PropBarCellFocus"};
    if (Same(id, band.buttonBar))
        return {L"PropBarCellImg", L"PropBarCellImgFocus"};
    if (Same(id, L"PageNavigator1"))
        return {L"NavBarCell", L"NavBarCellFocus"};
    return {L"XContainer", L"XContainerFocus"};
}

std::optional<RECT> StoredPlacement(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                                    const RECT& desktop, const RECT& workArea)
{
    if (left < desktop.left || left >= desktop.right || top < desktop.top || top >= desktop.bottom)
        return std::nullopt;
    // 64 bits: right - left of two extreme 32-bit values overflows.
    const auto span = [](std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; };
    const std::int64_t areaWidth = std::max<std::int64_t>(0, std::int64_t{workArea.right} - workArea.left);
    const std::int64_t areaHeight = std::max<std::int64_t>(0, std::int64_t{workArea.bottom} - workArea.top);
    const std::int64_t width = std::min(span(right, left), areaWidth);
    const std::int64_t height = std::min(span(top, bottom), areaHeight);
    RECT placed{};
    placed.left = left;
    placed.top = top;
    placed.right = static_cast<LONG>(std::int64_t{left} + width);
    placed.bottom = static_cast<LONG>(std::int64_t{top} + height);
    return placed;
}

std::optional<RECT> LoadPlacement(LPCWSTR productName, const RECT& desktop, const RECT& workArea)
{
    OvRegistryKey key;
    if (OpenNavigatorSizeKey(key, productName, false) != 0)
        return std::nullopt;
    DWORD values[4] = {};
    for (int at = 0; at < 4; ++at)
        if (key.QueryDWORDValue(PlacementValues[at], values[at]) != 0)
            return std::nullopt;
    return StoredPlacement(static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]),
                           static_cast<std::int32_t>(values[2]), static_cast<std::int32_t>(values[3]), desktop,
                           workArea);
}

void SavePlacement(LPCWSTR productName, const RECT& window)
{
    OvRegistryKey key;
    if (OpenNavigatorSizeKey(key, productName, true) != 0)
        return;
    const LONG values[4] = {window.left, window.top, window.right, window.bottom};
    for (int at = 0; at < 4; ++at)
        key.SetDWORDValue(PlacementValues[at], static_cast<DWORD>(values[at]));
}

} // namespace OvNavigation
