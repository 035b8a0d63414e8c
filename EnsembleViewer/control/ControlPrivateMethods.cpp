// The control's private methods beside its command handlers: the message
// check, the history and batch flags, the section counts, the batch start,
// the print commands, the preference push and the current section's
// missing fonts. The user-interface thread; the state word is read under
// its lock.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/ui/Window.h"

#include <string>

namespace {

// VARIANT_TRUE is -1, not 1, so a bool can't simply be stored in the output.
HRESULT AnswerFlag(VARIANT_BOOL* out, bool on)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = on ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

} // namespace

HRESULT COvEnsembleViewer::_doCheckUiMessages()
{
    HWND window = m_hWnd;
    // GetInputState looks only for keyboard and mouse-button input on the calling thread. Without
    // such input nothing is dispatched, even if other messages wait.
    if (window == nullptr || !GetInputState())
        return S_FALSE;
    bool dispatched = false;
    MSG msg{};
    // Once input is waiting, messages of every kind for this window and its children are taken
    // until none is left. Their handlers run inside this call, so the caller must allow for state
    // that changes under it.
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
        dispatched = true;
    }
    return dispatched ? S_OK : S_FALSE;
}

// Only VARIANT_TRUE itself turns the flag on; a plain 1 counts as off. Turning it off also
// withdraws a save already requested, while turning it on requests none.
HRESULT COvEnsembleViewer::SetSaveHistoryOnLoad(VARIANT_BOOL on)
{
    // The second open-path flag saves the history on load, the third asks
    // for the save at the next end of drawing.
    m_openFlags[1] = on == VARIANT_TRUE;
    if (!m_openFlags[1])
        m_openFlags[2] = false;
    return S_OK;
}

HRESULT COvEnsembleViewer::get_DataSectionCount(std::int32_t* count)
{
    if (count == nullptr)
        return E_INVALIDARG;
    std::int32_t index = -1, graphics = 0;
    // With no section to find, the call serves only for its counts, and the index is discarded.
    // Graphic sections come third and data sections fourth; get_GraphicSectionCount swaps its
    // outputs to match.
    LocateSection(nullptr, index, graphics, *count);
    return S_OK;
}

HRESULT COvEnsembleViewer::get_GraphicSectionCount(std::int32_t* count)
{
    if (count == nullptr)
        return E_INVALIDARG;
    std::int32_t index = -1, data = 0;
    LocateSection(nullptr, index, *count, data);
    return S_OK;
}

// Answers a position counted from 1, with 0 for a reference that isn't found: a place of 2 gives
// 3. Both cases return S_OK, so callers must test the index.
HRESULT COvEnsembleViewer::get_SectionIndex(BSTR href, std::int32_t* index)
{
    if (index == nullptr)
        return E_INVALIDARG;
    *index = 0;
    OvSection* section = FindSection(href);
    if (section == nullptr)
        return S_OK;
    std::int32_t place = -1, graphics = 0, data = 0;
    LocateSection(section, place, graphics, data);
    *index = place + 1;
    return S_OK;
}

HRESULT COvEnsembleViewer::MeasureCancelled()
{
    KVTBstr select(L"SELECT");
    ExecuteCommand(select.get());
    return S_OK;
}

// Stores its own copy of the configuration, then runs the batch in this call and returns its
// result.
HRESULT COvEnsembleViewer::StartBatchPrint(BSTR configuration, std::int32_t index)
{
    BSTR copy = nullptr;
    if (configuration != nullptr) {
        // Copied before the old string is freed, so a failed allocation leaves the old one in
        // place and passing in the stored string itself still works. The explicit length keeps
        // embedded null characters.
        copy = SysAllocStringLen(configuration, SysStringLen(configuration));
        if (copy == nullptr)
            return E_OUTOFMEMORY;
    }
    SysFreeString(m_batchPrintString);
    m_batchPrintString = copy;
    m_batchPrintWords[0] = 0;
    // The batch has ended however it ends.
    struct BatchEnd {
        COvEnsembleViewer& control;
        // Runs after the batch's result is computed, and also if an exception leaves the method.
        // The early out-of-memory return comes before this object exists and leaves the flag
        // alone.
        ~BatchEnd() { control.put_IsBatchPrinting(VARIANT_FALSE); }
    } end{*this};
    return RunBatchPrint(static_cast<IOvViewer*>(this), index);
}

// The fourth and fifth open-path flags.
HRESULT COvEnsembleViewer::get_IsBatchPrinting(VARIANT_BOOL* on) { return AnswerFlag(on, m_openFlags[3]); }

HRESULT COvEnsembleViewer::put_IsBatchPrinting(VARIANT_BOOL on)
{
    // Compared with VARIANT_TRUE exactly, as in put_IsProcessingHistoryView, so any other nonzero
    // value clears the flag.
    m_openFlags[3] = on == VARIANT_TRUE;
    return S_OK;
}

HRESULT COvEnsembleViewer::get_IsProcessingHistoryView(VARIANT_BOOL* on) { return AnswerFlag(on, m_openFlags[4]); }

HRESULT COvEnsembleViewer::put_IsProcessingHistoryView(VARIANT_BOOL on)
{
    m_openFlags[4] = on == VARIANT_TRUE;
    return S_OK;
}

HRESULT COvEnsembleViewer::EnablePrintCommands(bool enable)
{
    const VARIANT_BOOL state = enable ? VARIANT_TRUE : VARIANT_FALSE;
    // Stops at the first failure without undoing: if HPIP fails, PRINT keeps its new state.
    for (const wchar_t* command : {L"PRINT", L"HPIP"})
        if (FAILED(EnableCommand(command, state)))
            return E_FAIL;
    return S_OK;
}

void COvEnsembleViewer::PushPreferenceItems()
{
    // The table below picks these by position, so a new flag must go at the end or the indexes
    // must be changed with it.
    const VARIANT_BOOL flags[] = {
        m_singleClickHyperlinks ? VARIANT_TRUE : VARIANT_FALSE,
        m_hyperlinkTooltips ? VARIANT_TRUE : VARIANT_FALSE,
        m_markupStatusHighlights ? VARIANT_TRUE : VARIANT_FALSE,
        m_gradientBackground ? VARIANT_TRUE : VARIANT_FALSE,
    };
    const struct {
        const wchar_t* name;
        VARTYPE type;
        LONG value;
    } items[] = {
        {L"BACKGROUNDCOLOR", VT_UI4, static_cast<LONG>(m_backColor)},
        {L"PAPERCOLOR", VT_UI4, static_cast<LONG>(m_paperColor)},
        {L"OBJECTHIGHLIGHTCOLOR", VT_UI4, static_cast<LONG>(m_objectHighlightColor)},
        {L"OBJECTSELECTEDCOLOR", VT_UI4, static_cast<LONG>(m_objectSelectionColor)},
        {L"ENABLEDYNAMICHIGHLIGHT", VT_I2, m_objectHighlighting},
        {L"PAPERCOLORASPUBLISHED", VT_I2, m_paperColorAsPublished},
        {L"SINGLECLICKHYPERLINK", VT_BOOL, flags[0]},
        {L"HYPERLINKTOOLTIPSVISIBLE", VT_BOOL, flags[1]},
        {L"SHOWMARKUPSTATUSHIGHLIGHTS", VT_BOOL, flags[2]},
        {L"HYPERLINKCOLOR", VT_UI4, static_cast<LONG>(m_hyperlinkHighlightColor)},
        {L"SECONDARYBACKGROUNDCOLOR", VT_UI4, static_cast<LONG>(m_gradientBackgroundColor)},
        {L"GRADIENTBACKGROUNDVISIBLE", VT_BOOL, flags[3]},
    };
    for (const auto& item : items) {
        KVTBstr name(item.name);
        // Each item is posted as its own update record, in table order, and handled later. Results
        // are ignored, so without a window the items are dropped quietly.
        PostUiItemEvent(L"PREFERENCES", OvPlainVariant(item.type, item.value), OvBorrowedText(name.get()));
    }
}

HRESULT COvEnsembleViewer::CurrentSectionMissingFonts(IDispatch** fonts)
{
    if (fonts == nullptr)
        return E_INVALIDARG;
    *fonts = nullptr;
    // S_FALSE with a null output means no section is loaded yet, which callers can tell from a
    // real failure.
    if (m_state == nullptr || !m_state->test(OvViewerSectionLoaded))
        return S_FALSE;
    KVTVariant section;
    HRESULT hr = get_Section(&section);
    if (FAILED(hr))
        return hr;
    if (section.vt != VT_DISPATCH || section.pdispVal == nullptr)
        return E_FAIL;
    KVTComPtr<IOvSection> script = KVTQuery<IOvSection>(section.pdispVal);
    if (!script)
        return E_NOINTERFACE;
    return script->get_MissingFonts(fonts);
}

HRESULT COvEnsembleViewer::get_ReservedProperty20(VARIANT* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    IDispatch* self = nullptr;
    // The cast picks one base interface to query through. On failure the output is left untouched.
    const HRESULT hr = static_cast<IOvViewer*>(this)->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self));
    if (FAILED(hr))
        return hr;
    // Initialised without releasing earlier content, so the caller must not pass a variant that
    // still owns something. The reference from the query then passes to the caller.
    VariantInit(out);
    out->vt = VT_DISPATCH;
    out->pdispVal = self;
    return S_OK;
}
