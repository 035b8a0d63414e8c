#include "platform/ui/Dialog.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/UiState.h"

#include "platform/gdi/Gdi.h"

#include "platform/kernel/Library.h"
#include "platform/locale/CodePage.h"
#include "platform/resources/Resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <utility>

using namespace KVTPlatform::Ui;

namespace {

bool isClass(const Window& w, const wchar_t* name)
{
    if (w.className.size() != std::wcslen(name))
        return false;
    for (std::size_t i = 0; i < w.className.size(); ++i) {
        wchar_t c = w.className[i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != name[i])
            return false;
    }
    return true;
}

// The automatic radio buttons of the button's group among its siblings.
std::vector<HWND> radioGroupOf(HWND button)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto w = windowOf(s, button);
    auto p = w ? windowOf(s, w->parent) : nullptr;
    if (!p)
        return {};
    const auto at = std::find(p->children.begin(), p->children.end(), button);
    auto first = at;
    while (first != p->children.begin()) {
        auto c = windowOf(s, *first);
        if (c && (c->style & WS_GROUP))
            break;
        --first;
    }
    std::vector<HWND> out;
    for (auto i = first; i != p->children.end(); ++i) {
        auto c = windowOf(s, *i);
        if (!c)
            continue;
        if (i != first && (c->style & WS_GROUP))
            break;
        if (isClass(*c, L"button") && (c->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            out.push_back(*i);
    }
    return out;
}

LRESULT staticProcedure(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case STM_GETIMAGE: {
        std::lock_guard<std::mutex> hold(state().mutex);
        return wParam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(w->image) : 0;
    }
    case STM_SETIMAGE: {
        if (wParam != IMAGE_BITMAP)
            return 0;
        void* old;
        bool fit;
        {
            std::lock_guard<std::mutex> hold(state().mutex);
            old = std::exchange(w->image, reinterpret_cast<void*>(lParam));
            fit = (w->style & SS_TYPEMASK) == SS_BITMAP && !(w->style & SS_CENTERIMAGE);
        }
        BITMAP header{};
        if (fit && lParam != 0 && GetObjectW(reinterpret_cast<void*>(lParam), sizeof header, &header) == sizeof header)
            SetWindowPos(w->handle, nullptr, 0, 0, header.bmWidth, header.bmHeight, SWP_NOMOVE | SWP_NOZORDER);
        return reinterpret_cast<LRESULT>(old);
    }
    default:
        return DefWindowProcW(w->handle, message, wParam, lParam);
    }
}

LRESULT buttonProcedure(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case BM_GETCHECK: {
        std::lock_guard<std::mutex> hold(state().mutex);
        return static_cast<LRESULT>(w->check);
    }
    case BM_SETCHECK: {
        std::lock_guard<std::mutex> hold(state().mutex);
        w->check = wParam;
        return 0;
    }
    case BM_GETIMAGE: {
        std::lock_guard<std::mutex> hold(state().mutex);
        return wParam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(w->image) : 0;
    }
    case BM_SETIMAGE: {
        std::lock_guard<std::mutex> hold(state().mutex);
        LRESULT previous = 0;
        setButtonImageLocked(*w, wParam, lParam, previous);
        return previous;
    }
    case BM_CLICK:
        if (!IsWindowEnabled(w->handle))
            return 0;
        if ((w->style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            std::lock_guard<std::mutex> hold(state().mutex);
            w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        } else if ((w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
            for (HWND other : radioGroupOf(w->handle))
                if (other != w->handle)
                    SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
            SendMessageW(w->handle, BM_SETCHECK, BST_CHECKED, 0);
        }
        notifyParent(w->handle, BN_CLICKED);
        return 0;
    default:
        return DefWindowProcW(w->handle, message, wParam, lParam);
    }
}

LRESULT progressProcedure(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> hold(state().mutex);
    auto clamp = [&] { w->position = std::clamp(w->position, w->rangeLow, std::max(w->rangeLow, w->rangeHigh)); };
    const int old = w->position;
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        const LRESULT previous = MAKELONG(static_cast<WORD>(w->rangeLow), static_cast<WORD>(w->rangeHigh));
        if (message == PBM_SETRANGE) {
            w->rangeLow = LOWORD(static_cast<std::uintptr_t>(lParam));
            w->rangeHigh = HIWORD(static_cast<std::uintptr_t>(lParam));
        } else {
            w->rangeLow = static_cast<int>(wParam);
            w->rangeHigh = static_cast<int>(lParam);
        }
        clamp();
        return previous;
    }
    case PBM_GETRANGE: return wParam ? w->rangeLow : w->rangeHigh;
    case PBM_SETPOS: w->position = static_cast<int>(wParam); clamp(); return old;
    case PBM_DELTAPOS: w->position += static_cast<int>(wParam); clamp(); return old;
    case PBM_SETSTEP: {
        const int previous = w->step;
        w->step = static_cast<int>(wParam);
        return previous;
    }
    case PBM_STEPIT:
        w->position += w->step;
        if (w->position > w->rangeHigh)
            w->position = w->rangeLow + (w->position - w->rangeHigh); // wraps as the real bar does
        clamp();
        return old;
    case PBM_GETPOS: return w->position;
    default: break;
    }
    return -2; // not a bar message
}

std::shared_ptr<Window> topDialogOf(HWND dialog)
{
    auto w = lockedWindow(dialog);
    return w && w->dialogProcedure ? w : nullptr;
}

HWND defaultButton(HWND dialog)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto w = windowOf(s, dialog);
    if (!w)
        return nullptr;
    for (HWND h : w->children)
        if (auto c = windowOf(s, h); c && isClass(*c, L"button") && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return h;
    return nullptr;
}

std::vector<HWND> tabStops(HWND dialog)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    std::vector<HWND> out;
    if (auto w = windowOf(s, dialog))
        for (HWND h : w->children)
            if (auto c = windowOf(s, h); c && (c->style & WS_TABSTOP) && !(c->style & WS_DISABLED))
                out.push_back(h);
    return out;
}

HWND makeDialogFrom(const KVTPlatform::DialogTemplate& t, HINSTANCE module, HWND parent, DLGPROC procedure,
                    LPARAM param)
{
    auto px = [](int units) { return units * 3 / 2; };
    auto py = [](int units) { return units * 2; };
    HWND dialog = CreateWindowExW(0, L"#32770", t.caption.c_str(), t.style & ~WS_VISIBLE, px(t.x), py(t.y), px(t.cx),
                                  py(t.cy), parent, nullptr, module, nullptr);
    if (dialog == nullptr)
        return nullptr;
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
    for (const auto& c : t.controls) {
        if (!CreateWindowExW(0, c.className.c_str(), c.text.c_str(), c.style | WS_CHILD, px(c.x), py(c.y), px(c.cx),
                             py(c.cy), dialog, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(c.id)), module,
                             nullptr)) {
            DestroyWindow(dialog);
            return nullptr;
        }
    }
    auto stops = tabStops(dialog);
    HWND first = stops.empty() ? nullptr : stops.front();
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first != nullptr &&
        IsWindow(dialog))
        SetFocus(first);
    if (IsWindow(dialog) && (t.style & WS_VISIBLE))
        ShowWindow(dialog, SW_SHOW);
    return IsWindow(dialog) ? dialog : nullptr;
}

HWND makeDialog(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param)
{
    auto resources = KVTPlatform::ResourcesOf(module);
    const WORD id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    if (!IS_INTRESOURCE(name) || !resources || !resources->dialogs.count(id) || procedure == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return makeDialogFrom(resources->dialogs.at(id), module, parent, procedure, param);
}

HWND makeDialogIndirect(HINSTANCE module, LPCDLGTEMPLATEW t, HWND parent, DLGPROC procedure, LPARAM param)
{
    if (t == nullptr || procedure == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return makeDialogFrom(*static_cast<const KVTPlatform::DialogTemplate*>(t), module, parent, procedure, param);
}

} // namespace

namespace KVTPlatform::Ui {

LRESULT controlFont(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = lockedWindow(window);
    if (!w)
        return 0;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        if (message == WM_GETFONT)
            return reinterpret_cast<LRESULT>(w->font);
        w->font = reinterpret_cast<void*>(wParam);
    }
    if (LOWORD(static_cast<std::uintptr_t>(lParam)) != 0)
        InvalidateRect(window, nullptr, TRUE);
    return 0;
}

bool setButtonImageLocked(Window& w, WPARAM type, LPARAM image, LRESULT& previous)
{
    if (!isClass(w, L"button"))
        return false;
    previous = type == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(std::exchange(w.image, reinterpret_cast<void*>(image))) : 0;
    return true;
}

LRESULT controlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = lockedWindow(window);
    if (!w)
        return 0;
    if (message == WM_SETFONT || message == WM_GETFONT)
        return controlFont(window, message, wParam, lParam);
    if (message == WM_PAINT) {
        paintControl(window);
        return 0;
    }
    if (message == WM_ERASEBKGND)
        return 1; // the paint covers the whole control
    LRESULT result = 0;
    if (isClass(*w, L"button")) {
        result = buttonProcedure(w, message, wParam, lParam);
    } else if (isClass(*w, L"edit")) {
        result = editProcedure(w, message, wParam, lParam);
    } else if (isClass(*w, L"static")) {
        result = staticProcedure(w, message, wParam, lParam);
    } else if (isClass(*w, L"msctls_progress32") && message > WM_USER && message <= PBM_GETPOS &&
               (result = progressProcedure(w, message, wParam, lParam)) != -2) {
    } else {
        result = DefWindowProcW(window, message, wParam, lParam);
    }
    // What the control shows changed: it is drawn again at the next paint.
    switch (message) {
    case WM_SETTEXT:
    case WM_CHAR:
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case BM_SETCHECK:
    case BM_SETIMAGE:
    case STM_SETIMAGE:
    case BM_CLICK:
    case PBM_SETRANGE:
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_STEPIT:
    case PBM_SETRANGE32: {
        std::lock_guard<std::mutex> hold(state().mutex);
        if (w->alive)
            invalidateLocked(*w, nullptr, false);
        break;
    }
    default: break;
    }
    return result;
}

LRESULT dialogClassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProcW(window, message, wParam, lParam);
}

} // namespace KVTPlatform::Ui

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = topDialogOf(dialog);
    if (!w)
        return DefWindowProcW(dialog, message, wParam, lParam);
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR handled = w->dialogProcedure(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG)
        return handled;
    if (handled)
        return IsWindow(dialog) ? GetWindowLongPtrW(dialog, DWLP_MSGRESULT) : 0;
    switch (message) {
    case WM_CLOSE:
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_PAINT:
    case WM_ERASEBKGND:
    case WM_CONTEXTMENU:
        return DefWindowProcW(dialog, message, wParam, lParam);
    default:
        return 0;
    }
}

HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param)
{
    return makeDialog(module, name, parent, procedure, param);
}

namespace {

std::wstring textOf(HWND window)
{
    const int units = GetWindowTextLengthW(window);
    if (units <= 0)
        return std::wstring();
    std::wstring text(static_cast<std::size_t>(units) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), units + 1)));
    return text;
}

// Writes "caption: texts" of the dialog to stderr, as an unanswered message
// box does, and clicks its default button (OK without one).
void pressDefaultButton(HWND dialog)
{
    std::wstring line = textOf(dialog) + L":";
    for (HWND child : treeOf(dialog)) {
        if (child == dialog)
            continue;
        const std::wstring text = textOf(child);
        if (!text.empty())
            line += L" " + text;
    }
    KVTPlatform::EchoUnanswered(line);
    HWND button = defaultButton(dialog);
    const int id = button ? GetDlgCtrlID(button) : IDOK;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

} // namespace

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param)
{
    HWND dialog = makeDialog(module, name, parent, procedure, param);
    return dialog == nullptr ? -1 : KVTPlatform::RunModalDialog(dialog, parent);
}

HWND CreateDialogIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW t, HWND parent, DLGPROC procedure, LPARAM param)
{
    return makeDialogIndirect(module, t, parent, procedure, param);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW t, HWND parent, DLGPROC procedure, LPARAM param)
{
    HWND dialog = makeDialogIndirect(module, t, parent, procedure, param);
    return dialog == nullptr ? -1 : KVTPlatform::RunModalDialog(dialog, parent);
}

INT_PTR KVTPlatform::RunModalDialog(HWND dialog, HWND parent, const std::function<void()>& afterAction)
{
    const bool ownerWasEnabled = parent != nullptr && IsWindowEnabled(parent);
    if (ownerWasEnabled)
        EnableWindow(parent, FALSE);
    ShowWindow(dialog, SW_SHOW);
    auto w = lockedWindow(dialog);
    auto ended = [&] {
        std::lock_guard<std::mutex> hold(state().mutex);
        return !w->alive || w->dialogEnded;
    };
    // A run that starts with no scripted action waiting answers as nobody
    // is there to: its default button, once, at its first idle turn.
    bool defaulted = KVTPlatform::PendingUiActions() != 0;
    bool acted = false;
    while (!ended()) {
        MSG msg{};
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam)); // for the outer loop
                break;
            }
            if (!IsDialogMessageW(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        } else if (acted && afterAction) {
            acted = false; // what the action caused has been taken
            afterAction();
        } else if (KVTPlatform::RunNextUiAction(dialog)) {
            acted = true;
        } else if (!defaulted) {
            defaulted = true;
            pressDefaultButton(dialog);
        } else {
            WaitMessage();
        }
    }
    INT_PTR result;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        result = w->dialogEnded ? w->dialogResult : 0;
    }
    if (ownerWasEnabled && IsWindow(parent))
        EnableWindow(parent, TRUE);
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    auto w = topDialogOf(dialog);
    if (!w)
        return FALSE;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        w->dialogEnded = true;
        w->dialogResult = result;
    }
    ShowWindow(dialog, SW_HIDE);
    wakeAll();
    return TRUE;
}

BOOL IsDialogMessageW(HWND dialog, MSG* msg)
{
    if (msg == nullptr || !IsWindow(dialog))
        return FALSE;
    bool ours = false;
    {
        State& s = state();
        std::lock_guard<std::mutex> hold(s.mutex);
        for (auto w = windowOf(s, msg->hwnd); w; w = windowOf(s, w->parent))
            if (w->handle == dialog)
                ours = true;
    }
    if (!ours)
        return FALSE;
    if (msg->message == WM_KEYDOWN) {
        switch (msg->wParam) {
        case VK_ESCAPE:
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return TRUE;
        case VK_RETURN: {
            HWND button = defaultButton(dialog);
            const int id = button ? GetDlgCtrlID(button) : IDOK;
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            return TRUE;
        }
        case VK_TAB: {
            auto stops = tabStops(dialog);
            if (!stops.empty()) {
                auto at = std::find(stops.begin(), stops.end(), GetFocus());
                SetFocus(at == stops.end() || std::next(at) == stops.end() ? stops.front() : *std::next(at));
            }
            return TRUE;
        }
        default:
            break;
        }
    }
    DispatchMessageW(msg);
    return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int units)
{
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr) {
        if (out != nullptr && units > 0)
            out[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, out, units));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageW(item, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr)
        return FALSE;
    SendMessageW(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    bool found = false;
    for (int id = first; id <= last; ++id)
        if (HWND item = GetDlgItem(dialog, id)) {
            found = found || id == check;
            SendMessageW(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    return found ? TRUE : FALSE;
}

namespace KVTPlatform {

UiAction UiAction::type(int control, std::wstring text)
{
    UiAction a;
    a.kind = Kind::Type;
    a.control = control;
    a.text = std::move(text);
    return a;
}

UiAction UiAction::click(int control)
{
    UiAction a;
    a.kind = Kind::Click;
    a.control = control;
    return a;
}

UiAction UiAction::press(int virtualKey)
{
    UiAction a;
    a.kind = Kind::Key;
    a.virtualKey = virtualKey;
    return a;
}

UiAction UiAction::check(int control, bool checked)
{
    UiAction a;
    a.kind = Kind::Check;
    a.control = control;
    a.checked = checked;
    return a;
}

UiAction UiAction::close()
{
    UiAction a;
    a.kind = Kind::Close;
    return a;
}

UiAction UiAction::select(int control, std::wstring text)
{
    UiAction a;
    a.kind = Kind::Select;
    a.control = control;
    a.text = std::move(text);
    return a;
}

UiAction UiAction::spin(int control, int steps)
{
    UiAction a;
    a.kind = Kind::Spin;
    a.control = control;
    a.steps = steps;
    return a;
}

UiAction UiAction::advanceClock(DWORD milliseconds)
{
    UiAction a;
    a.kind = Kind::Advance;
    a.milliseconds = milliseconds;
    return a;
}

UiAction UiAction::send(UINT message, WPARAM wParam, LPARAM lParam)
{
    UiAction a;
    a.kind = Kind::Send;
    a.message = message;
    a.wParam = wParam;
    a.lParam = lParam;
    return a;
}

void ScriptUi(std::vector<UiAction> actions)
{
    const auto& q = currentQueue();
    std::lock_guard<std::mutex> hold(state().mutex);
    q->script.assign(actions.begin(), actions.end());
    q->sendAnswers.clear();
}

std::size_t PendingUiActions()
{
    const auto& q = currentQueue();
    std::lock_guard<std::mutex> hold(state().mutex);
    return q->script.size();
}

std::vector<LRESULT> UiSendAnswers()
{
    const auto& q = currentQueue();
    std::lock_guard<std::mutex> hold(state().mutex);
    return q->sendAnswers;
}

bool RunNextUiAction(HWND dialog)
{
    const auto& q = currentQueue();
    UiAction a;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        if (q->script.empty())
            return false;
        a = std::move(q->script.front());
        q->script.pop_front();
    }
    switch (a.kind) {
    case UiAction::Kind::Type: {
        HWND item = GetDlgItem(dialog, a.control);
        if (item == nullptr)
            break;
        SetFocus(item);
        for (wchar_t c : a.text)
            PostMessageW(item, WM_CHAR, static_cast<WPARAM>(c), 0);
        break;
    }
    case UiAction::Kind::Click:
        if (HWND item = GetDlgItem(dialog, a.control))
            SendMessageW(item, BM_CLICK, 0, 0);
        break;
    case UiAction::Kind::Key: {
        HWND target = GetFocus();
        PostMessageW(target && IsWindow(target) ? target : dialog, WM_KEYDOWN, static_cast<WPARAM>(a.virtualKey), 0);
        break;
    }
    case UiAction::Kind::Check:
        if (HWND item = GetDlgItem(dialog, a.control))
            SendMessageW(item, BM_SETCHECK, a.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
    case UiAction::Kind::Close:
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        break;
    case UiAction::Kind::Select:
        if (HWND item = GetDlgItem(dialog, a.control))
            KVTPlatform::Ui::selectComboItemByUser(item, a.text);
        break;
    case UiAction::Kind::Advance:
        KVTPlatform::AdvanceClock(a.milliseconds);
        break;
    case UiAction::Kind::Spin:
        if (HWND item = GetDlgItem(dialog, a.control)) {
            RECT client{};
            GetClientRect(item, &client);
            const WORD y = static_cast<WORD>(a.steps > 0 ? client.bottom / 4 : client.bottom * 3 / 4);
            for (int i = 0; i < std::abs(a.steps); ++i) {
                SendMessageW(item, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, y));
                SendMessageW(item, WM_LBUTTONUP, 0, MAKELPARAM(1, y));
            }
        }
        break;
    case UiAction::Kind::Send: {
        const LRESULT answer = SendMessageW(dialog, a.message, a.wParam, a.lParam);
        std::lock_guard<std::mutex> hold(state().mutex);
        q->sendAnswers.push_back(answer);
        break;
    }
    }
    return true;
}

DialogImpl::DialogImpl(HINSTANCE module, WORD templateId) : module_(module), templateId_(templateId) {}

DialogImpl::~DialogImpl()
{
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
        DestroyWindow(m_hWnd);
    }
}

INT_PTR DialogImpl::CALLBACK_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DialogImpl* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<DialogImpl*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->m_hWnd = window;
    } else {
        self = reinterpret_cast<DialogImpl*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    if (self == nullptr)
        return FALSE;
    LRESULT result = 0;
    const bool handled = self->ProcessMessage(message, wParam, lParam, result);
    if (message == WM_NCDESTROY)
        self->m_hWnd = nullptr;
    if (message == WM_INITDIALOG)
        return handled ? result : TRUE;
    if (handled && IsWindow(window))
        SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return handled ? TRUE : FALSE;
}

INT_PTR DialogImpl::DoModal(HWND owner)
{
    const INT_PTR result = DialogBoxParamW(module_, MAKEINTRESOURCEW(templateId_), owner, &DialogImpl::CALLBACK_Proc,
                                           reinterpret_cast<LPARAM>(this));
    m_hWnd = nullptr;
    return result;
}

BOOL ApplyDialogInitData(HWND dialog, HINSTANCE module, WORD id)
{
    auto resources = ResourcesOf(module);
    if (!resources)
        return FALSE;
    auto at = resources->initData.find(id);
    if (at == resources->initData.end())
        return FALSE;
    for (const DialogInitEntry& entry : at->second)
        if (HWND control = ::GetDlgItem(dialog, entry.control))
            SendMessageW(control, entry.message, 0, reinterpret_cast<LPARAM>(entry.text.c_str()));
    return TRUE;
}

HWND DialogImpl::Create(HWND parent)
{
    return CreateDialogParamW(module_, MAKEINTRESOURCEW(templateId_), parent, &DialogImpl::CALLBACK_Proc,
                              reinterpret_cast<LPARAM>(this));
}

BOOL DialogImpl::EndDialog(INT_PTR result) { return ::EndDialog(m_hWnd, result); }

HWND DialogImpl::GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

std::wstring DialogImpl::loadString(UINT id) const
{
    LPCWSTR text = nullptr;
    const int units = LoadStringW(module_, id, reinterpret_cast<LPWSTR>(&text), 0);
    return units > 0 && text != nullptr ? std::wstring(text, static_cast<std::size_t>(units)) : std::wstring();
}

std::wstring DialogImpl::windowText(HWND window) { return textOf(window); }

} // namespace KVTPlatform
