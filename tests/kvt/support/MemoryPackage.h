#pragma once

#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#include <map>
#include <new>
#include <string>

namespace KVTTest {

// A package reader that serves its entries from memory, counting extracts.
class MemoryPackage : public KVTToolkit::KVTPackageReader {
public:
    std::map<std::string, std::string> entries;
    int extracts = 0;

    KVTCore::KVTInputStream* extract(const KVTCore::KVTString& name, bool) override
    {
        static constexpr const wchar_t* kvtSourceUnit = L"tests/kvt/support/MemoryPackage";
        // As the package's own entries fail: with the typed error.
        KVTCore::KVTInputStream* stream = nullptr;
        try {
            auto found = entries.find(KVTCore::KVTStringToUTF8(name));
            if (found == entries.end())
                KVT_THROW(KVTDoesNotExistException, L"No such entry", "KVTTest::MemoryPackage::extract");
            stream = new KVTCore::KVTBufferInputStream(found->second.data(), found->second.size());
        } catch (const std::bad_alloc&) {
            KVT_THROW(KVTMemoryException, L"No memory for the entry", "KVTTest::MemoryPackage::extract");
        }
        ++extracts;
        return stream;
    }
};

} // namespace KVTTest
