// Observables over a package read from a file: a model section with two
// content definitions and an object definition, its content's elements and
// legacy instances, the registry of a presenter, and the observer fed by a
// processor's dispatcher.
#include "EnsembleViewer/ui/observable/ObservableUtility.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/Instance.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Property.h"
#include "kvt/package/Section.h"
#include "kvtapp/Section.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtapp/support/DocumentRun.h"
#include "tests/ui/support/ModelSection.h"
#include "tests/ui/support/ObserverProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ObjectFramework;
using namespace KVTToolkit;
using KVTTest::ObserverChange;
using KVTTest::Text;
using Names = std::vector<std::string>;

namespace {

// Builds the package in memory: the content "c" and a section "M" that holds one content
// definition for each entry of ModelDefinitions plus the object definition R3. The literal ids
// here are the ones the test looks up later.
KVTTest::PackageBuilder ModelPackage()
{
    std::vector<KVTTest::PackageResource> resources;
    for (const auto& [objectId, document] : KVTTest::ModelDefinitions) {
        KVTTest::PackageResource definition{"M\\" + objectId + ".xml", "content definition"};
        definition.element = "ContentResource";
        definition.objectId = objectId;
        // Ties the definition to the content "c" declared below, so the two ids must stay the
        // same.
        definition.contentIds = "c";
        definition.data = document;
        resources.push_back(definition);
    }
    KVTTest::PackageResource definitions{"M\\od.xml", "object definition"};
    definitions.objectId = "R3";
    // The data carries its edge cases with it: v1 separates its nodes with both a space and a
    // comma, v2 has an empty list, and the object's "Name" differs from the instance's "name".
    definitions.data = "<ObjectDefinition><Objects><Object id='valve'><Properties>"
                       "<Property name='Name' value='Valve'/></Properties></Object></Objects>"
                       "<Instances><Instance id='v1' object='valve' nodes='3 4,5'>"
                       "<Properties><Property name='name' value='V-101'/></Properties></Instance>"
                       "<Instance id='v2' object='valve' nodes=''/></Instances></ObjectDefinition>";
    resources.push_back(definitions);
    return KVTTest::PackageBuilder()
        .content("c", KVTTest::ModelContent)
        .section("M", KVTTest::CorpusType, resources);
}

// Records every name it is given, in order, so a test also notices a name that is reported twice.
struct PackageNameSink : ObservableNameSink {
    Names names;
    void add(const KVTCore::KVTString& name) override { names.push_back(Text(name)); }
};

} // namespace

// Follows one model through the layers: package to section and content, elements to instances,
// graphics and resources, then handles through the observer. Later steps reuse the wrappers made
// earlier, so these have to stay alive to the end.
TEST(ObservablePackage, ObservablesLeadIntoTheModel)
{
    KVTTest::DocumentRun run(ModelPackage());
    ASSERT_TRUE(run.document->load());
    // Stays null when no section is called "M", which the assertion after the loop catches before
    // the pointer is used.
    KVTSection* section = nullptr;
    std::unique_ptr<KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>> walk(
        run.document->getSections(false));
    for (; walk && walk->valid(); walk->next())
        if (Text(walk->get()->toolkitSection()->name()) == "M")
            section = walk->get()->toolkitSection();
    ASSERT_NE(section, nullptr);
    KVTContentManager* manager = section->contentManager();
    ASSERT_NE(manager, nullptr);
    KVTContent* content = manager->getContent(L"c");
    ASSERT_NE(content, nullptr);
    // Loading the document may or may not have loaded the content already, and the element lookups
    // below need it loaded.
    if (!content->loaded())
        content->load(nullptr, 0xFFF);
    // Wraps the element with the given id and passes ownership to the caller. The lookup result
    // goes in unchecked, so the assertion on cls guards against an id that is not found.
    auto element = [&](const wchar_t* id) {
        return std::make_unique<ObservableContentElement>(manager, content->findElement(id));
    };
    auto cls = element(L"C"), entity = element(L"E"), object = element(L"O1"),
         group = element(L"G");
    ASSERT_NE(cls->element(), nullptr);

    const ObservableUtility utility;
    // Instances in both content definitions, the second one's under its own id.
    InstanceCollector instances;
    utility.gatherInstances(cls.get(), instances, section);
    Names ids;
    for (KVTInstance* instance : instances)
        ids.push_back(Text(instance->id()));
    // The collector keeps repeats and the order of the walk: iO1 and jO1 both occur twice. Code
    // that needs each instance once has to call unique() itself, as the registry part below does.
    EXPECT_EQ(ids, (Names{"iO1", "iO2", "iF1", "iO1", "jO1", "jO1"}));
    EXPECT_TRUE(content->hasSectionContent(L"R1"));
    EXPECT_TRUE(content->hasSectionContent(L"R2"));
    InstanceCollector ofSkid;
    utility.gatherInstances(group.get(), ofSkid, section);
    // The walk can also start from a group, and then yields three instances instead of the six
    // found from the class.
    EXPECT_EQ(ofSkid.size(), 3u);

    GraphicsIDCollector nodes;
    utility.gatherGraphicsIDs(entity.get(), nodes, section);
    EXPECT_EQ(nodes.values(), (std::vector<std::int32_t>{11, 12, 21}));

    // The presenter registers one graphics wrapper per instance, with the
    // resource that draws it.
    OvObservableRegistry registry;
    // Owns the wrappers while the registry is in use, as the registry is handed plain pointers.
    // They are allocated one by one, so those pointers stay valid when the vector grows.
    std::vector<std::unique_ptr<ObservableInstance>> shown;
    InstanceCollector all;
    utility.gatherInstances(cls.get(), all, section);
    // The gathered list holds repeats, and a wrapper for each entry would register the same
    // instance more than once.
    all.unique();
    for (KVTInstance* instance : all) {
        // Only jO1 is given G2; the other instances get G1. That is where the mix of ids expected
        // below comes from.
        const wchar_t* resource = Text(instance->id()) == "jO1" ? L"G2" : L"G1";
        shown.push_back(std::make_unique<ObservableInstance>(instance, 0, resource));
        registry.add(shown.back().get());
    }
    ResourceIDCollector resources;
    utility.gatherResourceIDs(entity.get(), registry, resources, section);
    Names resourceIds;
    for (const KVTCore::KVTString& id : resources)
        resourceIds.push_back(Text(id));
    // One id a graphics: neighbouring graphics are dropped, not equal ids.
    EXPECT_EQ(resourceIds, (Names{"G1", "G1", "G2"}));

    PropertiesCollector properties;
    utility.gatherProperties(object.get(), properties);
    // Checked first because the next line reads through the result.
    ASSERT_NE(properties.find(L"mass", L"c"), nullptr);
    EXPECT_EQ(Text(properties.find(L"mass", L"c")->value()), "3");

    // Legacy instances of the section's object definition.
    std::unique_ptr<KVTObjectDefinition> definition(section->getObjectDefinition());
    ASSERT_NE(definition, nullptr);
    ObservableLegacyStoredInstance valve(definition->findInstance(L"v1"), definition.get(), L"R3");
    ObservableLegacyStoredInstance bare(definition->findInstance(L"v2"), definition.get(), L"R3");
    GraphicsIDCollector valveNodes, bareNodes;
    utility.gatherGraphicsIDs(&valve, valveNodes, section);
    utility.gatherGraphicsIDs(&bare, bareNodes, section);
    // "3 4,5" gives three nodes, so a space and a comma separate alike. The empty list of v2 gives
    // no node at all, not a node 0.
    EXPECT_EQ(valveNodes.values(), (std::vector<std::int32_t>{3, 4, 5}));
    EXPECT_TRUE(bareNodes.empty());
    PackageNameSink name;
    utility.findName(&valve, &name);
    // The name comes from the object that the instance refers to. The instance's own "name",
    // V-101, is not reported, neither instead of it nor as a second entry.
    EXPECT_EQ(name.names, Names{"Valve"});

    // Picks and requests on a processor's dispatcher come back as exactly
    // the changes.
    ObjectObserverImpl observer;
    KVTApplicationFramework::KVTAppMessageDispatcher processor;
    // Connects the two ends: messages enter at the processor's dispatcher, and the probe listens
    // on the observer's own. Both must be in place before the first pick, or its change would go
    // unrecorded.
    observer.registerHandlers(processor);
    KVTTest::ObserverProbe probe(observer.dispatcher());
    const ObjectHandle hEntity = OvObjectHandle(entity.get()), hValve = OvObjectHandle(&valve),
                       hGroup = OvObjectHandle(group.get());
    // The sets overlap in the valve on purpose. Going from the first to the second should release
    // the entity and add the group, with no change reported for the valve.
    const ObjectHandleSet first{hEntity, hValve}, second{hValve, hGroup};
    ObjectsPickedMessage pick1(first, 0, true);
    DispatchToHandlers(pick1, processor);
    ObjectsPickedMessage pick2(second, 3, true);
    DispatchToHandlers(pick2, processor);
    ObjectsTransparencyRequestMessage transparent(true, &second, 3);
    DispatchToHandlers(transparent, processor);
    ObjectsVisibilityRequestMessage hide(false, &first, 3);
    DispatchToHandlers(hide, processor);
    auto set = ObserverChange::Set;
    // Four messages give five lines, because the second pick splits in two. The entity is released
    // in view 0, where it had been picked, and the group is added in view 3; both lines carry the
    // new selection as their first set. The transparency and visibility requests come through with
    // their flag, set and view unchanged.
    EXPECT_EQ(probe.lines(),
              (Names{"selection true " + set(first) + " " + set(first) + " 0 true",
                     "selection false " + set(second) + " " + set({hEntity}) + " 0 true",
                     "selection true " + set(second) + " " + set({hGroup}) + " 3 true",
                     "transparency true " + set(second) + " 3", "visibility false " + set(first) + " 3"}));
    // The control keeps the picked objects that are not graphics.
    ObjectHandleSet kept;
    const SelectedObjectAttribute selected;
    // The selection is now the valve and the group. The valve is a graphics observable and is left
    // out, so the group's handle alone remains.
    CollectNonGraphicsObservables(observer.getObjects(&selected, 0), kept);
    EXPECT_EQ(kept, ObjectHandleSet{hGroup});
    // Done while the observer and the dispatcher both still exist, so neither is left connected to
    // one that is gone.
    observer.unregisterHandlers(processor);
}
