#pragma once

#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/BufferOutputStream.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/UUID.h"
#include "tests/kvt/support/IteratorSupport.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace KVTTest {

inline std::string Text(const KVTCore::KVTString& text)
{
    return KVTCore::KVTStringToUTF8(text);
}

// An attribute list as the parser hands it over: name, value, ..., null.
class Attributes {
public:
    Attributes(std::initializer_list<const char*> pairs) : _list(pairs) { _list.push_back(nullptr); }
    operator const char**() { return _list.data(); }

private:
    std::vector<const char*> _list;
};

// Everything the stream (taken over, may be null) still holds.
template <class Stream>
std::string Drained(Stream* stream)
{
    KVTCore::KVTPointer<Stream> owned(stream);
    std::string out;
    char block[4096];
    for (std::size_t n; stream && (n = stream->read(block, sizeof block)) != 0;)
        out.append(block, n);
    return out;
}

// What write(serializer) produces through a fresh serializer.
template <class Write>
std::string Written(Write&& write)
{
    KVTCore::KVTUUID identifiers;
    KVTCore::KVTBufferOutputStream out(256, 0);
    {
        KVTToolkit::KVTXMLSerializer serializer(identifiers);
        serializer.attach(out);
        write(serializer);
        serializer.detach();
    }
    return std::string(reinterpret_cast<const char*>(out.data()), out.bytes());
}

// "value" of every element an iterator yields (and deletes it).
template <class Element>
std::string Values(KVTCore::KVTIterator<Element*>* iterator)
{
    return Joined(iterator, [](Element* e) { return Text(e->value()); });
}

// What object.serializeXML(serializer, flags) produces (a writer made for
// the call, too).
template <class Object>
std::string WrittenXML(Object&& object, std::uint32_t flags)
{
    return Written([&](KVTToolkit::KVTXMLSerializer& s) { object.serializeXML(s, flags); });
}

} // namespace KVTTest
