#pragma once

// A control in a frame of the window stand-in that loaded the sample
// package once (FUZZ_SAMPLE_PACKAGE, locale resources from
// FUZZ_MODULE_FOLDER, the registry in memory), with the presenter and host
// stand-ins, kept for the whole run and ended with it; `ids` are its
// sections' identifiers. What it writes stays in the run's scratch folder:
// its temporary files, and its prints in `prints`, which each input finds
// empty of the finished prints of the inputs before.

#include "ControlHarness.h"
#include "FuzzBytes.h"
#include "ScratchFolder.h"

#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/spooler/Spooler.h"
#include "platform/ui/MessageLoop.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

inline LRESULT FuzzFrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

struct Stage {
    COvEnsembleViewer* control = nullptr;
    std::vector<std::wstring> ids;
    OvCallLog log;
    std::filesystem::path prints;

    Stage()
    {
        // A print that names no file goes to its printer's folder, else to
        // the temporary folder: both are the run's own.
        prints = std::filesystem::path(KVTFuzz::ScratchFolder("fuzz_sample_stage")) / "prints";
        std::error_code error;
        FuzzCheck(std::filesystem::create_directory(prints, error));
        const std::wstring folder = KVTPlatform::WidePath(prints.native());
        for (const KVTPlatform::PrinterSetup& printer : KVTPlatform::DefaultPrinterSetup())
            KVTPlatform::AdjustPrinter(printer.name, [&](KVTPlatform::PrinterSetup& p) {
                p.output = folder;
                p.outputIsFolder = true;
            });
        control = MakeFuzzControlWithResources(L"" FUZZ_MODULE_FOLDER);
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
    // The finished prints (a job still under way writes under no name, or
    // a hidden ".tmp" one, until it ends): the folder does not grow over a
    // run, and each print takes the first free name.
    void dropPrints()
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(prints, ignored))
            if (entry.path().extension() == ".pdf")
                std::filesystem::remove(entry.path(), ignored);
    }
};

inline Stage& stage()
{
    static Stage made;
    made.dropPrints();
    return made;
}
