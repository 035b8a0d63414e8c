// The object observer and the observable walks, each beside plain work on
// the same input:
// - BM_ObserverPick: picks alternating between two 10,000-object sets that
//   share half their objects, against the same added and leftover sets made
//   with std::set_difference and applied to a std::set;
// - BM_GatherInstances: the first gather of a class's 20,000 instances on a
//   fresh section (it reads the content definition), against that section's
//   read of the content definition alone.

#include "EnsembleViewer/ui/observable/ObservableUtility.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/ContentElements.h"
#include "bench/GatherModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

using namespace ObjectFramework;
using namespace KVTBench;

namespace {

// Both picks flip a turn index between the two shared sets, so each pass replaces half of the
// selection and no pass is a repeat. The observer side sends messages through a dispatcher and
// counts what comes out at a listener, while the baseline computes the same counts from plain
// sets. The gather benchmarks build a new section for each pass, because a second gather would no
// longer include the first read of the definition.
constexpr ObjectHandle PickSize = 10000;

// 1..10000 and 5001..15000.
const ObjectHandleSet& PickSet(int which)
{
    // Control passes through both static initialisers on the first call, whichever set is asked
    // for. The call made before a timed loop therefore pays for building both.
    static const ObjectHandleSet a = [] {
        ObjectHandleSet s;
        for (ObjectHandle i = 1; i <= PickSize; ++i)
            s.insert(i);
        return s;
    }();
    static const ObjectHandleSet b = [] {
        ObjectHandleSet s;
        for (ObjectHandle i = 1; i <= PickSize; ++i)
            s.insert(i + PickSize / 2);
        return s;
    }();
    return which == 0 ? a : b;
}

class Listener : public ObjectsSelectionChangedMessage::Handler {
public:
    KVTApplicationFramework::KVTAppMessage::Response* handle(ObjectsSelectionChangedMessage& message) override
    {
        // For a switch from 1..10000 to 5001..15000, a report of every changed object would be
        // 5,000 added and 5,000 dropped.
        changed += message.objects()->size();
        return nullptr;
    }
    std::size_t changed = 0;
};

void BM_ObserverPick(benchmark::State& state)
{
    ObjectObserverImpl observer;
    KVTApplicationFramework::KVTAppMessageDispatcher processor;
    observer.registerHandlers(processor);
    Listener listener;
    observer.dispatcher().registerMessageHandler(&listener);
    ObjectsPickedMessage first(PickSet(0), 0, true), second(PickSet(1), 0, true);
    // Selects set 0 before timing starts. That is why turn begins at 1: the first timed pick must
    // differ from the current selection.
    DispatchToHandlers(first, processor);
    int turn = 1;
    for (auto _ : state) {
        DispatchToHandlers(turn == 0 ? first : second, processor);
        turn ^= 1;
    }
    benchmark::DoNotOptimize(listener.changed);
    // The listener is declared after the observer and so is destroyed before it; the dispatcher
    // must not keep a pointer to it.
    observer.dispatcher().unregisterMessageHandler(&listener);
    observer.unregisterHandlers(processor);
}
BENCHMARK(BM_ObserverPick)->Unit(benchmark::kMicrosecond);

void BM_ObserverPick_Baseline(benchmark::State& state)
{
    ObjectHandleSet selection = PickSet(0);
    std::size_t changed = 0;
    int turn = 1;
    for (auto _ : state) {
        const ObjectHandleSet& picked = PickSet(turn);
        ObjectHandleSet added, leftover;
        // Both differences are taken before the selection changes. The output arrives in ascending
        // order, so the hint at end() keeps each insertion cheap.
        std::set_difference(picked.begin(), picked.end(), selection.begin(), selection.end(),
                            std::inserter(added, added.end()));
        std::set_difference(selection.begin(), selection.end(), picked.begin(), picked.end(),
                            std::inserter(leftover, leftover.end()));
        for (ObjectHandle object : leftover)
            selection.erase(object);
        for (ObjectHandle object : added)
            selection.insert(object);
        changed += added.size() + leftover.size();
        turn ^= 1;
    }
    benchmark::DoNotOptimize(changed);
}
BENCHMARK(BM_ObserverPick_Baseline)->Unit(benchmark::kMicrosecond);

void BM_GatherInstances(benchmark::State& state)
{
    const ObservableUtility utility;
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Building the model and, further down, destroying it happen with the clock stopped.
        std::unique_ptr<KVTTest::ModelSection> model = FreshSection();
        ObservableContentElement cls(&model->manager, model->element(L"C"));
        InstanceCollector instances;
        state.ResumeTiming();
        utility.gatherInstances(&cls, instances, &model->section);
        state.PauseTiming();
        found += instances.size();
        model.reset();
        state.ResumeTiming();
    }
    // Checks the total over all passes, so a gather that finds too few instances is reported as an
    // error instead of a fast time.
    if (found != static_cast<std::size_t>(state.iterations()) * Objects * PlacementsPerObject)
        state.SkipWithError("the gather missed instances");
}
BENCHMARK(BM_GatherInstances)->Unit(benchmark::kMillisecond);

void BM_GatherInstances_Baseline(benchmark::State& state) { KVTBench::ReadFreshDefinitions(state); }
BENCHMARK(BM_GatherInstances_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
