/*
 * Wraps HP's library and the spooler: it finds printers, asks the library which of them support
 * instant printing, and makes jobs with their device contexts. The list first reads names only; a
 * printer's library object is made on first need and its details are read by EnsureFullDetails.
 * Shared pointers fix the order of release, so that a job keeps its library printer and the module
 * alive even after the list is gone. Media lists and device modes are fetched in two calls, first
 * for the size and then for the data.
 */
#include "EnsembleViewer/printing/HPIPPrinter.h"

#include "EnsembleViewer/printing/InstantPrinting.h"
#include "EnsembleViewer/printing/PrintQueries.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace HPInstantPrinting;

namespace {

std::wstring PrinterText(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// Looks up one export and casts it to the type of the member it fills; false when the module lacks
// it.
template <class Function>
bool Resolve(HMODULE module, const char* name, Function& out)
{
    out = reinterpret_cast<Function>(GetProcAddress(module, name));
    return out != nullptr;
}

// A folder and its parents, owner-only where made.
void MakeFolders(const std::string& path)
{
    // The search starts at 1 to pass over the root slash. "/a/b/c" makes "/a", "/a/b" and then
    // "/a/b/c". The result of mkdir is ignored, so folders that already exist are simply passed
    // by.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

} // namespace

// ---- the library ----

std::shared_ptr<OvHPIPLibrary> OvHPIPLibrary::Load()
{
    HMODULE module = LoadLibraryW(L"HPIP.dll");
    if (module == nullptr)
        return nullptr;
    auto library = std::make_shared<OvHPIPLibrary>();
    // Stored before the exports are looked up, so that on a missing export the early return
    // destroys `library` and its destructor frees the module.
    library->module = module;
    if (!Resolve(module, SetLogFileExport, library->setLogFile) || !Resolve(module, SetLangIDExport, library->setLangID) ||
        !Resolve(module, CreatePrinterExport, library->createPrinter) ||
        !Resolve(module, CreateJobExport, library->createJob) || !Resolve(module, DeleteExport, library->destroy))
        return nullptr;
    return library;
}

OvHPIPLibrary::~OvHPIPLibrary()
{
    if (module != nullptr)
        FreeLibrary(module);
}

std::int32_t HPIPMedia::Id() const noexcept
{
    std::int32_t id = 0;
    // Copied rather than cast, because a byte array need not be aligned for a 32-bit read.
    std::memcpy(&id, bytes, 4);
    return id;
}

std::wstring HPIPMedia::Name() const
{
    std::wstring name;
    // Units start after the 4 identifier bytes, low byte first: 0x41 0x00 gives "A". The bound
    // keeps both bytes of a unit inside the record, so a name without a terminator ends with the
    // record.
    for (std::size_t at = 4; at + 1 < sizeof bytes; at += 2) {
        const auto unit = static_cast<wchar_t>(bytes[at] | (bytes[at + 1] << 8));
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    return name;
}

// ---- job records and their contexts ----

HPIPJobRecord::~HPIPJobRecord()
{
    // This body runs before the members are released, so the library and the printer the job
    // belongs to still exist when the job is deleted.
    if (job != nullptr && library)
        library->destroy(job);
    if (dc != nullptr)
        DeleteDC(dc);
}

// Each early return hands back the context the record already has, which may be null. The record
// keeps ownership of the result, so callers must not delete it.
HDC OvHPIPJobContext(HPIPJobRecord& record, const PageSize& page, const PrintableArea& area)
{
    if (record.job == nullptr)
        return record.dc;
    // The page and area are set before the DEVMODE is asked for, so that the library can take them
    // into account.
    record.job->SetPageSize(&page);
    record.job->SetPrintableArea(&area);
    // A null buffer asks for the size alone. Anything smaller than a DEVMODEW could not fill the
    // copy made below.
    const std::uint32_t size = record.job->GetDevMode(nullptr, 0);
    if (size < sizeof(DEVMODEW))
        return record.dc;
    std::vector<unsigned char> buffer(size);
    if (record.job->GetDevMode(buffer.data(), size) < sizeof(DEVMODEW))
        return record.dc;
    DEVMODEW mode;
    std::memcpy(&mode, buffer.data(), sizeof mode);
    // A page 297 wide and 210 high turns a portrait mode to landscape; a square page keeps the
    // mode's orientation. The dmFields bit marks dmOrientation as a member to be used.
    if (page.width > page.height && mode.dmOrientation != DMORIENT_LANDSCAPE) {
        mode.dmFields |= DM_ORIENTATION;
        mode.dmOrientation = DMORIENT_LANDSCAPE;
    } else if (page.width < page.height && mode.dmOrientation != DMORIENT_PORTRAIT) {
        mode.dmFields |= DM_ORIENTATION;
        mode.dmOrientation = DMORIENT_PORTRAIT;
    }
    // An existing context is reset in place, so its handle stays valid for whoever holds it; one
    // is created only when the record has none.
    if (record.dc != nullptr)
        ResetDCW(record.dc, &mode);
    else if (!record.printerName.empty())
        record.dc = CreateDCW(L"WINSPOOL", record.printerName.c_str(), nullptr, &mode);
    return record.dc;
}

HDC OvHPIPJobContext(HPIPJobRecord& record, int orientation)
{
    // An information context is enough here, since it is only asked for measurements and never
    // drawn on.
    HDC information = CreateICW(L"WINSPOOL", record.printerName.c_str(), nullptr, nullptr);
    OvPrinterMetrics metrics;
    if (information != nullptr) {
        metrics.dpiX = GetDeviceCaps(information, LOGPIXELSX);
        metrics.dpiY = GetDeviceCaps(information, LOGPIXELSY);
        metrics.sizeX = GetDeviceCaps(information, HORZSIZE);
        metrics.sizeY = GetDeviceCaps(information, VERTSIZE);
        metrics.width = GetDeviceCaps(information, PHYSICALWIDTH);
        metrics.height = GetDeviceCaps(information, PHYSICALHEIGHT);
        metrics.offsetX = GetDeviceCaps(information, PHYSICALOFFSETX);
        metrics.offsetY = GetDeviceCaps(information, PHYSICALOFFSETY);
    }
    OvPageRecord page;
    OvPrintableArea area;
    // A printer without metrics gives empty records.
    OvInstantPrintingRecords(metrics, orientation, page, area);
    HDC dc = OvHPIPJobContext(record, PageSize{page.width, page.height},
                              PrintableArea{area.left, area.top, area.width, area.height});
    if (information != nullptr)
        DeleteDC(information);
    return dc;
}

// ---- printers ----

std::wstring OvHPIPStatusText(DWORD status) { return LoadLocaleString(OvModuleResourceHandle(), OvPrinterStatusString(status)); }

// The name is set in the initializer list because _makeLibraryPrinter passes it to the library.
HPIPPrinter::HPIPPrinter(std::shared_ptr<OvHPIPLibrary> library, const PRINTER_INFO_2W& full)
    : _library(std::move(library)), _name(PrinterText(full.pPrinterName))
{
    FillDetails(full);
    _makeLibraryPrinter();
    LoadMediaList();
}

// Makes no library printer, which keeps reading names cheap; the first call that needs one makes
// it.
HPIPPrinter::HPIPPrinter(std::shared_ptr<OvHPIPLibrary> library, const PRINTER_INFO_4W& names)
    : _library(std::move(library)), _name(PrinterText(names.pPrinterName))
{
    if ((names.Attributes & PRINTER_ATTRIBUTE_NETWORK) != 0 && names.pServerName != nullptr &&
        names.pServerName[0] != 0)
        _where = names.pServerName;
}

HPIPPrinter::~HPIPPrinter() = default;

// Copies all texts, so the caller may release the record afterwards. The place is the first
// non-empty one of location, port and server: with an empty location and port "LPT1:", it is
// "LPT1:".
void HPIPPrinter::FillDetails(const PRINTER_INFO_2W& full)
{
    _statusText = OvHPIPStatusText(full.Status);
    _where.clear();
    for (const wchar_t* place : {full.pLocation, full.pPortName, full.pServerName})
        if (place != nullptr && place[0] != 0) {
            _where = place;
            break;
        }
    _driver = PrinterText(full.pDriverName);
    _comment = PrinterText(full.pComment);
}

// Success is kept, failure is not: a printer the library refused is asked for again at the next
// call.
bool HPIPPrinter::_makeLibraryPrinter()
{
    if (_libraryPrinter)
        return true;
    if (!_library)
        return false;
    CHPIPPrinter* made = _library->createPrinter(_name.c_str());
    if (made == nullptr)
        return false;
    // Deleted once neither this printer nor a job of it needs it.
    std::shared_ptr<OvHPIPLibrary> library = _library;
    // The deleter holds its own reference to the library, so the module cannot be unloaded before
    // the printer is destroyed.
    _libraryPrinter.reset(made, [library](CHPIPPrinter* printer) { library->destroy(printer); });
    return true;
}

bool HPIPPrinter::SupportsInstantPrinting()
{
    return _makeLibraryPrinter() && _libraryPrinter->SupportsInstantPrinting() != 0;
}

// A list that is already filled is reused. An empty one is asked for again on each call, and true
// with no entries is possible when the library reports none.
bool HPIPPrinter::LoadMediaList()
{
    if (!_media.empty())
        return true;
    if (!SupportsInstantPrinting())
        return false;
    std::uint32_t needed = 0, count = 0;
    if (!_libraryPrinter->GetMediaList(nullptr, 0, &needed, &count, 0))
        return false;
    _mediaBuffer.assign(needed, 0);
    if (!_libraryPrinter->GetMediaList(_mediaBuffer.data(), needed, &needed, &count, 0))
        return false;
    // Only whole records inside what the library wrote.
    const std::size_t records = std::min<std::size_t>(count, _mediaBuffer.size() / MediaRecordBytes);
    _media.resize(records);
    for (std::size_t i = 0; i < records; ++i)
        std::memcpy(_media[i].bytes, _mediaBuffer.data() + i * MediaRecordBytes, MediaRecordBytes);
    return true;
}

// The record shares the library and the library printer, so it stays usable after this printer is
// destroyed. The caller owns it.
std::unique_ptr<HPIPJobRecord> HPIPPrinter::CreateJob(std::int32_t mediaId)
{
    if (!_makeLibraryPrinter())
        return nullptr;
    CHPIPJob* job = _library->createJob(_libraryPrinter.get());
    if (job == nullptr)
        return nullptr;
    job->SetMediaID(mediaId);
    auto record = std::make_unique<HPIPJobRecord>();
    record->job = job;
    record->mediaId = mediaId;
    record->printerName = _name;
    record->library = _library;
    record->libraryPrinter = _libraryPrinter;
    return record;
}

// ---- the list ----

HPIPPrinterList::HPIPPrinterList(const std::wstring& logPath, LANGID language, bool enumerate)
    : _library(OvHPIPLibrary::Load())
{
    if (_library) {
        // The library writes its log there; the folder is made owner-only.
        const std::string log = KVTPlatform::NativePath(logPath);
        // A path with no folder part, or with the file directly under the root, needs no folder
        // made.
        if (const std::size_t slash = log.rfind('/'); slash != std::string::npos && slash > 0)
            MakeFolders(log.substr(0, slash));
        _library->setLogFile(logPath.c_str());
        _library->setLangID(language);
    }
    if (enumerate)
        _readNames();
}

HPIPPrinterList::~HPIPPrinterList()
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _printers.clear();
}

// The lock is recursive because EnsureFullDetails already holds it when it adds printers through
// here.
void HPIPPrinterList::Add(std::unique_ptr<HPIPPrinter> printer)
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _printers.push_back(std::move(printer));
}

HPIPPrinter* HPIPPrinterList::Find(const wchar_t* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const auto& printer : _printers)
        if (printer->Name() == name)
            return printer.get();
    return nullptr;
}

bool HPIPPrinterList::IsInstantPrinter(const wchar_t* name)
{
    // Find takes no lock itself, so it is held here across both the search and the question to the
    // printer.
    std::lock_guard<std::recursive_mutex> hold(_lock);
    HPIPPrinter* printer = Find(name);
    return printer != nullptr && printer->SupportsInstantPrinting();
}

// `Record` must be the structure that belongs to `level`, as the buffer is simply read as an array
// of it.
template <class Record>
void HPIPPrinterList::_addEnumerated(DWORD level)
{
    BYTE* buffer = nullptr;
    const int count = EnumAllPrinters(level, &buffer);
    // Owns the buffer until the loop ends, also if making a printer throws. The constructors copy
    // the texts they keep.
    std::unique_ptr<BYTE[]> owned(buffer);
    const auto* records = reinterpret_cast<const Record*>(buffer);
    for (int i = 0; i < count; ++i)
        Add(std::make_unique<HPIPPrinter>(_library, records[i]));
}

void HPIPPrinterList::_readNames()
{
    _addEnumerated<PRINTER_INFO_4W>(4);
    _detailLevel = 1;
}

// From level 0 the printers are added with full records. From level 1 the existing objects are
// completed in place, so their indexes and pointers stay valid. At level 2 nothing is read again.
void HPIPPrinterList::EnsureFullDetails()
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (_detailLevel == 0) {
        _addEnumerated<PRINTER_INFO_2W>(2);
    } else if (_detailLevel == 1) {
        for (const auto& printer : _printers) {
            HANDLE handle = nullptr;
            // A printer that cannot be opened keeps what its names record gave, and the others are
            // still read.
            if (!OpenPrinterW(printer->Name().c_str(), &handle, nullptr))
                continue;
            std::vector<BYTE> record(128);
            DWORD needed = 0;
            bool read = GetPrinterW(handle, 2, record.data(), static_cast<DWORD>(record.size()), &needed) != FALSE;
            // The first buffer is a guess. If 600 bytes are needed, the 128-byte read fails and
            // reports 600, and the second read uses a buffer of that size.
            if (!read && needed > record.size()) {
                record.assign(needed, 0);
                read = GetPrinterW(handle, 2, record.data(), needed, &needed) != FALSE;
            }
            if (read)
                printer->FillDetails(*reinterpret_cast<const PRINTER_INFO_2W*>(record.data()));
            ClosePrinter(handle);
        }
    }
    _detailLevel = 2;
}

// ---- the log ----

std::wstring OvHPIPLogPath()
{
    std::string folder;
    // Only absolute paths count: an empty or relative XDG_CACHE_HOME falls through to HOME, and
    // without a usable HOME the path is empty. A HOME of "/home/u" gives
    // "/home/u/.cache/EnsembleViewer/logs/HPIP.log".
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        folder = cache;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        folder = std::string(home) + "/.cache";
    else
        return std::wstring();
    return KVTPlatform::WidePath(folder + "/EnsembleViewer/logs/HPIP.log");
}
