#include "tegula/Warnings.h"

#include <atomic>

namespace Tegula {

namespace {

struct Sink {
    WarningSink sink;
    void* context;
};

std::atomic<Sink*> gSink{nullptr};
Sink gSinks[2];
std::atomic<int> gNext{0};

} // namespace

void setWarningSink(WarningSink sink, void* context) noexcept
{
    if (!sink) {
        resetWarningSink();
        return;
    }
    // Two slots, so a reader still holding the previous one sees it whole.
    Sink& slot = gSinks[gNext.fetch_add(1) & 1];
    slot = {sink, context};
    gSink.store(&slot);
}

void resetWarningSink() noexcept
{
    gSink.store(nullptr);
}

void reportWarning(const char* text)
{
    const Sink* sink = gSink.load();
    if (sink && text)
        sink->sink(text, sink->context);
}

} // namespace Tegula
