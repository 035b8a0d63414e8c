/*
 * Checks how sections are made, named, written and read back. The first group drives
 * KVTSectionBuilder, which picks a factory by the type text and falls back to a plain KVTSection;
 * a counting factory shows which factory built a section and when factories are deleted. The later
 * tests work on sections directly: identity and rename, the map from resources to contents, and
 * the manifest and descriptor forms. The round trip writes a section to a string, feeds that
 * string to a fresh section of the same kind through ReadBack, and compares the fields.
 */
#include "kvt/package/Interface.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionBuilder.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/BufferInputStream.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/Objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::Text;
using KVTTest::ThrowsKVT;

namespace {

// Leaves two traces: sections it builds have "counted " before their title, and its destructor
// raises the caller's counter. The using declaration keeps the base class's other build overload
// visible, which the override would otherwise hide.
struct Counted : KVTSection::Factory {
    explicit Counted(const wchar_t* type, int& deleted)
        : KVTSection::Factory(type), _deleted(deleted) {}
    ~Counted() override { ++_deleted; }
    using KVTSection::Factory::build;
    KVTSection* build(const KVTString& name, const KVTString& title,
                      KVTPackageReader* reader) override
    {
        KVTString tagged(L"counted ");
        tagged.append(title);
        return new KVTSection(type(), name, tagged, reader);
    }

private:
    // A reference to the test's own variable, so that variable must be declared before the builder
    // holding the factory and outlive it.
    int& _deleted;
};

} // namespace

// The package reader's builder serves the five kinds; other types give plain
// sections carrying the element's type, name and title.
TEST(SectionBuilder, BuiltInKindsAndPlainSections)
{
    KVTPackageReader reader;
    KVTSectionBuilder* builder = reader.getSectionBuilder();
    // The reader keeps one builder and returns the same one on each call, so factories added to it
    // stay in effect.
    ASSERT_EQ(builder, reader.getSectionBuilder());
    EXPECT_EQ(builder->factoryCount(), 5u);
    // The last two rows match no factory. The one spelled with a capital L shows that a near match
    // is not enough; the empty one stands for an element without a type.
    const struct {
        const wchar_t* type;
        const std::type_info& kind;
    } cases[] = {
        {KVTLaminaSectionType, typeid(KVTLaminaSection)},
        {KVTCorpusSectionType, typeid(KVTCorpusSection)},
        {KVTDataSectionType, typeid(KVTDataSection)},
        {KVTLaminaGlobalSectionType, typeid(KVTLaminaGlobalSection)},
        {KVTCorpusGlobalSectionType, typeid(KVTCorpusGlobalSection)},
        {L"com.orvane.kvt.Lamina", typeid(KVTSection)},
        {L"", typeid(KVTSection)},
    };
    for (const auto& c : cases) {
        std::string type = Text(KVTString(c.type));
        // Each attribute counts with or without its prefix, and the first occurrence wins: "N"
        // beats "later" and "T" beats "U". For the empty type the attribute is left out
        // altogether.
        Attributes attributes = type.empty()
                                    ? Attributes{"kvt:name", "N", "name", "later", "title", "T"}
                                    : Attributes{"kvt:name", "N", "name", "later", "kvt:type",
                                                 type.c_str(), "title", "T", "title", "U"};
        std::unique_ptr<KVTSection> section(builder->buildSection(attributes, &reader));
        // type_info compares the exact class, so a derived kind cannot pass for a plain section.
        EXPECT_TRUE(KVTTest::DynamicType(*section) == c.kind) << type;
        EXPECT_EQ(Text(section->type()), type);
        EXPECT_EQ(Text(section->name()), "N");
        EXPECT_EQ(Text(section->title()), "T");
        EXPECT_EQ(section->packageReader(), &reader);
    }
    // The builder accepts null attributes and returns a plain section, whereas parseAttributeList
    // on a section throws for null.
    std::unique_ptr<KVTSection> empty(builder->buildSection(nullptr, &reader));
    EXPECT_TRUE(KVTTest::DynamicType(*empty) == typeid(KVTSection));
}

// A later factory replaces the earlier one for its type, which is handed
// back; the builder deletes each factory it holds exactly once.
TEST(SectionBuilder, FactoryRegistry)
{
    // Declared outside the block so that it is still there when the builder's destructor deletes
    // the factories.
    int deleted = 0;
    {
        KVTSectionBuilder builder;
        // Null means no factory was registered for this type: a builder made on its own starts
        // without the kinds that a package reader's builder has.
        EXPECT_EQ(builder.addFactory(new Counted(KVTLaminaSectionType, deleted)), nullptr);
        // This displaces the Counted factory, which now belongs to the test until it is added
        // again below.
        KVTSection::Factory* first = builder.addFactory(new KVTLaminaSection::Factory());
        ASSERT_NE(first, nullptr);
        std::unique_ptr<KVTSection> sheet(
            builder.buildSection(KVTLaminaSectionType, L"n", L"t", nullptr));
        EXPECT_TRUE(KVTTest::DynamicType(*sheet) == typeid(KVTLaminaSection));
        // The replaced factory is the caller's again.
        KVTSection::Factory* lamina = builder.addFactory(first);
        EXPECT_TRUE(lamina && lamina->type() == KVTLaminaSectionType);
        // The builder has let go of this factory, so the test must delete it.
        delete lamina;
        std::unique_ptr<KVTSection> counted(builder.buildSection(KVTLaminaSectionType, L"n", L"t", nullptr));
        EXPECT_EQ(Text(counted->title()), "counted t");
        // Replacing a factory and adding it again deleted nothing; only ownership moved.
        EXPECT_EQ(deleted, 0);
        builder.addFactory(new Counted(L"x.custom", deleted));
        std::unique_ptr<KVTSection> custom(builder.buildSection(L"x.custom", L"", L"c", nullptr));
        EXPECT_EQ(Text(custom->title()), "counted c");
        EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { builder.addFactory(nullptr); },
                                                           L"No factory provided"));
    }
    // The two are the reinstated lamina factory and the one for "x.custom", both Counted. The
    // built-in factory deleted by the test does not touch the counter.
    EXPECT_EQ(deleted, 2);
}

// A manifest's "type" attribute finds the factory its text would find, as
// factories are added and replaced; bytes that only look like a factory's
// type (a lone surrogate written as U+FFFD) find none.
TEST(SectionBuilder, TypeAttributeFindsTheFactoryOfItsText)
{
    int deleted = 0;
    KVTSectionBuilder builder;
    // A high surrogate without its low half has no UTF-8 form and is written as U+FFFD, the same
    // three bytes as the third entry of types below.
    const wchar_t surrogate[] = {L'x', L'.', static_cast<wchar_t>(0xD800), 0};
    // Builds the type twice, once from manifest bytes and once from a text, and requires the same
    // class, type and title. The returned title tells which factory ran: "counted t" for a Counted
    // one, "t" otherwise.
    auto same = [&](const std::string& utf8, const char* step) {
        Attributes attributes{"name", "n", "type", utf8.c_str(), "title", "t"};
        std::unique_ptr<KVTSection> byAttribute(builder.buildSection(attributes, nullptr));
        std::unique_ptr<KVTSection> byText(builder.buildSection(KVTString(utf8.c_str()), L"n", L"t", nullptr));
        EXPECT_TRUE(KVTTest::DynamicType(*byAttribute) == KVTTest::DynamicType(*byText)) << step << " " << utf8;
        EXPECT_EQ(Text(byAttribute->type()), Text(byText->type())) << step << " " << utf8;
        EXPECT_EQ(Text(byAttribute->title()), Text(byText->title())) << step << " " << utf8;
        return Text(byAttribute->title());
    };
    // In order: a built-in kind, a type with a non-ASCII letter, the replacement character, and a
    // type that never gets a factory.
    const std::string types[] = {Text(KVTString(KVTLaminaSectionType)), "x.caf\xC3\xA9", "x.\xEF\xBF\xBD", "x.other"};
    auto all = [&](const char* step) {
        for (const std::string& type : types)
            same(type, step);
    };
    // Run before any factory is added, then after each change, so that an answer remembered from
    // an earlier state would be noticed.
    all("empty");
    builder.addFactory(new KVTLaminaSection::Factory());
    builder.addFactory(new Counted(L"x.caf\u00e9", deleted));
    builder.addFactory(new Counted(surrogate, deleted));
    all("added");
    EXPECT_EQ(same(types[1], "non-ASCII"), "counted t");
    // The factory was registered under the lone surrogate, not under U+FFFD, so equal bytes must
    // not select it and a plain section results.
    EXPECT_EQ(same(types[2], "surrogate"), "t");
    // addFactory returns the displaced lamina factory, which the test owns and deletes at once.
    delete builder.addFactory(new Counted(KVTLaminaSectionType, deleted));
    all("replaced");
    EXPECT_EQ(same(types[0], "replaced"), "counted t");
}

// Sections of one type hold one text of it, however they were made: by a
// kind, from a manifest's bytes, from a text, by a factory, or read again.
TEST(SectionBuilder, SectionsOfOneTypeHoldOneTextOfIt)
{
    KVTPackageReader reader;
    KVTSectionBuilder* builder = reader.getSectionBuilder();
    std::vector<std::unique_ptr<KVTSection>> made;
    const std::string lamina = Text(KVTString(KVTLaminaSectionType));
    // Repeats come both side by side and with other types between them, so remembering just the
    // last type would not be enough. The byte 0xFF is not valid UTF-8 but must still give one
    // shared text.
    for (const std::string& type : {lamina, std::string("x.a"), std::string("x.a"), std::string("x.b"),
                                    std::string("x.a"), lamina, std::string("x.caf\xC3\xA9"), std::string(""),
                                    std::string("x.caf\xC3\xA9"), std::string("x.\xFF"), std::string("x.\xFF")}) {
        made.emplace_back(builder->buildSection(Attributes{"name", "n", "type", type.c_str()}, &reader));
        EXPECT_EQ(made.back()->type(), KVTString(type.c_str())) << type;
    }
    made.emplace_back(builder->buildSection(L"x.b", L"n", L"t", nullptr));
    made.emplace_back(builder->buildSection(KVTLaminaSectionType, L"n", L"t", nullptr));
    // This constructor takes no type; the kind supplies it, and it must be the same shared text
    // the builder uses.
    made.emplace_back(new KVTLaminaSection(L"t", L"o", 0.0, KVTSource(), 0, nullptr));
    made.emplace_back(new KVTSection(KVTString(L"x.a"), L"n", L"t", nullptr));
    KVTSection::Factory plain(L"x.b");
    made.emplace_back(plain.build(L"n", L"t", nullptr));
    // The factory stands for "x.b" but is asked for "x.a"; the section takes the type passed in.
    made.emplace_back(plain.build(L"x.a", L"n", L"t", nullptr));
    made.emplace_back(new KVTSection(KVTString(L"x.c"), L"n", L"t", nullptr));
    // Reading the attribute changes the type from "x.c" to "x.b", and the section must then share
    // the text of the other "x.b" sections.
    made.back()->parseAttributeList(Attributes{"type", "x.b"});
    EXPECT_EQ(Text(made.back()->type()), "x.b");
    // Compares all pairs in both directions: equal types must share one identity, and different
    // types must not.
    for (const auto& one : made)
        for (const auto& other : made)
            EXPECT_EQ(one->sharedType().identity() == other->sharedType().identity(),
                      one->type() == other->type())
                << Text(one->type()) << " " << Text(other->type());
    // A text outlives the sections it was held for.
    made.clear();
    std::unique_ptr<KVTSection> again(builder->buildSection(Attributes{"type", "x.\xFF"}, &reader));
    EXPECT_EQ(again->type(), KVTString("x.\xFF"));
}

TEST(Section, IdentityRenameAndManifestForm)
{
    KVTSection section(KVTCorpusSectionType, L"", L"", nullptr);
    // The list has no type attribute, so the type given to the constructor stays. The first name
    // wins, and the unknown attribute is ignored.
    section.parseAttributeList(Attributes{"kvt:name", "first", "name", "second", "other", "x"});
    EXPECT_EQ(Text(section.name()), "first");
    // The hash is kept beside the name and has to follow it, which is checked again after the
    // rename.
    EXPECT_EQ(section.nameHash(), section.name().hash());
    EXPECT_EQ(Text(section.type()), "com.orvane.kvt.corpus");
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { section.parseAttributeList(nullptr); }, L"No attributes provided"));
    // The new name is the type, an underscore and the given text: "com.orvane.kvt.corpus" and "X1"
    // give "com.orvane.kvt.corpus_X1".
    section.rename(L"X1");
    EXPECT_EQ(Text(section.name()), "com.orvane.kvt.corpus_X1");
    EXPECT_EQ(section.nameHash(), section.name().hash());

    // Without a form flag nothing is written.
    EXPECT_EQ(KVTTest::WrittenXML(section, 0), "");
    EXPECT_EQ(KVTTest::WrittenXML(section, eManifest),
              "<kvt:Section type=\"com.orvane.kvt.corpus\" name=\"com.orvane.kvt.corpus_X1\">"
              "<kvt:Source/><kvt:Toc/></kvt:Section>");
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { section.readDescriptor(nullptr); },
        L"A section descriptor reader interface must be provided"));
    // A data section has no descriptor at all, so the same null reader meets a different exception
    // here.
    KVTDataSection data(L"d", L"", nullptr);
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { data.readDescriptor(nullptr); },
                                                    L"This section does not have a descriptor"));
}

TEST(Section, ResourceContentMap)
{
    KVTSection section(L"t", L"n", L"", nullptr);
    auto* resource = new KVTResource(L"", L"content definition", L"text/xml", L"r");
    resource->addContentID(L"c1");
    resource->addContentID(L"c2");
    section.addResource(resource, true, true, true, nullptr);
    // Adding the same resource again must not double its entries: two content ids stay two
    // entries, not four. Removing it takes both away.
    section.addResource(resource, true, true, true, nullptr);
    EXPECT_EQ(section.resourceContentMap().size(), 2u);
    section.removeResource(resource, true);
    EXPECT_EQ(section.resourceContentMap().size(), 0u);
}

// The kinds' interfaces and descriptor roots.
TEST(SectionKinds, InterfacesAndDescriptorRoots)
{
    KVTPaper paper(210, 297, KVTPaper::Millimetres, 0xFFFFFF, nullptr, true);
    KVTLaminaSection sheet(L"Sheet 1", L"O1", 2, KVTSource(), 0x00FF8000, &paper);
    std::string written = KVTTest::WrittenXML(sheet, eDescriptor);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The colour 0x00FF8000 is written as decimal red, green and blue: FF is 255, 80 is 128, 00 is
    // 0.
    EXPECT_EQ(written.rfind("<lamina:Page xmlns:lamina=\"KVT-lamina:1.2\" version=\"1.2\" "
                            "objectId=\"O1\" name=\"Sheet 1\" plotOrder=\"2\" color=\"255 128 0\">",
                            0),
              0u)
        << written;
    // White is the colour that is left out of the descriptor.
    KVTLaminaSection white(L"w", L"", 0, KVTSource(), 0xFFFFFF, nullptr);
    EXPECT_EQ(KVTTest::WrittenXML(white, eDescriptor).find("color"), std::string::npos);

    KVTCorpusGlobalSection global(L"G", L"title", nullptr);
    written = KVTTest::WrittenXML(global, eDescriptor);
    // The name attribute carries the section's title, not its name "G".
    EXPECT_EQ(written.rfind("<corpus:Global xmlns:corpus=\"KVT-corpus:0.0\" version=\"0.0\" "
                            "name=\"title\"",
                            0),
              0u)
        << written;
    // Each section writes its own version's text: -0 is not 0, whatever
    // this thread wrote before.
    for (const double version : {0.0, -0.0, 0.0}) {
        KVTCorpusGlobalSection signedZero(L"G", L"t", nullptr);
        signedZero.provideVersion(version);
        // -0.0 compares equal to 0.0, so the sign bit is the way to tell them apart. The order 0,
        // -0, 0 puts each value after the other.
        const std::string text = std::signbit(version) ? "-0.0" : "0.0";
        EXPECT_NE(KVTTest::WrittenXML(signedZero, eDescriptor)
                      .find("xmlns:corpus=\"KVT-corpus:" + text + "\" version=\"" + text + "\""),
                  std::string::npos)
            << text;
    }

    const struct {
        KVTSection* section;
        const char* name;
        const wchar_t* id;
    } kinds[] = {{&sheet, "lamina", KVTLaminaInterfaceId},
                 {new KVTCorpusSection(L"", L"", nullptr), "corpus", KVTCorpusInterfaceId},
                 {new KVTDataSection(L"", L"", nullptr), "Data", KVTDataInterfaceId}};
    for (const auto& k : kinds) {
        std::unique_ptr<KVTInterface> made(k.section->buildInterface());
        EXPECT_EQ(Text(made->name()), k.name);
        EXPECT_TRUE(made->objectId() == k.id);
        EXPECT_EQ(Text(made->href()), "http://www.orvane.com/viewers");
        // The sheet lives on the stack; the other two sections were allocated in the table and are
        // deleted here.
        if (k.section != &sheet)
            delete k.section;
    }
    // A global section has no interface and returns null.
    EXPECT_EQ(global.buildInterface(), nullptr);
}

namespace {

// Reads a descriptor document through a resource that serves its bytes.
void ReadBack(KVTSection& section, KVTSectionDescriptorReader& reader, const std::string& text)
{
    KVTResource descriptor(L"", L"descriptor", L"text/xml", L"d");
    // The stream is built over the caller's string, which must stay alive until readDescriptor
    // returns.
    descriptor.setInputStream(new KVTBufferInputStream(text.data(), text.size()),
                              std::int32_t(text.size()));
    section.readDescriptor(&reader, descriptor);
}

} // namespace

// What a kind writes in the descriptor form reads back into a fresh section
// of that kind; a global section's title comes back as its title too, not
// replaced by its name.
TEST(SectionKinds, DescriptorReadsBack)
{
    KVTPaper paper(100, 50, KVTPaper::Inches, 0xFFFFFF, nullptr, true);
    KVTLaminaSection sheet(L"Sheet", L"OBJ", 3, KVTSource(), 0x102030, &paper);
    sheet.setLabel(L"label");
    sheet.setInitialURI(L"uri");
    std::string written = KVTTest::WrittenXML(sheet, eDescriptor);

    // Starts with a name of its own and no object id, so the checks below separate what the
    // document sets from what it leaves alone.
    KVTLaminaSection read(L"name", L"", nullptr);
    // The section is its own descriptor reader; the cast selects the reader base that ReadBack
    // expects.
    ReadBack(read, static_cast<KVTLaminaSectionDescriptorReader&>(read), written);
    EXPECT_EQ(Text(read.title()), "Sheet");
    // The document's name attribute went to the title, so the section's own name is unchanged.
    EXPECT_EQ(Text(read.name()), "name");
    EXPECT_EQ(Text(read.objectId()), "OBJ");
    EXPECT_DOUBLE_EQ(read.version(), 1.2); // written as "1.2"
    EXPECT_DOUBLE_EQ(read.plotOrder(), 3);
    EXPECT_EQ(read.colour(), 0x102030u);
    EXPECT_EQ(Text(read.label()), "label");
    EXPECT_EQ(Text(read.initialURI()), "uri");
    ASSERT_NE(read.paper(), nullptr);
    EXPECT_DOUBLE_EQ(read.paper()->width(), 100);

    KVTLaminaGlobalSection global(L"G1", L"title", nullptr);
    written = KVTTest::WrittenXML(global, eDescriptor);
    // Begins with an empty title and a different name, so "title" can come only from the document,
    // and "other" shows that the name was not overwritten.
    KVTLaminaGlobalSection back(L"other", L"", nullptr);
    ReadBack(back, static_cast<KVTGlobalSectionDescriptorReader&>(back), written);
    EXPECT_EQ(Text(back.title()), "title");
    EXPECT_EQ(Text(back.name()), "other");
}
