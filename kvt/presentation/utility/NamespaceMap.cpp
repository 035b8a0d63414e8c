/*
 * Keeps one namespace per prefix in a sorted map and writes them as attributes. A prefix cannot be
 * declared again, even with the same uri.
 */
#include "kvt/presentation/utility/NamespaceMap.h"

#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"

using namespace KVTCore;

namespace KVTToolkit {

const KVTXMLNamespace& KVTXMLNamespaceMap::add(const KVTString& prefix, const KVTString& uri,
                                               const char* function, const wchar_t* sourceUnit)
{
    if (_entries.find(prefix) != _entries.end())
        throw KVTUnexpectedException(L"This namespace has already been defined.", function,
                                     sourceUnit, __LINE__);
    KVTXMLNamespace declared(prefix, uri);
    // Map entries do not move when others are added, so the returned reference stays good as long
    // as the map does.
    return _entries.emplace(prefix, declared).first->second;
}

void KVTXMLNamespaceMap::serialize(KVTXMLSerializer& serializer) const
{
    static const KVTString xmlns(L"xmlns:");
    for (const auto& [prefix, declared] : _entries)
        serializer.addAttribute(prefix, declared.uri(), xmlns);
}

const KVTXMLNamespace* KVTXMLNamespaceMap::find(const KVTString& prefix) const
{
    const auto found = _entries.find(prefix);
    // The pointer leads into the map, which keeps ownership.
    return found == _entries.end() ? nullptr : &found->second;
}

} // namespace KVTToolkit
