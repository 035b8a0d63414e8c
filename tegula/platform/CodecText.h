#pragma once

#include "tegula/StringBuffer.h"

#include <map>
#include <string>

namespace Tegula {

// Loads codec text `id`. There is no text module here: the answer is false
// with the empty text, unless a test injected texts.
bool loadCodecMessage(int id, StringBuffer& out);

// Test hook: texts by id, as UTF-16 (an empty map removes them).
void setCodecTexts(const std::map<int, std::u16string>& texts);

} // namespace Tegula
