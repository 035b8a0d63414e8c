// Holds the shared behaviour of elements that are read from attributes or written as XML, mainly
// the choice of namespace prefix. namespaceXML lets the flags decide first, then the object's own
// default, then "kvt:". The own default sits behind a pointer that is null when none is set, so
// copying, assigning and setting each handle both states.
#define KVT_SOURCE_UNIT L"kvt/package/XMLElement"

#include "kvt/package/XMLElement.h"

#include "kvtcore/Exception.h"

using namespace KVTCore;

namespace KVTToolkit {

// The default ignores both arguments and does not forward to the one-argument form, so a class
// that is built with a reference list has to override this one.
void KVTXMLBuildable::parseAttributeList(const char**, tUnresolvedList&) {}

[[gnu::hot]] KVTXMLSerializable::KVTXMLSerializable(const KVTString& defaultNamespace)
{
    KVTXMLSerializable::setDefaultNamespace(defaultNamespace);
}

KVTXMLSerializable::KVTXMLSerializable(const KVTXMLSerializable& other)
{
    // The string is duplicated because each object owns its own; a null pointer stays null.
    if (other._defaultNamespace)
        _defaultNamespace = std::make_unique<KVTString>(*other._defaultNamespace);
}

KVTXMLSerializable& KVTXMLSerializable::operator=(const KVTXMLSerializable& other)
{
    if (this != &other) {
        if (other._defaultNamespace)
            _defaultNamespace = std::make_unique<KVTString>(*other._defaultNamespace);
        else
            _defaultNamespace.reset();
    }
    return *this;
}

const KVTString& KVTPackagePrefix() noexcept
{
    // Never destroyed, as documents may be written while the program's statics end.
    static const KVTString& kvt = *new KVTString(L"kvt:");
    return kvt;
}

const KVTString& KVTXMLSerializable::_NoNamespace() noexcept
{
    static const KVTString none;
    return none;
}

// The order of the tests is the precedence: flags 0x9 hold eLamina and eData and give "lamina:",
// even when a default namespace is set.
const KVTString& KVTXMLSerializable::namespaceXML(std::uint32_t flags) const
{
    // Never destroyed, as documents may be written while the program's statics end.
    static const KVTString& lamina = *new KVTString(L"lamina:");
    static const KVTString& corpus = *new KVTString(L"corpus:");
    static const KVTString& data = *new KVTString(L"Data:");
    if (flags & eLamina)
        return lamina;
    if (flags & eCorpus)
        return corpus;
    if (flags & eData)
        return data;
    if (_defaultNamespace)
        return *_defaultNamespace;
    return KVTPackagePrefix();
}

[[gnu::hot]] void KVTXMLSerializable::setDefaultNamespace(const KVTString& prefix)
{
    // An empty prefix means none, so namespaceXML falls back to "kvt:" instead of returning an
    // empty text.
    if (prefix.unitCount() == 0)
        _defaultNamespace.reset();
    else if (_defaultNamespace)
        *_defaultNamespace = prefix;
    else
        _defaultNamespace = std::make_unique<KVTString>(prefix);
}

void KVTXMLSerializable::addNamespace(const KVTString&, const KVTString&)
{
    KVT_THROW(KVTNotImplementedException,
              L"This serializable entity does not support additional namespaces.",
              "KVTToolkit::KVTXMLSerializable::addNamespace");
}

KVTXMLNamespace::KVTXMLNamespace(const KVTString& prefix, const KVTString& uri)
    : _prefix(prefix), _uri(uri)
{
    const char* function = "KVTToolkit::KVTXMLNamespace::KVTXMLNamespace";
    if (_prefix.unitCount() == 0 || _uri.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException, L"The full namespace definition must be provided.",
                  function);
    // These are spelled with their colon, the form in which namespaceXML returns a prefix.
    for (const wchar_t* known : {L"kvt:", L"lamina:", L"corpus:", L"Data:", L"eCommon:"})
        if (_prefix == known)
            KVT_THROW(KVTInvalidArgumentException,
                      L"Cannot provide a known KVT namespace to this method.", function);
}

} // namespace KVTToolkit
