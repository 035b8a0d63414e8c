#include "tools/cli/View.h"
#include "tools/cli/ModuleFolder.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/batch/BatchConfiguration.h"
#include "EnsembleViewer/printing/PrintHost.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/printing/SectionRange.h"
#include "EnsembleViewer/printing/siblings/PrintStandIns.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "kvtcore/Exception.h"
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/LogWriter.h"
#include "platform/locale/Locale.h"
#include "platform/spooler/Spooler.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageLoop.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace EnsembleCli {

namespace {

constexpr const char* Usage =
    "usage: ensemble view FILE [--section REF] [--command NAME ...] [--password TEXT]\n"
    "                     [--size WxH] [--events] --snapshot OUT.png\n"
    "  Opens the package in a viewer control, shows REF (an identifier, a title,\n"
    "  a position or a \"?section=...\" text) when given, runs the commands in\n"
    "  order and writes what the control shows to OUT.png.\n";

std::wstring Wide(std::string_view text)
{
    std::wstring out;
    for (unsigned char c : text)
        out.push_back(static_cast<wchar_t>(c));
    return out;
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::string ValueText(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY:
        return "-";
    case VT_BSTR:
        return value.bstrVal != nullptr ? Narrow(std::wstring(value.bstrVal, SysStringLen(value.bstrVal))) : "";
    case VT_I2:
        return std::to_string(value.iVal);
    case VT_I4:
        return std::to_string(value.lVal);
    case VT_UI4:
        return std::to_string(value.ulVal);
    case VT_BOOL:
        return value.boolVal == VARIANT_TRUE ? "true" : "false";
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return value.punkVal != nullptr ? "object" : "none";
    default:
        return "vt" + std::to_string(value.vt);
    }
}

std::string ItemText(BSTR item) { return item != nullptr ? Narrow(std::wstring(item, SysStringLen(item))) : ""; }

// The container's side: the events as lines (with --events) and the
// texts of the error and warning reports on the error stream.
class ViewSink : public OvViewerEventSink {
public:
    ViewSink(std::ostream& out, std::ostream& err, bool events) : _out(out), _err(err), _events(events) {}
    HRESULT OnBeginLoadItem(BSTR item, VARIANT data) override
    {
        VARIANT none{};
        return _line("BeginLoadItem", item, none, data);
    }
    HRESULT OnEndLoadItem(BSTR item, VARIANT data, VARIANT result) override
    {
        return _line("EndLoadItem", item, result, data);
    }
    HRESULT OnInitLoadItem(BSTR item, VARIANT state, VARIANT data, IUnknown*) override
    {
        return _line("InitLoadItem", item, state, data);
    }
    HRESULT OnUnloadItem(BSTR item, VARIANT state, VARIANT data, IUnknown*) override
    {
        return _line("UnloadItem", item, state, data);
    }
    HRESULT OnShowUiItem(BSTR item, VARIANT state, VARIANT data, IUnknown*) override
    {
        const std::string name = ItemText(item);
        if ((name == "ERROR" || name == "WARNING") && (data.vt == VT_UNKNOWN || data.vt == VT_DISPATCH) &&
            data.punkVal != nullptr) {
            KVTComPtr<IOvErrorArgs> args;
            if (SUCCEEDED(data.punkVal->QueryInterface(IID_IOvErrorArgs, args.outVoid()))) {
                KVTBstr message, detail;
                args->get_Message(message.out());
                args->get_Detail(detail.out());
                std::string text = "ensemble: " + std::string(name == "ERROR" ? "error" : "warning") + ": " +
                                   ItemText(message.get());
                if (detail.length() != 0)
                    text += " (" + ItemText(detail.get()) + ")";
                _err << text << "\n";
                if (name == "ERROR")
                    ++errors;
            }
        }
        return _line("ShowUiItem", item, state, data);
    }
    HRESULT OnUpdateUiItem(BSTR item, VARIANT state, VARIANT data) override
    {
        return _line("UpdateUiItem", item, state, data);
    }
    int errors = 0;

private:
    HRESULT _line(const char* event, BSTR item, const VARIANT& state, const VARIANT& data)
    {
        if (_events)
            _out << event << " " << ItemText(item) << " " << ValueText(state) << " " << ValueText(data) << "\n";
        return S_OK;
    }
    std::ostream& _out;
    std::ostream& _err;
    bool _events;
};

LRESULT FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}


// The queue until it rests and nothing is loading.
// The document's bit is cleared by its completion on the pool, which may come
// after the wait for the document returned, and a loaded machine can keep a
// load running for a while: rounds go on, each at least a few milliseconds
// while something loads, until four in a row find nothing (within a bound).
void Settle(COvEnsembleViewer& control)
{
    // A print job holds the busy bit until its end was handled here.
    auto loading = [&control] {
        return control.m_state->test(OvViewerSectionLoading | OvViewerDocumentLoading | OvViewerBusy);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int quiet = 0;
    while (quiet < 4 && std::chrono::steady_clock::now() < deadline) {
        const bool before = loading();
        if (control.m_state->test(OvViewerSectionLoading))
            control.WaitForSectionLoaded();
        KVTPlatform::WaitWithMessageLoop(control.m_openIdle, 20);
        KVTPlatform::DispatchPendingMessages();
        if (before || loading()) {
            quiet = 0;
            // The idle event may be set while the pool still works.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            ++quiet;
        }
    }
}

bool ParseSize(std::string_view text, int& width, int& height)
{
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos)
        return false;
    auto number = [](std::string_view digits, int& out) {
        if (digits.empty() || digits.size() > 5)
            return false;
        int value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        out = value;
        return value >= 16 && value <= 8192;
    };
    return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

// The process's stand-ins of the host and the sibling presenters, for one
// view; taken back out when it ends.
struct ViewStage {
    OvHostApplicationStandIn* host = nullptr;
    OvCallLog log;

    ViewStage()
    {
        CoInitialize(nullptr);
        OvRegisterHostStandIns();
        OvRegisterViewerClasses();
        OvSiblingStandIns().log = &log;
        RecordingPresenterFactory::Install();
    }
    // The host, whose viewer names the document.
    void hostFor(const std::wstring& documentName) { host = OvInstallHostApplication(documentName.c_str()); }
    ~ViewStage()
    {
        RecordingPresenterFactory::Uninstall();
        OvSiblingStandIns().reset();
        OvUnregisterHostStandIns();
        if (host != nullptr)
            host->Release();
        CoUninitialize();
    }
};

// FILE made absolute; false, said on `err`, when it names no regular file.
bool ExistingFile(const std::string& file, std::filesystem::path& absolute, std::ostream& err)
{
    std::error_code failure;
    absolute = std::filesystem::absolute(file, failure);
    if (failure || !std::filesystem::is_regular_file(absolute, failure)) {
        err << "ensemble: cannot open '" << file << "'\n";
        return false;
    }
    return true;
}

// A viewer control in a frame of the window stand-in, its events heard by
// a sink; taken down in order when it goes.
struct HostedControl {
    HWND frame = nullptr;
    COvEnsembleViewer* control = nullptr;
    ViewSink* sink = nullptr;
    DWORD cookie = 0;
    KVTComPtr<IConnectionPoint> point;

    // False, said on `err`, when the control or its window cannot be made.
    bool make(const wchar_t* title, int width, int height, std::ostream& out, std::ostream& err, bool events,
              const std::string* password)
    {
        WNDCLASSW frameClass{};
        frameClass.lpfnWndProc = &FrameProcedure;
        frameClass.lpszClassName = L"EnsembleViewFrame";
        RegisterClassW(&frameClass);
        frame = CreateWindowExW(0, L"EnsembleViewFrame", title, WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                                nullptr, nullptr);
        control = KVTComObject<IOvEnsembleViewer>::Create<COvEnsembleViewer>();
        if (control == nullptr || FAILED(control->FinalConstruct())) {
            err << "ensemble: cannot make the viewer control\n";
            return false;
        }
        sink = KVTComObject<IOvViewerEvents>::Create<ViewSink>(out, err, events);
        control->FindConnectionPoint(IID_IOvViewerEvents, point.out());
        if (point)
            point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie);
        if (password != nullptr) {
            KVTBstr text(Wide(*password).c_str());
            control->SetPackagePassword(text);
        }
        const RECT position{0, 0, width, height};
        if (control->CreateControlWindow(frame, position) == nullptr) {
            err << "ensemble: cannot make the control window\n";
            return false;
        }
        return true;
    }
    // Opens the file and waits for its load; false, said on `err`, when it
    // did not open.
    bool open(const std::filesystem::path& absolute, const std::string& file, std::ostream& err)
    {
        KVTPlatform::DispatchPendingMessages();
        KVTBstr path(Wide(absolute.string()).c_str());
        const HRESULT opened = control->put_SourcePath(path);
        control->WaitForDocumentLoaded();
        Settle(*control);
        // A package with no section to show is open all the same: its
        // canvas stays empty.
        if (FAILED(opened) || !control->m_state->test(OvViewerDocumentReady) || sink->errors != 0) {
            if (sink->errors == 0)
                err << "ensemble: '" << file << "' did not open\n";
            return false;
        }
        return true;
    }
    ~HostedControl()
    {
        if (point)
            point->Unadvise(cookie);
        if (IsWindow(frame))
            DestroyWindow(frame);
        KVTPlatform::DispatchPendingMessages();
        if (sink != nullptr)
            sink->Release();
        if (control != nullptr)
            control->Release();
    }
};

} // namespace

int runView(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    std::string file, section, password, snapshot;
    bool haveFile = false, haveSection = false, havePassword = false, events = false;
    std::vector<std::string> commands;
    int width = 1024, height = 768;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            out << Usage;
            return 0;
        } else if (arg == "--section" && more && !haveSection) {
            section = argv[++i];
            haveSection = true;
        } else if (arg == "--command" && more) {
            commands.emplace_back(argv[++i]);
        } else if (arg == "--password" && more && !havePassword) {
            password = argv[++i];
            havePassword = true;
        } else if (arg == "--size" && more) {
            if (!ParseSize(argv[++i], width, height)) {
                err << "ensemble: bad size '" << argv[i] << "' (WxH, 16 to 8192 each)\n" << Usage;
                return 2;
            }
        } else if (arg == "--events") {
            events = true;
        } else if (arg == "--snapshot" && more && snapshot.empty()) {
            snapshot = argv[++i];
        } else if (!haveFile && !arg.empty() && arg[0] != '-') {
            file = argv[i];
            haveFile = true;
        } else {
            err << "ensemble: unexpected argument '" << arg << "'\n" << Usage;
            return 2;
        }
    }
    if (!haveFile || snapshot.empty()) {
        err << Usage;
        return 2;
    }
    std::filesystem::path absolute;
    if (!ExistingFile(file, absolute, err))
        return 1;

    if (!UseModuleFolder(err))
        return 1;
    ViewStage stage;
    stage.hostFor(Wide(absolute.filename().string()));
    HostedControl hosted;
    const bool made =
        hosted.make(L"ensemble view", width, height, out, err, events, havePassword ? &password : nullptr);
    int status = made && hosted.open(absolute, file, err) ? 0 : 1;
    COvEnsembleViewer* const control = hosted.control;
    if (status == 0 && haveSection) {
        KVTBstr reference(Wide(section).c_str());
        VARIANT value{};
        value.vt = VT_BSTR;
        value.bstrVal = reference.get();
        // A control still busy with the first section (a switch or a load
        // under way) refuses for now: asked again once it has settled, for
        // as long as the reference names a section.
        HRESULT hr = S_FALSE;
        for (int attempt = 0; attempt < 20; ++attempt) {
            hr = control->put_SectionAsynchronous(value);
            Settle(*control);
            if (hr == S_OK || control->FindSection(reference.get()) == nullptr)
                break;
        }
        if (hr != S_OK) {
            err << "ensemble: no section '" << section << "'\n";
            status = 1;
        }
    }
    if (control != nullptr && control->m_hWnd != nullptr && (status == 0 || !commands.empty())) {
        for (const std::string& name : commands) {
            KVTBstr command(Wide(name).c_str());
            CEnsemblePrintManager* printing = control->_PrintManager();
            const std::uint64_t jobs = printing != nullptr ? printing->JobsEnded() : 0;
            const HRESULT hr = control->ExecuteCommand(command);
            // Every job the command started has ended and been let go of.
            Settle(*control);
            const bool jobFailed =
                printing != nullptr && printing->JobsEnded() != jobs && FAILED(printing->LastJobResult());
            if (hr == S_FALSE || jobFailed) {
                err << "ensemble: command " << name << " was not carried out\n";
                status = 1;
            }
        }
    }
    if (control != nullptr && control->m_hWnd != nullptr) {
        KVTPlatform::DispatchPendingMessages();
        if (!KVTPlatform::WriteWindowPng(control->m_hWnd, Wide(snapshot).c_str())) {
            err << "ensemble: cannot write '" << snapshot << "'\n";
            status = 1;
        }
    } else if (status == 0) {
        status = 1;
    }
    out.flush();
    return status;
}


namespace {

constexpr const char* PrintUsage =
    "usage: ensemble print FILE --pdf OUT.pdf [--sections LIST] [--copies N]\n"
    "       ensemble print --batch JOB.xml\n"
    "  Opens the package in a viewer control and prints every section\n"
    "  into OUT.pdf, one page each, on the PDF printer. With --sections or\n"
    "  --copies the print dialog runs: LIST (section numbers and ranges in\n"
    "  plot order, such as 1-3,5) is typed as the listed sections, N as the\n"
    "  copies. With --batch, prints the packages the job file names, each\n"
    "  with its settings, into '<package name>.pdf' in the current folder,\n"
    "  and logs the run in JOB.log beside the job file.\n";

// The job's PDF was put at the target (not something that came there
// meanwhile, which stays as it was).
bool Written(COvEnsembleViewer& control, const std::filesystem::path& target)
{
    std::error_code failure;
    CEnsemblePrintManager* manager = control._PrintManager();
    return manager != nullptr && manager->documentWritten() && std::filesystem::is_regular_file(target, failure);
}

// Why this thread's last output was not written, as ": <reason>".
std::string Cause()
{
    const std::wstring cause = KVTPlatform::LastOutputFailure();
    return cause.empty() ? std::string() : ": " + KVTPlatform::NativePath(cause);
}

// The print dialog's copies box takes 1 to 500; its section list box 254
// characters.
constexpr int MaxDialogCopies = 500;
constexpr std::size_t MaxDialogSectionList = 254;

bool DialogCopies(const std::wstring& text)
{
    if (text.empty() || text.size() > 3)
        return false;
    int value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + (c - L'0');
    }
    return value >= 1 && value <= MaxDialogCopies;
}

// The list separator the dialog reads with.
std::wstring DialogListSeparator()
{
    wchar_t buffer[4] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, buffer, 4) <= 0)
        buffer[0] = L'\0';
    return OvSectionListSeparator(buffer, L"-");
}

// The user of the print dialog: the PDF printer, the copies, the sections,
// OK; should the dialog stay (an invalid list), Cancel.
std::vector<KVTPlatform::UiAction> PrintDialogUser(const std::wstring& printer, const std::wstring* sections,
                                                   const std::wstring* copies)
{
    using KVTPlatform::UiAction;
    std::vector<UiAction> user{UiAction::select(1139, printer)};
    // Backspaces first: typing adds to what the box shows.
    if (copies != nullptr)
        user.push_back(UiAction::type(1154, std::wstring(8, L'\b') + *copies));
    if (sections != nullptr) {
        user.push_back(UiAction::click(20028));
        user.push_back(UiAction::type(20029, *sections));
    } else {
        user.push_back(UiAction::click(20026));
    }
    user.push_back(UiAction::click(1));
    user.push_back(UiAction::click(2));
    return user;
}

// The default printer's name ("windows"/"device", up to its first comma).
std::wstring DefaultPrinter()
{
    wchar_t entry[261] = {};
    GetProfileStringW(L"windows", L"device", L",,,", entry, 260);
    const std::wstring text(entry);
    return text.substr(0, text.find(L','));
}

// The PDF printer's output, pointed elsewhere while a print runs and
// given back after.
class PrinterOutput {
public:
    // A file of the user's at the target is never replaced.
    PrinterOutput(const std::wstring& target, bool isFolder) : _printer(DefaultPrinter())
    {
        _pointed = KVTPlatform::AdjustPrinter(_printer, [&](KVTPlatform::PrinterSetup& setup) {
            _output = setup.output;
            _isFolder = setup.outputIsFolder;
            _existing = setup.outputExisting;
            setup.output = target;
            setup.outputIsFolder = isFolder;
            setup.outputExisting = KVTPlatform::OutputExisting::Refuse;
        });
    }
    ~PrinterOutput()
    {
        if (_pointed)
            KVTPlatform::AdjustPrinter(_printer, [&](KVTPlatform::PrinterSetup& setup) {
                setup.output = _output;
                setup.outputIsFolder = _isFolder;
                setup.outputExisting = _existing;
            });
    }
    PrinterOutput(const PrinterOutput&) = delete;
    PrinterOutput& operator=(const PrinterOutput&) = delete;
    bool pointed() const { return _pointed; }
    const std::wstring& printer() const { return _printer; }

private:
    std::wstring _printer, _output;
    bool _isFolder = true, _pointed = false;
    KVTPlatform::OutputExisting _existing = KVTPlatform::OutputExisting::Replace;
};

// What printing needs beside the view's stand-ins: the print presenters,
// the title service and no pause between sections (no one watches).
struct PrintStage {
    DWORD pause;
    explicit PrintStage(ViewStage& stage) : pause(SetPrintPause(0))
    {
        OvPrintSiblings::Install(stage.log);
        OvDocumentTitleStandIn::Register();
    }
    ~PrintStage()
    {
        SetPrintPause(pause);
        OvDocumentTitleStandIn::Unregister();
        OvPrintSiblings::Uninstall();
    }
    PrintStage(const PrintStage&) = delete;
    PrintStage& operator=(const PrintStage&) = delete;
};

// `ensemble print --batch JOB.xml`: the job's first package opened in the
// control, then the control's batch over the job from that package on.
int runPrintBatch(const std::string& job, std::ostream& out, std::ostream& err)
{
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(job, failure);
    const std::filesystem::path folder = std::filesystem::current_path(failure);
    if (failure) {
        err << "ensemble: cannot read '" << job << "': " << failure.message() << "\n";
        return 1;
    }
    if (!UseModuleFolder(err))
        return 1;
    ViewStage stage;
    const std::wstring jobPath = KVTPlatform::WidePath(absolute.string());
    std::vector<CBatchPrintProp> entries;
    std::int32_t items = 0;
    HRESULT read = E_FAIL;
    std::wstring reason;
    try {
        read = OvReadBatchConfiguration(jobPath.c_str(), entries, items, &reason);
    } catch (const KVTCore::KVTException& e) {
        reason = e.message();
    }
    if (FAILED(read)) {
        err << "ensemble: '" << job << "' is no batch job file that can be read"
            << (reason.empty() ? std::string() : ": " + KVTPlatform::NativePath(reason)) << "\n";
        return 1;
    }
    if (entries.empty()) {
        out << "ensemble: '" << job << "' names no packages\n";
        return 0;
    }
    // The log beside the job, and never the job itself ("monday.log" logs
    // into "monday.log.log").
    std::filesystem::path log = absolute;
    log.replace_extension(".log");
    if (log == absolute || std::filesystem::equivalent(log, absolute, failure))
        log = absolute.string() + ".log";
    const std::wstring logPath = KVTPlatform::WidePath(log.string());
    std::wstring logFailure;
    if (std::filesystem::equivalent(log, absolute, failure) ||
        !KVTPlatform::AppendWideText(logPath.c_str(), L"", &logFailure)) {
        err << "ensemble: cannot write the log '" << log.string() << "': "
            << (logFailure.empty() ? std::string("it is the job file") : KVTPlatform::NativePath(logFailure)) << "\n";
        return 1;
    }
    const std::wstring first = OvBatchEntryPath(entries.front());
    stage.hostFor(first.substr(first.find_last_of(L'/') + 1));
    KVTVariant logOn, logName;
    logOn.vt = VT_UI2;
    logOn.uiVal = 1; // reports go into the log, not to dialogs
    logName.vt = VT_BSTR;
    logName.bstrVal = SysAllocString(logPath.c_str());
    if (stage.host != nullptr) {
        stage.host->viewer->PutProperty(40, &logOn);
        stage.host->viewer->PutProperty(42, &logName);
    }
    PrintStage printing(stage);
    PrinterOutput output(KVTPlatform::WidePath(folder.string()), true);
    if (!output.pointed()) {
        err << "ensemble: no PDF printer\n";
        return 1;
    }
    HostedControl hosted;
    if (!hosted.make(L"ensemble print", 1024, 768, out, err, false, nullptr))
        return 1;
    // A first package that does not open is the log's to tell; the batch
    // goes on with the others. Only a regular file is opened: a FIFO would
    // hold the open.
    const std::string native = KVTPlatform::NativePath(first);
    if (!entries.front().refusal && std::filesystem::is_regular_file(native, failure))
        hosted.open(std::filesystem::path(native), native, err);
    KVTBstr path(jobPath.c_str());
    int status = 0;
    try {
        hosted.control->StartBatchPrint(path, 0);
    } catch (const KVTCore::KVTException& e) {
        err << "ensemble: the batch stopped: " << KVTCore::KVTStringToUTF8(KVTCore::KVTString(e.message())) << "\n";
        status = 1;
    }
    KVTPlatform::DispatchPendingMessages();
    const std::int32_t printed = hosted.control->m_batchPrinted, failed = hosted.control->m_batchFailed;
    err << "ensemble: " << printed << " printed, " << failed << " failed (see '" << log.string() << "')\n";
    out.flush();
    return failed != 0 ? 1 : status;
}

} // namespace

int runPrint(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    std::string file, pdf, job;
    std::optional<std::wstring> sections, copies;
    bool haveFile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out << PrintUsage;
            return 0;
        } else if (arg == "--batch" && i + 1 < argc && job.empty()) {
            job = argv[++i];
        } else if (arg == "--pdf" && i + 1 < argc && pdf.empty()) {
            pdf = argv[++i];
        } else if (arg == "--sections" && i + 1 < argc && !sections) {
            sections = Wide(argv[++i]);
        } else if (arg == "--copies" && i + 1 < argc && !copies) {
            copies = Wide(argv[++i]);
        } else if (!haveFile && !arg.empty() && arg[0] != '-') {
            file = argv[i];
            haveFile = true;
        } else {
            err << "ensemble: unexpected argument '" << arg << "'\n" << PrintUsage;
            return 2;
        }
    }
    if (!job.empty() && !haveFile && pdf.empty() && !sections && !copies)
        return runPrintBatch(job, out, err);
    if (!haveFile || pdf.empty() || !job.empty()) {
        err << PrintUsage;
        return 2;
    }
    // What the dialog would change or cut without a word is refused here.
    if (copies && !DialogCopies(*copies)) {
        err << "ensemble: --copies takes a number from 1 to " << MaxDialogCopies
            << " (the print dialog's limit), not '" << Narrow(*copies) << "'\n";
        return 2;
    }
    if (sections && sections->size() > MaxDialogSectionList) {
        err << "ensemble: the section list has " << sections->size() << " characters; the print dialog takes "
            << MaxDialogSectionList << "\n";
        return 1;
    }
    // A list of other characters is the dialog's to refuse, with its message.
    const std::wstring separator = DialogListSeparator();
    if (sections && sections->find_first_not_of(L"0123456789- \t" + separator) == std::wstring::npos &&
        !OvSectionRangeIsWhole(*sections, separator, L"-")) {
        err << "ensemble: The list of sections is not valid: the print dialog cannot take '" << Narrow(*sections)
            << "' whole (numbers and ranges, such as 1-3,5)\n";
        return 1;
    }
    std::filesystem::path absolute;
    if (!ExistingFile(file, absolute, err))
        return 1;
    std::error_code failure;
    const std::filesystem::path target = std::filesystem::absolute(pdf, failure);
    if (failure || std::filesystem::symlink_status(target, failure).type() != std::filesystem::file_type::not_found) {
        err << "ensemble: '" << pdf << "' exists; it is left as it is\n";
        return 1;
    }

    if (!UseModuleFolder(err))
        return 1;
    ViewStage stage;
    stage.hostFor(Wide(absolute.filename().string()));
    PrintStage printing(stage);
    int status = 0;
    {
        PrinterOutput output(KVTPlatform::WidePath(target.string()), false);
        HostedControl hosted;
        if (!output.pointed()) {
            err << "ensemble: no PDF printer\n";
            status = 1;
        } else if (!hosted.make(L"ensemble print", 1024, 768, out, err, false, nullptr) ||
                   !hosted.open(absolute, file, err)) {
            status = 1;
        }
        COvEnsembleViewer* const control = hosted.control;
        if (status == 0 && (sections || copies)) {
            KVTPlatform::ScriptUi(PrintDialogUser(output.printer(), sections ? &*sections : nullptr, copies ? &*copies : nullptr));
            const HRESULT shown = control->ShowPrintDialog();
            KVTPlatform::ScriptUi({});
            // The job runs on the print thread, however long it takes; its
            // end is posted here.
            HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            while (control->m_state->test(OvViewerBusy))
                KVTPlatform::WaitWithMessageLoop(never, 5);
            CloseHandle(never);
            KVTPlatform::DispatchPendingMessages();
            if (shown != S_OK || !Written(*control, target)) {
                err << "ensemble: printing '" << file << "' failed" << Cause() << "\n";
                status = 1;
            }
        } else if (status == 0) {
            // ShellPrint returns once the job has ended and been released.
            const HRESULT printed = control->ShellPrint(nullptr);
            KVTPlatform::DispatchPendingMessages();
            if (FAILED(printed) || !Written(*control, target)) {
                err << "ensemble: printing '" << file << "' failed" << Cause() << "\n";
                status = 1;
            }
        }
    }
    // A failed print leaves nothing: its work file went, and what is at
    // the target now is not its own.
    out.flush();
    return status;
}

} // namespace EnsembleCli
