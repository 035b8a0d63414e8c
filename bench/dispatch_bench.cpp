// The module's send against a plain walk: 50 handlers registered on one
// message key (among handlers of other keys) through DispatchToHandlers,
// beside a std::multimap of the same shape walked with one virtual call per
// handler.

#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/UrlParameters.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace KVTApplicationFramework;

namespace {

// Both benchmarks report this many items per iteration, so the two rates compare only while each
// registers exactly this many handlers on the error key.
constexpr int HandlersOnTheKey = 50;

class Counting : public DocumentErrorMessage::Handler {
public:
    KVTAppMessage::Response* handle(DocumentErrorMessage& message) override
    {
        // The running sum gives each call an effect that can be observed; the null result means
        // there is no response to dispose of.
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
        // The vectors own the handlers and the dispatcher is handed plain pointers. Holding each
        // handler by unique_ptr keeps its address fixed when the vector grows.
        handlers.push_back(std::make_unique<Counting>());
        others.push_back(std::make_unique<Bystander>());
        dispatcher.registerMessageHandler(handlers.back().get());
        dispatcher.registerMessageHandler(others.back().get());
    }
    DocumentErrorMessage message(0, 0, 1, nullptr);
    for (auto _ : state) {
        DispatchToHandlers(message, dispatcher);
        // Makes the compiler treat the handlers' sums as read here, so the writes of one iteration
        // cannot be merged with the next.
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
        // The cast holds because the only message sent is a DocumentErrorMessage. Handlers filed
        // under the warning key share this class but are not reached by the walk.
        calls += static_cast<DocumentErrorMessage&>(message).code();
        return nullptr;
    }
    std::uint64_t calls = 0;
};

void BM_DispatchToHandlers_Baseline(benchmark::State& state)
{
    std::multimap<MessageTypeKey, PlainHandler*> map;
    std::vector<std::unique_ptr<PlainCounting>> handlers;
    // With 50 on the key this makes 100 handlers: even i goes to the error key and odd i to the
    // warning key, 50 each, interleaved as in the dispatcher.
    for (int i = 0; i < HandlersOnTheKey * 2; ++i) {
        handlers.push_back(std::make_unique<PlainCounting>());
        map.emplace(i % 2 == 0 ? DocumentErrorMessage::classType() : DocumentWarningMessage::classType(),
                    handlers.back().get());
    }
    DocumentErrorMessage message(0, 0, 1, nullptr);
    for (auto _ : state) {
        // The lookup is inside the timed loop, so its cost counts. Each handler returns null,
        // which makes the delete below a no-op.
        auto [entry, end] = map.equal_range(message.type());
        for (; entry != end; ++entry)
            delete entry->second->handle(message);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(handlers.front()->calls);
    state.SetItemsProcessed(state.iterations() * HandlersOnTheKey);
}
BENCHMARK(BM_DispatchToHandlers_Baseline);

// A parameter text of many distinct names read into a list and written
// back, beside splitting the same text into name and value pairs.
std::wstring ManyParameters(int count)
{
    // A count of 2 gives "?k0=v&k1=v&section=2", so there is one pair more than count.
    std::wstring text = L"?";
    for (int i = 0; i < count; ++i)
        text += L"k" + std::to_wstring(i) + L"=v&";
    return text + L"section=2";
}

void BM_UrlParameters(benchmark::State& state)
{
    const std::wstring text = ManyParameters(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Parsed afresh each time, since the removal below changes the list.
        OvUrlParameters parameters = OvUrlParameters::Parse(text);
        parameters.remove(L"section");
        benchmark::DoNotOptimize(parameters.serialize());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UrlParameters)->Arg(1000)->Arg(12000);

void BM_UrlParameters_Baseline(benchmark::State& state)
{
    const std::wstring text = ManyParameters(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::pair<std::wstring, std::wstring>> pairs;
        // Starts at 1 to skip the '?'. For "?k0=v&section=2" (15 characters) the first pair ends
        // at 5, the next starts at 6 and ends at 15, and at becomes 16, which stops the loop. Each
        // pair must contain an '='.
        for (std::size_t at = 1; at <= text.size();) {
            std::size_t end = text.find(L'&', at);
            if (end == std::wstring::npos)
                end = text.size();
            const std::size_t equals = text.find(L'=', at);
            pairs.emplace_back(text.substr(at, equals - at), text.substr(equals + 1, end - equals - 1));
            at = end + 1;
        }
        std::wstring out;
        for (const auto& [name, value] : pairs)
            out += name + L"=" + value + L"&";
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UrlParameters_Baseline)->Arg(1000)->Arg(12000);

} // namespace

BENCHMARK_MAIN();
