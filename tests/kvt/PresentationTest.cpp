/*
 * Builds presentations, views, nodes and property references in memory and checks how they are
 * parsed, owned and written. Most tests fill an object through a constructor, setters or
 * parseAttributeList, then compare the exact XML that WrittenXML returns for a set of form flags.
 * The rest follow ownership: containers take raw pointers made with new, so a test deletes an
 * element itself only after removing it with false. Writing can change an object by filling in an
 * empty id, so such ids are read only after the first write.
 */
#include "kvt/package/ContentElements.h"
#include "kvt/package/Resource.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationNode.h"
#include "kvt/presentation/PropertyReference.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::Text;
using KVTTest::ThrowsKVT;
using KVTTest::WrittenXML;

namespace {

// Selects the form in which these elements appear. Under eDescriptor alone nodes and presentations
// give an empty string, as property references do under eContent | eDescriptor.
constexpr std::uint32_t ePresentation = eContentPresentation;

// Joins the elements as "id:label" with commas, in iterator order, so one string comparison checks
// content and order together. An element without an id but labelled a shows as ":a", one with id
// red and no label as "red:".
template <class T>
std::string IdsAndLabels(KVTIterator<T*>* iterator)
{
    // Takes over the iterator, so callers can pass the result of getNodes or getPresentations
    // straight in.
    KVTPointer<KVTIterator<T*>> owned(iterator);
    std::string out;
    // A null iterator skips the loop and gives the same empty string as an iterator with nothing
    // in it.
    for (; iterator && iterator->valid(); iterator->next())
        out += (out.empty() ? "" : ",") + Text(iterator->get()->id()) + ":" +
               Text(iterator->get()->label());
    return out;
}

// Counts its deletions.
class CountedNode : public KVTContentPresentationNode {
public:
    // Takes only the id and leaves the label empty, which is why these nodes are listed as "red:"
    // and "blue:".
    CountedNode(const wchar_t* id, int& deleted) : KVTContentPresentationNode(L"", id), _deleted(deleted) {}
    ~CountedNode() override { ++_deleted; }

private:
    // Refers to a counter in the test, which must outlive the node because the destructor writes
    // to it.
    int& _deleted;
};

// Keeps an index over its presentations, as the presentation resource does.
class IndexedPresentations : public KVTContentPresentationContainer {
public:
    // Borrowed pointers: the container owns the presentations, so each entry has to go before its
    // presentation is deleted.
    std::vector<KVTContentPresentation*> index;
    std::vector<std::string> left;

protected:
    void _adopt(KVTContentPresentation* presentation) override
    {
        // The base class adopts first, so if it throws, the index gains no entry.
        KVTContentPresentationContainer::_adopt(presentation);
        index.push_back(presentation);
    }
    // Runs both when a presentation is replaced by another with its id and when it is removed.
    // Reading the label proves that the object still exists at this point; the index entry is then
    // erased by comparing pointers alone.
    void _leaving(KVTContentPresentation* presentation) override
    {
        left.push_back(Text(presentation->label())); // still alive here
        std::erase(index, presentation);
    }
};

} // namespace

TEST(PresentationContainers, AnElementLeavingIsDroppedFromIndexesBeforeItGoes)
{
    IndexedPresentations container;
    KVTContentPresentation* old = new KVTContentPresentation(L"old", L"p");
    container.addPresentation(old);
    container.addPresentation(new KVTContentPresentation(L"other", L"q"));
    KVTContentPresentation* replacement = new KVTContentPresentation(L"new", L"p");
    // Shares the id p with the first presentation, so adding it pushes that one out through
    // _leaving.
    container.addPresentation(replacement);
    EXPECT_EQ(container.left, std::vector<std::string>{"old"});
    // The index and the container disagree on order by design of the test class: the index appends
    // newcomers and so holds other, new, while the container puts the replacement in the old one's
    // place and lists p before q.
    ASSERT_EQ(container.index.size(), 2u);
    EXPECT_EQ(container.index[1], replacement);
    EXPECT_EQ(IdsAndLabels(container.getPresentations()), "p:new,q:other");
    EXPECT_EQ(replacement->container(), &container);
    // With true the container also frees the presentation, so from here on only the recorded label
    // is compared and the pointer is not used.
    container.removePresentation(replacement, true);
    EXPECT_EQ(container.left, (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(container.index.size(), 1u);
}

// Covers which attribute wins. A setId makes the schemaId beside it disappear, the first of a
// repeated attribute counts, and an id in the list overrides the one given to the constructor, so
// "r" becomes "given" and not "later".
TEST(PropertyReference, ParsesWithSetIdWinning)
{
    // One row: a flat list of attribute names and values in turn, and the exact element expected
    // after parsing it.
    struct Case {
        Attributes attributes;
        const char* written;
    } cases[] = {
        {{"setId", "S1", "schemaId", "X", "name", "N"},
         "<PropertyReference id=\"r\" setId=\"S1\" name=\"N\"/>"},
        {{"schemaId", "X", "name", "N", "category", "K", "label", "L", "label", "second"},
         "<PropertyReference id=\"r\" schemaId=\"X\" name=\"N\" category=\"K\" label=\"L\"/>"},
        {{"name", "N", "id", "given", "id", "later"}, "<PropertyReference id=\"given\" name=\"N\"/>"},
    };
    for (Case& c : cases) {
        KVTPropertyReference reference(L"r");
        reference.parseAttributeList(c.attributes);
        EXPECT_EQ(WrittenXML(reference, ePresentation), c.written);
        EXPECT_EQ(WrittenXML(reference, eContent | eDescriptor), "");
    }
    // Rows that must be refused. A missing set or schema id is fine, as the name-only row above
    // shows, but one that is present and empty is an error, and so is a missing name.
    struct Refusal {
        Attributes attributes;
        const wchar_t* message;
    } refusals[] = {
        {{"label", "L"}, L"A non-null property name must be provided"},
        {{"setId", "", "name", "N"}, L"A non-null property set id must be provided"},
        {{"schemaId", "", "name", "N"}, L"A non-null property schema id must be provided"},
    };
    for (Refusal& r : refusals) {
        KVTPropertyReference reference;
        // Gives the reference a known state first, so the check after the throw can tell that a
        // refused list leaves the earlier set id untouched.
        reference.setReferenceWithSetID(L"keep", L"n", L"", L"");
        EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
            [&] { reference.parseAttributeList(r.attributes); }, r.message));
        EXPECT_EQ(reference.propertySetID(), L"keep");
    }
    KVTPropertyReference reference;
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { reference.parseAttributeList(nullptr); }, L"No attributes provided"));
    reference.setReferenceWithSetID(L"S", L"n", L"", L"");
    // Switching to a reference by name alone must clear the set id stored by the call before. The
    // two lengths are unsigned, so a sum of 0 means both ids are empty.
    reference.setReference(L"n", L"c", L"l");
    EXPECT_EQ(reference.propertySetID().unitCount() + reference.propertySchemaID().unitCount(), 0u);
    // An empty id is given one on write and kept.
    std::string first = WrittenXML(reference, ePresentation);
    // Only the length of a generated id is checked here, not its text. The second write must then
    // repeat the first exactly, which it could not do if a fresh id were made each time.
    ASSERT_EQ(reference.id().unitCount(), 22u);
    EXPECT_EQ(WrittenXML(reference, ePresentation), first);
}

TEST(PresentationContainers, ReplaceByIdInPlaceAndDestroyTheOld)
{
    // Declared before view and therefore destroyed after it: the view still deletes red and blue
    // at the end of the test, and their destructors write to this counter.
    int deleted = 0;
    KVTContentPresentationView view(L"V", L"v");
    KVTContentPresentationNode* oldGreen = new CountedNode(L"green", deleted);
    view.addNode(new CountedNode(L"red", deleted));
    view.addNode(oldGreen);
    view.addNode(new CountedNode(L"blue", deleted));
    KVTContentPresentationNode* newGreen = new KVTContentPresentationNode(L"new", L"green");
    // Same id as oldGreen, so the old node is deleted, which makes the count 1, and the new one
    // takes the middle position instead of going to the end.
    view.addNode(newGreen);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(IdsAndLabels(view.getNodes()), "red:,green:new,blue:");
    EXPECT_EQ(newGreen->parentContainer(), &view);
    view.addNode(newGreen); // already here: stays
    EXPECT_EQ(IdsAndLabels(view.getNodes()), "red:,green:new,blue:");
    // Empty ids do not count as equal: both nodes stay, side by side at the end of the list.
    view.addNode(new KVTContentPresentationNode(L"a", L""));
    view.addNode(new KVTContentPresentationNode(L"b", L""));
    EXPECT_EQ(IdsAndLabels(view.getNodes()), "red:,green:new,blue:,:a,:b");
    // With false the node is handed back alive and the test must delete it. Its parentContainer
    // still names the view, so a non-null parent does not prove that a node is held.
    view.removeNode(newGreen, false);
    EXPECT_EQ(newGreen->parentContainer(), &view);
    delete newGreen;

    KVTContentPresentation presentation(L"P", L"p");
    KVTContentPresentationView* v1 = new KVTContentPresentationView(L"1", L"v1");
    presentation.addView(v1);
    EXPECT_EQ(v1->container(), &presentation);
    // Unlike a node, a view has its container cleared when it is removed, even though it is not
    // deleted.
    presentation.removeView(v1, false);
    EXPECT_EQ(v1->container(), nullptr);
    // Removing null is accepted and does nothing, whereas the add methods below refuse null with
    // an exception.
    presentation.removeView(nullptr, true);
    delete v1;

    // Stores each call as a std::function so that methods of different classes can share one loop.
    struct Refusal {
        std::function<void()> add;
        const wchar_t* message;
    } refusals[] = {
        {[&] { presentation.addView(nullptr); }, L"A non-null view must be provided"},
        {[&] { view.addNode(nullptr); }, L"A non-null node must be provided"},
        {[&] { view.addPropertyReference(nullptr); },
         L"A non-null property reference must be provided"},
        {[&] { KVTContentPresentationContainer().addPresentation(nullptr); },
         L"A non-null presentation must be provided"},
    };
    for (Refusal& r : refusals)
        EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(r.add, r.message));
}

TEST(PresentationContainers, DeepNodeTreesAreFreedWithoutRecursion)
{
    KVTContentPresentationNode* root = new KVTContentPresentationNode(L"", L"root");
    KVTContentPresentationNode* at = root;
    // Builds a single chain of 200,001 nodes, with at naming the deepest one. Freeing that many
    // levels by nested destructor calls could exhaust the stack.
    for (int i = 0; i < 200000; ++i) {
        KVTContentPresentationNode* child = new KVTContentPresentationNode();
        at->addChildNode(child);
        at = child;
    }
    // Writing has a depth limit and ends in an exception. The tree must survive that intact, since
    // the delete below still has to free the whole chain.
    EXPECT_TRUE(ThrowsKVT<KVTOverflowException>([&] { WrittenXML(*root, ePresentation); },
                                                 L"Elements are nested too deeply"));
    delete root;
}

TEST(PresentationNode, ParsesAndWrites)
{
    // Flags are true only for the exact text "true": "True" and "1" leave them off, and a flag
    // that is off is not written. In the second row the first exclusivity wins over the later
    // "false".
    struct Case {
        Attributes attributes;
        const char* written;
    } cases[] = {
        {{"id", "n", "label", "L", "exclusivity", "True", "hidden", "true", "defaultIconURI", "d"},
         "<Node id=\"n\" label=\"L\" hidden=\"true\" defaultIconURI=\"d\"/>"},
        {{"id", "n", "exclusivity", "true", "exclusivity", "false", "hidden", "1"},
         "<Node id=\"n\" exclusivity=\"true\"/>"},
    };
    for (Case& c : cases) {
        KVTContentPresentationNode node;
        node.parseAttributeList(c.attributes);
        EXPECT_EQ(WrittenXML(node, ePresentation), c.written);
        EXPECT_EQ(WrittenXML(node, eDescriptor), "");
    }
    KVTContentPresentationNode node;
    // The constructor accepts an empty id, as the default node here shows, but an attribute list
    // that names one is refused.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { node.parseAttributeList(Attributes{"id", ""}); },
        L"A null id cannot be assigned to a content presentation node"));

    KVTResource icon(L"", L"icon", L"image/png", L"i.png");
    icon.setObjectID(L"R");
    KVTResource unnamed(L"", L"icon", L"image/png", L"j.png");
    KVTContentPresentationNode parent(L"P", L"p");
    parent.setDefaultIconResource(&icon);
    // This resource has no object id yet. Writing the parent needs one for "resource=...", so the
    // write gives the resource an id, which is read back below.
    parent.setActiveIconResource(&unnamed);
    parent.setExpandedIconResource(&icon);
    // Set after the expanded icon resource, this URI takes its place, so the output has "explicit"
    // and not "resource=R".
    parent.setExpandedIconURI(L"explicit");
    parent.addChildNode(new KVTContentPresentationNode(L"C", L"c"));
    std::string written = WrittenXML(parent, ePresentation);
    ASSERT_EQ(unnamed.objectId().unitCount(), 22u);
    EXPECT_EQ(written, "<Node id=\"p\" label=\"P\" defaultIconURI=\"resource=R\" activeIconURI=\"resource=" +
                           Text(unnamed.objectId()) +
                           "\" expandedIconURI=\"explicit\"><Nodes><Node id=\"c\" label=\"C\"/></Nodes></Node>");
    EXPECT_EQ(WrittenXML(parent, ePresentation), written); // built once, kept
}

TEST(PresentationNode, ReferenceNodeWritesItsAttributesFirstAndUrisInInsertionOrder)
{
    KVTContentPresentationReferenceNode node(L"L", L"n");
    node.parseAttributeList(Attributes{"contentElementRefs", "e1 e2", "uri", "http://x", "hidden",
                                       "true", "resourceURI", "resource=Q"});
    // Parsing keeps contentElementRefs as text to be written back; it does not turn the ids into
    // an element pointer.
    EXPECT_EQ(node.contentElement(), nullptr);
    // One reference without an id and one with. Entries made through pointers come out first, in
    // the order they were set, so second precedes first; entries made by id follow, with alpha
    // before zeta although zeta was set earlier.
    KVTPropertyReference second(L""), first(L"first");
    node.setPropertyReferenceURI(&second, L"u2");
    node.setPropertyReferenceURI(&first, L"u1");
    node.setPropertyReferenceURI(L"zeta", L"uz");
    node.setPropertyReferenceURI(L"alpha", L"ua");
    // Setting a URI again under the same id replaces it: only "ua2" is written.
    node.setPropertyReferenceURI(L"alpha", L"ua2");
    EXPECT_EQ(node.propertyReferenceURI(&first), L"u1");
    // A different object whose id equals a stored text finds the entry for that text, so lookup by
    // pointer also falls back on the id.
    KVTPropertyReference byId(L"zeta");
    EXPECT_EQ(node.propertyReferenceURI(&byId), L"uz");
    EXPECT_EQ(node.propertyReferenceURI(nullptr).unitCount(), 0u);
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { node.setPropertyReferenceURI(L"x", L""); }, L"URI cannot be a null string"));
    node.addChildNode(new KVTContentPresentationNode(L"", L"c"));
    std::string written = WrittenXML(node, ePresentation);
    // The write filled in this empty id, so the expected string below can be put together only
    // after it.
    ASSERT_EQ(second.id().unitCount(), 22u);
    EXPECT_EQ(written,
              "<ReferenceNode contentElementRefs=\"e1 e2\" resourceURI=\"resource=Q\" "
              "uri=\"http://x\" id=\"n\" label=\"L\" hidden=\"true\"><Nodes><Node id=\"c\"/>"
              "</Nodes><PropertyReferenceURIs><PropertyReferenceURI propertyReferenceID=\"" +
                  Text(second.id()) + "\" uri=\"u2\"/><PropertyReferenceURI "
                  "propertyReferenceID=\"first\" uri=\"u1\"/><PropertyReferenceURI "
                  "propertyReferenceID=\"alpha\" uri=\"ua2\"/><PropertyReferenceURI "
                  "propertyReferenceID=\"zeta\" uri=\"uz\"/></PropertyReferenceURIs></ReferenceNode>");

    KVTResource resource(L"", L"note", L"text/plain", L"n.txt");
    resource.setObjectID(L"R");
    KVTContentPresentationReferenceNode pointing(L"", L"p");
    pointing.setResourceURI(L"old");
    // The latest call decides between a URI and a resource: setResource empties the URI "old", and
    // the later setResourceURI makes "u" appear in place of "resource=R".
    pointing.setResource(&resource);
    EXPECT_EQ(pointing.resourceURI().unitCount(), 0u);
    KVTClass element(L"elem", nullptr);
    pointing.setContentElement(&element);
    EXPECT_EQ(WrittenXML(pointing, ePresentation),
              "<ReferenceNode contentElementRefs=\"elem\" resourceURI=\"resource=R\" id=\"p\"/>");
    pointing.setResourceURI(L"u");
    EXPECT_EQ(WrittenXML(pointing, ePresentation),
              "<ReferenceNode contentElementRefs=\"elem\" resourceURI=\"u\" id=\"p\"/>");
}

TEST(PresentationView, ParsesIdsAndFlags)
{
    // Here schemaId wins over setId, the reverse of a property reference. Without an explicit
    // flag, a set id gives useDefaultPropertyIfMissing="true" and a schema id gives "false"; with
    // neither id the flag is not written, even if the list holds it.
    struct Case {
        Attributes attributes;
        const char* written;
    } cases[] = {
        {{"id", "v", "setId", "S"},
         "<View id=\"v\" setId=\"S\" useDefaultPropertyIfMissing=\"true\"/>"},
        {{"id", "v", "schemaId", "X"},
         "<View id=\"v\" schemaId=\"X\" useDefaultPropertyIfMissing=\"false\"/>"},
        {{"id", "v", "setId", "S", "schemaId", "X", "useDefaultPropertyIfMissing", "true"},
         "<View id=\"v\" schemaId=\"X\" useDefaultPropertyIfMissing=\"true\"/>"},
        {{"id", "v", "label", "L", "hidden", "True", "useDefaultPropertyIfMissing", "true"},
         "<View id=\"v\" label=\"L\"/>"},
        {{"id", "v", "hidden", "true"}, "<View id=\"v\" hidden=\"true\"/>"},
    };
    for (Case& c : cases) {
        KVTContentPresentationView view;
        view.parseAttributeList(c.attributes);
        EXPECT_EQ(WrittenXML(view, ePresentation), c.written);
    }
    KVTContentPresentationView view(L"", L"v");
    view.setPropertySchemaID(L"X", true);
    // Refusing an empty id must happen before anything is cleared, so the schema id X is still
    // there after both failures.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { view.setPropertySetID(L"", true); },
                                                       L"Property Set ID cannot be NULL"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { view.setPropertySchemaID(L"", true); }, L"Property Schema ID cannot be NULL"));
    EXPECT_EQ(view.propertySchemaID(), L"X");
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { view.setID(L""); }, L"A null id cannot be assigned to a content presentation view"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { view.parseAttributeList(nullptr); }, L"No attributes provided"));
}

TEST(Presentation, WritesViewsWithReferencesAndNodes)
{
    KVTContentPresentation presentation(L"P", L"p");
    EXPECT_EQ(WrittenXML(presentation, ePresentation), "<Presentation id=\"p\" label=\"P\"/>");
    KVTContentPresentationView* view = new KVTContentPresentationView(L"V", L"v");
    presentation.addView(view);
    EXPECT_EQ(WrittenXML(presentation, ePresentation),
              "<Presentation id=\"p\" label=\"P\"><Views><View id=\"v\" label=\"V\"/></Views>"
              "</Presentation>");
    KVTPropertyReference* reference = new KVTPropertyReference(L"r");
    reference->setReference(L"n", L"", L"");
    view->addPropertyReference(reference);
    view->addNode(new KVTContentPresentationNode(L"", L"top"));
    EXPECT_EQ(WrittenXML(presentation, ePresentation),
              "<Presentation id=\"p\" label=\"P\"><Views><View id=\"v\" label=\"V\">"
              "<PropertyReferences><PropertyReference id=\"r\" name=\"n\"/></PropertyReferences>"
              "<Nodes><Node id=\"top\"/></Nodes></View></Views></Presentation>");
    EXPECT_EQ(WrittenXML(presentation, eDescriptor), "");
    // The container serializer writes the views without the Presentation element around them. In
    // this form only the grouping elements, Views, PropertyReferences and Nodes, carry the lamina
    // prefix; the elements inside them do not.
    EXPECT_EQ(WrittenXML(presentation.containerSerializer(), ePresentation | eDescriptor | eLamina),
              "<lamina:Views><View id=\"v\" label=\"V\"><lamina:PropertyReferences>"
              "<PropertyReference id=\"r\" name=\"n\"/></lamina:PropertyReferences><lamina:Nodes>"
              "<Node id=\"top\"/></lamina:Nodes></View></lamina:Views>");
    KVTContentPresentation unnamed;
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { unnamed.parseAttributeList(Attributes{"id", ""}); },
        L"A null id cannot be assigned to a content presentation"));
    // The refused list left the id empty, so this write generates one. It must run before
    // unnamed.id() is read for the comparison.
    std::string first = WrittenXML(unnamed, ePresentation);
    EXPECT_EQ(first, "<Presentation id=\"" + Text(unnamed.id()) + "\"/>");
}

namespace {

class RecordingPresentations : public KVTContentPresentationContainer {
public:
    int registered = 0;
    // Adds 1 for a non-null pointer and 0 for null. The pointer is never followed, which lets the
    // test pass an address that is no real content.
    void registerContent(KVTContent* content) override { registered += content != nullptr; }
};

} // namespace

TEST(PresentationNode, DescriptorFormRegistersTheElementsContentWithItsPresentationContainer)
{
    RecordingPresentations container;
    KVTContentPresentation* presentation = new KVTContentPresentation(L"", L"p");
    container.addPresentation(presentation);
    KVTContentPresentationView* view = new KVTContentPresentationView(L"", L"v");
    presentation->addView(view);
    KVTContentPresentationNode* group = new KVTContentPresentationNode(L"", L"g");
    view->addNode(group);
    auto* fromElement = new KVTContentPresentationReferenceNode(L"", L"a");
    auto* fromDocument = new KVTContentPresentationReferenceNode(L"", L"b");
    group->addChildNode(fromElement);
    group->addChildNode(fromDocument);
    // Names its element only as text, so this node has no element object and nothing to register.
    fromDocument->parseAttributeList(Attributes{"contentElementRefs", "x"});
    // Any non-null content stands for the document the element belongs to.
    KVTClass element(L"c", reinterpret_cast<KVTContent*>(&container));
    fromElement->setContentElement(&element);
    // The descriptor form writes no text, yet walking the tree passes the element's content up
    // from node through group, view and presentation to the container. Only fromElement has any,
    // hence a count of 1.
    EXPECT_EQ(WrittenXML(presentation->containerSerializer(), eDescriptor), "");
    EXPECT_EQ(container.registered, 1);
    // The content form must not register anything, so the count stays at 1.
    WrittenXML(presentation->containerSerializer(), eContent);
    EXPECT_EQ(container.registered, 1);
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { group->addChildNode(group); },
                                                       L"An element cannot hold itself"));
}
