// A handler that reads every delivered resource to its end, as a viewer
// that takes each resource would: the load benchmarks count what it read.
#pragma once

#include "kvtapp/FrameworkMessages.h"
#include "kvtcore/Stream.h"
#include "kvtcore/Pointer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KVTBench {

class ResourceReader : public KVTApplicationFramework::KVTAppResourceAvailableMessage::Handler {
public:
    KVTApplicationFramework::KVTAppMessage::Response*
    handle(KVTApplicationFramework::KVTAppResourceAvailableMessage& m) override
    {
        KVTCore::KVTPointer<KVTCore::KVTInputStream> s(m.extractor()(m.token(), m.href()));
        while (const std::size_t n = s->read(_buffer.data(), _buffer.size()))
            bytes += n;
        ++resources;
        return nullptr;
    }
    std::uint64_t bytes = 0;
    std::size_t resources = 0;

private:
    std::vector<char> _buffer = std::vector<char>(1 << 16);
};

} // namespace KVTBench
