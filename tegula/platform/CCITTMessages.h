#pragma once

namespace Tegula {

// Where the CCITT decoder's reports about damaged code go: standard output
// unless a sink is set (tests capture them, fuzz targets silence them).
using CCITTMessageSink = void (*)(const char* text, void* context);

void setCCITTMessageSink(CCITTMessageSink sink, void* context) noexcept;
// Restores standard output.
void resetCCITTMessageSink() noexcept;
void reportCCITTMessage(const char* text);

} // namespace Tegula
