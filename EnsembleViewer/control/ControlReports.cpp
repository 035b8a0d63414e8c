// Error and warning reports: a category and a code become a text of the
// locale resource module; the report is shown in a dialog on the
// user-interface thread (collected while a document loads), or becomes a
// line of the log when the host asks for one.

#include "EnsembleViewer/control/CheckBoxWarningDialog.h"
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ErrorDialog.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Utf16.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/LogWriter.h"

#include <string_view>

#define KVT_SOURCE_UNIT L"EnsembleViewer/control/ControlReports"

namespace {

// One report text, found by category and code together. The name goes with a warning as its second
// text; the locale number is turned into words only when a report is looked up.
struct ErrorRow {
    std::uint32_t category;
    std::uint32_t code;
    const wchar_t* name;
    std::int32_t text; // locale string
};

// Spellings are the names reports have always carried.
constexpr ErrorRow ErrorRows[] = {
    {1, 0, L"Minor Kvt Version", 325},
    {1, 1, L"Path Not Found", 299},
    {1, 2, L"Unknown Doc Interface", 326},
    {1, 3, L"Unknown File Type", 292},
    {1, 4, L"Print Failed", 20045},
    {1, 5, L"Max Tiles Errror", 20005},
    {1, 6, L"Major Kvt Version", 337},
    {1, 7, L"Unknown Doc Interface Full", 327},
    {1, 8, L"Displaying", 301},
    {1, 9, L"Toolkit Exception", 301},
    {1, 10, L"Out of Memory", 303},
    {1, 11, L"Save", 987},
    {1, 12, L"Save State", 295},
    {1, 13, L"Restore State", 296},
    {1, 14, L"Corrupt File", 294},
    {1, 15, L"Start up", 324},
    {1, 16, L"Other", 323},
    {1, 17, L"Bad or Missing Password", 263},
    {6, 10, L"LaminaGeneric1", 313},
    {6, 11, L"LaminaGeneric2", 314},
    {6, 12, L"LaminaGeneric3", 315},
    {6, 13, L"LaminaGeneric4", 316},
    {6, 14, L"LaminaGeneric5", 317},
    {6, 15, L"LaminaGeneric6", 318},
    {6, 16, L"LaminaGeneric7", 319},
    {6, 17, L"LaminaGeneric8", 320},
    {6, 18, L"LaminaGeneric9", 321},
};

// ReportError falls back on this text when the table has no row for the pair. ReportWarning has no
// such fallback and drops the report.
constexpr UINT UnknownErrorText = 336;
constexpr std::size_t LogLineUnits = 1024; // the terminator included

// Packs the pair into one map key, the category in the high 32 bits and the size of the code in
// the low ones. The sign of the code is lost on purpose of the lookup: category 6 with code -10
// gives the same key as 6 with 10, the row LaminaGeneric1.
std::uint64_t ErrorKey(std::int32_t category, std::int32_t code) noexcept
{
    // The negation is done unsigned, because negating the smallest 32-bit integer as a signed
    // value would overflow.
    const auto magnitude = code < 0 ? 0u - static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(code);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(category)) << 32) + magnitude;
}

// The returned BSTR belongs to the caller. A failed allocation leaves as an exception, so the
// result is never null.
BSTR CopyText(std::wstring_view text)
{
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (copy == nullptr)
        KVT_THROW(KVTMemoryException, L"Could not allocate BSTR object", "COvEnsembleViewer::LookupErrorText");
    return copy;
}

// A log line in its buffer: cut to the buffer, never through a surrogate
// pair.
std::wstring LogLine(std::wstring line)
{
    // Room is kept for the terminator, so a line of 1024 units or more is cut to 1023. When the
    // last kept unit opens a surrogate pair it goes too, leaving 1022.
    if (line.size() >= LogLineUnits) {
        std::size_t keep = LogLineUnits - 1;
        if (KVTCore::KVTIsHighSurrogate(static_cast<std::uint32_t>(line[keep - 1])))
            --keep;
        line.resize(keep);
    }
    return line;
}

// A report from a thread that never joined an apartment still makes its
// objects: the thread joins one for the call.
class CallApartment {
public:
    // COM counts successful calls per thread, and a thread already in the multithreaded apartment
    // succeeds again, so each success needs its own CoUninitialize. A thread in a single-threaded
    // apartment gets a failure here: its apartment serves the call and must not be left.
    CallApartment() noexcept : _joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    CallApartment(const CallApartment&) = delete;
    CallApartment& operator=(const CallApartment&) = delete;
    ~CallApartment()
    {
        if (_joined)
            CoUninitialize();
    }

private:
    bool _joined;
};

// A null BSTR is an empty text by convention; the stored length is used, so embedded null units
// survive.
std::wstring ReportText(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

} // namespace

// Finds the row for a category and code, then loads its text in the user's language. False means
// no such row, and leaves both outputs as they were. A name handed out is a fresh copy that the
// caller must free.
bool COvEnsembleViewer::LookupErrorText(std::int32_t category, std::int32_t code, std::wstring& text, BSTR* name)
{
    std::pair<std::int32_t, BSTR>* entry = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(m_errorQueueLock);
        // The table is filled by the first lookup, under the lock, so that two threads reporting
        // at once do not both fill it.
        if (m_errorTexts.empty()) {
            for (const ErrorRow& row : ErrorRows) {
                auto* record = new std::pair<std::int32_t, BSTR>(row.text, nullptr);
                try {
                    record->second = CopyText(row.name);
                    m_errorTexts.emplace(ErrorKey(static_cast<std::int32_t>(row.category),
                                                  static_cast<std::int32_t>(row.code)),
                                         record);
                } catch (...) {
                    delete record;
                    throw;
                }
            }
        }
        auto at = m_errorTexts.find(ErrorKey(category, code));
        if (at == m_errorTexts.end() || at->second == nullptr)
            return false;
        // The row is read after the lock is released, so records in the map must not be deleted
        // while a lookup can still be running.
        entry = at->second;
    }
    text = LoadLocaleString(localeResourceModule(), static_cast<UINT>(entry->first));
    if (name != nullptr)
        *name = CopyText(ReportText(entry->second));
    return true;
}

// Takes over the detail: it is deleted here if the lookup throws, otherwise it goes into a record.
// An unknown code is still reported, with the general text.
void COvEnsembleViewer::ReportError(std::int32_t severity, std::int32_t category, std::int32_t code,
                                    ErrorDetail* detail)
{
    std::wstring text;
    BSTR name = nullptr;
    try {
        if (!LookupErrorText(category, code, text, &name))
            text = LoadLocaleString(localeResourceModule(), UnknownErrorText);
        // The error record has no use for the name. It is still null when no row was found, which
        // SysFreeString accepts.
        SysFreeString(name);
    } catch (...) {
        delete detail;
        throw;
    }
    BSTR message = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // Errors of severity 2 join the collection while one exists; any other severity is shown at
    // once. The pointer is tested and used under one lock, so the collection cannot be taken away
    // in between by code that holds it.
    if (severity == 2) {
        std::lock_guard<std::recursive_mutex> hold(m_errorQueueLock);
        if (m_liveErrors != nullptr) {
            m_liveErrors->AddRecord(message, detail); // shown when the load ends
            return;
        }
    }
    // Reached with the queue lock released. Display can end in a wait for a dialog, and holding
    // the lock through it would block other threads that report.
    ErrorProcess process;
    process.AddRecord(message, detail);
    process.Display(this);
}

// Works like ReportError, but collects at severity 3 and passes the name along as well as the
// text.
void COvEnsembleViewer::ReportWarning(std::int32_t severity, std::int32_t category, std::int32_t code,
                                      ErrorDetail* detail)
{
    std::wstring text;
    KVTBstr name;
    bool known = false;
    try {
        known = LookupErrorText(category, code, text, name.out());
    } catch (...) {
        delete detail;
        throw;
    }
    // A warning without a row is dropped silently, and the detail has to go here because no record
    // will take it.
    if (!known) {
        delete detail;
        return;
    }
    const BYTE flag = code == 3 ? 1 : 0;
    if (severity == 3) {
        std::lock_guard<std::recursive_mutex> hold(m_errorQueueLock);
        if (m_liveErrors != nullptr) {
            m_liveErrors->AddWarningRecord(text.c_str(), name.get(), detail, flag);
            return;
        }
    }
    ErrorProcess process;
    process.AddWarningRecord(text.c_str(), name.get(), detail, flag);
    process.Display(this);
}

// Both kinds of report share _display; the item name and the window message tell them apart from
// there on.
void COvEnsembleViewer::DisplayError(const wchar_t* message, const wchar_t* detail)
{
    _display(L"ERROR", WM_VIEWER_ERROR, message, detail);
}

void COvEnsembleViewer::DisplayWarning(const wchar_t* message, const wchar_t* caption)
{
    _display(L"WARNING", WM_VIEWER_WARNING, message, caption);
}

// Packs the two texts into an arguments object, then either writes a log line or tells the
// container and has _onReport show the dialog. It may run on any thread.
void COvEnsembleViewer::_display(const wchar_t* item, UINT message, const wchar_t* text, const wchar_t* second)
{
    // Declared first so that it is destroyed last: the COM objects below must be released before
    // the thread leaves its apartment.
    CallApartment apartment;
    KVTComPtr<IOvErrorArgs> args;
    if (FAILED(CoCreateInstance(CLSID_OvErrorArgs, nullptr, CLSCTX_INPROC_SERVER, IID_IOvErrorArgs,
                                args.outVoid())) ||
        !args)
        return;
    {
        KVTBstr messageText(text);
        KVTBstr secondText(second);
        // A null text rightly gives a null BSTR. Only a null made from a real text means that
        // memory ran out.
        if ((text != nullptr && messageText.get() == nullptr) || (second != nullptr && secondText.get() == nullptr))
            KVT_THROW(KVTMemoryException, L"Could not allocate BSTR object", "COvEnsembleViewer::LookupErrorText");
        args->put_Message(messageText);
        args->put_Detail(secondText);
    }
    // Errors alone are remembered. "Not found" with the detail "a.txt" becomes "Not found
    // (a.txt)"; an empty detail adds no brackets.
    if (message == WM_VIEWER_ERROR)
        m_lastErrorText = std::wstring(text != nullptr ? text : L"") +
                          (second != nullptr && *second != L'\0' ? L" (" + std::wstring(second) + L")" : L"");
    // Logging replaces the other outlets: no event is posted and no dialog appears, so a host that
    // logs is not held up by one.
    if (m_logSwitch != 0) {
        const std::wstring first = text != nullptr ? text : L"";
        const std::wstring other = second != nullptr ? second : L"";
        AppendToLog(LogLine(message == WM_VIEWER_ERROR
                                ? L"\t Error Encountered \r\n\t " + first + L" : " + other + L"\r\n"
                                : L"\t Warning Encountered \r\n\t " + first + L"\r\n")
                        .c_str());
        return;
    }
    KVTVariant state, data;
    state.vt = VT_I4;
    state.lVal = 0;
    data.vt = VT_UNKNOWN;
    data.punkVal = args.get();
    // Clearing a VT_UNKNOWN variant releases its pointer, and args releases its own, so the object
    // needs a second reference.
    args->AddRef();
    PostUiEvent(item, state, data);
    HRESULT made = S_OK;
    // A posted record is deleted by _onReport, a sent one stays with its sender, and one that can
    // be neither posted nor sent is deleted below.
    OvViewerEventRecord* record = OvViewerEventRecord::named(item, made);
    if (record == nullptr)
        return;
    record->setData(data);
    // Posted on the user-interface thread, which never waits for its own
    // dialog; a worker waits until the dialog has been dealt with.
    if (GetCurrentThreadId() == uiThreadId())
        _postRecord(message, record);
    else if (CanPostPrivateMessage())
        _sendRecord(message, record);
    else
        delete record;
}

// Keeps the reason of the first failed write only, so later failures do not hide it. An empty path
// is not recorded as a failure.
void COvEnsembleViewer::AppendToLog(const wchar_t* line)
{
    std::wstring reason;
    if (!KVTPlatform::AppendWideText(m_logPath.c_str(), line, &reason) && !m_logPath.empty() && m_logFailure.empty())
        m_logFailure = reason.empty() ? L"not written" : reason;
}

// Shows the dialog for a record made by _display. Returns 1 when the record carried usable
// arguments, 0 otherwise.
LRESULT COvEnsembleViewer::_onReport(UINT message, WPARAM wParam, OvViewerEventRecord* record)
{
    KVTComPtr<IOvErrorArgs> args;
    if (record != nullptr && (record->data.vt == VT_UNKNOWN || record->data.vt == VT_DISPATCH) &&
        record->data.punkVal != nullptr)
        record->data.punkVal->QueryInterface(IID_IOvErrorArgs, args.outVoid());
    if (!args) {
        // A sent record is still in use by the thread that waits for it, so only a posted one may
        // be deleted here.
        if (wParam != OvRecordSent)
            delete record;
        return 0;
    }
    // Nothing may be thrown out through the window procedure. After a failure the record is still
    // disposed of and the report counts as handled.
    try {
        KVTBstr text, second;
        args->get_Message(text.out());
        args->get_Detail(second.out());
        if (message == WM_VIEWER_ERROR) {
            // Without a host viewer this stays null and the dialog gets an empty product name.
            KVTBstr product;
            if (m_hostViewer != nullptr)
                m_hostViewer->get_ProductName(product.out());
            CErrorDialog dialog(localeResourceModule());
            dialog.SetTitledMessage(false, ReportText(text).c_str(), ReportText(second).c_str(), ReportText(product).c_str(), 1);
            dialog.DoModal(m_hWnd);
        } else if (record->name != nullptr && ReportText(record->name) == L"WARNING") {
            CCheckBoxWarningDialog dialog(localeResourceModule(), ReportText(second).c_str(), ReportText(text).c_str(),
                                          false);
            dialog.Attach(this);
            dialog.DoModal();
        }
    } catch (...) {
    }
    if (wParam != OvRecordSent)
        delete record;
    return 1;
}
