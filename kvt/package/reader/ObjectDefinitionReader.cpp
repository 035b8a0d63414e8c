/*
 * Reads an object definition document by depth: collections at 1, their properties, objects or
 * instances at 2, and an object's own references and properties at 3 and 4. The start of a
 * collection, if its provider flag is set, selects what its children are built as. Property sets
 * are gathered in lists and handed out when the collection ends, whereas objects and instances go
 * out one at a time at their own end tags. Until then they belong to the reader, which deletes
 * them when it is destroyed or the document is abandoned.
 */
#include "kvt/package/reader/ObjectDefinitionReader.h"

#include "kvt/package/DefinedObject.h"
#include "kvt/package/Property.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvtcore/String.h"

#include <cstring>
#include <memory>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// At most one prefix, the first the name begins with.
const char* strip(const char* name)
{
    static const char* const prefixes[] = {"kvt:", "eCommon:", "corpus:", "lamina:"};
    for (const char* prefix : prefixes) {
        // "eCommon:Property" matches the second entry, 8 characters long, and gives "Property";
        // "kvt:eCommon:Property" gives "eCommon:Property".
        const std::size_t length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) == 0)
            return name + length;
    }
    return name;
}

bool isNamed(const char* name, const char* expected)
{
    return std::strcmp(name, expected) == 0;
}

} // namespace

KVTObjectDefinitionReader::KVTObjectDefinitionReader(KVTPackageReader* reader,
                                                     std::uint8_t providerFlags)
    : _packageReader(reader), _builder(&_ownBuilder), _providerFlags(providerFlags)
{
}

KVTObjectDefinitionReader::~KVTObjectDefinitionReader()
{
    // A parse that stopped inside a collection can leave lists or an object that no hook has
    // received.
    _dropPending();
}


double KVTObjectDefinitionReader::provideVersion(double version) { return version; }

void KVTObjectDefinitionReader::provideProperties(const KVTString&,
                                                  tDefinitionReferences* references,
                                                  tDefinitionProperties* properties)
{
    // The lists arrive with their ownership, so this default deletes them along with their
    // properties. An override that keeps a property must take it out of the list or keep the list
    // itself.
    _deleteLists(references, properties);
}

KVTDefinedObject* KVTObjectDefinitionReader::provideObject(KVTDefinedObject* object)
{
    return object;
}

KVTDefinedObjectInstance*
KVTObjectDefinitionReader::provideInstance(KVTDefinedObjectInstance* instance)
{
    return instance;
}

void KVTObjectDefinitionReader::_deleteLists(tDefinitionReferences* references,
                                             tDefinitionProperties* properties) noexcept
{
    delete references;
    // The list holds plain pointers, so its properties are deleted one by one before it. Either
    // list may be null, when its set had no references or no properties.
    if (properties) {
        for (KVTProperty* property : *properties)
            delete property;
        delete properties;
    }
}

void KVTObjectDefinitionReader::_dropPending() noexcept
{
    _deleteLists(_setReferences, _setProperties);
    // Nulled after deletion, so a second call, as from the destructor after an abandoned document,
    // finds nothing to delete.
    _setReferences = nullptr;
    _setProperties = nullptr;
    delete _current;
    _current = nullptr;
    _setId = KVTString();
}

void KVTObjectDefinitionReader::abandonDocument() noexcept
{
    _dropPending();
    // At depth 0 the next start element is taken as a root again, and with no collection open
    // nothing is built until one begins.
    _collection = Collection::None;
    _depth = 0;
}

void KVTObjectDefinitionReader::notifyStartElement(const char* rawName, const char** attributes)
{
    const char* name = strip(rawName);
    switch (_depth) {
    case 0:
        if (!isNamed(name, "PageObjectDefinition") && !isNamed(name, "SpaceObjectDefinition") &&
            !isNamed(name, "ObjectDefinition") && !isNamed(name, "GlobalObjectDefinition")) {
            // Without flags no collection opens at depth 1, so the rest of a document with an
            // unknown root only moves the depth.
            _providerFlags = 0;
        } else if (_providerFlags & eVersion) {
            KVTReadAttributes(attributes, {"version"}, [&](std::size_t, const char* value) {
                double version = KVTString::StringToDouble(value);
                // The filter's result replaces the version before the reader's own hook gets it.
                if (_filter)
                    version = _filter->provideVersion(version);
                provideVersion(version);
            });
        }
        break;
    case 1:
        if ((_providerFlags & ePropertySets) && isNamed(name, "Properties")) {
            for (const char** a = attributes; a && a[0]; a += 2) {
                const char* attribute = strip(a[0]);
                const char* value = a[1] ? a[1] : "";
                if (isNamed(attribute, "id")) {
                    _setId.assign(value);
                } else if (isNamed(attribute, "refs")) {
                    for (KVTString& id : KVTSplitIDs(value)) {
                        // Made on the first id, so a set that names no references hands its hook a
                        // null list, not an empty one. The list of properties is made in the same
                        // way.
                        if (!_setReferences)
                            _setReferences = new tDefinitionReferences();
                        _setReferences->push_back(id);
                    }
                }
            }
            _collection = Collection::PropertySets;
        } else if ((_providerFlags & eObjects) && isNamed(name, "Objects")) {
            _collection = Collection::Objects;
        } else if ((_providerFlags & eInstances) && isNamed(name, "Instances")) {
            _collection = Collection::Instances;
        } else {
            // An unknown collection, or one not asked for, closes the selection, so its children
            // at depth 2 are not built.
            _collection = Collection::None;
        }
        break;
    case 2:
        if (_collection == Collection::PropertySets && isNamed(name, "Property")) {
            if (!_setProperties)
                _setProperties = new tDefinitionProperties();
            // The pointer is released only once the list holds it: if push_back throws, the
            // property is still deleted.
            std::unique_ptr<KVTProperty> property(_builder->buildProperty(attributes));
            _setProperties->push_back(property.get());
            property.release();
        } else if (_collection == Collection::Objects && isNamed(name, "Object")) {
            // An object left over is deleted and the member nulled before the next build, so a
            // builder that throws leaves no dangling pointer for the destructor.
            delete _current;
            _current = nullptr;
            _current = _builder->buildDefinedObject(attributes);
        } else if (_collection == Collection::Instances && isNamed(name, "Instance")) {
            // Raised before it is passed on, so each instance gets a number one higher than the
            // instance before it.
            ++_instanceCount;
            delete _current;
            _current = nullptr;
            _current = _builder->buildDefinedObjectInstance(attributes, _instanceCount);
        }
        break;
    case 3:
        // Depth 3 lies inside an object or instance. The ids here are added to that object,
        // whereas "refs" at depth 1 fill the list of a whole set.
        if (_current && (_providerFlags & ePropertySets) && isNamed(name, "Properties")) {
            for (const char** a = attributes; a && a[0]; a += 2) {
                if (!isNamed(strip(a[0]), "refs") || !a[1])
                    continue;
                for (KVTString& id : KVTSplitIDs(a[1]))
                    _current->addReference(KVTStringToUTF8(id).c_str());
            }
        }
        break;
    case 4:
        if (_current && isNamed(name, "Property")) {
            std::unique_ptr<KVTProperty> property(_builder->buildProperty(attributes));
            // Released after the call returns, so a property that could not be added is deleted
            // here.
            _current->addProperty(property.get(), true);
            property.release();
        }
        break;
    default: break;
    }
    ++_depth;
}

void KVTObjectDefinitionReader::notifyEndElement(const char*)
{
    if (_depth > 0)
        --_depth;
    if (_depth == 1) {
        if (_collection == Collection::PropertySets) {
            // The id is copied while the members still own the lists. They are cleared before the
            // hooks run, so neither the next set nor the destructor meets lists already handed
            // over.
            tDefinitionReferences* references = _setReferences;
            tDefinitionProperties* properties = _setProperties;
            const KVTString id = _setId;
            _setReferences = nullptr;
            _setProperties = nullptr;
            _setId = KVTString();
            // The reader's own hook takes the lists, also when the filter fails.
            try {
                if (_filter)
                    _filter->provideProperties(id, references, properties);
            } catch (...) {
                provideProperties(id, references, properties);
                throw;
            }
            provideProperties(id, references, properties);
        }
        _collection = Collection::None;
    } else if (_depth == 2) {
        KVTDefinedObject* current = _current;
        _current = nullptr;
        // Elements of a property set end at this depth too, but they are in the set's list and
        // leave no current object.
        if (!current)
            return;
        if (_collection == Collection::Objects) {
            if (_filter)
                current = _filter->provideObject(current);
            provideObject(current);
        } else if (_collection == Collection::Instances) {
            // The cast needs no check: while this collection is open, the current object is made
            // only by buildDefinedObjectInstance.
            auto* instance = static_cast<KVTDefinedObjectInstance*>(current);
            if (_filter)
                instance = _filter->provideInstance(instance);
            provideInstance(instance);
        } else {
            delete current;
        }
    }
}

} // namespace KVTToolkit
