/*
 * Builds contents through a KVTContentManager and compares the text from KVTTest::WrittenXML with
 * a complete expected string, so attribute order and spacing count as much as the data. The flags
 * passed along pick the form: eContent gives a content's whole document, eManifest its one-line
 * entry. The same call on the manager covers its list of contents.
 */
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/PropertySet.h"
#include "kvtcore/Exception.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <string>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::ThrowsKVT;

TEST(ContentXML, AnEmptyContentDeclaresItsNamespaceAndSchema)
{
    KVTContentManager manager(nullptr);
    KVTContent* content = manager.addContent(L"c", nullptr);
    // With nothing added, the root closes itself: no empty wrapper for shared properties, classes,
    // entities or objects appears.
    EXPECT_EQ(KVTTest::WrittenXML(*content, eContent),
              "<kvt:Content xmlns:kvt=\"KVT-Content:1.0\" xmlns:schemaLocation=\"KVT-Content:1.0 "
              "http://www.orvane.com/global/kvt/content.xsd\" version=\"1.0\"/>");
}

TEST(ContentXML, WritesASmallDocumentExactly)
{
    KVTContentManager manager(nullptr);
    KVTContent* content = manager.addContent(L"c", nullptr);
    KVTPropertySet* shared = content->addSharedProperty(L"common", L"S");
    // The three empty strings leave no trace in the XML; only name and value are written.
    shared->addProperty(L"n", L"v", L"", L"", L"");
    KVTClass* cls = content->addClass(nullptr, L"c1");
    KVTEntity* entity = content->addEntity(nullptr, L"e");
    // Each id in refs and classRefs is followed by a space, even the last, hence "S " and "c1 "
    // below.
    entity->referencePropertySet(shared);
    entity->classes().push_back(cls);
    KVTObject* parent = content->addObject(entity, nullptr, L"o");
    content->addObject(entity, parent, L"p");
    // Added after the child object p, yet written before it.
    parent->addProperty(L"w", L"1", L"k", L"", L"");
    const std::string expected =
        "<kvt:Content xmlns:kvt=\"KVT-Content:1.0\" xmlns:schemaLocation=\"KVT-Content:1.0 "
        "http://www.orvane.com/global/kvt/content.xsd\" version=\"1.0\">"
        "<kvt:SharedProperties><kvt:Properties id=\"S\" label=\"common\">"
        "<kvt:Property name=\"n\" value=\"v\"/></kvt:Properties></kvt:SharedProperties>"
        "<kvt:Classes><kvt:Class id=\"c1\"/></kvt:Classes>"
        "<kvt:Entities><kvt:Entity id=\"e\" refs=\"S \" classRefs=\"c1 \"/></kvt:Entities>"
        "<kvt:Objects><kvt:Object id=\"o\" entityRef=\"e\">"
        "<kvt:Property name=\"w\" value=\"1\" category=\"k\"/>"
        "<kvt:Object id=\"p\" entityRef=\"e\"/></kvt:Object></kvt:Objects>"
        "</kvt:Content>";
    EXPECT_EQ(KVTTest::WrittenXML(*content, eContent), expected);
    // The manifest's entry wins over the document.
    EXPECT_EQ(KVTTest::WrittenXML(*content, eContent | eManifest),
              "<kvt:Content href=\"c.content.xml\" contentId=\"c\" mime=\"text/xml\"/>");
}

TEST(ContentXML, TheManifestListsThePrimaryContentFirst)
{
    KVTContentManager manager(nullptr);
    manager.addContent(L"c2", nullptr);
    manager.addContent(L"c3", nullptr);
    manager.addContent(L"c1", nullptr);
    // c2, added first, leads; the others don't keep the order of adding, as c3 came before c1.
    EXPECT_EQ(KVTTest::WrittenXML(manager, eManifest),
              "<kvt:Contents>"
              "<kvt:Content href=\"c2.content.xml\" contentId=\"c2\" mime=\"text/xml\"/>"
              "<kvt:Content href=\"c1.content.xml\" contentId=\"c1\" mime=\"text/xml\"/>"
              "<kvt:Content href=\"c3.content.xml\" contentId=\"c3\" mime=\"text/xml\"/>"
              "</kvt:Contents>");
    // The manager writes nothing for eContent alone, even with three contents.
    EXPECT_EQ(KVTTest::WrittenXML(manager, eContent), "");
    KVTContentManager empty(nullptr);
    // Without contents the kvt:Contents wrapper is left out too.
    EXPECT_EQ(KVTTest::WrittenXML(empty, eManifest), "");
}
