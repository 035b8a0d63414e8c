// Turns the parser's start and end tags into objects and hands them to hooks, for content
// documents and for section content documents. KVTContentReader goes by depth: the root is at 0,
// collections at 1, their elements at 2, and nested objects, sets and properties below. A start
// tag builds an object and puts it on _stack; the matching end tag checks it, takes it off and
// gives it to the filter's hook and then to the reader's own. KVTContentResourceReader does the
// same for instances, with one _current in place of the stack. Objects still held when a document
// ends or is abandoned are deleted, while those given to hooks are not.
#define KVT_SOURCE_UNIT L"kvt/package/reader/ContentReader"

#include "kvt/package/reader/ContentReader.h"

#include "kvt/package/ContentElements.h"
#include "kvt/package/Instance.h"
#include "kvt/package/Property.h"
#include "kvt/package/PropertySet.h"
#include "kvtcore/Exception.h"

#include <memory>
#include <new>
#include <vector>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// Every start and end tag comes through these two, and tag names are
// short: compared in place rather than through the library's calls.
const char* stripKvt(const char* name)
{
    // The comparison stops at the first difference, so a name shorter than the prefix is not read
    // past its terminator. "kvt:Class" becomes "Class"; a name with another prefix comes back
    // whole.
    return name[0] == 'k' && name[1] == 'v' && name[2] == 't' && name[3] == ':' ? name + 4 : name;
}

bool is(const char* name, const char* expected)
{
    // The loop leaves at the first difference, and a terminator in only one of the names counts as
    // one: "Object" against "Objects" stops at the final s and gives false.
    for (; *name == *expected; ++name, ++expected)
        if (*name == 0)
            return true;
    return false;
}

// The names met below a collection's elements, told apart in one pass
// ("Property" and "Properties" share their first seven letters); inline,
// as every such tag's start and end asks.
enum class Nested { Other, Object, Properties, Property };

[[gnu::always_inline]] inline Nested nestedName(const char* name)
{
    if (name[0] == 'O')
        return is(name + 1, "bject") ? Nested::Object : Nested::Other;
    if (name[0] != 'P')
        return Nested::Other;
    // Moves name along with the common letters and leaves it on the t, so the tests below start at
    // name + 1. For "Property" that is "y", for "Properties" it is "ies". A name that ends early
    // differs at its terminator and leaves the loop.
    for (const char* common = "ropert"; *common; ++common)
        if (*++name != *common)
            return Nested::Other;
    if (is(name + 1, "y"))
        return Nested::Property;
    return is(name + 1, "ies") ? Nested::Properties : Nested::Other;
}

const wchar_t* const kvtStacksEmpty =
    L"The PropertyContainer stack and UnresolvedList stack should not be empty.";
const wchar_t* const kvtNestedStacksEmpty =
    L"The stacks of propertycontainers and unresolved references should not be empty.";
const wchar_t* const kvtWrongType = L"Incorrect element type on property container stack.";

} // namespace

// The flags are kept twice: _providerFlags is cleared when a document has a foreign root, and
// _initialFlags restores it for the next document.
KVTContentReader::KVTContentReader(KVTPackageReader* reader, std::uint32_t providerFlags)
    : _packageReader(reader), _builder(&_ownBuilder), _providerFlags(providerFlags),
      _initialFlags(providerFlags)
{
}

KVTContentReader::~KVTContentReader()
{
    // A reader destroyed in the middle of a document still owns the elements on its stack.
    _dropBegun();
}


const char* KVTContentReader::provideVersion(const char* version) { return version; }
// The default hooks return the element unchanged and neither keep nor delete it. Since an element
// belongs to the hooks once they are called, a reader or filter that overrides them has to see
// that someone takes it. What a filter's hook returns is passed on to the reader's own hook; what
// the reader's own hook returns is not used.
KVTClass* KVTContentReader::provideClass(KVTClass* element, tUnresolvedList&) { return element; }
KVTFeature* KVTContentReader::provideFeature(KVTFeature* element, tUnresolvedList&)
{
    return element;
}
KVTEntity* KVTContentReader::provideEntity(KVTEntity* element, tUnresolvedList&)
{
    return element;
}
KVTObject* KVTContentReader::provideObject(KVTObject* element, tUnresolvedList&) { return element; }
KVTGroup* KVTContentReader::provideGroup(KVTGroup* element, tUnresolvedList&) { return element; }
KVTPropertySet* KVTContentReader::provideSharedProperty(KVTPropertySet* element, tUnresolvedList&)
{
    return element;
}
KVTObject* KVTContentReader::provideChildObject(KVTObject* child, KVTObject*, tUnresolvedList&)
{
    return child;
}
KVTPropertySet* KVTContentReader::providePropertySet(KVTPropertySet* set, KVTPropertyContainer*,
                                                     tUnresolvedList&)
{
    return set;
}
void KVTContentReader::notifyBegun(const KVTPropertyContainer&, std::uint32_t,
                                   const tUnresolvedList&)
{
}
void KVTContentReader::notifyEndOfClasses() {}
void KVTContentReader::notifyEndOfFeatures() {}
void KVTContentReader::notifyEndOfEntities() {}
void KVTContentReader::notifyEndOfObjects() {}
void KVTContentReader::notifyEndOfGroups() {}
void KVTContentReader::notifyEndOfDocument() {}

// Element kinds in collection order; index 0 is the nested property set.
namespace {
// The values do three jobs and have to stay in step: they index the two name tables below, are
// cast to Collection, and give the provider flag as 1 << (kind - 1). So kObject is 4, its names
// are "Objects" and "Object", and its flag is 0x8.
enum BeginKind { kSet = 0, kClass, kFeature, kEntity, kObject, kGroup, kShared };
const char* const kvtCollectionNames[] = {"",       "Classes", "Features",        "Entities",
                                          "Objects", "Groups",  "SharedProperties"};
const char* const kvtElementNames[] = {"", "Class", "Feature", "Entity", "Object", "Group",
                                       "Properties"};
} // namespace

void KVTContentReader::_begin(const char** attributes, int kind)
{
    tUnresolvedList fresh;
    // Lists of finished elements are used again, so that a document with many elements does not
    // need a new one for each.
    if (!_spareLists.empty()) {
        fresh = std::move(_spareLists.back());
        _spareLists.pop_back();
    }
    // The entry goes on the stack before the build, because the builder writes references directly
    // into the list stored there. The reference taken next is valid only as long as nothing else
    // is pushed.
    _stack.push_back(_Begun{nullptr, std::move(fresh)});
    tUnresolvedList& list = _stack.back().unresolved;
    KVTPropertyContainer* built = nullptr;
    try {
        switch (kind) {
        case kClass: built = _builder->buildClass(attributes, list); break;
        case kFeature: built = _builder->buildFeature(attributes, list); break;
        case kEntity: built = _builder->buildEntity(attributes, list); break;
        case kObject: built = _builder->buildObject(attributes, list); break;
        case kGroup: built = _builder->buildGroup(attributes, list); break;
        default: built = _builder->buildPropertySet(attributes, list); break;
        }
    } catch (...) {
        // The builder has already destroyed the refused object, so only the entry and its
        // half-filled list are removed. Left in place, the entry would have no container and would
        // be taken for the innermost element.
        _stack.pop_back();
        throw;
    }
    _stack.back().container = built;
    // Only for the reader's own builder is the exact class known from the kind. Noting it lets
    // _top use a static_cast; elements from a replaced builder are checked with dynamic_cast
    // instead.
    if (_builder == &_ownBuilder)
        _stack.back().made = kind;
    // A nested set has no collection flag and reports 0, which also avoids a shift by -1. A class
    // reports 1 << 0, a shared set 1 << 5.
    if (built)
        notifyBegun(*built, kind == kSet ? 0 : 1u << (kind - 1), list);
}

void KVTContentReader::notifyStartElement(const char* rawName, const char** attributes)
{
    const char* name = stripKvt(rawName);
    // The depth of the element being opened; _depth itself is raised at the end of the method,
    // after the element has been dealt with.
    const std::uint32_t depth = _depth;
    if (depth == 0) {
        if (!is(name, "Content")) {
            // With no flags left, no collection of this document can match below. _endDocument
            // puts the flags back.
            _providerFlags = 0;
        } else if (_providerFlags & 0xF00) {
            // Names and values alternate, so the step is two; a null list or a null name ends the
            // loop.
            for (const char** a = attributes; a && a[0]; a += 2) {
                if (!(_providerFlags & eVersion))
                    break;
                if (!is(stripKvt(a[0]), "version"))
                    continue;
                // A missing value reaches the hooks as an empty text, not as null.
                const char* version = a[1] ? a[1] : "";
                if (_filter)
                    version = _filter->provideVersion(version);
                provideVersion(version);
            }
        }
    } else if (depth == 1) {
        _collection = Collection::None;
        // A collection is entered only if its flag is set and its name fits; otherwise _collection
        // stays None and elements at depth 2 are not begun.
        for (int kind = kClass; kind <= kShared; ++kind) {
            if ((_providerFlags & (1u << (kind - 1))) && is(name, kvtCollectionNames[kind])) {
                _collection = static_cast<Collection>(kind);
                break;
            }
        }
    } else if (depth == 2) {
        const int kind = static_cast<int>(_collection);
        if (kind != 0 && is(name, kvtElementNames[kind]))
            _begin(attributes, kind);
    } else {
        const Nested nested = nestedName(name);
        if (nested == Nested::Object && _collection == Collection::Objects) {
            _begin(attributes, kObject);
        } else if (nested == Nested::Properties) {
            _begin(attributes, kSet);
        } else if (nested == Nested::Property && !_stack.empty()) {
            // The property is held here until the container has accepted it, so an exception from
            // addProperty deletes it. Releasing earlier would leak it, releasing never would
            // delete it twice.
            std::unique_ptr<KVTProperty> property(_builder->buildProperty(attributes));
            _stack.back().container->addProperty(property.get(), true);
            property.release();
        }
    }
    ++_depth;
}

void KVTContentReader::notifyEndElement(const char* rawName)
{
    const char* name = stripKvt(rawName);
    // The count is unsigned, so a surplus end tag must not take it below zero. Lowering it first
    // gives an end tag the depth its start tag saw: after Content, Classes and Class it is 3, and
    // the end of Class works at 2.
    if (_depth > 0)
        --_depth;
    const std::uint32_t depth = _depth;
    if (depth == 0) {
        // The hook runs before the clean-up, while the filter and flags of this document are still
        // in place.
        notifyEndOfDocument();
        _endDocument();
    } else if (depth == 1) {
        switch (_collection) {
        case Collection::Classes: notifyEndOfClasses(); break;
        case Collection::Features: notifyEndOfFeatures(); break;
        case Collection::Entities: notifyEndOfEntities(); break;
        case Collection::Objects: notifyEndOfObjects(); break;
        case Collection::Groups: notifyEndOfGroups(); break;
        // Shared properties have no end hook of their own and come here, as does a collection that
        // was not entered.
        default: break;
        }
        _collection = Collection::None;
    } else if (depth == 2) {
        if (_collection != Collection::None)
            _provideTop();
    } else {
        const Nested nested = nestedName(name);
        if (nested == Nested::Object && _collection == Collection::Objects)
            _provideChildObject();
        else if (nested == Nested::Properties)
            _providePropertySet();
    }
}

// The stack must not be empty, which the callers test first. The entry leaves the stack before any
// hook runs, so a hook that throws cannot cause _dropBegun to delete an element the hooks already
// own.
KVTContentReader::_Taken KVTContentReader::_take()
{
    _Begun top = std::move(_stack.back());
    _stack.pop_back();
    return _Taken(*this, std::move(top));
}

void KVTContentReader::_spare(tUnresolvedList& list) noexcept
{
    // A few suffice: one for each level of nesting in use at once.
    constexpr std::size_t kSpareLists = 8;
    list.clear();
    if (_spareLists.size() >= kSpareLists)
        return;
    // Keeping a list is only a saving. If there is no memory to store it, the failure is swallowed
    // and a later _begin starts with a new list.
    try {
        _spareLists.push_back(std::move(list));
    } catch (const std::bad_alloc&) {
    }
}

template <class T>
T* KVTContentReader::_top(const char* function, int kind)
{
    const _Begun& top = _stack.back();
    // The recorded kind proves the class, so the cheap cast is enough. With another builder, or
    // when the kinds differ, the class is tested at run time.
    if (top.made == kind)
        return static_cast<T*>(top.container);
    T* element = dynamic_cast<T*>(top.container);
    // A null container is refused here as well, since dynamic_cast of a null pointer gives null.
    if (!element)
        KVT_THROW(KVTUnexpectedException, kvtWrongType, function);
    return element;
}

bool KVTContentReader::_topIsElement(int kind) const
{
    // The own builder makes plain sets for sets.
    const _Begun& top = _stack.back();
    // A matching kind settles the question without the cast. Otherwise the cast finds content
    // elements, which would pass as property sets in _top.
    return top.made != kind && dynamic_cast<KVTContentElement*>(top.container);
}

// Calls the filter's hook, then the reader's own, with what the filter gave.
#define KVT_PROVIDE(hook, element, ...)                                                        \
    do {                                                                                       \
        if (_filter)                                                                           \
            element = _filter->hook(element, __VA_ARGS__);                                     \
        hook(element, __VA_ARGS__);                                                            \
    } while (0)

void KVTContentReader::_provideTop()
{
    static const char* const functions[] = {
        "", "KVTToolkit::KVTContentReader::_provideClass",
        "KVTToolkit::KVTContentReader::_provideFeature",
        "KVTToolkit::KVTContentReader::_provideEntity",
        "KVTToolkit::KVTContentReader::_provideObject",
        "KVTToolkit::KVTContentReader::_provideGroup",
        "KVTToolkit::KVTContentReader::_provideSharedProperty"};
    // To be called only while a collection is open: kind 0 would land in the default case and be
    // treated as a shared set.
    const int kind = static_cast<int>(_collection);
    const char* function = functions[kind];
    if (_stack.empty())
        KVT_THROW(KVTUnexpectedException, kvtStacksEmpty, function);
    // Checked while still on the stack, taken off before the hooks run: from
    // then on the element is theirs, also when one of them fails.
    switch (kind) {
    case kClass: {
        // The type test comes before _take on purpose, here and in the other cases: if it throws,
        // the element is still on the stack and _dropBegun can delete it.
        KVTClass* element = _top<KVTClass>(function, kClass);
        _Taken top = _take();
        KVT_PROVIDE(provideClass, element, top.unresolved);
        break;
    }
    case kFeature: {
        KVTFeature* element = _top<KVTFeature>(function, kFeature);
        _Taken top = _take();
        KVT_PROVIDE(provideFeature, element, top.unresolved);
        break;
    }
    case kEntity: {
        KVTEntity* element = _top<KVTEntity>(function, kEntity);
        _Taken top = _take();
        KVT_PROVIDE(provideEntity, element, top.unresolved);
        break;
    }
    case kObject: {
        KVTObject* element = _top<KVTObject>(function, kObject);
        _Taken top = _take();
        KVT_PROVIDE(provideObject, element, top.unresolved);
        break;
    }
    case kGroup: {
        KVTGroup* element = _top<KVTGroup>(function, kGroup);
        _Taken top = _take();
        KVT_PROVIDE(provideGroup, element, top.unresolved);
        break;
    }
    default: {
        // A class or any other element is a property set too: only a plain
        // set is a shared set.
        KVTPropertySet* element = _top<KVTPropertySet>(function, kShared);
        if (_topIsElement(kShared))
            KVT_THROW(KVTUnexpectedException, kvtWrongType, function);
        _Taken top = _take();
        KVT_PROVIDE(provideSharedProperty, element, top.unresolved);
        break;
    }
    }
}

void KVTContentReader::_provideChildObject()
{
    const char* function = "KVTToolkit::KVTContentReader::_provideChildObject";
    if (_stack.empty())
        KVT_THROW(KVTUnexpectedException, kvtNestedStacksEmpty, function);
    KVTObject* child = _top<KVTObject>(function, kObject);
    KVTObject* parent = nullptr;
    if (_stack.size() > 1) {
        // The parent is the entry directly below the child: with three entries, the child is at
        // index 2 and its parent at index 1. It has to be an object; a property set in that place,
        // for example, is refused. With a single entry the hooks get a null parent.
        parent = dynamic_cast<KVTObject*>(_stack[_stack.size() - 2].container);
        if (!parent)
            KVT_THROW(KVTUnexpectedException,
                      L"The container at the top of the stack should be a KVTObject.", function);
    }
    _Taken top = _take();
    if (_filter)
        child = _filter->provideChildObject(child, parent, top.unresolved);
    // The hook is told the parent, but nothing here joins the two; attaching the child is left to
    // the hooks.
    provideChildObject(child, parent, top.unresolved);
}

void KVTContentReader::_providePropertySet()
{
    const char* function = "KVTToolkit::KVTContentReader::_providePropertySet";
    if (_stack.empty())
        KVT_THROW(KVTUnexpectedException, kvtNestedStacksEmpty, function);
    KVTPropertySet* set = _top<KVTPropertySet>(function, kSet);
    if (_topIsElement(kSet))
        KVT_THROW(KVTUnexpectedException, kvtWrongType, function);
    if (_stack.size() < 2)
        KVT_THROW(KVTUnexpectedException,
                  L"The property container stack should have owner container for the current "
                  L"property set.",
                  function);
    // Read before _take, while the set still occupies the last place. Afterwards the owner itself
    // would be last, and with two entries size() - 2 would wrap around.
    KVTPropertyContainer* owner = _stack[_stack.size() - 2].container;
    _Taken top = _take();
    if (_filter)
        set = _filter->providePropertySet(set, owner, top.unresolved);
    providePropertySet(set, owner, top.unresolved);
}

#undef KVT_PROVIDE

void KVTContentReader::_dropBegun() noexcept
{
    // Innermost first. A child object already provided hangs under its
    // parent; it belongs to whoever took it, so it is let go of here.
    while (!_stack.empty()) {
        KVTPropertyContainer* container = _stack.back().container;
        // Taken off before it is deleted, so the stack at no time holds a pointer to a destroyed
        // container.
        _stack.pop_back();
        if (auto* object = dynamic_cast<KVTObject*>(container)) {
            // The children are copied first because the object's own list may change with each
            // removal. If removing A from A, B, C moves B to index 0, a walk by index would go on
            // to C and miss B.
            std::vector<KVTObject*> children;
            for (std::size_t i = 0; i < object->childObjects().size(); ++i)
                children.push_back(object->childObjects()[i]);
            for (KVTObject* child : children)
                object->removeChildObject(child);
        }
        delete container;
    }
}

// Brings the reader back to its starting state, except for _depth, which is already 0 when the
// root has ended. The filter is dropped too, so it has to be set again for each document.
void KVTContentReader::_endDocument() noexcept
{
    _collection = Collection::None;
    _providerFlags = _initialFlags;
    _filter = nullptr;
    _dropBegun();
}

void KVTContentReader::abandonDocument() noexcept
{
    _endDocument();
    // A document given up halfway leaves a depth above 0, and the next root would then be taken
    // for a nested element.
    _depth = 0;
}

// Section content documents.

KVTContentResourceReader::KVTContentResourceReader(KVTPackageReader* reader,
                                                   std::uint32_t providerFlags)
    : _packageReader(reader), _builder(&_ownBuilder), _providerFlags(providerFlags),
      _initialFlags(providerFlags)
{
}

KVTContentResourceReader::~KVTContentResourceReader()
{
    delete _current;
}

const char* KVTContentResourceReader::provideVersion(const char* version) { return version; }
KVTInstance* KVTContentResourceReader::provideInstance(KVTInstance* instance, const KVTString&,
                                                       const KVTString&)
{
    return instance;
}
void KVTContentResourceReader::notifyEndOfInstances() {}

// Gives the ID to this reader and to the filters behind it, as each keeps its own copy.
void KVTContentResourceReader::setObjectID(const KVTString& objectId)
{
    // A chain that leads back to a reader already set ends there.
    std::vector<KVTContentResourceReader*> seen;
    for (KVTContentResourceReader* reader = this; reader; reader = reader->_filter) {
        // If A filters through B and B through A, the walk sets A, then B, then meets A again and
        // returns; without this test it would not end.
        for (KVTContentResourceReader* done : seen)
            if (done == reader)
                return;
        seen.push_back(reader);
        reader->_objectId = objectId;
    }
}

void KVTContentResourceReader::setFilter(KVTContentResourceReader* filter)
{
    _filter = filter;
    if (filter)
        filter->setObjectID(_objectId);
}

void KVTContentResourceReader::abandonDocument() noexcept
{
    // An instance whose end tag has not come still belongs to the reader. The filter and the
    // object ID are left as they are.
    delete _current;
    _current = nullptr;
    _providerFlags = _initialFlags;
    _renderableRef = KVTString();
    _depth = 0;
}

void KVTContentResourceReader::notifyStartElement(const char* rawName, const char** attributes)
{
    const char* name = stripKvt(rawName);
    if (_depth == 0) {
        if (!is(name, "SectionContent") && !is(name, "ContentResource")) {
            _providerFlags = 0;
        } else if (_providerFlags & 0x0F) {
            for (const char** a = attributes; a && a[0]; a += 2) {
                if (!is(a[0], "version"))
                    continue;
                if (_providerFlags & 0x01) {
                    const char* version = a[1] ? a[1] : "";
                    if (_filter)
                        version = _filter->provideVersion(version);
                    provideVersion(version);
                }
                // The first version attribute ends the search, whether or not the version was
                // asked for.
                break;
            }
        }
    } else if (_depth == 2 && is(name, "Instance")) {
        delete _current;
        // Cleared before the build: if buildInstance throws, _current would otherwise point to the
        // deleted instance and be deleted again later.
        _current = nullptr;
        _current = _builder->buildInstance(attributes);
        _renderableRef = KVTString();
        // The hooks receive this reference next to the instance, so the reader picks it out
        // itself. It was emptied just above, so an instance without the attribute does not inherit
        // the previous one's value.
        for (const char** a = attributes; a && a[0]; a += 2) {
            if (is(a[0], "renderableRef")) {
                _renderableRef.assign(a[1] ? a[1] : "");
                break;
            }
        }
    }
    ++_depth;
}

void KVTContentResourceReader::notifyEndElement(const char* rawName)
{
    const char* name = stripKvt(rawName);
    if (_depth > 0)
        --_depth;
    if (_depth == 0) {
        _providerFlags = _initialFlags;
        delete _current;
        _current = nullptr;
        _renderableRef = KVTString();
        // The ID is good for one document; setObjectID has to be called again before the next one
        // that holds instances.
        _objectId = KVTString();
    } else if (_depth == 1) {
        if (is(name, "Instances"))
            notifyEndOfInstances();
    } else if (_depth == 2 && _current) {
        KVTInstance* instance = _current;
        // Given up before the call, since _provideInstance takes ownership even if it throws.
        _current = nullptr;
        _provideInstance(instance);
    }
}

KVTInstance* KVTContentResourceReader::_provideInstance(KVTInstance* instance)
{
    // Deletes the instance if the check below throws, as the caller has already let go of it.
    std::unique_ptr<KVTInstance> held(instance);
    if (_objectId.unitCount() == 0)
        KVT_THROW(KVTUnexpectedException,
                  L"The object ID of the resource needs to be set on the reader before using it.",
                  "KVTToolkit::KVTContentResourceReader::_provideInstance");
    // From here the hooks own the instance, also when one of them throws. The filter comes first,
    // and what it returns is what the reader's own hook gets.
    held.release();
    if (_filter)
        instance = _filter->provideInstance(instance, _renderableRef, _objectId);
    return provideInstance(instance, _renderableRef, _objectId);
}

} // namespace KVTToolkit
