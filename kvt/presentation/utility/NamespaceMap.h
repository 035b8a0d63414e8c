#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <map>

namespace KVTToolkit {

class KVTXMLSerializer;

// Extra namespaces an object declares on the element it writes, one per
// prefix, written in ascending prefix order.
class KVTXMLNamespaceMap {
public:
    // A prefix already held: KVTUnexpectedException "This namespace has
    // already been defined." raised as function from sourceUnit; the
    // namespace's own checks apply to a new one.
    const KVTXMLNamespace& add(const KVTCore::KVTString& prefix, const KVTCore::KVTString& uri,
                               const char* function, const wchar_t* sourceUnit);
    // One "xmlns:" attribute per prefix.
    void serialize(KVTXMLSerializer& serializer) const;
    std::size_t size() const noexcept { return _entries.size(); }
    const KVTXMLNamespace* find(const KVTCore::KVTString& prefix) const;

private:
    std::map<KVTCore::KVTString, KVTXMLNamespace> _entries;
};

} // namespace KVTToolkit
