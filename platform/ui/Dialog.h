#pragma once

// Dialogs from the templates of a resource module, modal (a nested message
// loop until EndDialog) and modeless, the small controls, and a per-test
// script of user actions that the modal loop runs whenever it is idle.
//
// Template units become pixels by fixed metrics: x * 3 / 2, y * 2.

#include "platform/resources/Resources.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Window.h"

#include <functional>
#include <string>
#include <vector>

constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr WORD BN_CLICKED = 0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_TYPEMASK = 0xF;
// Radio buttons: a click on an automatic one checks it and clears the
// automatic ones of its group (siblings from the last WS_GROUP before it
// to the next WS_GROUP). A group box is a frame with its text at the top.
constexpr DWORD WS_GROUP = 0x00020000u;

// Statics with a picture (SS_BITMAP; STM_SETIMAGE with IMAGE_BITMAP, the
// previous one answered, not owned): drawn at the corner, or centred with
// SS_CENTERIMAGE; without SS_CENTERIMAGE the static takes the bitmap's size.
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr UINT STM_GETIMAGE = 0x0173;
constexpr DWORD SS_BITMAP = 0x0000000E;
constexpr DWORD SS_CENTERIMAGE = 0x00000200;

constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr WORD EN_CHANGE = 0x0300;
// Sent as the edit box loses the focus.
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr DWORD ES_PASSWORD = 0x0020;

constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
constexpr UINT PBM_GETRANGE = WM_USER + 7;
constexpr UINT PBM_GETPOS = WM_USER + 8;
constexpr DWORD PBS_SMOOTH = 0x01;
extern LPCWSTR const PROGRESS_CLASSW; // "msctls_progress32"

// The dialog's procedure answers TRUE for a message it handled (its result
// then comes from DWLP_MSGRESULT; WM_INITDIALOG's answer is the result).
// Unhandled, WM_CLOSE becomes WM_COMMAND IDCANCEL.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Null with ERROR_RESOURCE_NAME_NOT_FOUND when the module has no template.
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param);
// -1 when the template is missing; else the EndDialog result. The owner
// is disabled while the dialog runs. A run that starts with no scripted
// action waiting clicks its default button (OK without one) at its first
// idle turn, after writing "caption: texts" to stderr.
INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param);
// The same from a template in memory: what LockResource answers for a
// dialog resource.
using LPCDLGTEMPLATEW = const void*;
HWND CreateDialogIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC procedure,
                                LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC procedure,
                                LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
// Return and Escape become WM_COMMAND IDOK (or the default button) and
// IDCANCEL, Tab moves the focus; other messages of the dialog's windows
// are dispatched. FALSE for messages of other windows.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int units);
// 0 when the dialog has no such control.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and clears the other buttons of first..last.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

namespace KVTPlatform {

// Sends each initial-data record of template `id` ("init" records,
// docs/RESOURCES.md) to its control of `dialog`: the record's message with
// wParam 0 and lParam its text. FALSE when the module has no such record;
// a record whose control is missing is skipped.
BOOL ApplyDialogInitData(HWND dialog, HINSTANCE module, WORD id);

// One scripted user action, run inside a modal loop on its top dialog.
struct UiAction {
    enum class Kind { Type, Click, Key, Check, Close, Send, Select, Spin, Advance };
    Kind kind = Kind::Close;
    int control = 0;     // Type, Click, Check, Select, Spin
    std::wstring text;   // Type; Select: the item's text
    int virtualKey = 0;  // Key: posted WM_KEYDOWN to the focus window
    bool checked = false; // Check
    UINT message = 0;    // Send: to the dialog itself; the answer is recorded
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    int steps = 0;       // Spin: presses on an up-down's upper (> 0) or lower half
    DWORD milliseconds = 0; // Advance: the manual clock moves on (due timers then fire)

    static UiAction type(int control, std::wstring text);
    static UiAction click(int control);
    static UiAction press(int virtualKey);
    static UiAction check(int control, bool checked);
    static UiAction close();
    static UiAction send(UINT message, WPARAM wParam, LPARAM lParam);
    // Picks a combo box's item by its text (CBN_SELCHANGE to the dialog).
    static UiAction select(int control, std::wstring text);
    static UiAction spin(int control, int steps);
    static UiAction advanceClock(DWORD milliseconds);
};

// The modal run of a made dialog, as DialogBoxParamW runs it: the owner
// disabled, messages dispatched, a scripted action at each idle turn (the
// default button when none waits at the first); after the messages an
// action caused are taken, `afterAction` runs before the next one. The
// dialog is destroyed at the end; the EndDialog result is answered.
INT_PTR RunModalDialog(HWND dialog, HWND owner, const std::function<void()>& afterAction = {});

// Replaces the script of the calling thread; runs one action per idle turn.
void ScriptUi(std::vector<UiAction> actions);
// Runs the next action on `dialog`; false when the script is empty.
bool RunNextUiAction(HWND dialog);
std::size_t PendingUiActions();
// Answers of Send actions, in order.
std::vector<LRESULT> UiSendAnswers();

// The platform class behind the module's dialogs: a template of a resource
// module and a virtual handler.
class DialogImpl {
public:
    DialogImpl(HINSTANCE module, WORD templateId);
    virtual ~DialogImpl();
    DialogImpl(const DialogImpl&) = delete;
    DialogImpl& operator=(const DialogImpl&) = delete;

    INT_PTR DoModal(HWND owner);
    HWND Create(HWND parent);
    BOOL EndDialog(INT_PTR result);
    HWND window() const { return m_hWnd; }
    HWND GetDlgItem(int id) const;

protected:
    // True when handled; `result` is the message's answer.
    virtual bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    HINSTANCE module() const { return module_; }
    // String `id` of the module, whole ("" when missing).
    std::wstring loadString(UINT id) const;
    // The whole text of a window.
    static std::wstring windowText(HWND window);
    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HINSTANCE module_;
    WORD templateId_;
};

} // namespace KVTPlatform
