// Bytes as an object-definition document read into one definition, then
// the merged properties of every instance. Only the toolkit's own
// exceptions may leave the toolkit.
#include "kvt/package/DefinedObject.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"

#include <cstddef>
#include <cstdint>

using namespace KVTCore;
using namespace KVTToolkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KVTObjectDefinition definition(nullptr);
    // Twice, as a section reads several documents into one definition.
    for (int pass = 0; pass < 2; ++pass) {
        KVTBufferInputStream stream(data, size);
        try {
            KVTXMLParseLoop::parse(definition, stream);
        } catch (const KVTException&) {
            definition.abandonDocument();
        }
    }
    for (auto& entry : definition.instances()) {
        try {
            delete definition.getInstanceProperties(entry.second);
        } catch (const KVTException&) {
        }
    }
    return 0;
}
