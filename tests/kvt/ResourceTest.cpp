/*
 * Exercises resources and the container that indexes them: attribute lists go in, getters and
 * written XML come out, and lookups are compared with what a test added itself. Ownership is part
 * of what is checked: a container deletes the resources it was given to own and merely forgets
 * observed ones, and a removed or replaced resource can go back to the caller. The container tests
 * mirror their additions and removals in a plain vector or map, then compare the walks by href,
 * role and MIME type with that mirror. Counting subclasses tell a deletion from a mere release.
 */
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/ResourceContainer.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvt/support/IteratorSupport.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::Text;
using KVTTest::ThrowsKVT;
using KVTTest::WrittenXML;

namespace {

// Counts its deletions.
class CountedStream : public KVTBufferInputStream {
public:
    // The counter is held by reference, so it has to outlive the stream. The length comes from
    // strlen, so the stream of "12345" has 5 bytes, without the terminator.
    CountedStream(const char* text, int& deleted)
        : KVTBufferInputStream(text, std::strlen(text)), _deleted(deleted) {}
    ~CountedStream() override { ++_deleted; }

private:
    int& _deleted;
};

// Makes a deletion by the container visible to a test: the count rises when the object is
// destroyed and stays put when the container merely lets go of it or hands it back.
class CountedResource : public KVTResource {
public:
    // Short form for tests where the MIME type does not matter; it delegates, so the counter is
    // bound in one place.
    CountedResource(const wchar_t* role, const wchar_t* href, int& deleted)
        : CountedResource(role, L"text/xml", href, deleted) {}
    CountedResource(const wchar_t* role, const wchar_t* mime, const wchar_t* href, int& deleted)
        : KVTResource(L"", role, mime, href), _deleted(deleted) {}
    ~CountedResource() override { ++_deleted; }

private:
    int& _deleted;
};

// "role:href" of every resource an iterator yields (and deletes it).
std::string Listed(KVTIterator<KVTResource*>* iterator)
{
    // The lambda contributes the href alone, and the hrefs are joined with commas in the order of
    // the walk: resources t1 and s give "t1,s", and a walk without resources gives an empty
    // string. The iterator is used up by the call, so pass a fresh one each time.
    return KVTTest::Joined(iterator, [](KVTResource* r) { return Text(r->href()); });
}

// Sixteen values with a 1 at indexes 0, 5, 10 and 15. A graphic writes this transform when none
// was read or configured, so the expected XML of several tests is built around it.
const std::string identity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";

} // namespace

TEST(Resource, KnowsItsRoles)
{
    // The count and the entry at index 26, the last one, are pinned together: a role inserted into
    // the table or appended to it breaks one of these checks.
    EXPECT_EQ(std::size(KVTResourceRole::All), 27u);
    EXPECT_STREQ(KVTResourceRole::Markup3DGraphics, L"3D markup graphics");
    EXPECT_STREQ(KVTResourceRole::RMLMarkup, L"RML markup");
    EXPECT_STREQ(KVTResourceRole::All[26], L"icon");
}

// Feeds one long list of name and value pairs, in which several names occur twice with and without
// a prefix, and then reads every field back.
TEST(Resource, ReadsAttributesFirstOccurrenceWins)
{
    KVTResource resource(nullptr);
    // The prefix is not part of the match: "kvt:role" sets the role, so the later "role" with
    // "font" is a second occurrence and is dropped. An unknown name such as "extra" is passed over
    // without an error.
    resource.parseAttributeList(Attributes{
        "kvt:role", "thumbnail", "role", "font", "href", "a.png", "mime", "image/png",
        "lamina:title", "T\xC3\xA9", "size", "  -42x", "objectId", "O", "parentObjectId", "P",
        "contentIds", "a b  c ", "contentId", "z", "Data:href", "ignored", "extra", "x"});
    EXPECT_EQ(resource.role(), L"thumbnail");
    EXPECT_EQ(resource.href(), L"a.png");
    EXPECT_EQ(resource.mime(), L"image/png");
    EXPECT_EQ(Text(resource.title()), "T\xC3\xA9");
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // -42x" gives -42 instead of failing.
    EXPECT_EQ(resource.size(), -42);
    EXPECT_EQ(resource.objectId(), L"O");
    EXPECT_EQ(resource.parentObjectId(), L"P");
    // Runs of blanks and a trailing blank make no empty ids: "a b  c " gives a, b and c. The
    // "contentId" that follows counts as the same attribute, so its "z" is not added and the count
    // stays 3.
    ASSERT_EQ(resource.contentIdCount(), 3u);
    EXPECT_EQ(resource.contentId(2), L"c");
    // Valid indexes are 0 to 2 here; the index equal to the count already throws.
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { resource.contentId(3); },
                                                   L"Vector index is past the end of range"));

    KVTResource single(nullptr);
    // Either spelling of the name takes a list. "x x" gives two entries, and the "contentIds"
    // after it loses as the second occurrence, so y is missing from the count.
    single.parseAttributeList(Attributes{"contentId", "x x", "contentIds", "y"});
    ASSERT_EQ(single.contentIdCount(), 2u); // read without the duplicate test
    // Adding by call does test for duplicates: x is held and is refused with false, while w is new
    // and is accepted.
    EXPECT_FALSE(single.addContentID(L"x"));
    EXPECT_TRUE(single.addContentID(L"w"));
    // A null list is an error of the caller and throws; it is not read as an empty list.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { single.parseAttributeList(nullptr); },
                                                       L"No attributes provided"));
}

// Compares addresses as well as texts. Two fields with equal text must refer to one string object,
// across entries and also between a role and a MIME type, and different texts must never share
// one.
TEST(Resource, EntriesWithTheSameRoleOrTypeHoldOneStringOfIt)
{
    // Read in this order, equal texts after one another and apart, texts
    // of one length and of one prefix.
    const char* const texts[][2] = {
        {"preview", "application/octet-stream"},
        {"preview", "application/octet-stream"},
        {"preview", "applicatioN/octet-stream"},
        {"preview", "application/octet-strea"},
        {"previe", "application/octet-stream"},
        {"", ""},
        {"thumbnail", "text/xml"},
        {"", "text/xml"},
        {"thumbnail", "preview"},
        {"r\xC3\xA9le", "image/\xFF"},
        {"r\xC3\xA9le", "image/\xFF"},
    };
    // All entries stay alive until every pair has been compared, so two equal addresses mean a
    // shared string and not memory used again.
    std::vector<std::unique_ptr<KVTResource>> read;
    for (const auto& text : texts) {
        read.push_back(std::make_unique<KVTResource>(nullptr));
        read.back()->parseAttributeList(Attributes{"role", text[0], "mime", text[1], "href", "h"});
    }
    // Made by a producer, they are the same strings.
    read.push_back(std::make_unique<KVTResource>(L"", L"preview", L"text/xml", L"h"));
    // Returns a reference on purpose: a returned copy would have an address of its own and the
    // comparison of addresses below would mean nothing.
    auto field = [](const KVTResource& r, int which) -> const KVTString& { return which == 0 ? r.role() : r.mime(); };
    for (std::size_t i = 0; i < read.size(); ++i) {
        // There are 11 rows of texts but 12 entries. The last one, made through the other
        // constructor, has no row and gets null here, so its texts are checked after the loop
        // instead.
        const char* const* text = i < std::size(texts) ? texts[i] : nullptr;
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(testing::Message() << i << " " << which);
            if (text) {
                EXPECT_EQ(field(*read[i], which), KVTString(text[which]));
            }
            for (std::size_t j = 0; j < read.size(); ++j) {
                for (int other = 0; other < 2; ++other) {
                    // Holds in both directions. The MIME type "preview" of row 8 must be the very
                    // string that is the role of row 0, while "applicatioN/octet-stream" in row 2
                    // differs from row 0 by one capital letter and must be a separate string.
                    EXPECT_EQ(&field(*read[i], which) == &field(*read[j], other),
                              field(*read[i], which) == field(*read[j], other));
                }
            }
        }
    }
    EXPECT_EQ(read.back()->role(), L"preview");
    EXPECT_EQ(read.back()->mime(), L"text/xml");
    // A text outlives the entries it was read for; read again, a field
    // takes the new text and the other keeps its own.
    read.clear();
    // Reads texts that entries now destroyed had used, including a byte that is not valid UTF-8,
    // and expects them intact.
    KVTResource kept(nullptr);
    kept.parseAttributeList(Attributes{"role", "r\xC3\xA9le", "mime", "image/\xFF"});
    EXPECT_EQ(kept.role(), KVTString("r\xC3\xA9le"));
    EXPECT_EQ(kept.mime(), KVTString("image/\xFF"));
    // The rule that the first occurrence wins holds within one list. A second call overrides what
    // an earlier call read, but just for the names it contains.
    kept.parseAttributeList(Attributes{"mime", "text/plain"});
    EXPECT_EQ(kept.mime(), L"text/plain");
    EXPECT_EQ(kept.role(), KVTString("r\xC3\xA9le"));
    // An attribute that is present with an empty value counts as given: it replaces "text/plain"
    // with an empty text, whereas an attribute that is absent leaves the field alone.
    kept.parseAttributeList(Attributes{"mime", ""});
    EXPECT_EQ(kept.mime().unitCount(), 0u);
}

// Follows one entry from sparse to filled and back: unset fields can be read without harm, take
// values later, and clearing one of them does not disturb the others.
TEST(Resource, FieldsAManifestEntryLacksReadEmptyUntilSetAndThenHold)
{
    KVTResource entry(nullptr);
    // The title is present but empty and the object id is absent; both have to read as an empty
    // text.
    entry.parseAttributeList(Attributes{"role", "preview", "mime", "text/xml", "href", "s\\r.xml", "title", ""});
    KVTResource parent(nullptr);
    entry.setParentResource(&parent); // a parent without an id gives none
    for (const KVTString* field : {&entry.title(), &entry.objectId(), &entry.parentObjectId(), &entry.publishedHref()})
        EXPECT_EQ(field->unitCount(), 0u);
    // Until a published href exists, the written href is the plain href.
    EXPECT_EQ(entry.writtenHref(), L"s\\r.xml");
    EXPECT_EQ(entry.contentIdCount(), 0u);
    // Removing from an entry that has no content ids reports false, and reading index 0 of it
    // throws, just as with a list that has entries.
    EXPECT_FALSE(entry.removeContentID(L"c"));
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { entry.contentId(0); },
                                                   L"Vector index is past the end of range"));

    parent.setObjectID(L"P");
    // The parent is set a second time, now that it has an id; the entry reads P as its parent's id
    // from here on.
    entry.setParentResource(&parent);
    entry.setObjectID(L"O");
    EXPECT_TRUE(entry.addContentID(L"c"));
    // The published href is the prefix, a backslash, the id and an ending chosen by MIME type:
    // "s", "id" and text/xml give "s\id.xml". The id passed in becomes the object id only if there
    // is none yet, and here O was set before.
    entry.setPublishedIdentity(L"s", L"id");
    EXPECT_EQ(entry.parentObjectId(), L"P");
    EXPECT_EQ(entry.objectId(), L"O"); // kept: it had one
    EXPECT_EQ(entry.publishedHref(), L"s\\id.xml");
    EXPECT_EQ(entry.writtenHref(), L"s\\id.xml");
    EXPECT_EQ(entry.contentId(0), L"c");
    EXPECT_TRUE(entry.removeContentID(L"c"));
    // A null parent is valid and takes the parent id away again.
    entry.setParentResource(nullptr);
    EXPECT_EQ(entry.parentObjectId().unitCount(), 0u);
    // The other fields stay as they were.
    EXPECT_EQ(entry.title().unitCount(), 0u);
    EXPECT_EQ(entry.role(), L"preview");
    // Fixes the order of the constructor's arguments, title first, since four strings in a row are
    // easily swapped without any complaint from the compiler.
    EXPECT_EQ(KVTResource(L"T", L"r", L"m", L"h").title(), L"T");
}

// One table of flags against the XML they give. The manifest form has role, MIME type and href
// alone; the descriptor form adds title, ids and properties.
TEST(Resource, WritesTheManifestAndDescriptorForms)
{
    KVTResource resource(L"Title", L"thumbnail", L"image/png", L"t.png");
    resource.setObjectID(L"O1");
    resource.addContentID(L"a");
    resource.addContentID(L"b");
    resource.addProperty(L"p", L"1", L"", L"", L"");
    KVTResource descriptor(L"", L"descriptor", L"text/xml", L"d.xml");
    KVTResource definition(L"", L"object definition", L"text/xml", L"o.xml");
    definition.addProperty(L"p", L"1", L"", L"", L"");
    // The rows show the choices made. Manifest and descriptor flags together give the short
    // manifest form. A resource with the role "descriptor" writes nothing in descriptor form, an
    // "object definition" appears there without its properties, and the content flag alone writes
    // nothing.
    struct Case {
        KVTResource* resource;
        std::uint32_t flags;
        const char* written;
    } cases[] = {
        {&resource, eManifest | eDescriptor,
         "<kvt:Resource role=\"thumbnail\" mime=\"image/png\" href=\"t.png\"/>"},
        {&resource, eDescriptor | eLamina,
         "<lamina:Resource role=\"thumbnail\" mime=\"image/png\" href=\"t.png\" title=\"Title\" "
         "objectId=\"O1\" contentIds=\"a b \"><lamina:Properties id=\"P\"><lamina:Property "
         "name=\"p\" value=\"1\"/></lamina:Properties></lamina:Resource>"},
        {&resource, eContent, ""},
        {&descriptor, eDescriptor, ""},
        {&descriptor, eManifest, "<kvt:Resource role=\"descriptor\" mime=\"text/xml\" href=\"d.xml\"/>"},
        {&definition, eDescriptor,
         "<kvt:Resource role=\"object definition\" mime=\"text/xml\" href=\"o.xml\"/>"},
    };
    // Fixes the id of the Properties element so that the expected text can name it. The table
    // holds pointers, so setting it after the table was built still takes effect for the rows
    // below.
    resource.setId(L"P");
    for (const Case& c : cases)
        EXPECT_EQ(WrittenXML(*c.resource, c.flags), c.written) << c.flags;
}

TEST(Resource, PublishesUnderThePathPrefix)
{
    // The MIME type decides the ending: image/png gives "S\I.png", and a type without a known
    // ending gives the bare "S\I".
    struct Case {
        const wchar_t* mime;
        const char* published;
    } cases[] = {{L"image/png", "S\\I.png"}, {L"application/x-unknown", "S\\I"}};
    for (const Case& c : cases) {
        KVTResource resource(L"", L"raster overlay", c.mime, L"old.bin");
        resource.setPublishedIdentity(L"S", L"I");
        EXPECT_EQ(Text(resource.publishedHref()), c.published);
        // The resource had no object id, so it takes the published one.
        EXPECT_EQ(resource.objectId(), L"I");
        EXPECT_EQ(Text(resource.writtenHref()), c.published);
        // Publishing changes what is written, not where the resource came from: the href stays
        // "old.bin" while the written href is the published one.
        EXPECT_EQ(resource.href(), L"old.bin");
    }
    KVTResource named(L"", L"raster overlay", L"image/png", L"x");
    // An object id set beforehand survives, yet the href is still built from the id passed in: the
    // result is "S\I.png" and not "S\keep.png".
    named.setObjectID(L"keep");
    named.setPublishedIdentity(L"S", L"I");
    EXPECT_EQ(named.objectId(), L"keep");
    EXPECT_EQ(WrittenXML(named, eManifest),
              "<kvt:Resource role=\"raster overlay\" mime=\"image/png\" href=\"S\\I.png\"/>");
}

// Tracks who owns an attached stream at each moment. Setting it gives it to the resource, taking
// it gives it to the caller, and whoever holds it last deletes it.
TEST(Resource, HandsAnAttachedStreamOverOnceAndReleasesOneNeverTaken)
{
    int deleted = 0;
    {
        KVTResource resource(L"", L"thumbnail", L"image/png", L"t.png");
        // With neither an attached stream nor a package to read from, the result is null and not
        // an exception.
        EXPECT_EQ(resource.getInputStream(false), nullptr);
        // A size of 0 means that the resource asks the stream, which has 5 bytes. A size other
        // than 0 is taken as given: below, 9 is reported for a stream of 3 bytes.
        resource.setInputStream(new CountedStream("12345", deleted), 0);
        EXPECT_EQ(resource.size(), 5);
        // Replacing the attached stream releases the earlier one.
        resource.setInputStream(new CountedStream("abc", deleted), 9);
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(resource.size(), 9);
        // Taking the stream ends the resource's ownership, so the pointer must release it. A
        // second request gets null; were the stream handed out twice, it would be deleted twice.
        KVTPointer<KVTInputStream> taken(resource.getInputStream(false));
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->available(), 3u);
        EXPECT_EQ(resource.getInputStream(false), nullptr);
        resource.setInputStream(new CountedStream("never taken", deleted), 0);
    }
    // The three are "12345" when it was replaced, "abc" through the pointer that took it, and
    // "never taken" through the destructor of the resource.
    EXPECT_EQ(deleted, 3);
}

// Without an attached stream, the bytes come from the package whose reader the resource was made
// with, and the href is the name looked up in it.
TEST(Resource, ExtractsItsBytesFromThePackage)
{
    // Declared before the reader, so it is destroyed after it and the folder outlives the open
    // package.
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    KVTTest::WriteArchive(path, "(KVT V06.00)", {{"S\\t.png", "PNGDATA"}});
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    KVTResource resource(&reader);
    resource.parseAttributeList(Attributes{"href", "S\\t.png", "role", "thumbnail"});
    KVTPointer<KVTInputStream> stream(resource.getInputStream(true));
    ASSERT_TRUE(stream);
    // Sixteen zeroed bytes for seven of content: the rest stays zero and terminates the text for
    // the string comparison below.
    char bytes[16] = {};
    EXPECT_EQ(stream->read(bytes, sizeof bytes), 7u);
    EXPECT_STREQ(bytes, "PNGDATA");
    KVTResource missing(&reader);
    missing.parseAttributeList(Attributes{"href", "none"});
    // An href that the package does not contain throws; a null result is reserved for a resource
    // that has no source at all.
    EXPECT_THROW(missing.getInputStream(false), KVTException);
}

// Reads lists that are too short and too long, and checks that the same values come back in the
// fixed order of the writer, not in the order they were read.
TEST(GraphicResource, ReadsAndWritesItsAttributes)
{
    KVTGraphicResource graphic(nullptr);
    // The extents list has five numbers for four places, and the fifth is dropped. The transform
    // gives 6 of 16 values and the clip 2 of 4.
    graphic.parseAttributeList(Attributes{
        "role", "2d vector overlay", "href", "g.q2d", "show", "false", "zOrder", "3",
        "extents", " 1 2  3 4 5", "transform", "2 0 0 0 0 2", "clip", "9 8", "effectiveResolution",
        "300", "orientation", "decoupled", "author", "me", "creationTime", "yesterday"});
    EXPECT_FALSE(graphic.show());
    EXPECT_EQ(graphic.zOrder(), 3);
    EXPECT_EQ(graphic.extents()[3], 4.0);
    // Short lists leave the missing values as they were.
    EXPECT_EQ(graphic.transform()[0], 2.0);
    // Index 10 lies behind the six values given, so it still has the 1 of the identity it started
    // with; a clip starts with zeros instead, so "9 8" is written as "9 8 0 0".
    EXPECT_EQ(graphic.transform()[10], 1.0);
    EXPECT_EQ(graphic.clip()[1], 8.0);
    EXPECT_EQ(graphic.clip()[2], 0.0);
    EXPECT_EQ(graphic.orientation(), KVTGraphicResource::Decoupled);
    EXPECT_EQ(WrittenXML(graphic, eDescriptor | eLamina),
              "<lamina:GraphicResource role=\"2d vector overlay\" href=\"g.q2d\" author=\"me\" "
              "creationTime=\"yesterday\" orientation=\"decoupled\" show=\"false\" zOrder=\"3\" "
              "clip=\"9 8 0 0\" extents=\"1 2 3 4\" transform=\"2 0 0 0 0 2 0 0 0 0 1 0 0 0 0 1\" "
              "effectiveResolution=\"300\"/>");
    // In a manifest a graphic looks like a plain resource: the element is named Resource and none
    // of the graphic attributes appear.
    EXPECT_EQ(WrittenXML(graphic, eManifest),
              "<kvt:Resource role=\"2d vector overlay\" href=\"g.q2d\"/>");

    KVTGraphicResource plain(nullptr);
    // An orientation that is not known reads as none instead of failing, and "yes" leaves the
    // graphic shown.
    plain.parseAttributeList(Attributes{"show", "yes", "orientation", "sideways"});
    EXPECT_TRUE(plain.show());
    EXPECT_EQ(plain.orientation(), KVTGraphicResource::OrientationNone);
    // Values at their defaults are left out of the element, with one exception: the transform is
    // written even when it is the identity.
    EXPECT_EQ(WrittenXML(plain, eDescriptor), "<kvt:GraphicResource transform=\"" + identity + "\"/>");
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { plain.parseAttributeList(nullptr); },
                                                       L"No attributes provided"));
}

TEST(GraphicResource, ProducerConfiguresAndWritesInsideAnOpenElement)
{
    KVTGraphicResource graphic(L"G", L"raster overlay", L"image/png", L"a", L"d", L"c", L"m");
    const double extents[4] = {0, 0, 10, 20};
    // The null arrays and the two zeros stand for values not given. None of them appears in the
    // expected text, and the transform comes out as the identity.
    graphic.configureGraphic(nullptr, extents, nullptr, true, 0, 0, KVTGraphicResource::AlwaysInSync);
    graphic.addProperty(L"k", L"v", L"", L"", L"");
    graphic.setId(L"P");
    // With the element-open flag the caller starts and ends the element, and the graphic adds its
    // attributes to it. It must therefore be called before anything else goes into "Mine". The
    // property added above does not appear in this form.
    std::string open = KVTTest::Written([&](KVTXMLSerializer& s) {
        s.startElement(L"Mine", KVTString());
        graphic.serializeXML(s, eDescriptor | eElementOpen);
        s.endElement();
    });
    EXPECT_EQ(open, "<Mine role=\"raster overlay\" mime=\"image/png\" title=\"G\" author=\"a\" "
                    "description=\"d\" creationTime=\"c\" modificationTime=\"m\" "
                    "orientation=\"alwaysInSync\" extents=\"0 0 10 20\" transform=\"" +
                        identity + "\"/>");
}

// Attributes come out in three groups, from the general to the special: first those of a resource,
// then those of a graphic, then those of an image. The expected text pins that order.
TEST(ImageResource, WritesCommonThenGraphicThenImageAttributes)
{
    KVTImageResource image(nullptr);
    // "1 2 3" is one value short for the original extents, so the fourth is written as 0. A colour
    // depth of 280 is 256 + 24, and the 24 that is left is also what gets written.
    image.parseAttributeList(Attributes{"role", "raster overlay", "mime", "image/png", "href",
                                        "i.png", "colorDepth", "280", "scanned", "true",
                                        "invertColors", "0", "scannedResolution", "600",
                                        "originalExtents", "1 2 3", "zOrder", "1"});
    EXPECT_EQ(image.colorDepth(), 24); // 280 keeps its low 8 bits
    EXPECT_TRUE(image.scanned());
    EXPECT_FALSE(image.invertColors());
    image.addProperty(L"k", L"v", L"", L"", L"");
    image.setId(L"P");
    // invertColors was read as "0" and is missing from the output: a false flag is left out, not
    // written as "false". The properties follow as children after all attributes.
    EXPECT_EQ(WrittenXML(image, eDescriptor | eLamina),
              "<lamina:ImageResource role=\"raster overlay\" mime=\"image/png\" href=\"i.png\" "
              "zOrder=\"1\" transform=\"" + identity + "\" scanned=\"true\" "
              "scannedResolution=\"600\" colorDepth=\"24\" originalExtents=\"1 2 3 0\">"
              "<lamina:Properties id=\"P\"><lamina:Property name=\"k\" value=\"v\"/>"
              "</lamina:Properties></lamina:ImageResource>");

    KVTImageResource produced(L"", L"raster overlay", L"image/png", L"", L"", L"", L"");
    // Zeros, the false flag and the null extents are again left out, so invertColors is the single
    // image attribute in the result.
    produced.configureImage(0, true, false, 0, nullptr);
    EXPECT_EQ(WrittenXML(produced, eDescriptor),
              "<kvt:ImageResource role=\"raster overlay\" mime=\"image/png\" transform=\"" +
                  identity + "\" invertColors=\"true\"/>");
}

// Covers values that fall back and values that are known. Request, privilege and character code
// are written even when they have their defaults, unlike the names, which are left out when
// absent.
TEST(FontResource, ReadsEnumerationsAndWritesDefaults)
{
    KVTFontResource defaults(nullptr);
    // An unknown privilege does not fail; it ends as "noEmbedding". The capital U does not matter
    // to the result, which is written in lower case as "unicode".
    defaults.parseAttributeList(Attributes{"privilege", "secret", "characterCode", "Unicode"});
    EXPECT_EQ(WrittenXML(defaults, eDescriptor),
              "<kvt:FontResource request=\"0\" privilege=\"noEmbedding\" characterCode=\"unicode\"/>");

    KVTFontResource font(nullptr);
    font.parseAttributeList(Attributes{"role", "font", "canonicalName", "Sans", "logfontName",
                                       "Sans Bold", "request", "7", "privilege", "editable",
                                       "characterCode", "glyphIdx"});
    EXPECT_EQ(font.privilege(), KVTFontResource::Editable);
    EXPECT_EQ(font.characterCode(), KVTFontResource::GlyphIdx);
    EXPECT_EQ(WrittenXML(font, eDescriptor | eCorpus),
              "<corpus:FontResource role=\"font\" request=\"7\" privilege=\"editable\" "
              "characterCode=\"glyphIdx\" logfontName=\"Sans Bold\" canonicalName=\"Sans\"/>");
}

// Adds four resources out of role order, then finds them through every index and walks them by
// role.
TEST(ResourceContainer, FindsByHrefObjectIdRoleAndMime)
{
    KVTResourceContainer container;
    KVTResource* thumb1 = new KVTResource(L"", L"thumbnail", L"image/png", L"t1");
    KVTResource* stream = new KVTResource(L"", L"2d streaming graphics", L"application/x-q2d", L"s");
    KVTResource* descriptor = new KVTResource(L"", L"descriptor", L"text/xml", L"d");
    // The empty href is deliberate: the container needs a key for each resource and gives this one
    // an identifier when it is added.
    KVTResource* thumb2 = new KVTResource(L"", L"thumbnail", L"image/png", L"");
    thumb1->setObjectID(L"O1");
    // The flags are, in order: the container owns the resource, it replaces one with the same
    // href, and it deletes the one replaced. The last argument is the parent. The result is the
    // resource that was replaced, if it goes back to the caller, and null otherwise.
    EXPECT_EQ(container.addResource(thumb1, true, false, false, nullptr), nullptr);
    container.addResource(descriptor, true, false, false, nullptr);
    container.addResource(thumb2, true, false, false, nullptr);
    container.addResource(stream, true, false, false, nullptr);
    // A null resource is ignored, and the count of 4 below confirms that nothing was entered for
    // it.
    EXPECT_EQ(container.addResource(nullptr, true, true, true, nullptr), nullptr);
    // Passed with replace and delete set, a resource already held must not be treated as its own
    // replacement, or it would be deleted while still listed.
    EXPECT_EQ(container.addResource(thumb1, true, true, true, nullptr), nullptr); // held already

    EXPECT_EQ(thumb2->href().unitCount(), 22u); // given an identifier
    EXPECT_EQ(container.findResourceByHREF(thumb2->href()), thumb2);
    EXPECT_EQ(container.findResourceByHREF(L"s"), stream);
    EXPECT_EQ(container.findResourceByHREF(L"none"), nullptr);
    EXPECT_EQ(container.findResourceByObjectID(L"O1"), thumb1);
    // Three of the resources have no object id, yet an empty id finds none of them: it means "no
    // id" and is not a key.
    EXPECT_EQ(container.findResourceByObjectID(L""), nullptr);
    EXPECT_EQ(container.getResourceCount(), 4u);
    EXPECT_EQ(Listed(container.findResourcesByRole(L"thumbnail")), "t1," + Text(thumb2->href()));
    EXPECT_EQ(Listed(container.findResourcesByRole(L"font")), "");
    EXPECT_EQ(Listed(container.findResourcesByMIME(L"image/png")), "t1," + Text(thumb2->href()));

    // Walks one entry per resource, sorted by role text, so a role held twice shows up twice. The
    // stream was added last but comes first, because its role starts with a digit.
    KVTPointer<KVTResourceContainer::ResourceKVIterator> byRole(container.getResourcesByRole());
    std::vector<std::string> roles;
    for (; byRole->valid(); byRole->next())
        roles.push_back(KVTStringToUTF8(byRole->key()));
    EXPECT_EQ(roles, (std::vector<std::string>{"2d streaming graphics", "descriptor", "thumbnail",
                                               "thumbnail"}));
    // The walk stands behind its last element now, and reading there throws. After a reset it
    // starts again at the first.
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { byRole->value(); }, L"No more elements"));
    byRole->reset();
    EXPECT_EQ(byRole->value(), stream);
}

// Lets five roles of one story play out on a single href: the first holder, one added beside it,
// one that replaces and returns it, and one that replaces and deletes.
TEST(ResourceContainer, ReplaceRules)
{
    // Declared before the container, because the container's destructor still deletes a counted
    // resource and that deletion writes to this variable.
    int deleted = 0;
    KVTResourceContainer container;
    KVTResource* first = new CountedResource(L"thumbnail", L"h", deleted);
    container.addResource(first, true, false, false, nullptr);

    // Without replace the first keeps the href; the second is still listed.
    KVTResource* second = new CountedResource(L"preview", L"h", deleted);
    // Not replacing is not a refusal: the second resource is owned and listed by role, it just
    // cannot be found by the href it shares.
    EXPECT_EQ(container.addResource(second, true, false, false, nullptr), nullptr);
    EXPECT_EQ(container.findResourceByHREF(L"h"), first);
    EXPECT_EQ(Listed(container.findResourcesByRole(L"preview")), "h");
    EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>(
        [&] { container.removeResource(second, false); },
        L"Resource with matching HREF was found but was not the same object"));

    // With replace, kept: the replaced one comes back to the caller.
    KVTResource* third = new CountedResource(L"font", L"h", deleted);
    // The replaced resource is returned without an owner, so the caller has to delete it; the test
    // does so once it has checked the index.
    EXPECT_EQ(container.addResource(third, true, true, false, nullptr), first);
    EXPECT_EQ(first->owner(), nullptr);
    EXPECT_EQ(container.findResourceByHREF(L"h"), third);
    delete first;

    // With replace and deleteReplaced: gone.
    KVTResource* fourth = new CountedResource(L"icon", L"h", deleted);
    EXPECT_EQ(container.addResource(fourth, true, true, true, nullptr), nullptr);
    // One is the first resource, deleted by the test itself, the other the third, deleted by the
    // container when the fourth replaced it.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(container.removeResource(fourth, false), fourth);
    EXPECT_EQ(container.findResourceByHREF(L"h"), nullptr);
    delete fourth;
    // The displaced one is not under its href: removing it by href finds
    // nothing, and the container still deletes it with itself.
    EXPECT_EQ(container.removeResource(second, false), nullptr);
    // The count follows the href index. It is 0 although one displaced resource is still held and
    // still listed by its role.
    EXPECT_EQ(container.getResourceCount(), 0u);
    EXPECT_EQ(Listed(container.findResourcesByRole(L"preview")), "h");
}

// A resource replaced under its href and deleted leaves every index first:
// by href, role, MIME type and object id, and the role walk the manifest
// is written from, whatever texts it and its replacement have or lack.
TEST(ResourceContainer, ReplacedResourceLeavesEveryIndex)
{
    // The rows cross empty with non-empty texts, and equal with different ones, for the resource
    // that goes and the one that comes. In the last row both have the same role and neither a MIME
    // type nor an object id.
    const struct {
        const wchar_t *role, *mime, *objectId; // of the replaced one
        const wchar_t *newRole, *newMime, *newObjectId;
    } cases[] = {
        {L"", L"", L"", L"thumbnail", L"image/png", L"O2"},
        {L"thumbnail", L"image/png", L"O1", L"", L"", L""},
        {L"thumbnail", L"image/png", L"O1", L"thumbnail", L"image/png", L"O1"},
        {L"", L"image/png", L"O1", L"preview", L"", L"O2"},
        {L"thumbnail", L"", L"", L"thumbnail", L"", L""},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(Text(one.role) + "/" + Text(one.mime) + "/" + Text(one.objectId));
        int deleted = 0;
        KVTResourceContainer container;
        auto* old = new CountedResource(one.role, one.mime, L"h", deleted);
        old->setObjectID(one.objectId);
        container.addResource(old, true, false, false, nullptr);
        // Shares role and MIME type with the resource that is about to go. The entry of that text
        // therefore stays in use, and an old pointer left in it would show up in the listings
        // below.
        auto* kept = new KVTResource(L"", one.role, one.mime, L"k");
        container.addResource(kept, true, false, false, nullptr);

        auto* replacement = new KVTResource(L"", one.newRole, one.newMime, L"h");
        replacement->setObjectID(one.newObjectId);
        EXPECT_EQ(container.addResource(replacement, true, true, true, nullptr), nullptr);
        // Deleted exactly once, and before the lookups below, so that an index still pointing at
        // it would be reading a dead object.
        EXPECT_EQ(deleted, 1);

        EXPECT_EQ(container.findResourceByHREF(L"h"), replacement);
        // Wrapped in a string view because two plain pointers would compare addresses and not
        // texts. With an equal role the replacement is listed behind k, as "k,h"; with another
        // role the list is just "k".
        const std::string newText = one.newRole == std::wstring_view(one.role) ? ",h" : "";
        EXPECT_EQ(Listed(container.findResourcesByRole(one.role)), "k" + newText);
        const std::string newMime = one.newMime == std::wstring_view(one.mime) ? ",h" : "";
        EXPECT_EQ(Listed(container.findResourcesByMIME(one.mime)), "k" + newMime);
        // Skipped for an empty object id, since that finds nothing whatever the container holds.
        if (*one.objectId != 0) {
            EXPECT_EQ(container.findResourceByObjectID(one.objectId),
                      one.newObjectId == std::wstring_view(one.objectId) ? replacement : nullptr);
        }
        std::vector<KVTResource*> walked;
        KVTPointer<KVTResourceContainer::ResourceKVIterator> byRole(container.getResourcesByRole());
        for (; byRole->valid(); byRole->next())
            walked.push_back(byRole->value());
        // Both lists are sorted by address because the question here is which resources the walk
        // meets, each once, not in what order.
        std::sort(walked.begin(), walked.end());
        std::vector<KVTResource*> expected{kept, replacement};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(walked, expected);
        EXPECT_EQ(container.getResourceCount(), 2u);
    }
}

// An empty role or MIME type is held as a text like any other: a resource
// without one leaves its indexes however it goes (replaced, removed, deleted
// elsewhere), and no walk meets it afterwards.
TEST(ResourceContainer, ResourcesWithoutRoleOrMimeLeaveTheirIndexes)
{
    KVTResourceContainer container;
    std::vector<KVTResource*> made; // replaced, removed, observed, kept
    for (const wchar_t* href : {L"a", L"b", L"c", L"d"})
        made.push_back(new KVTResource(L"", L"", L"", href));
    // Named before anything changes: the vector is not updated afterwards, and three of its four
    // pointers are soon dangling.
    KVTResource* const removed = made[1];
    KVTResource* const observed = made[2];
    KVTResource* const kept = made[3];
    // The third resource is the one passed without ownership, so the test may delete it itself
    // further down.
    for (KVTResource* resource : made)
        container.addResource(resource, resource != observed, false, false, nullptr);
    EXPECT_EQ(Listed(container.findResourcesByRole(L"")), "a,b,c,d");
    EXPECT_EQ(Listed(container.findResourcesByMIME(L"")), "a,b,c,d");

    KVTResource* replacement = new KVTResource(L"", L"thumbnail", L"image/png", L"a");
    // Takes over the href "a" and deletes the resource that had it, the first of the three ways
    // out of the index.
    EXPECT_EQ(container.addResource(replacement, true, true, true, nullptr), nullptr);
    EXPECT_EQ(container.removeResource(removed, true), nullptr);
    // Nobody tells the container. The resource's own destructor has to take it out of the indexes.
    delete observed;

    EXPECT_EQ(Listed(container.findResourcesByRole(L"")), "d");
    EXPECT_EQ(Listed(container.findResourcesByMIME(L"")), "d");
    EXPECT_EQ(container.getResourceCount(), 2u);
    KVTPointer<KVTResourceContainer::ResourceKVIterator> byRole(container.getResourcesByRole());
    std::vector<KVTResource*> walked;
    for (; byRole->valid(); byRole->next())
        walked.push_back(byRole->value());
    // An empty role sorts before any other text, so the resource without a role comes first.
    EXPECT_EQ(walked, (std::vector<KVTResource*>{kept, replacement}));
    // An empty role selects the resources that have none; it is not a wildcard. The thumbnail
    // survives, and the count drops to 1.
    EXPECT_EQ(container.removeResourcesByRole(L"", true), nullptr);
    EXPECT_EQ(Listed(container.findResourcesByRole(L"")), "");
    EXPECT_EQ(container.getResourceCount(), 1u);
}

// A section's resources mostly share role and MIME type: many of one text,
// the first of them among those that go, keep their order as they come and
// go, and each stays found by its href.
TEST(ResourceContainer, ManyOfOneTextKeepTheirOrderAsTheyComeAndGo)
{
    KVTResourceContainer container;
    std::vector<KVTResource*> made;
    for (int i = 0; i < 300; ++i) {
        const std::wstring href = L"sheet\\r" + std::to_wstring(i);
        // One in seven is an icon, at i = 3, 10, 17 and so on. The MIME type is the same for all
        // 300, which gives one very long list under a single text.
        made.push_back(new KVTResource(L"", i % 7 == 3 ? L"icon" : L"preview", L"application/octet-stream",
                                       href.c_str()));
        // Even numbers are owned and odd ones observed, and every deletion below relies on this
        // split.
        container.addResource(made.back(), i % 2 == 0, false, false, nullptr);
    }
    // Builds the expected listing from the test's own vector, in order of addition. A null slot is
    // a resource that has gone, and a null role asks for all roles.
    auto expected = [&](const wchar_t* role) {
        std::string listed;
        for (KVTResource* r : made)
            if (r && (role == nullptr || r->role() == role))
                listed += (listed.empty() ? "" : ",") + Text(r->href());
        return listed;
    };
    // Owned ones removed, observed ones deleted elsewhere: the first, one
    // in the middle, the last.
    for (int i : {0, 1, 150, 151, 299, 298}) {
        // An owned resource goes through the container, which deletes it; an observed one is
        // deleted directly and has to vanish by itself. Mixing them up would delete an object
        // twice or leave it behind.
        if (i % 2 == 0)
            EXPECT_EQ(container.removeResource(made[i], true), nullptr);
        else
            delete made[i];
        made[i] = nullptr;
    }
    // 300 less the six taken out above.
    EXPECT_EQ(container.getResourceCount(), 294u);
    EXPECT_EQ(Listed(container.findResourcesByRole(L"preview")), expected(L"preview"));
    EXPECT_EQ(Listed(container.findResourcesByRole(L"icon")), expected(L"icon"));
    EXPECT_EQ(Listed(container.findResourcesByMIME(L"application/octet-stream")), expected(nullptr));
    KVTPointer<KVTResourceContainer::ResourceKVIterator> byRole(container.getResourcesByRole());
    std::size_t icons = 0, previews = 0;
    // The key of the walk has to agree with the role of the resource it stands for, also after
    // entries have left the middle of a long list.
    for (; byRole->valid(); byRole->next()) {
        EXPECT_EQ(byRole->value()->role(), byRole->key());
        (byRole->value()->role() == L"icon" ? icons : previews) += 1;
    }
    EXPECT_EQ(icons + previews, 294u);
    for (std::size_t i = 0; i < made.size(); ++i) {
        const std::wstring href = L"sheet\\r" + std::to_wstring(i);
        // For a slot that was set to null the lookup must also give null, so one line covers both
        // the resources still held and those that have gone.
        EXPECT_EQ(container.findResourceByHREF(href.c_str()), made[i]);
        EXPECT_EQ(container.holds(made[i]), made[i] != nullptr);
    }
    // Every role gone: its text is no longer listed.
    EXPECT_EQ(container.removeResourcesByRole(L"icon", true), nullptr);
    EXPECT_EQ(Listed(container.findResourcesByRole(L"icon")), "");
    // Removing by role takes the icons out of the container, but deletes the owned ones alone. The
    // observed icons, at odd i, are still alive and belong to the test. Number 150 was an icon
    // too, but its slot is already null.
    for (std::size_t i = 0; i < made.size(); ++i)
        if (made[i] && i % 7 == 3) { // the icons; the owned ones are deleted
            if (i % 2 == 1)
                delete made[i]; // observed: let go of, not deleted
            made[i] = nullptr;
        }
    EXPECT_EQ(Listed(container.findResourcesByMIME(L"application/octet-stream")), expected(nullptr));
    // Slots set to null earlier are passed through as well, since deleting a null pointer does
    // nothing.
    for (std::size_t i = 1; i < made.size(); i += 2) {
        delete made[i]; // observed: the container forgets each
        made[i] = nullptr;
    }
    // What remains is the owned previews; the container's destructor deletes them.
    EXPECT_EQ(container.getResourceCount(),
              static_cast<std::size_t>(std::count_if(made.begin(), made.end(), [](KVTResource* r) { return r; })));
    EXPECT_EQ(Listed(container.findResourcesByRole(L"preview")), expected(L"preview"));
}

// The orders by role and by MIME type are what they would be had they been
// kept from the start, whenever first asked for: after additions in and out
// of their order, and after more additions and removals since.
TEST(ResourceContainer, OrdersAskedForLateStayCorrectAfterMoreAddsAndRemovals)
{
    const wchar_t* roles[] = {L"thumbnail", L"", L"preview", L"icon"};
    const wchar_t* mimes[] = {L"image/png", L"application/octet-stream", L"", L"text/xml"};
    // Steps after which the orders are first asked for, then again at the end.
    for (int askAt : {-1, 0, 3, 11, 25}) {
        SCOPED_TRACE(askAt);
        KVTResourceContainer container;
        // The mirror of the container: every addition and removal is made in both, and the
        // listings are computed from here.
        std::vector<KVTResource*> held; // in the order of addition
        // Filters the mirror by role or by MIME type. An empty text is compared as null, which is
        // how these strings compare when they are empty.
        auto expected = [&](bool mime, const wchar_t* text) {
            std::string listed;
            for (KVTResource* r : held)
                if ((mime ? r->mime() : r->role()) == (*text ? text : nullptr))
                    listed += (listed.empty() ? "" : ",") + Text(r->href());
            return listed;
        };
        // Asks for every order the container offers. Calling it is what makes the container
        // produce them, so the moment of the first call is the thing under test.
        auto check = [&] {
            for (const wchar_t* role : roles) {
                EXPECT_EQ(Listed(container.findResourcesByRole(role)), expected(false, role));
                // The first of them without an iterator.
                const KVTResource* first = container.firstResourceByRole(role);
                // The part before the first comma is the first href. With a single resource there
                // is no comma, and the whole text is taken; with none both sides are empty.
                const std::string listed = expected(false, role);
                EXPECT_EQ(first ? Text(first->href()) : std::string(), listed.substr(0, listed.find(',')));
            }
            for (const wchar_t* mime : mimes)
                EXPECT_EQ(Listed(container.findResourcesByMIME(mime)), expected(true, mime));
            // The role walk: every resource, by role, equal roles as added.
            std::vector<KVTResource*> walked;
            KVTPointer<KVTResourceContainer::ResourceKVIterator> byRole(container.getResourcesByRole());
            for (; byRole->valid(); byRole->next()) {
                EXPECT_EQ(byRole->value()->role(), *byRole->key() ? byRole->key() : nullptr);
                walked.push_back(byRole->value());
            }
            std::vector<KVTResource*> sorted = held;
            // The sort must be stable: resources with equal roles are expected in the order they
            // were added, and an ordinary sort could mix them.
            std::stable_sort(sorted.begin(), sorted.end(), [](KVTResource* a, KVTResource* b) {
                return Text(a->role()) < Text(b->role());
            });
            EXPECT_EQ(walked, sorted);
        };
        // A value of -1 asks before the loop, any other value at the start of that step, before
        // its addition or removal.
        if (askAt < 0)
            check();
        for (int step = 0; step < 40; ++step) {
            if (step == askAt)
                check();
            // Steps 4, 9, 14 and so on remove. At step 4 four are held and 28 % 4 = 0 takes the
            // first; at step 14 ten are held and 98 % 10 = 8 takes one near the end.
            if (step % 5 == 4 && !held.empty()) {
                // The first, the last or one between leaves.
                KVTResource* leaving = held[(step * 7) % held.size()];
                held.erase(std::find(held.begin(), held.end(), leaving));
                EXPECT_EQ(container.removeResource(leaving, true), nullptr);
                continue;
            }
            const std::wstring href = L"r" + std::to_wstring(step);
            // The role changes with each step and the MIME type with every second one, so the two
            // orders differ. Step 5 gives roles[3], "icon", and mimes[2], the empty type.
            held.push_back(new KVTResource(L"", roles[(step * 3) % 4], mimes[(step / 2) % 4], href.c_str()));
            container.addResource(held.back(), true, false, false, nullptr);
        }
        check();
        // The mirror drops its icons first, because the test reads the role of each resource and
        // the container is about to delete them.
        held.erase(std::remove_if(held.begin(), held.end(), [](KVTResource* r) { return r->role() == L"icon"; }),
                   held.end());
        EXPECT_EQ(container.removeResourcesByRole(L"icon", true), nullptr);
        check();
    }
}

// The href walk lists each href once, in href order, whether the resources
// came in that order or not, after one kept its href from another, after a
// replacement, and after all left and others came.
TEST(ResourceContainer, HrefWalkStaysInHrefOrderHoweverResourcesCome)
{
    // One addition: the href to use, and whether it replaces a resource that has it.
    struct Step {
        const wchar_t* href;
        bool replace;
    };
    const std::vector<std::vector<Step>> cases = {
        {{L"a", false}, {L"b", false}, {L"c", false}},
        {{L"b", false}, {L"a", false}, {L"c", false}},
        {{L"a", false}, {L"b", false}, {L"b", false}, {L"c", false}}, // the second b is not under b
        {{L"a", false}, {L"c", false}, {L"c", true}, {L"d", false}},
        {{L"a", false}, {L"b", false}, {L"a", true}},
        {{L"c", false}, {L"", false}, {L"", false}, {L"d", false}}, // given fresh hrefs
    };
    for (const auto& steps : cases) {
        SCOPED_TRACE(steps.size());
        KVTResourceContainer container;
        // Checks each walk from several sides: every entry can be found by its own href, the list
        // without an iterator agrees, the order is ascending, and no href occurs twice. It returns
        // the hrefs for comparison with the caller's list.
        auto walk = [&] {
            std::vector<std::string> hrefs;
            std::vector<KVTResource*> walked;
            KVTPointer<KVTKVIterator<const wchar_t*, KVTResource*>> all(container.getResourcesByHREF());
            for (; all->valid(); all->next()) {
                EXPECT_EQ(container.findResourceByHREF(all->value()->href()), all->value());
                hrefs.push_back(Text(all->key()));
                walked.push_back(all->value());
            }
            // The same list without an iterator.
            EXPECT_EQ(container.resourcesByHref(), walked);
            // The count and the walk cover the same set, one resource per href, so a displaced
            // resource is in neither.
            EXPECT_EQ(hrefs.size(), container.getResourceCount());
            EXPECT_TRUE(std::is_sorted(hrefs.begin(), hrefs.end()));
            EXPECT_EQ(std::adjacent_find(hrefs.begin(), hrefs.end()), hrefs.end());
            return hrefs;
        };
        std::vector<std::string> expected;
        for (const Step& step : steps) {
            auto* resource = new KVTResource(L"", L"preview", L"", step.href);
            // The flag to delete the replaced one is set throughout, but matters just where a step
            // replaces. The second b in the third case is added without replace, and nothing is
            // deleted.
            container.addResource(resource, true, step.replace, true, nullptr);
            // Read after the addition, because an empty href has been exchanged for a fresh one by
            // then.
            const std::string href = Text(resource->href());
            // A href used twice is expected once, whether the later resource replaced the earlier
            // or was added beside it.
            if (std::find(expected.begin(), expected.end(), href) == expected.end())
                expected.push_back(href);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(walk(), expected);
        // All leave (one kept from its href by another goes with the role),
        // then others come out of order.
        EXPECT_EQ(container.removeResourcesByRole(L"preview", true), nullptr);
        // An emptied container must start over cleanly. If anything of the old order were left,
        // the three hrefs added next could end up in the wrong place.
        EXPECT_EQ(walk(), std::vector<std::string>{});
        for (const wchar_t* href : {L"y", L"x", L"z"})
            container.addResource(new KVTResource(L"", L"icon", L"", href), true, false, false, nullptr);
        EXPECT_EQ(walk(), (std::vector<std::string>{"x", "y", "z"}));
        KVTResource* y = container.findResourceByHREF(L"y");
        EXPECT_EQ(container.removeResource(y, false), y);
        delete y;
        EXPECT_EQ(walk(), (std::vector<std::string>{"x", "z"}));
    }
}

// The container holds pointers to resources it does not own, so their destructors have to withdraw
// them from every index.
TEST(ResourceContainer, ForgetsObservedResourcesDeletedElsewhere)
{
    KVTResourceContainer container;
    {
        // Lives on the stack and is added without ownership; a container that tried to delete it
        // would free memory that was never allocated.
        KVTResource observed(L"", L"thumbnail", L"image/png", L"x");
        observed.setObjectID(L"O");
        container.addResource(&observed, false, false, false, nullptr);
        EXPECT_EQ(container.getResourceCount(), 1u);
    }
    EXPECT_EQ(container.getResourceCount(), 0u);
    EXPECT_EQ(container.findResourceByObjectID(L"O"), nullptr);
    EXPECT_EQ(Listed(container.findResourcesByRole(L"thumbnail")), "");
    {
        // One displaced from the href index leaves the role index too.
        KVTResource* first = new KVTResource(L"", L"preview", L"", L"same");
        container.addResource(first, true, false, false, nullptr);
        // Shares its href with the first and so is not in the href index. Its destructor must
        // still find it in the role index, or the listing below would read a destroyed object.
        KVTResource displaced(L"", L"preview", L"", L"same");
        container.addResource(&displaced, false, false, false, nullptr);
    }
    EXPECT_EQ(Listed(container.findResourcesByRole(L"preview")), "same");
}

// An href asked for again after its resource went, was replaced or was
// deleted elsewhere finds what the container holds now, never the one
// the last lookup found.
TEST(ResourceContainer, AnHrefAskedForAgainFindsWhatIsHeldNow)
{
    // One value for each way in which what is held under an href can change between two lookups,
    // and one, AddedBeside, where it must not change.
    enum Change { Removed, ReplacedKept, ReplacedDeleted, DeletedElsewhere, RemovedByRole, AddedBeside };
    for (Change change : {Removed, ReplacedKept, ReplacedDeleted, DeletedElsewhere, RemovedByRole, AddedBeside}) {
        SCOPED_TRACE(static_cast<int>(change));
        KVTResourceContainer container;
        auto* found = new KVTResource(L"", L"preview", L"", L"h");
        // Owned in all cases but one: where the test deletes the resource itself, the container
        // must not own it as well.
        container.addResource(found, change != DeletedElsewhere, false, false, nullptr);
        auto* other = new KVTResource(L"", L"thumbnail", L"", L"k");
        container.addResource(other, true, false, false, nullptr);
        // Asked twice, by plain text and by string object, so that a remembered result would be in
        // place before the change.
        ASSERT_EQ(container.findResourceByHREF(L"h"), found);
        ASSERT_EQ(container.findResourceByHREF(KVTString(L"h")), found);
        KVTResource* expected = nullptr;
        // Keeps a resource alive after it has left the container. Its href is still "h", so a
        // lookup that returned the old pointer would look plausible, and the comparison catches
        // it.
        std::unique_ptr<KVTResource> gone;
        switch (change) {
        case Removed:
            // Kept alive, its href unchanged: only the container forgets it.
            EXPECT_EQ(container.removeResource(found, false), found);
            gone.reset(found);
            break;
        case ReplacedKept:
            expected = new KVTResource(L"", L"icon", L"", L"h");
            EXPECT_EQ(container.addResource(expected, true, true, false, nullptr), found);
            gone.reset(found);
            break;
        case ReplacedDeleted:
            // Both the old and the new one are under "h". The old one is deleted, so a remembered
            // pointer would be dangling here.
            expected = new KVTResource(L"", L"icon", L"", L"h");
            EXPECT_EQ(container.addResource(expected, true, true, true, nullptr), nullptr);
            break;
        case DeletedElsewhere:
            delete found;
            break;
        case RemovedByRole:
            EXPECT_EQ(container.removeResourcesByRole(L"preview", true), nullptr);
            break;
        case AddedBeside:
            // Without replace the first keeps its href.
            container.addResource(new KVTResource(L"", L"icon", L"", L"h"), true, false, false, nullptr);
            expected = found;
            break;
        }
        // Asks for h, then for another href, then for h again, so the answer has to be right both
        // directly after the change and after a different lookup.
        EXPECT_EQ(container.findResourceByHREF(L"h"), expected);
        EXPECT_EQ(container.findResourceByHREF(L"k"), other);
        EXPECT_EQ(container.findResourceByHREF(L"h"), expected);
        // In these three cases nothing is left under the href, so a new resource can take it. The
        // miss just seen must not be remembered either.
        if (change == Removed || change == DeletedElsewhere || change == RemovedByRole) {
            // Taken back under the same href: found again.
            auto* back = new KVTResource(L"", L"preview", L"", L"h");
            container.addResource(back, true, false, false, nullptr);
            EXPECT_EQ(container.findResourceByHREF(L"h"), back);
        }
    }
}

// Lookups that follow the href order, changed midway: each finds what the
// container holds under that href at that moment.
TEST(ResourceContainer, HrefsAskedForInOrderFindWhatIsHeldNow)
{
    // The changes are aimed at the neighbourhood of b, the last href asked for: the entry itself,
    // the one behind it, or a new one between the two.
    enum Change { None, RemoveNext, RemoveCurrent, ReplaceNext, AddBetween, Skip };
    for (Change change : {None, RemoveNext, RemoveCurrent, ReplaceNext, AddBetween, Skip}) {
        SCOPED_TRACE(static_cast<int>(change));
        KVTResourceContainer container;
        // Expected result by href. Null marks one that has been removed, so the final loop can ask
        // for it and expect to find nothing.
        std::map<std::wstring, KVTResource*> held;
        const std::vector<std::wstring> hrefs = {L"a", L"b", L"c", L"d", L"e"};
        for (const std::wstring& href : hrefs) {
            auto* resource = new KVTResource(L"", L"preview", L"", href.c_str());
            container.addResource(resource, true, true, true, nullptr);
            held[href] = resource;
        }
        std::vector<std::wstring> asked = {L"a", L"b"};
        // Two lookups in href order come before the change, so a container that expects the next
        // one to follow is already on its way to c.
        ASSERT_EQ(container.findResourceByHREF(L"a"), held[L"a"]);
        ASSERT_EQ(container.findResourceByHREF(KVTString(L"b")), held[L"b"]);
        switch (change) {
        case None:
        case Skip:
            break;
        case RemoveNext:
            container.removeResource(held[L"c"], true);
            held[L"c"] = nullptr;
            break;
        case RemoveCurrent:
            container.removeResource(held[L"b"], true);
            held[L"b"] = nullptr;
            break;
        case ReplaceNext: {
            auto* again = new KVTResource(L"", L"icon", L"", L"c");
            container.addResource(again, true, true, true, nullptr);
            held[L"c"] = again;
            break;
        }
        case AddBetween: {
            // "bb" sorts between b and c, so the entry after b is no longer the one that was there
            // during the last lookup.
            auto* between = new KVTResource(L"", L"icon", L"", L"bb");
            container.addResource(between, true, true, true, nullptr);
            held[L"bb"] = between;
            asked.push_back(L"bb");
            break;
        }
        }
        // Skip asks for d straight after b and comes back to c at the end, so the order is broken
        // forwards and then backwards.
        const std::vector<std::wstring> rest =
            change == Skip ? std::vector<std::wstring>{L"d", L"e", L"c"} : std::vector<std::wstring>{L"c", L"d", L"e"};
        asked.insert(asked.end(), rest.begin(), rest.end());
        for (const std::wstring& href : asked) {
            SCOPED_TRACE(std::string(href.begin(), href.end()));
            // The list starts with a and b again, so the entry just changed is asked for too. Each
            // href is looked up twice in a row, and both answers must agree with the map.
            EXPECT_EQ(container.findResourceByHREF(KVTString(href.c_str())), held[href]);
            EXPECT_EQ(container.findResourceByHREF(KVTString(href.c_str())), held[href]);
        }
    }
}

TEST(ResourceContainer, RemovesByRole)
{
    KVTResourceContainer container;
    KVTResource* a = new KVTResource(L"", L"note", L"", L"a");
    container.addResource(a, true, false, false, nullptr);
    container.addResource(new KVTResource(L"", L"note", L"", L"b"), true, false, false, nullptr);
    container.addResource(new KVTResource(L"", L"icon", L"", L"c"), true, false, false, nullptr);
    // Neither zzz nor metadata is held: one sorts behind every role, the other between icon and
    // note. Both places in the order have to end without removing anything.
    EXPECT_EQ(container.removeResourcesByRole(L"zzz", false), nullptr); // after every role
    EXPECT_EQ(Listed(container.removeResourcesByRole(L"metadata", false)), "");
    EXPECT_EQ(container.removeResourcesByRole(L"metadata", true), nullptr);
    // Without deletion the removed resources come back through an iterator, and the caller owns
    // both the iterator and the resources.
    KVTIterator<KVTResource*>* removed = container.removeResourcesByRole(L"note", false);
    ASSERT_NE(removed, nullptr);
    std::vector<KVTResource*> taken;
    // The pointers are collected and the iterator is deleted before any resource is, so no walk is
    // open over objects that are being destroyed.
    for (; removed->valid(); removed->next())
        taken.push_back(removed->get());
    delete removed;
    ASSERT_EQ(taken.size(), 2u);
    // They come back in the order in which they were added.
    EXPECT_EQ(taken[0], a);
    for (KVTResource* r : taken) {
        // The container has let go completely, and deleting them here is the duty of the test.
        EXPECT_EQ(r->owner(), nullptr);
        delete r;
    }
    EXPECT_EQ(container.getResourceCount(), 1u);
    EXPECT_EQ(container.removeResourcesByRole(L"icon", true), nullptr);
    EXPECT_EQ(container.getResourceCount(), 0u);
}

// Writes one container in its manifest and its descriptor form, first with a lone descriptor and
// then with a parent and child that need published names.
TEST(ResourceContainer, WritesTocAndResourcesAndPublishes)
{
    KVTResourceContainer container;
    container.setPathPrefix(L"S");
    KVTResource* descriptor = new KVTResource(L"", L"descriptor", L"text/xml", L"d.xml");
    container.addResource(descriptor, true, false, false, nullptr);
    // A descriptor writes nothing in descriptor form, and with no other resource the surrounding
    // Resources element is left out too.
    EXPECT_EQ(WrittenXML(container.resourcesSerializer(), eDescriptor), "");
    EXPECT_EQ(WrittenXML(container.resourcesSerializer(), eManifest),
              "<kvt:Toc><kvt:Resource role=\"descriptor\" mime=\"text/xml\" href=\"d.xml\"/>"
              "</kvt:Toc>");

    KVTResource* parent = new KVTResource(L"", L"2d streaming graphics", L"image/png", L"p");
    KVTResource* child = new KVTResource(L"", L"thumbnail", L"application/x-nothing", L"c");
    container.addResource(parent, true, false, false, nullptr);
    // The last argument makes the first resource the parent, so the child carries that resource's
    // object id as its parent id.
    container.addResource(child, true, false, false, parent);
    std::string toc = WrittenXML(container.resourcesSerializer(), eManifest);
    // The test set no ids. The length is asserted first because all the expected texts below are
    // built from this id.
    ASSERT_EQ(parent->objectId().unitCount(), 22u);
    EXPECT_EQ(Text(parent->publishedHref()), "S\\" + Text(parent->objectId()) + ".png");
    EXPECT_EQ(Text(child->publishedHref()), "S\\" + Text(child->objectId()));
    EXPECT_EQ(child->parentObjectId(), parent->objectId());
    // A descriptor keeps its own href in the output; the path prefix is applied to the other two
    // alone.
    EXPECT_EQ(descriptor->publishedHref().unitCount(), 0u);
    EXPECT_EQ(container.findResourceByObjectID(parent->objectId()), parent);
    // Entries stand in role order: the descriptor was added first but is written second, behind
    // the role that starts with a digit. Object ids and parent ids do not appear in this form.
    EXPECT_EQ(toc, "<kvt:Toc><kvt:Resource role=\"2d streaming graphics\" mime=\"image/png\" "
                   "href=\"" + Text(parent->publishedHref()) +
                       "\"/><kvt:Resource role=\"descriptor\" mime=\"text/xml\" href=\"d.xml\"/>"
                       "<kvt:Resource role=\"thumbnail\" mime=\"application/x-nothing\" href=\"" +
                       Text(child->publishedHref()) + "\"/></kvt:Toc>");
    // The descriptor form leaves out the entry with the descriptor role and adds the ids. The
    // child refers to its parent through parentObjectId.
    EXPECT_EQ(WrittenXML(container.resourcesSerializer(), eDescriptor | eCorpus),
              "<corpus:Resources><corpus:Resource role=\"2d streaming graphics\" "
              "mime=\"image/png\" href=\"" + Text(parent->publishedHref()) + "\" objectId=\"" +
                  Text(parent->objectId()) + "\"/><corpus:Resource role=\"thumbnail\" "
                  "mime=\"application/x-nothing\" href=\"" + Text(child->publishedHref()) +
                  "\" objectId=\"" + Text(child->objectId()) + "\" parentObjectId=\"" +
                  Text(parent->objectId()) + "\"/></corpus:Resources>");
    EXPECT_EQ(WrittenXML(container.resourcesSerializer(), eContent), "");

    KVTResourceContainer empty;
    // A manifest always has its Toc element, even an empty one, whereas the descriptor form of an
    // empty container writes nothing.
    EXPECT_EQ(WrittenXML(empty.resourcesSerializer(), eManifest), "<kvt:Toc/>");
    EXPECT_EQ(WrittenXML(empty.resourcesSerializer(), eDescriptor), "");
}

TEST(ResourceContainer, TheHrefWalkIsInHrefOrderWhateverTheOrderOfAddition)
{
    KVTResourceContainer container;
    std::vector<KVTResource*> made;
    // In order, then out of order (every seventh goes back), so the walk
    // sorts, then more in order behind.
    for (int i = 0; i < 240; ++i) {
        // The middle third is a shuffle: 37 and 80 have no common factor, so (i * 37) % 80 meets
        // each of 0 to 79 once. For example i = 81 gives 37 + 80 = 117. No href occurs twice and
        // none is missing.
        const int key = i < 80 ? i : i < 160 ? (i * 37) % 80 + 80 : i;
        // Adding 1000 gives every number four digits, so the order of the texts is also the order
        // of the numbers.
        const std::wstring href = L"s\\r" + std::to_wstring(1000 + key);
        made.push_back(new KVTResource(L"", L"preview", L"text/xml", href.c_str()));
        // Every third resource, starting with 0, is observed and belongs to the test; the rest are
        // owned.
        container.addResource(made.back(), i % 3 != 0, false, false, nullptr);
    }
    // A second resource of a held href: listed by role, not in the href walk;
    // a replacement takes the place of the one it replaces.
    auto* displaced = new KVTResource(L"", L"preview", L"text/xml", L"s\\r1005");
    container.addResource(displaced, true, false, false, nullptr);
    // "s\r1100" belongs to made[100], which is owned, as 100 % 3 is 1. It is deleted here, so its
    // slot must be overwritten before the vector is read again.
    auto* replacement = new KVTResource(L"", L"icon", L"text/xml", L"s\\r1100");
    EXPECT_EQ(container.addResource(replacement, true, true, true, nullptr), nullptr);
    made[100] = replacement; // (100 * 37) % 80 + 80 = 100
    // Owned ones (i % 3 != 0) removed, an observed one deleted elsewhere.
    EXPECT_EQ(container.removeResource(made[1], true), nullptr);
    made[1] = nullptr;
    // 120 is divisible by 3, so the test owns this one, and its destructor alone tells the
    // container.
    delete made[120];
    made[120] = nullptr;
    EXPECT_EQ(container.removeResource(made[239], true), nullptr);
    made[239] = nullptr;

    // Built from the vector, which does not contain the displaced resource: its href is expected
    // once, through made[5].
    std::vector<std::wstring> expected;
    for (KVTResource* r : made)
        if (r != nullptr)
            expected.emplace_back(static_cast<const wchar_t*>(r->href()));
    std::sort(expected.begin(), expected.end());
    std::vector<std::wstring> walked;
    KVTPointer<KVTKVIterator<const wchar_t*, KVTResource*>> walk(container.getResourcesByHREF());
    for (; walk->valid(); walk->next()) {
        walked.emplace_back(walk->key());
        EXPECT_EQ(container.findResourceByHREF(walk->key()), walk->value());
    }
    EXPECT_EQ(walked, expected);
    // The displaced resource is held but not counted, so the count equals the length of the walk.
    EXPECT_EQ(container.getResourceCount(), expected.size());
    EXPECT_EQ(container.findResourceByHREF(L"s\\r1005"), made[5]) << "the first of an href keeps it";
    for (std::size_t i = 0; i < made.size(); i += 3)
        delete made[i]; // the observed ones left; the container forgets each
}

// Repeats the same steps with 1, 7, 8, 9 and 24 resources, because adding something twice has to
// be recognised however many are held.
TEST(ResourceContainer, EachResourceIsHeldOnceAtEveryCount)
{
    // Few or many, as resources come and go: one held already is never
    // entered twice (it would be deleted twice), also one that another
    // displaced from the href index; one taken out may come back once.
    for (std::size_t count : {1u, 7u, 8u, 9u, 24u}) {
        SCOPED_TRACE(count);
        KVTResourceContainer container;
        std::vector<KVTResource*> resources;
        for (std::size_t at = 0; at < count; ++at) {
            const std::wstring href = L"r" + std::to_wstring(100 + at);
            resources.push_back(new KVTResource(L"", L"preview", L"", href.c_str()));
            container.addResource(resources.back(), true, false, false, nullptr);
        }
        // Has the href of the first resource, so a check for "already held" that looked at the
        // href index alone would miss it and enter it again.
        KVTResource* displaced = new KVTResource(L"", L"preview", L"", L"r100");
        container.addResource(displaced, true, false, false, nullptr);
        resources.push_back(displaced);
        for (KVTResource* resource : resources) {
            EXPECT_TRUE(container.holds(resource));
            EXPECT_EQ(container.addResource(resource, true, false, false, nullptr), nullptr);
        }
        // Each href is four characters long, and a comma follows all but the last. With count = 1
        // the list is "r100,r100", 9 characters, which is 5 * 2 - 1. One double entry would add 5.
        EXPECT_EQ(Listed(container.findResourcesByRole(L"preview")).size(), 5 * (count + 1) - 1);
        // Taken out and given back, down across the few and up again.
        std::vector<std::unique_ptr<KVTResource>> out;
        // Starts at 1, so the first resource, which shares its href with the displaced one, stays
        // where it is throughout.
        for (std::size_t at = 1; at < count; at += 2) {
            EXPECT_EQ(container.removeResource(resources[at], false), resources[at]);
            EXPECT_FALSE(container.holds(resources[at]));
            // The container has given up ownership, so the vector takes it until the resource is
            // handed back.
            out.emplace_back(resources[at]);
        }
        for (std::unique_ptr<KVTResource>& resource : out) {
            container.addResource(resource.get(), true, false, false, nullptr);
            EXPECT_TRUE(container.holds(resource.get()));
            // A resource that came back counts as held again at once, so adding it another time
            // has no effect.
            EXPECT_EQ(container.addResource(resource.get(), true, false, false, nullptr), nullptr);
            // The container owns it from here on. Without the release both the vector and the
            // container would delete it.
            resource.release();
        }
        // The order may have changed since the resources came back at the end, but the total
        // length has not, so each is listed once again.
        EXPECT_EQ(Listed(container.findResourcesByRole(L"preview")).size(), 5 * (count + 1) - 1);
        // One observed and deleted elsewhere leaves at any count.
        {
            // Destroyed at the end of the block, while the container still holds the pointer; the
            // empty listing below shows that it was withdrawn.
            KVTResource observed(L"", L"thumbnail", L"", L"z");
            container.addResource(&observed, false, false, false, nullptr);
            EXPECT_TRUE(container.holds(&observed));
        }
        EXPECT_EQ(Listed(container.findResourcesByRole(L"thumbnail")), "");
    }
}
