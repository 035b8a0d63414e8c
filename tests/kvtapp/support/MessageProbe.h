#pragma once

#include "kvtapp/Message.h"

#include <cstdint>
#include <string>

namespace KVTTest {

// FNV-1a 64 written out again, so that the keys are checked against the
// published algorithm and not against the kernel that made them.
inline std::uint64_t Fnv1a64(const std::string& text)
{
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (unsigned char byte : text)
        h = (h ^ byte) * 0x100000001B3ULL;
    return h;
}

// A handler of M that answers nothing.
template <class M>
class Probe : public M::Handler {
public:
    KVTApplicationFramework::KVTAppMessage::Response* handle(M&) override { return nullptr; }
};

} // namespace KVTTest
