/*
 * Runs the preview part of a print dialog: it loads one section of the viewer at a time into a
 * presenter chosen by the section's type, works out how its page sits on the chosen paper, and
 * draws the page with its dimensions. Paging ends in ShowSection, which sets the section, its kind
 * and its presenter but lays nothing out; the page is marked as changed, and the next
 * UpdateSettings does the layout. The layout moves the preview window, fills the dialog's texts
 * and redraws. The load flags (busy, ready, aborted, cancel requested) are shared by paging,
 * loading and the two load buttons, and are read and written under one lock.
 */
#include "EnsembleViewer/printing/PrintPreviewManager.h"

#include "EnsembleViewer/printing/GridPreviewPresenterFactory.h"
#include "EnsembleViewer/printing/PrintQueries.h"
#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "platform/resources/Resources.h"
#include "platform/locale/Locale.h"
#include "platform/spooler/Spooler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwchar>

using namespace OvRes;

// Copies the format and puts the next value in place of "%d", so "%d of %d" with 3 and 7 gives "3
// of 7". When the values run out, a further "%d" is dropped; values left over are ignored. Other
// text, a lone "%" included, is copied as it stands.
std::wstring OvFormatInts(const std::wstring& format, std::initializer_list<long long> values)
{
    std::wstring out;
    auto next = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Both characters are taken in one step, so "%%d" comes out as "%d" and uses up no value.
        if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'%') {
            out.push_back(L'%');
            ++i;
        } else if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'd') {
            if (next != values.end())
                out += std::to_wstring(*next++);
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

namespace {

// A number with `decimals` places, as printf's "%.*f" writes it (the
// texts are set for every page shown: the wide printf cost more than the
// layout).
std::wstring fixedText(double value, int decimals)
{
    char digits[400]; // the largest double's digits, its sign and places
    // to_chars writes no terminating zero, so the text is bounded by the returned end. It also
    // ignores the locale: the decimal separator is a point. A failed conversion gives an empty
    // text.
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::wstring(digits, end) : std::wstring();
}

// "<a> x <b> <unit>", each with one decimal.
std::wstring formatted(double a, double b, const std::wstring& unit)
{
    return fixedText(a, 1) + L" x " + fixedText(b, 1) + L" " + unit;
}

// An inch (1) or millimetre (2) length in the other unit.
double converted(double value, int from, int to)
{
    if (from == to)
        return value;
    return from == 1 ? value * 25.4 : value / 25.4;
}

// The point is in the dialog's client coordinates; the by-value copy is turned into the control's.
// A point lying exactly on the right or bottom limit counts as inside.
bool inside(HWND control, HWND dialog, POINT point)
{
    // Must come before the mapping: MapWindowPoints reads a null window as the screen, so the test
    // would run against the wrong coordinates.
    if (control == nullptr)
        return false;
    MapWindowPoints(dialog, control, &point, 1);
    RECT client{};
    GetClientRect(control, &client);
    return point.x >= 0 && point.y >= 0 && point.x <= client.right && point.y <= client.bottom;
}

} // namespace

// The kind decides the layout and the miniature: 1 is laid out as a sheet, everything else from
// the dialog's paper, and 5 gets no miniature. The tests run in order, so a type containing both
// "lamina" and "corpus" is 1. The data type has to match in full, the other two anywhere in the
// text.
int CPrintPreviewManager::KindOf(const std::wstring& type)
{
    if (type.find(L"lamina") != std::wstring::npos)
        return 1;
    if (type == L"com.orvane.kvt.Data")
        return 4;
    if (type.find(L"corpus") != std::wstring::npos)
        return 2;
    return 5;
}

// Works on its own copy of the settings, so the changes a layout makes to orientation, scale and
// printer context stay out of the caller's object. The dialog is taken to be the preview window's
// parent. No section is loaded here; that waits for SetPageList, GoToPage or ShowSection.
CPrintPreviewManager::CPrintPreviewManager(HINSTANCE resources, const CommonPrintProperties& settings,
                                           IOvEnsembleViewer* viewer, HWND preview, SIZE dialogSize,
                                           OvPreviewDialog* dialog)
    : _viewer(viewer), _resources(resources), _dialogObject(dialog), _preview(preview)
{
    (void)dialogSize;
    if (_viewer != nullptr)
        _viewer->AddRef();
    _settings.CopyFrom(settings);
    _dialog = GetParent(preview);
    // The handles are kept in the same order as the control numbers in _used; _item relies on the
    // two arrays matching index by index.
    for (std::size_t i = 0; i < std::size(_used); ++i)
        _controls[i] = GetDlgItem(_dialog, _used[i]);
    _miniature = GetDlgItem(_dialog, CtlMiniature);
    MapWindowPoints(preview, _dialog, &_previewOrigin, 1);
    if (HWND area = GetDlgItem(_dialog, CtlPreview)) {
        GetClientRect(area, &_previewArea);
        // A RECT is passed as its two corner points, so the area ends up in dialog coordinates,
        // where _otherLayout places its page.
        MapWindowPoints(area, _dialog, reinterpret_cast<POINT*>(&_previewArea), 2);
    }
    // The first six bitmaps are the frames of the busy animation, the last two the faces of the
    // stop and load buttons. One that does not load stays null, which the destructor allows for.
    for (int i = 0; i < 8; ++i)
        _bitmaps[i] = static_cast<HBITMAP>(LoadImageW(_resources, MAKEINTRESOURCEW(static_cast<WORD>(BmpBusyFirst + i)),
                                                      IMAGE_BITMAP, 0, 0,
                                                      LR_DEFAULTSIZE | LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS));
    SendMessageW(GetDlgItem(_dialog, CtlStopLoad), BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(_bitmaps[6]));
    SendMessageW(GetDlgItem(_dialog, CtlLoad), BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(_bitmaps[7]));
    GetClientRect(preview, &_previewClient);
    // One presenter per type: sheets, models, then grid data.
    for (OvPresenterModule module : {OvPresenterModule::Lamina, OvPresenterModule::Corpus, OvPresenterModule::Grid}) {
        std::unique_ptr<PreviewPresenterFactory> factory(module == OvPresenterModule::Grid
                                                             ? new GridPreviewPresenterFactory
                                                             : CreatePreviewPresenterFactory(module));
        // A module without a factory is left out rather than failing the preview; ShowSection then
        // finds no presenter for sections of its type and answers false.
        if (!factory)
            continue;
        std::unique_ptr<PreviewPresenter> made(factory->build(_viewer, const_cast<CommonPrintProperties*>(&settings)));
        const wchar_t* type = factory->type();
        if (!made || type == nullptr)
            continue;
        made->attachWindow(preview);
        _presenters.emplace(type, std::move(made));
    }
    _collectSections();
    _pageList.clear();
    // MapWindowPoints converts in place, so the origin goes back to zero before it is mapped
    // again. Otherwise an offset of (20, 30) mapped above would become (40, 60).
    _previewOrigin = POINT{0, 0};
    MapWindowPoints(preview, _dialog, &_previewOrigin, 1);
    GetClientRect(preview, &_previewClient);
}

// The section is told first, as it would otherwise keep handlers pointing into a destroyed object.
// The presenters, which were built with the viewer, go before the manager's reference to it is
// released.
CPrintPreviewManager::~CPrintPreviewManager()
{
    if (_section != nullptr)
        _registerOn(_section, false);
    for (HBITMAP& b : _bitmaps)
        if (b != nullptr)
            DeleteObject(b);
    if (_miniatureFrame != nullptr)
        DeleteObject(_miniatureFrame);
    _presenters.clear();
    if (_viewer != nullptr)
        _viewer->Release();
}

// Gets the control's own C++ object through its private interface, which hands the address over in
// a VT_BYREF variant. The pointer is not counted: it is good only while _viewer keeps the control
// alive, so callers fetch it anew instead of storing it. Null when any step fails.
IEnsembleViewer* CPrintPreviewManager::_internal() const
{
    if (_viewer == nullptr)
        return nullptr;
    IOvEnsembleViewerPrivate* inner = nullptr;
    if (FAILED(_viewer->QueryInterface(IID_IOvEnsembleViewerPrivate, reinterpret_cast<void**>(&inner))) ||
        inner == nullptr)
        return nullptr;
    VARIANT address;
    VariantInit(&address);
    const HRESULT hr = inner->get_CObject(&address);
    // Released before the result is looked at, so the failure return below does not leak the
    // interface.
    inner->Release();
    if (FAILED(hr) || address.vt != VT_BYREF || address.byref == nullptr)
        return nullptr;
    return static_cast<IEnsembleViewer*>(address.byref);
}

// Builds the list that page numbers index: the viewer's sections sorted by their order value, not
// by their place in the viewer. With orders 3, 1, 2 the second section becomes page 0. It also
// notes the viewer's current section, which is shown when the page list is empty.
void CPrintPreviewManager::_collectSections()
{
    IEnsembleViewer* viewer = _internal();
    if (viewer == nullptr)
        return;
    std::multimap<double, std::unique_ptr<SectionRecord>> ordered; // equal orders keep their arrival
    const int count = viewer->GetSectionCount();
    for (int i = 0; i < count; ++i) {
        OvSection* s = viewer->GetSectionAt(i);
        if (s == nullptr)
            continue;
        auto record = std::make_unique<SectionRecord>();
        KVTCore::KVTString id;
        // A section whose name is missing or empty still gets a record, with a null reference, so
        // that it keeps its place in the numbering.
        if (SUCCEEDED(s->getId(id))) {
            const std::wstring text = OvUtil::TextOf(id);
            if (!text.empty())
                record->reference = KVTBstr(text.c_str());
        }
        s->getOrder(record->order);
        const double key = record->order;
        ordered.emplace(key, std::move(record));
    }
    for (auto& [order, record] : ordered)
        _sections.push_back(std::move(record));
    if (OvSection* current = viewer->currentSection()) {
        KVTCore::KVTString id;
        if (SUCCEEDED(current->getId(id))) {
            const std::wstring text = OvUtil::TextOf(id);
            _currentHref = text.empty() ? KVTBstr() : KVTBstr(text.c_str());
        }
    }
    // The first section with the current one's name gives the current page; without a match
    // _currentIndex keeps the value it had.
    for (std::size_t i = 0; i < _sections.size(); ++i)
        if (VarBstrCmp(_sections[i]->reference, _currentHref, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ) {
            _currentIndex = static_cast<int>(i);
            break;
        }
}

// Entries line up with the page numbers, so a section without a name gives an empty text instead
// of being left out.
std::vector<std::wstring> CPrintPreviewManager::sectionReferences() const
{
    std::vector<std::wstring> out;
    for (const auto& r : _sections)
        out.emplace_back(r->reference.get() != nullptr ? r->reference.get() : L"");
    return out;
}

// The lock covers one read or one write. A run of _set calls is therefore not a single step, and
// another thread may see the flags between two of them.
bool CPrintPreviewManager::_flag(int& flag) const
{
    std::lock_guard<std::mutex> hold(_lock);
    return flag != 0;
}

void CPrintPreviewManager::_set(int& flag, int value)
{
    std::lock_guard<std::mutex> hold(_lock);
    flag = value;
}

// Controls listed in _used come from the handles kept at construction; others are looked up in the
// dialog on each call.
HWND CPrintPreviewManager::_item(int control) const
{
    for (std::size_t i = 0; i < std::size(_used); ++i)
        if (_used[i] == control)
            return _controls[i];
    return GetDlgItem(_dialog, control);
}

void CPrintPreviewManager::_show(int control, bool shown) { ShowWindow(_item(control), shown ? SW_SHOW : SW_HIDE); }

void CPrintPreviewManager::_setText(int control, const std::wstring& text)
{
    // Most texts stay as they were from page to page: setting one again
    // would only paint the same text again.
    HWND window = _item(control);
    // Two characters more than the text: one for the terminator and one to notice a longer text.
    // For "100%" the buffer holds 6, so a window showing "100%x" reports length 5, not 4, and is
    // set anew instead of being taken for equal after a cut.
    std::wstring shown(text.size() + 2, L'\0');
    const int length = GetWindowTextW(window, shown.data(), static_cast<int>(shown.size()));
    if (window != nullptr && length == static_cast<int>(text.size()) && shown.compare(0, text.size(), text) == 0)
        return;
    SetWindowTextW(window, text.c_str());
}

// Loads a text once and keeps it under its number. The buffer starts as zeros, so a text that
// cannot be loaded is kept as an empty one; a long one is cut at 511 characters.
const std::wstring& CPrintPreviewManager::_string(UINT id) const
{
    auto at = _strings.find(id);
    if (at == _strings.end()) {
        wchar_t buffer[512] = {};
        LoadStringW(_resources, id, buffer, 512);
        at = _strings.emplace(id, buffer).first;
    }
    return at->second;
}

// Does nothing for a null section or one that takes no message handlers.
void CPrintPreviewManager::_registerOn(OvSection* section, bool on)
{
    auto* dispatcher = dynamic_cast<KVTApplicationFramework::KVTAppSection*>(section);
    if (dispatcher == nullptr)
        return;
    // The object has a separate handler base for each of the three messages, each with its own
    // address. Registering and unregistering go through the same casts, so the pointers given back
    // are the ones that were registered.
    KVTApplicationFramework::KVTAppMessage::Handler* handlers[] = {
        static_cast<SectionLoadBeginMessage::Handler*>(this), static_cast<SectionLoadEndMessage::Handler*>(this),
        static_cast<SectionProgressMessage::Handler*>(this)};
    for (auto* h : handlers) {
        if (on)
            dispatcher->registerMessageHandler(h);
        else
            try {
                dispatcher->unregisterMessageHandler(h);
            } catch (const KVTCore::KVTException&) {
                // never registered there: nothing to take back
            }
    }
}

// Makes the named section the one on show and loads it into its type's presenter. False without a
// viewer, for a null or unknown name, for a type without a presenter and for an aborted load. Each
// way out clears _busy, which _moveTo sets before coming here; a new return that leaves it set
// would block paging.
bool CPrintPreviewManager::ShowSection(BSTR href)
{
    _set(_cancelRequested, 0);
    _set(_aborted, 0);
    _set(_ready, 0);
    IEnsembleViewer* viewer = _internal();
    if (viewer == nullptr) {
        _set(_busy, 0);
        return false;
    }
    OvSection* shown = href != nullptr ? viewer->FindSection(href) : nullptr;
    bool result = false;
    if (shown != nullptr) {
        // The section already on show is neither registered nor loaded a second time. A new layout
        // for it still follows, because _showCurrentPage marks the page as changed.
        if (shown == _section) {
            _set(_aborted, 0);
            _set(_ready, 1);
            _show(CtlLoad, false);
            _set(_cancelRequested, 0);
            _set(_busy, 0);
            return true;
        }
        if (_section != nullptr)
            _registerOn(_section, false);
        _section = shown;
        // Registered before loadSection, so that the begin, progress and end messages of this very
        // load reach the handlers that run the animation and the stop button.
        _registerOn(_section, true);
        KVTCore::KVTString type;
        _section->getType(type);
        const std::wstring typeText = OvUtil::TextOf(type);
        kind = KindOf(typeText);
        auto at = _presenters.find(typeText);
        if (at == _presenters.end()) {
            // Without a presenter the pointer is cleared, so the previous section's presenter
            // cannot draw for this one. The code that uses it tests for null.
            presenter = nullptr;
            _set(_busy, 0);
            return false;
        }
        presenter = at->second.get();
        // E_ABORT is a load that was stopped: the load button appears so that the user can start
        // it again, and OnLeftButtonUp accepts that click because _aborted is set.
        if (presenter->loadSection(_section, 0) == E_ABORT) {
            _set(_ready, 0);
            _set(_aborted, 1);
            _show(CtlLoad, true);
            result = false;
        } else {
            _set(_aborted, 0);
            _set(_ready, 1);
            _show(CtlLoad, false);
            result = true;
        }
    }
    _set(_cancelRequested, 0);
    _set(_busy, 0);
    return result;
}

// _currentPage is an index into _sections, while _position is an index into _pageList. With the
// list {2, 5}, position 1 shows section 5. An empty list or an index out of range falls back to
// the viewer's current section.
void CPrintPreviewManager::_showCurrentPage()
{
    _show(CtlLoad, false);
    BSTR href = _pageList.empty() || _currentPage < 0 || static_cast<std::size_t>(_currentPage) >= _sections.size()
                    ? _currentHref.get()
                    : _sections[static_cast<std::size_t>(_currentPage)]->reference.get();
    ShowSection(href);
    if (_flag(_aborted))
        _show(CtlLoad, true);
    // Makes the next UpdateSettings lay out again even when the settings are equal, since the new
    // section may have another size.
    _pageChanged = true;
}

// The first and previous buttons go off at the start of the list, next and last at its end, and
// all four with one page or none. The counter is given the position from 1 and the page count:
// position 2 of 5 gives 3 and 5, an empty list 1 and 1.
void CPrintPreviewManager::_updateButtons()
{
    const int n = static_cast<int>(_pageList.size());
    bool first = true, previous = true, next = true, last = true;
    if (n <= 1)
        first = previous = next = last = false;
    else if (_position == 0)
        first = previous = false;
    else if (_position == n - 1)
        next = last = false;
    EnableWindow(_item(CtlFirstPage), first);
    EnableWindow(_item(CtlPreviousPage), previous);
    EnableWindow(_item(CtlNextPage), next);
    EnableWindow(_item(CtlLastPage), last);
    _setText(CtlPageCounter, OvFormatInts(_string(StrPageCounter), {_position + 1, std::max(n, 1)}));
}

// A request made while _busy is set is dropped, not queued. The position is held within the list,
// so going past either end shows the end page again.
void CPrintPreviewManager::_moveTo(int position)
{
    // The empty list has to leave here: the upper limit given to clamp would be -1, below its
    // lower limit, which clamp does not allow.
    if (_flag(_busy) || _pageList.empty())
        return;
    _set(_busy, 1);
    _position = std::clamp(position, 0, static_cast<int>(_pageList.size()) - 1);
    _currentPage = _pageList[static_cast<std::size_t>(_position)];
    _updateButtons();
    _showCurrentPage();
}

void CPrintPreviewManager::FirstPage() { _moveTo(0); }
void CPrintPreviewManager::LastPage() { _moveTo(static_cast<int>(_pageList.size()) - 1); }
void CPrintPreviewManager::PreviousPage() { _moveTo(_position - 1); }
void CPrintPreviewManager::NextPage() { _moveTo(_position + 1); }

// The index is a section's number, not a position in the list; the position is looked up from it
// and is meant to be found there. False means that this page is already on show and nothing was
// done.
bool CPrintPreviewManager::GoToPage(int index)
{
    if (index == _currentPage && _section != nullptr)
        return false;
    _currentPage = index;
    auto at = std::find(_pageList.begin(), _pageList.end(), index);
    _position = static_cast<int>(at - _pageList.begin());
    _pageChanged = true;
    _showCurrentPage();
    return true;
}

// Keeps the page on show when the new list still has it, else goes to the list's first. On page 3,
// the list {1, 3} stays there at position 1, while {0, 1} moves to page 0. An empty list shows the
// viewer's current section.
bool CPrintPreviewManager::SetPageList(const std::vector<int>& list)
{
    _pageList = list;
    bool result = true;
    if (_pageList.empty()) {
        _position = 0;
        _currentPage = _currentIndex;
        _showCurrentPage();
    } else {
        auto at = std::find(_pageList.begin(), _pageList.end(), _currentPage);
        if (at != _pageList.end() && _section != nullptr) {
            _position = static_cast<int>(at - _pageList.begin());
            _showCurrentPage();
        } else {
            result = GoToPage(_pageList[0]);
        }
    }
    if (result)
        _updateButtons();
    return result;
}

// The place where a page change turns into a layout. A layout that gives up early leaves
// _pageChanged set, so the next call tries again even with equal settings.
void CPrintPreviewManager::UpdateSettings(const CommonPrintProperties& settings)
{
    if (_settings.IsEqual(settings) && !_pageChanged)
        return;
    _settings.CopyFrom(settings);
    _layOut();
}

void CPrintPreviewManager::_warn()
{
    const std::wstring text = _string(StrSettingsWarning), caption = _string(StrProductCaption);
    MessageBoxW(_dialog, text.c_str(), caption.c_str(), MB_ICONWARNING);
}

// Asks the current presenter whether it can print with the settings and warns the user when it
// refuses. No presenter, or one that does not implement the check, counts as agreement.
bool CPrintPreviewManager::ValidateSettings(CommonPrintProperties& settings)
{
    if (presenter == nullptr)
        return true;
    const HRESULT hr = presenter->checkSettings(&settings);
    if (SUCCEEDED(hr) || hr == E_NOTIMPL)
        return true;
    _warn();
    return false;
}

void CPrintPreviewManager::_layOut()
{
    ++layouts;
    if (kind == 1)
        _sheetLayout();
    else
        _otherLayout();
}

// ---- load progress and the two buttons ----

void CPrintPreviewManager::_advanceFrame()
{
    // Runs 0 to 5 and back to 0; bitmaps 6 and 7 belong to the buttons and must stay out of the
    // cycle.
    _frame = (_frame + 1) % 6;
    SendMessageW(_item(CtlBusy), BM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(_bitmaps[static_cast<std::size_t>(_frame)]));
}

KVTApplicationFramework::KVTAppMessage::Response* CPrintPreviewManager::handle(SectionLoadBeginMessage&)
{
    _show(CtlBusyText, true);
    _show(CtlBusy, true);
    _show(CtlStopLoad, true);
    // Each load starts the animation from its first frame, wherever the last one stopped.
    _frame = 0;
    SendMessageW(_item(CtlBusy), BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(_bitmaps[0]));
    return nullptr;
}

KVTApplicationFramework::KVTAppMessage::Response* CPrintPreviewManager::handle(SectionProgressMessage&)
{
    _advanceFrame();
    return nullptr;
}

// Takes back what the begin message showed. The load button is left alone: whether the load was
// stopped is known only from loadSection's result, so its callers settle that.
KVTApplicationFramework::KVTAppMessage::Response* CPrintPreviewManager::handle(SectionLoadEndMessage&)
{
    ShowWindow(_preview, SW_SHOW);
    _show(CtlBusyText, false);
    _show(CtlBusy, false);
    _show(CtlStopLoad, false);
    return nullptr;
}

// Answers 0 when the message was handled and 1 when it was not, as OnLeftButtonUp does.
int CPrintPreviewManager::OnTimer(UINT_PTR id)
{
    if (id != _animationTimerId)
        return 1;
    _advanceFrame();
    return 0;
}

// Treats a press and release inside the same control as a click on it. A release with a key or
// another button held is left to others.
int CPrintPreviewManager::OnLeftButtonUp(UINT keys, LPARAM point)
{
    if (keys != 0)
        return 1;
    // The casts keep the sign: a release left of the dialog may carry 0xFFF6, which has to become
    // -10 and not 65526.
    const POINT up{static_cast<SHORT>(point & 0xFFFF), static_cast<SHORT>((point >> 16) & 0xFFFF)};
    HWND stop = _item(CtlStopLoad), load = _item(CtlLoad);
    if (inside(stop, _dialog, mouseDownPoint) && inside(stop, _dialog, up)) {
        // Only asks for the end of the load; the code waiting in loadSection sees the result and
        // settles the flags. Outside a load the click is taken without effect.
        if (_flag(_busy)) {
            _set(_cancelRequested, 1);
            if (presenter != nullptr && _section != nullptr)
                presenter->cancelLoad();
        }
        return 0;
    }
    if (inside(load, _dialog, mouseDownPoint) && inside(load, _dialog, up)) {
        if (!_flag(_aborted))
            return 1;
        _set(_cancelRequested, 0);
        _set(_aborted, 0);
        _set(_ready, 0);
        // Set for the length of the load, because the stop button and _moveTo both go by this
        // flag.
        _set(_busy, 1);
        HRESULT hr = S_OK;
        if (presenter != nullptr && _section != nullptr) {
            hr = presenter->loadSection(_section, 0);
            if (SUCCEEDED(hr))
                Refresh();
        }
        if (hr == E_ABORT) {
            _set(_cancelRequested, 0);
            _set(_busy, 0);
            _set(_ready, 0);
            _set(_aborted, 1);
            _show(CtlLoad, true);
        } else {
            _set(_cancelRequested, 0);
            _set(_busy, 0);
            _set(_aborted, 0);
            _set(_ready, 1);
            // Lays out at once: unlike paging, a reload does not wait for the next UpdateSettings.
            _layOut();
            _show(CtlLoad, false);
        }
        return 0;
    }
    return 1;
}

// ---- drawing ----

bool CPrintPreviewManager::DrawItem(int control, const DRAWITEMSTRUCT* item)
{
    if (control == CtlMiniature) {
        if (item != nullptr && kind == 1)
            _sheetMiniature(item->hDC);
        else if (item != nullptr && (kind == 2 || kind == 4))
            _otherMiniature(item->hDC);
        return true;
    }
    if (control == CtlPreview) {
        if (presenter != nullptr)
            presenter->draw();
        _noPrintMark();
        return true;
    }
    return false;
}

void CPrintPreviewManager::Refresh()
{
    // The presenter paints the whole preview now; a paint asked for as well
    // would only draw the same page again (a built-in static erases
    // nothing), so the preview waits for a paint only without a presenter.
    if (presenter != nullptr)
        presenter->draw();
    else
        InvalidateRect(_item(CtlPreview), nullptr, TRUE);
    // The miniature is only marked for painting; its drawing comes back through DrawItem. The mark
    // goes last so that it lies over what the presenter has just drawn.
    InvalidateRect(_miniature, nullptr, TRUE);
    _noPrintMark();
}

// Draws a struck-out circle over the page when its section is not to be printed, or when there is
// no section. The circle's radius is a third of the page's shorter side.
void CPrintPreviewManager::_noPrintMark()
{
    if (_section != nullptr && !_section->isNotPrintable())
        return;
    const RECT& r = kind == 1 ? pageRect : otherPageRect;
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    const int cx = w / 2, cy = h / 2;
    const float radius = static_cast<float>(std::min(w, h)) / 3.0f;
    HDC dc = GetDC(_preview);
    HPEN pen = CreatePen(PS_SOLID, 10, RGB(255, 128, 128));
    const HGDIOBJ old = SelectObject(dc, pen);
    // Combines the pen with what is there instead of covering it, so black parts of the page stay
    // black under the light red mark.
    const int oldMix = SetROP2(dc, R2_MASKPEN);
    // Starts at the circle's lower left. AngleArc first draws a line from the current point to its
    // own start, at 45 degrees on the upper right, so one call gives the stroke and the circle.
    // For a page of 300 x 420 the radius is 100 and the line starts at (79, 280).
    MoveToEx(dc, static_cast<int>(cx - 0.707f * radius), static_cast<int>(cy + 0.707f * radius), nullptr);
    AngleArc(dc, cx, cy, static_cast<DWORD>(radius), 45.0f, 360.0f);
    SetROP2(dc, oldMix);
    SelectObject(dc, old);
    DeleteObject(pen);
    ReleaseDC(_preview, dc);
}

// ---- page layout ----

HDC CPrintPreviewManager::_printerIC(LONG width, LONG height)
{
    if (!_settings.printerName)
        return nullptr;
    const wchar_t* name = _settings.printerName->c_str();
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name, &printer, nullptr))
        return nullptr;
    DEVMODEW mode{};
    HDC ic = nullptr;
    if (DocumentPropertiesW(nullptr, printer, name, &mode, nullptr, DM_OUT_BUFFER) >= 0) {
        mode.dmOrientation = width > height ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        _settings.orientation = mode.dmOrientation;
        mode.dmPaperSize = static_cast<SHORT>(ClosestPaperId(name, width, height));
        mode.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
        if (wchar_t* driver = GetPrinterDriverName(printer)) {
            ic = CreateICW(driver, name, nullptr, &mode);
            delete[] driver;
        }
    }
    ClosePrinter(printer);
    return ic;
}

// Lays out a sheet in the sheet's own unit, taking printer measures from the context and turning
// them into preview pixels. Steps build on each other: the fitted scale is needed by the check and
// the texts, the paper size by the tiles, and the page in pixels by the margins and the drawing
// window. An early return skips the redraw and leaves _pageChanged as it was.
void CPrintPreviewManager::_sheetLayout()
{
    if (presenter == nullptr)
        return;
    // 1. The sheet's paper and units.
    auto* sheet = dynamic_cast<LaminaPreviewPresenter*>(presenter);
    // Units 1 is inches and 2 millimetres, also used when the presenter reports some other value.
    // The factor u turns a length into millimetres.
    const int units = sheet != nullptr ? (sheet->paperUnits() == 1 ? 1 : 2) : 1;
    const double u = units == 1 ? 25.4 : 1.0;
    double w = 0, h = 0;
    if (FAILED(presenter->paperSize(&w, &h)))
        return; // no size to lay out: the previous layout stays
    // Tenths of a millimetre: 8.5 x 11 inches give 2159 x 2794, and 210 x 297 mm give 2100 x 2970.
    const SIZE paperTenths{OvClampToInt(10 * u * w), OvClampToInt(10 * u * h)};
    // 2. The sheet's own paper on the chosen printer, for this layout only.
    const OvSharedPrinterDC kept = _settings.printerDC;
    // Puts the user's printer context back on each way out, early returns included. It covers the
    // context alone: an orientation changed by _printerIC stays changed in the manager's copy.
    struct Restore {
        CommonPrintProperties& s;
        const OvSharedPrinterDC& dc;
        bool on;
        ~Restore()
        {
            if (on)
                s.printerDC = dc;
        }
    } restore{_settings, kept, _settings.useKVTPaperSize != 0};
    if (_settings.useKVTPaperSize)
        _settings.printerDC = _printerIC(paperTenths.cx, paperTenths.cy);
    HDC dc = _settings.printerDC;
    const double dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    // Also keeps the divisions by the resolution below from dividing by zero.
    if (dc == nullptr || dpiX <= 0 || dpiY <= 0)
        return; // no printer metrics: the previous layout stays
    // 3. The physical page.
    const bool custom = _settings.paperName && *_settings.paperName == L"Custom Size";
    // Printer pixels over pixels per inch give inches, and an inch is 254 tenths of a millimetre.
    // At 600 dots per inch, 5100 pixels give 2159.
    LONG physW = OvClampToInt(GetDeviceCaps(dc, PHYSICALWIDTH) / dpiX * 254 + 0.5);
    LONG physH = OvClampToInt(GetDeviceCaps(dc, PHYSICALHEIGHT) / dpiY * 254 + 0.5);
    // Turns the page when the printer context does not match the chosen orientation (1 upright, 2
    // across). Not needed for the sheet's own paper, whose context was made in its orientation,
    // and not wanted for a custom size, which is taken as given.
    if (!_settings.useKVTPaperSize && !custom &&
        ((_settings.orientation == 1 && physW > physH) || (_settings.orientation == 2 && physW < physH)))
        std::swap(physW, physH);
    // 4. The view.
    presenter->viewExtents(&_viewExtents[0], &_viewExtents[1], &_viewExtents[2], &_viewExtents[3]);
    const double viewW = _viewExtents[2] - _viewExtents[0], viewH = _viewExtents[3] - _viewExtents[1];
    // 5. Fit to paper.
    if (_settings.fitToPaper) {
        // These two measures come in whole millimetres, hence the factor 10 to match the other
        // sizes given to FitScale.
        LONG printW = GetDeviceCaps(dc, HORZSIZE) * 10, printH = GetDeviceCaps(dc, VERTSIZE) * 10;
        if ((_settings.orientation == 1 && printW > printH) || (_settings.orientation == 2 && printW < printH))
            std::swap(printW, printH);
        SIZE drawing{}, window{};
        // With printWhat 1 the view is fitted. Otherwise the sheet's paper is the drawing, and the
        // presenter's clip rectangle gives the window.
        if (_settings.printWhat == 1) {
            drawing = SIZE{OvClampToInt(10 * u * viewW), OvClampToInt(10 * u * viewH)};
            window = SIZE{OvClampToInt(10 * u * viewW + 0.5), OvClampToInt(10 * u * viewH + 0.5)};
        } else {
            double c[4] = {};
            presenter->clipRect(&c[0], &c[1], &c[2], &c[3]);
            drawing = paperTenths;
            window = SIZE{OvClampToInt(10 * u * (c[2] - c[0]) + 0.5), OvClampToInt(10 * u * (c[3] - c[1]) + 0.5)};
        }
        const double fit = FitScale(10, drawing, SIZE{physW, physH}, SIZE{printW, printH}, window);
        // Written into the settings as a percentage, a factor of 0.5 becoming 50, so the
        // presenter's check, the scale text and the steps below use the fitted scale.
        _settings.printScale = std::clamp(OvClampToInt(fit * 100), 1, 9999);
    }
    // 6. The presenter's own check.
    if (FAILED(presenter->checkSettings(&_settings)))
        _warn();
    // 7. The shown paper, in the sheet's unit.
    paperWidth = units == 1 ? physW / 254.0 : physW / 10.0;
    paperHeight = units == 1 ? physH / 254.0 : physH / 10.0;
    if (!custom) {
        // The paper size shown follows the orientation, whichever way round the printer reported
        // it. The sheet's own paper counts as landscape when it is wider than high.
        const bool landscape =
            _settings.orientation == 2 || (_settings.useKVTPaperSize && paperTenths.cx > paperTenths.cy);
        if ((landscape && paperWidth < paperHeight) || (!landscape && paperWidth > paperHeight))
            std::swap(paperWidth, paperHeight);
    }
    // 8. The paper text, in the unit of the chosen paper code.
    const int display = PaperUnits(_settings.paperSizeId);
    // Taken before the tiles enlarge the paper, so the text and the size test in step 13 refer to
    // a single sheet. With a sheet in inches, 8.27 x 11.69 is shown as about 210.0 x 297.0 when
    // the paper's unit is millimetres.
    const double textW = converted(paperWidth, units, display), textH = converted(paperHeight, units, display);
    _setText(CtlPaperSize, formatted(textW, textH, _string(display == 1 ? StrInches : StrMillimetres)));
    // 9. The drawing text, in the sheet's unit.
    const double drawW = _settings.printWhat == 0 ? w : viewW, drawH = _settings.printWhat == 0 ? h : viewH;
    _setText(CtlDrawingSize, formatted(drawW, drawH, _string(units == 1 ? StrInches : StrMillimetres)));
    // 10. Tiles.
    std::int32_t columns = 1, rows = 1, other = 0;
    presenter->tiles(&columns, &rows, &other);
    // The limits come from the presenter's answer being open-ended: at 10000 each, the product is
    // 100,000,000 and still fits 32 bits.
    columns = std::clamp(columns, 1, 10000), rows = std::clamp(rows, 1, 10000);
    // Printed in tiles, the preview shows the joined surface: 2 columns and 3 rows of 210 x 297
    // make 420 x 891, with a page count of 6. In the other modes the count is blank.
    if (!_settings.fitToPaper && _settings.printHow == 0) {
        paperWidth *= columns;
        paperHeight *= rows;
        _setText(CtlPageCount, columns * rows == 1 ? _string(StrSinglePage)
                                                   : OvFormatInts(_string(StrPageCount), {std::int64_t{columns} * rows}));
    } else {
        _setText(CtlPageCount, L"");
    }
    // 11. The page in the preview.
    const double W = _previewClient.right - _previewClient.left + 1.0, H = _previewClient.bottom - _previewClient.top + 1.0;
    if (paperWidth <= 0 || paperHeight <= 0 || W <= 0 || H <= 0)
        return; // a zero size: the previous layout stays
    const double aspect = paperWidth / paperHeight;
    // Fills the width when the paper is relatively wider than the area, else the height. For 210 x
    // 297 in an area of 400 x 400 the page is about 283 wide and 400 high, with about 58 pixels
    // free on either side.
    const double pageW = aspect > W / H ? W : H * aspect, pageH = aspect > W / H ? W / aspect : H;
    const LONG left = OvClampToInt((W - pageW) * 0.5), top = OvClampToInt((H - pageH) * 0.5);
    // The right and bottom edges are the last pixels inside the page, which is why the sizes below
    // add 1.
    pageRect = RECT{left, top, OvClampToInt(left + pageW) - 1, OvClampToInt(top + pageH) - 1};
    pageWidthPx = pageRect.right - pageRect.left + 1;
    pageHeightPx = pageRect.bottom - pageRect.top + 1;
    SetWindowPos(_preview, nullptr, _previewOrigin.x + left, _previewOrigin.y + top, pageWidthPx, pageHeightPx,
                 SWP_NOZORDER | SWP_NOREDRAW | SWP_NOOWNERZORDER);
    presenter->setSize(pageWidthPx, pageHeightPx);
    presenter->applySettings(&_settings);
    // 12. Margins: the printer's offsets in preview pixels.
    double offX = GetDeviceCaps(dc, PHYSICALOFFSETX) / dpiX, offY = GetDeviceCaps(dc, PHYSICALOFFSETY) / dpiY;
    if (units == 2)
        offX *= 25.4, offY *= 25.4;
    const double scaleX = pageWidthPx / paperWidth, scaleY = pageHeightPx / paperHeight;
    marginXPx = OvClampToInt(offX * scaleX);
    marginYPx = OvClampToInt(offY * scaleY);
    // 13. Too big for the paper at this scale?
    const double s = std::clamp(_settings.printScale, 1, 9999) / 100.0;
    // Brings the drawing, measured in the sheet's unit, into the unit of the paper text. A 17 inch
    // drawing at 50 percent is 215.9 mm and too big for paper 210 mm wide.
    const double c = units == 1 && display == 2 ? 25.4 : units == 2 && display == 1 ? 1 / 25.4 : 1.0;
    const bool tooBig = drawW * c * s > textW || drawH * c * s > textH;
    // Sides in double, then range-checked: fit records and margins come from
    // presenters and drivers and may be anything.
    auto side = [](double value) { return OvClampToInt(value); };
    // setPageRect takes left, right, top, bottom, unlike a RECT; setDrawingWindow takes both start
    // values before both end values.
    auto marginsRect = [&] {
        presenter->setPageRect(marginXPx, side(static_cast<double>(pageWidthPx) - marginXPx), marginYPx,
                               side(static_cast<double>(pageHeightPx) - marginYPx));
    };
    // printHow 1 shrinks only what is too big; a drawing that fits is placed in step 15 by its
    // placement modifier.
    if ((_settings.printHow == 1 && tooBig) || _settings.fitToPaper) {
        // 14. Fitted: where the presenter puts it.
        const double ratioX = scaleX / dpiX * (units == 2 ? 25.4 : 1.0), ratioY = scaleY / dpiY * (units == 2 ? 25.4 : 1.0);
        OvFitRecord fit;
        if (SUCCEEDED(presenter->fitInfo(0, &fit))) {
            // The record's sides are distances from the page's edges in printer pixels and are
            // added to the margins. Below 15 the margins alone bound the page; the drawing window
            // is taken from the record in both cases.
            if (fit.flag >= 15)
                presenter->setPageRect(side(fit.left * ratioX + marginXPx),
                                       side(static_cast<double>(pageWidthPx) - fit.right * ratioX - marginXPx),
                                       side(fit.top * ratioY + marginYPx),
                                       side(static_cast<double>(pageHeightPx) - fit.bottom * ratioY - marginYPx));
            else
                marginsRect();
            presenter->setDrawingWindow(fit.x0, fit.y0, fit.x1, fit.y1);
        }
    } else {
        // 15. Placed by hand.
        const double availW = (paperWidth - 2 * offX) / s, availH = (paperHeight - 2 * offY) / s;
        if (_settings.printWhat == 0) {
            double x0 = 0, y0 = 0, x1 = availW, y1 = availH;
            auto place = [&](int placement, double sheetSize, double avail, double offset, bool vertical, double& from,
                             double& to) {
                // Works along one axis and sets where the drawing window starts and ends; d is
                // half the free room. With a sheet of 10 and room for 16, the default gives -3 to
                // 13, the sheet in the middle. Starting at 0 puts the free room after the sheet,
                // ending at the sheet's size puts it before.
                const double d = (avail - sheetSize) / 2, m = offset / 2;
                switch (placement) {
                case 0: from = m - d, to = sheetSize + d - m; break;
                // Cases 2 and 5 are mixed: one axis starts at 0 while the other ends at the
                // sheet's size, the two swapping roles between the cases.
                case 2:
                    if (vertical)
                        from = sheetSize - avail, to = sheetSize;
                    else
                        from = 0, to = avail;
                    break;
                case 3: from = sheetSize - avail, to = sheetSize; break;
                case 4: from = 0, to = avail; break;
                case 5:
                    if (vertical)
                        from = 0, to = avail;
                    else
                        from = sheetSize - avail, to = sheetSize;
                    break;
                default: from = -d, to = sheetSize + d; break;
                }
            };
            // An axis with several tiles keeps its window from 0 to the available length;
            // placement applies to an axis that takes a single page.
            if (!(columns > 1 && rows > 1)) {
                const int placement = _settings.printHow == 1 ? _settings.pplsvpPlacementModifier : 0;
                if (columns == 1)
                    place(placement, w, availW, offX, false, x0, x1);
                if (rows == 1)
                    place(placement, h, availH, offY, true, y0, y1);
            }
            marginsRect();
            presenter->setDrawingWindow(x0, y0, x1, y1);
        } else if (std::int64_t{columns} * rows > 1) {
            // The order matters: the window over the joined surface is set first, so that the
            // view's corners are turned into pixels against it. Those pixels then bound the page,
            // and the window is narrowed to the view.
            presenter->setDrawingWindow(_viewExtents[0], _viewExtents[1], _viewExtents[0] + availW,
                                        _viewExtents[1] + availH);
            double ax = _viewExtents[0], ay = _viewExtents[1], bx = _viewExtents[2], by = _viewExtents[3];
            presenter->toPreviewPixels(&ax, &ay);
            presenter->toPreviewPixels(&bx, &by);
            presenter->setPageRect(OvClampToInt(ax), OvClampToInt(bx), OvClampToInt(ay), OvClampToInt(by));
            presenter->setDrawingWindow(_viewExtents[0], _viewExtents[1], _viewExtents[2], _viewExtents[3]);
        } else {
            // Centres the view: half the free room goes to either side. When the view is larger
            // than the room the value is negative, and the window shows its middle part.
            const double gx = (availW - viewW) / 2, gy = (availH - viewH) / 2;
            const double x0 = _viewExtents[0] - gx, y0 = _viewExtents[1] - gy, x1 = _viewExtents[2] + gx,
                         y1 = _viewExtents[3] + gy;
            presenter->setDrawingWindow(x0, y0, x1, y1);
            marginsRect();
            presenter->setDrawingWindow(x0, y0, x1, y1);
        }
    }
    // 16. The texts, and the preview drawn anew.
    wchar_t what[256] = {};
    GetWindowTextW(_item(CtlPrintWhat), what, 256);
    _setText(CtlPrintWhatCopy, what);
    _setText(CtlScale, fixedText(static_cast<double>(_settings.printScale), 0) + L"%");
    Refresh();
    // Cleared only after a complete layout, so one that returned early is tried again by
    // UpdateSettings.
    _pageChanged = false;
}

// Lays out sections other than sheets from the paper the dialog reports, in tenths of a
// millimetre. The page is centred in the preview area and the preview window covers just its
// printable part; the miniature draws the page around it.
void CPrintPreviewManager::_otherLayout()
{
    if (_dialogObject == nullptr)
        return;
    // 64-bit values, as the products of paper and area sizes below can exceed 32 bits.
    const std::int64_t pw = _dialogObject->paperWidth(), ph = _dialogObject->paperHeight();
    const std::int64_t rw = _previewArea.right - _previewArea.left, rh = _previewArea.bottom - _previewArea.top;
    if (pw <= 0 || ph <= 0 || rw <= 0 || rh <= 0)
        return; // a zero size: the previous layout stays
    RECT page = _previewArea;
    // Compares the two aspect ratios by products, without a division. Paper of 2100 x 2970 in an
    // area of 300 x 300 takes the other branch: the full height and a width of 212, from 44 to
    // 256.
    if (ph * rw <= pw * rh) {
        const std::int64_t height = ph * rw / pw;
        page.top = static_cast<LONG>((_previewArea.top - height + _previewArea.bottom) / 2);
        page.bottom = static_cast<LONG>(page.top + height);
    } else {
        const std::int64_t width = pw * rh / ph;
        page.left = static_cast<LONG>((_previewArea.left - width + _previewArea.right) / 2);
        page.right = static_cast<LONG>(page.left + width);
    }
    otherPageRect = page;
    // Kept in the miniature's coordinates for drawing there, while the local page stays in the
    // dialog's coordinates to place the preview window.
    MapWindowPoints(_dialog, _miniature, reinterpret_cast<POINT*>(&otherPageRect), 2);
    RECT margins{};
    // Without margins from the dialog, the whole page counts as printable.
    if (!_dialogObject->GetPrintableMargins(margins))
        margins = RECT{};
    // Margins are never negative, and never more than the page.
    for (LONG* m : {&margins.left, &margins.top, &margins.right, &margins.bottom})
        *m = std::clamp<LONG>(*m, 0, static_cast<LONG>(std::max(pw, ph)));
    const double scale = static_cast<double>(page.right - page.left) / static_cast<double>(pw);
    auto px = [&](LONG tenths) { return OvClampToInt(tenths * scale + 0.5); };
    const LONG l = page.left + px(margins.left), t = page.top + px(margins.top);
    // The far edges are held at or beyond the near ones, so margins that together exceed the page
    // give an empty preview rather than a negative size.
    const LONG r = std::max(l, page.right - px(margins.right)), b = std::max(t, page.bottom - px(margins.bottom));
    SetWindowPos(_item(CtlPreview), nullptr, l, t, std::max<LONG>(0, r - l), std::max<LONG>(0, b - t),
                 SWP_NOZORDER | SWP_NOOWNERZORDER);
    wchar_t what[256] = {};
    GetWindowTextW(_item(CtlPrintWhat), what, 256);
    _setText(CtlPrintWhatCopy, what);
    const int unit = PaperUnits(_dialogObject->selectedPaperCode());
    const double div = unit == 1 ? 254.0 : 10.0;
    _setText(CtlPaperSize, formatted(pw / div, ph / div, _string(unit == 1 ? StrInches : StrMillimetres)));
    if (presenter != nullptr) {
        presenter->applyPageSettings(&_settings);
        presenter->applySettings(&_settings);
    }
    Refresh();
    _pageChanged = false;
}

// ---- miniatures ----

void CPrintPreviewManager::_dimensionLines(HDC dc, const RECT& page, const std::wstring& widthText,
                                           const std::wstring& heightText)
{
    SIZE wExtent{}, hExtent{};
    GetTextExtentPoint32W(dc, widthText.c_str(), static_cast<int>(widthText.size()), &wExtent);
    GetTextExtentPoint32W(dc, heightText.c_str(), static_cast<int>(heightText.size()), &hExtent);
    const LONG gap = std::max(wExtent.cy, hExtent.cx) / 2 + 5;
    const HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
    SetBkMode(dc, TRANSPARENT);
    auto line = [&](LONG x0, LONG y0, LONG x1, LONG y1) {
        MoveToEx(dc, x0, y0, nullptr);
        LineTo(dc, x1, y1);
    };
    // Along the top and the left, each with arrow heads 5 pixels long.
    const LONG y = page.top - gap, x = page.left - gap;
    line(page.left, y, page.right, y);
    line(page.left, y, page.left + 5, y - 3);
    line(page.left, y, page.left + 5, y + 3);
    line(page.right, y, page.right - 5, y - 3);
    line(page.right, y, page.right - 5, y + 3);
    line(x, page.top, x, page.bottom);
    line(x, page.top, x - 3, page.top + 5);
    line(x, page.top, x + 3, page.top + 5);
    line(x, page.bottom, x - 3, page.bottom - 5);
    line(x, page.bottom, x + 3, page.bottom - 5);
    // The texts centred on their lines, over a cleared patch.
    const LONG midX = (page.left + page.right) / 2, midY = (page.top + page.bottom) / 2;
    RECT top{midX - wExtent.cx / 2 - 2, y - wExtent.cy / 2, midX + wExtent.cx / 2 + 2, y + wExtent.cy / 2 + 1};
    RECT side{x - hExtent.cx / 2 - 2, midY - hExtent.cy / 2, x + hExtent.cx / 2 + 2, midY + hExtent.cy / 2 + 1};
    for (const RECT* r : {&top, &side})
        FillRect(dc, r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawTextW(dc, widthText.c_str(), -1, &top, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    DrawTextW(dc, heightText.c_str(), -1, &side, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
}

// Draws the surroundings of the sheet in the control behind the preview: the shadow first, then
// the frame over it with an empty brush, so the inside is not filled again.
void CPrintPreviewManager::_sheetMiniature(HDC dc)
{
    POINT corners[2] = {{0, 0}, {pageWidthPx - 1, pageHeightPx - 1}};
    MapWindowPoints(_preview, _miniature, corners, 2);
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Rectangle(dc, corners[0].x, corners[0].y, corners[1].x + 5, corners[1].y + 5); // the shadow
    // Made at the first drawing and kept for later ones; the destructor deletes it. The old pen is
    // selected back below, so it is not left in the context.
    if (_miniatureFrame == nullptr)
        _miniatureFrame = CreatePen(PS_SOLID, 2, RGB(150, 150, 150));
    SelectObject(dc, _miniatureFrame);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, corners[0].x - 1, corners[0].y - 1, corners[1].x + 3, corners[1].y + 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    const int display = PaperUnits(_settings.paperSizeId);
    auto* sheet = dynamic_cast<LaminaPreviewPresenter*>(presenter);
    // Has to choose the unit as _sheetLayout does, since paperWidth and paperHeight are kept in
    // it. For tiles they are the size of the joined surface, and that is what the lines show.
    const int units = sheet != nullptr && sheet->paperUnits() != 1 ? 2 : 1;
    const std::wstring& unit = _string(display == 1 ? StrInches : StrMillimetres);
    _dimensionLines(dc, RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y},
                    fixedText(converted(paperWidth, units, display), 1) + L" " + unit,
                    fixedText(converted(paperHeight, units, display), 1) + L" " + unit);
}

// Paints from back to front, each rectangle covering most of the one before: the black shadow, a
// grey rim and the white page. Without the dialog object there is no paper size, so the dimension
// lines are left out.
void CPrintPreviewManager::_otherMiniature(HDC dc)
{
    const RECT& r = otherPageRect;
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Rectangle(dc, r.left, r.top, r.right + 5, r.bottom + 5);
    SelectObject(dc, GetStockObject(GRAY_BRUSH));
    Rectangle(dc, r.left - 2, r.top - 2, r.right + 3, r.bottom + 3);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, r.left + 1, r.top + 1, r.right, r.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    if (_dialogObject == nullptr)
        return;
    const int unit = PaperUnits(_dialogObject->selectedPaperCode());
    const double div = unit == 1 ? 254.0 : 10.0;
    const std::wstring& text = _string(unit == 1 ? StrInches : StrMillimetres);
    _dimensionLines(dc, r, fixedText(_dialogObject->paperWidth() / div, 1) + L" " + text,
                    fixedText(_dialogObject->paperHeight() / div, 1) + L" " + text);
}
