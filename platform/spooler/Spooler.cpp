// The print spooler stand-in over the document DC.

#include "platform/spooler/Spooler.h"

#include "platform/gdi/GdiInternal.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

using KVTPlatform::PrinterPaper;
using KVTPlatform::PrinterSetup;

namespace {

constexpr LONG ERROR_INVALID_PRINTER_NAME = 1801;

struct Spooler {
    std::mutex mutex;
    std::vector<PrinterSetup> printers = KVTPlatform::DefaultPrinterSetup();
    std::wstring defaultPrinter = L"Ensemble PDF";
    std::map<std::uintptr_t, std::wstring> open; // printer handles
    std::uintptr_t next = 0x5000;
    std::vector<std::string> log;
    std::map<std::uintptr_t, std::vector<BYTE>> memory; // global blocks
};

Spooler& spooler()
{
    static Spooler s;
    return s;
}

const PrinterSetup* findPrinter(Spooler& s, const wchar_t* name)
{
    if (name == nullptr)
        return nullptr;
    for (const PrinterSetup& p : s.printers)
        if (p.name == name)
            return &p;
    return nullptr;
}

void copyName(WCHAR* to, std::size_t units, const std::wstring& from)
{
    const std::size_t n = std::min(units - 1, from.size());
    std::wmemcpy(to, from.data(), n);
    to[n] = 0;
}

DEVMODEW defaultMode(const PrinterSetup& p)
{
    DEVMODEW m{};
    copyName(m.dmDeviceName, CCHDEVICENAME, p.name);
    m.dmSpecVersion = 0x0401;
    m.dmSize = sizeof(DEVMODEW);
    m.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLLATE;
    m.dmOrientation = DMORIENT_PORTRAIT;
    m.dmPaperSize = static_cast<SHORT>(p.defaultPaper);
    m.dmCopies = 1;
    m.dmCollate = DMCOLLATE_FALSE;
    m.dmScale = 100;
    m.dmPrintQuality = static_cast<SHORT>(p.dpi);
    m.dmYResolution = static_cast<SHORT>(p.dpi);
    return m;
}

// The printer's default with the fields `in` marks.
DEVMODEW merged(const PrinterSetup& p, const DEVMODEW* in)
{
    DEVMODEW m = defaultMode(p);
    if (in == nullptr)
        return m;
    if (in->dmFields & DM_ORIENTATION)
        m.dmOrientation = in->dmOrientation == DMORIENT_LANDSCAPE && p.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    if (in->dmFields & DM_PAPERSIZE)
        m.dmPaperSize = in->dmPaperSize;
    if (in->dmFields & DM_PAPERLENGTH)
        m.dmPaperLength = in->dmPaperLength, m.dmFields |= DM_PAPERLENGTH;
    if (in->dmFields & DM_PAPERWIDTH)
        m.dmPaperWidth = in->dmPaperWidth, m.dmFields |= DM_PAPERWIDTH;
    if (in->dmFields & DM_COPIES)
        m.dmCopies = std::clamp<SHORT>(in->dmCopies, 1, 999);
    if (in->dmFields & DM_COLLATE)
        m.dmCollate = in->dmCollate == DMCOLLATE_TRUE ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
    return m;
}

// The sheet of a DEVMODE in tenths of a millimetre, upright: its paper,
// or its own length and width, else the printer's first paper.
void sheetOf(const PrinterSetup& p, const DEVMODEW& m, LONG& width, LONG& height)
{
    width = height = 0;
    for (const PrinterPaper& paper : p.papers)
        if (paper.id == static_cast<WORD>(m.dmPaperSize))
            width = paper.width, height = paper.height;
    if ((m.dmFields & DM_PAPERWIDTH) && m.dmPaperWidth > 0)
        width = m.dmPaperWidth;
    if ((m.dmFields & DM_PAPERLENGTH) && m.dmPaperLength > 0)
        height = m.dmPaperLength;
    if ((width <= 0 || height <= 0) && !p.papers.empty())
        width = p.papers.front().width, height = p.papers.front().height;
    if (width <= 0 || height <= 0)
        width = 2159, height = 2794; // a driver that knows none: Letter
}

LONG pixels(LONG tenths, int dpi) { return static_cast<LONG>(std::lround(tenths * static_cast<double>(dpi) / 254.0)); }

// Sizes the DC for the DEVMODE: pages, printable area and corner, copies.
void shape(KVTPlatform::Gdi::Dc& dc, const PrinterSetup& p, const DEVMODEW& m)
{
    LONG w = 0, h = 0;
    sheetOf(p, m, w, h);
    if (m.dmOrientation == DMORIENT_LANDSCAPE)
        std::swap(w, h);
    dc.docWidth = std::max<LONG>(1, pixels(w, p.dpi));
    dc.docHeight = std::max<LONG>(1, pixels(h, p.dpi));
    const LONG ox = std::clamp<LONG>(p.offsetX, 0, (dc.docWidth - 1) / 2);
    const LONG oy = std::clamp<LONG>(p.offsetY, 0, (dc.docHeight - 1) / 2);
    dc.origin = POINT{ox, oy};
    dc.printableWidth = dc.docWidth - 2 * ox;
    dc.printableHeight = dc.docHeight - 2 * oy;
    dc.copies = std::max<int>(1, m.dmCopies);
    dc.collate = m.dmCollate == DMCOLLATE_TRUE;
    dc.record->width = dc.docWidth;
    dc.record->height = dc.docHeight;
    dc.state.clip = RECT{0, 0, dc.printableWidth, dc.printableHeight};
}

HDC makeDc(LPCWSTR driver, LPCWSTR device, const DEVMODEW* devMode, bool information)
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    const PrinterSetup* p = findPrinter(s, device);
    if (p == nullptr || driver == nullptr || (p->driver != driver && std::wcscmp(driver, L"WINSPOOL") != 0)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    auto dc = std::make_shared<KVTPlatform::Gdi::Dc>();
    dc->type = KVTPlatform::Gdi::Dc::Type::Document;
    dc->dpi = std::clamp(p->dpi, 24, 2400);
    dc->printer = p->name;
    dc->information = information;
    dc->failStartDoc = p->failStartDoc;
    shape(*dc, *p, merged(*p, devMode));
    const RECT clip = dc->state.clip;
    return KVTPlatform::Gdi::MakeDc(std::move(dc), clip);
}

// Strings after the records of a printer-information buffer.
class Packer {
public:
    Packer(LPBYTE buffer, DWORD bytes, std::size_t records) : _buffer(buffer), _bytes(bytes), _used(records) {}
    LPWSTR put(const std::wstring& text)
    {
        const std::size_t at = (_used + alignof(wchar_t) - 1) / alignof(wchar_t) * alignof(wchar_t);
        _used = at + (text.size() + 1) * sizeof(wchar_t);
        if (_buffer == nullptr || _used > _bytes)
            return nullptr;
        auto* out = reinterpret_cast<LPWSTR>(_buffer + at);
        std::wmemcpy(out, text.c_str(), text.size() + 1);
        return out;
    }
    template <class T> T* block(const T& value)
    {
        const std::size_t at = (_used + alignof(T) - 1) / alignof(T) * alignof(T);
        _used = at + sizeof(T);
        if (_buffer == nullptr || _used > _bytes)
            return nullptr;
        std::memcpy(_buffer + at, &value, sizeof(T));
        return reinterpret_cast<T*>(_buffer + at);
    }
    std::size_t used() const noexcept { return _used; }
    bool fits() const noexcept { return _buffer != nullptr && _used <= _bytes; }

private:
    LPBYTE _buffer;
    DWORD _bytes;
    std::size_t _used;
};

void fillInfo2(Packer& pack, PRINTER_INFO_2W* record, const PrinterSetup& p)
{
    PRINTER_INFO_2W info{};
    info.pServerName = p.server.empty() ? nullptr : pack.put(p.server);
    info.pPrinterName = pack.put(p.name);
    info.pPortName = pack.put(p.port);
    info.pDriverName = pack.put(p.driver);
    info.pComment = pack.put(p.comment);
    info.pLocation = pack.put(p.location);
    info.pDevMode = pack.block(defaultMode(p));
    info.Attributes = p.attributes;
    info.Status = p.status;
    if (record != nullptr && pack.fits())
        *record = info;
}

// A name taken in any form: a file, a folder, a link (dangling too). One
// the system cannot look up (longer than a name may be) is not taken: the
// writer, which replaces nothing, then fails on it with the system's reason.
bool exists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

namespace KVTPlatform::Gdi {

void LogJob(const Dc& dc, std::string line)
{
    if (dc.printer.empty())
        return;
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.log.push_back(std::move(line));
}

std::wstring FreeOutputName(const std::wstring& stem)
{
    std::wstring path = stem + L".pdf";
    for (int n = 2; exists(NativePath(path)); ++n) {
        if (n == 10000)
            return {};
        path = stem + L" (" + std::to_wstring(n) + L").pdf";
    }
    return path;
}

std::wstring PrinterOutput(const Dc& dc, const wchar_t* documentName, OutputExisting& existing, std::wstring* stem)
{
    std::wstring output;
    bool folder = true;
    existing = OutputExisting::Replace;
    {
        Spooler& s = spooler();
        std::lock_guard<std::mutex> hold(s.mutex);
        if (const PrinterSetup* p = findPrinter(s, dc.printer.c_str()))
            output = p->output, folder = p->outputIsFolder, existing = p->outputExisting;
    }
    if (output.empty()) {
        output = KVTPlatform::TemporaryFolderPath(), folder = true;
    }
    if (!folder)
        return output;
    // The document's name as one file name: no folder steps, no empty name.
    std::wstring name = documentName != nullptr ? documentName : L"";
    for (wchar_t& c : name)
        if (c == L'/' || c == L'\\' || c < 0x20)
            c = L'_';
    if (name.empty() || name == L"." || name == L"..")
        name = L"Document";
    if (output.back() != L'/')
        output += L'/';
    const std::wstring path = FreeOutputName(output + name);
    if (path.empty()) {
        SetLastError(ERROR_FILE_EXISTS); // no free name: none is replaced
        return {};
    }
    // A file that appears under the free name meanwhile stays: the
    // document takes the next one then.
    existing = OutputExisting::Refuse;
    if (stem != nullptr)
        *stem = output + name;
    return path;
}

} // namespace KVTPlatform::Gdi

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    (void)flags; // always zero-filled
    if (bytes > (SIZE_T{1} << 30)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    const std::uintptr_t id = s.next;
    s.next += 0x10;
    s.memory[id].assign(std::max<SIZE_T>(bytes, 1), 0);
    return reinterpret_cast<HGLOBAL>(id);
}

LPVOID GlobalLock(HGLOBAL memory)
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto at = s.memory.find(reinterpret_cast<std::uintptr_t>(memory));
    return at == s.memory.end() ? nullptr : at->second.data();
}

BOOL GlobalUnlock(HGLOBAL memory) { return GlobalLock(memory) != nullptr ? TRUE : FALSE; }

SIZE_T GlobalSize(HGLOBAL memory)
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto at = s.memory.find(reinterpret_cast<std::uintptr_t>(memory));
    return at == s.memory.end() ? 0 : at->second.size();
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.memory.erase(reinterpret_cast<std::uintptr_t>(memory)) == 1 ? nullptr : memory;
}

std::size_t KVTPlatform::LiveGlobalBlocks()
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.memory.size();
}

BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD bytes, DWORD* needed, DWORD* returned)
{
    (void)name;
    if (needed == nullptr || returned == nullptr || (level != 2 && level != 4)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    std::vector<const PrinterSetup*> chosen;
    for (const PrinterSetup& p : s.printers) {
        const bool network = (p.attributes & PRINTER_ATTRIBUTE_NETWORK) != 0;
        if ((network && (flags & PRINTER_ENUM_CONNECTIONS)) || (!network && (flags & PRINTER_ENUM_LOCAL)))
            chosen.push_back(&p);
    }
    const std::size_t recordSize = level == 2 ? sizeof(PRINTER_INFO_2W) : sizeof(PRINTER_INFO_4W);
    Packer pack(buffer, bytes, recordSize * chosen.size());
    const bool room = buffer != nullptr && recordSize * chosen.size() <= bytes;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const PrinterSetup& p = *chosen[i];
        if (level == 2) {
            fillInfo2(pack, room ? reinterpret_cast<PRINTER_INFO_2W*>(buffer) + i : nullptr, p);
        } else {
            PRINTER_INFO_4W info{pack.put(p.name), p.server.empty() ? nullptr : pack.put(p.server), p.attributes};
            if (room && pack.fits())
                reinterpret_cast<PRINTER_INFO_4W*>(buffer)[i] = info;
        }
    }
    *needed = static_cast<DWORD>(pack.used());
    if (!room || !pack.fits()) {
        *returned = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *returned = static_cast<DWORD>(chosen.size());
    return TRUE;
}

BOOL OpenPrinterW(LPCWSTR name, HANDLE* printer, void* defaults)
{
    (void)defaults;
    if (printer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *printer = nullptr;
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (findPrinter(s, name) == nullptr) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    const std::uintptr_t id = s.next;
    s.next += 0x10;
    s.open[id] = name;
    *printer = reinterpret_cast<HANDLE>(id);
    return TRUE;
}

BOOL ClosePrinter(HANDLE printer)
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.open.erase(reinterpret_cast<std::uintptr_t>(printer)) == 1)
        return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

namespace {

// The printer behind an open handle, under the lock.
const PrinterSetup* opened(Spooler& s, HANDLE printer)
{
    auto at = s.open.find(reinterpret_cast<std::uintptr_t>(printer));
    return at == s.open.end() ? nullptr : findPrinter(s, at->second.c_str());
}

} // namespace

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD bytes, DWORD* needed)
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    const PrinterSetup* p = opened(s, printer);
    if (p == nullptr || needed == nullptr || level != 2) {
        SetLastError(p == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Packer pack(buffer, bytes, sizeof(PRINTER_INFO_2W));
    const bool room = buffer != nullptr && sizeof(PRINTER_INFO_2W) <= bytes;
    fillInfo2(pack, room ? reinterpret_cast<PRINTER_INFO_2W*>(buffer) : nullptr, *p);
    *needed = static_cast<DWORD>(pack.used());
    if (!room || !pack.fits()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

LONG DocumentPropertiesW(HWND window, HANDLE printer, LPCWSTR device, DEVMODEW* out, const DEVMODEW* in, DWORD mode)
{
    (void)window;
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    const PrinterSetup* p = printer != nullptr ? opened(s, printer) : findPrinter(s, device);
    if (p == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (mode == 0)
        return static_cast<LONG>(sizeof(DEVMODEW));
    if ((mode & DM_OUT_BUFFER) && out != nullptr)
        *out = merged(*p, (mode & DM_IN_BUFFER) ? in : nullptr);
    return IDOK_DOCUMENT;
}

int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR port, WORD capability, LPWSTR output, const DEVMODEW* devMode)
{
    (void)port, (void)devMode;
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    const PrinterSetup* p = findPrinter(s, device);
    if (p == nullptr) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return -1;
    }
    const int listed = static_cast<int>(p->papers.size());
    auto count = [&](int configured) { return configured == -2 ? listed : configured; };
    switch (capability) {
    case DC_ORIENTATION: return p->landscape ? 90 : 0;
    case DC_PAPERNAMES: {
        const int n = count(p->nameCount);
        if (output != nullptr)
            for (int i = 0; i < std::min(n, listed); ++i)
                copyName(output + static_cast<std::ptrdiff_t>(i) * 64, 64, p->papers[static_cast<std::size_t>(i)].name);
        return n;
    }
    case DC_PAPERSIZE: {
        const int n = count(p->sizeCount);
        auto* sizes = reinterpret_cast<POINT*>(output);
        if (sizes != nullptr)
            for (int i = 0; i < std::min(n, listed); ++i)
                sizes[i] = POINT{p->papers[static_cast<std::size_t>(i)].width, p->papers[static_cast<std::size_t>(i)].height};
        return n;
    }
    case DC_PAPERS: {
        const int n = count(p->idCount);
        auto* ids = reinterpret_cast<WORD*>(output);
        if (ids != nullptr)
            for (int i = 0; i < std::min(n, listed); ++i)
                ids[i] = p->papers[static_cast<std::size_t>(i)].id;
        return n;
    }
    default: return -1;
    }
}

DWORD GetProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR fallback, LPWSTR out, DWORD units)
{
    std::wstring answer = fallback != nullptr ? fallback : L"";
    {
        Spooler& s = spooler();
        std::lock_guard<std::mutex> hold(s.mutex);
        if (app != nullptr && key != nullptr && std::wcscmp(app, L"windows") == 0 && std::wcscmp(key, L"device") == 0) {
            if (const PrinterSetup* p = findPrinter(s, s.defaultPrinter.c_str()))
                answer = p->name + L"," + p->driver + L"," + p->port;
        } else if (app != nullptr && key != nullptr && std::wcscmp(app, L"devices") == 0) {
            if (const PrinterSetup* p = findPrinter(s, key))
                answer = p->driver + L"," + p->port;
        }
    }
    if (out == nullptr || units == 0)
        return 0;
    const std::size_t n = std::min<std::size_t>(units - 1, answer.size());
    std::wmemcpy(out, answer.data(), n);
    out[n] = 0;
    return static_cast<DWORD>(n);
}

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devMode)
{
    (void)port;
    return makeDc(driver, device, devMode, false);
}

HDC CreateICW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devMode)
{
    (void)port;
    return makeDc(driver, device, devMode, true);
}

HDC ResetDCW(HDC handle, const DEVMODEW* devMode)
{
    auto dc = KVTPlatform::Gdi::DcOf(handle);
    if (!dc || dc->printer.empty() || (dc->document && dc->document->inPage))
        return nullptr;
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    const PrinterSetup* p = findPrinter(s, dc->printer.c_str());
    if (p == nullptr)
        return nullptr;
    shape(*dc, *p, merged(*p, devMode));
    return handle;
}

namespace KVTPlatform {

std::vector<PrinterSetup> DefaultPrinterSetup()
{
    PrinterSetup pdf;
    pdf.name = L"Ensemble PDF";
    pdf.comment = L"Writes PDF files";
    pdf.papers = {{L"Letter", 2159, 2794, DMPAPER_LETTER},
                  {L"Legal", 2159, 3556, DMPAPER_LEGAL},
                  {L"A4", 2100, 2970, DMPAPER_A4},
                  {L"A3", 2970, 4200, DMPAPER_A3}};
    return {pdf};
}

void ConfigurePrinters(std::vector<PrinterSetup> printers, std::wstring defaultPrinter)
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (defaultPrinter.empty() && !printers.empty())
        defaultPrinter = printers.front().name;
    s.printers = std::move(printers);
    s.defaultPrinter = std::move(defaultPrinter);
}

bool AdjustPrinter(const std::wstring& name, const std::function<void(PrinterSetup&)>& change)
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    for (PrinterSetup& p : s.printers)
        if (p.name == name) {
            change(p);
            return true;
        }
    return false;
}

std::vector<std::string> PrintJobLog()
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.log;
}

void ClearPrintJobLog()
{
    Spooler& s = spooler();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.log.clear();
}

} // namespace KVTPlatform
