#pragma once

#include "kvt/package/XMLElementBuilder.h"
#include "kvt/package/reader/XMLElementReader.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <vector>

namespace KVTToolkit {

class KVTPackageReader;
class KVTProperty;

using tDefinitionReferences = std::vector<KVTCore::KVTString>;
using tDefinitionProperties = std::vector<KVTProperty*>;

// Reads an object-definition document: named property sets, defined objects
// and their instances, each handed to a provide hook when its element ends.
// The reader's own provideProperties takes both lists over (a filter's only
// sees them); objects and instances handed to a hook are the hook's.
class KVTObjectDefinitionReader : public KVTXMLElementReader {
public:
    static constexpr std::uint8_t eVersion = 0x01;
    static constexpr std::uint8_t ePropertySets = 0x02;
    static constexpr std::uint8_t eObjects = 0x04;
    static constexpr std::uint8_t eInstances = 0x08;

    KVTObjectDefinitionReader(KVTPackageReader* reader, std::uint8_t providerFlags);
    // Deletes what was read and not provided.
    ~KVTObjectDefinitionReader() override;

    void notifyStartElement(const char* name, const char** attributes) override;
    void notifyEndElement(const char* name) override;

    virtual double provideVersion(double version);
    // The default deletes both lists (and the properties).
    virtual void provideProperties(const KVTCore::KVTString& id, tDefinitionReferences* references,
                                   tDefinitionProperties* properties);
    virtual KVTDefinedObject* provideObject(KVTDefinedObject* object);
    virtual KVTDefinedObjectInstance* provideInstance(KVTDefinedObjectInstance* instance);

    void setFilter(KVTObjectDefinitionReader* filter) noexcept { _filter = filter; }
    KVTObjectDefinitionReader* filter() const noexcept { return _filter; }
    std::uint8_t providerFlags() const noexcept { return _providerFlags; }
    std::uint32_t instanceCount() const noexcept { return _instanceCount; }
    KVTPackageReader* packageReader() const noexcept { return _packageReader; }
    void setBuilder(KVTXMLElementBuilder* builder) noexcept
    {
        _builder = builder ? builder : &_ownBuilder;
    }

    // Back to the state between documents after a parse that failed.
    void abandonDocument() noexcept;

protected:
    static void _deleteLists(tDefinitionReferences* references,
                             tDefinitionProperties* properties) noexcept;

private:
    enum class Collection : std::uint8_t { None, PropertySets, Objects, Instances };

    void _dropPending() noexcept;

    KVTPackageReader* _packageReader;
    KVTXMLElementBuilder _ownBuilder;
    KVTXMLElementBuilder* _builder;
    std::uint8_t _providerFlags;
    Collection _collection = Collection::None;
    std::uint32_t _instanceCount = 0;
    KVTCore::KVTString _setId;
    KVTDefinedObject* _current = nullptr;
    tDefinitionReferences* _setReferences = nullptr;
    tDefinitionProperties* _setProperties = nullptr;
    KVTObjectDefinitionReader* _filter = nullptr;
};

} // namespace KVTToolkit
