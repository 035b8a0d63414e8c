/*
 * Builds a rich package model in memory, writes it, reads it back and compares both sides as text.
 * Rich makes the model and hands it to a writer, ReadSections loads the sections of a written
 * package, and Dump turns either side into one string without the names a write changes. A second
 * test sends a package through reader and writer again with mixed storage and new passwords. The
 * last writes the same model twice and compares the archives entry by entry, once Normalized has
 * replaced the identifiers drawn by each write with numbers.
 */
#include "kvt/package/Bookmark.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Instance.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/PropertySet.h"
#include "kvt/package/Resource.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/IteratorSupport.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvt/support/WriterSupport.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Entry;
using KVTTest::Text;

namespace {

// Bytes of a linear congruential generator, the top eight bits of each 32-bit state. The same size
// and seed give the same bytes, so a test can call it again for the expected data instead of
// keeping a copy. With seed 1 the first state is 1103527590, whose top byte is 65, the letter A.
std::string Noise(std::size_t size, std::uint32_t seed)
{
    // The state is unsigned, so the multiplication wraps modulo 2^32 by definition. The seed is a
    // parameter taken by value and carries the state from one byte to the next.
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return bytes;
}

// The renderableRef values r and r2 are the ids of the two objects Rich adds to its content. Dump
// can therefore print the instances as i1@r and i2@r2 once the references are resolved.
const std::string SectionContent =
    "<SectionContent version='1.0'><Instances><Instance id='i1' renderableRef='r' node='3'/>"
    "<Instance id='i2' renderableRef='r2' visible='false'/></Instances></SectionContent>";
const std::string Presentation =
    "<ContentPresentation version='1.0'><Presentations><Presentation id='P1' label='Plan'>"
    "<Views><View id='V1' label='Front'/></Views></Presentation></Presentations>"
    "</ContentPresentation>";
// Holds two objects, which is the number Dump prints as "defined objects 2" in the deep
// comparison.
const std::string ObjectDefinition =
    "<kvt:ObjectDefinition version='1.5'><Objects><Object id='o'/><Object id='o2'/></Objects>"
    "</kvt:ObjectDefinition>";

// Adds with the same flags for each resource of Rich. Rich deletes its sections but not their
// resources, so a resource passed here is left to its section.
KVTResource* Add(KVTSection& section, KVTResource* resource)
{
    section.addResource(resource, true, true, true, nullptr);
    return resource;
}

KVTBookmark* NewBookmark(const char* name)
{
    auto* bookmark = new KVTBookmark;
    bookmark->parseAttributeList(KVTTest::Attributes{"name", name, "href", "#x"});
    return bookmark;
}

// A rich package as a producer builds it: global sections, two sheets and a
// model, a content with every kind of element, presentations, object
// definitions, instances, and resource bytes attached as streams. Sections
// are added to the writer, or kept (for a model compared in memory).
struct Rich {
    // Rich owns these sections until addTo hands them to a writer and empties both lists. They are
    // kept apart because a writer takes global sections through another call, and because Dump has
    // to see the globals first, as ReadSections returns them.
    std::vector<KVTSection*> globals, sections;
    // Owned by Rich as long as it is not null. addTo sets it to null once the writer has taken it.
    KVTContentManager* contents = new KVTContentManager(nullptr);

    Rich()
    {
        // The content's id c is named again by the instances resource of the sheet below, which
        // ties that resource to this content.
        KVTContent* content = contents->addContent(L"c", nullptr);
        KVTPropertySet* shared = content->addSharedProperty(L"common", L"S");
        shared->addProperty(L"n", L"v", L"k", L"", L"");
        KVTClass* cls = content->addClass(nullptr, L"c1");
        cls->addProperty(L"kind", L"wall", L"", L"string", L"");
        KVTFeature* feature = content->addFeature(cls, L"f1");
        KVTEntity* entity = content->addEntity(nullptr, L"e");
        // The shared set is referenced by the entity, while the nested set further down belongs to
        // one object. The content's XML thus has to carry both forms through the round trip.
        entity->referencePropertySet(shared);
        entity->classes().push_back(cls);
        KVTObject* object = content->addObject(entity, nullptr, L"r");
        object->features().push_back(feature);
        KVTPropertySet* nested = object->addPropertySet(L"nested");
        nested->setId(L"N1");
        nested->addProperty(L"h", L"3", L"", L"", L"mm");
        // The second object has the first as its parent, so the tree has two levels. Its id r2 is
        // what the instance i2 refers to.
        content->addObject(entity, object, L"r2");
        content->addGroup(L"g")->members().push_back(object);

        auto* sheetGlobal = new KVTLaminaGlobalSection(L"LG", L"Sheets", nullptr);
        KVTBookmark* root = NewBookmark("root");
        root->addChildBookmark(NewBookmark("a"));
        sheetGlobal->provideBookmark(root);
        Add(*sheetGlobal, KVTTest::AttachedResource(KVTResourceRole::Font, L"font/ttf", L"f.ttf",
                                                    Noise(3000, 1)));
        globals.push_back(sheetGlobal);
        globals.push_back(new KVTCorpusGlobalSection(L"CG", L"Models", nullptr));

        // Four different values, so that a coordinate swapped or lost on the way shows in the
        // paper's XML.
        const double clip[4] = {1, 2, 3, 4};
        KVTPaper paper(297, 210, KVTPaper::Millimetres, 0xEEEEEE, clip, true);
        auto* plan = new KVTLaminaSection(L"Plan", L"", -1.0, KVTSource(), 0x112233, &paper);
        plan->addProperty(L"scale", L"1:50", L"", L"", L"");
        Add(*plan, KVTTest::AttachedResource(KVTResourceRole::Streaming2D, L"application/x-q2d",
                                             L"g.q2d", Noise(40000, 2)));
        Add(*plan, KVTTest::AttachedResource(KVTResourceRole::Thumbnail, L"image/png", L"t.png",
                                             Noise(500, 3)));
        KVTResource* instances = KVTTest::AttachedResource(KVTResourceRole::ContentDefinition,
                                                           L"text/xml", L"sc.xml", SectionContent);
        // Without this id the resource would not name the content its instances belong to, and
        // Dump prints the id after the word "contents" too.
        instances->addContentID(L"c");
        Add(*plan, instances);
        Add(*plan, KVTTest::AttachedResource(KVTResourceRole::ObjectDefinition, L"text/xml",
                                             L"od.xml", ObjectDefinition));
        // Made through the attribute list a reader would parse, with the role given as text. Dump
        // prints that role as "content presentation".
        auto* presentations = new KVTContentPresentationResource(nullptr);
        presentations->parseAttributeList(KVTTest::Attributes{
            "role", "content presentation", "mime", "text/xml", "href", "cp.xml"});
        presentations->setInputStream(new KVTTest::StringStream(Presentation), 0);
        Add(*plan, presentations);
        // Reads the presentations into the sheet from the stream attached just before, so the
        // stream has to be set first. ReadSections takes the matching step for a package read from
        // a file.
        plan->readContentPresentations(nullptr, presentations);
        sections.push_back(plan);

        // The sheet with an image resource attached as a stream.
        KVTLaminaSection* elevation = KVTTest::NewSheet(L"Elevation");
        Add(*elevation, KVTTest::AttachedResource(KVTResourceRole::Preview, L"image/png",
                                                  L"preview.png", Noise(20000, 4)));
        sections.push_back(elevation);

        KVTCorpusSection* model = KVTTest::NewModel(L"Model");
        Add(*model, KVTTest::AttachedResource(KVTResourceRole::Streaming3D, L"application/x-q3d",
                                              L"m.q3d", Noise(60000, 5)));
        Add(*model, KVTTest::AttachedResource(KVTResourceRole::Texture, L"image/png", L"tx.png",
                                              Noise(1000, 6)));
        Add(*model, KVTTest::AttachedResource(KVTResourceRole::MarkupObjectDefinition,
                                              L"text/xml", L"mod.xml", ObjectDefinition));
        sections.push_back(model);
    }

    // Hands the whole model to the writer. Afterwards Rich holds nothing, so its destructor has
    // nothing left to delete, and it cannot be added to a second writer.
    void addTo(KVTPackageWriter& writer)
    {
        // The second argument passes ownership of the manager to the writer, which is why the
        // pointer is dropped at once. Keeping it would delete the manager twice.
        writer.attachContentManager(contents, true);
        contents = nullptr;
        for (KVTSection* global : globals)
            writer.addGlobalSection(dynamic_cast<KVTGlobalSection*>(global));
        for (KVTSection* section : sections)
            writer.addSection(section, nullptr);
        // The sections are the writer's by now. Left in the lists, they would be deleted again by
        // the destructor.
        globals.clear();
        sections.clear();
    }

    // Frees the model only where it was kept. After addTo both lists are empty and contents is
    // null, which delete accepts.
    ~Rich()
    {
        for (KVTSection* section : globals)
            delete section;
        for (KVTSection* section : sections)
            delete section;
        delete contents;
    }
};

// Everything of a model the round trip must keep, without the names and
// ids that each write draws anew. deep also reads the sections' documents
// through the package (instances, object definitions).
std::string Dump(const std::vector<KVTSection*>& sections, KVTContentManager& contents, bool deep)
{
    std::string out;
    for (KVTSection* section : sections) {
        // A global section keeps its name and takes it as its title when its
        // descriptor is read; the others are renamed by every write.
        const bool global = dynamic_cast<KVTGlobalSection*>(section) != nullptr;
        out += "[" + Text(section->type()) + " " +
               Text(global ? section->name() : section->title()) + "]\n";
        // The properties are joined in their own order, so a write that reorders them fails the
        // comparison as well as one that loses a value.
        out += KVTTest::Joined(section->getPropertiesInOrder(KVTString()), [](KVTProperty* p) {
                   return Text(p->name()) + "=" + Text(p->value());
               }) + "\n";
        if (auto* sheet = dynamic_cast<KVTLaminaSection*>(section)) {
            out += "colour " + std::to_string(sheet->colour()) + "\n";
            // paper() gives a pointer to const while WrittenXML takes a reference it may change,
            // hence the cast. A sheet without paper adds no line.
            if (sheet->paper())
                out += KVTTest::WrittenXML(const_cast<KVTPaper&>(*sheet->paper()), 0) + "\n";
        }
        if (auto* global = dynamic_cast<KVTGlobalSection*>(section))
            if (global->bookmark())
                out += KVTTest::WrittenXML(const_cast<KVTBookmark&>(*global->bookmark()), 0) + "\n";
        // The iterator belongs to the caller and may be null, so the loop tests the pointer before
        // it asks for a value.
        std::unique_ptr<KVTSection::ResourceKVIterator> resources(section->getResourcesByRole());
        for (; resources && resources->valid(); resources->next()) {
            KVTResource* resource = resources->value();
            // A write gives a section a new descriptor, while the model kept in memory has none.
            // Comparing descriptors would make the two sides differ although nothing was lost.
            if (resource->role() == KVTResourceRole::Descriptor)
                continue;
            // A resource with no content ids gives, for example, "content presentation text/xml
            // contents: " followed by its bytes. The first test searches for exactly that text.
            out += Text(resource->role()) + " " + Text(resource->mime()) + " contents";
            for (std::size_t i = 0; i < resource->contentIdCount(); ++i)
                out += " " + Text(resource->contentId(i));
            out += ": " + KVTTest::Drained(resource->getInputStream(false)) + "\n";
            if (deep && resource->role() == KVTResourceRole::ContentDefinition) {
                // The definition is read through the section, which fills the instances of the
                // content the resource names. The resource's object id then tells whether that
                // content holds instances from this very resource.
                KVTContent* content = section->getContentDefinition(resource, nullptr, true);
                out += "instances";
                if (content->hasSectionContent(resource->objectId()))
                    KVTForEachValue(content->instances(), [&](KVTInstance* instance) {
                        // For the sheet Plan this yields " i1@r i2@r2". An instance whose
                        // renderable was not found ends right after the "@", so a broken reference
                        // shows in the text.
                        out += " " + Text(instance->id()) + "@" +
                               Text(instance->renderable() ? instance->renderable()->id() : KVTString());
                    });
                out += "\n";
            }
        }
        if (deep) {
            // The caller owns the definition returned. A section without one gives null and is
            // printed as 0 objects.
            std::unique_ptr<KVTObjectDefinition> objects(section->getObjectDefinition());
            out += "defined objects " + std::to_string(objects ? objects->objects().size() : 0) + "\n";
        }
    }
    KVTForEachValue(contents.contents(), [&](KVTContent* content) {
        // A content that reports itself not loaded is loaded in full first. Otherwise its XML
        // would lack the elements still to be read and the two dumps would differ for that reason
        // alone.
        if (!content->loaded())
            content->load(nullptr, KVTContentReader::eAll);
        out += Text(content->id()) + ": " + KVTTest::WrittenXML(*content, eContent) + "\n";
    });
    return out;
}

// The sections of a package read from a file, descriptors and presentations
// read, globals first.
std::vector<KVTSection*> ReadSections(KVTManifest& manifest)
{
    // The pointers belong to the manifest, so the vector may be used only while the reader that
    // owns the manifest lives.
    std::vector<KVTSection*> sections;
    // Globals first, then the others: this is the order in which the first test joins the two
    // lists of Rich, and the dumps are compared as plain text.
    for (bool global : {true, false}) {
        std::unique_ptr<KVTManifest::SectionIterator> it(global ? manifest.getGlobalSections()
                                                                : manifest.getSections());
        for (; it->valid(); it->next()) {
            it->get()->readDescriptor(nullptr);
            it->get()->readContentPresentations();
            sections.push_back(it->get());
        }
    }
    return sections;
}

void WriteRich(const std::string& path)
{
    Rich rich;
    KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
    rich.addTo(writer);
    // The vendor, name and version of the source product are given and the two values after them
    // are left empty. The second test therefore expects four property names in the package it
    // writes, the fourth being the toolkit's own.
    writer.write(L"Maker", L"Producer", L"1.0", L"", L"", 9);
}

} // namespace

TEST(PackageRoundTrip, AModelBuiltInMemoryReadsBackEqual)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("gen.kvt");
    WriteRich(path);
    // A second model of the same content, since the first was given up to the writer. Noise being
    // seeded, both hold the same resource bytes.
    Rich kept;
    std::vector<KVTSection*> built = kept.globals;
    built.insert(built.end(), kept.sections.begin(), kept.sections.end());
    // Not deep, because these sections were never part of a package through which their documents
    // could be read.
    const std::string expected = Dump(built, *kept.contents, false);

    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    KVTManifest* manifest = reader.getManifest();
    const std::string read = Dump(ReadSections(*manifest), *manifest->contentManager(), false);
    EXPECT_EQ(read, expected);
    // Equality alone would also hold if both dumps lacked the image. This and the next check make
    // sure that the text compared really contains the data.
    EXPECT_NE(read.find(Noise(20000, 4)), std::string::npos) << "the attached image's bytes";
    EXPECT_NE(read.find("content presentation text/xml contents: <ContentPresentation"),
              std::string::npos);
}

TEST(PackageRoundTrip, APackageReadFromAFileIsWrittenAndReadsBackEqual)
{
    KVTTest::ScratchFolder folder;
    const std::string generated = folder.file("gen.kvt");
    WriteRich(generated);
    // The source package: images stored, other data encrypted, documents
    // deflated, as other producers write them.
    std::vector<Entry> entries = KVTTest::ReadArchive(generated);
    int stored = 0, encrypted = 0;
    for (Entry& entry : entries) {
        // Tested by a part of the name, as the entries carry names given by the writer. Manifest,
        // descriptors, contents and the other XML documents fall under the first test, the
        // type-info entry under the second.
        const bool document = entry.name.find(".xml") != std::string::npos ||
                              entry.name.find(".TYPEINFO") != std::string::npos;
        if (entry.name.find(".png") != std::string::npos) {
            entry.method = 0;
            ++stored;
        } else if (!document) {
            entry.password = "pw";
            ++encrypted;
        }
    }
    // Three images: the thumbnail, the preview and the texture. The three encrypted entries are
    // the font, the 2D and the 3D stream. A different count means that the source no longer mixes
    // the storage forms as intended.
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(encrypted, 3);
    const std::string source = folder.file("in.kvt");
    // The first 12 characters are the version header, "(KVT V06.20)" for example, which the new
    // archive has to begin with as well.
    KVTTest::WriteArchive(source, KVTTest::ReadFile(generated).substr(0, 12), entries);

    KVTPackageReader first(KVTFile(source.c_str()), KVTString(L"pw"));
    KVTManifest* read = first.getManifest();
    const std::vector<KVTSection*> sections = ReadSections(*read);
    // Taken before the write, which renames the sections it is given. It is then the reference for
    // the package read back at the end.
    const std::string before = Dump(sections, *read->contentManager(), true);
    // If the source itself had lost its instances or objects, the final comparison would still
    // pass. The test stops here in that case.
    ASSERT_NE(before.find("instances i1@r i2@r2"), std::string::npos);
    ASSERT_NE(before.find("defined objects 2"), std::string::npos) << before;

    const std::string written = folder.file("out.kvt");
    {
        KVTPackageWriter writer(KVTFile(written.c_str()), KVTString(L"pw2"), nullptr);
        // With false the manager stays with the first reader's manifest. That reader has to
        // outlive the writer, which draws sections, contents and resource streams from it.
        writer.attachContentManager(read->contentManager(), false);
        // The list starts with the two global sections. addSection takes them too and files them
        // as globals, which the count of 2 at the end confirms.
        for (KVTSection* section : sections)
            writer.addSection(section, nullptr);
        writer.write(L"Maker", L"Producer", L"1.0", L"", L"", 9);
    }
    EXPECT_EQ(KVTTest::ReadFile(written).substr(0, 12), "(KVT V06.20)");
    for (const Entry& entry : KVTTest::ReadArchive(written, "pw2"))
        EXPECT_EQ(entry.password, "pw2") << entry.name;

    KVTPackageReader second(KVTFile(written.c_str()), KVTString(L"pw2"));
    KVTManifest* again = second.getManifest();
    EXPECT_EQ(Dump(ReadSections(*again), *again->contentManager(), true), before);
    EXPECT_EQ(KVTTest::Joined(again->getPropertiesInOrder(KVTString()),
                              [](KVTProperty* p) { return Text(p->name()); }),
              "SourceProductVendor,SourceProductName,SourceProductVersion,KVTToolkitVersion");
    // Plan, Elevation and Model are the three sections; the sheets' and the models' global
    // sections are counted apart.
    EXPECT_EQ(again->sectionCount(), 3u);
    EXPECT_EQ(again->globalSectionCount(), 2u);
}

namespace {

// The 64 characters of the identifier alphabet. The underscore is one of them and also joins a
// prefix to an identifier, so a run of such characters can be longer than the identifier in it.
bool IdUnit(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '_';
}

// Each squeezed identifier (22 units of its alphabet, standing alone or
// after "_") replaced by its number of first appearance.
std::string Normalized(const std::string& text, std::map<std::string, std::size_t>& seen)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && IdUnit(text[end]))
            ++end;
        if (end == at) {
            out += text[at++];
            continue;
        }
        const std::size_t length = end - at;
        // For "lamina_" followed by 22 units the run has 29 characters and the one before the last
        // 22 is the underscore, so the result is "lamina_#0#" for the first identifier. The length
        // test comes first and keeps end - 23 inside the run.
        if (length == 22 || (length > 22 && text[end - 23] == '_')) {
            const std::string id = text.substr(end - 22, 22);
            // emplace leaves a known identifier as it is and returns its old number. A new one
            // gets the map's size before the insertion: 0, then 1, and so on.
            auto found = seen.emplace(id, seen.size()).first;
            out += text.substr(at, length - 22) + "#" + std::to_string(found->second) + "#";
        } else {
            out += text.substr(at, length);
        }
        at = end;
    }
    return out;
}

} // namespace

TEST(PackageRoundTrip, TheSameModelIsWrittenTheSameWay)
{
    KVTTest::ScratchFolder folder;
    std::vector<std::string> normal[2];
    std::string headers[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = folder.file("p" + std::to_string(i) + ".kvt");
        {
            // The block ends the writer before the archive is read.
            Rich rich;
            KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
            rich.addTo(writer);
            writer.write(L"Maker", L"", L"", L"", L"", 9);
        }
        // A new map for each package, so that numbering starts from 0 in both and equal structure
        // gives equal text.
        std::map<std::string, std::size_t> seen;
        for (const Entry& entry : KVTTest::ReadArchive(path))
            normal[i].push_back(Normalized(entry.name, seen) + "\n" + Normalized(entry.data, seen));
        headers[i] = KVTTest::ReadFile(path).substr(0, 12);
        // Shows that identifiers were found and replaced at all.
        EXPECT_GT(seen.size(), 10u) << "the manifest's id, section names, resource names";
    }
    EXPECT_EQ(headers[0], headers[1]);
    // The loop below indexes both lists by the size of the first, so a difference in length has to
    // stop the test here.
    ASSERT_EQ(normal[0].size(), normal[1].size());
    for (std::size_t e = 0; e < normal[0].size(); ++e)
        EXPECT_EQ(normal[0][e], normal[1][e]);
}
