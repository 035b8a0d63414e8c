// The pending event group: viewer-event objects gathered by the builders
// and fired together as one OnEventGroup; and the control's small own
// operations next to them (markup status highlights, the presenter relays).

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ViewerEvents.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "platform/com/ClassRegistry.h"

namespace {

constexpr const wchar_t* CommandItem = L"COMMAND";
constexpr const wchar_t* ContextMenuItem = L"CONTEXTMENU";

VARIANT Int32(std::int32_t value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT Bool(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// A text as VT_BSTR (null stays a null text), VT_ERROR when it cannot be
// copied. The caller clears it.
VARIANT Text(const wchar_t* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text != nullptr ? SysAllocString(text) : nullptr;
    if (text != nullptr && v.bstrVal == nullptr) {
        v.vt = VT_ERROR;
        v.scode = E_OUTOFMEMORY;
    }
    return v;
}

// On failure the pointer is empty, which callers must test; the error code itself is not passed
// on.
template <class I>
KVTComPtr<I> MakeEvent(const CLSID& clsid)
{
    KVTComPtr<I> event;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::InterfaceId, event.outVoid());
    return event;
}

} // namespace

// With start false this merely reports whether a group is open; with start true it opens one if
// needed. Adding to a group relies on a true answer, because _addToGroup uses m_pendingGroup
// unchecked.
bool COvEnsembleViewer::_pendingGroup(bool start)
{
    if (m_pendingGroup != nullptr)
        return true;
    if (!start)
        return false;
    if (FAILED(CoCreateInstance(CLSID_OvCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvCollection,
                                reinterpret_cast<void**>(&m_pendingGroup))) ||
        m_pendingGroup == nullptr)
        return false;
    m_pendingGroup->ResetList(VARIANT_FALSE);
    return true;
}

void COvEnsembleViewer::_addToGroup(IUnknown* event)
{
    if (event == nullptr)
        return;
    VARIANT item;
    VariantInit(&item);
    if (FAILED(event->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&item.pdispVal))))
        return;
    // The type is set only once the pointer is valid, so a failed query leaves an empty variant
    // with nothing to release.
    item.vt = VT_DISPATCH;
    KVTBstr none(L"");
    m_pendingGroup->AddWithKey(&item, none.get());
    // Gives back the reference that the query above took.
    VariantClear(&item);
}

// Takes over state and data: both are cleared on each path, so callers pass fresh values and must
// not clear them. E_FAIL means there is no group; an event object that could not be made is left
// out and still gives S_OK.
HRESULT COvEnsembleViewer::_addGroupItem(bool show, const wchar_t* item, VARIANT state, VARIANT data, bool start)
{
    HRESULT result = S_OK;
    if (!_pendingGroup(start)) {
        result = E_FAIL;
    } else {
        KVTBstr name(item);
        if (show) {
            auto event = MakeEvent<IOvViewerEvent_ShowUiItem>(CLSID_COvViewerEvent_ShowUiItem);
            if (event) {
                event->put_ItemName(name.get());
                event->put_State(state);
                event->put_Data(data);
                // Adopted, so the reference that came with its creation is taken over and not
                // counted twice. Only show items carry a handled mark; update items go without.
                auto handled = KVTComPtr<IOvEventArgs>::adopt(CreateHostEventArgs());
                event->put_Handled(handled.get());
                _addToGroup(event.get());
            }
        } else if (auto event = MakeEvent<IOvViewerEvent_UpdateUiItem>(CLSID_COvViewerEvent_UpdateUiItem)) {
            event->put_ItemName(name.get());
            event->put_State(state);
            event->put_Data(data);
            _addToGroup(event.get());
        }
    }
    VariantClear(&state);
    VariantClear(&data);
    return result;
}

// Posts the gathered group and closes it; with no group open it answers E_FAIL.
HRESULT COvEnsembleViewer::FirePendingEventGroup(VARIANT_BOOL block)
{
    if (m_pendingGroup == nullptr)
        return E_FAIL;
    // The host's collection is no IDispatch to the container: VT_UNKNOWN.
    VARIANT group;
    VariantInit(&group);
    if (SUCCEEDED(m_pendingGroup->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&group.punkVal))))
        group.vt = VT_UNKNOWN;
    // The queue's record copies the value; this hold goes after the post.
    PostEventGroup(group, block);
    VariantClear(&group);
    // With the member cleared, the next builder that may start a group opens a new one, and
    // nothing more can be added to the group just posted.
    m_pendingGroup->Release();
    m_pendingGroup = nullptr;
    return S_OK;
}

// Visibility is a show item with a VT_BOOL state, while the enabled and toggled states below are
// update items with numbers.
HRESULT COvEnsembleViewer::AddGroupShowCommand(const wchar_t* command, VARIANT_BOOL shown)
{
    return _addGroupItem(true, CommandItem, Bool(shown == VARIANT_TRUE), Text(command), true);
}

HRESULT COvEnsembleViewer::AddGroupEnableCommand(const wchar_t* command, VARIANT_BOOL enabled)
{
    // A locked command keeps its state, so no item is added and no group is opened for it.
    if (command != nullptr && m_commandMap.isLocked(command))
        return S_FALSE;
    return _addGroupItem(false, CommandItem, Int32(enabled == VARIANT_TRUE ? 1 : 2), Text(command), true);
}

// 3 is on and 4 is off, following the 1 and 2 of the enabled state, so one number tells the
// container which state changed. The lock is not consulted here.
HRESULT COvEnsembleViewer::AddGroupToggleCommand(const wchar_t* command, VARIANT_BOOL on)
{
    return _addGroupItem(false, CommandItem, Int32(on == VARIANT_TRUE ? 3 : 4), Text(command), true);
}

HRESULT COvEnsembleViewer::AddGroupMenuItem(const wchar_t* id, const wchar_t* command, const wchar_t* image,
                                            const wchar_t* text, const wchar_t* mnemonic, const wchar_t* shortcut,
                                            std::int32_t rollover, std::int32_t enabled)
{
    // The group is opened before the item is made, so it may stay empty when the item's creation
    // fails; the answer is then still S_OK.
    if (!_pendingGroup(true))
        return E_FAIL;
    if (auto event = MakeEvent<ICreateUIMenuItem>(CLSID_CreateUIMenuItem)) {
        // The array keeps all six strings alive until CreateMenuItem has returned.
        KVTBstr texts[] = {KVTBstr(id),   KVTBstr(command),  KVTBstr(image),
                           KVTBstr(text), KVTBstr(mnemonic), KVTBstr(shortcut)};
        event->CreateMenuItem(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], rollover, enabled);
        _addToGroup(event.get());
    }
    return S_OK;
}

// State 0 marks the item that carries the value, and state 1 the one added by AddGroupContextMenu.
HRESULT COvEnsembleViewer::AddGroupContextMenuData(std::int32_t value)
{
    return _addGroupItem(true, ContextMenuItem, Int32(0), Int32(value), true);
}

HRESULT COvEnsembleViewer::AddGroupContextMenu()
{
    // Passing false means this joins an open group but does not start one, so without earlier
    // items the answer is E_FAIL.
    return _addGroupItem(true, ContextMenuItem, Int32(1), Int32(0), false);
}

HRESULT COvEnsembleViewer::AddGroupUpdateItem(const wchar_t* item, const wchar_t* text, const VARIANT& value)
{
    VARIANT state;
    VariantInit(&state);
    // _addGroupItem clears what it is given, so it gets a copy and the caller's value stays whole.
    // If the copy fails, the item carries the error code as its state.
    if (const HRESULT hr = VariantCopy(&state, &value); FAILED(hr)) {
        state.vt = VT_ERROR;
        state.scode = hr;
    }
    return _addGroupItem(false, item, state, Text(text), true);
}

HRESULT COvEnsembleViewer::AddGroupUpdateCommand(const wchar_t* text, const VARIANT& value)
{
    return AddGroupUpdateItem(CommandItem, text, value);
}

HRESULT COvEnsembleViewer::PresenterViewOperation(std::int32_t first, double a, double b, double c, double d,
                                                  std::int32_t last)
{
    // Without a presenter there is no view to act on; otherwise the presenter's own result is
    // returned unchanged.
    if (m_currentPresenter == nullptr)
        return E_FAIL;
    return m_currentPresenter->viewOperation(first, a, b, c, d, last);
}

HRESULT COvEnsembleViewer::PresenterViewPairOperation(std::int32_t first, std::int32_t second)
{
    if (m_currentPresenter == nullptr)
        return E_FAIL;
    return m_currentPresenter->viewPairOperation(first, second);
}

HRESULT COvEnsembleViewer::SetMarkupStatusHighlights(VARIANT_BOOL on)
{
    const bool highlights = on == VARIANT_TRUE;
    if (m_markupStatusHighlights == highlights)
        return S_OK;
    // Set before the command runs, so a nested call with the same value returns at once instead of
    // repeating the work.
    m_markupStatusHighlights = highlights;
    {
        // The lock covers just the walk over the sections. It is released before the command below
        // runs, since its listeners may call back into the control.
        OvSectionMapLock<SectionMap> names(m_sectionsByName);
        for (auto& [name, section] : m_sectionsByName)
            if (section != nullptr)
                section->setMarkupStatusHighlights(highlights);
    }
    KVTBstr command(L"SHOWMARKUPSTATUSHIGHLIGHT");
    // The command's result is not passed on: the highlights are already switched, even if the
    // command is queued or unknown.
    ExecuteCommandEx(command.get(), highlights ? 1 : 0);
    return S_OK;
}

HRESULT COvEnsembleViewer::GetMarkupStatusHighlights(VARIANT_BOOL* on)
{
    if (on == nullptr)
        return E_INVALIDARG;
    *on = m_markupStatusHighlights ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT COvEnsembleViewer::SuppressDefaultPanTool()
{
    // The flag is only raised here, and a repeated call changes nothing.
    m_suppressDefaultPanTool = true;
    return S_OK;
}
