#pragma once

#include "tegula/StringBuffer.h"

namespace Tegula::Platform {

// Text conversion of the run time; the ANSI code page here is UTF-8.
void convertText(const StringBuffer& source, StringBuffer& target, std::int32_t encoding);
std::int32_t multibyteByteLength(const char* text) noexcept;

} // namespace Tegula::Platform
