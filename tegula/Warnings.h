#pragma once

namespace Tegula {

// The library's warnings (reports about damaged data that decoding works
// around): one line of text each, without its line end. Nothing of the
// library writes them anywhere by itself: they go to the sink when one is
// set and are dropped otherwise.
using WarningSink = void (*)(const char* text, void* context);

void setWarningSink(WarningSink sink, void* context) noexcept;
// Drops warnings again.
void resetWarningSink() noexcept;
void reportWarning(const char* text);

} // namespace Tegula
