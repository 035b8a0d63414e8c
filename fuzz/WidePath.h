#pragma once

#include "kvtcore/String.h"

#include <string>

namespace KVTFuzz {

// A scratch path as the wide text the library takes, by the file-name rule.
inline std::wstring WidePath(const std::string& path)
{
    const KVTCore::KVTString text = KVTCore::KVTStringFromNativeName(path);
    return text.unitCount() == 0 ? std::wstring() : std::wstring(static_cast<const wchar_t*>(text));
}

} // namespace KVTFuzz
