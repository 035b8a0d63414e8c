/*
 * Checks the observable utility and its collectors against a small two-definition model and
 * hand-built instances. A test wraps model elements or instances in observables, passes them to a
 * gather call with a fresh collector, and compares the collected ids in order, repeats included.
 * Most lookups go through a section, and the graphics ones also need a registry or another lookup
 * that maps an observable to what is on show. The observables hold plain pointers into the model
 * or the parsed definition, so those fixtures are declared first and outlive them.
 */
#include "EnsembleViewer/ui/observable/ObservableUtility.h"
#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/Instance.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Property.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/ui/support/ModelSection.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ObjectFramework;
using namespace KVTToolkit;
using KVTCore::KVTString;
using KVTTest::ModelSection;
using KVTTest::Text;
using Names = std::vector<std::string>;

namespace {

const ModelSection::Definitions& kTwoDefinitions = KVTTest::ModelDefinitions;
const std::string& kContent = KVTTest::ModelContent;

// Keeps the collector's order and its repeats, so a comparison against a list of names also pins
// the order of the walk and shows whether duplicates were dropped.
Names Ids(const InstanceCollector& instances)
{
    Names ids;
    for (KVTInstance* instance : instances)
        ids.push_back(Text(instance->id()));
    return ids;
}

// The caller owns the returned instance; the tests put it into a unique_ptr at once. An empty id
// is allowed and is used for the ordering of unnamed instances.
KVTInstance* Placed(const char* id, std::int32_t node = 0)
{
    auto* instance = new KVTInstance;
    instance->setId(KVTString(id));
    instance->setNode(node);
    return instance;
}

// A defined-object instance with the given attributes.
std::unique_ptr<KVTDefinedObjectInstance> Defined(std::vector<const char*> attributes)
{
    // The attributes are a flat run of name, value, name, value, closed by a null pointer. The
    // vector is taken by value, so adding the terminator leaves the caller's list alone.
    auto instance = std::make_unique<KVTDefinedObjectInstance>();
    attributes.push_back(nullptr);
    instance->parseAttributeList(attributes.data());
    return instance;
}

// Records each name handed over, so a test can tell one name from several and sees an empty list
// when the sink was not called.
struct NameSink : ObservableNameSink {
    Names names;
    void add(const KVTString& name) override { names.push_back(Text(name)); }
};

// Answers what a function makes of the observable asked.
struct FunctionLookup : ObservableLookup {
    // Must be set before the first lookup: calling an empty std::function throws
    // std::bad_function_call.
    std::function<Observable*(const Observable&)> answer;
    Observable* lookup(const Observable& observable) override { return answer(observable); }
};

} // namespace

TEST(ObservableUtility, LessThanOrdersByKind)
{
    const ObservableUtility utility;
    // Asks in both directions. A pair of (false, false) means the two are equivalent under the
    // ordering, and (true, true) would break the strict order that sorted containers rely on.
    auto both = [&](const Observable* a, const Observable* b) {
        return std::make_pair(utility.lessThan(a, b), utility.lessThan(b, a));
    };
    // Where an address decides, the expected pair is worked out at run time, because the relative
    // position of the objects can differ from run to run.
    auto byAddress = [](const void* a, const void* b) { return std::make_pair(a < b, b < a); };

    // The ids are chosen by length: "a" and "b" have one character, "aa" has two and the last has
    // none, so both the text comparison and the fallback to addresses are reached.
    KVTClass a(L"a"), b(L"b"), longer(L"aa"), unnamed(L"");
    ObservableContentElement ea(nullptr, &a), eb(nullptr, &b), eLonger(nullptr, &longer), eUnnamed(nullptr, &unnamed);
    auto d1 = Defined({"id", "d1"}), d2 = Defined({"id", "d2"});
    // The wrappers lie in the opposite order of what they wrap.
    std::vector<std::unique_ptr<ObservableLegacyInstance>> legacy;
    legacy.push_back(std::make_unique<ObservableLegacyInstance>(d1.get(), L"g"));
    legacy.push_back(std::make_unique<ObservableLegacyInstance>(d2.get(), L"g"));
    const bool wrappersAscend = legacy[0].get() < legacy[1].get();
    if (wrappersAscend == (d1.get() < d2.get()))
        std::swap(legacy[0], legacy[1]);
    // The two blank instances share an empty id, which leaves their addresses as the one thing
    // that tells them apart.
    std::unique_ptr<KVTInstance> i1(Placed("i1")), i2(Placed("i2")), blank1(Placed("")), blank2(Placed(""));
    ObservableInstance o1(i1.get(), 0, L"g"), o2(i2.get(), 0, L"g");
    ObservableInstance ob1(blank1.get(), 0, L"g"), ob2(blank2.get(), 0, L"g");
    ObservableInstanceSurrogate surrogate(i1.get());

    EXPECT_EQ(both(&ea, &ea), std::make_pair(false, false));
    // Different kinds are ordered by the address of their ObservableContentItem base. The casts
    // matter: with several base classes the address of a base part can differ from that of the
    // whole object.
    EXPECT_EQ(both(legacy[0].get(), &ea), byAddress(static_cast<ObservableContentItem*>(legacy[0].get()),
                                                     static_cast<ObservableContentItem*>(&ea)));
    // Two legacy instances are ordered by the instances they wrap, not by the wrappers' own
    // addresses.
    EXPECT_EQ(both(legacy[0].get(), legacy[1].get()),
              byAddress(legacy[0]->definedObjectInstance(), legacy[1]->definedObjectInstance()));
    EXPECT_EQ(both(legacy[0].get(), &o1), byAddress(static_cast<ObservableContentItem*>(legacy[0].get()),
                                                     static_cast<ObservableContentItem*>(&o1)));
    // Ids of equal length are compared as text, so "a" comes before "b".
    EXPECT_EQ(both(&ea, &eb), std::make_pair(true, false));
    // With different lengths the text is not used: "aa" would sort before "b", yet the addresses
    // of the wrapped classes decide. The same holds for the empty id in the next check.
    EXPECT_EQ(both(&eb, &eLonger), byAddress(&b, &longer));
    EXPECT_EQ(both(&eUnnamed, &ea), byAddress(&unnamed, &a));
    EXPECT_EQ(both(&ea, &o1), byAddress(static_cast<ObservableContentItem*>(&ea), static_cast<ObservableContentItem*>(&o1)));
    EXPECT_EQ(both(&o2, &o1), std::make_pair(false, true));
    // Neither is less than the other, so a set sorted by this ordering treats a surrogate and the
    // real observable of one instance as the same key.
    EXPECT_EQ(both(&surrogate, &o1), std::make_pair(false, false));
    // Equal empty ids do not make two instances equivalent; the addresses of the wrapped instances
    // keep them distinct.
    EXPECT_EQ(both(&ob1, &ob2), byAddress(blank1.get(), blank2.get()));
    // The wrappers' own order is the utility's.
    EXPECT_TRUE(o1.lessThan(&o2));
    EXPECT_FALSE(o2.lessThan(&o1));
}

TEST(ObservableUtility, InstancesByKindOfElement)
{
    ModelSection model(kContent, kTwoDefinitions);
    const ObservableUtility utility;
    // Builds a new element and collector per call, so nothing carries over between calls except
    // what the model itself has loaded.
    auto gather = [&](const wchar_t* id) {
        ObservableContentElement element(&model.manager, model.element(id));
        InstanceCollector instances;
        utility.gatherInstances(&element, instances, &model.section);
        return Ids(instances);
    };
    // A class: its entities' instances, then its features'; a feature: its
    // own, then its objects'. Each resource's instances under its own id.
    EXPECT_EQ(gather(L"C"), (Names{"iO1", "iO2", "iF1", "iO1", "jO1", "jO1"}));
    EXPECT_EQ(gather(L"F"), (Names{"iF1", "iO1", "jO1"}));
    EXPECT_EQ(gather(L"E"), (Names{"iO1", "iO2", "jO1"}));
    EXPECT_EQ(gather(L"O3"), (Names{"iO3"}));
    EXPECT_EQ(gather(L"E2"), (Names{"iO3"}));
    // Groups that contain each other: each walked once.
    EXPECT_EQ(gather(L"G"), (Names{"iO3", "iO1", "jO1"}));
    // Starting from the other group swaps iO3 and iO1, while jO1 stays last.
    EXPECT_EQ(gather(L"G2"), (Names{"iO1", "iO3", "jO1"}));

    // The contents were read by the first gather; later ones read nothing.
    const int extracts = model.package.extracts;
    EXPECT_EQ(gather(L"C").size(), 6u);
    EXPECT_EQ(model.package.extracts, extracts);

    // Without a section, or for a kind that has no instances, nothing.
    ObservableContentElement element(&model.manager, model.element(L"C"));
    // Shared by both calls below: one check at the end proves that neither of them added anything.
    InstanceCollector none;
    utility.gatherInstances(&element, none, nullptr);
    ObservableGraphics graphics(L"g");
    utility.gatherInstances(&graphics, none, &model.section);
    EXPECT_TRUE(none.empty());
}

TEST(ObservableUtility, InstancesNeedAContentDefinition)
{
    // The content is the same as in the other tests but comes with an empty set of definitions, so
    // the class is found and still yields no instances.
    ModelSection model(kContent, {});
    ObservableContentElement element(&model.manager, model.element(L"C"));
    InstanceCollector instances;
    ObservableUtility().gatherInstances(&element, instances, &model.section);
    EXPECT_TRUE(instances.empty());
}

// The walk of a content element: objects and features, in the primary
// content of its manager.
TEST(ObservableUtility, Renderables)
{
    ModelSection model(kContent, kTwoDefinitions);
    const ObservableUtility utility;
    // Takes the base type, so the same helper serves content elements and the placed instance at
    // the end.
    auto gather = [&](Observable* observable) {
        RenderableCollector renderables;
        utility.gatherRenderables(observable, renderables);
        Names ids;
        for (KVTRenderable* renderable : renderables)
            ids.push_back(Text(renderable->id()));
        return ids;
    };
    auto element = [&](const wchar_t* id) { return ObservableContentElement(&model.manager, model.element(id)); };
    // Named variables rather than temporaries, because the gather call needs the address of an
    // observable.
    ObservableContentElement c = element(L"C"), f = element(L"F"), e = element(L"E"), o = element(L"O3"),
                             g = element(L"G");
    // A feature contributes itself and not its objects, unlike the walk for instances, where F
    // also brings in the instances of its objects. Here O1 and O2 come from the entity.
    EXPECT_EQ(gather(&c), (Names{"O1", "O2", "F"}));
    EXPECT_EQ(gather(&f), (Names{"F"}));
    EXPECT_EQ(gather(&e), (Names{"O1", "O2"}));
    EXPECT_EQ(gather(&o), (Names{"O3"}));
    EXPECT_EQ(gather(&g), (Names{"O3", "O1"}));

    InstanceCollector instances;
    utility.gatherInstances(&o, instances, &model.section);
    ASSERT_EQ(instances.size(), 1u);
    // The instance was gathered from the section, and its observable leads back to the object it
    // places, O3. The size check above guards the index.
    ObservableInstance placed(instances.values()[0], 0, L"g");
    EXPECT_EQ(gather(&placed), (Names{"O3"}));
}

// Graphics, their resource ids and node numbers, through the presenter's
// registry of observables.
TEST(ObservableUtility, GraphicsResourceIdsAndNodes)
{
    ModelSection model(kContent, kTwoDefinitions);
    const ObservableUtility utility;
    ObservableContentElement entity(&model.manager, model.element(L"E"));
    InstanceCollector instances;
    utility.gatherInstances(&entity, instances, &model.section);
    ASSERT_EQ(Ids(instances), (Names{"iO1", "iO2", "jO1"}));

    // The registry knows the graphics of iO1 only.
    OvObservableRegistry registry;
    // The first instance is iO1, as the assertion above has established. L"RG" is the resource id
    // that the later checks expect back.
    ObservableInstance shown(instances.values()[0], 7, L"RG");
    ASSERT_TRUE(registry.add(&shown));
    GraphicsCollector graphics;
    // The entity has three instances, but the registry answers for one of them; the other two are
    // left out without an error.
    utility.gatherGraphics(&entity, registry, graphics, &model.section);
    EXPECT_EQ(graphics.values(), std::vector<ObservableGraphics*>{&shown});
    ResourceIDCollector ids;
    utility.gatherResourceIDs(&entity, registry, ids, &model.section);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(Text(ids.values()[0]), "RG");

    // What the lookup answers that is not graphics is not handed over.
    FunctionLookup elements;
    // Answers with the entity whatever is asked, which is an observable but not graphics.
    elements.answer = [&](const Observable&) -> Observable* { return &entity; };
    GraphicsCollector nothing;
    utility.gatherGraphics(&entity, elements, nothing, &model.section);
    EXPECT_TRUE(nothing.empty());

    // Graphics that also is an instance: exactly its own id.
    ResourceIDCollector own;
    // The same misleading lookup is passed on purpose: for an observable that is itself graphics
    // the answer is its own id, whatever the lookup would say.
    utility.gatherResourceIDs(&shown, elements, own, &model.section);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(Text(own.values()[0]), "RG");
    GraphicsCollector itself;
    utility.gatherGraphics(&shown, elements, itself, &model.section);
    EXPECT_EQ(itself.values(), std::vector<ObservableGraphics*>{&shown});

    GraphicsIDCollector nodes;
    utility.gatherGraphicsIDs(&entity, nodes, &model.section);
    // The numbers follow the order of the instances: 11 for iO1, 12 for iO2 and 21 for jO1. No
    // registry is involved, so instances without graphics on show count too.
    EXPECT_EQ(nodes.values(), (std::vector<std::int32_t>{11, 12, 21}));
    GraphicsIDCollector one;
    utility.gatherGraphicsIDs(&shown, one, &model.section);
    // The node comes from the wrapped instance; the 7 given to the observable's constructor plays
    // no part.
    EXPECT_EQ(one.values(), std::vector<std::int32_t>{11});

    // A deleted observable leaves the registry.
    {
        // The inner scope ends the observable's life while the registry still exists, so the count
        // goes from 2 back to 1 without an explicit removal.
        ObservableInstance gone(instances.values()[1], 0, L"RG2");
        registry.add(&gone);
        EXPECT_EQ(registry.size(), 2u);
    }
    EXPECT_EQ(registry.size(), 1u);
}

// Without instances, a legacy instance's "nodes" text gives the numbers.
TEST(ObservableUtility, NodesOfALegacyInstance)
{
    struct Case {
        const char* nodes;
        std::vector<std::int32_t> numbers;
    };
    // The expected numbers follow one rule: while a space remains, a piece runs up to that space,
    // and commas, tabs and line ends divide only the text after the last space. A piece is read as
    // a leading number and the rest of it is dropped. So "12,13 14" splits into "12,13" and "14"
    // and gives 12 and 14, while in "12 14,15\t7" the comma and tab come after the last space and
    // all four numbers survive. Empty pieces are skipped, but "x" counts as 0.
    const std::vector<Case> cases = {
        {"12 14,15\t7", {12, 14, 15, 7}},
        {"  12,,15", {12, 15}},
        {"", {}},
        {"12,13 14", {12, 14}},
        {"5\n\n-6 x +7", {5, 0, 7}},
        {"5 \n-6\r", {5, -6}},
        {"99999999999 -99999999999 4294967297", {INT_MAX, INT_MIN, INT_MAX}},
    };
    const ObservableUtility utility;
    for (const Case& c : cases) {
        auto defined = Defined({"id", "d", "nodes", c.nodes});
        ObservableLegacyInstance legacy(defined.get(), L"g");
        GraphicsIDCollector nodes;
        // The null section leaves the instance's own text as the source of the numbers.
        utility.gatherGraphicsIDs(&legacy, nodes, nullptr);
        // Numbers out of range stop at the limits instead of wrapping: 4294967297 is 2 to the 32nd
        // plus 1 and would wrap to 1, but INT_MAX is expected.
        EXPECT_EQ(nodes.values(), c.numbers) << c.nodes;
        EXPECT_EQ(ObservableUtility::SplitNodes(defined->getNodes()), c.numbers) << c.nodes;
    }
}

namespace {

// The texts are pasted in without escaping, so they must not contain quotes, ampersands or angle
// brackets.
std::string Property(const char* name, const char* value)
{
    return std::string("<Property name=\"") + name + "\" value=\"" + value + "\"/>";
}

// An object definition whose object carries a "Name", and an instance of it
// with its own "name".
struct Definitions {
    KVTObjectDefinition definition{nullptr};
    Definitions()
    {
        // Instance "i" refers to the object and so can receive its "Name"; instance "blank" refers
        // to none and has three name-like properties, the first of them empty.
        const std::string document = "<ObjectDefinition><Objects><Object id=\"o\"><Properties>" +
                                     Property("Name", "Valve") + "</Properties></Object></Objects>"
                                     "<Instances><Instance id=\"i\" object=\"o\" nodes=\"1\"><Properties>" +
                                     Property("name", "lower") + Property("_name", "") +
                                     "</Properties></Instance>"
                                     "<Instance id=\"blank\"><Properties>" + Property("Name", "") +
                                     Property("_name", "under") + Property("name", "later") +
                                     "</Properties></Instance></Instances></ObjectDefinition>";
        KVTCore::KVTBufferInputStream stream(document.data(), document.size());
        KVTXMLParseLoop::parse(definition, stream);
    }
    // The result points into the parsed definition, so it must not be freed or used after this
    // object is gone.
    KVTDefinedObjectInstance* instance(const wchar_t* id) { return definition.findInstance(id); }
};

} // namespace

TEST(ObservableUtility, Names)
{
    Definitions d;
    const ObservableUtility utility;
    auto name = [&](Observable* observable) {
        NameSink sink;
        utility.findName(observable, &sink);
        return sink.names;
    };
    // Both wrap the same instance, but the stored form also carries the definition and so sees
    // what the object contributes: "Valve" for the one, the instance's own "lower" for the other.
    ObservableLegacyStoredInstance stored(d.instance(L"i"), &d.definition, L"g");
    ObservableLegacyInstance plain(d.instance(L"i"), L"g");
    ObservableLegacyInstance blank(d.instance(L"blank"), L"g");
    // The definition's list first: there "Name" comes before "name".
    EXPECT_EQ(name(&stored), Names{"Valve"});
    EXPECT_EQ(name(&plain), Names{"lower"});
    // Empty values are passed over.
    EXPECT_EQ(name(&blank), Names{"under"});
    KVTClass cls(L"c");
    ObservableContentElement element(nullptr, &cls);
    EXPECT_TRUE(name(&element).empty());
    // A null sink must be tolerated; the check is simply that the call returns.
    utility.findName(&stored, nullptr);
}

TEST(ObservableUtility, PropertiesAndAttaching)
{
    ModelSection model(kContent, kTwoDefinitions);
    const ObservableUtility utility;
    ObservableContentElement object(&model.manager, model.element(L"O1"));
    PropertiesCollector properties;
    utility.gatherProperties(&object, properties);
    ASSERT_NE(properties.find(L"mass", L"c"), nullptr);
    EXPECT_EQ(Text(properties.find(L"mass", L"c")->value()), "3");

    // Attached to the element, to an instance's renderable, to a legacy
    // instance's container.
    KVTProperty colour(L"colour", L"red", L"c", L"", L"");
    utility.attachProperty(&object, &colour, false);
    // Looks at the model's own element rather than at a collector, which proves that the
    // attachment reached the element behind the observable.
    EXPECT_NE(model.element(L"O1")->findProperty(L"colour", L"c"), nullptr);
    InstanceCollector instances;
    ObservableContentElement o2(&model.manager, model.element(L"O2"));
    utility.gatherInstances(&o2, instances, &model.section);
    ASSERT_EQ(instances.size(), 1u);
    ObservableInstance placed(instances.values()[0], 0, L"g");
    utility.attachProperty(&placed, &colour, false);
    // O2 had the property attached through its placed instance, so it lands on the object and
    // would be seen through other instances of O2 as well.
    EXPECT_NE(model.element(L"O2")->findProperty(L"colour", L"c"), nullptr);
    PropertiesCollector ofPlaced;
    utility.gatherProperties(&placed, ofPlaced);
    EXPECT_NE(ofPlaced.find(L"colour", L"c"), nullptr);

    Definitions d;
    ObservableLegacyInstance legacy(d.instance(L"i"), L"g");
    utility.attachProperty(&legacy, &colour, false);
    EXPECT_NE(d.instance(L"i")->findProperty(L"colour", L"c"), nullptr);
    PropertiesCollector ofLegacy;
    utility.gatherProperties(&legacy, ofLegacy);
    EXPECT_NE(ofLegacy.find(L"colour", L"c"), nullptr);
    // The instance has a "name" but no "Name", so this also shows that property names are matched
    // with regard to case.
    EXPECT_EQ(ofLegacy.find(L"Name", L""), nullptr);
    // The stored form: what the definition applies, the object's "Name" too.
    ObservableLegacyStoredInstance stored(d.instance(L"i"), &d.definition, L"g");
    PropertiesCollector ofStored;
    utility.gatherProperties(&stored, ofStored);
    ASSERT_NE(ofStored.find(L"Name", L""), nullptr);
    EXPECT_EQ(Text(ofStored.find(L"Name", L"")->value()), "Valve");
    // Graphics alone has no container: the property stays the caller's.
    ObservableGraphics graphics(L"g");
    utility.attachProperty(&graphics, &colour, false);
}

TEST(ObservableCollectors, KeepCopiesAndDropOnlyNeighbours)
{
    PropertiesCollector properties;
    properties.add(KVTProperty(L"n", L"first", L"c", L"", L""));
    // Same name and category as the one before: adding neither replaces nor rejects, and a search
    // returns the earliest match.
    properties.add(KVTProperty(L"n", L"second", L"c", L"", L""));
    properties.add(KVTProperty(L"n", L"other", L"d", L"", L""));
    EXPECT_EQ(properties.properties().size(), 3u);
    EXPECT_EQ(Text(properties.find(L"n", L"c")->value()), "first");
    EXPECT_EQ(Text(properties.find(L"n", L"d")->value()), "other");
    EXPECT_EQ(properties.find(L"n", L"e"), nullptr);
    EXPECT_EQ(properties.find(L"m", L"c"), nullptr);

    GraphicsIDCollector nodes;
    for (std::int32_t node : {1, 1, 2, 1, 1, 3})
        nodes.add(node);
    // Works like std::unique without a sort: 1, 1, 2, 1, 1, 3 becomes 1, 2, 1, 3. To remove all
    // repeats, equal values must already stand next to each other.
    nodes.unique();
    EXPECT_EQ(nodes.values(), (std::vector<std::int32_t>{1, 2, 1, 3}));
    ResourceIDCollector ids;
    ids.add(L"a");
    ids.add(L"a");
    ids.unique();
    EXPECT_EQ(ids.size(), 1u);
}

TEST(ObservableCollectors, NonGraphicsObservables)
{
    KVTClass cls(L"c");
    ObservableContentElement element(nullptr, &cls);
    ObservableGraphics graphics(L"g");
    // Wraps no instance; sorting it into a set and filtering it must work without one.
    ObservableInstanceSurrogate surrogate(nullptr);
    ObservableSet source{&element, &graphics, &surrogate}, destination;
    CollectNonGraphicsObservables(source, destination);
    // The surrogate is dropped together with the graphics, so just the content element is left.
    EXPECT_EQ(destination, ObservableSet{&element});
    ObjectHandleSet handles{OvObjectHandle(&element), OvObjectHandle(&graphics)}, kept;
    CollectNonGraphicsObservables(handles, kept);
    EXPECT_EQ(kept, ObjectHandleSet{OvObjectHandle(&element)});
}
