/*
 * Navigating reads a local markup file into a Page: a flat list of elements in document order,
 * plus a tree of boxes built from those with an id. The document, element and style objects hold
 * little more than a shared pointer to that page and a plain pointer into it, so they stay usable
 * after the browser moves to another page. Navigations and clicks go to a BrowserLog that the
 * browser shares with its pages and that also carries the window to repaint. The window keeps its
 * own page reference, filled by Navigate or InPlaceActivate, whichever comes later. The functions
 * at the end find the private class through the set of live browsers.
 */
#include "platform/browser/Browser.h"

#include "platform/Text.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/NoTypeInfo.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/ControlStates.h"
#include "platform/xml/XmlTree.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

namespace {

using KVTPlatform::PageCommand;
using KVTPlatform::PageNavigation;


// Guards the three process-wide variables below; pages and logs have mutexes of their own.
std::mutex hookMutex;
std::function<void(const PageCommand&)> clickHook;
std::vector<READYSTATE> defaultStates;
// Holds addresses as IWebBrowser2 pointers, because another base of the same object can have a
// different address. They are only compared, so an unknown pointer can be looked up without being
// dereferenced.
std::set<const void*> liveBrowsers; // under hookMutex

// What a browser records, shared with its pages so that a click still
// reaches the log of the browser whose page it is.
struct BrowserLog {
    // Guards the three fields below.
    std::mutex mutex;
    std::vector<PageNavigation> navigations;
    std::vector<PageCommand> commands;
    // Null before in-place activation and again once the browser is destroyed, so a page that
    // outlives its browser repaints nothing.
    HWND view = nullptr; // the browser's window, repainted after changes
};

// Owned by its Page through a unique_ptr, so the plain pointers to it in the box lists and COM
// objects stay valid while the element list grows and for as long as the page lives.
struct PageElement {
    std::wstring tag; // upper case, without a prefix
    std::wstring id;
    std::wstring className;
    // Points into Page::markup, which therefore has to live as long as the element.
    const KVTPlatform::XmlNode* node = nullptr; // for its text, read when asked
    std::wstring classId;
    LONG width = 0, left = 0, top = 0;
    // Null for any tag but OBJECT, and for an object whose control could not be made.
    KVTComPtr<IDispatch> object;
    std::vector<PageElement*> boxes; // the nearest descendants with an id
};

// Filled by readPage before anyone else can see it. After that only className, width, left and top
// of its elements change, under the mutex; ids, tags, class identifiers and the lists stay fixed
// and are read without it.
struct Page {
    std::mutex mutex;
    std::vector<std::unique_ptr<PageElement>> elements; // document order
    std::vector<PageElement*> topBoxes;
    std::wstring error;
    std::shared_ptr<BrowserLog> log;
    KVTPlatform::XmlDocument markup;
};

// Passes the length along, so an empty text becomes an allocated empty string, and null in `out`
// means that memory ran out. The caller frees the result.
HRESULT answerText(const std::wstring& text, BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Copies the handle under the lock and releases it before touching the window, so no window code
// runs while the log is locked.
void repaint(const std::shared_ptr<BrowserLog>& log)
{
    HWND view = nullptr;
    {
        std::lock_guard<std::mutex> hold(log->mutex);
        view = log->view;
    }
    if (view != nullptr && IsWindow(view))
        InvalidateRect(view, nullptr, TRUE);
}

// A "name: 12px" entry of an inline style, in whole pixels; 0 otherwise.
LONG stylePixels(std::wstring_view style, std::wstring_view name)
{
    std::size_t at = 0;
    while (at < style.size()) {
        // A last entry without a semicolon runs to the end; `at` then becomes size + 1, which ends
        // the loop.
        std::size_t end = style.find(L';', at);
        if (end == std::wstring_view::npos)
            end = style.size();
        std::wstring_view entry = style.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = entry.find(L':');
        if (colon == std::wstring_view::npos)
            continue;
        auto trim = [](std::wstring_view v) {
            while (!v.empty() && (v.front() == L' ' || v.front() == L'\t'))
                v.remove_prefix(1);
            while (!v.empty() && (v.back() == L' ' || v.back() == L'\t'))
                v.remove_suffix(1);
            return v;
        };
        if (!KVTPlatform::AsciiEqualNoCase(trim(entry.substr(0, colon)), name))
            continue;
        // Collects a leading sign and digits up to the first other character: "12.5px" gives "12",
        // "-4px" gives "-4", and "auto" gives nothing.
        std::string digits;
        for (wchar_t c : trim(entry.substr(colon + 1)))
            if ((c >= L'0' && c <= L'9') || (c == L'-' && digits.empty()))
                digits.push_back(static_cast<char>(c));
            else
                break;
        // from_chars leaves the value alone when it fails, so no digits, a lone "-" or a number
        // too large for LONG all answer 0.
        LONG value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value;
    }
    return 0;
}

// The control of an object element's "clsid:..." class identifier.
KVTComPtr<IDispatch> makeObject(const std::wstring& classId)
{
    KVTComPtr<IDispatch> out;
    if (classId.size() < 6 || !KVTPlatform::AsciiEqualNoCase(std::wstring_view(classId).substr(0, 6), L"clsid:"))
        return out;
    // CLSIDFromString wants the braces that the attribute leaves out: "clsid:X" becomes "{X}".
    const std::wstring braced = L"{" + classId.substr(6) + L"}";
    CLSID clsid{};
    // If either call fails, `out` stays null, and that is how a missing control is shown to the
    // rest of the code.
    if (SUCCEEDED(CLSIDFromString(braced.c_str(), &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, out.outVoid());
    return out;
}

// Answers a page even when the file cannot be read: it then has an error text and no elements, so
// callers need no null test.
std::shared_ptr<Page> readPage(const std::wstring& url, const std::shared_ptr<BrowserLog>& log)
{
    auto page = std::make_shared<Page>();
    page->log = log;
    std::wstring path = url;
    if (path.rfind(L"file://", 0) == 0)
        path.erase(0, 7);
    KVTPlatform::XmlDocument& document = page->markup;
    if (!document.loadFile(path)) {
        // A failed load needs a non-empty text, since an empty error stands for a page that
        // loaded.
        page->error = document.message().empty() ? L"the page could not be read" : document.message();
        return page;
    }
    // Elements in document order; an element with an id is a box inside
    // the nearest ancestor that has one.
    std::unordered_map<const KVTPlatform::XmlNode*, PageElement*> boxOf;
    // The box search below relies on parents being visited before their children, so that every
    // ancestor with an id is already in boxOf.
    document.root()->walk([&](KVTPlatform::XmlNode& node) {
        if (!node.isElement())
            return true;
        auto e = std::make_unique<PageElement>();
        std::wstring_view name = node.name();
        // Drops a namespace prefix, so "x:object" is treated as OBJECT too.
        if (const std::size_t colon = name.find(L':'); colon != std::wstring_view::npos)
            name.remove_prefix(colon + 1);
        e->tag = KVTPlatform::AsciiUpper(name);
        if (const std::wstring* v = node.attribute(L"id"))
            e->id = *v;
        if (const std::wstring* v = node.attribute(L"class"))
            e->className = *v;
        if (const std::wstring* v = node.attribute(L"style")) {
            e->width = stylePixels(*v, L"width");
            e->left = stylePixels(*v, L"left");
            e->top = stylePixels(*v, L"top");
        }
        e->node = &node;
        if (e->tag == L"OBJECT") {
            if (const std::wstring* v = node.attribute(L"classid"))
                e->classId = *v;
            e->object = makeObject(e->classId);
        }
        if (!e->id.empty()) {
            PageElement* box = nullptr;
            // Climbs past ancestors without an id: with div#a > p > span#b, the p has no entry and
            // b lands in the boxes of a. With no such ancestor the element becomes a top box.
            for (const KVTPlatform::XmlNode* up = node.parent(); up != nullptr && box == nullptr; up = up->parent())
                if (auto found = boxOf.find(up); found != boxOf.end())
                    box = found->second;
            (box != nullptr ? box->boxes : page->topBoxes).push_back(e.get());
            boxOf.emplace(&node, e.get());
        }
        // Moving the unique_ptr does not move the element, so the pointers stored just above stay
        // good.
        page->elements.push_back(std::move(e));
        return true;
    });
    return page;
}

// A view on three fields of the page's element: every Style made for one element reads and writes
// the same values. Drawing does not use them, so a change asks for no repaint.
class Style final : public KVTComObject<IHTMLStyle> {
public:
    Style(std::shared_ptr<Page> page, PageElement* element) : _page(std::move(page)), _element(element) {}
    KVT_NO_TYPE_INFO
    HRESULT put_pixelWidth(LONG value) override { return put(&PageElement::width, value); }
    HRESULT get_pixelWidth(LONG* value) override { return get(&PageElement::width, value); }
    HRESULT put_pixelLeft(LONG value) override { return put(&PageElement::left, value); }
    HRESULT get_pixelLeft(LONG* value) override { return get(&PageElement::left, value); }
    HRESULT put_pixelTop(LONG value) override { return put(&PageElement::top, value); }
    HRESULT get_pixelTop(LONG* value) override { return get(&PageElement::top, value); }

private:
    // One body serves the three properties; the pointer to member picks the field.
    HRESULT put(LONG PageElement::*field, LONG value)
    {
        std::lock_guard<std::mutex> hold(_page->mutex);
        _element->*field = value;
        return S_OK;
    }
    HRESULT get(LONG PageElement::*field, LONG* value)
    {
        if (value == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> hold(_page->mutex);
        *value = _element->*field;
        return S_OK;
    }
    std::shared_ptr<Page> _page;
    PageElement* _element;
};

// The parameter pack lets ObjectElement add its interface to the same COM object while sharing the
// common element methods.
template <class... More>
class ElementBase : public KVTComObject<IHTMLElement, More...> {
public:
    ElementBase(std::shared_ptr<Page> page, PageElement* element) : _page(std::move(page)), _element(element) {}
    KVT_NO_TYPE_INFO
    HRESULT get_id(BSTR* id) override { return answerText(_element->id, id); }
    HRESULT get_tagName(BSTR* name) override { return answerText(_element->tag, name); }
    HRESULT put_className(BSTR name) override
    {
        {
            // The block ends before the repaint, because painting takes the page mutex as well.
            std::lock_guard<std::mutex> hold(_page->mutex);
            // A null name clears the class; otherwise the length comes from the BSTR itself and
            // not from a terminator.
            _element->className.assign(name != nullptr ? name : L"", name != nullptr ? SysStringLen(name) : 0);
        }
        repaint(_page->log);
        return S_OK;
    }
    HRESULT get_className(BSTR* name) override
    {
        std::lock_guard<std::mutex> hold(_page->mutex);
        return answerText(_element->className, name);
    }
    HRESULT get_style(IHTMLStyle** style) override
    {
        if (style == nullptr)
            return E_POINTER;
        *style = Style::Create<Style>(_page, _element);
        return *style != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // Takes the page, log and hook locks one after another, never two at once. The hook runs last
    // with none held, so it can read the log, change the page or even replace itself, as a copy of
    // it is being called.
    HRESULT click() override
    {
        PageCommand command;
        {
            std::lock_guard<std::mutex> hold(_page->mutex);
            // Takes the three values in one locked step, so that the record and the hook see the
            // same set.
            command = PageCommand{_element->id, _element->width, _element->left, _element->top};
        }
        {
            std::lock_guard<std::mutex> hold(_page->log->mutex);
            _page->log->commands.push_back(command);
        }
        std::function<void(const PageCommand&)> hook;
        {
            std::lock_guard<std::mutex> hold(hookMutex);
            hook = clickHook;
        }
        if (hook)
            hook(command);
        return S_OK;
    }
    HRESULT get_innerText(BSTR* text) override { return answerText(_element->node->textContent(), text); }

protected:
    std::shared_ptr<Page> _page;
    PageElement* _element;
};

using Element = ElementBase<>;

class ObjectElement final : public ElementBase<IHTMLObjectElement> {
public:
    using ElementBase::ElementBase;
    HRESULT get_object(IDispatch** object) override
    {
        // The pointer is written before it is tested, so a failure also leaves the caller with
        // null. The element keeps its own reference, hence the AddRef for the caller.
        if (object == nullptr)
            return E_POINTER;
        *object = _element->object.get();
        if (*object == nullptr)
            return E_FAIL;
        (*object)->AddRef();
        return S_OK;
    }
    HRESULT get_classid(BSTR* classId) override { return answerText(_element->classId, classId); }
};

class HtmlDocument final : public KVTComObject<IHTMLDocument3> {
public:
    explicit HtmlDocument(std::shared_ptr<Page> page) : _page(std::move(page)) {}
    KVT_NO_TYPE_INFO
    HRESULT getElementById(BSTR id, IHTMLElement** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        const std::wstring_view wanted(id != nullptr ? id : L"", id != nullptr ? SysStringLen(id) : 0);
        // The comparison is exact, case included, and the first of several equal ids wins. Each
        // lookup makes a new wrapper, so two lookups of one id give different pointers to the same
        // state.
        for (const auto& e : _page->elements) {
            if (e->id != wanted)
                continue;
            // Only OBJECT elements get the wrapper that also offers IHTMLObjectElement.
            if (e->tag == L"OBJECT")
                *out = ObjectElement::Create<ObjectElement>(_page, e.get());
            else
                *out = Element::Create<Element>(_page, e.get());
            return *out != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        return S_OK;
    }
    const std::shared_ptr<Page>& page() const { return _page; }

private:
    std::shared_ptr<Page> _page;
};

// The browser's window: the page of its browser, drawn as boxes.
struct ViewState {
    // Null until there has been a navigation; the window then shows only its background.
    std::shared_ptr<Page> page;
};

template <class F>
auto withBrowserView(HWND window, F&& f)
{
    return KVTPlatform::Ui::ControlStates<ViewState>::all().with(window, std::forward<F>(f));
}

// In pixels. A leaf box is LabelHeight + 4 = 18 high; Gap separates boxes and insets inner ones.
constexpr LONG LabelHeight = 14;
constexpr LONG Gap = 3;

// What painting needs of one box, copied so that drawing can go on without the page mutex.
// className is a copy because it can change meanwhile; `element` is used only for its tag, which
// cannot.
struct Laid {
    const PageElement* element;
    RECT box;
    std::wstring label, className;
    bool hasObject;
};

LONG textWidth(HDC dc, const std::wstring& text)
{
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    return extent.cx;
}

// Lays `boxes` out from (x, y) in `width`: boxes without inner boxes flow
// in lines, the others take the whole width. Answers the height used.
LONG layout(HDC dc, const std::vector<PageElement*>& boxes, LONG x, LONG y, LONG width, std::vector<Laid>& out)
{
    // The next free spot on the current line; lineX == x means that the line is still empty.
    LONG lineX = x, lineY = y, lineHeight = 0;
    for (const PageElement* e : boxes) {
        std::wstring label = e->id;
        if (e->tag == L"OBJECT" && !e->object)
            label += L" (none)";
        // The extra 8 pixels cover the margins that the label is drawn with; a long label is cut
        // to the available width.
        const LONG leafWidth = std::min(width, textWidth(dc, label) + 8);
        if (e->boxes.empty()) {
            // The first leaf of a line never wraps. With x = 3 and width = 100, leaves of 48 and
            // 60 start at 3 and 54; as 54 + 60 exceeds 103, the second moves down by 18 + 3 = 21.
            if (lineX > x && lineX + leafWidth > x + width) {
                lineX = x;
                lineY += lineHeight + Gap;
                lineHeight = 0;
            }
            out.push_back(Laid{e, RECT{lineX, lineY, lineX + leafWidth, lineY + LabelHeight + 4}, label, e->className,
                               static_cast<bool>(e->object)});
            lineX += leafWidth + Gap;
            lineHeight = std::max(lineHeight, LabelHeight + 4);
            continue;
        }
        // A box with inner boxes starts on a fresh line, so an unfinished line of leaves is closed
        // first.
        if (lineX > x) {
            lineX = x;
            lineY += lineHeight + Gap;
            lineHeight = 0;
        }
        // The outer box takes its place before its inner ones, as painting follows this order and
        // its fill would otherwise cover them. An index is kept because the recursion can
        // reallocate the vector.
        const std::size_t at = out.size();
        out.push_back(Laid{e, RECT{}, label, e->className, static_cast<bool>(e->object)});
        const LONG inner = layout(dc, e->boxes, x + Gap, lineY + LabelHeight + 2, std::max<LONG>(width - 2 * Gap, 8), out);
        // One line of inner leaves uses 18 + 3 = 21, so the outer box becomes 14 + 2 + 21 + 3 = 40
        // high.
        const LONG height = LabelHeight + 2 + inner + Gap;
        out[at].box = RECT{x, lineY, x + width, lineY + height};
        lineY += height + Gap;
    }
    // Counts a last unfinished line with its gap: a single line of leaves answers 21, an empty
    // list 0.
    if (lineX > x)
        lineY += lineHeight + Gap;
    return lineY - y;
}

void paintView(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr)
        return;
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    // The copied shared_ptr keeps this page alive until drawing ends, even if the view is given
    // another one.
    std::shared_ptr<Page> page = withBrowserView(window, [](ViewState& v) { return v.page; });
    if (page) {
        std::vector<Laid> laid;
        {
            // Held for the layout only, which reads the class names; the drawing below works on
            // copies.
            std::lock_guard<std::mutex> hold(page->mutex);
            layout(dc, page->topBoxes, Gap, Gap, std::max<LONG>(client.right - 2 * Gap, 8), laid);
        }
        SetBkMode(dc, TRANSPARENT);
        for (const Laid& l : laid) {
            // A class name that ends in exactly "Focus" marks the box: "itemFocus" is highlighted,
            // "itemfocus" is not.
            const bool focused = l.className.size() >= 5 && l.className.compare(l.className.size() - 5, 5, L"Focus") == 0;
            FillRect(dc, &l.box, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_WINDOW));
            FrameRect(dc, &l.box, GetSysColorBrush(COLOR_BTNSHADOW));
            // Focus takes precedence; after that, an OBJECT without a control is greyed.
            SetTextColor(dc, GetSysColor(focused ? COLOR_HIGHLIGHTTEXT : l.element->tag == L"OBJECT" && !l.hasObject
                                                                              ? COLOR_GRAYTEXT
                                                                              : COLOR_WINDOWTEXT));
            // The label strip ends at top + 15, and inner boxes start at top + 16, so they do not
            // overlap.
            RECT text{l.box.left + 3, l.box.top + 1, l.box.right - 2, l.box.top + 1 + LabelHeight};
            // DT_NOPREFIX draws an "&" in an id as it is instead of underlining the next letter.
            DrawTextW(dc, l.label.c_str(), -1, &text, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
    }
    EndPaint(window, &ps);
}

LRESULT viewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: paintView(window); return 0;
    // Claims the background as erased, since paintView fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    // Line breaks depend on the width, so a new size needs a full repaint.
    case WM_SIZE: InvalidateRect(window, nullptr, TRUE); return 0;
    case WM_NCDESTROY:
        // The last message a window receives, so its state and page reference are dropped here.
        KVTPlatform::Ui::ControlStates<ViewState>::all().forget(window);
        return DefWindowProcW(window, message, wParam, lParam);
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

constexpr const wchar_t* ViewClass = L"KVTWebBrowserView";

class WebBrowser final : public KVTComObject<IWebBrowser2, IOleObject, IKVTInPlaceControl> {
public:
    WebBrowser()
    {
        std::lock_guard<std::mutex> hold(hookMutex);
        // A copy: a later ScriptReadyStates does not reach browsers that already exist.
        _states = defaultStates;
        liveBrowsers.insert(static_cast<IWebBrowser2*>(this));
    }
    ~WebBrowser() override
    {
        {
            std::lock_guard<std::mutex> hold(hookMutex);
            liveBrowsers.erase(static_cast<IWebBrowser2*>(this));
        }
        // Pages still held by callers keep the log alive after the browser, so the window is
        // cleared to stop them repainting it.
        std::lock_guard<std::mutex> hold(_log->mutex);
        _log->view = nullptr;
    }
    KVT_NO_TYPE_INFO

    HRESULT Navigate(BSTR url, VARIANT* flags, VARIANT*, VARIANT*, VARIANT*) override
    {
        PageNavigation navigation;
        navigation.url.assign(url != nullptr ? url : L"", url != nullptr ? SysStringLen(url) : 0);
        if (flags != nullptr && flags->vt == VT_I4)
            navigation.flags = flags->lVal;
        else if (flags != nullptr && flags->vt == VT_I2)
            navigation.flags = flags->iVal;
        {
            std::lock_guard<std::mutex> hold(_log->mutex);
            // Recorded before the page is read, so a navigation to an unreadable page is listed
            // too.
            _log->navigations.push_back(navigation);
        }
        std::shared_ptr<Page> page = readPage(navigation.url, _log);
        // adopt takes over the reference that the new object starts with, without adding another.
        _document = KVTComPtr<HtmlDocument>::adopt(HtmlDocument::Create<HtmlDocument>(page));
        _url = navigation.url;
        _navigated = true;
        // Each navigation plays the scripted states from the start again.
        _nextState = 0;
        HWND view = nullptr;
        {
            std::lock_guard<std::mutex> hold(_log->mutex);
            view = _log->view;
        }
        // The window can be gone before the browser is, so the stored handle is checked before its
        // state is touched.
        if (view != nullptr && IsWindow(view))
            withBrowserView(view, [&](ViewState& v) { v.page = page; });
        repaint(_log);
        // An unreadable page still counts as success; its reason is kept in the page's error text.
        // Only a document that could not be allocated fails.
        return _document ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_ReadyState(READYSTATE* state) override
    {
        if (state == nullptr)
            return E_POINTER;
        if (!_navigated) {
            *state = READYSTATE_UNINITIALIZED;
        } else if (_states.empty()) {
            *state = READYSTATE_COMPLETE;
        } else {
            *state = _states[std::min(_nextState, _states.size() - 1)];
            _nextState = std::min(_nextState + 1, _states.size());
        }
        return S_OK;
    }
    HRESULT get_Document(IDispatch** document) override
    {
        if (document == nullptr)
            return E_POINTER;
        *document = _document.get();
        if (*document != nullptr)
            (*document)->AddRef();
        return S_OK;
    }
    HRESULT get_LocationURL(BSTR* url) override { return answerText(_url, url); }

    HRESULT SetClientSite(IOleClientSite* site) override
    {
        _site = site;
        return S_OK;
    }
    HRESULT GetClientSite(IOleClientSite** site) override
    {
        if (site == nullptr)
            return E_POINTER;
        *site = _site.get();
        if (*site != nullptr)
            (*site)->AddRef();
        return S_OK;
    }

    HRESULT InPlaceActivate(HWND parent, const RECT& at, HWND* window) override
    {
        if (window == nullptr)
            return E_POINTER;
        WNDCLASSW c{};
        c.lpfnWndProc = viewProcedure;
        c.lpszClassName = ViewClass;
        RegisterClassW(&c); // the second time it is there already
        *window = CreateWindowExW(0, ViewClass, L"", WS_CHILD | WS_VISIBLE, at.left, at.top, at.right - at.left,
                                  at.bottom - at.top, parent, nullptr, nullptr, nullptr);
        if (*window == nullptr)
            return E_FAIL;
        {
            // From here on, navigations and class changes can find the window to repaint.
            std::lock_guard<std::mutex> hold(_log->mutex);
            _log->view = *window;
        }
        // Hands over a page that was loaded before the window existed; without a navigation it is
        // null.
        std::shared_ptr<Page> page = _document ? _document->page() : nullptr;
        withBrowserView(*window, [&](ViewState& v) { v.page = page; });
        return S_OK;
    }

    const std::shared_ptr<BrowserLog>& log() const { return _log; }
    std::wstring pageError() const { return _document ? _document->page()->error : std::wstring(); }
    void setStates(std::vector<READYSTATE> states)
    {
        _states = std::move(states);
        // The new script starts at its first state, even in the middle of a navigation.
        _nextState = 0;
    }

private:
    // Made with the browser and never replaced, so the pointer needs no lock, only the contents
    // do.
    std::shared_ptr<BrowserLog> _log = std::make_shared<BrowserLog>();
    KVTComPtr<HtmlDocument> _document;
    KVTComPtr<IOleClientSite> _site;
    std::wstring _url;
    bool _navigated = false;
    std::vector<READYSTATE> _states;
    std::size_t _nextState = 0;
};

// The browser behind the interface when it is one of ours.
WebBrowser* browserOf(IWebBrowser2* browser)
{
    // The cast is valid only for a WebBrowser, so membership in the set is checked first; any
    // other pointer, null included, answers null.
    std::lock_guard<std::mutex> hold(hookMutex);
    return liveBrowsers.count(browser) != 0 ? static_cast<WebBrowser*>(browser) : nullptr;
}

} // namespace

namespace KVTPlatform {

void RegisterWebBrowser()
{
    KVTRegisterClass(CLSID_WebBrowser, L"Shell.Explorer.2", L"Shell.Explorer", [](IUnknown* outer, REFIID iid, void** out) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // `made` releases the creation reference on return, so the caller's only reference comes
        // from QueryInterface; if that refuses the interface, the object is destroyed.
        KVTComPtr<WebBrowser> made = KVTComPtr<WebBrowser>::adopt(WebBrowser::Create<WebBrowser>());
        return made ? made->QueryInterface(iid, out) : E_OUTOFMEMORY;
    });
}

KVTComPtr<IWebBrowser2> WebBrowserOf(HWND host)
{
    // This reference ends with the function; the caller keeps only the queried interface.
    KVTComPtr<IUnknown> control;
    if (FAILED(AtlAxGetControl(host, control.out())))
        return KVTComPtr<IWebBrowser2>();
    return KVTQuery<IWebBrowser2>(control.get());
}

std::vector<PageNavigation> NavigationsOf(IWebBrowser2* browser)
{
    WebBrowser* b = browserOf(browser);
    if (b == nullptr)
        return {};
    // The lock covers the copy being returned, so the caller can read it freely while the browser
    // records more.
    std::lock_guard<std::mutex> hold(b->log()->mutex);
    return b->log()->navigations;
}

std::vector<PageCommand> PageCommandsOf(IWebBrowser2* browser)
{
    WebBrowser* b = browserOf(browser);
    if (b == nullptr)
        return {};
    std::lock_guard<std::mutex> hold(b->log()->mutex);
    return b->log()->commands;
}

std::wstring PageErrorOf(IWebBrowser2* browser)
{
    WebBrowser* b = browserOf(browser);
    // Also "" for a pointer that is not one of these browsers and for one that has not navigated
    // yet.
    return b != nullptr ? b->pageError() : std::wstring();
}

void SetReadyStates(IWebBrowser2* browser, std::vector<READYSTATE> states)
{
    if (WebBrowser* b = browserOf(browser))
        b->setStates(std::move(states));
}

void ScriptReadyStates(std::vector<READYSTATE> states)
{
    std::lock_guard<std::mutex> hold(hookMutex);
    defaultStates = std::move(states);
}

void SetPageClickHook(std::function<void(const PageCommand&)> hook)
{
    std::lock_guard<std::mutex> hold(hookMutex);
    // A click that has already copied the old hook can still call it after this returns.
    clickHook = std::move(hook);
}

} // namespace KVTPlatform
