#pragma once

#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/Stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace KVTTest {

// An input stream over its own copy of some bytes.
class StringStream : public KVTCore::KVTInputStream {
public:
    explicit StringStream(std::string bytes) : _bytes(std::move(bytes)) {}
    std::size_t available() override { return _bytes.size() - _at; }
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        const std::size_t n = std::min(bytes, available());
        std::memcpy(buffer, _bytes.data() + _at, n);
        _at += n;
        return n;
    }
    long seek(int, long) override { return static_cast<long>(_at); }

private:
    std::string _bytes;
    std::size_t _at = 0;
};

// A resource made by a producer, its bytes attached as a stream.
inline KVTToolkit::KVTResource* AttachedResource(const wchar_t* role, const wchar_t* mime,
                                                 const wchar_t* href, const std::string& bytes)
{
    auto* resource = new KVTToolkit::KVTResource(L"", role, mime, href);
    resource->setInputStream(new StringStream(bytes), static_cast<std::int32_t>(bytes.size()));
    return resource;
}

// Sections to be written, made the way a producer makes them.
inline KVTToolkit::KVTLaminaSection* NewSheet(const wchar_t* title = L"Sheet")
{
    return new KVTToolkit::KVTLaminaSection(title, L"", -1.0, KVTToolkit::KVTSource(), 0xFFFFFF,
                                            nullptr);
}

inline KVTToolkit::KVTCorpusSection* NewModel(const wchar_t* title = L"Model")
{
    return new KVTToolkit::KVTCorpusSection(L"", title, nullptr);
}

// The entry names of an archive, in order, joined by commas.
template <class Entries>
std::string EntryNames(const Entries& entries)
{
    std::string out;
    for (const auto& entry : entries)
        out += (out.empty() ? "" : ",") + entry.name;
    return out;
}

} // namespace KVTTest
