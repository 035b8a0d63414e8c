/*
 * Passes the CCITT decoder's messages to a replaceable sink held in an atomic pointer, where null
 * stands for standard output.
 */
#include "tegula/platform/CCITTMessages.h"

#include <atomic>
#include <cstdio>

namespace Tegula {

namespace {

void toStandardOutput(const char* text, void*)
{
    std::fputs(text, stdout);
}

struct Sink {
    CCITTMessageSink sink;
    void* context;
};

std::atomic<Sink*> gSink{nullptr};
Sink gSinks[2];
std::atomic<int> gNext{0};

} // namespace

void setCCITTMessageSink(CCITTMessageSink sink, void* context) noexcept
{
    // Two slots, so a reader still holding the previous one sees it whole.
    Sink& slot = gSinks[gNext.fetch_add(1) & 1];
    // A null sink is stored as toStandardOutput, so a published slot has a function to call.
    slot = {sink ? sink : toStandardOutput, context};
    gSink.store(&slot);
}

void resetCCITTMessageSink() noexcept
{
    gSink.store(nullptr);
}

void reportCCITTMessage(const char* text)
{
    // Loaded once, so a reset between the test and the call cannot turn the pointer null.
    const Sink* sink = gSink.load();
    if (sink)
        sink->sink(text, sink->context);
    else
        toStandardOutput(text, nullptr);
}

} // namespace Tegula
