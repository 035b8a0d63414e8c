#pragma once

// HP Instant Printing as the print manager and the print dialogs see it:
// the printers as HP's library ("HPIP.dll", loaded on first use) knows
// them, their media lists, and instant-printing jobs with their printer
// contexts.
//
// Threading: the list's lock guards its vector (adding, the instant-printer
// question, the full details, destruction); finding a printer by name takes
// no lock and runs on the user-interface thread. The print manager shares
// its list: a holder keeps the list it was given alive when the manager
// takes a newer one.

#include "platform/gdi/Gdi.h"
#include "platform/spooler/HPInstantPrinting.h"
#include "platform/spooler/Spooler.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The library's exports; Load answers null when the module or one of its
// exports is missing. Printers and jobs keep their library loaded.
struct OvHPIPLibrary {
    HMODULE module = nullptr;
    HPInstantPrinting::SetLogFileFunction setLogFile = nullptr;
    HPInstantPrinting::SetLangIDFunction setLangID = nullptr;
    HPInstantPrinting::CreatePrinterFunction createPrinter = nullptr;
    HPInstantPrinting::CreateJobFunction createJob = nullptr;
    HPInstantPrinting::DeleteFunction destroy = nullptr;
    static std::shared_ptr<OvHPIPLibrary> Load();
    OvHPIPLibrary() = default;
    ~OvHPIPLibrary();
    OvHPIPLibrary(const OvHPIPLibrary&) = delete;
    OvHPIPLibrary& operator=(const OvHPIPLibrary&) = delete;
};

// A media record as the library delivers it: a 32-bit identifier, then the
// name in UTF-16LE units.
struct HPIPMedia {
    unsigned char bytes[HPInstantPrinting::MediaRecordBytes] = {};
    std::int32_t Id() const noexcept;
    // Up to its terminator, inside the record.
    std::wstring Name() const;
};

class HPIPPrinter;

// An instant-printing job: the printer context made for it (none at
// first), the library's job, its media and its printer. Deleting the record
// deletes the library job and the context.
struct HPIPJobRecord {
    HDC dc = nullptr;
    HPInstantPrinting::CHPIPJob* job = nullptr;
    std::int32_t mediaId = -1;
    // The printer's name: the record may outlive the list that made it.
    std::wstring printerName;
    std::shared_ptr<OvHPIPLibrary> library;
    // Keeps the library's printer, which the job belongs to, alive.
    std::shared_ptr<HPInstantPrinting::CHPIPPrinter> libraryPrinter;
    HPIPJobRecord() = default;
    ~HPIPJobRecord();
    HPIPJobRecord(const HPIPJobRecord&) = delete;
    HPIPJobRecord& operator=(const HPIPJobRecord&) = delete;
};

// The job given the page and printable-area records, its DEVMODE turned to
// the page's orientation, and the record's context reset with it (or made
// for the printer). Without a library job, the record's context unchanged.
HDC OvHPIPJobContext(HPIPJobRecord& record, const HPInstantPrinting::PageSize& page,
                     const HPInstantPrinting::PrintableArea& area);
// The same from the printer's metrics for an orientation (2 landscape,
// else portrait).
HDC OvHPIPJobContext(HPIPJobRecord& record, int orientation);

class HPIPPrinter {
public:
    // From a full (level 2) record: the details, the library printer and the
    // media list. From a names (level 4) record: the name, and for a network
    // printer its server as where it is.
    HPIPPrinter(std::shared_ptr<OvHPIPLibrary> library, const PRINTER_INFO_2W& full);
    HPIPPrinter(std::shared_ptr<OvHPIPLibrary> library, const PRINTER_INFO_4W& names);
    ~HPIPPrinter();
    HPIPPrinter(const HPIPPrinter&) = delete;
    HPIPPrinter& operator=(const HPIPPrinter&) = delete;

    // The text fields of a full record.
    void FillDetails(const PRINTER_INFO_2W& full);
    // True when the list has entries or the library gave them.
    bool LoadMediaList();
    // Makes the library printer when missing; false without one.
    bool SupportsInstantPrinting();
    // A new job record for the media, or null.
    std::unique_ptr<HPIPJobRecord> CreateJob(std::int32_t mediaId);

    const std::wstring& Name() const noexcept { return _name; }
    const std::wstring& StatusText() const noexcept { return _statusText; }
    const std::wstring& Driver() const noexcept { return _driver; }
    const std::wstring& Where() const noexcept { return _where; }
    const std::wstring& Comment() const noexcept { return _comment; }
    const std::vector<HPIPMedia>& MediaList() const noexcept { return _media; }

private:
    bool _makeLibraryPrinter();

    std::shared_ptr<OvHPIPLibrary> _library;
    std::shared_ptr<HPInstantPrinting::CHPIPPrinter> _libraryPrinter;
    std::vector<HPIPMedia> _media;
    std::vector<unsigned char> _mediaBuffer;
    std::wstring _name, _statusText, _driver, _where, _comment;
};

class HPIPPrinterList {
public:
    // Loads the library, gives it the log file and the language, and with
    // `enumerate` reads the printers' names.
    HPIPPrinterList(const std::wstring& logPath, LANGID language, bool enumerate);
    ~HPIPPrinterList();
    HPIPPrinterList(const HPIPPrinterList&) = delete;
    HPIPPrinterList& operator=(const HPIPPrinterList&) = delete;

    void Add(std::unique_ptr<HPIPPrinter> printer);
    // Exact, case-sensitive; no lock of its own; null when absent.
    HPIPPrinter* Find(const wchar_t* name) const;
    bool IsInstantPrinter(const wchar_t* name);
    // Reads every printer's details (level 2) once.
    void EnsureFullDetails();
    // 0 nothing read, 1 names, 2 full details.
    int DetailLevel() const noexcept { return _detailLevel; }
    // Whether the library loaded.
    bool Available() const noexcept { return _library != nullptr; }
    std::size_t Count() const noexcept { return _printers.size(); }
    HPIPPrinter* At(std::size_t index) const { return index < _printers.size() ? _printers[index].get() : nullptr; }
    std::recursive_mutex& Lock() noexcept { return _lock; }

private:
    void _readNames();
    template <class Record>
    void _addEnumerated(DWORD level);

    std::shared_ptr<OvHPIPLibrary> _library;
    std::vector<std::unique_ptr<HPIPPrinter>> _printers;
    int _detailLevel = 0;
    mutable std::recursive_mutex _lock;
};

// The status text of a printer's status value (the locale module's string).
std::wstring OvHPIPStatusText(DWORD status);
// Where HP's library writes its log: $XDG_CACHE_HOME/EnsembleViewer/logs/
// HPIP.log, else under ~/.cache. A list made with the library present makes
// the folder (owner-only).
std::wstring OvHPIPLogPath();
