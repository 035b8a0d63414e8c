/*
 * Answers printer and paper questions by asking the spooler, the driver or an information context,
 * and works out scales and nearest papers from the results. The list queries share one template
 * that asks for a count and then for the data; the margin and size queries go through
 * CreatePaperIC and release the context themselves. A failed query comes back as zero, null or
 * false, whereas failed memory for a result is thrown as an HRESULT. No state is kept between
 * calls.
 */
#include "EnsembleViewer/printing/PrintQueries.h"

#include "platform/com/HResult.h"
#include "platform/locale/Locale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <new>

namespace {

// The name at one of the block's offsets, bounded by the block.
int devName(wchar_t* buffer, HGLOBAL devNames, WORD DEVNAMES::*offset)
{
    // The buffer's size is not known here, so it must hold the length plus one that a first call
    // with a null buffer returns.
    const auto* block = static_cast<const DEVNAMES*>(GlobalLock(devNames));
    if (block == nullptr)
        return 0;
    // GlobalSize counts bytes while the DEVNAMES offsets count characters, hence the division
    // before the two are compared.
    const std::size_t units = GlobalSize(devNames) / sizeof(wchar_t);
    const auto* text = reinterpret_cast<const wchar_t*>(block);
    const std::size_t at = block->*offset;
    std::size_t length = 0;
    while (at + length < units && text[at + length] != 0)
        ++length;
    // An offset beyond the block reads as an empty name, so the result is 1, distinct from the 0
    // of a block that cannot be locked.
    if (at >= units)
        length = 0;
    if (buffer != nullptr) {
        if (length != 0)
            std::wmemcpy(buffer, text + at, length);
        buffer[length] = 0;
    }
    GlobalUnlock(devNames);
    return static_cast<int>(length + 1);
}

template <class T> T* allocate(int count)
{
    try {
        // The trailing parentheses zero the array, so entries the driver leaves alone do not hold
        // stray values.
        return new T[static_cast<std::size_t>(count)]();
    } catch (const std::bad_alloc&) {
        throw HRESULT{E_OUTOFMEMORY};
    }
}

// Asks twice: the count, then the list.
template <class T>
int paperList(T** out, HGLOBAL devMode, const wchar_t* device, const wchar_t* port, WORD capability)
{
    *out = nullptr;
    const auto* mode = static_cast<const DEVMODEW*>(devMode != nullptr ? GlobalLock(devMode) : nullptr);
    // DeviceCapabilitiesW answers -1 on failure, which the test below treats like an empty list.
    const int count = DeviceCapabilitiesW(device, port, capability, nullptr, mode);
    if (count > 0) {
        *out = allocate<T>(count);
        const int filled = DeviceCapabilitiesW(device, port, capability, reinterpret_cast<LPWSTR>(*out), mode);
        if (filled != count) { // the driver changed its mind: nothing trusted
            delete[] *out;
            *out = nullptr;
        }
    }
    if (devMode != nullptr)
        GlobalUnlock(devMode);
    return *out != nullptr ? count : 0;
}

} // namespace

int OvClampToInt(double value) noexcept
{
    // NaN has to be caught first, since it fails both comparisons below, and converting it or an
    // out-of-range double to int is undefined. Values in range lose their fraction towards zero:
    // -3.9 gives -3.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

int DevNamesDevice(wchar_t* buffer, HGLOBAL devNames) { return devName(buffer, devNames, &DEVNAMES::wDeviceOffset); }
int DevNamesPort(wchar_t* buffer, HGLOBAL devNames) { return devName(buffer, devNames, &DEVNAMES::wOutputOffset); }
int DevNamesDriver(wchar_t* buffer, HGLOBAL devNames) { return devName(buffer, devNames, &DEVNAMES::wDriverOffset); }

int GetPaperNames(OvPaperName** names, HGLOBAL devMode, const wchar_t* device, const wchar_t* port)
{
    return paperList(names, devMode, device, port, DC_PAPERNAMES);
}
int GetPaperSizes(POINT** sizes, HGLOBAL devMode, const wchar_t* device, const wchar_t* port)
{
    return paperList(sizes, devMode, device, port, DC_PAPERSIZE);
}
int GetPaperIds(WORD** ids, HGLOBAL devMode, const wchar_t* device, const wchar_t* port)
{
    return paperList(ids, devMode, device, port, DC_PAPERS);
}

// The caller owns the returned context and ends it with DeleteDC.
HDC CreatePaperIC(const wchar_t* device, const wchar_t* driver, const DEVMODEW* devMode)
{
    DEVMODEW merged{};
    if (DocumentPropertiesW(nullptr, nullptr, device, &merged, devMode, DM_OUT_BUFFER | DM_IN_BUFFER) < 0)
        return nullptr;
    return CreateICW(driver, device, nullptr, &merged);
}

SIZE MeasurePaper(const DEVMODEW* devMode, SHORT orientation, SHORT paperId, const wchar_t* device,
                  const wchar_t* driver)
{
    if (devMode == nullptr)
        return SIZE{0, 0};
    // Works on a copy, so the caller's DEVMODE keeps its own orientation and paper; dmFields marks
    // just these two members as set.
    DEVMODEW mode = *devMode;
    mode.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
    mode.dmOrientation = orientation;
    mode.dmPaperSize = paperId;
    HDC ic = CreatePaperIC(device, driver, &mode);
    if (ic == nullptr)
        return SIZE{0, 0};
    // The device reports whole millimetres, so the results are multiples of ten: 210 becomes 2100.
    const SIZE size{GetDeviceCaps(ic, HORZSIZE) * 10, GetDeviceCaps(ic, VERTSIZE) * 10};
    DeleteDC(ic);
    return size;
}

void MarginsFromDC(HDC dc, RECT* margins)
{
    if (margins == nullptr)
        return;
    *margins = RECT{0, 0, 0, 0};
    const double dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    if (dpiX <= 0 || dpiY <= 0)
        return; // no resolution: nothing to measure with
    const int width = GetDeviceCaps(dc, PHYSICALWIDTH), height = GetDeviceCaps(dc, PHYSICALHEIGHT);
    const int horz = GetDeviceCaps(dc, HORZRES), vert = GetDeviceCaps(dc, VERTRES);
    const int ox = GetDeviceCaps(dc, PHYSICALOFFSETX), oy = GetDeviceCaps(dc, PHYSICALOFFSETY);
    // Pixels to tenths of a millimetre, with 254 tenths to the inch, rounded by the added half:
    // 100 pixels at 600 dpi are 42.33 and give 42.
    auto tenths = [](double px, double dpi) { return OvClampToInt(px / (dpi / 254.0) + 0.5); };
    margins->left = tenths(ox, dpiX);
    margins->top = tenths(oy, dpiY);
    // The far margin is what remains of the physical width after the near offset and the printable
    // width: 4960 - 100 - 4760 leaves 100 pixels. The subtraction runs in double and so cannot
    // overflow an int.
    margins->right = tenths(static_cast<double>(width) - ox - horz, dpiX);
    margins->bottom = tenths(static_cast<double>(height) - oy - vert, dpiY);
}

bool GetDevModeMargins(HGLOBAL devMode, const wchar_t* device, const wchar_t* driver, RECT* margins)
{
    const auto* mode = static_cast<const DEVMODEW*>(devMode != nullptr ? GlobalLock(devMode) : nullptr);
    HDC ic = CreatePaperIC(device, driver, mode);
    // The block stays locked until the context exists, because `mode` points into it.
    if (devMode != nullptr)
        GlobalUnlock(devMode);
    if (ic == nullptr)
        return false;
    MarginsFromDC(ic, margins);
    DeleteDC(ic);
    return true;
}

int PaperUnits(int id)
{
    // Inclusive ranges of paper codes measured in inches. Code 8 falls between the first two
    // ranges and ends at the final return with 2.
    static constexpr int Inch[][2] = {{1, 7}, {14, 14}, {16, 26}, {37, 41}, {44, 46}, {50, 54},
                                      {56, 56}, {59, 59}, {75, 75}, {90, 90}};
    for (const auto& range : Inch)
        if (id >= range[0] && id <= range[1])
            return 1;
    if (id == 0 || id == 48 || id == 49 || id > 118) {
        wchar_t measure[4] = {};
        // A measure of "1" is the U.S. system; another value or a failed query gives millimetres.
        return GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, measure, 4) > 0 && std::wcscmp(measure, L"1") == 0
                   ? 1
                   : 2;
    }
    return 2;
}

// Tries three answers in turn: 1.0 when the source matches the paper within the tolerance and the
// content fits the sheet, then the scale from source to paper, then the scale from content to
// sheet. Source 2100x2970 on paper 1480x2100 gives about 0.705. Content of 2000x2870 then needs
// about 1410x2023: a sheet of 1420x2040 holds it and the result is about 0.700, but a sheet of
// 1400x2000 does not, and 2000/2870 less 0.005 gives about 0.692.
double FitScale(int t, SIZE s, SIZE p, SIZE h, SIZE k)
{
    const bool contentFits = k.cx <= h.cx && k.cy <= h.cy;
    if (s.cx >= p.cx - t && s.cx <= p.cx + t && s.cy >= p.cy - t && s.cy <= p.cy + t && contentFits)
        return 1.0;
    // Nothing to scale: a zero source or content counts as fitting.
    if (s.cx <= 0 || s.cy <= 0 || k.cx <= 0 || k.cy <= 0)
        return 1.0;
    const double scale = std::min(static_cast<double>(p.cx) / s.cx, static_cast<double>(p.cy) / s.cy);
    if (k.cx * scale <= h.cx && k.cy * scale <= h.cy)
        return scale - 0.005;
    return std::min(static_cast<double>(h.cx) / k.cx, static_cast<double>(h.cy) / k.cy) - 0.005;
}

int EnumAllPrinters(DWORD level, BYTE** buffer)
{
    *buffer = nullptr;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    // This call is expected to fail; it serves to learn the size in bytes. The records point to
    // strings inside the same buffer, so the caller must keep the whole of it while using them.
    EnumPrintersW(flags, nullptr, level, nullptr, 0, &needed, &count);
    if (needed == 0)
        return 0;
    *buffer = allocate<BYTE>(static_cast<int>(std::min<DWORD>(needed, INT_MAX)));
    if (!EnumPrintersW(flags, nullptr, level, *buffer, needed, &needed, &count)) {
        delete[] *buffer;
        *buffer = nullptr;
        return 0;
    }
    return static_cast<int>(count);
}

wchar_t* GetPrinterDriverName(HANDLE printer)
{
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed < sizeof(PRINTER_INFO_2W))
        return nullptr;
    BYTE* buffer = allocate<BYTE>(static_cast<int>(std::min<DWORD>(needed, INT_MAX)));
    wchar_t* name = nullptr;
    if (GetPrinterW(printer, 2, buffer, needed, &needed)) {
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer);
        if (info->pDriverName != nullptr) {
            // The name lies inside `buffer`, so it is copied before the buffer is freed.
            const std::size_t length = std::wcslen(info->pDriverName);
            try {
                name = new wchar_t[length + 1];
            } catch (const std::bad_alloc&) {
                delete[] buffer;
                throw HRESULT{E_OUTOFMEMORY};
            }
            std::wmemcpy(name, info->pDriverName, length + 1);
        }
    }
    delete[] buffer;
    return name;
}

// Nearness is the difference between squared diagonals, so orientation does not matter: 2970x2100
// matches 2100x2970 with difference 0. For the same request, 2159x2794 differs by 13230900 -
// 12467717 = 763183.
WORD ClosestPaperId(const wchar_t* device, LONG width, LONG height)
{
    POINT* sizes = nullptr;
    WORD* ids = nullptr;
    const int sizeCount = GetPaperSizes(&sizes, nullptr, device, nullptr);
    const int idCount = GetPaperIds(&ids, nullptr, device, nullptr);
    WORD found = 0;
    // A negative length is no paper, asked for or reported.
    if (sizeCount > 0 && idCount > 0 && width >= 0 && height >= 0) {
        // Unsigned 64 bits hold a sum of two squares of 32-bit lengths
        // (at most 2^63) and the difference of two such sums, exactly.
        const auto squares = [](LONG x, LONG y) {
            const auto ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
            return ux * ux + uy * uy;
        };
        const std::uint64_t wanted = squares(width, height);
        std::uint64_t best = UINT64_MAX; // above any difference
        // The two lists are parallel, the size at `i` belonging to the identifier at `i`; the
        // shorter one sets the limit. On a tie the earlier paper stays, as the comparison is
        // strict.
        for (int i = 0; i < std::min(sizeCount, idCount); ++i) {
            if (sizes[i].x < 0 || sizes[i].y < 0)
                continue;
            const std::uint64_t held = squares(sizes[i].x, sizes[i].y);
            const std::uint64_t d = held > wanted ? held - wanted : wanted - held;
            if (d < best)
                best = d, found = ids[i];
        }
    }
    delete[] sizes;
    delete[] ids;
    return found;
}
