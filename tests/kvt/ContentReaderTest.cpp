/*
 * Runs small XML strings through KVTXMLParseLoop into KVTContentReader subclasses and checks what
 * their hooks receive, mostly by comparing one text log as a whole. The log pins down the order of
 * the hook calls along with the ids, property counts and unresolved reference counts at the moment
 * of delivery. A hook takes over the element it is given, so the recorder also frees what was
 * delivered. When a parse throws, the tests call abandonDocument on the reader before going on.
 * The last two tests swap the element builder, once to get another type out and once to have a
 * wrong type refused.
 */
#include "kvt/package/ContentElements.h"
#include "kvt/package/Instance.h"
#include "kvt/package/PropertySet.h"
#include "kvt/package/Resource.h"
#include "kvt/package/XMLElementBuilder.h"
#include "kvt/package/reader/ContentReader.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/presentation/ContentPresentationModelViewNode.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::Text;

namespace {

// Records what each hook receives, and owns it.
struct Recorder : KVTContentReader {
    Recorder() : KVTContentReader(nullptr, eAll) {}
    ~Recorder() override
    {
        // A child object comes before its parent in kept, because inner elements are delivered
        // first, so it is also deleted first.
        for (KVTPropertyContainer* element : kept)
            if (!owned.count(element))
                delete element;
    }
    std::string log;
    std::vector<KVTPropertyContainer*> kept;
    // Nested sets that were handed to an element with addPropertyContainer. That element deletes
    // them, so the destructor must not.
    std::set<KVTPropertyContainer*> owned;

    // Writes "kind:id/properties/references " with a trailing space. A class c with one Property
    // and classRefs "x" gives "class:c/1/1 ", because the id x is still waiting in the unresolved
    // list when the hook runs.
    void note(const std::string& what, KVTPropertyContainer* element, std::size_t references)
    {
        log += what + ":" + Text(element->id()) + "/" + std::to_string(element->propertyCount()) +
               "/" + std::to_string(references) + " ";
    }
    const char* provideVersion(const char* version) override
    {
        log += std::string("version:") + version + " ";
        return version;
    }
    KVTClass* provideClass(KVTClass* e, tUnresolvedList& u) override
    {
        note("class", e, u.size());
        kept.push_back(e);
        return e;
    }
    KVTObject* provideObject(KVTObject* e, tUnresolvedList& u) override
    {
        note("object", e, u.size());
        kept.push_back(e);
        return e;
    }
    KVTGroup* provideGroup(KVTGroup* e, tUnresolvedList& u) override
    {
        note("group", e, u.size());
        kept.push_back(e);
        return e;
    }
    KVTPropertySet* provideSharedProperty(KVTPropertySet* e, tUnresolvedList& u) override
    {
        note("shared", e, u.size());
        kept.push_back(e);
        return e;
    }
    KVTObject* provideChildObject(KVTObject* child, KVTObject* parent, tUnresolvedList& u) override
    {
        note("child", child, u.size());
        // The parent is still open at this point. Its id is already known from its start tag, but
        // its own "object" entry follows later.
        log += "parent:" + (parent ? Text(parent->id()) : std::string("none")) + " ";
        kept.push_back(child);
        return child;
    }
    KVTPropertySet* providePropertySet(KVTPropertySet* set, KVTPropertyContainer* owner,
                                       tUnresolvedList& u) override
    {
        note("set", set, u.size());
        log += "owner:" + Text(owner->id()) + " ";
        // From here on the owner holds the set. Sets are not counted as properties: an object
        // given one set and no Property still logs a property count of 0.
        owner->addPropertyContainer(set);
        owned.insert(set);
        return set;
    }
    void notifyEndOfClasses() override { log += "endClasses "; }
    void notifyEndOfDocument() override { log += "end "; }
};

// The length is passed along with the bytes, so the parse covers exactly the characters of the
// string and not its terminating zero.
void Read(KVTXMLCallback& reader, const std::string& document)
{
    KVTBufferInputStream stream(document.data(), document.size());
    KVTXMLParseLoop::parse(reader, stream);
}

} // namespace

TEST(ContentReaderTest, ElementsArriveAtTheirEndInnerFirst)
{
    Recorder recorder;
    // Covers several rules at once. Both version attributes are reported, prefixed or not, and
    // endClasses follows the class list alone. The object inside the group gets no entry of its
    // own, yet its set gs still arrives, with the enclosing group g as owner.
    Read(recorder,
         "<Content version=\"1\" kvt:version=\"2\">"
         "<Classes><Class id=\"c\" classRefs=\"x\"><Property name=\"p\"/></Class></Classes>"
         "<Objects><Object id=\"o\" entityRef=\"e\"><Properties id=\"s\" refs=\"r\"/>"
         "<Object id=\"k\"/></Object></Objects>"
         "<Groups><Group id=\"g\"><Object id=\"passed\"><Properties id=\"gs\"/></Object></Group>"
         "</Groups></Content>");
    EXPECT_EQ(recorder.log,
              "version:1 version:2 class:c/1/1 endClasses set:s/0/1 owner:o child:k/0/0 "
              "parent:o object:o/0/1 set:gs/0/0 owner:g group:g/0/0 end ");
}

// Inside an element only the three nested names count, prefixed or not;
// names that share their first letters with them are passed over.
TEST(ContentReaderTest, NestedNamesAreToldApartWhole)
{
    // Each row gives the name of the inner element and the log expected before "end ". A counted
    // Property shows as o/1/0, a set or a child object as an entry of its own, and a name passed
    // over leaves just o/0/0.
    const struct {
        const char* name;
        const char* log;
    } cases[] = {
        {"Property", "object:o/1/0 "},
        {"kvt:Property", "object:o/1/0 "},
        {"Properties", "set:n/0/0 owner:o object:o/0/0 "},
        {"Object", "child:n/0/0 parent:o object:o/0/0 "},
        {"Propert", "object:o/0/0 "},
        {"Propertys", "object:o/0/0 "},
        {"Propertie", "object:o/0/0 "},
        {"Propertiesx", "object:o/0/0 "},
        {"Prop", "object:o/0/0 "},
        {"P", "object:o/0/0 "},
        {"Objects", "object:o/0/0 "},
        {"Objec", "object:o/0/0 "},
        {"O", "object:o/0/0 "},
        {"property", "object:o/0/0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        // Every name gets the same two attributes, id and name, so a difference in the log can
        // come only from the element name.
        Read(recorder, std::string("<Content><Objects><Object id=\"o\"><") + c.name +
                           " id=\"n\" name=\"p\"/></Object></Objects></Content>");
        EXPECT_EQ(recorder.log, std::string(c.log) + "end ");
    }
}

TEST(ContentReaderTest, FilterSeesElementsFirstAndIsClearedAtTheEnd)
{
    struct Renamer : KVTContentReader {
        Renamer() : KVTContentReader(nullptr, eAll) {}
        KVTClass* provideClass(KVTClass* e, tUnresolvedList&) override
        {
            // The filter changes the element and returns it, which passes the same object on to
            // the recorder. The recorder therefore logs "renamed" and becomes the one that deletes
            // it.
            e->setId(L"renamed");
            return e;
        }
    } renamer;
    Recorder recorder;
    recorder.setFilter(&renamer);
    Read(recorder, "<Content><Classes><Class id=\"c\"/></Classes></Content>");
    EXPECT_EQ(recorder.filter(), nullptr);
    // Read without setting the filter again: the id d arrives unchanged, which shows that the end
    // of the first document removed the filter.
    Read(recorder, "<Content><Classes><Class id=\"d\"/></Classes></Content>");
    EXPECT_EQ(recorder.log, "class:renamed/0/0 endClasses end class:d/0/0 endClasses end ");
}

TEST(ContentReaderTest, AFailedDocumentLeavesNothingBehind)
{
    // The unprovided object and its set are deleted (the leak checker of
    // the asan preset watches), and the next document reads normally.
    Recorder recorder;
    // The end tag of Object does not match the open Broken. By then set s has been added to o and
    // child k has been provided, but o has not, since an element is delivered only at its end.
    EXPECT_THROW(Read(recorder, "<Content><Objects><Object id=\"o\"><Properties id=\"s\"/>"
                                "<Object id=\"k\"/><Broken></Object>"),
                 KVTIOException);
    recorder.abandonDocument();
    // Counts k alone: s went into owned, and o never reached a hook. The next document must add
    // exactly one class to this.
    const std::size_t before = recorder.kept.size();
    // The provided child was let go of by its deleted parent.
    EXPECT_EQ(static_cast<KVTObject*>(recorder.kept.back())->parentObject(), nullptr);
    Read(recorder, "<Content><Classes><Class id=\"c\"/></Classes></Content>");
    EXPECT_EQ(recorder.kept.size(), before + 1);
}

TEST(ContentReaderTest, BuilderSubclassChangesWhatIsBuilt)
{
    // Adds nothing to KVTResource. It exists so that dynamic_cast can tell an object made by the
    // builder below from a plain one.
    struct Marked : KVTResource {
        using KVTResource::KVTResource;
    };
    struct Builder : KVTXMLElementBuilder {
        KVTResource* buildResource(const char** attributes, KVTPackageReader* reader) override
        {
            auto* resource = new Marked(reader);
            // An override that creates the object itself must also parse the attributes, or the
            // resource would come back without its href.
            resource->parseAttributeList(attributes);
            return resource;
        }
    } builder;
    // Calls go through the base type, as a reader would make them, so the test depends on
    // buildResource being virtual.
    KVTXMLElementBuilder& plain = builder;
    std::unique_ptr<KVTResource> resource(plain.buildResource(Attributes{"href", "a.png"}, nullptr));
    EXPECT_NE(dynamic_cast<Marked*>(resource.get()), nullptr);
    delete plain.buildDependency(Attributes{"anything", "x"});
    tUnresolvedList unresolved;
    std::unique_ptr<KVTClass> cls(plain.buildClass(Attributes{"id", "c", "classRefs", "b"}, unresolved));
    // Building a class does not link it. The id b from classRefs is put on the unresolved list for
    // the reader to look up later.
    EXPECT_EQ(unresolved.size(), 1u);
    std::unique_ptr<KVTInstance> instance(plain.buildInstance(Attributes{"id", "i"}));
    EXPECT_EQ(Text(instance->id()), "i");
    std::unique_ptr<KVTContentPresentationResource> views(
        plain.buildContentPresentationResource(Attributes{"href", "views.xml"}, nullptr));
    EXPECT_EQ(Text(views->href()), "views.xml");
    std::unique_ptr<KVTContentPresentationModelViewNode> scene(
        plain.buildContentPresentationModelViewNode(Attributes{"id", "n", "label", "Top"}));
    EXPECT_EQ(Text(scene->id()), "n");
    EXPECT_EQ(Text(scene->label()), "Top");
}

TEST(ContentReaderTest, ABuilderOfTheWrongKindsIsRefused)
{
    // Sets made as elements, shared or nested: the own builder's are known
    // to be plain sets, another builder's are checked.
    struct Builder : KVTXMLElementBuilder {
        // Compiles because a class is also a property set, so the mismatch can be noticed only at
        // run time, when the reader takes the element back.
        KVTPropertySet* buildPropertySet(const char** attributes, tUnresolvedList& unresolved) override
        {
            return buildClass(attributes, unresolved);
        }
    };
    // One document for each route a set can take: as a shared property, and nested in an object.
    const char* const documents[] = {
        "<Content><SharedProperties><Properties id=\"s\"/></SharedProperties></Content>",
        "<Content><Objects><Object id=\"o\"><Properties id=\"s\"/></Object></Objects></Content>",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        Builder builder;
        Recorder refused;
        refused.setBuilder(&builder);
        EXPECT_TRUE(KVTTest::ThrowsKVT<KVTUnexpectedException>(
            [&] { Read(refused, document); },
            L"Incorrect element type on property container stack."));
        refused.abandonDocument();
        // The same document read with the reader's own builder must go through. Neither document
        // has a class list, so "end" can come only from notifyEndOfDocument.
        Recorder read;
        Read(read, document);
        EXPECT_NE(read.log.find("end"), std::string::npos);
    }
}
