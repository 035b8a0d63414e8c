#pragma once

#include "kvtcore/String.h"

#include <cstddef>
#include <string_view>

namespace KVTTest {

// Whether bytes are UTF-8 throughout, by the library's own sequence rule.
inline bool IsUTF8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = KVTCore::KVTUTF8SequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace KVTTest
