/*
 * Answers questions about an observable by finding out at run time which kind it wraps: a content
 * element, a placed instance or a legacy defined-object instance. The gatherings build on each
 * other: resource ids come from graphics, graphics from instances, and instances from walking an
 * element through the content definitions of a section. Results go to a provider one at a time,
 * and an observable of an unsuitable kind yields nothing. The same kinds decide the sort order,
 * which the surrogate lookup in gatherGraphics relies on.
 */
#include "EnsembleViewer/ui/observable/ObservableUtility.h"

#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/Instance.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvtcore/Iterator.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace KVTToolkit;
using KVTCore::KVTIterator;
using KVTCore::KVTString;

namespace ObjectFramework {

namespace {

template <class T>
using Walk = std::unique_ptr<KVTIterator<T*>>;

// Calls each with every non-null value of a new iterator (null: none) and
// deletes it.
template <class T, class Each>
void ForEach(KVTIterator<T*>* iterator, Each&& each)
{
    // Takes ownership at once, so the iterator is freed even if the callback throws.
    Walk<T> walk(iterator);
    for (; walk && walk->valid(); walk->next())
        if (T* value = walk->get())
            each(value);
}

// Calls leaf with the element, and with every member of the groups reached
// from it, depth first in member order. A group is expanded once, so groups
// that contain themselves end; the walk keeps its own stack.
template <class Leaf>
void WalkElement(KVTContentElement* element, Leaf&& leaf)
{
    // Only groups are remembered here. A plain element that belongs to two groups reaches the leaf
    // twice, so callers have to cope with repeats.
    std::set<KVTGroup*> seen;
    std::vector<std::pair<KVTGroup*, std::size_t>> stack;
    auto visit = [&](KVTContentElement* each) {
        if (each == nullptr)
            return;
        if (auto* group = dynamic_cast<KVTGroup*>(each)) {
            if (seen.insert(group).second)
                stack.emplace_back(group, 0);
            return;
        }
        leaf(each);
    };
    visit(element);
    while (!stack.empty()) {
        // Copies the pair, because visit may push onto the stack and move its storage.
        auto [group, at] = stack.back();
        if (at >= group->members().size()) {
            stack.pop_back();
            continue;
        }
        // The position must advance before visit, which may put another group on top; afterwards
        // back() could be the wrong entry. For a group holding a and a subgroup with b, followed
        // by c, the leaf sees a, b, c.
        ++stack.back().second;
        visit(group->members()[at]);
    }
}

bool IsNameProperty(const KVTString& name)
{
    static const KVTString names[] = {KVTString(L"name"), KVTString(L"_name"), KVTString(L"Name")};
    for (const KVTString& each : names)
        if (name == each)
            return true;
    return false;
}

// Hands the value of the container's first name property to the sink.
bool FindNameIn(KVTPropertyContainer& container, ObservableNameSink& sink)
{
    // A name property with an empty value is passed over, so a later one can still supply the
    // name. At most one value reaches the sink.
    bool found = false;
    Walk<KVTProperty> walk(container.getProperties(KVTString()));
    for (; walk && walk->valid() && !found; walk->next()) {
        const KVTProperty* property = walk->get();
        if (property != nullptr && IsNameProperty(property->name()) && property->value().unitCount() != 0) {
            sink.add(property->value());
            found = true;
        }
    }
    return found;
}

void AddAll(KVTIterator<KVTProperty*>* properties, ObservablePropertiesProvider& provider)
{
    ForEach(properties, [&](KVTProperty* property) { provider.add(*property); });
}

bool IsNodeSeparator(wchar_t unit) { return unit == L' ' || unit == L',' || unit == L'\t' || unit == L'\n'; }

// A decimal number: white space, a sign, digits up to the first other
// unit; 0 without digits. Saturates at the 32-bit bounds.
std::int32_t ParseNode(const wchar_t* text, std::size_t count)
{
    // For example, "12abc" gives 12, "-7" gives -7 and a lone "-" gives 0.
    std::size_t at = 0;
    while (at < count && std::iswspace(static_cast<std::wint_t>(text[at])))
        ++at;
    bool negative = false;
    if (at < count && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // The size of the lowest value, 2147483648, which does not fit in 32 bits; hence the widening
    // before the negation.
    constexpr std::int64_t low = -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min());
    const std::int64_t bound = negative ? low : high;
    std::int64_t value = 0;
    // Clamping at every digit keeps the value at or below 2147483648, so the next step stays far
    // inside 64 bits however long the text is. "99999999999" ends as 2147483647.
    for (; at < count && text[at] >= L'0' && text[at] <= L'9'; ++at)
        value = std::min(bound, value * 10 + (text[at] - L'0'));
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

bool ObservableUtility::lessThan(const Observable* a, const Observable* b) const
{
    // A strict order must never put an object before itself.
    if (a == b)
        return false;
    // A null argument fails the cast as well and is then ordered by address.
    const auto* itemA = dynamic_cast<const ObservableContentItem*>(a);
    const auto* itemB = dynamic_cast<const ObservableContentItem*>(b);
    // Observables outside the content family still get a strict order.
    if (itemA == nullptr || itemB == nullptr)
        return std::less<const void*>()(a, b);
    if (itemA == itemB)
        return false;
    // Used further down whenever the two items are of different kinds.
    const bool byAddress = std::less<const void*>()(itemA, itemB);

    const auto* legacyA = dynamic_cast<const ObservableLegacyInstance*>(itemA);
    const auto* legacyB = dynamic_cast<const ObservableLegacyInstance*>(itemB);
    // Compares the wrapped instances, not the wrappers, so two wrappers of one defined-object
    // instance count as equal.
    if (legacyA != nullptr && legacyB != nullptr)
        return reinterpret_cast<std::uintptr_t>(legacyA->definedObjectInstance()) <
               reinterpret_cast<std::uintptr_t>(legacyB->definedObjectInstance());
    if (legacyA != nullptr || legacyB != nullptr)
        return byAddress;

    // Identifiers decide when the first is not empty and both are as long.
    auto byIdentifier = [](const auto* x, const auto* y, const void* px, const void* py) {
        // Ids "a1" and "b2" are compared as text, while "a1" and "abc" differ in length and fall
        // back to the addresses of the wrapped objects. Two wrappers whose objects carry the same
        // non-empty id are therefore equal, even at different addresses.
        if (x != nullptr && y != nullptr && x->unitCount() != 0 && x->unitCount() == y->unitCount())
            return *x < *y;
        return std::less<const void*>()(px, py);
    };
    const auto* elementA = dynamic_cast<const ObservableContentElement*>(itemA);
    const auto* elementB = dynamic_cast<const ObservableContentElement*>(itemB);
    if (elementA != nullptr && elementB != nullptr) {
        KVTContentElement* x = elementA->element();
        KVTContentElement* y = elementB->element();
        // A wrapper without an element passes null, which leaves the decision to the addresses.
        return byIdentifier(x ? &x->id() : nullptr, y ? &y->id() : nullptr, x, y);
    }
    if (elementA != nullptr || elementB != nullptr)
        return byAddress;

    const auto* instanceA = dynamic_cast<const ObservableInstance*>(itemA);
    const auto* instanceB = dynamic_cast<const ObservableInstance*>(itemB);
    if (instanceA != nullptr && instanceB != nullptr) {
        KVTInstance* x = instanceA->instance();
        KVTInstance* y = instanceB->instance();
        return byIdentifier(x ? &x->id() : nullptr, y ? &y->id() : nullptr, x, y);
    }
    return byAddress;
}

void ObservableUtility::GatherElementInstances(KVTContentElement* element, KVTContent& content,
                                               const KVTString& resourceObjectId,
                                               ObservableInstanceProvider& provider)
{
    // Looks up where a renderable is placed, limited to the content named by resourceObjectId.
    auto placed = [&](KVTRenderable* renderable) {
        ForEach(content.findInstances(renderable, resourceObjectId),
                [&](KVTInstance* instance) { provider.add(instance); });
    };
    auto ofObjects = [&](KVTIterator<KVTObject*>* objects) { ForEach(objects, placed); };
    // A feature can be placed itself and also through the objects made from it, so both routes are
    // followed.
    auto ofFeature = [&](KVTFeature* feature) {
        placed(feature);
        ofObjects(content.findObjectsByFeature(feature));
    };
    auto ofEntity = [&](KVTEntity* entity) { ofObjects(content.findObjectsByEntity(entity)); };
    WalkElement(element, [&](KVTContentElement* each) {
        // A class leads to its entities and features, and those to their objects. One instance may
        // be reached along more than one route and is then added each time; callers that mind call
        // unique() on their collector.
        if (auto* cls = dynamic_cast<KVTClass*>(each)) {
            ForEach(content.findEntitiesByClass(cls), ofEntity);
            ForEach(content.findFeaturesByClass(cls), ofFeature);
        } else if (auto* feature = dynamic_cast<KVTFeature*>(each)) {
            ofFeature(feature);
        } else if (auto* entity = dynamic_cast<KVTEntity*>(each)) {
            ofEntity(entity);
        } else if (auto* object = dynamic_cast<KVTObject*>(each)) {
            placed(object);
        }
    });
}

void ObservableUtility::gatherInstances(Observable* observable, ObservableInstanceProvider& provider,
                                        KVTSection* section) const
{
    auto* item = dynamic_cast<ObservableContentItem*>(observable);
    if (item == nullptr)
        return;
    // A placed instance answers for itself and needs no section; an element finds nothing without
    // one.
    if (auto* instance = dynamic_cast<ObservableInstance*>(item)) {
        if (instance->instance() != nullptr)
            provider.add(instance->instance());
        return;
    }
    auto* element = dynamic_cast<ObservableContentElement*>(item);
    if (element == nullptr || element->element() == nullptr || section == nullptr)
        return;
    // The resources first: reading a content must not stand on the role
    // index.
    std::vector<KVTResource*> definitions;
    ForEach(section->findResourcesByRole(KVTResourceRole::ContentDefinition),
            [&](KVTResource* resource) { definitions.push_back(resource); });
    // The provider gets the instances of one content after another, in the order of the resources.
    // A resource whose content cannot be had is skipped.
    for (KVTResource* resource : definitions)
        if (KVTContent* content = section->getContentDefinition(resource, nullptr, true))
            GatherElementInstances(element->element(), *content, resource->objectId(), provider);
}

void ObservableUtility::gatherRenderables(Observable* observable, ObservableRenderableProvider& provider) const
{
    auto* item = dynamic_cast<ObservableContentItem*>(observable);
    if (item == nullptr)
        return;
    // The instance names its renderable directly, so no content is read.
    if (auto* instance = dynamic_cast<ObservableInstance*>(item)) {
        if (instance->instance() != nullptr && instance->instance()->renderable() != nullptr)
            provider.add(instance->instance()->renderable());
        return;
    }
    auto* element = dynamic_cast<ObservableContentElement*>(item);
    if (element == nullptr || element->element() == nullptr || element->contentManager() == nullptr)
        return;
    // Reads through the element's own content manager, which is why this gathering takes no
    // section.
    KVTContent* content = element->contentManager()->getContent(KVTString());
    if (content == nullptr)
        return;
    auto add = [&](KVTRenderable* renderable) { provider.add(renderable); };
    auto ofEntity = [&](KVTEntity* entity) { ForEach(content->findObjectsByEntity(entity), add); };
    WalkElement(element->element(), [&](KVTContentElement* each) {
        if (auto* cls = dynamic_cast<KVTClass*>(each)) {
            ForEach(content->findEntitiesByClass(cls), ofEntity);
            // Features found by class are added as they are. Unlike gatherInstances, this does not
            // go on to the objects made from a feature.
            ForEach(content->findFeaturesByClass(cls), add);
        } else if (auto* renderable = dynamic_cast<KVTRenderable*>(each)) {
            provider.add(renderable);
        } else if (auto* entity = dynamic_cast<KVTEntity*>(each)) {
            ofEntity(entity);
        }
    });
}

void ObservableUtility::gatherGraphics(Observable* observable, ObservableLookup& lookup,
                                       ObservableGraphicsProvider& provider, KVTSection* section) const
{
    auto* item = dynamic_cast<ObservableContentItem*>(observable);
    if (item == nullptr)
        return;
    // These kinds are already graphics and are handed on without a lookup. The static_cast below
    // is valid only as long as both derive from ObservableGraphics.
    if (dynamic_cast<ObservableLegacyInstance*>(item) != nullptr || dynamic_cast<ObservableInstance*>(item) != nullptr) {
        provider.add(static_cast<ObservableGraphics*>(item));
        return;
    }
    InstanceCollector instances;
    gatherInstances(observable, instances, section);
    // Removes neighbouring repeats only: A, A, B, A becomes A, B, A. The provider may still
    // receive the same graphics twice.
    instances.unique();
    for (KVTInstance* instance : instances) {
        // The surrogate wraps the same KVTInstance as the registered observable, so lessThan
        // orders neither before the other and the lookup finds the real one. An instance with
        // nothing registered is left out.
        const ObservableInstanceSurrogate surrogate(instance);
        if (auto* graphics = dynamic_cast<ObservableGraphics*>(lookup.lookup(surrogate)))
            provider.add(graphics);
    }
}

void ObservableUtility::gatherResourceIDs(Observable* observable, ObservableLookup& lookup,
                                          ObservableResourceIDProvider& provider, KVTSection* section) const
{
    auto* item = dynamic_cast<ObservableContentItem*>(observable);
    if (item == nullptr)
        return;
    // Must come before the gathering below, which would only return the same object for graphics.
    if (auto* graphics = dynamic_cast<ObservableGraphics*>(item)) {
        provider.add(graphics->resourceID());
        return;
    }
    GraphicsCollector graphics;
    gatherGraphics(observable, lookup, graphics, section);
    // Compares graphics, not their ids: two different graphics drawn by one resource hand over its
    // id twice.
    graphics.unique();
    for (ObservableGraphics* each : graphics)
        provider.add(each->resourceID());
}

void ObservableUtility::gatherGraphicsIDs(Observable* observable, ObservableGraphicsIDProvider& provider,
                                          KVTSection* section) const
{
    auto* item = dynamic_cast<ObservableContentItem*>(observable);
    if (item == nullptr)
        return;
    InstanceCollector instances;
    gatherInstances(observable, instances, section);
    instances.unique();
    // Instances take precedence. A legacy instance yields none from gatherInstances and so goes on
    // to the node text below.
    if (!instances.empty()) {
        for (KVTInstance* instance : instances)
            provider.add(instance->node());
        return;
    }
    auto* legacy = dynamic_cast<ObservableLegacyInstance*>(item);
    if (legacy == nullptr || legacy->definedObjectInstance() == nullptr)
        return;
    // SplitNodes returns numbers of its own, so the loop does not depend on the node string
    // staying alive.
    for (std::int32_t node : SplitNodes(legacy->definedObjectInstance()->getNodes()))
        provider.add(node);
}

// Turns a node list into numbers, in text order and with repeats kept: "12 7,8" gives 12, 7, 8.
std::vector<std::int32_t> ObservableUtility::SplitNodes(const KVTString& nodes)
{
    std::vector<std::int32_t> numbers;
    // A copy of the text, which ends at its first zero unit.
    std::wstring text;
    if (nodes.isFixedASCII()) {
        const char* ascii = nodes.asciiText();
        text.assign(ascii, ascii + nodes.unitCount());
    } else if (nodes.unitCount() != 0) {
        text.assign(static_cast<const wchar_t*>(nodes), nodes.unitCount());
    }
    // Without a zero unit find returns npos, the largest value, and the minimum is then the full
    // size.
    const std::size_t count = std::min(text.size(), text.find(L'\0'));
    std::size_t at = 0;
    // The first number runs up to the first space, whatever other separators it contains, and
    // ParseNode stops at the first unit that is no digit. So "5,6 7" gives 5 and 7.
    while (at < count && text[at] != L' ')
        ++at;
    // Text that starts with a space has no first run; its numbers all come from the loop below.
    if (at != 0)
        numbers.push_back(ParseNode(text.data(), at));
    while (at < count) {
        while (at < count && IsNodeSeparator(text[at]))
            ++at;
        const std::size_t start = at;
        while (at < count && !IsNodeSeparator(text[at]))
            ++at;
        // Separators at the end leave an empty run, which must not be parsed, as it would add a 0.
        if (at != start)
            numbers.push_back(ParseNode(text.data() + start, at - start));
    }
    return numbers;
}

void ObservableUtility::gatherProperties(Observable* observable, ObservablePropertiesProvider& provider) const
{
    auto* item = dynamic_cast<ObservableContentItem*>(observable);
    if (item == nullptr)
        return;
    if (auto* element = dynamic_cast<ObservableContentElement*>(item)) {
        if (element->element() != nullptr)
            AddAll(element->element()->getAllProperties(false), provider);
        return;
    }
    if (auto* instance = dynamic_cast<ObservableInstance*>(item)) {
        // The properties are those of the renderable, so all instances placed from it report the
        // same ones.
        if (instance->instance() != nullptr && instance->instance()->renderable() != nullptr)
            AddAll(instance->instance()->renderable()->getAllProperties(false), provider);
        return;
    }
    auto* legacy = dynamic_cast<ObservableLegacyInstance*>(item);
    if (legacy == nullptr || legacy->definedObjectInstance() == nullptr)
        return;
    KVTDefinedObjectInstance* instance = legacy->definedObjectInstance();
    // A stored instance takes its properties from its object definition, and without a definition
    // it reports none. Other legacy instances are asked directly.
    if (auto* stored = dynamic_cast<ObservableLegacyStoredInstance*>(legacy)) {
        if (stored->objectDefinition() == nullptr)
            return;
        // The returned container is owned here and lives until the provider has seen every
        // property, so a provider must copy what it wants to keep.
        std::unique_ptr<KVTPropertyContainer> applying(stored->objectDefinition()->getInstanceProperties(instance));
        if (applying)
            AddAll(applying->getProperties(KVTString()), provider);
        return;
    }
    AddAll(instance->getProperties(KVTString()), provider);
}

void ObservableUtility::findName(Observable* observable, ObservableNameSink* sink) const
{
    if (sink == nullptr)
        return;
    // Both casts let null through, so a null observable or one of another kind ends at the check
    // below.
    auto* legacy = dynamic_cast<ObservableLegacyInstance*>(dynamic_cast<ObservableContentItem*>(observable));
    if (legacy == nullptr || legacy->definedObjectInstance() == nullptr)
        return;
    KVTDefinedObjectInstance* instance = legacy->definedObjectInstance();
    if (auto* stored = dynamic_cast<ObservableLegacyStoredInstance*>(legacy);
        stored != nullptr && stored->objectDefinition() != nullptr) {
        std::unique_ptr<KVTPropertyContainer> applying(stored->objectDefinition()->getInstanceProperties(instance));
        // Without a usable name among the definition's properties, the search goes on in the
        // instance itself, so the sink gets one name or none.
        if (applying && FindNameIn(*applying, *sink))
            return;
    }
    FindNameIn(*instance, *sink);
}

void ObservableUtility::attachProperty(Observable* observable, KVTProperty* property, bool own) const
{
    if (property == nullptr)
        return;
    auto* item = dynamic_cast<ObservableContentItem*>(observable);
    if (item == nullptr)
        return;
    // Stays null when the wrapper holds no object; the property is then neither attached nor
    // deleted here.
    KVTPropertyContainer* container = nullptr;
    // For a placed instance the container is its renderable, so the property shows on the other
    // instances of that renderable too. For a legacy instance, stored or not, it is the
    // defined-object instance itself.
    if (auto* element = dynamic_cast<ObservableContentElement*>(item))
        container = element->element();
    else if (auto* instance = dynamic_cast<ObservableInstance*>(item))
        container = instance->instance() != nullptr ? instance->instance()->renderable() : nullptr;
    else if (auto* legacy = dynamic_cast<ObservableLegacyInstance*>(item))
        container = legacy->definedObjectInstance();
    if (container != nullptr)
        container->addProperty(property, own);
}

} // namespace ObjectFramework
