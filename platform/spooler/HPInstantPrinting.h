#pragma once

// HP's instant-printing library ("HPIP.dll") as a scripted stand-in code
// module that tests register: its log calls, a factory of printer and job
// objects, printers that do or do not support instant printing with their
// media lists, and jobs whose DEVMODE names a spooler printer, so a context
// made from it prints PDF pages through the spooler stand-in. Without a
// registration no such module exists.
//
// Threading: the objects and the record of calls are shared behind one
// lock; one object is used by one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

namespace HPInstantPrinting {

// What CHPIPFactory::Delete frees.
struct CHPIPObject {
protected:
    ~CHPIPObject() = default;
};

struct CHPIPPrinter : CHPIPObject {
    // Non-zero when the printer supports instant printing.
    virtual int SupportsInstantPrinting() = 0;
    // Media records of MediaRecordBytes each into `buffer`; without a
    // buffer (or too small a one) only the size and count are answered.
    virtual bool GetMediaList(void* buffer, std::uint32_t bytes, std::uint32_t* needed, std::uint32_t* count,
                              std::uint32_t reserved) = 0;

protected:
    ~CHPIPPrinter() = default;
};

// Tenths of a millimetre.
struct PageSize {
    std::int32_t width = 0, height = 0;
};
struct PrintableArea {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
};

struct CHPIPJob : CHPIPObject {
    virtual void SetPageSize(const PageSize* size) = 0;
    virtual void SetPrintableArea(const PrintableArea* area) = 0;
    virtual void SetMediaID(std::int32_t id) = 0;
    virtual PageSize GetPageSize() = 0;
    virtual PrintableArea GetPrintableArea() = 0;
    virtual std::int32_t GetMediaID() = 0;
    virtual CHPIPPrinter* GetPrinter() = 0;
    // The job's DEVMODE; its size when `buffer` is null or too small.
    virtual std::uint32_t GetDevMode(void* buffer, std::uint32_t bytes) = 0;

protected:
    ~CHPIPJob() = default;
};

// A media record: a 32-bit identifier, then the name in UTF-16LE units,
// terminated, in the rest of the record.
constexpr std::uint32_t MediaRecordBytes = 160;

// The module's exports, by these names.
using SetLogFileFunction = void (*)(const wchar_t* path);
using SetLangIDFunction = void (*)(std::uint16_t language);
using CreatePrinterFunction = CHPIPPrinter* (*)(const wchar_t* name);
using CreateJobFunction = CHPIPJob* (*)(CHPIPPrinter* printer);
using DeleteFunction = void (*)(CHPIPObject* object);
inline constexpr const char* SetLogFileExport = "SetLogFile";
inline constexpr const char* SetLangIDExport = "SetLangID";
inline constexpr const char* CreatePrinterExport = "CHPIPFactory::CreatePrinter";
inline constexpr const char* CreateJobExport = "CHPIPFactory::CreateJob";
inline constexpr const char* DeleteExport = "CHPIPFactory::Delete";

} // namespace HPInstantPrinting

namespace KVTPlatform {

struct InstantMedia {
    std::int32_t id = 0;
    std::wstring name; // up to 77 units
};
struct InstantPrinterSetup {
    std::wstring name;
    bool supported = true;
    std::vector<InstantMedia> media;
    // The media list query fails (with or without a buffer).
    bool failMediaList = false;
    // CreateJob answers none for this printer.
    bool failJobs = false;
};
// What a job was given; kept after the job is deleted.
struct InstantJobSeen {
    std::wstring printer;
    HPInstantPrinting::PageSize page;
    HPInstantPrinting::PrintableArea area;
    std::int32_t mediaId = -1;
    int pageSets = 0, areaSets = 0;
    bool deleted = false;
};

// Registers "HPIP.dll" knowing these printers (CreatePrinter of any other
// name answers none) and clears the record of calls and jobs.
void RegisterInstantPrinting(std::vector<InstantPrinterSetup> printers);
void UnregisterInstantPrinting();
// "SetLogFile <path>", "SetLangID 0x0409", "CreatePrinter <name>",
// "CreateJob <name>", "Delete printer <name>", "Delete job <name>" since
// the registration. SetLogFile and SetLangID also append a line to the log
// file (UTF-8, owner-only when made).
std::vector<std::wstring> InstantPrintingCalls();
std::vector<InstantJobSeen> InstantPrintingJobs();
// Printer and job objects made and not deleted.
int InstantPrintingLiveObjects();

} // namespace KVTPlatform
