#pragma once

#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#include <map>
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
        auto found = entries.find(KVTCore::KVTStringToUTF8(name));
        if (found == entries.end())
            KVT_THROW(KVTDoesNotExistException, L"No such entry", "KVTTest::MemoryPackage::extract");
        ++extracts;
        return new KVTCore::KVTBufferInputStream(found->second.data(), found->second.size());
    }
};

} // namespace KVTTest
