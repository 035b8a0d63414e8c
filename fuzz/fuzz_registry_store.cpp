// Registry store files: whatever parses must write out and parse again to
// the same tree and the same text; anything else is a KVTIOException.

#include "platform/registry/RegistryStore.h"

#include "kvtcore/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace KVTPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    RegistryKey first;
    try {
        ParseRegistry(text, first);
    } catch (const KVTCore::KVTIOException&) {
        if (!first.subkeys.empty() || !first.values.empty())
            std::abort(); // a refused file leaves nothing behind
        return 0;
    }
    const std::string written = SerializeRegistry(first);
    RegistryKey second;
    try {
        ParseRegistry(written, second);
    } catch (const KVTCore::KVTIOException&) {
        std::abort(); // what was written must read again
    }
    if (!(first == second) || SerializeRegistry(second) != written)
        std::abort();
    return 0;
}
