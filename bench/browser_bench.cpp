// The content browser and the mediators' relay.
//
// BM_ContentBrowserLoad: 500 sections announced in reverse plot order, each
// with a 256 x 192 PNG thumbnail in a stream, become entries of a content
// browser processor (decoded, copied into the entry, renumbered, the list
// sent to both mediators); beside libpng's simplified API decoding the same
// 500 PNGs and copying each image once.
//
// BM_MediatorRelay: a PropertiesUpdatedMessage sent on a processor's
// dispatcher, relayed by a mediator to a pane's handler; beside two plain
// std::multimap walks of virtual handlers (the processor's and the
// mediator's hop), as BM_DispatchToHandlers' baseline walks one.

#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"
#include "kvt/package/SectionKinds.h"

#include "tests/support/PngBytes.h"
#include "tests/support/TestViewer.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace OvUiFramework;
using KVTApplicationFramework::KVTAppMessage;
using KVTApplicationFramework::KVTAppMessageDispatcher;

namespace {

constexpr int Sections = 500;
constexpr int Width = 256;
constexpr int Height = 192;

// The seed shifts red and blue so that neighbouring sections get different pictures. The casts
// wrap at 256, so seeds 0 and 256 give the same one.
std::vector<std::uint8_t> Thumbnail(int seed)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(Width) * Height * 3);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * Width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x + seed), p[1] = static_cast<std::uint8_t>(y * 2),
            p[2] = static_cast<std::uint8_t>((x ^ y) + seed);
        }
    return KVTTest::EncodePng(rgb, Width, Height);
}

// The sections are given the log by reference, so it is declared before them: it is built first
// and destroyed last.
struct Package {
    Package()
    {
        // Section 0 gets plot order 500 and section 499 gets 1. Announced by rising index, each
        // new section belongs ahead of all those already listed.
        for (int i = 0; i < Sections; ++i) {
            auto section = std::make_unique<RecordingSection>(log, std::string("s").append(std::to_string(i)),
                                                              KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType),
                                                              static_cast<double>(Sections - i));
            section->title = KVTCore::KVTString(("Sheet " + std::to_string(i)).c_str());
            section->held().thumbnailBytes = Thumbnail(i);
            section->thumbnailInStream = true;
            names.push_back(L"s" + std::to_wstring(i));
            sections.push_back(std::move(section));
        }
    }
    OvCallLog log;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    std::vector<std::wstring> names;
};

// Built on first use and shared, so both load benchmarks decode the same PNG bytes. They call it
// before their timed loops, which keeps the encoding out of the measurement.
Package& Input()
{
    static Package package;
    return package;
}

// Each iteration loads all sections into a new processor through one viewer. The processor's
// construction and its destruction at the end of the loop body are both timed; only the unloading
// and clearing between them are not.
void BM_ContentBrowserLoad(benchmark::State& state)
{
    Package& package = Input();
    auto* viewer = KVTComObject<IOvEnsembleViewer>::Create<KVTTest::TestViewer>();
    ContentThumbnailMediator thumbs;
    ContentListMediator list;
    // The viewer keeps plain pointers to these two locals, and it is released before they go out
    // of scope.
    viewer->mediatorList = {&thumbs, &list};
    for (const auto& section : package.sections)
        viewer->sections.push_back(section.get());
    std::size_t entries = 0;
    for (auto _ : state) {
        ContentBrowserProcessor processor;
        processor.setViewer(static_cast<IEnsembleViewer*>(viewer));
        viewer->beginLoad(L"DOCUMENT");
        for (const std::wstring& name : package.names)
            viewer->updateNamed(L"SECTION", name.c_str());
        viewer->endLoad(L"DOCUMENT");
        entries += processor.items().size();
        // Resets the shared viewer and log with the clock stopped. Without the clearing, the
        // recorded posts and calls would pile up from one iteration to the next.
        state.PauseTiming();
        viewer->unload(L"VIEWER");
        viewer->drainPosts();
        viewer->posts.clear();
        viewer->calls.clear();
        package.log.clear();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(entries);
    viewer->Release();
    // Counts sections, not loads, so the rate compares directly with the baseline's.
    state.SetItemsProcessed(state.iterations() * Sections);
}
BENCHMARK(BM_ContentBrowserLoad)->Unit(benchmark::kMillisecond);

void BM_ContentBrowserLoad_Baseline(benchmark::State& state)
{
    Package& package = Input();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<std::uint8_t[]>> copies;
        for (const auto& section : package.sections) {
            png_image image{};
            // The simplified API needs the version set before the read begins. Beginning the read
            // fills in the size and the file's own format; setting the format afterwards asks for
            // conversion to BGRA. The buffer size must be taken after that, since it depends on
            // the format: 256 x 192 x 4 is 196,608 bytes.
            image.version = PNG_IMAGE_VERSION;
            png_image_begin_read_from_memory(&image, section->held().thumbnailBytes.data(), section->held().thumbnailBytes.size());
            image.format = PNG_FORMAT_BGRA;
            std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
            png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
            // A plain new[] leaves the bytes uninitialised, where make_unique would zero them
            // first, so the step costs an allocation and one copy.
            copies.emplace_back(new std::uint8_t[pixels.size()]);
            std::memcpy(copies.back().get(), pixels.data(), pixels.size());
            bytes += pixels.size();
        }
        benchmark::DoNotOptimize(copies.data());
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * Sections);
}
BENCHMARK(BM_ContentBrowserLoad_Baseline)->Unit(benchmark::kMillisecond);

// A properties mediator's shape: it relays PropertiesUpdatedMessage.
class PropertiesRelay : public OvUiMediatorBase, public PropertiesUpdatedMessage::Handler {
public:
    bool accepts(OvUiControl* pane) override { return _named(pane, {"CObjectPropertiesCtrl"}); }
    void refresh() override {}
    KVTAppMessage::Response* handle(PropertiesUpdatedMessage& message) override { return _relay(message); }

private:
    std::vector<KVTAppMessage::Handler*> _handlers() override { return {this}; }
};

class PaneHandler : public PropertiesUpdatedMessage::Handler {
public:
    KVTAppMessage::Response* handle(PropertiesUpdatedMessage& message) override
    {
        // Reads the message so that the call has a result to keep. The benchmarks send null
        // properties, which adds 1 for each message.
        seen += message.properties() == nullptr ? 1 : 2;
        return nullptr;
    }
    std::uint64_t seen = 0;
};

void BM_MediatorRelay(benchmark::State& state)
{
    KVTAppMessageDispatcher processor;
    PropertiesRelay mediator;
    PaneHandler pane;
    mediator.registerHandlers(processor);
    mediator.dispatcher().registerMessageHandler(&pane);
    // One message serves all iterations, so its construction is not timed.
    PropertiesUpdatedMessage message(nullptr);
    for (auto _ : state) {
        DispatchToHandlers(message, processor);
        // Makes the compiler treat memory as read and changed here, so the counter's updates can't
        // be merged across iterations.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(pane.seen);
    // The dispatchers hold plain pointers to these locals, so both are unregistered before any of
    // them is destroyed.
    mediator.dispatcher().unregisterMessageHandler(&pane);
    mediator.unregisterHandlers(processor);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MediatorRelay);

struct PlainHandler {
    virtual ~PlainHandler() = default;
    virtual KVTAppMessage::Response* handle(KVTAppMessage& message) = 0;
};

struct PlainPane : PlainHandler {
    KVTAppMessage::Response* handle(KVTAppMessage& message) override
    {
        // The downcast holds because the pane is registered only under PropertiesUpdatedMessage's
        // type key.
        seen += static_cast<PropertiesUpdatedMessage&>(message).properties() == nullptr ? 1 : 2;
        return nullptr;
    }
    std::uint64_t seen = 0;
};

// The mediator's hop by hand: a walk of its own map, the answer kept.
struct PlainRelay : PlainHandler {
    KVTAppMessage::Response* handle(KVTAppMessage& message) override
    {
        KVTAppMessage::Response* answer = nullptr;
        auto [entry, end] = panes.equal_range(message.type());
        for (; entry != end; ++entry) {
            // Each answer replaces the one before, so the last pane's answer is returned and the
            // caller owns it. With no pane for the type the result is null, and deleting null does
            // nothing.
            delete answer;
            answer = entry->second->handle(message);
        }
        return answer;
    }
    std::multimap<KVTApplicationFramework::MessageTypeKey, PlainHandler*> panes;
};

// Makes the same two hops as BM_MediatorRelay, from the processor's map to the relay and from the
// relay's map to the pane, with the same message type and null properties.
void BM_MediatorRelay_Baseline(benchmark::State& state)
{
    std::multimap<KVTApplicationFramework::MessageTypeKey, PlainHandler*> processor;
    PlainRelay mediator;
    PlainPane pane;
    processor.emplace(PropertiesUpdatedMessage::classType(), &mediator);
    mediator.panes.emplace(PropertiesUpdatedMessage::classType(), &pane);
    PropertiesUpdatedMessage message(nullptr);
    for (auto _ : state) {
        auto [entry, end] = processor.equal_range(message.type());
        for (; entry != end; ++entry)
            delete entry->second->handle(message);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(pane.seen);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MediatorRelay_Baseline);

} // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
