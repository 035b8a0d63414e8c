// HP's instant-printing library as a stand-in code module over the spooler.

#include "platform/spooler/HPInstantPrinting.h"

#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/spooler/Spooler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

using namespace HPInstantPrinting;
using KVTPlatform::InstantJobSeen;
using KVTPlatform::InstantPrinterSetup;

namespace {

// State shared by the exported functions, guarded by the mutex. `live` owns the printers and jobs
// handed out, keyed by their CHPIPObject address, each with the deleter for its concrete type.
// `jobs` outlasts the Job objects, which refer to their entries by index, so entries are appended
// or all cleared, not removed singly.
struct Library {
    std::mutex mutex;
    std::vector<InstantPrinterSetup> printers;
    std::vector<std::wstring> calls;
    std::vector<InstantJobSeen> jobs;
    std::wstring logFile;
    std::map<const CHPIPObject*, std::unique_ptr<CHPIPObject, void (*)(CHPIPObject*)>> live;
};

Library& library()
{
    static Library l;
    return l;
}

// Each unit is encoded by itself: 0xE9 is below 0x800 and gives 0xC0 | 3 and 0x80 | 0x29, the
// bytes C3 A9.
std::string Utf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t unit : text) {
        const auto c = static_cast<std::uint32_t>(unit);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Under the lock: the call recorded, and with `logged` a line in the log.
void record(Library& l, const std::wstring& call, bool logged)
{
    l.calls.push_back(call);
    if (!logged || l.logFile.empty())
        return;
    // Opened and closed for each line, so no descriptor outlives the call and a changed path takes
    // effect at once. If the open fails, the call is still in the list.
    const int fd = ::open(KVTPlatform::NativePath(l.logFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string line = Utf8(call) + "\n";
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

// Holds its own copy of the setup, so a later registration does not alter a printer already
// created.
class InstantPrinter final : public CHPIPPrinter {
public:
    explicit InstantPrinter(InstantPrinterSetup setup) : _setup(std::move(setup)) {}
    ~InstantPrinter() = default;
    int SupportsInstantPrinting() override { return _setup.supported ? 1 : 0; }
    // Meant to be called twice: with a null buffer to learn the size and count, then with a buffer
    // that large. Both outputs are also set when the buffer is too small, in which case nothing is
    // written to it; the scripted failure leaves them untouched.
    bool GetMediaList(void* buffer, std::uint32_t bytes, std::uint32_t* needed, std::uint32_t* count,
                      std::uint32_t) override
    {
        if (_setup.failMediaList)
            return false;
        const auto size = static_cast<std::uint32_t>(_setup.media.size() * MediaRecordBytes);
        if (needed != nullptr)
            *needed = size;
        if (count != nullptr)
            *count = static_cast<std::uint32_t>(_setup.media.size());
        if (buffer == nullptr)
            return true;
        if (bytes < size)
            return false;
        auto* out = static_cast<unsigned char*>(buffer);
        // The zeros also terminate and pad the names, as the loop below writes only the units it
        // copies.
        std::memset(out, 0, size);
        for (const KVTPlatform::InstantMedia& media : _setup.media) {
            std::memcpy(out, &media.id, 4);
            // The name follows the four-byte id in two-byte units, with one unit kept back for the
            // terminator.
            const std::size_t units = std::min<std::size_t>(media.name.size(), (MediaRecordBytes - 4) / 2 - 1);
            for (std::size_t i = 0; i < units; ++i) {
                // Written low byte first as 16-bit units, whatever the width of wchar_t here: 'A'
                // becomes 41 00.
                const auto unit = static_cast<std::uint16_t>(media.name[i]);
                out[4 + 2 * i] = static_cast<unsigned char>(unit & 0xFF);
                out[5 + 2 * i] = static_cast<unsigned char>(unit >> 8);
            }
            out += MediaRecordBytes;
        }
        return true;
    }
    const InstantPrinterSetup& setup() const noexcept { return _setup; }

private:
    InstantPrinterSetup _setup;
};

// The setters change both the job's own values and its entry in the library's record; the getters
// read the job's own. The printer is not owned and must be deleted after its jobs, since
// GetDevMode and Delete read its name through this pointer.
class Job final : public CHPIPJob {
public:
    Job(InstantPrinter* printer, std::size_t seen) : _printer(printer), _seen(seen) {}
    ~Job() = default;
    void SetPageSize(const PageSize* size) override
    {
        update([&](InstantJobSeen& s) {
            // Null keeps the current page, but the call is still counted.
            if (size != nullptr)
                _page = *size;
            s.page = _page;
            ++s.pageSets;
        });
    }
    void SetPrintableArea(const PrintableArea* area) override
    {
        update([&](InstantJobSeen& s) {
            if (area != nullptr)
                _area = *area;
            s.area = _area;
            ++s.areaSets;
        });
    }
    void SetMediaID(std::int32_t id) override
    {
        update([&](InstantJobSeen& s) { s.mediaId = _media = id; });
    }
    PageSize GetPageSize() override { return _page; }
    PrintableArea GetPrintableArea() override { return _area; }
    std::int32_t GetMediaID() override { return _media; }
    CHPIPPrinter* GetPrinter() override { return _printer; }
    std::size_t seen() const noexcept { return _seen; }
    // Answers the size needed even if the buffer is null or too small to be filled, so a caller
    // can ask for the size first; 0 means that the spooler gave no settings for the printer's
    // name.
    std::uint32_t GetDevMode(void* buffer, std::uint32_t bytes) override
    {
        // The spooler printer of the same name, its default paper unless
        // the job was given a page (upright in the DEVMODE, as drivers keep
        // paper).
        DEVMODEW mode{};
        const std::wstring& name = _printer->setup().name;
        if (DocumentPropertiesW(nullptr, nullptr, name.c_str(), &mode, nullptr, DM_OUT_BUFFER) < 0)
            return 0;
        // A page 150 wide and 100 high is stored as width 100 and length 150. The two field bits
        // mark these members as set.
        if (_page.width > 0 && _page.height > 0) {
            mode.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
            mode.dmPaperWidth = static_cast<SHORT>(std::min(_page.width, _page.height));
            mode.dmPaperLength = static_cast<SHORT>(std::max(_page.width, _page.height));
        }
        if (buffer != nullptr && bytes >= sizeof mode)
            std::memcpy(buffer, &mode, sizeof mode);
        return sizeof mode;
    }

private:
    // Runs the change with the library locked; the mutex is not recursive, so the change must not
    // call anything that locks it again.
    template <class Change>
    void update(Change change)
    {
        Library& l = library();
        std::lock_guard<std::mutex> hold(l.mutex);
        // A registration since the job was made cleared the record.
        if (_seen < l.jobs.size())
            change(l.jobs[_seen]);
    }
    InstantPrinter* _printer;
    std::size_t _seen;
    PageSize _page;
    PrintableArea _area;
    std::int32_t _media = -1;
};

// Deleting through the concrete type runs its full destructor whatever the interfaces declare. The
// address of DeleteJob also serves as the mark by which Delete tells a job from a printer.
void DeletePrinter(CHPIPObject* object) { delete static_cast<InstantPrinter*>(static_cast<CHPIPPrinter*>(object)); }
void DeleteJob(CHPIPObject* object) { delete static_cast<Job*>(static_cast<CHPIPJob*>(object)); }

void SetLogFile(const wchar_t* path)
{
    Library& l = library();
    std::lock_guard<std::mutex> hold(l.mutex);
    // Stored before the call is recorded, so this call's own line goes to the new file. A null
    // path empties the name, which stops the log.
    l.logFile = path != nullptr ? path : L"";
    record(l, L"SetLogFile " + l.logFile, true);
}

void SetLangID(std::uint16_t language)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text = L"0x";
    // Takes the digits from the highest down and keeps leading zeros, so 0x0409 is logged as
    // 0x0409.
    for (int shift = 12; shift >= 0; shift -= 4)
        text += digits[(language >> shift) & 0xF];
    Library& l = library();
    std::lock_guard<std::mutex> hold(l.mutex);
    record(l, L"SetLangID " + text, true);
}

CHPIPPrinter* CreatePrinter(const wchar_t* name)
{
    Library& l = library();
    std::lock_guard<std::mutex> hold(l.mutex);
    const std::wstring wanted = name != nullptr ? name : L"";
    // Recorded before the search, so a request for an unknown name shows in the list although it
    // returns null.
    record(l, L"CreatePrinter " + wanted, false);
    for (const InstantPrinterSetup& setup : l.printers)
        if (setup.name == wanted) {
            auto* made = new InstantPrinter(setup);
            // The key is the address as a CHPIPObject, the type Delete receives, so its lookup
            // matches.
            const CHPIPObject* key = static_cast<CHPIPPrinter*>(made);
            l.live.emplace(key, std::unique_ptr<CHPIPObject, void (*)(CHPIPObject*)>(
                                    static_cast<CHPIPPrinter*>(made), &DeletePrinter));
            return made;
        }
    return nullptr;
}

CHPIPJob* CreateJob(CHPIPPrinter* printer)
{
    Library& l = library();
    std::lock_guard<std::mutex> hold(l.mutex);
    // Membership in `live` is checked before the downcast, so null or a deleted printer is refused
    // without being read, and without a record.
    if (printer == nullptr || l.live.count(printer) == 0)
        return nullptr;
    auto* owner = static_cast<InstantPrinter*>(printer);
    record(l, L"CreateJob " + owner->setup().name, false);
    // A scripted failure is listed as a call but adds no job entry.
    if (owner->setup().failJobs)
        return nullptr;
    InstantJobSeen seen;
    seen.printer = owner->setup().name;
    l.jobs.push_back(seen);
    auto* made = new Job(owner, l.jobs.size() - 1);
    l.live.emplace(static_cast<CHPIPJob*>(made),
                   std::unique_ptr<CHPIPObject, void (*)(CHPIPObject*)>(static_cast<CHPIPJob*>(made), &DeleteJob));
    return made;
}

void Delete(CHPIPObject* object)
{
    // Declared before the lock so that it is destroyed after it: the object's destructor then runs
    // with the mutex free. The deleter given here is a placeholder, replaced by the move below.
    std::unique_ptr<CHPIPObject, void (*)(CHPIPObject*)> gone(nullptr, &DeleteJob);
    Library& l = library();
    std::lock_guard<std::mutex> hold(l.mutex);
    auto at = l.live.find(object);
    // Null, unknown and already deleted objects end here, unrecorded.
    if (at == l.live.end())
        return;
    if (at->second.get_deleter() == &DeleteJob) {
        auto* job = static_cast<Job*>(static_cast<CHPIPJob*>(object));
        auto* printer = static_cast<InstantPrinter*>(job->GetPrinter());
        record(l, L"Delete job " + printer->setup().name, false);
        if (job->seen() < l.jobs.size())
            l.jobs[job->seen()].deleted = true;
    } else {
        record(l, L"Delete printer " + static_cast<InstantPrinter*>(static_cast<CHPIPPrinter*>(object))->setup().name, false);
    }
    // Ownership moves out first, as erasing a full entry would destroy the object under the lock.
    gone = std::move(at->second);
    l.live.erase(at);
}

} // namespace

namespace KVTPlatform {

// Starts a fresh record but leaves `live` alone, so objects from an earlier registration still
// need Delete. The inner block releases the library's lock before the module is registered.
void RegisterInstantPrinting(std::vector<InstantPrinterSetup> printers)
{
    {
        Library& l = library();
        std::lock_guard<std::mutex> hold(l.mutex);
        l.printers = std::move(printers);
        l.calls.clear();
        l.jobs.clear();
        l.logFile.clear();
    }
    CodeModule module;
    // The exports lose their types here; a caller must cast each back to its exact signature
    // before calling it.
    module.exports[SetLogFileExport] = reinterpret_cast<FARPROC>(&SetLogFile);
    module.exports[SetLangIDExport] = reinterpret_cast<FARPROC>(&SetLangID);
    module.exports[CreatePrinterExport] = reinterpret_cast<FARPROC>(&CreatePrinter);
    module.exports[CreateJobExport] = reinterpret_cast<FARPROC>(&CreateJob);
    module.exports[DeleteExport] = reinterpret_cast<FARPROC>(&Delete);
    RegisterModule(L"HPIP.dll", std::move(module));
}

// Removes only the module: the calls, jobs and live objects can still be read afterwards.
void UnregisterInstantPrinting() { UnregisterModule(L"HPIP.dll"); }

std::vector<std::wstring> InstantPrintingCalls()
{
    Library& l = library();
    std::lock_guard<std::mutex> hold(l.mutex);
    return l.calls;
}

std::vector<InstantJobSeen> InstantPrintingJobs()
{
    Library& l = library();
    std::lock_guard<std::mutex> hold(l.mutex);
    return l.jobs;
}

// Counts printers and jobs together; 0 means that each one handed out has been deleted.
int InstantPrintingLiveObjects()
{
    Library& l = library();
    std::lock_guard<std::mutex> hold(l.mutex);
    return static_cast<int>(l.live.size());
}

} // namespace KVTPlatform
