#include "tools/cli/View.h"
#include "tools/cli/Drawing.h"
#include "tools/cli/ModuleFolder.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/batch/BatchConfiguration.h"
#include "EnsembleViewer/documents/OvDocument.h"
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
#include "platform/registry/Registry.h"
#include "platform/locale/Locale.h"
#include "platform/spooler/Spooler.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageLoop.h"
#include "platform/resources/Resources.h"
#include "tools/cli/Info.h"
#include "tools/cli/Options.h"
#include "tools/cli/ViewFrame.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace EnsembleCli {

std::chrono::milliseconds ViewSettleLimit{std::chrono::seconds(60)};

namespace {

using KVTPlatform::NativePath;
using KVTPlatform::WidePath;

// Makes the folder found the module folder of the process; when there is
// none, says which folder is missing on err and answers false.
bool UseModuleFolder(std::ostream& err)
{
    std::string missing;
    const std::string folder = FindModuleFolder(missing);
    if (folder.empty()) {
        err << "ensemble: the viewer's resource folder is missing: " << printable(missing)
            << " (with ENU/EnsembleViewerRes.dll)\n";
        return false;
    }
    KVTPlatform::SetModuleFolder(WidePath(folder));
    return true;
}

std::string ValueText(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY:
        return "-";
    case VT_BSTR:
        return value.bstrVal != nullptr ? printable(NativePath(std::wstring(value.bstrVal, SysStringLen(value.bstrVal))))
                                        : "";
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

std::wstring WideItem(BSTR item) { return item != nullptr ? std::wstring(item, SysStringLen(item)) : std::wstring(); }

std::string ItemText(BSTR item) { return NativePath(WideItem(item)); }

// The container's side: the events as lines (with --events) and the
// texts of the error and warning reports on the error stream, one line
// each under the file's name.
class ViewSink : public OvViewerEventSink {
public:
    ViewSink(std::ostream& out, std::ostream& err, bool events, const std::string& file)
        : _out(out), _err(err), _events(events), _file(file)
    {
    }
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
                std::string text = std::string(name == "ERROR" ? "" : "warning: ") + printable(ItemText(message.get()));
                if (detail.length() != 0)
                    text += " (" + printable(ItemText(detail.get())) + ")";
                if (holding)
                    _held.push_back(std::move(text));
                else
                    report(_err, _file, text);
                if (name == "ERROR")
                    ++errors;
            }
        }
        if (frame != nullptr)
            frame->onShowUiItem(WideItem(item), state, data);
        return _line("ShowUiItem", item, state, data);
    }
    HRESULT OnUpdateUiItem(BSTR item, VARIANT state, VARIANT data) override
    {
        if (frame != nullptr)
            frame->onUpdateUiItem(WideItem(item), state, data);
        return _line("UpdateUiItem", item, state, data);
    }
    // Reports said now, or dropped (said otherwise), that waited while
    // `holding`.
    void endHolding(bool say)
    {
        holding = false;
        if (say)
            for (const std::string& text : _held)
                report(_err, _file, text);
        _held.clear();
    }
    int errors = 0;
    // The reports wait, in order, until the caller knows what to tell.
    bool holding = false;
    // The container's window, which acts on the events too.
    ViewFrame* frame = nullptr;

private:
    std::vector<std::string> _held;
    HRESULT _line(const char* event, BSTR item, const VARIANT& state, const VARIANT& data)
    {
        if (_events)
            _out << event << " " << printable(ItemText(item)) << " " << ValueText(state) << " " << ValueText(data)
                 << "\n";
        return S_OK;
    }
    std::ostream& _out;
    std::ostream& _err;
    bool _events;
    std::string _file;
};


// Whether a load, a print or a pool worker of the control is under way. A
// print job holds the busy bit until its end was handled here.
bool Working(COvEnsembleViewer& control)
{
    return control.m_state->test(OvViewerSectionLoading | OvViewerDocumentLoading | OvViewerBusy) ||
           (control.m_threadPool != nullptr && control.m_threadPool->runningCount() != 0);
}

// The queue until it rests and nothing is under way. Only this thread starts
// the control's pool workers, and a worker posts what it has to say before
// its thread goes back: once no worker runs and no load or print holds its
// bit, a queue found empty stays so. False when that did not come within the
// limit.
bool Settled(COvEnsembleViewer& control)
{
    const auto deadline = std::chrono::steady_clock::now() + ViewSettleLimit;
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < deadline) {
        // A section's load is waited for here too, not on its own event,
        // so that the limit holds for a load that never ends.
        if (Working(control)) {
            // Until a message comes (a worker's send or post) or 10 ms
            // pass; what is queued, a close included, is dispatched here (a
            // quit is dropped).
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            KVTPlatform::DispatchPendingMessages();
            continue;
        }
        MSG pending{};
        settled = PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE) == FALSE;
        if (!settled)
            KVTPlatform::DispatchPendingMessages();
    }
    return settled;
}

void SayUnsettled(std::ostream& err, const std::string& file)
{
    const auto limit = ViewSettleLimit.count();
    report(err, file,
           "the view did not settle within " +
               (limit % 1000 == 0 ? std::to_string(limit / 1000) + " s" : std::to_string(limit) + " ms"));
}

// Settled, or false said on `err`.
bool Settle(COvEnsembleViewer& control, std::ostream& err, const std::string& file)
{
    if (Settled(control))
        return true;
    SayUnsettled(err, file);
    return false;
}

bool ParseSize(std::string_view text, int& width, int& height)
{
    const std::size_t x = text.find('x');
    long w = 0, h = 0;
    if (x == std::string_view::npos || !wholeNumber(text.substr(0, x), 16, 8192, w) ||
        !wholeNumber(text.substr(x + 1), 16, 8192, h))
        return false;
    width = static_cast<int>(w), height = static_cast<int>(h);
    return true;
}

// The process's stand-ins of the host and the sibling presenters, for one
// view; taken back out when it ends.
struct ViewStage {
    OvHostApplicationStandIn* host = nullptr;
    OvCallLog log{false};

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
    // The viewer's class served from the module folder, as the module's own
    // registration records it: the viewer finds the files beside it there
    // (the content browser's placeholder thumbnails). Taken out again.
    void serveFromModuleFolder()
    {
        std::string missing;
        const std::string folder = FindModuleFolder(missing);
        wchar_t clsid[64];
        if (folder.empty() || StringFromGUID2(CLSID_COvEnsembleViewer, clsid, 64) == 0)
            return;
        const std::wstring name = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return;
        }
        const std::wstring server = WidePath(folder + "/libEnsembleViewer.so");
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        _served = name;
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    ~ViewStage()
    {
        if (!_served.empty())
            RegDeleteKeyW(HKEY_CLASSES_ROOT, _served.c_str());
        RecordingPresenterFactory::Uninstall();
        OvSiblingStandIns().reset();
        OvUnregisterHostStandIns();
        if (host != nullptr)
            host->Release();
        CoUninitialize();
    }

private:
    std::wstring _served;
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

// FILE made absolute; false, said on `err`, when it cannot be read.
bool ExistingFile(const std::string& file, std::filesystem::path& absolute, std::ostream& err)
{
    if (!readableFile(file, err))
        return false;
    std::error_code failure;
    absolute = std::filesystem::absolute(file, failure);
    if (failure) {
        report(err, file, failure.message());
        return false;
    }
    return true;
}

// A viewer control in a frame of the window stand-in, its events heard by
// a sink; taken down in order when it goes.
struct HostedControl {
    ViewFrame frame;
    COvEnsembleViewer* control = nullptr;
    ViewSink* sink = nullptr;
    DWORD cookie = 0;
    KVTComPtr<IConnectionPoint> point;

    // False, said on `err`, when the control or its window cannot be made.
    bool make(const wchar_t* title, int width, int height, std::ostream& out, std::ostream& err, bool events,
              const std::string* password, const std::string& file)
    {
        frame.make(title, width, height);
        control = KVTComObject<IOvEnsembleViewer>::Create<COvEnsembleViewer>();
        if (control == nullptr || FAILED(control->FinalConstruct())) {
            report(err, file, "cannot make the viewer control");
            return false;
        }
        sink = KVTComObject<IOvViewerEvents>::Create<ViewSink>(out, err, events, file);
        sink->frame = &frame;
        control->FindConnectionPoint(IID_IOvViewerEvents, point.out());
        if (point)
            point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie);
        if (password != nullptr) {
            KVTBstr text(WidePath(*password).c_str());
            control->SetPackagePassword(text);
            _password = *password;
        }
        const RECT position{0, 0, width, height};
        if (control->CreateControlWindow(frame.window(), position) == nullptr) {
            report(err, file, "cannot make the control window");
            return false;
        }
        frame.dock(control->m_hWnd, KVTQuery<IDispatch>(static_cast<IOvEnsembleViewer*>(control)).get());
        // The frame shows no pane at first; the viewer's navigation pane
        // command, which starts as shown, is told so.
        control->ExecuteCommandEx(KVTBstr(L"NAVIGATIONPANE").get(), 0x10000);
        return true;
    }
    // Opens the file and waits for its load; false, said on `err`, when it
    // did not open.
    bool open(const std::filesystem::path& absolute, const std::string& file, std::ostream& err)
    {
        KVTPlatform::DispatchPendingMessages();
        KVTBstr path(WidePath(absolute.string()).c_str());
        sink->holding = true;
        const HRESULT opened = control->put_SourcePath(path);
        control->WaitForDocumentLoaded();
        // What the control said while it would not settle came first.
        if (!Settled(*control)) {
            sink->endHolding(true);
            SayUnsettled(err, file);
            return false;
        }
        // A package with no section to show is open all the same: its
        // canvas stays empty.
        if (FAILED(opened) || !control->m_state->test(OvViewerDocumentReady) || sink->errors != 0) {
            // The viewer tells a password it had none of, or the wrong one,
            // as a document that cannot be shown.
            const std::string refused = passwordFailure(absolute.string(), _password ? &*_password : nullptr);
            sink->endHolding(refused.empty());
            if (!refused.empty())
                report(err, file, refused);
            else if (sink->errors == 0)
                report(err, file, "did not open");
            return false;
        }
        sink->endHolding(true);
        return true;
    }
    ~HostedControl()
    {
        if (point)
            point->Unadvise(cookie);
        if (sink != nullptr)
            sink->frame = nullptr;
        if (IsWindow(frame.window()))
            DestroyWindow(frame.window());
        frame.dock(nullptr, nullptr);
        KVTPlatform::DispatchPendingMessages();
        if (sink != nullptr)
            sink->Release();
        if (control != nullptr)
            control->Release();
    }

private:
    std::optional<std::string> _password;
};

// Whether the snapshot's name ends in ".png" (any case) or is "-".
bool PngName(const std::string& name)
{
    return name == "-" || extensionOf(name) == "png";
}

// The dialogs' texts go to stderr only when asked for; given back after.
struct DialogEcho {
    bool was;
    explicit DialogEcho(bool echo) : was(KVTPlatform::UnansweredDialogsEchoed())
    {
        KVTPlatform::EchoUnansweredDialogs(echo);
    }
    ~DialogEcho() { KVTPlatform::EchoUnansweredDialogs(was); }
    DialogEcho(const DialogEcho&) = delete;
    DialogEcho& operator=(const DialogEcho&) = delete;
};

} // namespace

int runView(const Arguments& args, std::ostream& out, std::ostream& err)
{
    const std::string& file = args.operands[0];
    const bool events = args.has("events");
    int width = 1024, height = 768;
    if (const std::string* size = args.value("size"); size != nullptr && !ParseSize(*size, width, height))
        return usageError(ViewCommand, "option '--size' takes WxH, 16 to 8192 each, not '" + printable(*size) + "'",
                          err);
    const std::string* snapshotOption = args.value("snapshot");
    if (snapshotOption == nullptr)
        return usageError(ViewCommand, "option '--snapshot' is required", err);
    const std::string snapshot = *snapshotOption;
    if (!PngName(snapshot))
        return usageError(ViewCommand, "the snapshot is a PNG file: '" + printable(snapshot) + "' names another",
                          err);
    if (const std::optional<int> status = standardStreamRefused(ViewCommand, args, err))
        return *status;
    const bool toOutput = snapshot == "-";
    // The event lines would go into the picture's bytes.
    if (toOutput && events)
        return usageError(ViewCommand, "--events and --snapshot - both write to standard output", err);
    // PNG bytes on a terminal show as garbage and may set its modes.
    if (toOutput && showsOnTerminal(out))
        return usageError(ViewCommand, "standard output is a terminal: pipe or redirect the snapshot, or name its file",
                          err);
    std::optional<std::string> password;
    if (const std::optional<int> status = passwordOf(ViewCommand, args, password, err))
        return *status;
    std::filesystem::path absolute;
    if (!ExistingFile(file, absolute, err) || (!toOutput && !outputAllowed(args, snapshot, err)))
        return 1;

    if (!UseModuleFolder(err))
        return 1;
    const DialogEcho echo(args.verbose || events);
    ViewStage stage;
    stage.hostFor(WidePath(absolute.filename().string()));
    stage.serveFromModuleFolder();
    // A command may print (PRINT, HPIP): its pages are the print's.
    const PrintStage printing(stage);
    HostedControl hosted;
    const bool made =
        hosted.make(L"ensemble view", width, height, out, err, events, password ? &*password : nullptr, file);
    int status = made && hosted.open(absolute, file, err) ? 0 : 1;
    COvEnsembleViewer* const control = hosted.control;
    if (status == 0 && args.has("section")) {
        const std::string& section = *args.value("section");
        KVTBstr reference(WidePath(section).c_str());
        VARIANT value{};
        value.vt = VT_BSTR;
        value.bstrVal = reference.get();
        // A control still busy with the first section (a switch or a load
        // under way) refuses for now: asked again once it has settled, for
        // as long as the reference names a section.
        HRESULT hr = S_FALSE;
        bool settled = true;
        for (int attempt = 0; attempt < 20 && settled; ++attempt) {
            hr = control->put_SectionAsynchronous(value);
            settled = Settle(*control, err, file);
            if (hr == S_OK || control->FindSection(reference.get()) == nullptr)
                break;
        }
        if (!settled) {
            status = 1;
        } else if (hr != S_OK) {
            report(err, file, "no section '" + printable(section) + "'");
            status = 1;
        }
    }
    if (status == 0 && control != nullptr && control->m_hWnd != nullptr) {
        for (const std::string& name : args.values("command")) {
            KVTBstr command(WidePath(name).c_str());
            CEnsemblePrintManager* printing = control->_PrintManager();
            const std::uint64_t jobs = printing != nullptr ? printing->JobsEnded() : 0;
            const HRESULT hr = control->ExecuteCommand(command);
            // Every job the command started has ended and been let go of.
            if (!Settle(*control, err, file)) {
                status = 1;
                break;
            }
            const bool jobFailed =
                printing != nullptr && printing->JobsEnded() != jobs && FAILED(printing->LastJobResult());
            if (hr == S_FALSE || jobFailed) {
                report(err, file, "the command " + printable(name) + " was not carried out");
                status = 1;
                break;
            }
        }
    }
    if (status == 0 && (control == nullptr || control->m_hWnd == nullptr))
        status = 1;
    if (status == 0) {
        KVTPlatform::DispatchPendingMessages();
        // The events went to standard output: when they could not, no
        // snapshot is put in place.
        status = outputWritten(out, err);
    }
    // A command that failed writes nothing.
    if (status == 0) {
        const bool written =
            toOutput ? KVTPlatform::WriteWindowPngTo(hosted.frame.window(),
                                                     [&out](const unsigned char* data, std::size_t length) {
                                                         out.write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(length));
                                                         return static_cast<bool>(out);
                                                     }) != FALSE &&
                           static_cast<bool>(out.flush())
                     : KVTPlatform::WriteWindowPng(hosted.frame.window(), WidePath(snapshot).c_str(), outputRule(args)) !=
                           FALSE;
        if (!written) {
            const std::wstring failure = KVTPlatform::LastOutputFailure();
            if (!toOutput && !failure.empty())
                reportOutputFailure(err, failure.c_str());
            else
                report(err, toOutput ? "standard output" : snapshot,
                       "cannot write the snapshot" + (toOutput ? outputFailureReason(out) : std::string()));
            status = 1;
        }
    }
    // With any event raised while the snapshot was drawn.
    return status == 0 ? outputWritten(out, err) : status;
}

namespace {

// The job's PDF was put at the target (not something that came there
// meanwhile, which stays as it was).
bool Written(COvEnsembleViewer& control, const std::filesystem::path& target)
{
    std::error_code failure;
    CEnsemblePrintManager* manager = control._PrintManager();
    return manager != nullptr && manager->documentWritten() && std::filesystem::is_regular_file(target, failure);
}

// The print dialog's copies box takes 1 to 500; its section list box 254
// characters.
constexpr long MaxDialogCopies = 500;
constexpr std::size_t MaxDialogSectionList = 254;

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
    // What becomes of a file at the target is the caller's to say.
    PrinterOutput(const std::wstring& target, bool isFolder, KVTPlatform::OutputExisting existing)
        : _printer(DefaultPrinter())
    {
        _pointed = KVTPlatform::AdjustPrinter(_printer, [&](KVTPlatform::PrinterSetup& setup) {
            _output = setup.output;
            _isFolder = setup.outputIsFolder;
            _existing = setup.outputExisting;
            setup.output = target;
            setup.outputIsFolder = isFolder;
            setup.outputExisting = existing;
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

// What a print makes, in the order it is made (taken apart last first).
struct Printing {
    ViewStage stage;
    std::optional<PrintStage> stand;
    std::optional<PrinterOutput> output;
    HostedControl hosted;
};

// A print left for the process's end, where a leak check still reaches it.
Printing* volatile PrintLeftToTheEnd = nullptr;

// The program leaves the control, its document and the stand-ins to the
// process's end rather than take them apart, 50 to 120 ms of a large
// package: by the command's end every job has ended and been let go (its
// PDF in place or gone, its snapshot gone), the log and the settings were
// written as they changed, and what the teardown undoes lives in this
// process. A control still at work is taken apart as before, and so is a
// document with files of its own in the temporary folder, which go with it.
void EndPrint(std::unique_ptr<Printing>& print)
{
    COvEnsembleViewer* const control = print->hosted.control;
    if (!endingWithItsCommand() || control == nullptr || control->m_state == nullptr || Working(*control))
        return;
    // The printer-support run, when it has ended, is joined: no thread of
    // the control is left unjoined (a thread checker calls that a leak).
    if (control->m_printManager != nullptr && !control->m_printManager->JoinEndedPrinterSupport())
        return;
    if (control->m_document != nullptr) {
        const auto* document = dynamic_cast<const OvBaseDocumentImp*>(control->m_document);
        if (document == nullptr || document->holdsMadeFiles())
            return;
    }
    PrintLeftToTheEnd = print.release();
}

// `ensemble print --batch JOB.xml`: the job's first package opened in the
// control, then the control's batch over the job from that package on.
int runPrintBatch(const Arguments& args, const std::string& job, std::ostream& out, std::ostream& err)
{
    if (const std::optional<int> status = standardStreamRefused(PrintCommand, "--batch", job, true, err))
        return *status;
    if (!readableFile(job, err))
        return 1;
    std::error_code failure;
    // The job's folder by its own path, not through the current folder
    // (".."): the log beside the job stays reachable when the current
    // folder goes while the batch runs.
    std::filesystem::path absolute = std::filesystem::absolute(job, failure);
    if (!failure)
        absolute = std::filesystem::canonical(absolute.parent_path(), failure) / absolute.filename();
    // Said before the current folder is asked, which clears the failure.
    if (failure) {
        report(err, job, failure.message());
        return 1;
    }
    const std::filesystem::path folder = std::filesystem::current_path(failure);
    if (failure) {
        report(err, job, failure.message());
        return 1;
    }
    if (!UseModuleFolder(err))
        return 1;
    const DialogEcho echo(args.verbose);
    auto print = std::make_unique<Printing>();
    ViewStage& stage = print->stage;
    const std::wstring jobPath = WidePath(absolute.string());
    std::vector<CBatchPrintProp> entries;
    std::int32_t items = 0;
    HRESULT read = E_FAIL;
    std::wstring reason;
    std::vector<OvSkippedBatchItem> skipped;
    try {
        read = OvReadBatchConfiguration(jobPath.c_str(), entries, items, &reason, &skipped);
    } catch (const KVTCore::KVTException& e) {
        reason = e.message();
        if (args.verbose)
            trace(err, e);
    }
    if (FAILED(read)) {
        report(err, job,
               "no batch job file that can be read" + (reason.empty() ? std::string() : ": " + shownText(reason.c_str())));
        return 1;
    }
    // An item the batch skips prints nothing: it is said, logged as failed
    // (the control's batch passes over it without a word), ahead of the
    // batch's own entries, and counted.
    std::vector<std::wstring> skips;
    for (const OvSkippedBatchItem& item : skipped) {
        const std::wstring name = L"KVT_File " + std::to_wstring(item.index + 1);
        const std::wstring said =
            name +
            (item.missing != nullptr ? L" has no " + std::wstring(item.missing) + L" attribute"
                                     : std::wstring(L" cannot be read")) +
            L", skipped";
        report(err, job, shownText(said.c_str()));
        skips.push_back(OvBatchFailureText(item.path.empty() ? name : item.path, said));
    }
    if (entries.empty() && skips.empty()) {
        err << "ensemble: " << printable(job) << ": names no packages\n";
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
        report(err, log.string(),
               "cannot write the log: " + (logFailure.empty() ? std::string("it is the job file") : shownText(logFailure.c_str())));
        return 1;
    }
    // Every batch ends with its count, the log's failures said first.
    const auto ended = [&](std::int32_t printed, std::int32_t failed, const std::wstring& logCut, int status) {
        if (!logCut.empty()) {
            report(err, log.string(), "the log could not be written whole: " + shownText(logCut.c_str()));
            status = 1;
        }
        err << "ensemble: " << printed << " printed, " << failed << " failed (see '" << printable(log.string()) << "')\n";
        return failed != 0 ? 1 : status;
    };
    std::wstring skipsCut;
    for (const std::wstring& line : skips)
        if (skipsCut.empty())
            KVTPlatform::AppendWideText(logPath.c_str(), line.c_str(), &skipsCut);
    if (entries.empty())
        return ended(0, static_cast<std::int32_t>(skips.size()), skipsCut, 1);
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
    print->stand.emplace(stage);
    // A folder output never replaces: " (2)" is added instead.
    const PrinterOutput& output =
        print->output.emplace(WidePath(folder.string()), true, KVTPlatform::OutputExisting::Refuse);
    if (!output.pointed()) {
        report(err, job, "no PDF printer");
        return 1;
    }
    const std::string native = NativePath(first);
    HostedControl& hosted = print->hosted;
    if (!hosted.make(L"ensemble print", 1024, 768, out, err, false, nullptr, native))
        return 1;
    // A first package that does not open is the log's to tell; the batch
    // goes on with the others. Only a regular file is opened: a FIFO would
    // hold the open.
    if (!entries.front().refusal && std::filesystem::is_regular_file(native, failure))
        hosted.open(std::filesystem::path(native), native, err);
    KVTBstr path(jobPath.c_str());
    int status = 0;
    try {
        hosted.control->StartBatchPrint(path, 0);
    } catch (const KVTCore::KVTException& e) {
        report(err, job, "the batch stopped: " + shownText(e.message()));
        if (args.verbose)
            trace(err, e);
        status = 1;
    }
    KVTPlatform::DispatchPendingMessages();
    // A log that could not be written whole is no record of the run.
    status = ended(hosted.control->m_batchPrinted,
                   hosted.control->m_batchFailed + static_cast<std::int32_t>(skips.size()),
                   skipsCut.empty() ? hosted.control->m_logFailure : skipsCut, status);
    out.flush();
    EndPrint(print);
    return status;
}

} // namespace

int runPrint(const Arguments& args, std::ostream& out, std::ostream& err)
{
    // A print reads no drawing record: its pages go to the file as drawn.
    struct RecordsOff {
        const bool kept = KVTPlatform::DrawingRecordsKept();
        RecordsOff() { KVTPlatform::KeepDrawingRecords(false); }
        ~RecordsOff() { KVTPlatform::KeepDrawingRecords(kept); }
        RecordsOff(const RecordsOff&) = delete;
        RecordsOff& operator=(const RecordsOff&) = delete;
    } recordsOff;
    const std::string* job = args.value("batch");
    const std::string* pdfOption = args.value("pdf");
    const std::string* sectionsOption = args.value("sections");
    const std::string* copiesOption = args.value("copies");
    const bool password = args.has("password") || args.has("password-file");
    if (job != nullptr) {
        if (!args.operands.empty() || pdfOption != nullptr || sectionsOption != nullptr || copiesOption != nullptr ||
            password || args.has("force"))
            return usageError(PrintCommand, "--batch takes no FILE and no other option", err);
        return runPrintBatch(args, *job, out, err);
    }
    if (args.operands.empty())
        return usageError(PrintCommand, "FILE is missing", err);
    if (pdfOption == nullptr)
        return usageError(PrintCommand, "option '--pdf' is required", err);
    if (const std::optional<int> status = standardStreamRefused(PrintCommand, args, err))
        return *status;
    if (const std::optional<int> status = standardStreamRefused(PrintCommand, "--pdf", *pdfOption, false, err))
        return *status;
    long copyCount = 1;
    // What the dialog would change or cut without a word is refused here.
    if (copiesOption != nullptr && !wholeNumber(*copiesOption, 1, MaxDialogCopies, copyCount))
        return usageError(PrintCommand, "option '--copies' takes a whole number from 1 to " +
                                            std::to_string(MaxDialogCopies) + ", not '" + printable(*copiesOption) +
                                            "'",
                          err);
    std::optional<std::wstring> sections, copies;
    if (sectionsOption != nullptr)
        sections = WidePath(*sectionsOption);
    if (copiesOption != nullptr)
        copies = std::to_wstring(copyCount);
    // Said under the package's name, as the dialog's own refusal is.
    if (sections && sections->size() > MaxDialogSectionList) {
        report(err, args.operands[0],
               "the section list has " + std::to_string(sections->size()) + " characters; the print dialog takes " +
                   std::to_string(MaxDialogSectionList));
        return 1;
    }
    // A list of other characters is the dialog's to refuse, with its message.
    const std::wstring separator = DialogListSeparator();
    if (sections && sections->find_first_not_of(L"0123456789- \t" + separator) == std::wstring::npos &&
        !OvSectionRangeIsWhole(*sections, separator, L"-")) {
        report(err, args.operands[0],
               "The list of sections is not valid: the print dialog cannot take '" + printable(*sectionsOption) +
                   "' whole (numbers and ranges, such as 1-3,5)");
        return 1;
    }
    std::optional<std::string> packagePassword;
    if (const std::optional<int> status = passwordOf(PrintCommand, args, packagePassword, err))
        return *status;
    const std::string& file = args.operands[0];
    const std::string& pdf = *pdfOption;
    std::filesystem::path absolute;
    if (!ExistingFile(file, absolute, err) || !outputAllowed(args, pdf, err))
        return 1;
    std::error_code failure;
    const std::filesystem::path target = std::filesystem::absolute(pdf, failure);
    if (failure) {
        report(err, pdf, failure.message());
        return 1;
    }
    if (!UseModuleFolder(err))
        return 1;
    const DialogEcho echo(args.verbose);
    auto print = std::make_unique<Printing>();
    print->stage.hostFor(WidePath(absolute.filename().string()));
    print->stand.emplace(print->stage);
    int status = 0;
    bool written = false;
    {
        const PrinterOutput& output = print->output.emplace(WidePath(target.string()), false, outputRule(args));
        HostedControl& hosted = print->hosted;
        if (!output.pointed()) {
            report(err, file, "no PDF printer");
            status = 1;
        } else if (!hosted.make(L"ensemble print", 1024, 768, out, err, false,
                                packagePassword ? &*packagePassword : nullptr, file) ||
                   !hosted.open(absolute, file, err)) {
            status = 1;
        }
        COvEnsembleViewer* const control = hosted.control;
        // What the dialog says when it refuses the list is the failure's reason.
        std::wstring refusal;
        if (status == 0 && (sections || copies)) {
            const std::size_t boxesBefore = KVTPlatform::MessageBoxCalls().size();
            KVTPlatform::ScriptUi(
                PrintDialogUser(output.printer(), sections ? &*sections : nullptr, copies ? &*copies : nullptr));
            const HRESULT shown = control->ShowPrintDialog();
            KVTPlatform::ScriptUi({});
            // The job runs on the print thread, however long it takes; its
            // end is posted here.
            HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            while (control->m_state->test(OvViewerBusy))
                KVTPlatform::WaitWithMessageLoop(never, 5);
            CloseHandle(never);
            KVTPlatform::DispatchPendingMessages();
            written = shown == S_OK && Written(*control, target);
            const std::vector<KVTPlatform::MessageBoxCall> boxes = KVTPlatform::MessageBoxCalls();
            if (!written && boxes.size() > boxesBefore)
                refusal = boxes.back().text;
        } else if (status == 0) {
            // ShellPrint returns once the job has ended and been released.
            const HRESULT printed = control->ShellPrint(nullptr);
            KVTPlatform::DispatchPendingMessages();
            written = SUCCEEDED(printed) && Written(*control, target);
        }
        if (status == 0 && !written) {
            const std::wstring reason = KVTPlatform::LastOutputFailure();
            // The printer writes the target made absolute: named as given.
            const std::wstring named = WidePath(target.string()) + L": ";
            if (reason.compare(0, named.size(), named) == 0)
                report(err, pdf, shownText(reason.c_str() + named.size()));
            else if (!reason.empty())
                reportOutputFailure(err, reason.c_str());
            else if (!refusal.empty())
                report(err, file, shownText(refusal.c_str()));
            else
                report(err, file, "printing failed");
            status = 1;
        }
    }
    // A failed print leaves nothing: its work file went, and what is at
    // the target now is not its own.
    out.flush();
    EndPrint(print);
    return status;
}

} // namespace EnsembleCli
