#pragma once

// Strings from resource modules, and message boxes. A message box shows
// nothing: it answers from a script that tests fill, else with its default
// button after writing "caption: text" to stderr; every call is recorded.

#include "platform/Types.h"

#include <string>
#include <string_view>
#include <vector>

// Copies string `id` (cut to units - 1, terminated) and answers its length;
// with units 0, stores a read-only pointer to the text in *(LPCWSTR*)out.
// 0 with ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such string.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR out, int units);

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFBUTTON4 = 0x300;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Resources by handle: dialog templates (RT_DIALOG) by number or "#number".
// A found resource is one handle for the process's life; LockResource
// answers the module's parsed template (a KVTPlatform::DialogTemplate),
// kept alive with it, which the dialog calls take as a template in memory.
constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
struct KVTResourceTag;
using HRSRC = KVTResourceTag*;
using HGLOBAL = void*;
inline LPCWSTR const RT_DIALOG = reinterpret_cast<LPCWSTR>(std::uintptr_t{5});
// Null with ERROR_RESOURCE_TYPE_NOT_FOUND (another type) or
// ERROR_RESOURCE_NAME_NOT_FOUND.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// Null for a handle that LoadResource did not give.
const void* LockResource(HGLOBAL resource);
// The controls of a template count as its size here.
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL resource);

namespace KVTPlatform {

struct MessageBoxCall {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
    int answer;
};

// Answers for the next message boxes, in order.
void ScriptMessageBoxes(const std::vector<int>& answers);
// The calls so far, in order; Reset forgets them and the script.
std::vector<MessageBoxCall> MessageBoxCalls();
void ResetMessageBoxes();
// Whether a message box or dialog that nothing answers writes its caption
// and texts to stderr (on at start); a program that reports its failures
// itself turns it off.
void EchoUnansweredDialogs(bool echo) noexcept;
bool UnansweredDialogsEchoed() noexcept;
// Writes an unanswered box's line to stderr when echoing is on, its control
// characters shown as bytes so that text from a package keeps to one line.
void EchoUnanswered(std::wstring_view line);

} // namespace KVTPlatform
