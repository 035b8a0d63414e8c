/*
 * Fills, sorts, draws and copies a three-column list of property rows (category, name, value) held
 * in a COM collection. SetProperties keeps a sorted copy in _held; Refresh writes that copy to the
 * list view, either flat or, in the category view, regrouped under header rows whose open or
 * closed state lives in _expanded. Window messages enter through GridMessage, while two subclasses
 * catch what the list and its header receive themselves and hand it to the same object. The
 * category view needs rows of one category side by side, so while it is on the category stays the
 * first sort column. The fonts and columns made at WM_INITDIALOG must exist before text is
 * measured or drawn.
 */
#include "EnsembleViewer/panes/PropertyGrid.h"

#include "EnsembleViewer/panes/ContentBrowserPane.h"
#include "EnsembleViewer/ui/properties/PropertyRoutines.h"
#include "platform/Text.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Header.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Pointer.h"
#include "platform/ui/Tooltip.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace OvPanes {

using OvUiFramework::OvBstrText;
using OvUiFramework::OvNewPropertyCollection;
using OvUiFramework::OvNewPropertyRow;
using OvUiFramework::OvReadText;

namespace {

// Used both to erase the header and as the text background of its items, so the labels blend into
// the erased strip.
constexpr COLORREF HeaderBackground = RGB(225, 230, 229);
constexpr COLORREF HeaderText = RGB(126, 126, 126);

// The caller owns the result and releases it with SysFreeString; it is null when the allocation
// fails. The explicit length keeps the whole text even if it holds a null character.
BSTR NewBstr(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Makes a temporary BSTR for the key and frees it whatever Add returns, since an input BSTR stays
// the caller's under COM rules.
HRESULT AddUnderKey(IOvPropertyCollection* list, IDispatch* row, const std::wstring& key)
{
    BSTR text = NewBstr(key);
    if (text == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = list->Add(row, text);
    SysFreeString(text);
    return hr;
}

int GridRowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

// Widens a column but does not shrink it, so a width the user dragged larger survives a refresh.
// The wanted width is capped at MaxColumnWidth first, so one very long text cannot push the other
// columns out of view.
void WidenColumn(HWND list, int column, int wanted)
{
    wanted = std::min(wanted, MaxColumnWidth);
    if (SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0) < wanted)
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), wanted);
}

void SetColumnHeader(HWND list, int column, const std::wstring& text, int width)
{
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT | LVCF_WIDTH;
    info.pszText = const_cast<LPWSTR>(text.c_str());
    info.cx = width;
    SendMessageW(list, LVM_SETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
}

// Mouse messages carry Shift and Control in wParam but not Alt, which is why Alt is asked from the
// keyboard state.
bool Modified(WPARAM keys) { return (keys & (MK_SHIFT | MK_CONTROL)) != 0 || GetKeyState(VK_MENU) < 0; }

POINT PointOf(LPARAM lParam)
{
    // Each half goes through a signed short so that positions left of or above the client area
    // stay negative: 0xFFFF becomes -1, not 65535.
    return POINT{static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                 static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
}

} // namespace

// ---- Reading rows ----

bool ReadPropertyTexts(IDispatch* item, OvPropertyTexts& texts, bool all)
{
    // Returns false at the first text that can't be read, by which time earlier members of texts
    // may already be overwritten. Callers skip the row in that case.
    KVTComPtr<IOvPropertyRow> row = KVTQuery<IOvPropertyRow>(item);
    if (!row)
        return false;
    IOvPropertyRow* r = row.get();
    if (FAILED(OvReadText([&](BSTR* out) { return r->get_Name(out); }, texts.name)) ||
        FAILED(OvReadText([&](BSTR* out) { return r->get_Value(out); }, texts.value)))
        return false;
    // With all false, further and units keep whatever the caller had in texts.
    if (all && (FAILED(OvReadText([&](BSTR* out) { return r->get_Type(out); }, texts.further)) ||
                FAILED(OvReadText([&](BSTR* out) { return r->get_Units(out); }, texts.units))))
        return false;
    return SUCCEEDED(OvReadText([&](BSTR* out) { return r->get_Category(out); }, texts.category));
}

// Reads one row by position, and its key too when key is not null. The callers count positions
// from 1.
HRESULT ReadPropertyItem(IOvPropertyCollection* list, LONG at, KVTComPtr<IDispatch>& row, std::wstring* key)
{
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I4;
    index.lVal = at;
    VARIANT item;
    VariantInit(&item);
    HRESULT hr = list->Item(index, &item);
    // A success that brings no object is turned into a failure, so that a succeeded call without a
    // key request means row is set.
    if (SUCCEEDED(hr) && (item.vt != VT_DISPATCH || item.pdispVal == nullptr))
        hr = E_NOINTERFACE;
    // The smart pointer takes its own reference before VariantClear gives up the one held by the
    // variant; clearing first could destroy the row.
    row = SUCCEEDED(hr) ? KVTComPtr<IDispatch>(item.pdispVal) : KVTComPtr<IDispatch>();
    VariantClear(&item);
    if (FAILED(hr) || key == nullptr)
        return hr;
    BSTR text = nullptr;
    // If only the key fails, row is already set but the failure is still returned, so the result
    // has to be tested rather than the pointer.
    hr = list->Key(at, &text);
    *key = OvBstrText(text);
    SysFreeString(text);
    return hr;
}

std::wstring ValueCellText(const std::wstring& value, const std::wstring& units)
{
    // An empty value shows as a single space even when units exist, so no lone unit appears.
    // Otherwise "5" with units "m" gives "5 m", and "5" without units stays "5".
    if (value.empty())
        return L" ";
    return units.empty() ? value : value + L" " + units;
}

// Prepares one field of a comma-separated line. A double quote gets a backslash before it, and the
// field is wrapped in quotes only if it holds a comma: a"b becomes a\"b without wrapping, while
// x,y becomes "x,y".
std::wstring CopyField(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size() + 2);
    for (wchar_t c : text) {
        if (c == L'"')
            out += L'\\';
        out += c;
    }
    if (out.find(L',') != std::wstring::npos)
        out = L"\"" + out + L"\"";
    return out;
}

std::wstring CopyRow(const std::wstring& category, const std::wstring& name, const std::wstring& value)
{
    return CopyField(category) + L"," + CopyField(name) + L"," + CopyField(value) + L"\r\n";
}

// ---- Sorting and the category view ----

HRESULT SortPropertyCollection(IOvPropertyCollection* source, IOvPropertyCollection** out, const int order[3],
                               const bool ascending[3]) noexcept
{
    // The two null cases differ: without a source the result is cleared before failing, and
    // without a place for the result nothing can be stored.
    if (source == nullptr) {
        if (out != nullptr)
            *out = nullptr;
        return E_FAIL;
    }
    if (out == nullptr)
        return E_FAIL;
    // The function is noexcept, so an exception leaving this block would end the program.
    // Container allocations below can throw.
    try {
        KVTComPtr<IOvPropertyCollection> sorted = OvNewPropertyCollection();
        if (!sorted)
            return E_FAIL;
        LONG count = 0;
        if (const HRESULT hr = source->get_Count(&count); FAILED(hr))
            return hr;
        // An empty source succeeds without touching *out. Callers therefore start their pointer at
        // null and test it as well as the result.
        if (count <= 0)
            return S_OK;
        // The lowered texts of every row in one pool, as offset and length.
        struct Entry {
            // Offsets, not pointers, because the pool may move in memory while later rows are
            // still being appended.
            std::size_t offsets[3] = {};
            std::uint32_t lengths[3] = {};
            KVTComPtr<IDispatch> row;
            // A plain BSTR owned by the entry but not freed by it; the Keys guard below does that.
            BSTR key = nullptr;
            LONG position = 0;
        };
        std::vector<Entry> entries;
        // At most count entries are added, so this also keeps the vector from reallocating while a
        // reference to an entry is in use.
        entries.reserve(static_cast<std::size_t>(count));
        // Frees the key of each entry still in the vector on any way out, including an exception.
        // It is declared after entries, so it is destroyed before them.
        struct Keys {
            std::vector<Entry>& entries;
            ~Keys()
            {
                for (Entry& entry : entries)
                    SysFreeString(entry.key);
            }
        } keys{entries};
        std::vector<wchar_t> pool;
        // Only a starting capacity; longer texts make the pool grow.
        pool.reserve(static_cast<std::size_t>(count) * 24);
        // A text lowered into the pool; an empty one counts as a space.
        const auto lowered = [&](BSTR text, Entry& entry, int column) {
            const UINT length = SysStringLen(text);
            entry.offsets[column] = pool.size();
            entry.lengths[column] = length == 0 ? 1 : length;
            if (length == 0) {
                pool.push_back(L' ');
                return;
            }
            // Lowering works unit by unit and keeps the length, so the room can be made in one
            // step before the copy.
            pool.resize(pool.size() + length);
            wchar_t* to = pool.data() + entry.offsets[column];
            for (UINT i = 0; i < length; ++i) {
                const wchar_t unit = text[i];
                // ASCII is lowered in place to spare a call for common text: 'Q' (81) becomes 'q'
                // (113). Other units go to the platform routine.
                to[i] = unit < 0x80 ? (unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit + 32) : unit)
                                    : KVTPlatform::LowerUnit(unit);
            }
        };
        for (LONG at = 1; at <= count; ++at) {
            Entry& entry = entries.emplace_back();
            entry.position = at;
            // The three texts in column order: category, name, value. They start null so that
            // freeing them below is harmless when a read stops halfway.
            BSTR read[3] = {};
            bool ok = SUCCEEDED(source->ItemObject(at, entry.row.out())) && SUCCEEDED(source->Key(at, &entry.key));
            if (ok) {
                KVTComPtr<IOvPropertyRow> row = KVTQuery<IOvPropertyRow>(entry.row.get());
                ok = row && SUCCEEDED(row->get_Category(&read[0])) && SUCCEEDED(row->get_Name(&read[1])) &&
                     SUCCEEDED(row->get_Value(&read[2]));
            }
            // The pool is touched only when all reads succeeded, so a rejected row leaves no text
            // behind in it.
            if (ok)
                for (int column = 0; column < 3; ++column)
                    lowered(read[column], entry, column);
            for (BSTR text : read)
                SysFreeString(text);
            if (!ok) {
                // A row that can't be read is left out of the sorted result. Its key is freed here
                // because the Keys guard no longer sees the entry after pop_back.
                SysFreeString(entry.key);
                entries.pop_back();
            }
        }
        // One rank per text and column: equal texts share it, and ranks
        // follow the texts' order by unit (unsigned: units are 0..0xFFFF).
        const auto unitLess = [](std::wstring_view a, std::wstring_view b) {
            // Compares up to the shorter length and then lets the shorter text go first, so "ab"
            // comes before "abc".
            const std::size_t common = std::min(a.size(), b.size());
            for (std::size_t i = 0; i < common; ++i)
                if (a[i] != b[i])
                    return a[i] < b[i];
            return a.size() < b.size();
        };
        const std::size_t n = entries.size();
        // Three ranks per row, stored side by side: row i, column c is at i * 3 + c. With them the
        // final sort compares integers instead of texts.
        std::vector<std::uint32_t> ranks(n * 3);
        for (int column = 0; column < 3; ++column) {
            // The map and the list of distinct texts hold views into the pool. That is sound
            // because the pool no longer changes once the reading loop is over.
            std::unordered_map<std::wstring_view, std::uint32_t> ids;
            ids.reserve(n);
            std::vector<std::wstring_view> unique;
            std::vector<std::uint32_t> idOf(n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::wstring_view text(pool.data() + entries[i].offsets[column], entries[i].lengths[column]);
                // A new text gets the next free number; a repeated one gets the number it had. For
                // "b", "a", "b" the numbers are 0, 1, 0.
                const auto [found, added] = ids.try_emplace(text, static_cast<std::uint32_t>(unique.size()));
                if (added)
                    unique.push_back(text);
                idOf[i] = found->second;
            }
            std::vector<std::uint32_t> byText(unique.size());
            for (std::uint32_t i = 0; i < byText.size(); ++i)
                byText[i] = i;
            // Sorts the numbers of the distinct texts, not the texts. For "b" = 0 and "a" = 1 the
            // result is 1, 0.
            std::sort(byText.begin(), byText.end(),
                      [&](std::uint32_t x, std::uint32_t y) { return unitLess(unique[x], unique[y]); });
            std::vector<std::uint32_t> rankOf(unique.size());
            const bool ascendingColumn = ascending[column];
            // Turns the sorted list around into a rank per text. With "b" = 0 and "a" = 1,
            // ascending gives "a" rank 0 and "b" rank 1, so rows "b", "a", "b" get 1, 0, 1;
            // descending mirrors this to 0, 1, 0. The direction is thus settled here and the sort
            // below can always compare upward.
            for (std::uint32_t r = 0; r < byText.size(); ++r)
                rankOf[byText[r]] = ascendingColumn ? r : static_cast<std::uint32_t>(byText.size() - 1 - r);
            for (std::size_t i = 0; i < n; ++i)
                ranks[i * 3 + static_cast<std::size_t>(column)] = rankOf[idOf[i]];
        }
        int columns[3];
        // An entry of order outside 0 to 2 falls back to the column with the level's own number,
        // which keeps the index into ranks in range.
        for (int level = 0; level < 3; ++level)
            columns[level] = order[level] >= 0 && order[level] < 3 ? order[level] : level;
        // One row ready for sorting: its ranks with the most important column first, and its place
        // in entries.
        struct Ranked {
            std::uint32_t levels[3];
            std::uint32_t index;
        };
        std::vector<Ranked> byRank(n);
        for (std::size_t i = 0; i < n; ++i) {
            for (int level = 0; level < 3; ++level)
                byRank[i].levels[level] = ranks[i * 3 + static_cast<std::size_t>(columns[level])];
            byRank[i].index = static_cast<std::uint32_t>(i);
        }
        const auto keyOf = [&](std::uint32_t i) {
            BSTR key = entries[i].key;
            // The length comes from the BSTR itself; SysStringLen gives 0 for null, which matches
            // the empty text used in that case.
            return std::wstring_view(key != nullptr ? key : L"", SysStringLen(key));
        };
        // Equal composites go by key, then by position (the entries' order).
        std::sort(byRank.begin(), byRank.end(), [&](const Ranked& a, const Ranked& b) {
            for (int level = 0; level < 3; ++level)
                if (a.levels[level] != b.levels[level])
                    return a.levels[level] < b.levels[level];
            if (const std::wstring_view x = keyOf(a.index), y = keyOf(b.index); x != y)
                return unitLess(x, y);
            // The final tie-break makes the order total. Rows equal in texts and key keep their
            // source order although std::sort is not stable.
            return a.index < b.index;
        });
        // Each row added as the one read at its position, under its own key.
        for (const Ranked& at : byRank)
            sorted->Add(entries[at.index].row.get(), entries[at.index].key);
        *out = sorted.get();
        (*out)->AddRef();
        // The caller gets a reference of its own through AddRef, while the one held by sorted is
        // released as the block ends.
        return S_OK;
    } catch (...) {
        // Whatever was thrown is reported as lack of memory. *out has not been assigned at that
        // point unless the copying had already finished.
        return E_OUTOFMEMORY;
    }
}

// Copies source into a new collection with a header row before each run of equal categories,
// leaving out the rows of closed ones. It compares only with the row before, so source must be
// sorted by category. *out stays null when the view can't be made.
void BuildCategoryCollection(IOvPropertyCollection* source, IOvPropertyCollection** out,
                             OvCategoryMap& expanded) noexcept
{
    if (out == nullptr)
        return;
    *out = nullptr;
    if (source == nullptr)
        return;
    try {
        KVTComPtr<IOvPropertyCollection> view = OvNewPropertyCollection();
        if (!view)
            return;
        LONG count = 0;
        if (FAILED(source->get_Count(&count)))
            count = 0;
        std::wstring previous;
        // Needed because previous starts empty: without it a first row with an empty category
        // would equal previous and get no header.
        bool first = true;
        for (LONG at = 1; at <= count; ++at) {
            KVTComPtr<IDispatch> item;
            std::wstring key;
            // An unreadable row is dropped, while a row whose category can't be read is kept and
            // grouped under the empty category.
            if (FAILED(ReadPropertyItem(source, at, item, &key)))
                continue;
            std::wstring category;
            if (KVTComPtr<IOvPropertyRow> row = KVTQuery<IOvPropertyRow>(item.get());
                !row || FAILED(OvReadText([&](BSTR* text) { return row->get_Category(text); }, category)))
                category.clear();
            // A category seen for the first time is entered as open; a known one keeps its state,
            // so closing a group outlasts later rebuilds.
            const bool open = expanded.try_emplace(category, true).first->second;
            // The header is added whether the group is open or closed, otherwise a closed group
            // would leave nothing to click. Its name is CategoryMarker, which is how drawing,
            // toggling and copying recognise it. For category "Size" the key is "Size" followed by
            // the marker.
            if (first || category != previous) {
                first = false;
                previous = category;
                KVTComPtr<IOvPropertyRow> header = OvNewPropertyRow();
                if (!header || FAILED(OvUiFramework::OvPutText(header.get(), &IOvPropertyRow::put_Category, category)) ||
                    FAILED(OvUiFramework::OvPutText(header.get(), &IOvPropertyRow::put_Name, CategoryMarker)) ||
                    FAILED(AddUnderKey(view.get(), header.get(), category + CategoryMarker)))
                    break;
            }
            if (open)
                AddUnderKey(view.get(), item.get(), key);
        }
        *out = view.get();
        (*out)->AddRef();
    } catch (...) {
    }
}

// ---- The subclasses of the list view and its header ----

OvSubclass::OvSubclass(HWND window) : m_hWnd(window)
{
    // The object pointer goes in first because Procedure reads it on every message and would have
    // no object to call if it were installed earlier. This takes over the window's user data,
    // which other code must leave alone.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    _previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OvSubclass::Procedure)));
}

OvSubclass::~OvSubclass()
{
    // Acts only if the window still exists and still points to this object, so a destroyed window
    // or one taken over by another subclass is left as it is. The old procedure is restored before
    // the pointer is cleared, since Procedure can't run without the pointer.
    if (IsWindow(m_hWnd) && GetWindowLongPtrW(m_hWnd, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this)) {
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_previous));
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    }
}

LRESULT OvSubclass::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<OvSubclass*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    // A message handler that returns true has given the final answer in result; with false the
    // message goes on to the window's former procedure.
    if (self->message(message, wParam, lParam, result))
        return result;
    return CallWindowProcW(self->_previous, window, message, wParam, lParam);
}

// Catches messages that reach the list itself rather than the dialog: custom draw notices from its
// child windows, pointer and focus messages, and clicks on category headers.
class CPropertyCtrl2::CListViewWnd : public OvSubclass {
public:
    CListViewWnd(HWND window, CPropertyCtrl2* owner) : OvSubclass(window), _owner(owner) {}

private:
    bool message(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        switch (message) {
        case WM_NOTIFY:
            if (auto* header = reinterpret_cast<NMHDR*>(lParam);
                header != nullptr && header->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
                result = _owner->childCustomDraw(m_hWnd, header);
                return true;
            }
            return false;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
            // The dialog gets a copy, and the list still handles the message itself. The
            // coordinates remain relative to the list, which is what mouseMove expects.
            SendMessageW(GetParent(m_hWnd), message, wParam, lParam);
            return false;
        case WM_LBUTTONDOWN:
            // The group is toggled first and the list then processes the same click as usual, so
            // by then its rows may already have changed.
            _owner->categoryToggle(m_hWnd, wParam, lParam);
            return false;
        default:
            return false;
        }
    }

    // Not owned. The grid holds this object in _listWindow and resets it on destruction, so the
    // pointer doesn't outlive the grid.
    CPropertyCtrl2* _owner;
};

// Paints the header's background and takes over its left clicks, so that sorting goes through
// headerClick.
class CPropertyCtrl2::CCustomHeaderCtrl : public OvSubclass {
public:
    CCustomHeaderCtrl(HWND window, CPropertyCtrl2* owner) : OvSubclass(window), _owner(owner) {}

private:
    bool message(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        if (message == WM_LBUTTONDOWN && _owner->headerClick(m_hWnd, wParam, lParam)) {
            result = 0;
            return true;
        }
        if (message == WM_ERASEBKGND) {
            RECT client{};
            GetClientRect(m_hWnd, &client);
            HBRUSH fill = CreateSolidBrush(HeaderBackground);
            FillRect(reinterpret_cast<HDC>(wParam), &client, fill);
            DeleteObject(fill);
            // A nonzero result tells Windows that the background is erased, so the default brush
            // is not painted over it.
            result = 1;
            return true;
        }
        return false;
    }

    CPropertyCtrl2* _owner;
};

// ---- The grid ----

CPropertyCtrl2::CPropertyCtrl2(HINSTANCE resources) : _resources(resources) {}

CPropertyCtrl2::~CPropertyCtrl2() { destroyResources(); }

void CPropertyCtrl2::destroyResources() noexcept
{
    // The subclasses go first so that no message reaches this object through them while the rest
    // is taken down. Each handle is set to null after release, which lets initialise and the
    // destructor both call this.
    _listWindow.reset();
    _headerWindow.reset();
    for (HFONT& font : _fonts) {
        if (font != nullptr)
            DeleteObject(font);
        font = nullptr;
    }
    for (HACCEL& table : _tables) {
        if (table != nullptr)
            DestroyAcceleratorTable(table);
        table = nullptr;
    }
}

std::wstring CPropertyCtrl2::gridString(UINT id) const
{
    LPCWSTR text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text and returns its
    // length. That text need not end in a null character, so the string is built from pointer and
    // length. An absent id gives an empty string.
    const int units = LoadStringW(_resources, id, reinterpret_cast<LPWSTR>(&text), 0);
    return units > 0 && text != nullptr ? std::wstring(text, static_cast<std::size_t>(units)) : std::wstring();
}

HWND CPropertyCtrl2::gridList() const noexcept
{
    HWND dialog = Window();
    return dialog != nullptr ? GetDlgItem(dialog, ListId) : nullptr;
}

// Returns 0 for no collection as well as for a failed count; WM_PAINT then shows the empty text
// instead of the list.
LONG CPropertyCtrl2::heldCount() const
{
    LONG count = 0;
    if (!_held || FAILED(_held->get_Count(&count)))
        return 0;
    return count;
}

// Replaces the held collection but leaves the list as it is until Refresh runs. If the object
// lacks the collection interface, nothing is held.
void CPropertyCtrl2::SetProperties(IUnknown* collection)
{
    KVTComPtr<IOvPropertyCollection> given = KVTQuery<IOvPropertyCollection>(collection);
    _held = KVTComPtr<IOvPropertyCollection>();
    IOvPropertyCollection* sorted = nullptr;
    // The null test matters because sorting an empty collection succeeds without a result; the
    // given collection is then held as it is. Otherwise _held takes over the reference the sort
    // added for its caller.
    if (given && SUCCEEDED(SortProperties(given.get(), &sorted, _order, _ascending)) && sorted != nullptr)
        _held = KVTComPtr<IOvPropertyCollection>::adopt(sorted);
    else
        _held = given;
}

HRESULT CPropertyCtrl2::SortProperties(IOvPropertyCollection* source, IOvPropertyCollection** out, const int order[3],
                                       const bool ascending[3])
{
    return SortPropertyCollection(source, out, order, ascending);
}

void CPropertyCtrl2::BuildCategoryView(IOvPropertyCollection* source, IOvPropertyCollection** out)
{
    BuildCategoryCollection(source, out, _expanded);
}

// Gives the rows as the list shows them: the held collection in the table view, a freshly grouped
// one in the category view. Refresh and CopySelection both start here so that they work on the
// same sequence. If grouping fails, the flat collection is used.
KVTComPtr<IOvPropertyCollection> CPropertyCtrl2::shownCollection()
{
    KVTComPtr<IOvPropertyCollection> shown = _held;
    if (!_tableView && shown) {
        IOvPropertyCollection* view = nullptr;
        BuildCategoryView(shown.get(), &view);
        if (view != nullptr)
            shown = KVTComPtr<IOvPropertyCollection>::adopt(view);
    }
    return shown;
}

int CPropertyCtrl2::TextWidth(const std::wstring& text)
{
    // The cap at 1 << 30 keeps both the cast to int and the added 1 within range.
    if (static_cast<int>(std::min<std::size_t>(text.size(), 1u << 30)) > _longest)
        _longest = static_cast<int>(std::min<std::size_t>(text.size(), 1u << 30)) + 1;
    HWND dialog = Window();
    HDC dc = GetDC(dialog);
    // Measures with the plain font, so initialise must have created it. The old font is selected
    // back before the device context is released.
    HGDIOBJ old = SelectObject(dc, _fonts[1]);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    // The 15 pixels are room beyond the bare text: a text 80 pixels wide asks for 95.
    return static_cast<int>(size.cx) + 15;
}

void CPropertyCtrl2::SizeColumns()
{
    HWND list = gridList();
    if (list == nullptr)
        return;
    // The first column follows its title only in the table view; in the category view it is a
    // narrow strip of fixed width for the open and close boxes.
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0,
                 _tableView ? TextWidth(gridString(OvRes::StrGridCategory)) : CategoryWidth);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, TextWidth(gridString(OvRes::StrGridName)));
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 2, TextWidth(gridString(OvRes::StrGridValue)));
}

// Overwrites the rows already in the list, inserts only those that are lacking and deletes the
// surplus, instead of emptying the list each time. The dialog is then invalidated and painted at
// once, which also lets WM_PAINT swap between list and empty text.
void CPropertyCtrl2::Refresh()
{
    KVTComPtr<IOvPropertyCollection> shown = shownCollection();
    HWND dialog = Window();
    HWND list = gridList();
    if (dialog == nullptr || list == nullptr)
        return;
    LONG count = 0;
    if (shown && FAILED(shown->get_Count(&count)))
        count = 0;
    // Painting is held back while many cells change, and switched on again under the same
    // condition further down; the two must stay paired.
    if (count > 0)
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    int rows = GridRowCount(list);
    int filled = 0;
    OvPropertyTexts texts;
    for (LONG at = 1; at <= count; ++at) {
        KVTComPtr<IDispatch> item;
        // filled does not advance for an unreadable row, so the list gets no blank line for it.
        if (FAILED(ReadPropertyItem(shown.get(), at, item, nullptr)) || !ReadPropertyTexts(item.get(), texts))
            continue;
        // Empty texts are stored as one space. categoryToggle and drawRow turn that space back
        // into an empty category before looking it up in _expanded.
        const std::wstring category = texts.category.empty() ? L" " : texts.category;
        const std::wstring name = texts.name.empty() ? L" " : texts.name;
        const std::wstring value = ValueCellText(texts.value, texts.units);
        if (filled < rows) {
            SetListCellText(list, filled, 0, category);
        } else {
            LVITEMW row{};
            row.mask = LVIF_TEXT;
            row.iItem = filled;
            row.pszText = const_cast<LPWSTR>(category.c_str());
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
            ++rows;
        }
        if (_tableView)
            WidenColumn(list, 0, TextWidth(category));
        SetListCellText(list, filled, 1, name);
        WidenColumn(list, 1, TextWidth(name));
        SetListCellText(list, filled, 2, value);
        WidenColumn(list, 2, TextWidth(value));
        ++filled;
    }
    // Deletes from the bottom up so that the remaining indexes stay valid. With 5 rows in the list
    // and 3 filled, rows 4 and 3 go.
    for (int row = GridRowCount(list) - 1; row >= filled; --row)
        SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    if (count > 0)
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(dialog, nullptr, TRUE);
    SendMessageW(list, LVM_REDRAWITEMS, 0, static_cast<LPARAM>(filled));
    UpdateWindow(dialog);
}

void CPropertyCtrl2::SetPrimarySortColumn(int column)
{
    if (column < 0 || column > 2)
        return;
    // Moves the column to the front and keeps the others in their former order: from 0, 1, 2,
    // choosing 2 gives 2, 0, 1. The new order is built aside because the loop still reads the old
    // one.
    int order[3] = {column, 0, 0};
    int at = 1;
    for (int previous : _order)
        if (previous != column && at < 3)
            order[at++] = previous;
    std::copy(order, order + 3, _order);
}

// Sorts what is held again after the order or a direction changed. If sorting fails or yields
// nothing, the old collection stays.
void CPropertyCtrl2::sortHeld()
{
    IOvPropertyCollection* sorted = nullptr;
    if (_held && SUCCEEDED(SortProperties(_held.get(), &sorted, _order, _ascending)) && sorted != nullptr)
        _held = KVTComPtr<IOvPropertyCollection>::adopt(sorted);
}

void CPropertyCtrl2::columnClick(int column)
{
    if (column < 0 || column > 2)
        return;
    // Each click flips the direction of its column before the sort, the first click included.
    _ascending[column] = !_ascending[column];
    SetPrimarySortColumn(column);
    // In the category view the category goes back to the front and the clicked column becomes
    // second. From 0, 1, 2 a click on column 2 gives 2, 0, 1 and then 0, 2, 1, which sorts by
    // value within each category.
    if (!_tableView)
        SetPrimarySortColumn(0);
    sortHeld();
    Refresh();
}

void CPropertyCtrl2::SetTableView(bool on)
{
    // Besides saving work, this keeps a second switch to the category view from storing the fixed
    // strip width over the remembered one.
    if (on == _tableView)
        return;
    HWND list = gridList();
    HWND tips = list != nullptr ? reinterpret_cast<HWND>(SendMessageW(list, LVM_GETTOOLTIPS, 0, 0)) : nullptr;
    if (on) {
        _tableView = true;
        if (list != nullptr)
            SetColumnHeader(list, 0, gridString(OvRes::StrGridCategory), _savedCategoryWidth);
        if (tips != nullptr)
            SendMessageW(tips, TTM_ACTIVATE, TRUE, 0);
    } else {
        _tableView = false;
        if (list != nullptr) {
            // The width must be read before the column is narrowed; it is given back when the
            // table view returns.
            _savedCategoryWidth = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
            SetColumnHeader(list, 0, L"", CategoryWidth);
        }
        if (tips != nullptr)
            SendMessageW(tips, TTM_ACTIVATE, FALSE, 0);
        // Grouping needs equal categories next to each other, so the held rows are sorted by
        // category before Refresh builds the view.
        SetPrimarySortColumn(0);
        sortHeld();
    }
    Refresh();
}

// Copies the selected rows as comma-separated lines, leaving out category headers. With nothing
// selected, the text passed on is empty.
void CPropertyCtrl2::CopySelection()
{
    KVTComPtr<IOvPropertyCollection> shown = shownCollection();
    HWND list = gridList();
    std::wstring text;
    LONG count = 0;
    if (shown && list != nullptr && FAILED(shown->get_Count(&count)))
        count = 0;
    OvPropertyTexts texts;
    for (LONG at = 1; list != nullptr && at <= count; ++at) {
        // Collection positions start at 1 and list rows at 0, so position 3 asks for the state of
        // row 2.
        if ((SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(at - 1), LVIS_SELECTED) & LVIS_SELECTED) == 0)
            continue;
        KVTComPtr<IDispatch> item;
        if (FAILED(ReadPropertyItem(shown.get(), at, item, nullptr)) || !ReadPropertyTexts(item.get(), texts) ||
            texts.name == CategoryMarker)
            continue;
        // Uses the texts of the row, not those of the cells, so an empty text is copied as an
        // empty field rather than as the space the list shows.
        text += CopyRow(texts.category, texts.name, texts.units.empty() ? texts.value : texts.value + L" " + texts.units);
    }
    CopyToClipboard(text);
}

bool PutClipboardText(HWND owner, const std::wstring& text)
{
    // Counts the closing null, which CF_UNICODETEXT requires: "ab" takes 6 bytes.
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    if (block == nullptr)
        return false;
    if (void* data = GlobalLock(block); data != nullptr) {
        std::memcpy(data, text.c_str(), bytes);
        GlobalUnlock(block);
    }
    if (!OpenClipboard(owner)) {
        // Until SetClipboardData succeeds the block belongs to this function, so each failing path
        // has to free it.
        GlobalFree(block);
        return false;
    }
    EmptyClipboard();
    // On success the system owns the block and it must not be freed or written here any more.
    const bool set = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    if (!set)
        GlobalFree(block);
    CloseClipboard();
    return set;
}

bool CPropertyCtrl2::CopyToClipboard(const std::wstring& text) { return PutClipboardText(Window(), text); }

void CPropertyCtrl2::SelectAll()
{
    HWND list = gridList();
    if (list == nullptr)
        return;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    // An index of -1 applies the state to all items of a list view at once.
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
}

void CPropertyCtrl2::PaintEmpty(HDC dc)
{
    RECT client{};
    GetClientRect(Window(), &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    const std::wstring text = gridString(EmptyText);
    SetTextColor(dc, RGB(192, 192, 192));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// Sets up the list, fonts, columns, subclasses and accelerator tables, and returns 0 when done or
// 1 when the list or its header is not there. The order matters: SizeColumns measures text and so
// needs the fonts and the columns.
LRESULT CPropertyCtrl2::initialise()
{
    HWND dialog = Window();
    HWND list = gridList();
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&classes);
    if (list == nullptr)
        return 1;
    const auto extended = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    PrepareList(list, extended | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP | LVS_EX_UNDERLINEHOT,
                GetSysColor(COLOR_WINDOW));
    // Releases what an earlier run may have made, so that repeated setup does not lose the old
    // fonts or subclass objects.
    destroyResources();
    RECT client{};
    GetClientRect(dialog, &client);
    SetWindowPos(list, nullptr, 0, 0, client.right, client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    HDC dc = GetDC(list);
    LOGFONTW font{};
    // Converts 8 points to pixels; the minus sign asks for character height rather than cell
    // height. At 96 dots per inch, 8 * 96 / 72 rounds to 11, so the height is -11.
    font.lfHeight = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(list, dc);
    // One unit less than the array is copied; the structure was zeroed, so the name stays
    // terminated.
    wcsncpy(font.lfFaceName, L"MS Shell Dlg", LF_FACESIZE - 1);
    font.lfUnderline = 1;
    // Index 0 is underlined for the row under the pointer, 1 is plain for other rows and for
    // measuring, and 2 is heavier for category names.
    _fonts[0] = CreateFontIndirectW(&font);
    font.lfUnderline = 0;
    _fonts[1] = CreateFontIndirectW(&font);
    font.lfWeight = 600;
    _fonts[2] = CreateFontIndirectW(&font);
    const std::wstring headers[3] = {L"", gridString(OvRes::StrGridName), gridString(OvRes::StrGridValue)};
    for (int column = 0; column < 3; ++column) {
        LVCOLUMNW info{};
        info.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        info.fmt = LVCFMT_LEFT;
        // A provisional width; SizeColumns sets the real one right after the loop.
        info.cx = 5;
        info.pszText = const_cast<LPWSTR>(headers[column].c_str());
        info.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
    }
    SizeColumns();
    _listWindow = std::make_unique<CListViewWnd>(list, this);
    SetWindowTextW(list, _name.c_str());
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    if (header == nullptr)
        return 1;
    _headerWindow = std::make_unique<CCustomHeaderCtrl>(header, this);
    // The exclusive or flips HDS_BUTTONS, taking it off a header that has it. Without that style a
    // header doesn't report clicks as a button would, so headerClick sends the column click
    // itself.
    SetWindowLongPtrW(header, GWL_STYLE, GetWindowLongPtrW(header, GWL_STYLE) ^ HDS_BUTTONS);
    _tables[0] = LoadAcceleratorsW(_resources, MAKEINTRESOURCEW(PaneKeys));
    _tables[1] = LoadAcceleratorsW(_resources, MAKEINTRESOURCEW(ControlKeys));
    ShowWindow(dialog, SW_HIDE);
    return 0;
}

// ---- Drawing and input ----

bool CPropertyCtrl2::drawRow(const DRAWITEMSTRUCT& draw)
{
    // False leaves the message unhandled by GridMessage.
    if (!_held)
        return false;
    HWND list = gridList();
    HWND dialog = Window();
    const int row = static_cast<int>(draw.itemID);
    HDC dc = draw.hDC;
    HGDIOBJ oldFont = SelectObject(dc, _fonts[row == _hot ? 0 : 1]);
    const std::wstring cells[3] = {ListCellText(list, row, 0), ListCellText(list, row, 1), ListCellText(list, row, 2)};
    // A header row is recognised by the text of its name cell, so the marker must reach the list
    // unchanged.
    const bool header = !_tableView && cells[1] == CategoryMarker;
    const bool selected = (draw.itemState & ODS_SELECTED) != 0;
    HWND focus = GetFocus();
    // Focus on the dialog counts as well as focus on the list; the selection is painted in
    // highlight colours only then.
    const bool focused = focus != nullptr && (focus == list || focus == dialog);
    const RECT nameCell = ListCellRect(list, row, 1);
    for (int column = 0; column < 3; ++column) {
        RECT cell = ListCellRect(list, row, column);
        // Ends the first cell where the name cell begins, so its fill stays out of the other
        // columns.
        if (column == 0)
            cell.right = nameCell.left;
        int fill = COLOR_WINDOW, background = COLOR_WINDOW, text = COLOR_WINDOWTEXT;
        // The branch is empty on purpose: the strip and the header rows keep the plain window
        // colours even when selected or under the pointer.
        if (!_tableView && (column == 0 || header)) {
        } else if (selected && focused) {
            fill = background = COLOR_HIGHLIGHT;
            text = COLOR_HIGHLIGHTTEXT;
        } else if (selected) {
            fill = COLOR_BTNFACE;
        } else if (row == _hot) {
            text = COLOR_HOTLIGHT;
        }
        SetBkColor(dc, GetSysColor(background));
        SetTextColor(dc, GetSysColor(text));
        FillRect(dc, &cell, GetSysColorBrush(fill));
        if (header && column == 0) {
            HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
            Rectangle(dc, cell.left + 3, cell.top + 3, cell.right - 3, cell.bottom - 2);
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
            HGDIOBJ oldPen = SelectObject(dc, pen);
            const int y = (cell.top + cell.bottom + 1) / 2;
            MoveToEx(dc, cell.left + 5, y, nullptr);
            LineTo(dc, cell.right - 5, y);
            const std::wstring category = cells[0] == L" " ? std::wstring() : cells[0];
            const auto found = _expanded.find(category);
            // The horizontal stroke is already drawn, making a minus for an open group. A closed
            // one gets the vertical stroke too, making a plus.
            if (found != _expanded.end() && !found->second) {
                const int x = (cell.left + cell.right) / 2;
                MoveToEx(dc, x, cell.top + 5, nullptr);
                LineTo(dc, x, cell.bottom - 4);
            }
            // The pen must be out of the device context before it is deleted. The brush is a
            // system colour brush and is not deleted.
            SelectObject(dc, oldBrush);
            SelectObject(dc, oldPen);
            DeleteObject(pen);
        } else if (header && column == 1) {
            HGDIOBJ plain = SelectObject(dc, _fonts[2]);
            DrawListCellText(dc, cells[0], cell, 5);
            SelectObject(dc, plain);
        } else if (header || (!_tableView && column == 0)) {
            // the indent column, and nothing beside a header's name
        } else {
            // Saving and restoring undoes whatever the text drawing changes in the device context
            // before the next cell is drawn.
            const int saved = SaveDC(dc);
            DrawListCellText(dc, cells[column], cell, 2);
            RestoreDC(dc, saved);
        }
    }
    if ((draw.itemState & ODS_FOCUS) != 0) {
        RECT bounds{};
        // LVM_GETITEMRECT reads from left which rectangle is wanted and then overwrites the
        // structure with it.
        bounds.left = LVIR_BOUNDS;
        SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
        DrawFocusRect(dc, &bounds);
    }
    SelectObject(dc, oldFont);
    return true;
}

// Ignores negative rows, so mouseMove can pass -1 for "no row" without a test.
void CPropertyCtrl2::redrawRow(int row)
{
    if (row >= 0)
        SendMessageW(gridList(), LVM_REDRAWITEMS, static_cast<WPARAM>(row), static_cast<LPARAM>(row));
}

// Keeps _hot at the row under the pointer, or -1, and repaints only the row that lost the mark and
// the one that gained it. The point is relative to the list, since the list's subclass forwards
// the message.
void CPropertyCtrl2::mouseMove(LPARAM lParam)
{
    HWND list = gridList();
    if (list == nullptr)
        return;
    LVHITTESTINFO hit{};
    hit.pt = PointOf(lParam);
    const int row = static_cast<int>(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    const int previous = _hot;
    if (row >= 0) {
        if (row != _hot) {
            if (_hot == -1) {
                // A leave request is used up once WM_MOUSELEAVE has been sent, so it is made anew
                // whenever the pointer comes onto a row from none.
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, list, 0};
                TrackMouseEvent(&track);
            }
            _hot = row;
        }
    } else {
        _hot = -1;
    }
    if (_hot != previous) {
        redrawRow(previous);
        redrawRow(_hot);
    }
}

void CPropertyCtrl2::mouseLeave()
{
    if (_hot == -1)
        return;
    const int row = _hot;
    _hot = -1;
    redrawRow(row);
}

// Opens or closes the group whose header row was clicked and rebuilds the list. Clicks with Shift,
// Control or Alt, and clicks on ordinary rows, leave the groups alone.
void CPropertyCtrl2::categoryToggle(HWND list, WPARAM keys, LPARAM point)
{
    if (_tableView || Modified(keys))
        return;
    LVHITTESTINFO hit{};
    hit.pt = PointOf(point);
    const int row = static_cast<int>(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (row < 0 || ListCellText(list, row, 1) != CategoryMarker)
        return;
    // The cell shows a space for an empty category, while _expanded stores it under the empty
    // text.
    std::wstring category = ListCellText(list, row, 0);
    if (category == L" ")
        category.clear();
    if (auto found = _expanded.find(category); found != _expanded.end())
        found->second = !found->second;
    Refresh();
}

// Returns true when the header must not see the click. Clicks with a modifier key and clicks on
// most dividers return false, so the header can still resize its columns.
bool CPropertyCtrl2::headerClick(HWND header, WPARAM keys, LPARAM point)
{
    if (Modified(keys))
        return false;
    HDHITTESTINFO hit{};
    hit.pt = PointOf(point);
    const int column = static_cast<int>(SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    const bool divider = (hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN)) != 0;
    // Swallowing this click keeps the fixed strip of the category view from being dragged wider.
    if (divider && column == 0 && !_tableView)
        return true;
    if ((hit.flags & HHT_ONHEADER) == 0 || divider || column < 0)
        return false;
    HWND list = gridList();
    // Builds the notice a list view sends for a column click and sends it to the dialog, so the
    // click takes the WM_NOTIFY path to columnClick.
    NMLISTVIEW click{};
    click.hdr.hwndFrom = list;
    click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list));
    click.hdr.code = static_cast<UINT>(LVN_COLUMNCLICK);
    click.iItem = -1;
    click.iSubItem = column;
    SendMessageW(Window(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
    return true;
}

LRESULT CPropertyCtrl2::childCustomDraw(HWND list, NMHDR* header)
{
    auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(header);
    if (header->hwndFrom == reinterpret_cast<HWND>(SendMessageW(list, LVM_GETTOOLTIPS, 0, 0))) {
        if (draw->dwDrawStage == CDDS_PREPAINT) {
            const int units = GetWindowTextLengthW(header->hwndFrom);
            std::wstring text(static_cast<std::size_t>(units) + 1, L'\0');
            // The buffer has one unit more for the closing null; afterwards the string is cut to
            // the count really copied.
            text.resize(static_cast<std::size_t>(GetWindowTextW(header->hwndFrom, text.data(), units + 1)));
            RECT measured{};
            GetClientRect(Window(), &measured);
            measured.bottom = measured.top;
            // DT_CALCRECT draws nothing; it sets the rectangle to the size of the text broken to
            // the dialog's width. The tooltip is then sized from that, plus 15 pixels in width: a
            // measured width of 120 gives 135.
            DrawTextW(draw->hdc, text.c_str(), static_cast<int>(text.size()), &measured, DT_CALCRECT | DT_WORDBREAK);
            draw->rc.right = draw->rc.left + (measured.right - measured.left) + 15;
            draw->rc.bottom = draw->rc.top + (measured.bottom - measured.top);
            reinterpret_cast<NMTTCUSTOMDRAW*>(header)->uDrawFlags = DT_WORDBREAK;
        }
        return CDRF_DODEFAULT;
    }
    // The list's subclass is installed before the header's, so _headerWindow may still be empty
    // when a notice arrives.
    if (_headerWindow && header->hwndFrom == _headerWindow->m_hWnd) {
        // Without this answer the control would not send the per-item stage in which the colours
        // are set.
        if (draw->dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (draw->dwDrawStage == CDDS_ITEMPREPAINT) {
            SetTextColor(draw->hdc, HeaderText);
            SetBkColor(draw->hdc, HeaderBackground);
        }
    }
    return CDRF_DODEFAULT;
}

// Returns true for the ids handled here, even if there was nothing to do, so that they are not
// passed further.
bool CPropertyCtrl2::command(UINT id)
{
    HWND list = gridList();
    switch (id) {
    case 170:
        CopySelection();
        return true;
    case 180:
        SelectAll();
        return true;
    case 172:
    case 174:
    case 173:
    case 184: {
        const int rows = list != nullptr ? GridRowCount(list) : 0;
        const bool none = list != nullptr &&
                          SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) < 0;
        // Acts only if no row has the focus yet: 172 and 174 then give it to the first row, 173
        // and 184 to the last. With 10 rows that is row 0 or row 9.
        if (none && rows > 0) {
            LVITEMW state{};
            state.stateMask = LVIS_FOCUSED;
            state.state = LVIS_FOCUSED;
            const int row = id == 172 || id == 174 ? 0 : rows - 1;
            SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        }
        return true;
    }
    default:
        return false;
    }
}

// Offers a key pressed in the list to the accelerator tables in turn, then to the window two
// levels above the dialog, where an answer of 0 counts as handled.
bool CPropertyCtrl2::translateKey(const NMLVKEYDOWN& key)
{
    // Translating sends messages synchronously, which could lead back here; the flag turns such a
    // nested call away.
    if (_translating)
        return false;
    struct Guard {
        bool& flag;
        // Clears the flag on each return below, so a handled key cannot leave translation blocked.
        ~Guard() { flag = false; }
    } guard{_translating};
    _translating = true;
    HWND dialog = Window();
    // TranslateAcceleratorW wants a whole message, so one is rebuilt from the notification and
    // addressed to the dialog, where the resulting command reaches GridMessage.
    MSG down{dialog, WM_KEYDOWN, key.wVKey, static_cast<LPARAM>(key.flags), 0, {}};
    for (HACCEL table : _tables)
        if (table != nullptr && TranslateAcceleratorW(dialog, table, &down) != 0)
            return true;
    HWND grandparent = GetParent(GetParent(dialog));
    return grandparent != nullptr && SendMessageW(grandparent, WM_KEYDOWN, down.wParam, down.lParam) == 0;
}

// Returns true when the message is dealt with and result holds the answer; false leaves it to the
// caller.
bool CPropertyCtrl2::GridMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    HWND dialog = Window();
    switch (message) {
    case WM_INITDIALOG:
        result = initialise();
        return true;
    case WM_SETFOCUS:
        if (HWND list = gridList(); list != nullptr)
            SetFocus(list);
        result = 0;
        return true;
    case WM_SIZE:
        if (HWND list = gridList(); list != nullptr)
            SetWindowPos(list, nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
        InvalidateRect(dialog, nullptr, TRUE);
        result = 0;
        return true;
    case WM_CLOSE:
        if (dialog != nullptr)
            DestroyWindow(dialog);
        result = 0;
        return true;
    case WM_COMMAND:
    // TranslateAcceleratorW can send either message for a matched key, so both lead to command,
    // with the id in the low word.
    case WM_SYSCOMMAND:
        if (!command(LOWORD(wParam)))
            return false;
        result = 0;
        return true;
    case WM_DRAWITEM: {
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (draw == nullptr || draw->hwndItem != gridList() || !drawRow(*draw))
            return false;
        result = TRUE;
        return true;
    }
    case WM_MOUSEACTIVATE:
        result = 0;
        return true;
    case WM_PAINT: {
        HWND list = gridList();
        // Visibility follows the held rows: with rows the list is shown and the dialog's painting
        // is left to the caller; without them the list is hidden so it can't cover the empty text.
        if (heldCount() > 0) {
            if (list != nullptr && !IsWindowVisible(list))
                ShowWindow(list, SW_SHOWNOACTIVATE);
            return false;
        }
        if (list != nullptr && IsWindowVisible(list))
            ShowWindow(list, SW_HIDE);
        PAINTSTRUCT paint{};
        // BeginPaint also validates the area; without it Windows would keep sending WM_PAINT.
        HDC dc = BeginPaint(dialog, &paint);
        PaintEmpty(dc);
        EndPaint(dialog, &paint);
        result = 0;
        return true;
    }
    case WM_MOUSEMOVE:
        mouseMove(lParam);
        result = 0;
        return true;
    case WM_MOUSELEAVE:
        mouseLeave();
        result = 0;
        return true;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        // Only notices under the list's id are taken, which includes the column click that
        // headerClick builds.
        if (header == nullptr || header->idFrom != static_cast<UINT_PTR>(ListId))
            return false;
        if (header->code == static_cast<UINT>(LVN_KEYDOWN)) {
            if (!translateKey(*reinterpret_cast<NMLVKEYDOWN*>(header)))
                return false;
            result = 0;
            return true;
        }
        if (header->code == static_cast<UINT>(LVN_COLUMNCLICK)) {
            columnClick(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
            result = 0;
            return true;
        }
        return false;
    }
    case WM_KEYUP:
        if (dialog != nullptr)
            SendMessageW(GetParent(GetParent(dialog)), message, wParam, lParam);
        return false;
    default:
        return false;
    }
}

} // namespace OvPanes
