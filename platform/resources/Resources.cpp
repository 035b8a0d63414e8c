/*
 * Serves strings out of a module's parsed resources and answers message boxes from a queue.
 * LoadStringW works on whatever ResourcesOf gives for the handle and reports misses through
 * SetLastError. MessageBoxW shares one locked record with the functions that fill, read and reset
 * it: it takes the front answer or computes one from the type bits, stores the call, and only
 * after releasing the lock may write a line to stderr. The echo switch is a separate atomic, read
 * without that lock.
 */
#include "platform/resources/Resources.h"
#include "kvtcore/String.h"

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Library.h"
#include "platform/locale/CodePage.h"
#include "platform/resources/ResourceModule.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

struct Boxes {
    std::mutex mutex;
    std::deque<int> script;
    std::vector<KVTPlatform::MessageBoxCall> calls;
};

// Allocated on first use and never deleted, so a message box raised while statics are being
// destroyed still finds its mutex.
Boxes& boxes()
{
    static Boxes* all = new Boxes;
    return *all;
}

// The low four bits pick the button set, bits 8 to 11 the position in it. MB_YESNOCANCEL |
// MB_DEFBUTTON2 is 0x103: set 3, position 1, so IDNO. A set above 6 counts as MB_OK.
int defaultButton(UINT type) noexcept
{
    static constexpr int Buttons[7][3] = {{IDOK},
                                          {IDOK, IDCANCEL},
                                          {IDABORT, IDRETRY, IDIGNORE},
                                          {IDYES, IDNO, IDCANCEL},
                                          {IDYES, IDNO},
                                          {IDRETRY, IDCANCEL},
                                          {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
    static constexpr int Counts[7] = {1, 2, 3, 3, 2, 2, 3};
    const UINT set = (type & 0xF) < 7 ? (type & 0xF) : 0;
    UINT which = (type >> 8) & 0xF;
    // Shorter rows are padded with zeros, so a position past the count goes back to the first
    // button: 0x204 asks for the third of Yes/No and gets IDYES.
    if (which >= static_cast<UINT>(Counts[set]))
        which = 0;
    return Buttons[set][which];
}

} // namespace

int LoadStringW(HINSTANCE module, UINT id, LPWSTR out, int units)
{
    if (out == nullptr || units < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<const KVTPlatform::ResourceModule> resources = KVTPlatform::ResourcesOf(module);
    if (!resources) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // A wider id is a miss; cast to WORD, 0x10001 would find string 1.
    auto at = id <= 0xFFFF ? resources->strings.find(static_cast<WORD>(id)) : resources->strings.end();
    if (at == resources->strings.end()) {
        if (units > 0)
            out[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const std::wstring& text = at->second;
    if (units == 0) {
        // The text lives as long as the module's resources, which a loaded
        // module keeps.
        const wchar_t* view = text.c_str();
        std::memcpy(out, &view, sizeof view);
        return static_cast<int>(text.size());
    }
    // Here units is at least 1, so the subtraction cannot wrap. "Hello" with units 4 copies "Hel"
    // and returns 3.
    const std::size_t copied = std::min<std::size_t>(text.size(), static_cast<std::size_t>(units) - 1);
    std::memcpy(out, text.data(), copied * sizeof(wchar_t));
    out[copied] = 0;
    return static_cast<int>(copied);
}

namespace {
std::atomic<bool> echoDialogs{true};
}

void KVTPlatform::EchoUnansweredDialogs(bool echo) noexcept { echoDialogs.store(echo); }
bool KVTPlatform::UnansweredDialogsEchoed() noexcept { return echoDialogs.load(); }

void KVTPlatform::EchoUnanswered(std::wstring_view line)
{
    if (!UnansweredDialogsEchoed())
        return;
    std::string bytes;
    EncodeUtf8(line, bytes, false);
    const std::string shown = KVTCore::KVTPrintable(bytes) + "\n";
    std::fputs(shown.c_str(), stderr);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    KVTPlatform::MessageBoxCall call{owner, text ? text : L"", caption ? caption : L"Error", type, 0};
    Boxes& b = boxes();
    bool scripted = false;
    {
        std::lock_guard<std::mutex> hold(b.mutex);
        if (!b.script.empty()) {
            call.answer = b.script.front();
            b.script.pop_front();
            scripted = true;
        } else {
            call.answer = defaultButton(type);
        }
        b.calls.push_back(call);
    }
    if (!scripted)
        KVTPlatform::EchoUnanswered(call.caption + L": " + call.text);
    return call.answer;
}

namespace KVTPlatform {

void ScriptMessageBoxes(const std::vector<int>& answers)
{
    Boxes& b = boxes();
    std::lock_guard<std::mutex> hold(b.mutex);
    b.script.insert(b.script.end(), answers.begin(), answers.end());
}

std::vector<MessageBoxCall> MessageBoxCalls()
{
    Boxes& b = boxes();
    std::lock_guard<std::mutex> hold(b.mutex);
    return b.calls;
}

void ResetMessageBoxes()
{
    Boxes& b = boxes();
    std::lock_guard<std::mutex> hold(b.mutex);
    b.script.clear();
    b.calls.clear();
}

} // namespace KVTPlatform
