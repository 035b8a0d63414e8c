#pragma once

#include "kvt/package/utility/CompactText.h"
#include "kvtcore/String.h"
#include "kvtcore/Vector.h"

#include <cstdint>
#include <memory>

namespace KVTToolkit {

class KVTXMLSerializer;

// Serialization flags: the word handed to every serializeXML and passed on,
// with bits added or removed, to the objects each writer writes.
inline constexpr std::uint32_t eLamina = 0x1; // "lamina:" elements
inline constexpr std::uint32_t eCorpus = 0x2; // "corpus:" elements
inline constexpr std::uint32_t eGlobal = 0x4; // written by a global section
inline constexpr std::uint32_t eData = 0x8; // "Data:" elements
inline constexpr std::uint32_t eManifest = 0x10; // the entry of "manifest.xml"
inline constexpr std::uint32_t eContentPresentation = 0x20; // part of a content presentation document
inline constexpr std::uint32_t eDescriptor = 0x40; // part of a section descriptor
inline constexpr std::uint32_t eContent = 0x100; // part of a content document
inline constexpr std::uint32_t eSectionContent = 0x200; // a section's instances; treated like eContent
inline constexpr std::uint32_t eElementOpen = 0x10000; // the caller wrote the start tag: attributes only

// Either content form.
inline constexpr std::uint32_t eAnyContent = eContent | eSectionContent;

// "kvt:", the prefix of the manifest's elements, made once for the process.
const KVTCore::KVTString& KVTPackagePrefix() noexcept;

// A reference an element names while it is read and that is resolved once
// the whole document is known: which attribute it came from and the
// attribute's value (identifiers separated by spaces). The value is held
// compactly: most are a few short ASCII ids, kept inline as their bytes.
struct tUnresolvedReference {
    tUnresolvedReference() = default;
    tUnresolvedReference(std::int32_t code, const KVTCore::KVTString& ids) : code(code), ids(ids) {}
    // The value as the parser gives it: zero-terminated UTF-8.
    tUnresolvedReference(std::int32_t code, const char* utf8) : code(code) { ids.assignUTF8(utf8); }

    std::int32_t code = 0;
    KVTCompactText ids;

    bool operator==(const tUnresolvedReference& other) const
    {
        return code == other.code && ids == other.ids;
    }
    // Only so that the ordered vector can hold records; never sorted.
    bool operator<(const tUnresolvedReference& other) const { return code < other.code; }
};

using tUnresolvedList = KVTCore::KVTOrderedVector<tUnresolvedReference>;

// An object that fills itself from the attribute list of one XML element: the
// parser's zero-terminated UTF-8 texts, name and value alternating, ended by a
// null name, valid only during the call.
class KVTXMLBuildable {
public:
    virtual ~KVTXMLBuildable() = default;
    // The form of the content elements, which record the references they name.
    virtual void parseAttributeList(const char** attributes, tUnresolvedList& unresolved);
    virtual void parseAttributeList(const char** attributes) = 0;
};

// An object that writes itself through a serializer, steered by the flags.
class KVTXMLSerializable {
public:
    // No default namespace: what every element and property a document
    // reads starts with, made without a string.
    KVTXMLSerializable() noexcept = default;
    explicit KVTXMLSerializable(const KVTCore::KVTString& defaultNamespace);
    virtual ~KVTXMLSerializable() = default;

    virtual void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) = 0;
    // The prefix (with its colon) of the object's elements for these flags,
    // held by the object or for the process: no text is made at every element.
    virtual const KVTCore::KVTString& namespaceXML(std::uint32_t flags) const;
    virtual void setDefaultNamespace(const KVTCore::KVTString& prefix);
    // Refused unless a class keeps extra namespaces.
    virtual void addNamespace(const KVTCore::KVTString& prefix, const KVTCore::KVTString& uri);

    const KVTCore::KVTString& defaultNamespace() const noexcept
    {
        return _defaultNamespace ? *_defaultNamespace : _NoNamespace();
    }

protected:
    KVTXMLSerializable(const KVTXMLSerializable& other);
    KVTXMLSerializable& operator=(const KVTXMLSerializable& other);

private:
    static const KVTCore::KVTString& _NoNamespace() noexcept;

    // Held only when one is set: nearly every element of a document has none,
    // and a document holds hundreds of thousands of them.
    std::unique_ptr<KVTCore::KVTString> _defaultNamespace;
};

// An extra namespace (prefix and URI) that an object declares in what it
// writes. The package's own prefixes are refused.
class KVTXMLNamespace {
public:
    KVTXMLNamespace() = default;
    KVTXMLNamespace(const KVTCore::KVTString& prefix, const KVTCore::KVTString& uri);
    virtual ~KVTXMLNamespace() = default;

    virtual const KVTCore::KVTString& prefix() const { return _prefix; }
    virtual const KVTCore::KVTString& uri() const { return _uri; }

private:
    KVTCore::KVTString _prefix;
    KVTCore::KVTString _uri;
};

} // namespace KVTToolkit
