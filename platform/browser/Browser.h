#pragma once

// The web browser control ("Shell.Explorer"), for a headless process: a
// navigation reads a local XHTML page into a small document (elements by
// id, their class, inline pixel style, click, and the objects that object
// elements embed by class identifier), the ready state follows a script,
// and its window draws the page's elements as labelled boxes. Nothing is
// fetched and no script runs: a click is recorded as a page command (the
// element's three style values) and handed to a test hook. Hosted by an
// "AtlAxWin" item (platform/ui/ControlHost.h). User-interface thread.

#include "platform/com/Variant.h"
#include "platform/ui/ControlHost.h"

#include <functional>
#include <string>
#include <vector>

enum READYSTATE : LONG {
    READYSTATE_UNINITIALIZED = 0,
    READYSTATE_LOADING = 1,
    READYSTATE_LOADED = 2,
    READYSTATE_INTERACTIVE = 3,
    READYSTATE_COMPLETE = 4,
};

// Navigate flags.
constexpr LONG navOpenInNewWindow = 0x1;
constexpr LONG navNoHistory = 0x2;
constexpr LONG navNoReadFromCache = 0x4;
constexpr LONG navNoWriteToCache = 0x8;

inline constexpr CLSID CLSID_WebBrowser{0x7A3E4520, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x20}};
inline constexpr IID IID_IWebBrowser2{0x7A3E4521, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x21}};
inline constexpr IID IID_IHTMLDocument3{0x7A3E4522, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x22}};
inline constexpr IID IID_IHTMLElement{0x7A3E4523, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x23}};
inline constexpr IID IID_IHTMLStyle{0x7A3E4524, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x24}};
inline constexpr IID IID_IHTMLObjectElement{0x7A3E4525, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x25}};

struct IHTMLElement;

// An element's inline style: the pixel values a page script reads.
struct IHTMLStyle : IDispatch {
    static constexpr const IID& InterfaceId = IID_IHTMLStyle;
    virtual HRESULT put_pixelWidth(LONG value) = 0;
    virtual HRESULT get_pixelWidth(LONG* value) = 0;
    virtual HRESULT put_pixelLeft(LONG value) = 0;
    virtual HRESULT get_pixelLeft(LONG* value) = 0;
    virtual HRESULT put_pixelTop(LONG value) = 0;
    virtual HRESULT get_pixelTop(LONG* value) = 0;

protected:
    ~IHTMLStyle() = default;
};

struct IHTMLElement : IDispatch {
    static constexpr const IID& InterfaceId = IID_IHTMLElement;
    virtual HRESULT get_id(BSTR* id) = 0;
    // Upper case, as the page's markup names it.
    virtual HRESULT get_tagName(BSTR* name) = 0;
    virtual HRESULT put_className(BSTR name) = 0;
    virtual HRESULT get_className(BSTR* name) = 0;
    virtual HRESULT get_style(IHTMLStyle** style) = 0;
    virtual HRESULT click() = 0;
    // The text of the element and its descendants.
    virtual HRESULT get_innerText(BSTR* text) = 0;

protected:
    ~IHTMLElement() = default;
};

// An <object> element; its control is made from its "classid" attribute
// ("clsid:" and the identifier without braces) when the page loads.
struct IHTMLObjectElement : IDispatch {
    static constexpr const IID& InterfaceId = IID_IHTMLObjectElement;
    // The embedded control, or E_FAIL (null) when it could not be made.
    virtual HRESULT get_object(IDispatch** object) = 0;
    virtual HRESULT get_classid(BSTR* classId) = 0;

protected:
    ~IHTMLObjectElement() = default;
};

struct IHTMLDocument3 : IDispatch {
    static constexpr const IID& InterfaceId = IID_IHTMLDocument3;
    // The first element with that id in document order; S_OK with null
    // when there is none.
    virtual HRESULT getElementById(BSTR id, IHTMLElement** element) = 0;

protected:
    ~IHTMLDocument3() = default;
};

struct IWebBrowser2 : IDispatch {
    static constexpr const IID& InterfaceId = IID_IWebBrowser2;
    // Reads the page at `url` (a path, or "file://" and a path). The flags
    // (VT_I4 or VT_I2; others count as 0) and the URL are recorded; the
    // other arguments are not read. A page that cannot be read or parsed
    // loads as an empty document.
    virtual HRESULT Navigate(BSTR url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData, VARIANT* headers) = 0;
    virtual HRESULT get_ReadyState(READYSTATE* state) = 0;
    // The document of the last navigation (an IHTMLDocument3), or S_OK
    // with null before one.
    virtual HRESULT get_Document(IDispatch** document) = 0;
    virtual HRESULT get_LocationURL(BSTR* url) = 0;

protected:
    ~IWebBrowser2() = default;
};

namespace KVTPlatform {

// Registers the browser class (CLSID_WebBrowser, "Shell.Explorer.2",
// "Shell.Explorer") in process; once is enough, more calls do no harm.
void RegisterWebBrowser();

struct PageNavigation {
    std::wstring url;
    LONG flags = 0;
};
struct PageCommand {
    std::wstring element; // the clicked element's id
    LONG width = 0, left = 0, top = 0;
    bool operator==(const PageCommand&) const = default;
};

// The browser of a host window ("AtlAxWin" item), or null.
KVTComPtr<IWebBrowser2> WebBrowserOf(HWND host);
std::vector<PageNavigation> NavigationsOf(IWebBrowser2* browser);
std::vector<PageCommand> PageCommandsOf(IWebBrowser2* browser);
// The problem of the last page read ("" when it loaded).
std::wstring PageErrorOf(IWebBrowser2* browser);
// The ready states that get_ReadyState answers after a navigation, one a
// call, the last one repeated; empty means READYSTATE_COMPLETE at once.
// Before any navigation it answers READYSTATE_UNINITIALIZED.
void SetReadyStates(IWebBrowser2* browser, std::vector<READYSTATE> states);
// The same for every browser made from now on, until changed.
void ScriptReadyStates(std::vector<READYSTATE> states);
// Called (on the clicking thread, no lock held) with every click of any
// page; an empty function removes it.
void SetPageClickHook(std::function<void(const PageCommand&)> hook);

} // namespace KVTPlatform
