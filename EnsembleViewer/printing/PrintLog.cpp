// The entries a synchronous batch run writes into the viewer's log, one
// text per write through the control's log writer; and the stand-in of the
// host's document-title service.

#include "EnsembleViewer/printing/PrintHost.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "platform/com/ClassRegistry.h"

#include <atomic>
#include <cstdio>
#include <cwchar>

namespace {

std::time_t SystemClock() { return std::time(nullptr); }
// Never holds null: it starts at the system clock and SetPrintClock swaps null for that same
// default, so OvPrintTimeText calls the loaded pointer without a check. Being atomic, it can be
// replaced while another thread writes a log entry.
std::atomic<OvPrintClock> Clock{&SystemClock};

} // namespace

// The run-time's ctime form: "Www Mmm dd hh:mm:ss yyyy\n".
std::wstring OvPrintTimeText()
{
    static constexpr const wchar_t* Days[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static constexpr const wchar_t* Months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                                L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    const std::time_t now = Clock.load()();
    std::tm local{};
    // Fills the local record instead of the C library's shared one. A failed conversion still
    // yields the newline, so the entry keeps its line end.
    if (localtime_r(&now, &local) == nullptr)
        return L"\n";
    // The day is padded to three columns, which also supplies the gap after the month: tm_mon 0,
    // tm_mday 5 and tm_year 124 give "Jan  5" and 2024. With a four-digit year the text takes 25
    // characters plus the terminator.
    wchar_t text[64];
    std::swprintf(text, 64, L"%ls %ls%3d %.2d:%.2d:%.2d %d\n", Days[local.tm_wday % 7], Months[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
    return text;
}

namespace {

// Replaces each "%d" and "%s" in order and "%%" by "%".
std::wstring Format(const wchar_t* format, std::initializer_list<std::wstring> values)
{
    // Values arrive as text, so "%d" and "%s" work alike and only their order counts. Inserted
    // text is not scanned again, so a "%s" within a document title stays as it is. A placeholder
    // without a value vanishes; surplus values are ignored.
    std::wstring out;
    auto next = values.begin();
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        if (p[0] == L'%' && (p[1] == L'd' || p[1] == L's')) {
            if (next != values.end())
                out += *next++;
            // Skips the letter; the loop's own step then moves past it.
            ++p;
        } else if (p[0] == L'%' && p[1] == L'%') {
            out.push_back(L'%');
            ++p;
        } else {
            // A "%" before any other character, or at the very end, is copied unchanged.
            out.push_back(*p);
        }
    }
    return out;
}

std::wstring Text(const OvOwnedText& text) { return text ? *text : std::wstring(); }

} // namespace

// Returns the clock that was in use, so a caller can put it back later.
OvPrintClock SetPrintClock(OvPrintClock clock) noexcept { return Clock.exchange(clock ? clock : &SystemClock); }

// Collects the whole header before its single write. Without a viewer or settings nothing is
// logged.
void CEnsemblePrintManager::LogHeader(const wchar_t* title)
{
    IEnsembleViewer* inner = _internal();
    if (inner == nullptr || !_settings)
        return;
    const CommonPrintProperties& s = *_settings;
    const std::wstring name(title != nullptr ? title : L"");
    // The time text brings its own newline, so a blank line already follows before the second
    // "\r\n".
    std::wstring entry = Format(L"\r\n\t Started Printing KVT File: \"%s\". Start Time: %s\r\n\r\n", {name, OvPrintTimeText()});
    entry += Format(L"\t \t Printing To    : %s\r\n", {Text(s.printerName)});
    entry += Format(L"\t \t Paper Size     : %d X %d\r\n", {std::to_wstring(s.paperWidth), std::to_wstring(s.paperHeight)});
    // Any value other than 0 and 1 shows the range text from the settings.
    const std::wstring range = s.printRange == 0 ? L"All Pages" : s.printRange == 1 ? L"Current Page"
                                                                                  : std::wstring(s.printRangeText);
    entry += Format(L"\t \t Print Range    : %s\r\n", {range});
    entry += Format(L"\t \t No Of Copies   : %d\r\n", {std::to_wstring(s.copies)});
    // A scale of 75 with printHow 0 reads "75 %, Tile Pages".
    entry += Format(L"\t \t Scale          : %d %%, %s (Not Applicable For 3D Sections)\r\n",
                    {std::to_wstring(s.printScale), s.printHow == 0 ? L"Tile Pages" : L"Clip Pages"});
    static constexpr const wchar_t* Placements[] = {L"PhysicalPaperCenter", L"PrinterMarginCenter", L"UpperLeft",
                                                    L"UpperRight",          L"LowerLeft",           L"LowerRight"};
    // The bounds match the six names above: 2 gives "UpperLeft", while 6 or a negative value
    // leaves the line out.
    if (s.pplsvpPlacementModifier >= 0 && s.pplsvpPlacementModifier <= 5)
        entry += Format(L"\t \t Print Alignment: %s (Not Applicable For 3D Sections)\r\n",
                        {Placements[s.pplsvpPlacementModifier]});
    entry += Format(L"\t \t Orientation    : %s\r\n",
                    {s.orientation == 2 ? L"Landscape" : s.orientation == 1 ? L"Portrait" : L"OrientationUnknown"});
    entry += Format(L"\t \t Print Color    : %s\r\n \r\n",
                    {s.printColor == 0 ? L"Color" : s.printColor == 1 ? L"BlackandWhite" : L"GrayScale"});
    inner->appendToViewerLog(entry.c_str());
}

// The format must name the step first and the time second, since values are matched by position.
void CEnsemblePrintManager::LogSection(const wchar_t* format, int step)
{
    if (IEnsembleViewer* inner = _internal())
        inner->appendToViewerLog(Format(format, {std::to_wstring(step), OvPrintTimeText()}).c_str());
}

// Needs no settings, unlike LogHeader. Both texts take the title, then the time.
void CEnsemblePrintManager::LogEnd(bool aborted, const wchar_t* title)
{
    IEnsembleViewer* inner = _internal();
    if (inner == nullptr)
        return;
    const std::wstring name(title != nullptr ? title : L"");
    inner->appendToViewerLog(Format(aborted ? L"\t Aborted Printing KVT file: \"%s\" . End Time: %s\r\n\r\n"
                                            : L"\t Finished Printing KVT file: \"%s\" . End Time: %s\r\n\r\n",
                                    {name, OvPrintTimeText()})
                                 .c_str());
}

// In a batch run _startDocument passes the output's own reason, if any, followed by the printer
// message. A null reason leaves the text after "due to" empty.
void CEnsemblePrintManager::LogFailure(const wchar_t* reason)
{
    if (IEnsembleViewer* inner = _internal())
        inner->appendToViewerLog(
            Format(L"\r\n\t Status: Failure, Failed due to %s\r\n\r\n", {reason != nullptr ? reason : L""}).c_str());
}

void CEnsemblePrintManager::LogOutput(const std::wstring& file)
{
    if (IEnsembleViewer* inner = _internal(); inner != nullptr && !file.empty())
        inner->appendToViewerLog(Format(L"\t \t Output File    : \"%s\"\r\n\r\n", {file}).c_str());
}

// ---- the title service's stand-in ----

namespace {

// Answers DocumentTitle with a preset result, and with the last part of the name as title.
class TitleStandIn final : public KVTComObject<IOvDocumentTitleService> {
public:
    TitleStandIn(HRESULT answer, bool titleOnFailure) : _answer(answer), _titleOnFailure(titleOnFailure) {}
    HRESULT TitleOf(BSTR name, BSTR* title) override
    {
        if (title == nullptr)
            return E_POINTER;
        *title = nullptr;
        // A failure that still carries a title is a case of its own: _beginJob refuses an ordinary
        // request only then, but a shell print on any failure.
        if (SUCCEEDED(_answer) || _titleOnFailure) {
            std::wstring text(name != nullptr ? name : L"");
            // Cuts after the last separator of either kind: "a/b\c.x" becomes "c.x". A name
            // without one stays whole, and one ending in a separator becomes empty.
            if (std::size_t at = text.find_last_of(L"/\\"); at != std::wstring::npos)
                text.erase(0, at + 1);
            *title = SysAllocString(text.c_str());
        }
        return _answer;
    }

private:
    HRESULT _answer;
    bool _titleOnFailure;
};

} // namespace

// Both arguments are captured by value, so every object created under this registration gives the
// same answer.
HRESULT OvDocumentTitleStandIn::Register(HRESULT answer, bool titleOnFailure)
{
    return KVTRegisterClass(CLSID_OvDocumentTitleService, L"OvCommon.OvDocumentTitle.1", L"OvCommon.OvDocumentTitle",
                            [answer, titleOnFailure](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                                if (out == nullptr)
                                    return E_POINTER;
                                *out = nullptr;
                                if (outer != nullptr)
                                    return CLASS_E_NOAGGREGATION;
                                TitleStandIn* made =
                                    KVTComObject<IOvDocumentTitleService>::Create<TitleStandIn>(answer, titleOnFailure);
                                if (made == nullptr)
                                    return E_OUTOFMEMORY;
                                const HRESULT hr = made->QueryInterface(iid, out);
                                // Drops the creation reference. After a successful query the
                                // caller's reference keeps the object alive; after a failed one
                                // the object goes here.
                                made->Release();
                                return hr;
                            });
}

void OvDocumentTitleStandIn::Unregister() { KVTUnregisterClass(CLSID_OvDocumentTitleService); }
