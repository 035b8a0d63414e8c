#define KVT_SOURCE_UNIT L"kvt/package/ObjectDefinition"

#include "kvt/package/ObjectDefinition.h"

#include "kvt/package/DefinedObject.h"
#include "kvt/package/Property.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvtcore/Exception.h"

#include <new>
#include <unordered_set>

using namespace KVTCore;

namespace KVTToolkit {

KVTObjectDefinition::_tPropertySet::~_tPropertySet()
{
    if (properties)
        for (KVTProperty* property : *properties)
            delete property;
}

KVTObjectDefinition::KVTObjectDefinition(KVTPackageReader* reader)
    : KVTObjectDefinitionReader(reader, 0xFF)
{
}

KVTObjectDefinition::~KVTObjectDefinition()
{
    for (auto& entry : _objects)
        delete entry.second;
    for (auto& entry : _instances)
        delete entry.second;
}

double KVTObjectDefinition::provideVersion(double version)
{
    _version = version;
    return version;
}

KVTObjectDefinition::_tPropertySet* KVTObjectDefinition::_record(const KVTString& id)
{
    std::unique_ptr<_tPropertySet>& slot = _propertySets[id];
    if (!slot)
        slot = std::make_unique<_tPropertySet>();
    return slot.get();
}

void KVTObjectDefinition::provideProperties(const KVTString& id, tDefinitionReferences* references,
                                            tDefinitionProperties* properties)
{
    std::unique_ptr<tDefinitionReferences> ownedReferences(references);
    std::unique_ptr<tDefinitionProperties> ownedProperties(properties);
    if (!properties)
        return;
    _tPropertySet* record = _record(id);
    // A set read again replaces the properties read before.
    std::unique_ptr<tDefinitionProperties> previous(std::move(record->properties));
    record->properties = std::move(ownedProperties);
    if (previous)
        for (KVTProperty* property : *previous)
            delete property;
    if (references)
        for (const KVTString& reference : *references)
            record->references.push_back(_record(reference));
}

KVTDefinedObject* KVTObjectDefinition::provideObject(KVTDefinedObject* object)
{
    if (!object)
        return nullptr;
    KVTDefinedObject*& slot = _objects[object->id()];
    if (slot != object) {
        // Instances linked to the one displaced look it up again.
        for (auto& entry : _instances)
            if (slot && entry.second->definedObject() == slot)
                entry.second->setDefinedObject(nullptr);
        delete slot;
        slot = object;
    }
    return object;
}

KVTDefinedObjectInstance* KVTObjectDefinition::provideInstance(KVTDefinedObjectInstance* instance)
{
    if (!instance)
        return nullptr;
    KVTDefinedObjectInstance*& slot = _instances[instance->id()];
    if (slot != instance) {
        delete slot;
        slot = instance;
    }
    return instance;
}

KVTDefinedObject* KVTObjectDefinition::findObject(const KVTString& id) const
{
    auto found = _objects.find(id);
    return found == _objects.end() ? nullptr : found->second;
}

KVTDefinedObjectInstance* KVTObjectDefinition::findInstance(const KVTString& id) const
{
    auto found = _instances.find(id);
    return found == _instances.end() ? nullptr : found->second;
}

// Collecting a record takes the records it refers to first (depth first),
// then its own properties, each addition replacing what an earlier one gave;
// a record reached on several paths adds its properties again each time, so
// only its last arrival decides. The last arrivals of that walk are the
// first visits of the same walk run backwards (roots and references in
// reverse order, a record before what it refers to), reversed: so every
// record is entered once and the result is the one collecting every time
// would give. A record already entered is not entered again, which also
// ends cycles.
void KVTObjectDefinition::_collectReferences(const std::vector<KVTString>& ids,
                                             KVTPropertyContainer& into)
{
    std::vector<_tPropertySet*> pending;
    for (const KVTString& id : ids) {
        auto found = _propertySets.find(id);
        if (found != _propertySets.end())
            pending.push_back(found->second.get());
    }
    std::unordered_set<_tPropertySet*> entered;
    std::vector<_tPropertySet*> arrivals;
    while (!pending.empty()) {
        _tPropertySet* record = pending.back();
        pending.pop_back();
        if (!record || !entered.insert(record).second)
            continue;
        arrivals.push_back(record);
        for (_tPropertySet* next : record->references)
            if (next && entered.count(next) == 0)
                pending.push_back(next);
    }
    _setsEntered += arrivals.size();
    for (auto record = arrivals.rbegin(); record != arrivals.rend(); ++record)
        if ((*record)->properties)
            for (KVTProperty* property : *(*record)->properties)
                if (property)
                    into.addProperty(property, false);
}

namespace {

void addOwnProperties(KVTPropertyContainer& from, KVTPropertyContainer& into)
{
    KVTPointer<KVTIterator<KVTProperty*>> properties(from.getPropertiesInOrder(KVTString()));
    if (!properties.get())
        return;
    for (properties->reset(); properties->valid(); properties->next())
        into.addProperty(properties->get(), false);
}

} // namespace

KVTPropertyContainer* KVTObjectDefinition::getInstanceProperties(KVTDefinedObjectInstance* instance)
{
    std::unique_ptr<KVTPropertyContainer> container(new (std::nothrow) KVTPropertyContainer());
    if (!container)
        KVT_THROW(KVTMemoryException, L"Failed to allocate container",
                  "KVTToolkit::KVTObjectDefinition::getInstanceProperties");
    _setsEntered = 0;
    if (!instance)
        return container.release();
    // Objects may follow their instances in a document: the link is made
    // when first needed.
    if (!instance->definedObject() && instance->objectId().unitCount() != 0)
        instance->setDefinedObject(findObject(instance->objectId()));
    if (KVTDefinedObject* object = instance->definedObject()) {
        _collectReferences(object->references(), *container);
        addOwnProperties(*object, *container);
    }
    _collectReferences(instance->references(), *container);
    addOwnProperties(*instance, *container);
    return container.release();
}

} // namespace KVTToolkit
