#pragma once

// A control in a frame of the window stand-in that loaded the sample
// package once (FUZZ_SAMPLE_PACKAGE, locale resources from
// FUZZ_MODULE_FOLDER), with the presenter and host stand-ins, kept for the
// whole run and ended with it; `ids` are its sections' identifiers.

#include "ControlHarness.h"
#include "FuzzBytes.h"

#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "platform/kernel/Library.h"
#include "platform/ui/MessageLoop.h"

#include <string>
#include <vector>

inline LRESULT FuzzFrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

struct Stage {
    COvEnsembleViewer* control = nullptr;
    std::vector<std::wstring> ids;
    OvCallLog log;

    Stage()
    {
        KVTPlatform::SetModuleFolder(L"" FUZZ_MODULE_FOLDER);
        control = MakeFuzzControl();
        OvSiblingStandIns().log = &log;
        RecordingPresenterFactory::Install();
        OvHostApplicationStandIn* host = OvInstallHostApplication(L"sample");
        WNDCLASSW frameClass{};
        frameClass.lpfnWndProc = &FuzzFrameProcedure;
        frameClass.lpszClassName = L"FuzzFrame";
        RegisterClassW(&frameClass);
        HWND frame = CreateWindowExW(0, L"FuzzFrame", L"", WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr, nullptr,
                                     nullptr);
        control->CreateControlWindow(frame, RECT{0, 0, 320, 240});
        KVTBstr path(L"" FUZZ_SAMPLE_PACKAGE);
        control->put_SourcePath(path);
        control->WaitForDocumentLoaded();
        settle();
        for (int at = 0; at < control->GetSectionCount(); ++at) {
            KVTCore::KVTString id;
            if (OvSection* section = control->GetSectionAt(at); section != nullptr && SUCCEEDED(section->getId(id)))
                ids.emplace_back(static_cast<const wchar_t*>(id));
        }
        FuzzCheck(!ids.empty()); // the sample was shown
        log.clear();
        EndFuzzControlWithItsThread(control, frame, host);
    }
    // Waits for a section load that is under way and runs what is queued.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            if (control->m_state->test(OvViewerSectionLoading))
                control->WaitForSectionLoaded();
            KVTPlatform::DispatchPendingMessages();
        }
        log.clear();
    }
};

inline Stage& stage()
{
    static Stage made;
    return made;
}
