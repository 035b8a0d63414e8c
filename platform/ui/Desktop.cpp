#include "platform/ui/Desktop.h"

#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

namespace {

std::mutex areaMutex;
std::optional<RECT> setArea;

LONG clampDesktopLong(std::int64_t v)
{
    return static_cast<LONG>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

BOOL SystemParametersInfoW(UINT action, UINT, void* value, UINT)
{
    if (action == SPI_GETWORKAREA && value != nullptr) {
        *static_cast<RECT*>(value) = KVTPlatform::WorkArea();
        return TRUE;
    }
    if (action == SPI_SETWORKAREA && KVTPlatform::SetWorkArea(static_cast<const RECT*>(value)))
        return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

namespace KVTPlatform {

RECT DesktopRect() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

RECT WorkArea()
{
    {
        std::lock_guard<std::mutex> hold(areaMutex);
        if (setArea)
            return *setArea;
    }
    RECT area = DesktopRect();
    area.bottom = std::max(area.top, area.bottom - TaskBarHeight);
    return area;
}

bool SetWorkArea(const RECT* area)
{
    if (area != nullptr && (area->right <= area->left || area->bottom <= area->top))
        return false;
    std::lock_guard<std::mutex> hold(areaMutex);
    if (area == nullptr)
        setArea.reset();
    else
        setArea = *area;
    return true;
}

BOOL CenterWindow(HWND window, HWND over)
{
    RECT own{};
    if (!GetWindowRect(window, &own))
        return FALSE;
    HWND parent = GetParent(window);
    if (over == nullptr)
        over = parent;
    const RECT area = WorkArea();
    RECT target = area;
    if (over != nullptr && IsWindowVisible(over))
        GetWindowRect(over, &target);
    const std::int64_t width = std::int64_t{own.right} - own.left;
    const std::int64_t height = std::int64_t{own.bottom} - own.top;
    std::int64_t x = (std::int64_t{target.left} + target.right - width) / 2;
    std::int64_t y = (std::int64_t{target.top} + target.bottom - height) / 2;
    // Inside the work area: the far edge first, so that a window larger
    // than the area keeps its top-left corner in it.
    x = std::max<std::int64_t>(std::min<std::int64_t>(x, std::int64_t{area.right} - width), area.left);
    y = std::max<std::int64_t>(std::min<std::int64_t>(y, std::int64_t{area.bottom} - height), area.top);
    // A child's position is in its parent's client coordinates, a popup's on
    // the screen.
    POINT corner{clampDesktopLong(x), clampDesktopLong(y)};
    if (parent != nullptr && (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD))
        ScreenToClient(parent, &corner);
    return SetWindowPos(window, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

} // namespace KVTPlatform
