// The markups processor, each beside plain work on the same input:
// - BM_MarkupTreeBuild: the whole tree of 100 sections of 50 markups each
//   (creation times, labels and modification times that collide), built
//   from the sections' markup lists; against std::stable_sort of the same
//   rows by keys parsed beforehand, with the plot orders in a std::map.
// - BM_MarkupActivate: picking a markup of another section whose one
//   content definition holds 20,000 instances, on a fresh section (the
//   activation reads the definition once; with more than one node it
//   gathers no resources); against that section's read of the content
//   definition alone.

#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/ui/framework/MarkupsProcessor.h"
#include "EnsembleViewer/ui/observable/ObservableUtility.h"
#include "EnsembleViewer/ui/properties/PropertyRoutines.h"
#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"

#include "bench/GatherModel.h"
#include "tests/support/TestViewer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace OvUiFramework;
using ObjectFramework::ObjectHandle;

namespace {

// Measures the markups processor on made-up sections and sets each figure beside a simpler job on
// the same kind of input. The tree benchmark and its baseline share one package, built at first
// use, whose markups are parsed from generated XML and handed to the sections as handles. The
// activation benchmark makes a new model for each iteration instead. In both processor benchmarks
// a small viewer wrapper links sections and processor, and the timer is paused for setup, counting
// and clearing, so only the one call under test is timed.
constexpr int Sections = 100;
constexpr int MarkupsPerSection = 50;

// Counts minutes from 08:00 and wraps after twelve hours, so the hour stays between 08 and 19:
// Time(96) ends in T09:36:00.000.
std::string Time(int minute)
{
    char text[32];
    std::snprintf(text, sizeof text, "2006-11-09T%02d:%02d:00.000", 8 + minute / 60 % 12, minute % 60);
    return text;
}

// 5,000 markups in one object definition, 50 to a section.
struct Package {
    Package()
    {
        std::string document = "<ObjectDefinition><Instances>";
        for (int i = 0; i < Sections * MarkupsPerSection; ++i) {
            // 7919 shares no factor with 5,000, so each number from 0 to 4,999 comes up once, out
            // of order. Markup 1 gets 2919: created at 08:09 (2919 % 97 is 9), modified at 08:07
            // (% 13 is 7), label "Note 5" (% 31 is 5). Single keys repeat often, but no two
            // markups share all three, since 97 * 13 * 31 is more than 5,000.
            const int scrambled = (i * 7919) % (Sections * MarkupsPerSection);
            document += "<Instance id=\"m" + std::to_string(i) + "\" nodes=\"1\"><Properties>"
                        "<Property name=\"Created\" value=\"" + Time(scrambled % 97) + "\" category=\"\"/>"
                        "<Property name=\"Modified\" value=\"" + Time(scrambled % 13) + "\" category=\"\"/>"
                        "<Property name=\"Label\" value=\"Note " + std::to_string(scrambled % 31) +
                        "\" category=\"\"/><Property name=\"Status\" value=\"Question\" category=\"\"/>"
                        "<Property name=\"_view\" value=\"V\" category=\"hidden\"/></Properties></Instance>";
        }
        document += "</Instances></ObjectDefinition>";
        KVTCore::KVTBufferInputStream stream(document.data(), document.size());
        KVTToolkit::KVTXMLParseLoop::parse(definition, stream);
        for (int s = 0; s < Sections; ++s) {
            // The last argument runs through 0 to 99 once each, but not in the order of s: section
            // 1 gets 37, section 3 gets 11. Sections added in sequence therefore still have to be
            // sorted.
            auto section = std::make_unique<RecordingSection>(log, std::string("S").append(std::to_string(s)),
                                                              KVTCore::KVTString(L"com.orvane.kvt.lamina"),
                                                              static_cast<double>((s * 37) % Sections));
            section->title = KVTCore::KVTString((L"Sheet " + std::to_wstring(s)).c_str());
            section->hasMarkupList = true;
            for (int m = 0; m < MarkupsPerSection; ++m) {
                // Each section takes the next 50 ids, so section 2 holds m100 to m149. These must
                // match the ids written into the XML above.
                const std::wstring id = L"m" + std::to_wstring(s * MarkupsPerSection + m);
                markups.push_back(std::make_unique<ObjectFramework::ObservableLegacyInstance>(
                    definition.findInstance(KVTCore::KVTString(id.c_str())), KVTCore::KVTString(L"R")));
                // The handle is made from the object's address. The vector holds pointers, so its
                // growth moves no markup.
                section->held().markups.push_back(ObjectFramework::OvObjectHandle(markups.back().get()));
            }
            sections.push_back(std::move(section));
        }
    }
    // Members are destroyed in reverse order, which matters here: the sections go first, then the
    // markups they hold handles to, then the definition the markups were made from, and last the
    // log the sections were given.
    OvCallLog log;
    KVTToolkit::KVTObjectDefinition definition{nullptr};
    std::vector<std::unique_ptr<ObjectFramework::ObservableLegacyInstance>> markups;
    std::vector<std::unique_ptr<RecordingSection>> sections;
};

Package& Input()
{
    static Package package;
    return package;
}

// Needs at least one section, and the first becomes the viewer's current one. The viewer keeps the
// address of the mediator member, so a Viewer must not be copied or moved; the destructor's body
// releases the viewer while the mediator still exists.
struct Viewer {
    explicit Viewer(const std::vector<RecordingSection*>& sections)
        : viewer(KVTComObject<IOvEnsembleViewer>::Create<KVTTest::TestViewer>())
    {
        viewer->mediatorList.push_back(&mediator);
        for (RecordingSection* section : sections) {
            viewer->sections.push_back(section);
            viewer->sectionsByName[section->script()->hrefText()] = section;
        }
        viewer->sectionObject = sections.front()->script();
    }
    ~Viewer() { viewer->Release(); }
    MarkupsMediator mediator;
    KVTTest::TestViewer* viewer;
};

void BM_MarkupTreeBuild(benchmark::State& state)
{
    Package& package = Input();
    std::vector<RecordingSection*> sections;
    for (auto& section : package.sections)
        sections.push_back(section.get());
    Viewer v(sections);
    // Declared after the viewer wrapper, so it is destroyed before the viewer is released.
    MarkupsProcessorImpl processor;
    processor.setViewer(static_cast<IEnsembleViewer*>(v.viewer));
    std::size_t rows = 0;
    for (auto _ : state) {
        processor.buildTree();
        state.PauseTiming();
        rows += processor.markupRows().size();
        // Emptied outside the timing, so that the next iteration builds the whole tree again.
        processor.clearTree();
        package.log.clear();
        state.ResumeTiming();
    }
    // Rows are summed over all iterations and should come to 5,000 for each.
    if (rows != static_cast<std::size_t>(state.iterations()) * Sections * MarkupsPerSection)
        state.SkipWithError("the tree missed markups");
    v.viewer->unload(L"VIEWER");
}
BENCHMARK(BM_MarkupTreeBuild)->Unit(benchmark::kMillisecond);

void BM_MarkupTreeBuild_Baseline(benchmark::State& state)
{
    // The same rows with their keys read beforehand.
    struct Row {
        std::wstring section;
        std::optional<std::int64_t> created, modified;
        std::wstring label;
    };
    Package& package = Input();
    std::vector<Row> rows;
    std::map<std::wstring, double> orders;
    for (auto& section : package.sections) {
        double order = 0;
        section->getOrder(order);
        const std::wstring name = section->script()->hrefText();
        orders[name] = order;
        for (ObjectHandle handle : section->held().markups) {
            Row row{name, {}, {}, {}};
            ObjectFramework::PropertiesCollector records;
            ObjectFramework::ObservableUtility().gatherProperties(ObjectFramework::OvObservable(handle), records);
            // Returns a copy of the text, since the property belongs to the records of this one
            // markup. A missing property gives an empty string.
            const auto value = [&](const wchar_t* name) {
                const KVTToolkit::KVTProperty* found = records.find(KVTCore::KVTString(name), KVTCore::KVTString());
                return found != nullptr ? OvStringText(found->value()) : std::wstring();
            };
            const std::wstring created = value(L"Created"), modified = value(L"Modified");
            row.created = isoDateTimeInstant(created.c_str(), created.size());
            row.modified = isoDateTimeInstant(modified.c_str(), modified.size());
            row.label = value(L"Label");
            rows.push_back(std::move(row));
        }
    }
    package.log.clear();
    for (auto _ : state) {
        // The copy is timed with the sort, but it is needed: sorting in place would hand later
        // iterations rows already in order.
        std::vector<Row> sorted = rows;
        // Compares by section order, then creation time, label and modification time. Rows equal
        // in all of these keep their input order, because the sort is stable. The map lookups for
        // the section orders are part of the timed work.
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
            const double x = orders.at(a.section), y = orders.at(b.section);
            if (x != y)
                return x < y;
            if (const int c = compareIsoInstants(a.created, b.created); c != 0)
                return c < 0;
            if (a.label != b.label)
                return a.label < b.label;
            return compareIsoInstants(a.modified, b.modified) < 0;
        });
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_MarkupTreeBuild_Baseline)->Unit(benchmark::kMillisecond);

void BM_MarkupActivate(benchmark::State& state)
{
    OvCallLog log;
    RecordingSection shown(log, "S1", KVTCore::KVTString(L"com.orvane.kvt.lamina"));
    RecordingSection other(log, "S2", KVTCore::KVTString(L"com.orvane.kvt.corpus"));
    // S1 comes first and so is the current section; the markup picked below belongs to S2, which
    // makes the activation cross sections.
    Viewer v({&shown, &other});
    MarkupsProcessorImpl processor;
    processor.setViewer(static_cast<IEnsembleViewer*>(v.viewer));
    std::size_t navigations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A definition that has already been read would make the activation cheaper, so each
        // iteration starts from a new model.
        std::unique_ptr<KVTTest::ModelSection> model = KVTBench::FreshSection();
        other.givenToolkitSection = &model->section;
        ObjectFramework::ObservableContentElement markup(&model->manager, model->element(L"C"));
        const ObjectHandle handle = ObjectFramework::OvObjectHandle(&markup);
        processor.markupCreated(handle, KVTCore::KVTString(L"S2"));
        OvUiPickable* row = processor.markupRows().at(handle);
        state.ResumeTiming();
        processor.activate(row);
        state.PauseTiming();
        // Clears the tree while the model behind its row still exists; the model is reset only
        // afterwards.
        processor.clearTree();
        // Overwritten each time and the list then cleared, so the check after the loop speaks for
        // the last iteration.
        navigations = v.viewer->navigations.size();
        v.viewer->navigations.clear();
        log.clear();
        model.reset();
        // The timer has to be running again when the next iteration begins, because that starts by
        // pausing it.
        state.ResumeTiming();
    }
    if (navigations != 1)
        state.SkipWithError("the activation did not navigate");
    v.viewer->unload(L"VIEWER");
}
BENCHMARK(BM_MarkupActivate)->Unit(benchmark::kMillisecond);

void BM_MarkupActivate_Baseline(benchmark::State& state) { KVTBench::ReadFreshDefinitions(state); }
BENCHMARK(BM_MarkupActivate_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
