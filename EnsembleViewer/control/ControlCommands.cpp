// Running commands by name and the command states the container sees.
// Both are the user-interface thread's (the command map has no lock); other
// threads hand their steps over with _onUiThread.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/errors/Minidump.h"
#include "platform/com/ClassRegistry.h"

#include <cwchar>
#include <string_view>

namespace {

// Posted in the place of a command's name once states have changed, through the same calls as a
// real command. It is not looked up in the map.
constexpr const wchar_t* InvalidateCommand = L"INVALIDATE_COMMAND";
// The one command whose window answer reaches the caller of ExecuteCommandEx.
constexpr std::int32_t CountedAnswerCommand = 2032;
// Goes into the high word of WM_COMMAND's wParam. Windows itself puts 0 there for a menu and 1 for
// an accelerator, so 2 keeps commands run by name apart from both.
constexpr WORD CommandByName = 2;
constexpr LONG HostViewHistory = 12;

// VARIANT_TRUE is -1, while a C++ true converted directly would be 1, which the comparisons with
// VARIANT_TRUE below would take for false.
VARIANT_BOOL AsVariantBool(bool on) noexcept { return on ? VARIANT_TRUE : VARIANT_FALSE; }

} // namespace

bool COvEnsembleViewer::_destroyedOrDestroying() { return m_destroying.load() || _windowDestroyed(); }

// ---- running a command ----

HRESULT COvEnsembleViewer::ExecuteCommand(BSTR command) { return ExecuteCommandEx(command, 0); }

// The listeners are asked first, then the command map, then the document handler. S_OK means the
// command was sent to the window or the document handler accepted it. S_FALSE covers a command
// that was queued, taken by a listener or known to nobody, and also a non-zero answer to
// CountedAnswerCommand. E_FAIL means the control is going away, memory ran out or something threw.
HRESULT COvEnsembleViewer::ExecuteCommandEx(BSTR command, std::int32_t value)
{
    if (_destroyedOrDestroying())
        return E_FAIL;
    OvInstallExceptionTranslator();
    try {
        // All three must hold before a command can run: a window handle, a live window and the
        // ready state. Until then the command waits with its value, in order of arrival, and no
        // event is fired for it yet.
        if (m_hWnd == nullptr || !IsWindow(m_hWnd) || !m_state->test(OvViewerWindowReady)) {
            // The caller's string is good for this call alone, so the queue gets its own copy.
            // Copying by length also keeps any null characters inside the string.
            BSTR copy = SysAllocStringLen(command, SysStringLen(command));
            if (copy == nullptr && command != nullptr)
                return E_FAIL;
            m_pendingCommands.emplace_back(copy, value);
            return S_FALSE;
        }
        // Starts at 0 because FireExecuteCommandEx returns without writing it when the control is
        // being destroyed.
        std::int32_t handled = 0;
        FireExecuteCommandEx(command, value, &handled);
        // Must come before the return below, so that the mark is also cleared when a listener did
        // handle the menu.
        if (command != nullptr && std::wcscmp(command, L"CONTEXTMENU") == 0)
            m_ownContextMenu = handled == 0;
        if (handled != 0)
            return S_FALSE;
        // A null command becomes an empty name here, since a std::wstring cannot be built from a
        // null pointer.
        const std::wstring name(command != nullptr ? command : L"", SysStringLen(command));
        const MasterCommandMapEntry* entry = m_commandMap.find(name.c_str());
        if (entry == nullptr)
            return _forwardToDocumentHandler(command, value);
        // The focus moves before the command is sent, so the menu's handler already runs with the
        // viewer's window focused.
        if (name == L"CONTEXTMENU")
            SetFocus(m_hWnd);
        // Sent, not posted, because the answer is needed below. Id 2032 (0x07F0) gives a wParam of
        // 0x000207F0, and the value travels in lParam, where a control's notification would carry
        // its window handle.
        const LRESULT answer =
            SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(entry->id & 0xFFFF), CommandByName),
                         static_cast<LPARAM>(value));
        // For other commands the answer is dropped, so a non-zero result from their handlers still
        // ends in S_OK.
        const LRESULT counted = entry->id == CountedAnswerCommand ? answer : 0;
        return counted != 0 ? S_FALSE : S_OK;
    } catch (...) {
        // If this flag stayed set, _forwardToDocumentHandler would turn away each later unknown
        // command with S_FALSE.
        m_executingCommand = false;
        return E_FAIL;
    }
}

// Sends the event to the control's own window and reads the listener's verdict from the shared
// arguments object afterwards. It answers S_OK even when no record could be made or named; the
// command then counts as not handled.
HRESULT COvEnsembleViewer::FireExecuteCommandEx(BSTR command, std::int32_t value, std::int32_t* handled)
{
    if (_destroyedOrDestroying())
        return E_FAIL;
    // This reference is held apart from the record, so the mark can still be read once the send
    // has returned.
    KVTComPtr<IOvEventArgs> args;
    // Without an arguments object the event still goes out, but no listener can mark it as
    // handled.
    if (FAILED(CoCreateInstance(CLSID_OvEventArgs, nullptr, CLSCTX_INPROC_SERVER, IID_IOvEventArgs, args.outVoid())))
        args = {};
    bool wasHandled = false;
    if (OvViewerEventRecord* record = OvViewerEventRecord::make()) {
        if (SUCCEEDED(record->setName(command))) {
            // Cleared before the type is overwritten, so that a value already held there is not
            // leaked.
            VariantClear(&record->state);
            record->state.vt = VT_I2;
            record->state.iVal = -1;
            VARIANT number{};
            number.vt = VT_I4;
            number.lVal = value;
            record->setData(number);
            record->setHandledArgs(args.get());
            // Sent: the record stays here, and the mark is read after it.
            _sendRecord(WM_VIEWER_EXECUTECOMMANDEX, record);
            wasHandled = args && EventArgsIsHandled(args.get());
        } else {
            // A record that was not sent is still owned here. After a send it is not touched
            // again.
            delete record;
        }
    }
    if (handled != nullptr)
        *handled = wasHandled ? 1 : 0;
    // Compared over the full BSTR length, so a name with a null character after CONTEXTMENU does
    // not match.
    if (command != nullptr && std::wstring_view(command, SysStringLen(command)) == L"CONTEXTMENU")
        m_openFlags[0] = !wasHandled;
    return S_OK;
}

// An unknown name goes to the document handler's sheet viewer once; a
// forward that comes back with a name it could not translate stops here.
HRESULT COvEnsembleViewer::_forwardToDocumentHandler(BSTR command, std::int32_t value)
{
    if (m_executingCommand)
        return S_FALSE;
    // The document handler is made on first use by the viewer interface
    // road; until then the one the control holds answers.
    if (m_documentHandler == nullptr)
        return S_FALSE;
    KVTComPtr<IUnknown> handler(m_documentHandler);
    m_executingCommand = true;
    // Stays S_FALSE when the handler does not offer the sheet viewer interface.
    HRESULT hr = S_FALSE;
    try {
        KVTComPtr<IOvLaminaViewer> sheets;
        if (SUCCEEDED(handler->QueryInterface(IID_IOvLaminaViewer, sheets.outVoid())) && sheets)
            hr = sheets->ExecuteCommandEx(command, value);
    } catch (...) {
        // Cleared before the exception travels on to ExecuteCommandEx, which turns it into E_FAIL.
        m_executingCommand = false;
        throw;
    }
    m_executingCommand = false;
    // Failure codes are folded into S_FALSE too, so a forward that failed looks to the caller like
    // an unknown command.
    return hr == S_OK ? S_OK : S_FALSE;
}

// ---- command states ----

HRESULT COvEnsembleViewer::SetCommandEnabled(const wchar_t* name, VARIANT_BOOL state)
{
    MasterCommandMapEntry* entry = m_commandMap.find(name);
    if (entry == nullptr)
        return E_FAIL;
    // Only VARIANT_TRUE (-1) enables; a caller that passes 1 disables the command.
    entry->SetEnabled(state == VARIANT_TRUE, true);
    // Comes after the entry has changed, because the items are updated from that entry.
    m_commandMap.UpdateUiItems(name, entry);
    return S_OK;
}

// The invalidation is posted even for an unknown name, while the E_FAIL of the failed lookup is
// still what the caller gets.
HRESULT COvEnsembleViewer::EnableCommand(const wchar_t* name, VARIANT_BOOL state)
{
    const HRESULT hr = SetCommandEnabled(name, state);
    PostCommandEnabled(InvalidateCommand, VARIANT_TRUE);
    return hr;
}

// An unknown name is no error here: unlike EnableCommand, this answers S_OK and still posts the
// invalidation.
HRESULT COvEnsembleViewer::ShowCommand(const wchar_t* name, VARIANT_BOOL state)
{
    if (MasterCommandMapEntry* entry = m_commandMap.find(name)) {
        entry->SetVisible(state == VARIANT_TRUE, true);
        m_commandMap.UpdateUiItems(name, entry);
    }
    PostCommandEnabled(InvalidateCommand, VARIANT_TRUE);
    return S_OK;
}

namespace {

// The data of a "COMMAND" item: the command's name, or VT_ERROR when it
// cannot be copied.
void CommandData(KVTVariant& data, const wchar_t* name)
{
    data.vt = VT_BSTR;
    data.bstrVal = SysAllocString(name != nullptr ? name : L"");
    // The item then goes out with an error code for its data instead of being dropped.
    if (data.bstrVal == nullptr) {
        data.vt = VT_ERROR;
        data.scode = E_OUTOFMEMORY;
    }
}

} // namespace

// Tells the container about a state without touching the map. The state travels as a number, 1 for
// enabled and 2 for disabled; AddGroupToggleCommand uses 3 and 4 in the same place. Without a
// window nothing is posted, and that counts as success.
HRESULT COvEnsembleViewer::PostCommandEnabled(const wchar_t* text, VARIANT_BOOL state)
{
    if (!_windowExists())
        return S_OK;
    KVTVariant enabled;
    enabled.vt = VT_I4;
    enabled.lVal = state == VARIANT_TRUE ? 1 : 2;
    KVTVariant data;
    CommandData(data, text);
    PostUiItemEvent(L"COMMAND", enabled, data);
    return S_OK;
}

// Visibility travels as a VT_BOOL through PostUiEvent, not as a number through PostUiItemEvent as
// the enabled state does.
void COvEnsembleViewer::PostCommandShown(const wchar_t* name, VARIANT_BOOL state)
{
    if (!_windowExists())
        return;
    KVTVariant shown;
    shown.vt = VT_BOOL;
    shown.boolVal = AsVariantBool(state == VARIANT_TRUE);
    KVTVariant data;
    CommandData(data, name);
    PostUiEvent(L"COMMAND", shown, data);
}

// The command map's announcements, for the container.
KVTApplicationFramework::KVTAppMessage::Response* COvEnsembleViewer::handle(CommandShowUpdatedMessage& message)
{
    PostCommandShown(message.command(), AsVariantBool(message.visible()));
    PostCommandShown(InvalidateCommand, VARIANT_TRUE);
    return nullptr;
}

KVTApplicationFramework::KVTAppMessage::Response* COvEnsembleViewer::handle(CommandEnableUpdatedMessage& message)
{
    PostCommandEnabled(message.command(), AsVariantBool(message.enabled()));
    PostCommandEnabled(InvalidateCommand, VARIANT_TRUE);
    return nullptr;
}

// Of the state's bits only the toggled one is passed on, and this handler adds no invalidation of
// its own.
KVTApplicationFramework::KVTAppMessage::Response* COvEnsembleViewer::handle(CommandStateUpdatedMessage& message)
{
    PostCommandToggled(message.command(), AsVariantBool((message.state() & OvCommandStateToggled) != 0));
    return nullptr;
}

namespace {

// Each presenter command's flag (or, unless shown, false) in name order,
// then one invalidation.
template <class Post>
HRESULT PublishPresenterCommands(const MasterCommandMap& map, VARIANT_BOOL show, BYTE MasterCommandMapEntry::*flag,
                                 Post post)
{
    // An empty map is an error and posts nothing, not even the invalidation.
    if (map.count() == 0)
        return E_FAIL;
    map.forEachInNameOrder([&](const MasterCommandMapEntry& entry) {
        if (entry.source == OvCommandSourcePresenter)
            post(entry.name.c_str(), show == VARIANT_TRUE ? AsVariantBool(entry.*flag != 0) : VARIANT_FALSE);
    });
    post(InvalidateCommand, VARIANT_TRUE);
    return S_OK;
}

// A flag of a command as a VARIANT_BOOL; S_FALSE and false for an unknown one.
HRESULT FlagOf(const MasterCommandMap& map, const wchar_t* name, BYTE MasterCommandMapEntry::*flag, VARIANT_BOOL* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    const MasterCommandMapEntry* entry = map.find(name);
    *out = AsVariantBool(entry != nullptr && entry->*flag != 0);
    return entry != nullptr ? S_OK : S_FALSE;
}

} // namespace

// Posts only; the entries keep their flags. After a call with VARIANT_FALSE has announced the
// presenter's commands as hidden, a call with VARIANT_TRUE announces the real flags again.
HRESULT COvEnsembleViewer::PublishPresenterCommandsShown(VARIANT_BOOL show)
{
    return PublishPresenterCommands(m_commandMap, show, &MasterCommandMapEntry::visible,
                                    [this](const wchar_t* name, VARIANT_BOOL on) { PostCommandShown(name, on); });
}

HRESULT COvEnsembleViewer::PublishPresenterCommandsEnabled(VARIANT_BOOL show)
{
    return PublishPresenterCommands(m_commandMap, show, &MasterCommandMapEntry::enabled,
                                    [this](const wchar_t* name, VARIANT_BOOL on) { PostCommandEnabled(name, on); });
}

// Registers the control's own commands first and then adds those of each presenter that has a
// command map.
HRESULT COvEnsembleViewer::MergePresenterCommands()
{
    RegisterCommands();
    // The count is taken before the walk, so presenters added meanwhile do not lengthen it: with 3
    // at the start, the fourth round finds 0 and stops.
    std::size_t left = m_presenters.size();
    for (auto& [type, presenter] : m_presenters) {
        if (left-- == 0)
            break;
        if (presenter == nullptr)
            continue;
        if (CommandMap* commands = presenter->commandMap())
            m_commandMap.addAll(commands);
    }
    return S_OK;
}

// Derives the next and previous view commands from the host's view history. When any link to the
// history is missing, both commands keep their states and the answer is still S_OK.
HRESULT COvEnsembleViewer::UpdateNextPreviousUI()
{
    if (m_hostViewer == nullptr)
        return S_OK;
    KVTVariant property;
    if (FAILED(m_hostViewer->GetProperty(HostViewHistory, &property)))
        return S_OK;
    // The property may hold the object in either interface form; any other type counts as no
    // history.
    IUnknown* object = property.vt == VT_UNKNOWN ? property.punkVal : property.vt == VT_DISPATCH ? property.pdispVal
                                                                                                 : nullptr;
    if (object == nullptr)
        return S_OK;
    KVTComPtr<IOvViewHistory> history;
    if (FAILED(object->QueryInterface(IID_IOvViewHistory, history.outVoid())) || !history)
        return S_OK;
    // Preset to true so that a failed query disables the command. At the first of three views,
    // AtLast is false and AtFirst true, so the next view is enabled and the previous one disabled.
    VARIANT_BOOL last = VARIANT_TRUE;
    history->get_AtLast(&last);
    SetCommandEnabled(OvName_NEXTVIEW, AsVariantBool(last == VARIANT_FALSE));
    PostCommandEnabled(InvalidateCommand, VARIANT_TRUE);
    VARIANT_BOOL first = VARIANT_TRUE;
    history->get_AtFirst(&first);
    SetCommandEnabled(OvName_PREVIOUSVIEW, AsVariantBool(first == VARIANT_FALSE));
    PostCommandEnabled(InvalidateCommand, VARIANT_TRUE);
    return S_OK;
}

// ---- the command members of the private interface ----

HRESULT COvEnsembleViewer::get_CommandEnabled(BSTR name, VARIANT_BOOL* enabled)
{
    return FlagOf(m_commandMap, name, &MasterCommandMapEntry::enabled, enabled);
}

// An unknown name gives E_FAIL here, through EnableCommand, while the getter answers S_FALSE.
HRESULT COvEnsembleViewer::put_CommandEnabled(BSTR name, VARIANT_BOOL enabled) { return EnableCommand(name, enabled); }

HRESULT COvEnsembleViewer::get_CommandState(BSTR name, std::int32_t* state)
{
    if (state == nullptr)
        return E_INVALIDARG;
    const MasterCommandMapEntry* entry = m_commandMap.find(name);
    *state = entry != nullptr ? static_cast<std::int32_t>(entry->state) : 0;
    return entry != nullptr ? S_OK : S_FALSE;
}

HRESULT COvEnsembleViewer::put_CommandState(BSTR name, std::int32_t state)
{
    MasterCommandMapEntry* entry = m_commandMap.find(name);
    if (entry == nullptr)
        return S_FALSE;
    // The state is a set of bits, OvCommandStateToggled among them, and is handed over whole. The
    // entry's own result goes back to the caller.
    return entry->SetState(static_cast<std::uint32_t>(state), true);
}

HRESULT COvEnsembleViewer::get_CommandVisible(BSTR name, VARIANT_BOOL* visible)
{
    return FlagOf(m_commandMap, name, &MasterCommandMapEntry::visible, visible);
}

HRESULT COvEnsembleViewer::put_CommandVisible(BSTR name, VARIANT_BOOL visible) { return ShowCommand(name, visible); }

namespace {

// A property that is the checked mark of a command.
HRESULT ToggleOf(const MasterCommandMap& map, const wchar_t* name, VARIANT_BOOL* on)
{
    if (on == nullptr)
        return E_INVALIDARG;
    const MasterCommandMapEntry* entry = map.find(name);
    // Unlike FlagOf, this leaves the output unwritten for an unknown command, so the caller must
    // preset it or check for S_FALSE.
    if (entry == nullptr)
        return S_FALSE;
    *on = AsVariantBool((entry->state & OvCommandStateToggled) != 0);
    return S_OK;
}

} // namespace

HRESULT COvEnsembleViewer::get_ToolbarVisible(VARIANT_BOOL* visible)
{
    return ToggleOf(m_commandMap, OvName_TOOLBAR, visible);
}

// The toolbar's visibility has no field of its own here: it is the toggle mark of its command, so
// both are read and changed in one place.
HRESULT COvEnsembleViewer::put_ToolbarVisible(VARIANT_BOOL visible) { return SetCommandToggle(OvName_TOOLBAR, visible); }

HRESULT COvEnsembleViewer::get_NavigationBarVisible(VARIANT_BOOL* visible)
{
    return ToggleOf(m_commandMap, OvName_CANVASTITLE, visible);
}

HRESULT COvEnsembleViewer::put_NavigationBarVisible(VARIANT_BOOL visible)
{
    return SetCommandToggle(OvName_CANVASTITLE, visible);
}

HRESULT COvEnsembleViewer::get_PaperTilesVisible(VARIANT_BOOL* visible)
{
    if (visible == nullptr)
        return E_INVALIDARG;
    *visible = m_paperTilesVisible;
    return S_OK;
}

HRESULT COvEnsembleViewer::put_PaperTilesVisible(VARIANT_BOOL visible)
{
    // Kept in a field and not as a command's mark, so setting it posts nothing to the container.
    m_paperTilesVisible = visible;
    return S_OK;
}
