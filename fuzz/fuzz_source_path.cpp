// Bytes as the text given to SourcePath (UTF-16 units, two bytes each) on
// a control whose window exists, with no URL mapped to any bytes: only
// HRESULTs come back, a document that opens reads exactly the path the
// source classification gives, and no downloaded copy is left behind.
#include "EnsembleViewer/control/ControlSources.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "fuzz/ControlHarness.h"
#include "fuzz/DocumentHarness.h"
#include "fuzz/FuzzBytes.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Window.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

LRESULT FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}


COvEnsembleViewer* Control()
{
    static COvEnsembleViewer* control = [] {
        KVTFuzz::DocumentLog();
        KVTPlatform::SetModuleFolder(L"" OV_MODULE_FOLDER);
        COvEnsembleViewer* made = MakeFuzzControl();
        RecordingPresenterFactory::Install();
        WNDCLASSW frameClass{};
        frameClass.lpfnWndProc = &FrameProcedure;
        frameClass.lpszClassName = L"FuzzFrame";
        RegisterClassW(&frameClass);
        HWND frame = CreateWindowExW(0, L"FuzzFrame", L"frame", WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr,
                                     nullptr, nullptr);
        if (made->CreateControlWindow(frame, RECT{0, 0, 320, 200}) == nullptr)
            std::abort();
        // Reports become log lines that go nowhere: no dialogs.
        made->m_logSwitch = 1;
        made->m_logPath.clear();
        made->m_openRequestWords[0] = 0xFFFF;
        // The host viewer names every document.
        if (made->m_hostViewer != nullptr) {
            KVTVariant name;
            name.vt = VT_BSTR;
            name.bstrVal = SysAllocString(L"fuzz");
            made->m_hostViewer->PutProperty(13, &name);
        }
        EndFuzzControlWithItsThread(made, frame);
        return made;
    }();
    return control;
}

// Files a download could have left: the control's prefix.
bool CopiesLeft()
{
    DIR* folder = opendir(KVTFuzz::DocumentFolder().c_str());
    if (folder == nullptr)
        std::abort();
    bool left = false;
    while (dirent* entry = readdir(folder))
        left = left || std::string(entry->d_name).rfind("OVK", 0) == 0;
    closedir(folder);
    return left;
}

// What the URL service makes of the text with an empty base.
std::wstring Working(const std::wstring& text)
{
    KVTComPtr<IOvUrlService> service;
    if (FAILED(CoCreateInstance(CLSID_OvUrlService, nullptr, CLSCTX_INPROC_SERVER, IID_IOvUrlService,
                                service.outVoid())) ||
        !service)
        std::abort();
    KVTBstr base(L"");
    BSTR given = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    KVTBstr resolved;
    service->Resolve(base, given, resolved.out());
    SysFreeString(given);
    return resolved.get() != nullptr ? std::wstring(resolved.get(), resolved.length()) : text;
}

// The load's end sets the loaded event before its completion clears the
// loading bit on the loader's thread and sets the event once more: taken
// back while the bit stands, the event is woken by that second set. The
// bound keeps an input whose completion never comes from costing a
// campaign more than this after the load's end.
constexpr auto CompletionBound = std::chrono::milliseconds(250);

void AwaitCompletion(COvEnsembleViewer* control)
{
    const auto until = std::chrono::steady_clock::now() + CompletionBound;
    while (control->m_state->test(OvViewerDocumentLoading)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        ResetEvent(control->m_documentLoaded);
        if (!control->m_state->test(OvViewerDocumentLoading)) {
            SetEvent(control->m_documentLoaded); // its set may have come before the reset
            return;
        }
        KVTPlatform::WaitWithMessageLoop(control->m_documentLoaded, static_cast<DWORD>(left.count()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    COvEnsembleViewer* control = Control();
    std::wstring text;
    for (std::size_t at = 0; at + 1 < size && text.size() < 4096; at += 2)
        text.push_back(static_cast<wchar_t>(data[at] | (data[at + 1] << 8)));
    const OvSourceClass source = OvClassifySource(Working(text));
    // The document opens a path by its text up to the first NUL (an empty
    // one is named by the host viewer instead); a device or a folder there
    // is no input of this target.
    std::wstring expected = source.path.substr(0, source.path.find(L'\0'));
    struct stat info {};
    if (source.kind == OvSourceKind::Local && !expected.empty() &&
        stat(KVTPlatform::NativePath(expected).c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return 0;

    if (expected.empty())
        expected = L"fuzz";
    OvDocument* before = control->m_document;
    BSTR given = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    const HRESULT hr = control->put_SourcePath(given);
    SysFreeString(given);
    control->WaitForDocumentLoaded();
    AwaitCompletion(control);
    KVTPlatform::DispatchPendingMessages();
    FuzzCheck(hr == S_OK || hr == S_FALSE || FAILED(hr));
    if (control->m_document != before) {
        // Only a local path reaches a new document, and it reads that path.
        FuzzCheck(source.kind == OvSourceKind::Local && control->m_document != nullptr);
        KVTBstr path;
        control->m_document->getPath(path.out());
        FuzzCheck(std::wstring(path.get() != nullptr ? path.get() : L"", path.length()) == expected);
    }
    FuzzCheck(!CopiesLeft());
    return 0;
}
