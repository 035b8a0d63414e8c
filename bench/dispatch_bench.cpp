// The module's send against a plain walk: 50 handlers registered on one
// message key (among handlers of other keys) through DispatchToHandlers,
// beside a std::multimap of the same shape walked with one virtual call per
// handler.

#include "EnsembleViewer/shell/ModuleMessages.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

using namespace KVTApplicationFramework;

namespace {

constexpr int HandlersOnTheKey = 50;

class Counting : public DocumentErrorMessage::Handler {
public:
    KVTAppMessage::Response* handle(DocumentErrorMessage& message) override
    {
        calls += message.code();
        return nullptr;
    }
    std::uint64_t calls = 0;
};

class Bystander : public DocumentWarningMessage::Handler {
public:
    KVTAppMessage::Response* handle(DocumentWarningMessage&) override { return nullptr; }
};

void BM_DispatchToHandlers(benchmark::State& state)
{
    KVTAppMessageDispatcher dispatcher;
    std::vector<std::unique_ptr<Counting>> handlers;
    std::vector<std::unique_ptr<Bystander>> others;
    for (int i = 0; i < HandlersOnTheKey; ++i) {
        handlers.push_back(std::make_unique<Counting>());
        others.push_back(std::make_unique<Bystander>());
        dispatcher.registerMessageHandler(handlers.back().get());
        dispatcher.registerMessageHandler(others.back().get());
    }
    DocumentErrorMessage message(0, 0, 1, nullptr);
    for (auto _ : state) {
        DispatchToHandlers(message, dispatcher);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(handlers.front()->calls);
    state.SetItemsProcessed(state.iterations() * HandlersOnTheKey);
}
BENCHMARK(BM_DispatchToHandlers);

// What a hand-written bus would do: one virtual call per entry of the key.
struct PlainHandler {
    virtual ~PlainHandler() = default;
    virtual KVTAppMessage::Response* handle(KVTAppMessage& message) = 0;
};

class PlainCounting : public PlainHandler {
public:
    KVTAppMessage::Response* handle(KVTAppMessage& message) override
    {
        calls += static_cast<DocumentErrorMessage&>(message).code();
        return nullptr;
    }
    std::uint64_t calls = 0;
};

void BM_DispatchToHandlers_Baseline(benchmark::State& state)
{
    std::multimap<MessageTypeKey, PlainHandler*> map;
    std::vector<std::unique_ptr<PlainCounting>> handlers;
    for (int i = 0; i < HandlersOnTheKey * 2; ++i) {
        handlers.push_back(std::make_unique<PlainCounting>());
        map.emplace(i % 2 == 0 ? DocumentErrorMessage::classType() : DocumentWarningMessage::classType(),
                    handlers.back().get());
    }
    DocumentErrorMessage message(0, 0, 1, nullptr);
    for (auto _ : state) {
        auto [entry, end] = map.equal_range(message.type());
        for (; entry != end; ++entry)
            delete entry->second->handle(message);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(handlers.front()->calls);
    state.SetItemsProcessed(state.iterations() * HandlersOnTheKey);
}
BENCHMARK(BM_DispatchToHandlers_Baseline);

} // namespace

BENCHMARK_MAIN();
