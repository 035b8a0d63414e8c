// The viewer control showing a package of many sheets:
//  - ManySectionsLoad: a control in a frame (with the host and presenter
//    stand-ins) whose viewer parameters name the last sheet opens a
//    generated package of 1,000 or 10,000 sheets, until that sheet's load
//    has completed, then counts the sections and walks every item of the
//    script collection; the baseline loads the same package through an
//    application document with no handlers. Each round ends with the
//    control gone (its window, pool threads and document), as the
//    baseline's round ends with its document gone. Goal: at most 2x the
//    baseline, and 10,000 sheets at most 12x the time of 1,000.
//  - ManySectionsLoadFloor: the baseline's document loaded on a thread kept
//    for it, as the control's pool loads, and ended on the benchmark's
//    thread, as the control ends its document on the user-interface thread:
//    what the round's two threads cost the load alone.

#include "bench/BenchInputs.h"
#include "bench/StreamPackage.h"
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "kvtapp/Document.h"
#include "kvtcore/File.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageLoop.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace KVTCore;

namespace {

using namespace KVTBench;

std::string sheetName(unsigned index)
{
    char name[32];
    std::snprintf(name, sizeof name, "sheet%05u", index);
    return name;
}

const std::string& manySheets(unsigned count)
{
    static std::map<unsigned, std::string> made;
    auto found = made.find(count);
    if (found != made.end())
        return found->second;
    const std::string path = scratch(("kvt_bench_sheets_" + std::to_string(count) + ".kvt").c_str());
    writeSheetsPackage(path, count);
    return made.emplace(count, path).first->second;
}

LRESULT FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}


// The viewer's class registered with its module in the module folder, as
// an installed viewer is: the content browser finds its thumbnail
// placeholders there, so every section gets its list entry.
void registerViewerFolder()
{
    KVTPlatform::RegistryUseMemory();
    wchar_t text[64];
    StringFromGUID2(CLSID_COvEnsembleViewer, text, 64);
    const std::wstring keyName = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    const std::wstring server = L"" BENCH_MODULE_FOLDER L"/EnsembleViewer.so";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("the viewer's class could not be registered");
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The process's stand-ins, made once.
OvHostApplicationStandIn* Stage()
{
    static OvHostApplicationStandIn* host = [] {
        CoInitialize(nullptr);
        KVTPlatform::SetModuleFolder(L"" BENCH_MODULE_FOLDER);
        registerViewerFolder();
        OvRegisterHostStandIns();
        OvRegisterViewerClasses();
        // The stand-ins' record of their calls, which tests read, is not
        // kept: nothing here reads it, and the command line's views run
        // the stand-ins so too. The open is the same.
        static OvCallLog log(false);
        OvSiblingStandIns().log = &log;
        RecordingPresenterFactory::Install();
        OvHostApplicationStandIn* made = OvInstallHostApplication(L"sheets");
        WNDCLASSW frameClass{};
        frameClass.lpfnWndProc = &FrameProcedure;
        frameClass.lpszClassName = L"BenchFrame";
        RegisterClassW(&frameClass);
        return made;
    }();
    return host;
}

void releaseAttachedViewers(OvHostApplicationStandIn& host)
{
    for (IUnknown* viewer : host.attached)
        viewer->Release();
    host.attached.clear();
}

void BM_ManySectionsLoad(benchmark::State& state)
{
    const unsigned count = static_cast<unsigned>(state.range(0));
    const std::string& path = manySheets(count);
    Stage();
    // Without the placeholders every list entry is dropped: another path.
    if (!std::filesystem::exists(BENCH_MODULE_FOLDER "/noThumb.png")) {
        state.SkipWithError("the module folder has no thumbnail placeholders (build ov_ui_bitmaps)");
        return;
    }
    const std::wstring wide = KVTPlatform::WidePath(path);
    const std::string lastName = sheetName(count - 1);
    const std::wstring last = L"section=" + std::wstring(lastName.begin(), lastName.end());
    for (auto _ : state) {
        OvSiblingStandIns().callLog().clear();
        HWND frame = CreateWindowExW(0, L"BenchFrame", L"", WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr, nullptr,
                                     nullptr);
        auto* control = KVTComObject<IOvEnsembleViewer>::Create<COvEnsembleViewer>();
        control->FinalConstruct();
        KVTBstr parameters(last.c_str());
        control->put__ViewerParams(parameters);
        control->CreateControlWindow(frame, RECT{0, 0, 320, 240});
        KVTBstr source(wide.c_str());
        control->put_SourcePath(source);
        control->WaitForDocumentLoaded();
        while (control->m_state->test(OvViewerDocumentLoading) || control->m_state->test(OvViewerSectionLoading) ||
               control->m_currentSection == nullptr || !control->m_state->test(OvViewerSectionLoaded)) {
            if (control->m_state->test(OvViewerSectionLoading))
                control->WaitForSectionLoaded();
            KVTPlatform::WaitWithMessageLoop(control->m_openIdle, 5);
            if (!control->m_state->test(OvViewerDocumentLoading) && control->m_currentSection == nullptr)
                break;
        }
        KVTCore::KVTString shown;
        if (control->m_currentSection == nullptr || FAILED(control->m_currentSection->getId(shown)) ||
            shown != KVTCore::KVTString(sheetName(count - 1).c_str())) {
            state.SkipWithError("the last sheet was not shown");
            break;
        }
        KVTComPtr<IDispatch> sections;
        control->get_Sections(sections.out());
        KVTComPtr<IOvCollection> list;
        if (sections)
            sections->QueryInterface(IID_IOvCollection, list.outVoid());
        LONG items = 0;
        if (!list || FAILED(list->get_Count(&items)) || items != static_cast<LONG>(count)) {
            state.SkipWithError("the sections were not all counted");
            break;
        }
        for (LONG at = 1; at <= items; ++at) {
            VARIANT index{};
            index.vt = VT_I4;
            index.lVal = at;
            KVTVariant item;
            list->Item(index, &item);
            benchmark::DoNotOptimize(item.vt);
        }
        list = nullptr;
        sections = nullptr;
        DestroyWindow(frame);
        KVTPlatform::DispatchPendingMessages();
        control->Release();
        // The host lets go of the viewers it attached, as a host closing
        // its viewer does: the control, its pool and its document then go
        // here, inside the timed loop, as the baseline's document does.
        releaseAttachedViewers(*Stage());
    }
}
BENCHMARK(BM_ManySectionsLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManySectionsLoad_Baseline(benchmark::State& state)
{
    const std::string& path = manySheets(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        KVTFile file(path.c_str());
        KVTApplicationFramework::KVTAppDocument document;
        document.open(file);
        if (!document.load()) {
            state.SkipWithError("the document did not load");
            break;
        }
    }
}
BENCHMARK(BM_ManySectionsLoad_Baseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManySectionsLoadFloor(benchmark::State& state)
{
    const std::string& path = manySheets(static_cast<unsigned>(state.range(0)));
    struct Loaded {
        std::unique_ptr<KVTFile> file;
        std::unique_ptr<KVTApplicationFramework::KVTAppDocument> document;
    };
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false, done = false, quit = false, failed = false;
    Loaded loaded;
    std::thread loader([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return asked || quit; });
            if (quit)
                return;
            asked = false;
            hold.unlock();
            Loaded made{std::make_unique<KVTFile>(path.c_str()),
                        std::make_unique<KVTApplicationFramework::KVTAppDocument>()};
            made.document->open(*made.file);
            const bool whole = made.document->load();
            hold.lock();
            failed = !whole;
            loaded = std::move(made);
            done = true;
            changed.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> hold(lock);
        asked = true;
        changed.notify_all();
        changed.wait(hold, [&] { return done; });
        done = false;
        Loaded ending = std::move(loaded);
        hold.unlock();
        if (failed) {
            state.SkipWithError("the document did not load");
            break;
        }
        // The document before its file, as the baseline's scope ends them.
        ending.document.reset();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    changed.notify_all();
    loader.join();
}
BENCHMARK(BM_ManySectionsLoadFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
