#pragma once

#include "kvt/package/reader/ObjectDefinitionReader.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace KVTToolkit {

class KVTDefinedObject;
class KVTDefinedObjectInstance;
class KVTPropertyContainer;

// The object definitions of a section: what its object-definition
// documents name (property sets, defined objects and their instances), read
// into one store, and the properties that apply to one instance.
class KVTObjectDefinition : public KVTObjectDefinitionReader {
public:
    explicit KVTObjectDefinition(KVTPackageReader* reader);
    ~KVTObjectDefinition() override;

    double provideVersion(double version) override;
    void provideProperties(const KVTCore::KVTString& id, tDefinitionReferences* references,
                           tDefinitionProperties* properties) override;
    KVTDefinedObject* provideObject(KVTDefinedObject* object) override;
    KVTDefinedObjectInstance* provideInstance(KVTDefinedObjectInstance* instance) override;

    // A new container (the caller's) with copies of the properties that
    // apply, later ones winning: the sets the defined object refers to, the
    // object's own properties, the instance's sets, the instance's own. A set
    // contributes the sets it refers to first, then its own properties.
    KVTPropertyContainer* getInstanceProperties(KVTDefinedObjectInstance* instance);

    // Property sets the last getInstanceProperties entered; a walk enters
    // each set at most once, however often it is referred to.
    std::size_t setsEntered() const noexcept { return _setsEntered; }

    double version() const noexcept { return _version; }
    KVTDefinedObject* findObject(const KVTCore::KVTString& id) const;
    KVTDefinedObjectInstance* findInstance(const KVTCore::KVTString& id) const;
    const std::map<KVTCore::KVTString, KVTDefinedObjectInstance*>& instances() const noexcept
    {
        return _instances;
    }
    const std::map<KVTCore::KVTString, KVTDefinedObject*>& objects() const noexcept
    {
        return _objects;
    }

private:
    struct _tPropertySet {
        std::unique_ptr<tDefinitionProperties> properties;
        std::vector<_tPropertySet*> references;
        ~_tPropertySet();
    };

    _tPropertySet* _record(const KVTCore::KVTString& id);
    void _collectReferences(const std::vector<KVTCore::KVTString>& ids,
                            KVTPropertyContainer& into);

    double _version = 0.0;
    std::size_t _setsEntered = 0;
    std::map<KVTCore::KVTString, std::unique_ptr<_tPropertySet>> _propertySets;
    std::map<KVTCore::KVTString, KVTDefinedObject*> _objects;
    std::map<KVTCore::KVTString, KVTDefinedObjectInstance*> _instances;
};

} // namespace KVTToolkit
