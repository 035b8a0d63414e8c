/*
 * Checks how object definitions are read from XML and how the properties of an instance are merged
 * from its own values, its object and the shared sets both refer to. ReadInto parses a text into a
 * definition, P builds one property element, and Merged flattens the result for an instance into
 * one comparable string. Several documents can be read into the same definition, and links between
 * ids are followed when properties are asked for, not while parsing.
 */
#include "kvt/package/DefinedObject.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Property.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::Text;

namespace {

void ReadInto(KVTObjectDefinitionReader& reader, const std::string& document)
{
    // The stream reads the caller's string, which has to stay alive until parse returns.
    KVTBufferInputStream stream(document.data(), document.size());
    KVTXMLParseLoop::parse(reader, stream);
}

// name=value of every property, in category and name order.
std::string Merged(KVTObjectDefinition& definition, const wchar_t* instanceId)
{
    // The merged container belongs to the caller. It is declared before the iterator, so it is
    // destroyed after it.
    std::unique_ptr<KVTPropertyContainer> merged(
        definition.getInstanceProperties(definition.findInstance(instanceId)));
    // The default category selects properties of every category, as the "other/a" entry in the
    // first test shows. If there is no iterator, the loop ends at once and the text stays empty.
    KVTPointer<KVTIterator<KVTProperty*>> all(merged->getProperties(KVTString()));
    std::string out;
    for (; all.get() && all->valid(); all->next())
        out += (out.empty() ? "" : " ") + Text(all->get()->category()) + "/" +
               Text(all->get()->name()) + "=" + Text(all->get()->value());
    return out;
}

// The arguments go into the markup unescaped, so they must not contain quotes or angle brackets.
std::string P(const char* name, const char* value, const char* category = "c")
{
    return std::string("<Property name=\"") + name + "\" value=\"" + value + "\" category=\"" +
           category + "\"/>";
}

} // namespace

TEST(ObjectDefinitionTest, LaterSourcesWin)
{
    // Instance before its object: the link is made when properties are asked for.
    const std::string document =
        "<kvt:ObjectDefinition version=\"1.5\">"
        "<Properties id=\"objSet\" refs=\"base\">" + P("a", "objSet") + P("b", "objSet") +
        P("c", "objSet") + P("d", "objSet") + "</Properties>"
        "<Properties id=\"base\">" + P("a", "base") + P("e", "base") + "</Properties>"
        "<Properties id=\"instSet\">" + P("a", "instSet") + P("b", "instSet") + P("c", "instSet") +
        "</Properties>"
        "<Instances><Instance id=\"i\" object=\"o\" nodes=\"1  2\">"
        "<Properties refs=\"instSet\">" + P("a", "own") + P("a", "own", "other") + "</Properties>"
        "</Instance><Instance id=\"lone\"/></Instances>"
        "<Objects><Object id=\"o\"><Properties refs=\"objSet\">" + P("a", "obj") + P("b", "obj") +
        P("c", "obj") + "</Properties></Object></Objects>"
        "</kvt:ObjectDefinition>";
    KVTObjectDefinition definition(nullptr);
    ReadInto(definition, document);
    EXPECT_DOUBLE_EQ(definition.version(), 1.5);
    // own > instance's sets > object's own > object's sets (a set's own > its refs).
    EXPECT_EQ(Merged(definition, L"i"),
              "c/a=own c/b=instSet c/c=instSet c/d=objSet c/e=base other/a=own");
    // The node list is kept as written, double space included.
    EXPECT_EQ(Text(definition.findInstance(L"i")->getNodes()), "1  2");
    // This check has to follow the first merge, because asking for properties is what links the
    // instance to its object.
    EXPECT_EQ(definition.findInstance(L"i")->definedObject(), definition.findObject(L"o"));
    // An instance with neither an object nor properties gives an empty result, and a null instance
    // below gives an empty container rather than null.
    EXPECT_EQ(Merged(definition, L"lone"), "");
    std::unique_ptr<KVTPropertyContainer> none(definition.getInstanceProperties(nullptr));
    EXPECT_EQ(none->propertyCount(), 0u);
}

TEST(ObjectDefinitionTest, SetsReadInAnyOrderAndCyclesEnd)
{
    KVTObjectDefinition definition(nullptr);
    // A refers to B and C, B refers back to A, and C refers to itself. Runs of spaces in refs
    // count as one separator, and the unknown id "missing" is passed over.
    ReadInto(definition,
         "<PageObjectDefinition><Properties id=\"A\" refs=\"B   C\">" + P("x", "A") +
             "</Properties><Properties id=\"empty\" refs=\"A\"/>"
             "<Properties id=\"B\" refs=\"A\">" + P("x", "B") + P("y", "B") +
             "</Properties><Properties id=\"C\" refs=\"C\">" + P("z", "C") + "</Properties>"
             "<Instances><Instance id=\"i\"><Properties refs=\"A missing empty\"/></Instance>"
             "</Instances></PageObjectDefinition>");
    // B then C (refs of A) then A's own; "empty" was never recorded.
    EXPECT_EQ(Merged(definition, L"i"), "c/x=A c/y=B c/z=C");

    // A second document adds to the first; instances keep counting.
    ReadInto(definition, "<eCommon:GlobalObjectDefinition><Instances><Instance id=\"j\"/>"
                     "<Instance/></Instances></eCommon:GlobalObjectDefinition>");
    // The sequence starts at 1 and runs on across documents, so j gets 2. The third instance has
    // no id but is still counted.
    EXPECT_EQ(definition.findInstance(L"i")->sequence(), 1u);
    EXPECT_EQ(definition.findInstance(L"j")->sequence(), 2u);
    EXPECT_EQ(definition.instances().size(), 3u);

    // A root of another name silences the document.
    KVTObjectDefinition silent(nullptr);
    // Neither the version attribute nor the object inside is taken over, so the version stays 0.
    ReadInto(silent, "<Definitions version=\"3\"><Objects><Object id=\"o\"/></Objects></Definitions>");
    EXPECT_EQ(silent.objects().size(), 0u);
    EXPECT_DOUBLE_EQ(silent.version(), 0.0);
}

TEST(ObjectDefinitionTest, DefinedObjectAttributes)
{
    KVTDefinedObject object;
    // The prefixed and the plain spelling both name the id here, and the value given first is
    // kept.
    object.parseAttributeList(Attributes{"kvt:id", "a", "id", "b"});
    EXPECT_EQ(Text(object.id()), "a");
    // A null reference is ignored, while a repeated one is stored twice, so the count is 2.
    object.addReference(nullptr);
    object.addReference("s");
    object.addReference("s");
    EXPECT_EQ(object.references().size(), 2u);
    EXPECT_TRUE(KVTTest::ThrowsKVT<KVTInvalidArgumentException>(
        [&] { object.parseAttributeList(nullptr); }, L"No attributes provided"));

    KVTDefinedObjectInstance instance(7);
    // Leading and repeated spaces make no empty entries: " x  y z" gives x, y and z, with z at
    // index 2. No id is given, so one is generated.
    instance.parseAttributeList(Attributes{"children", " x  y z", "object", "o"});
    EXPECT_EQ(instance.childIds().size(), 3u);
    EXPECT_EQ(Text(instance.childIds()[2]), "z");
    // Named by the counter: sixteen hexadecimal digits, distinct per instance.
    EXPECT_EQ(instance.id().unitCount(), 16u);
    EXPECT_EQ(Text(instance.id()).find_first_not_of("0123456789abcdef"), std::string::npos);
    // Only the counter differs, 8 instead of 7, and that alone has to give another id.
    KVTDefinedObjectInstance other(8);
    other.parseAttributeList(Attributes{"object", "o"});
    EXPECT_NE(Text(other.id()), Text(instance.id()));

    // With flags 0 the two stored references do not show up in the XML.
    EXPECT_EQ(KVTTest::WrittenXML(object, 0), "<Object id=\"a\"/>");
}
