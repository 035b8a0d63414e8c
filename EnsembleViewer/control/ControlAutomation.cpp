// The control's plain automation properties and small queries, and the
// table through which scripts and the viewer proxies reach its members by
// name.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ControlQueue.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/control/automation/ViewerProxies.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"

#include <cstring>

namespace {

// The colour that tells the presenters to use each section's published paper.
constexpr COLORREF PaperAsPublished = 0x01000000;

// VARIANT_TRUE is -1, not 1, so a C++ bool has to be translated and cannot just be cast.
VARIANT_BOOL AsBool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }

// The common body of the plain getters: a null address is refused, otherwise the value is stored.
// T is deduced from both arguments, so the member must have exactly the type of the out parameter.
// That is why members kept as bool go through AsBool first, while those kept as VARIANT_BOOL are
// passed straight in.
template <class T>
HRESULT Answer(T* out, T value)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = value;
    return S_OK;
}

} // namespace

// ---- what the presenters and the shown section are told ----

namespace {

// The map can hold a type without a presenter, hence the null test. The value travels as a 64-bit
// number, so a colour, an increment and a 1 or 0 flag all fit the same call.
void TellPresenters(std::map<KVTCore::KVTString, Presenter*>& presenters, OvViewerSetting setting,
                    std::int64_t value)
{
    for (auto& [type, presenter] : presenters)
        if (presenter != nullptr)
            presenter->viewerSetting(setting, value);
}

} // namespace

// Tells the presenters first and then the shown section, if there is one. The do-while makes the
// macro a single statement, so it can stand in an if without braces. `value` is evaluated a second
// time when a section is shown, so an argument with side effects must not be passed.
#define OV_TELL_ALL(setting, value)                                                              \
    do {                                                                                         \
        TellPresenters(m_presenters, setting, value);                                            \
        if (m_currentSection != nullptr)                                                         \
            m_currentSection->viewerSetting(setting, value);                                     \
    } while (false)

HRESULT COvEnsembleViewer::get_BackColor(COLORREF* color) { return Answer(color, m_backColor); }

HRESULT COvEnsembleViewer::put_BackColor(COLORREF color)
{
    // The colour is stored first, so it is kept even while there is no presenter. Only the current
    // presenter is told, unlike the settings that go through TellPresenters.
    m_backColor = color;
    if (m_currentPresenter != nullptr)
        m_currentPresenter->setBackColor(color);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_HyperlinksEnabled(VARIANT_BOOL* on) { return Answer(on, AsBool(m_hyperlinksEnabled)); }

HRESULT COvEnsembleViewer::put_HyperlinksEnabled(VARIANT_BOOL on)
{
    // Only VARIANT_TRUE itself, which is -1, counts as on; a caller that passes 1 switches the
    // setting off. An unchanged value returns early and is not sent round again, whereas the
    // colour setters below send theirs each time.
    const bool enabled = on == VARIANT_TRUE;
    if (enabled == m_hyperlinksEnabled)
        return S_OK;
    m_hyperlinksEnabled = enabled;
    OV_TELL_ALL(OvViewerSetting::HyperlinksEnabled, enabled ? 1 : 0);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_HyperlinksHighlightColor(COLORREF* color)
{
    return Answer(color, m_hyperlinkHighlightColor);
}

HRESULT COvEnsembleViewer::put_HyperlinksHighlightColor(COLORREF color)
{
    m_hyperlinkHighlightColor = color;
    OV_TELL_ALL(OvViewerSetting::HyperlinkColor, color);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_HyperlinksHighlightingEnabled(VARIANT_BOOL* on)
{
    return Answer(on, AsBool(m_hyperlinkHighlighting));
}

HRESULT COvEnsembleViewer::put_HyperlinksHighlightingEnabled(VARIANT_BOOL on)
{
    // Three places learn of the change: the member, the toggle of the hyperlinks command, and the
    // presenters with the shown section. The toggle gets the value as the caller gave it, the
    // others the Boolean made from it.
    m_hyperlinkHighlighting = on == VARIANT_TRUE;
    SetCommandToggle(OvName_HYPERLINKS, on);
    OV_TELL_ALL(OvViewerSetting::HyperlinkHighlighting, m_hyperlinkHighlighting ? 1 : 0);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_HyperlinksSingleClickEnabled(VARIANT_BOOL* on)
{
    return Answer(on, AsBool(m_singleClickHyperlinks));
}

HRESULT COvEnsembleViewer::put_HyperlinksSingleClickEnabled(VARIANT_BOOL on)
{
    // Stored only: neither the presenters nor the section are told, and the same holds for the
    // tooltips setting below.
    m_singleClickHyperlinks = on == VARIANT_TRUE;
    return S_OK;
}

HRESULT COvEnsembleViewer::get_HyperlinksTooltipsEnabled(VARIANT_BOOL* on)
{
    return Answer(on, AsBool(m_hyperlinkTooltips));
}

HRESULT COvEnsembleViewer::put_HyperlinksTooltipsEnabled(VARIANT_BOOL on)
{
    m_hyperlinkTooltips = on == VARIANT_TRUE;
    return S_OK;
}

HRESULT COvEnsembleViewer::get_IsClassicKVT(VARIANT_BOOL* on) { return Answer(on, AsBool(m_classicPackage)); }

// A null address is reported before the missing implementation, and *out is left as the caller set
// it. The object selection getters below answer in the same way.
HRESULT COvEnsembleViewer::get_Markups(VARIANT, IDispatch** out) { return out == nullptr ? E_INVALIDARG : E_NOTIMPL; }

HRESULT COvEnsembleViewer::get_MarkupsVisible(VARIANT_BOOL* on)
{
    if (on == nullptr)
        return E_INVALIDARG;
    // There is no member for this state: it is the toggled bit of the markups command in the
    // command map. A map without that command reads as not visible.
    const MasterCommandMapEntry* entry = m_commandMap.find(OvName_MARKUPS);
    *on = AsBool(entry != nullptr && (entry->state & OvCommandStateToggled) != 0);
    return S_OK;
}

HRESULT COvEnsembleViewer::put_MarkupsVisible(VARIANT_BOOL on)
{
    // Nothing is stored here, since get_MarkupsVisible reads the command map. VARIANT_TRUE sends
    // 0x10001 and every other value 0x10000.
    ExecuteCommandEx(OvName_MARKUPS, on == VARIANT_TRUE ? 0x10001 : 0x10000);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_NotifyMissingFonts(VARIANT_BOOL* on) { return Answer(on, m_notifyMissingFonts); }

HRESULT COvEnsembleViewer::put_NotifyMissingFonts(VARIANT_BOOL on)
{
    // Kept exactly as given and not reduced to a Boolean, so a caller that puts 1 gets 1 back from
    // the getter.
    m_notifyMissingFonts = on;
    return S_OK;
}

HRESULT COvEnsembleViewer::get_ObjectHighlightColor(COLORREF* color) { return Answer(color, m_objectHighlightColor); }

HRESULT COvEnsembleViewer::put_ObjectHighlightColor(COLORREF color)
{
    m_objectHighlightColor = color;
    OV_TELL_ALL(OvViewerSetting::ObjectHighlightColor, color);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_ObjectHighlightingEnabled(VARIANT_BOOL* on) { return Answer(on, m_objectHighlighting); }

HRESULT COvEnsembleViewer::put_ObjectHighlightingEnabled(VARIANT_BOOL on)
{
    // The member keeps the raw value while the presenters hear 1 only for VARIANT_TRUE: after a
    // put of 1 the getter answers 1, but the presenters were told 0. The shown section is not
    // told.
    m_objectHighlighting = on;
    TellPresenters(m_presenters, OvViewerSetting::ObjectHighlighting, on == VARIANT_TRUE ? 1 : 0);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_ObjectSelectionColor(COLORREF* color) { return Answer(color, m_objectSelectionColor); }

HRESULT COvEnsembleViewer::put_ObjectSelectionColor(COLORREF color)
{
    m_objectSelectionColor = color;
    OV_TELL_ALL(OvViewerSetting::ObjectSelectionColor, color);
    return S_OK;
}

#undef OV_TELL_ALL

HRESULT COvEnsembleViewer::get_ObjectSelectionEnabled(VARIANT_BOOL* on)
{
    return on == nullptr ? E_INVALIDARG : E_NOTIMPL;
}

HRESULT COvEnsembleViewer::put_ObjectSelectionEnabled(VARIANT_BOOL) { return E_NOTIMPL; }

HRESULT COvEnsembleViewer::get_ObjectsSelected(VARIANT* objects) { return objects == nullptr ? E_INVALIDARG : E_NOTIMPL; }

HRESULT COvEnsembleViewer::put_ObjectsSelected(VARIANT) { return E_NOTIMPL; }

HRESULT COvEnsembleViewer::get_PanIncrement(std::int32_t* increment) { return Answer(increment, m_panIncrement); }

HRESULT COvEnsembleViewer::put_PanIncrement(std::int32_t increment)
{
    // No range is enforced: zero and negative numbers are stored and passed on as they come. The
    // same goes for put_ZoomIncrement.
    m_panIncrement = increment;
    TellPresenters(m_presenters, OvViewerSetting::PanIncrement, increment);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_ZoomIncrement(std::int32_t* increment) { return Answer(increment, m_zoomIncrement); }

HRESULT COvEnsembleViewer::put_ZoomIncrement(std::int32_t increment)
{
    m_zoomIncrement = increment;
    TellPresenters(m_presenters, OvViewerSetting::ZoomIncrement, increment);
    return S_OK;
}

// The published colour of the current section's paper; the stored colour
// when the section gives none (E_NOTIMPL or any step before it failing).
HRESULT COvEnsembleViewer::get_PaperColor(COLORREF* color)
{
    if (color == nullptr)
        return E_INVALIDARG;
    *color = m_paperColor;
    // *color already holds the stored colour, so each early S_OK from here on is a complete
    // answer. Without the as-published setting, or without a section, nothing more is asked.
    if (m_paperColorAsPublished != VARIANT_TRUE || m_currentSection == nullptr)
        return S_OK;
    // The colour is reached through the section's script object: its section interface, then the
    // paper object, then the paper interface. The || chain stops at the first step that fails, so
    // no later step works on an empty pointer.
    KVTComPtr<IDispatch> script;
    if (FAILED(m_sectionFactory.GetApi(m_currentSection, script.out())) || !script)
        return S_OK;
    KVTComPtr<IOvSection> section;
    KVTComPtr<IDispatch> paperObject;
    KVTComPtr<IOvPaper> paper;
    if (FAILED(script->QueryInterface(IID_IOvSection, section.outVoid())) ||
        FAILED(section->get_Paper(paperObject.out())) || !paperObject ||
        FAILED(paperObject->QueryInterface(IID_IOvPaper, paper.outVoid())))
        return S_OK;
    LONG published = 0;
    const HRESULT hr = paper->get_Color(&published);
    if (SUCCEEDED(hr)) {
        *color = static_cast<COLORREF>(published);
        return S_OK;
    }
    // A failure other than E_NOTIMPL goes back to the caller, with the stored colour still in
    // *color.
    return hr == E_NOTIMPL ? S_OK : hr;
}

HRESULT COvEnsembleViewer::put_PaperColor(COLORREF color)
{
    m_paperColor = color;
    // The marker 0x01000000 lies just above the 24 bits of an RGB colour, so it cannot be mistaken
    // for one between 0x000000 and 0xFFFFFF. The member keeps the real colour meanwhile, ready to
    // be sent when the as-published setting goes off.
    const COLORREF told = m_paperColorAsPublished == VARIANT_TRUE ? PaperAsPublished : color;
    for (auto& [type, presenter] : m_presenters)
        if (presenter != nullptr)
            presenter->setPaperColor(told);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_PaperColorAsPublished(VARIANT_BOOL* on) { return Answer(on, m_paperColorAsPublished); }

HRESULT COvEnsembleViewer::put_PaperColorAsPublished(VARIANT_BOOL on)
{
    m_paperColorAsPublished = on;
    // Putting the unchanged colour again makes the presenters hear the right thing: the marker
    // after switching on, the stored colour after switching off. The flag has to be set first,
    // because put_PaperColor reads it.
    return put_PaperColor(m_paperColor);
}

HRESULT COvEnsembleViewer::get_PaperVisible(VARIANT_BOOL* on) { return Answer(on, m_paperVisible); }

HRESULT COvEnsembleViewer::put_PaperVisible(VARIANT_BOOL on)
{
    m_paperVisible = on;
    TellPresenters(m_presenters, OvViewerSetting::PaperVisible, on == VARIANT_TRUE ? 1 : 0);
    SetCommandToggle(OvName_PAPER, on);
    // Colour modes 1 and 2 are put again with their own value after a change of paper visibility;
    // other modes are left alone. This comes last, when the presenters and the paper command
    // already have the new state.
    if (m_colorMode == 1 || m_colorMode == 2)
        put_ColorMode(m_colorMode);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_UserInterfaceEnabled(VARIANT_BOOL* on) { return Answer(on, m_userInterfaceEnabled); }

HRESULT COvEnsembleViewer::put_UserInterfaceEnabled(VARIANT_BOOL on)
{
    m_userInterfaceEnabled = on;
    // The setting is carried out by enabling or disabling the context menu command.
    // put_CommandEnabled takes a BSTR, so the name constant is put into one that lives through the
    // call.
    KVTBstr name(OvName_CONTEXTMENU.get());
    return put_CommandEnabled(name.get(), on);
}

HRESULT COvEnsembleViewer::get_GradientBackgroundColor(COLORREF* color)
{
    return Answer(color, m_gradientBackgroundColor);
}

HRESULT COvEnsembleViewer::put_GradientBackgroundColor(COLORREF color)
{
    m_gradientBackgroundColor = color;
    TellPresenters(m_presenters, OvViewerSetting::GradientColor, color);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_GradientBackgroundEnabled(VARIANT_BOOL* on)
{
    return Answer(on, AsBool(m_gradientBackground));
}

// The presenters receive the value as given, the control keeps a Boolean.
HRESULT COvEnsembleViewer::put_GradientBackgroundEnabled(VARIANT_BOOL on)
{
    m_gradientBackground = on == VARIANT_TRUE;
    for (auto& [type, presenter] : m_presenters)
        if (presenter != nullptr)
            presenter->setGradientBackground(on);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_Section(VARIANT* section)
{
    if (section == nullptr)
        return E_INVALIDARG;
    // Clearing releases what the VARIANT held, so the caller must pass an initialized one. Without
    // a section it stays empty, and S_FALSE tells that apart from a failure.
    VariantClear(section);
    if (m_currentSection == nullptr)
        return S_FALSE;
    // The reference that GetApi gives passes into the VARIANT and is released when the caller
    // clears it, so it is not released here.
    IDispatch* script = nullptr;
    if (FAILED(m_sectionFactory.GetApi(m_currentSection, &script)) || script == nullptr)
        return E_FAIL;
    section->vt = VT_DISPATCH;
    section->pdispVal = script;
    return S_OK;
}

HRESULT COvEnsembleViewer::get_SectionLoaded(VARIANT_BOOL* loaded)
{
    if (loaded == nullptr)
        return E_INVALIDARG;
    // The word is read once, so both bits belong to the same moment. Loading outweighs loaded:
    // with both bits set the answer is false. Without a state object the word is 0, which gives
    // false as well.
    const std::uint32_t word = m_state != nullptr ? m_state->word() : 0;
    *loaded = AsBool((word & OvViewerSectionLoading) == 0 && (word & OvViewerSectionLoaded) != 0 &&
                     m_currentSection != nullptr);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_CanvasEmpty(VARIANT_BOOL* empty)
{
    if (empty == nullptr)
        return E_INVALIDARG;
    *empty = AsBool(m_currentSection == nullptr);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_SourcePathCopy(BSTR* path)
{
    if (path == nullptr)
        return E_INVALIDARG;
    *path = nullptr;
    // A path that was not set is no error: the caller gets S_OK and a null BSTR, which by COM
    // convention reads as an empty string. Otherwise the caller receives a copy of its own to
    // free.
    if (m_sourceStrings[1] == nullptr)
        return S_OK;
    *path = SysAllocStringLen(m_sourceStrings[1], SysStringLen(m_sourceStrings[1]));
    return *path != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT COvEnsembleViewer::DrawToDC(HDC context, std::int32_t left, std::int32_t top, std::int32_t right,
                                    std::int32_t bottom)
{
    if (m_currentPresenter == nullptr)
        return E_FAIL;
    return m_currentPresenter->drawToDC(context, left, top, right, bottom);
}

HRESULT COvEnsembleViewer::get_Bookmarks(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    // The lock is held through the QueryInterface below. If it were dropped after the null test,
    // another thread taking the same lock could replace and release the collection before the
    // caller's reference was added.
    std::lock_guard<std::mutex> hold(m_bookmarksLock);
    if (m_bookmarks == nullptr)
        return S_OK;
    return m_bookmarks->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

// The window handle as the platform's handles are: 64-bit, unsigned.
HRESULT COvEnsembleViewer::get_ClientWindow(VARIANT* window)
{
    if (window == nullptr)
        return E_INVALIDARG;
    VariantClear(window);
    window->vt = VT_UI8;
    // Converting through uintptr_t widens the handle without extending its sign on a 32-bit build.
    window->ullVal = static_cast<ULONGLONG>(reinterpret_cast<std::uintptr_t>(m_hWnd.load()));
    return S_OK;
}

HRESULT COvEnsembleViewer::get_DocumentHandler(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    // The proxy is made on the first request and kept. The creation's own reference stays with the
    // member, and the QueryInterface below adds the caller's. A failed creation leaves the member
    // null, so the next call tries again.
    if (m_documentHandler == nullptr) {
        IDispatch* made = nullptr;
        const HRESULT hr = COvLaminaViewerProxy::CreateLaminaViewerProxy(this, &made);
        if (FAILED(hr))
            return hr;
        m_documentHandler = made;
    }
    return m_documentHandler->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

HRESULT COvEnsembleViewer::get_Viewer(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    // Works like get_DocumentHandler: made once, kept in the member, with a separate reference for
    // each caller.
    if (m_viewer == nullptr) {
        IDispatch* made = nullptr;
        const HRESULT hr = COvPageViewerProxy::CreatePageViewerProxy(this, &made);
        if (FAILED(hr))
            return hr;
        m_viewer = made;
    }
    return m_viewer->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

// ---- section members, hyperlinks, the host's file name ----

HRESULT COvEnsembleViewer::put_Section(VARIANT section)
{
    // The result is compared with S_OK and not tested with FAILED, so a success code such as
    // S_FALSE also returns without waiting.
    const HRESULT hr = put_SectionAsynchronous(section);
    // Only a selection that started a load has something to wait for.
    if (hr != S_OK)
        return hr;
    return WaitForSectionLoaded();
}

// The addresses come from a caller of the module; only a section the
// control lists and a loader are taken.
HRESULT COvEnsembleViewer::LoadSection(VARIANT* section, VARIANT* loader, VARIANT_BOOL threaded)
{
    if (section == nullptr || loader == nullptr || section->vt != VT_BYREF || loader->vt != VT_BYREF ||
        section->byref == nullptr || loader->byref == nullptr)
        return E_INVALIDARG;
    // The cast from a bare address checks nothing. Until the pointer has matched a listed section
    // it is only compared and not dereferenced.
    auto* given = static_cast<OvSection*>(section->byref);
    bool listed = false;
    {
        // The block ends the map lock before StartSectionLoad is called, so the load does not
        // begin while the section names are still held.
        OvSectionMapLock<SectionMap> names(m_sectionsByName);
        for (const auto& [id, known] : m_sectionsByName)
            listed = listed || known == given;
    }
    if (!listed)
        return E_INVALIDARG;
    // The control's own loader is the control's to run and free: run again
    // from here, a later free could meet a thread still in it.
    auto* run = static_cast<SectionLoader*>(loader->byref);
    // The loader is converted to its base class before the comparison because that conversion may
    // shift the address; both sides then refer to the same part of the object.
    if (m_sectionLoader != nullptr && static_cast<KVTCore::KVTThreadWorker*>(run) == m_sectionLoader)
        return E_INVALIDARG;
    return StartSectionLoad(given, run, threaded == VARIANT_TRUE);
}

HRESULT COvEnsembleViewer::put_fileName(BSTR name)
{
    // Both stored paths get their own copy of the name. The old string is freed before the new one
    // is made, so `name` must not be one of these two strings itself. A null name just empties
    // both.
    for (BSTR* path : {&m_sourceStrings[1], &m_sourceStrings[2]}) {
        SysFreeString(*path);
        *path = name != nullptr ? SysAllocStringLen(name, SysStringLen(name)) : nullptr;
        if (name != nullptr && *path == nullptr)
            return E_OUTOFMEMORY;
    }
    // The stored paths have changed by now, so an E_FAIL from here does not mean that the control
    // still has its former name.
    if (m_hostViewer == nullptr || FAILED(m_hostViewer->put__FileName(name)))
        return E_FAIL;
    const HRESULT named = put_DocumentName(name);
    // The title message is an extra: when no record can be made it is left out, and the caller
    // still gets the result of put_DocumentName.
    if (OvViewerEventRecord* record = OvViewerEventRecord::make()) {
        KVTVariant data;
        data.vt = VT_BSTR;
        data.bstrVal = name;
        record->setData(data);
        // `data` only borrowed the caller's string. Marking it empty keeps its clean-up from
        // freeing a BSTR that belongs to the caller.
        data.vt = VT_EMPTY;
        _postRecord(WM_VIEWER_SETTITLE, record);
    }
    return named;
}

namespace {

// Fires an event with a fresh event-arguments object: S_OK when the
// container marked it handled.
template <class Fire>
HRESULT FireHandled(Fire fire)
{
    KVTComPtr<IOvEventArgs> args = KVTComPtr<IOvEventArgs>::adopt(CreateHostEventArgs());
    // Handlers mark the object while the event is being fired, so it can be read only after this
    // call has returned.
    fire(static_cast<IUnknown*>(args.get()));
    return EventArgsIsHandled(args.get()) ? S_OK : S_FALSE;
}

} // namespace

HRESULT COvEnsembleViewer::DoOverURL(INT x, INT y, IDispatch* link)
{
    return FireHandled([&](IUnknown* args) { Fire_OnOverURL(x, y, link, args); });
}

HRESULT COvEnsembleViewer::DoLeaveURL(INT x, INT y, IDispatch* link)
{
    // This event carries no arguments object, so a container has no means to mark it handled and
    // the answer is S_FALSE each time.
    Fire_OnLeaveURL(x, y, link);
    return S_FALSE;
}

HRESULT COvEnsembleViewer::DoExecuteURL(IDispatch* link, INT index)
{
    return FireHandled([&](IUnknown* args) { Fire_OnExecuteURL(link, index, args); });
}

HRESULT COvEnsembleViewer::ExecuteURL(BSTR url)
{
    // The history is saved after the navigation and whatever its result was; the caller receives
    // the navigation's result, not that of the save.
    const HRESULT hr = NavigateToUrl(url);
    if (m_hostViewer != nullptr)
        m_hostViewer->_SaveHistory();
    return hr;
}

HRESULT COvEnsembleViewer::DocumentReady(VARIANT_BOOL* ready)
{
    if (ready == nullptr)
        return E_INVALIDARG;
    // As in get_SectionLoaded, a section that is still loading makes the answer false, here even
    // when the document-ready bit is set and a document exists.
    const std::uint32_t word = m_state != nullptr ? m_state->word() : 0;
    *ready = AsBool((word & OvViewerSectionLoading) == 0 && (word & OvViewerDocumentReady) != 0 &&
                    m_document != nullptr);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_DocumentType(BSTR* type)
{
    if (type == nullptr)
        return E_INVALIDARG;
    *type = nullptr;
    if (m_currentPresenter == nullptr)
        return S_FALSE;
    KVTCore::KVTString text;
    // A presenter that fails or has no type leaves *type null with S_OK; S_FALSE is kept for the
    // case without a presenter.
    if (SUCCEEDED(m_currentPresenter->documentType(text)) && static_cast<const wchar_t*>(text) != nullptr)
        *type = SysAllocString(static_cast<const wchar_t*>(text));
    return S_OK;
}

HRESULT COvEnsembleViewer::get_ContextMenu(IDispatch** menu)
{
    if (menu == nullptr)
        return E_INVALIDARG;
    *menu = nullptr;
    // Unlike the two viewer proxies, the menu is not made on demand, so asking before it exists
    // fails.
    if (m_contextMenu == nullptr)
        return E_FAIL;
    return m_contextMenu->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(menu));
}

// ---- history, the configuration folder, addresses ----

HRESULT COvEnsembleViewer::_GoBack()
{
    if (m_hostViewer == nullptr)
        return E_FAIL;
    // The local pointer holds a reference of its own, so the host object outlives the call even if
    // going back makes the control let go of m_hostViewer. _GoForward and _SaveHistory do the
    // same.
    KVTComPtr<IOvKvtViewer> host(m_hostViewer);
    return host->_GoBack();
}

HRESULT COvEnsembleViewer::_GoForward()
{
    if (m_hostViewer == nullptr)
        return E_FAIL;
    KVTComPtr<IOvKvtViewer> host(m_hostViewer);
    return host->_GoForward();
}

HRESULT COvEnsembleViewer::_SaveHistory()
{
    // Only a view whose section has finished loading is saved; during a load, or without a
    // section, the answer is E_FAIL. Without a host there is nothing to save to, but the next and
    // previous commands are still refreshed.
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = get_SectionLoaded(&loaded);
    if (FAILED(hr))
        return hr;
    if (loaded != VARIANT_TRUE)
        return E_FAIL;
    if (m_hostViewer != nullptr) {
        KVTComPtr<IOvKvtViewer> host(m_hostViewer);
        hr = host->_SaveHistory();
        if (FAILED(hr))
            return hr;
    }
    UpdateNextPreviousUI();
    return S_OK;
}

HRESULT COvEnsembleViewer::get_ConfigDir(BSTR* folder)
{
    if (folder == nullptr)
        return E_INVALIDARG;
    *folder = nullptr;
    // A reference to the stored slot, so the text written to it below is kept: the folder is
    // looked up once and later calls only copy it.
    BSTR& known = m_parameterStrings[3];
    if (known == nullptr || SysStringLen(known) == 0) {
        BSTR found = nullptr;
        const std::wstring text =
            SUCCEEDED(GetClsidServerPath(CLSID_COvEnsembleViewer, &found, false)) && found != nullptr
                ? std::wstring(found, SysStringLen(found))
                : std::wstring();
        // SysFreeString accepts null, so neither string needs a test. `text` holds its own copy by
        // now, and the old slot is freed before it gets the new value.
        SysFreeString(found);
        SysFreeString(known);
        known = SysAllocString((text + L"/").c_str());
        if (known == nullptr)
            return E_OUTOFMEMORY;
    }
    *folder = SysAllocStringLen(known, SysStringLen(known));
    return *folder != nullptr ? S_OK : E_OUTOFMEMORY;
}

namespace {

// Hands out a bare address: no reference is counted, and clearing the VARIANT frees nothing behind
// it. The receiver may use it only as long as the control keeps the object. The VARIANT must be
// initialized, since it is cleared before it is filled.
HRESULT AnswerAddress(VARIANT* out, void* address)
{
    if (out == nullptr)
        return E_INVALIDARG;
    VariantClear(out);
    out->vt = VT_BYREF;
    out->byref = address;
    return S_OK;
}

} // namespace

HRESULT COvEnsembleViewer::get_Presenter_CObject(VARIANT* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (m_currentPresenter == nullptr) {
        VariantClear(out);
        return S_FALSE;
    }
    return AnswerAddress(out, m_currentPresenter);
}

HRESULT COvEnsembleViewer::get_Document_CObject(VARIANT* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // Here *out stays as the caller passed it, while get_Presenter_CObject clears it before it
    // answers S_FALSE.
    if (m_document == nullptr)
        return S_FALSE;
    return AnswerAddress(out, m_document);
}

// A null editor is not told apart: the answer is S_OK with a null address, so the caller has to
// test byref.
HRESULT COvEnsembleViewer::get_Editor_CObject(VARIANT* out) { return AnswerAddress(out, m_editor); }

HRESULT COvEnsembleViewer::FindPresenter_CObject(BSTR type, VARIANT* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    VariantClear(out);
    // A null type is looked up as the empty name. find is used because operator[] would add an
    // entry for each unknown type that is asked for.
    auto at = m_presenters.find(KVTCore::KVTString(type != nullptr ? type : L""));
    if (at == m_presenters.end() || at->second == nullptr)
        return E_FAIL;
    return AnswerAddress(out, at->second);
}

HRESULT COvEnsembleViewer::OvSection_CObject(BSTR href, VARIANT* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // findSection is reached through the implementation class. The cast gives null both for no
    // document and for a document of another kind, so one test covers the two.
    auto* document = dynamic_cast<OvBaseDocumentImp*>(m_document);
    if (document == nullptr)
        return E_FAIL;
    // One test again covers two cases, an address the document does not know and an entry that is
    // no OvSection. Both are the caller's mistake and answer E_INVALIDARG, while a missing
    // document answers E_FAIL.
    auto* section = dynamic_cast<OvSection*>(document->findSection(KVTCore::KVTString(href != nullptr ? href : L"")));
    if (section == nullptr)
        return E_INVALIDARG;
    return AnswerAddress(out, section);
}

// ---- members by name ----

namespace {

using Control = COvEnsembleViewer;
using MemberCall = HRESULT (*)(Control&, const OvArgs&, VARIANT*);

// One row of the member table. `access` holds bits, and a row fits when it shares one with the
// request; a property that can be read and written therefore has two rows with the same name and
// different functions.
struct ControlMember {
    const wchar_t* name;
    WORD access;
    MemberCall call;
};

// Turns a getter into a function of the MemberCall form. The getter is a template argument, so
// each use yields a plain function whose address can stand in the table. The colour goes out as a
// signed 32-bit number with the same bits. This and the similar getters below refuse a call that
// has no place for the result.
template <HRESULT (Control::*Get)(COLORREF*)>
HRESULT GetColor(Control& control, const OvArgs&, VARIANT* result)
{
    if (result == nullptr)
        return E_INVALIDARG;
    COLORREF color = 0;
    const HRESULT hr = (control.*Get)(&color);
    if (SUCCEEDED(hr))
        OvAnswerInt32(result, static_cast<std::int32_t>(color));
    return hr;
}

template <HRESULT (Control::*Put)(COLORREF)>
HRESULT PutColor(Control& control, const OvArgs& args, VARIANT*)
{
    std::int32_t color = 0;
    const HRESULT hr = args.int32(args.count() - 1, color);
    return FAILED(hr) ? hr : (control.*Put)(static_cast<COLORREF>(color));
}

template <HRESULT (Control::*Get)(VARIANT_BOOL*)>
HRESULT GetBool(Control& control, const OvArgs&, VARIANT* result)
{
    if (result == nullptr)
        return E_INVALIDARG;
    VARIANT_BOOL on = VARIANT_FALSE;
    const HRESULT hr = (control.*Get)(&on);
    if (SUCCEEDED(hr))
        OvAnswerBool(result, on);
    return hr;
}

template <HRESULT (Control::*Put)(VARIANT_BOOL)>
HRESULT PutBool(Control& control, const OvArgs& args, VARIANT*)
{
    VARIANT_BOOL on = VARIANT_FALSE;
    // The new value is the last argument. The count is tested first, since an empty list has no
    // last argument to read. The same helper serves methods that take one flag, such as
    // SetSaveHistoryOnLoad.
    const HRESULT hr = args.count() == 0 ? DISP_E_BADPARAMCOUNT : args.boolean(args.count() - 1, on);
    return FAILED(hr) ? hr : (control.*Put)(on);
}

template <HRESULT (Control::*Get)(std::int32_t*)>
HRESULT GetInt(Control& control, const OvArgs&, VARIANT* result)
{
    if (result == nullptr)
        return E_INVALIDARG;
    std::int32_t value = 0;
    const HRESULT hr = (control.*Get)(&value);
    if (SUCCEEDED(hr))
        OvAnswerInt32(result, value);
    return hr;
}

template <HRESULT (Control::*Put)(std::int32_t)>
HRESULT PutInt(Control& control, const OvArgs& args, VARIANT*)
{
    std::int32_t value = 0;
    const HRESULT hr = args.count() == 0 ? DISP_E_BADPARAMCOUNT : args.int32(args.count() - 1, value);
    return FAILED(hr) ? hr : (control.*Put)(value);
}

template <HRESULT (Control::*Get)(BSTR*)>
HRESULT GetText(Control& control, const OvArgs&, VARIANT* result)
{
    if (result == nullptr)
        return E_INVALIDARG;
    BSTR text = nullptr;
    const HRESULT hr = (control.*Get)(&text);
    // Only S_OK hands the text over, and the VARIANT then owns it. With S_FALSE or a failure
    // `result` stays untouched, and a text that was made all the same is freed below so that it
    // does not leak.
    if (hr == S_OK) {
        VariantClear(result);
        result->vt = VT_BSTR;
        result->bstrVal = text;
    } else if (text != nullptr) {
        SysFreeString(text);
    }
    return hr;
}

// Serves property puts and also methods with a single text argument, such as NavigateToUrl,
// ExecuteURL and SaveDocument.
template <HRESULT (Control::*Put)(BSTR)>
HRESULT PutText(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR text = nullptr;
    const HRESULT hr = args.count() == 0 ? DISP_E_BADPARAMCOUNT : args.text(args.count() - 1, text);
    return FAILED(hr) ? hr : (control.*Put)(text);
}

template <HRESULT (Control::*Get)(IDispatch**)>
HRESULT GetObject(Control& control, const OvArgs&, VARIANT* result)
{
    if (result == nullptr)
        return E_INVALIDARG;
    IDispatch* object = nullptr;
    const HRESULT hr = (control.*Get)(&object);
    // The result is filled whatever the getter answered, so after a failure the caller normally
    // finds a VT_DISPATCH with a null pointer. On success the getter's reference passes into the
    // VARIANT without another AddRef.
    VariantClear(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
    return hr;
}

template <HRESULT (Control::*Get)(VARIANT*)>
HRESULT GetVariant(Control& control, const OvArgs&, VARIANT* result)
{
    return result == nullptr ? E_INVALIDARG : (control.*Get)(result);
}

template <HRESULT (Control::*Call)()>
HRESULT CallPlain(Control& control, const OvArgs&, VARIANT*)
{
    // Arguments and result are ignored, so a script that passes arguments to such a method gets no
    // error for them.
    return (control.*Call)();
}

template <HRESULT (Control::*Put)(VARIANT)>
HRESULT PutVariant(Control& control, const OvArgs& args, VARIANT*)
{
    if (args.count() == 0)
        return DISP_E_BADPARAMCOUNT;
    // The VARIANT is copied by value without copying what it points to. The argument list still
    // owns the content, so the setter must not clear what it receives.
    return (control.*Put)(*args.at(args.count() - 1));
}

HRESULT CallExecuteCommand(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR command = nullptr;
    // Arguments are numbered as they are written in the call, the command name first, although a
    // dispatch call stores them in reverse.
    const HRESULT hr = args.text(0, command);
    return FAILED(hr) ? hr : control.ExecuteCommand(command);
}

HRESULT CallExecuteCommandEx(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR command = nullptr;
    std::int32_t value = 0;
    HRESULT hr = args.text(0, command);
    // The second argument is converted only when the first one succeeded, so the caller sees the
    // first error and the control is not called with half of its input. The other helpers with two
    // arguments are chained in the same way.
    if (SUCCEEDED(hr))
        hr = args.int32(1, value);
    return FAILED(hr) ? hr : control.ExecuteCommandEx(command, value);
}

// A command name and a flag: CommandEnabled and CommandVisible put,
// SetCommandToggle.
template <HRESULT (Control::*Put)(BSTR, VARIANT_BOOL)>
HRESULT PutCommandFlag(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR command = nullptr;
    VARIANT_BOOL on = VARIANT_FALSE;
    HRESULT hr = args.text(0, command);
    if (SUCCEEDED(hr))
        hr = args.boolean(1, on);
    return FAILED(hr) ? hr : (control.*Put)(command, on);
}

template <HRESULT (Control::*Get)(BSTR, VARIANT_BOOL*)>
HRESULT GetCommandFlag(Control& control, const OvArgs& args, VARIANT* result)
{
    if (result == nullptr)
        return E_INVALIDARG;
    BSTR command = nullptr;
    HRESULT hr = args.text(0, command);
    if (FAILED(hr))
        return hr;
    VARIANT_BOOL on = VARIANT_FALSE;
    hr = (control.*Get)(command, &on);
    // Answered even when the getter fails: the result is then VARIANT_FALSE unless the getter set
    // something else, and the failure code is returned beside it.
    OvAnswerBool(result, on);
    return hr;
}

HRESULT GetCommandState(Control& control, const OvArgs& args, VARIANT* result)
{
    BSTR command = nullptr;
    // A missing result place becomes the first failure of the chain, so neither the argument nor
    // the control is touched.
    HRESULT hr = result == nullptr ? E_INVALIDARG : args.text(0, command);
    std::int32_t state = 0;
    if (SUCCEEDED(hr))
        hr = control.get_CommandState(command, &state);
    if (SUCCEEDED(hr))
        OvAnswerInt32(result, state);
    return hr;
}

HRESULT PutCommandState(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR command = nullptr;
    std::int32_t state = 0;
    HRESULT hr = args.text(0, command);
    if (SUCCEEDED(hr))
        hr = args.int32(1, state);
    return FAILED(hr) ? hr : control.put_CommandState(command, state);
}

HRESULT CallSetCommandToggle(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR command = nullptr;
    VARIANT_BOOL on = VARIANT_FALSE;
    HRESULT hr = args.text(0, command);
    if (SUCCEEDED(hr))
        hr = args.boolean(1, on);
    return FAILED(hr) ? hr : control.SetCommandToggle(command, on);
}

// A text and a number out: CommandState and SectionIndex get.
template <HRESULT (Control::*Get)(BSTR, std::int32_t*)>
HRESULT GetNumberOfText(Control& control, const OvArgs& args, VARIANT* result)
{
    if (result == nullptr)
        return E_INVALIDARG;
    BSTR text = nullptr;
    HRESULT hr = args.text(0, text);
    if (FAILED(hr))
        return hr;
    std::int32_t value = 0;
    // On failure `result` is left alone, unlike in GetCommandFlag.
    hr = (control.*Get)(text, &value);
    if (SUCCEEDED(hr))
        OvAnswerInt32(result, value);
    return hr;
}

// A text and a number in: CommandState put and StartBatchPrint.
template <HRESULT (Control::*Call)(BSTR, std::int32_t)>
HRESULT CallTextNumber(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR text = nullptr;
    std::int32_t value = 0;
    HRESULT hr = args.text(0, text);
    if (SUCCEEDED(hr))
        hr = args.int32(1, value);
    return FAILED(hr) ? hr : (control.*Call)(text, value);
}

// AddGroupSetData (name, text, value) and AddGroupSetUiItem (text, value).
HRESULT CallAddGroupSetData(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR name = nullptr;
    BSTR text = nullptr;
    HRESULT hr = args.text(0, name);
    if (SUCCEEDED(hr))
        hr = args.text(1, text);
    // The value is passed on as it is, with no conversion that could report it missing, so its
    // presence has to be tested before the pointer is dereferenced.
    if (SUCCEEDED(hr) && args.at(2) == nullptr)
        hr = DISP_E_BADPARAMCOUNT;
    return FAILED(hr) ? hr : control.AddGroupUpdateItem(name, text, *args.at(2));
}

HRESULT CallAddGroupSetUiItem(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR text = nullptr;
    HRESULT hr = args.text(0, text);
    if (SUCCEEDED(hr) && args.at(1) == nullptr)
        hr = DISP_E_BADPARAMCOUNT;
    // The scripts' names and the control's names differ: AddGroupSetUiItem reaches
    // AddGroupUpdateCommand, and AddGroupSetData above reaches AddGroupUpdateItem.
    return FAILED(hr) ? hr : control.AddGroupUpdateCommand(text, *args.at(1));
}

// AddGroupEnableUiItem (command, enabled).
HRESULT CallAddGroupEnableUiItem(Control& control, const OvArgs& args, VARIANT*)
{
    BSTR command = nullptr;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    HRESULT hr = args.text(0, command);
    if (SUCCEEDED(hr))
        hr = args.boolean(1, enabled);
    return FAILED(hr) ? hr : control.AddGroupEnableCommand(command, enabled);
}

HRESULT CallDrawToDC(Control& control, const OvArgs& args, VARIANT*)
{
    std::int32_t values[5] = {};
    // All five arguments are converted before anything is drawn; the first that fails ends the
    // call with its own error.
    for (UINT i = 0; i < 5; ++i)
        if (const HRESULT hr = args.int32(i, values[i]); FAILED(hr))
            return hr;
    // The device context comes in as a 32-bit number. Windows keeps handles within 32 significant
    // bits, so extending the sign to pointer width gives the handle back on a 64-bit build.
    HDC context = reinterpret_cast<HDC>(static_cast<std::intptr_t>(values[0]));
    return control.DrawToDC(context, values[1], values[2], values[3], values[4]);
}

HRESULT GetMarkups(Control& control, const OvArgs& args, VARIANT* result)
{
    // The index is optional: without one the getter receives an empty VARIANT. `out` is not passed
    // on to `result`, because get_Markups does not set it.
    VARIANT reserved{};
    if (args.count() > 0)
        reserved = *args.at(0);
    IDispatch* out = nullptr;
    return control.get_Markups(reserved, result == nullptr ? nullptr : &out);
}

HRESULT PutObjectsSelected(Control& control, const OvArgs& args, VARIANT*)
{
    // A put without a value is not refused for its argument count but passed on as an empty
    // VARIANT, so the caller hears the setter's own answer.
    VARIANT value{};
    if (args.count() > 0)
        value = *args.at(args.count() - 1);
    return control.put_ObjectsSelected(value);
}

// For names that exist but cannot be put, such as CanvasEmpty: the caller gets E_NOTIMPL instead
// of hearing that there is no such member.
HRESULT NotProvided(Control&, const OvArgs&, VARIANT*) { return E_NOTIMPL; }

// Each macro writes the get row and the put row of one property. OV_INT(PanIncrement) gives two
// rows named L"PanIncrement", one calling get_PanIncrement and one put_PanIncrement, so the
// property name must match both method names. The empty wide literal in front makes the joined
// name wide.
#define OV_COLOR(name) {L"" #name, OvGet, &GetColor<&Control::get_##name>}, {L"" #name, OvPut, &PutColor<&Control::put_##name>}
#define OV_BOOL(name) {L"" #name, OvGet, &GetBool<&Control::get_##name>}, {L"" #name, OvPut, &PutBool<&Control::put_##name>}
#define OV_INT(name) {L"" #name, OvGet, &GetInt<&Control::get_##name>}, {L"" #name, OvPut, &PutInt<&Control::put_##name>}

// The search runs from the top and the first row that fits is called. Rows are written out by hand
// where a member has one direction, other arguments or a method of another name: SourcePath reads
// through get_SourcePathCopy, and SectionsAsynchronous gives the same object as Sections.
const ControlMember ControlMembers[] = {
    OV_COLOR(BackColor),
    OV_BOOL(HyperlinksEnabled),
    OV_COLOR(HyperlinksHighlightColor),
    OV_BOOL(HyperlinksHighlightingEnabled),
    OV_BOOL(HyperlinksSingleClickEnabled),
    OV_BOOL(HyperlinksTooltipsEnabled),
    {L"IsClassicKVT", OvGet, &GetBool<&Control::get_IsClassicKVT>},
    {L"Markups", OvGet, &GetMarkups},
    OV_BOOL(MarkupsVisible),
    OV_BOOL(NavigationBarVisible),
    OV_BOOL(NotifyMissingFonts),
    OV_COLOR(ObjectHighlightColor),
    OV_BOOL(ObjectHighlightingEnabled),
    OV_COLOR(ObjectSelectionColor),
    OV_BOOL(ObjectSelectionEnabled),
    {L"ObjectsSelected", OvGet, &GetVariant<&Control::get_ObjectsSelected>},
    {L"ObjectsSelected", OvPut, &PutObjectsSelected},
    OV_INT(PanIncrement),
    OV_COLOR(PaperColor),
    OV_BOOL(PaperColorAsPublished),
    OV_BOOL(PaperTilesVisible),
    OV_BOOL(PaperVisible),
    OV_BOOL(ToolbarVisible),
    OV_BOOL(UserInterfaceEnabled),
    OV_INT(ZoomIncrement),
    OV_COLOR(GradientBackgroundColor),
    OV_BOOL(GradientBackgroundEnabled),
    {L"CanvasEmpty", OvGet, &GetBool<&Control::get_CanvasEmpty>},
    {L"SectionLoaded", OvGet, &GetBool<&Control::get_SectionLoaded>},
    {L"Section", OvGet, &GetVariant<&Control::get_Section>},
    {L"SourcePath", OvGet, &GetText<&Control::get_SourcePathCopy>},
    {L"SourcePath", OvPut, &PutText<&Control::put_SourcePath>},
    {L"DocumentName", OvGet, &GetText<&Control::get_DocumentName>},
    {L"DocumentName", OvPut, &PutText<&Control::put_DocumentName>},
    {L"Bookmarks", OvGet, &GetObject<&Control::get_Bookmarks>},
    {L"Commands", OvGet, &GetObject<&Control::get_Commands>},
    {L"Sections", OvGet, &GetObject<&Control::get_Sections>},
    {L"SectionTypes", OvGet, &GetObject<&Control::get_SectionTypes>},
    {L"DocumentHandler", OvGet, &GetObject<&Control::get_DocumentHandler>},
    {L"Viewer", OvGet, &GetObject<&Control::get_Viewer>},
    {L"_ClientWindow", OvGet, &GetVariant<&Control::get_ClientWindow>},
    {L"ExecuteCommand", OvMethod, &CallExecuteCommand},
    {L"ExecuteCommandEx", OvMethod, &CallExecuteCommandEx},
    {L"CommandEnabled", OvGet, &GetCommandFlag<&Control::get_CommandEnabled>},
    {L"CommandEnabled", OvPut, &PutCommandFlag<&Control::put_CommandEnabled>},
    {L"CommandVisible", OvGet, &GetCommandFlag<&Control::get_CommandVisible>},
    {L"CommandVisible", OvPut, &PutCommandFlag<&Control::put_CommandVisible>},
    {L"CommandState", OvGet, &GetCommandState},
    {L"CommandState", OvPut, &PutCommandState},
    {L"Editor_CObject", OvGet, &GetVariant<&Control::get_Editor_CObject>},
    {L"SetCommandToggle", OvMethod, &CallSetCommandToggle},
    {L"CommandState", OvGet, &GetNumberOfText<&Control::get_CommandState>},
    {L"CommandState", OvPut, &CallTextNumber<&Control::put_CommandState>},
    {L"_doCheckUiMessages", OvMethod, &CallPlain<&Control::_doCheckUiMessages>},
    {L"SetSaveHistoryOnLoad", OvMethod, &PutBool<&Control::SetSaveHistoryOnLoad>},
    {L"DataSectionCount", OvGet, &GetInt<&Control::get_DataSectionCount>},
    {L"GraphicSectionCount", OvGet, &GetInt<&Control::get_GraphicSectionCount>},
    {L"SectionIndex", OvGet, &GetNumberOfText<&Control::get_SectionIndex>},
    {L"MeasureCancelled", OvMethod, &CallPlain<&Control::MeasureCancelled>},
    {L"StartBatchPrint", OvMethod, &CallTextNumber<&Control::StartBatchPrint>},
    OV_BOOL(IsBatchPrinting),
    OV_BOOL(IsProcessingHistoryView),
    {L"Section", OvPut, &PutVariant<&Control::put_Section>},
    {L"SectionAsynchronous", OvPut, &PutVariant<&Control::put_SectionAsynchronous>},
    {L"SectionsAsynchronous", OvGet, &GetObject<&Control::get_Sections>},
    {L"DocumentType", OvGet, &GetText<&Control::get_DocumentType>},
    {L"ContextMenu", OvGet, &GetObject<&Control::get_ContextMenu>},
    {L"ContextMenu", OvPut, &NotProvided},
    {L"CanvasEmpty", OvPut, &NotProvided},
    {L"fileName", OvPut, &PutText<&Control::put_fileName>},
    {L"NavigateToUrl", OvMethod, &PutText<&Control::NavigateToUrl>},
    {L"ExecuteURL", OvMethod, &PutText<&Control::ExecuteURL>},
    {L"_ViewerParams", OvGet, &GetText<&Control::get__ViewerParams>},
    {L"_ViewerParams", OvPut, &PutText<&Control::put__ViewerParams>},
    {L"_DocumentParams", OvGet, &GetText<&Control::get__DocumentParams>},
    {L"_HistoryParams", OvGet, &GetText<&Control::get__HistoryParams>},
    {L"_LocalFilePath", OvGet, &GetText<&Control::get__LocalFilePath>},
    OV_INT(ColorMode),
    {L"_GoBack", OvMethod, &CallPlain<&Control::_GoBack>},
    {L"_GoForward", OvMethod, &CallPlain<&Control::_GoForward>},
    {L"_SaveHistory", OvMethod, &CallPlain<&Control::_SaveHistory>},
    {L"ConfigDir", OvGet, &GetText<&Control::get_ConfigDir>},
    {L"DrawToDC", OvMethod, &CallDrawToDC},
    {L"AddGroupSetData", OvMethod, &CallAddGroupSetData},
    {L"AddGroupSetUiItem", OvMethod, &CallAddGroupSetUiItem},
    OV_BOOL(EmbedSourceDocument),
    {L"ShowPrintDialog", OvMethod, &CallPlain<&Control::ShowPrintDialog>},
    {L"ShellPrint", OvMethod, &PutText<&Control::ShellPrint>},
    {L"SaveDocument", OvMethod, &PutText<&Control::SaveDocument>},
    {L"SetObjectCommandStates", OvMethod, &CallPlain<&Control::SetObjectCommandStates>},
    {L"Invalidate", OvMethod, &CallPlain<&Control::Invalidate>},
    {L"Update", OvMethod, &CallPlain<&Control::Update>},
    {L"_SetDirty", OvMethod, &CallPlain<&Control::_SetDirty>},
    {L"SelectedInstances", OvGet, &GetObject<&Control::get_SelectedInstances>},
    {L"SelectedInstances", OvPut, &NotProvided},
    {L"AddGroupEnableUiItem", OvMethod, &CallAddGroupEnableUiItem},
    {L"FireEventGroup", OvMethod, &PutBool<&Control::FirePendingEventGroup>},
};

#undef OV_COLOR
#undef OV_BOOL
#undef OV_INT

// Taken from the array itself, so added rows are counted without a second edit.
constexpr std::size_t ControlMemberCount = sizeof(ControlMembers) / sizeof(ControlMembers[0]);

} // namespace

HRESULT COvEnsembleViewer::InvokeMember(const wchar_t* name, WORD access, const VARIANT* arguments, UINT count,
                                        VARIANT* result)
{
    // One shared access bit is enough, so a request that asks for a get and a method at once, as
    // some script hosts send it, finds either kind of row.
    for (const ControlMember& member : ControlMembers)
        if ((member.access & access) != 0 && OvSameMemberName(member.name, name)) {
            // The argument wrapper exists only for the length of this call, so a handler must not
            // keep a pointer to it.
            return OvGuardedCall([&] { return member.call(*this, OvArgs(arguments, count), result); });
        }
    // Also the answer for a known name with the wrong access: putting IsClassicKVT ends here,
    // because it has a get row only.
    return DISP_E_MEMBERNOTFOUND;
}

OV_DISPATCH_BY_TABLE(COvEnsembleViewer, ControlMembers, ControlMemberCount, InvokeMember)
