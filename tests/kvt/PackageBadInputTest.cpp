/*
 * Opens damaged or extreme packages and checks that each ends in a known exception type or in
 * plain success. Every table row lists the archive entries, an action to run on the opened reader,
 * and the expected outcome. The parameterised test writes those entries to a scratch file, runs
 * the action, and compares the type and message of whatever was thrown. The small text builders
 * above the table keep the manifest and page markup well formed, so a row differs only where it
 * means to.
 */
#include "kvt/package/Manifest.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "tests/kvt/support/PackageFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Entry;

namespace {

const std::string PackageHeader = "(KVT V06.00)";

// The text before the sections has a fixed length that the cut in the first table row depends on:
// 113 characters up to the end of the Property element.
std::string Manifest(const std::string& sections)
{
    return "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.1' objectId='M1'>"
           "<Properties><Property name='p' value='v'/></Properties><Sections>" +
           sections + "</Sections></kvt:Manifest>";
}

// extra is pasted in as further attributes of the section. The descriptor's href has to equal an
// archive entry name for the descriptor to be found.
std::string Sheet(const std::string& name, const std::string& descriptorHref,
                  const std::string& extra = "")
{
    return "<Section type='com.orvane.kvt.lamina' name='" + name + "' title='T' " + extra +
           "><Toc><Resource role='descriptor' href='" + descriptorHref + "'/></Toc></Section>";
}

// The page name is fixed to S1, so it suits sections of that name.
std::string Page(const std::string& resources)
{
    return "<Page version='1' name='S1'><Paper width='297' height='210' units='mm'/><Resources>" +
           resources + "</Resources></Page>";
}

std::vector<KVTSection*> Sections(KVTManifest& manifest)
{
    std::vector<KVTSection*> out;
    for (auto* list : {manifest.getGlobalSections(), manifest.getSections()}) {
        // The caller owns both iterators, but the sections they yield are only borrowed from the
        // manifest. Global sections come first.
        std::unique_ptr<KVTManifest::SectionIterator> it(list);
        for (; it->valid(); it->next())
            out.push_back(it->get());
    }
    return out;
}

// Reads the manifest and every section's descriptor.
void ReadAll(KVTPackageReader& reader)
{
    KVTManifest* manifest = reader.getManifest();
    // The assertion leaves only this function; the calling action goes on, with the test already
    // marked as failed.
    ASSERT_NE(manifest, nullptr);
    for (KVTSection* section : Sections(*manifest))
        section->readDescriptor(nullptr);
}

// An empty type means success, and the message is then not looked at. With a type given, an empty
// message accepts any non-empty text.
struct Case {
    const char* label;
    std::vector<Entry> entries;
    // Runs on the opened package; throws what the package raises.
    std::function<void(KVTPackageReader&)> action;
    // Empty: the action must succeed.
    const char* type;
    const wchar_t* message; // contained in the exception's message
};

std::string NestedBookmarks(int depth)
{
    std::string open, close;
    open.reserve(depth * 16);
    // Each level adds 19 characters of opening and 11 of closing tag, so a depth of 100000 gives
    // about 3 MB. Code that recursed once per level could run out of stack on it.
    for (int i = 0; i < depth; ++i) {
        open += "<Bookmark name='b'>";
        close += "</Bookmark>";
    }
    return "<Global version='1' name='G'>" + open + close + "</Global>";
}

// In the cut manifest, 120 characters end 7 into the closing Properties tag, before any section.
// The number 1e999999999 is far beyond the range of a double, about 1.8e308, and still has to be
// read without an exception. The nested bookmarks must succeed too.
std::vector<Case> Cases()
{
    const std::string page = Page("");
    return {
        {"ManifestCutShort",
         {{"manifest.xml", Manifest(Sheet("S1", "S1\\d.xml")).substr(0, 120)}},
         [](KVTPackageReader& reader) {
             // The first exception is swallowed, so only the second call can give the expected
             // type. If a half-read manifest were kept, that call would return normally and the
             // row would fail.
             try {
                 reader.getManifest();
             } catch (const KVTException&) {
                 // Nothing half read is kept: the next call fails the same way.
                 reader.getManifest();
             }
         },
         "KVTIOException", L""},
        {"DescriptorListsItsOwnHref",
         {{"manifest.xml", Manifest(Sheet("S1", "S1\\d.xml"))},
          {"S1\\d.xml", Page("<Resource role='descriptor' mime='text/xml' href='S1\\d.xml'/>"
                             "<Resource role='preview' href='S1\\p.png'/>")}},
         [](KVTPackageReader& reader) {
             // The descriptor is named by the manifest and again by its own page, which must not
             // make it read itself over and over. The preview has no archive entry, yet it can be
             // found by its href.
             ReadAll(reader);
             KVTSection* s = reader.getManifest()->findSectionByName(L"S1");
             ASSERT_NE(s->findResourceByHREF(L"S1\\d.xml"), nullptr);
             ASSERT_NE(s->findResourceByHREF(L"S1\\p.png"), nullptr);
         },
         "", L""},
        {"UndeclaredPresentationResource",
         {{"manifest.xml", Manifest(Sheet("S1", "S1\\d.xml"))},
          {"S1\\d.xml", Page("<Resource role='content presentation' href='S1\\cp.xml'/>")},
          {"S1\\cp.xml", "<ContentPresentation version='1.0'/>"}},
         [](KVTPackageReader& reader) {
             // The archive holds cp.xml and the page lists it, but the manifest's Toc does not.
             // Asking for it has to be refused as a bad argument.
             ReadAll(reader);
             KVTSection* s = reader.getManifest()->findSectionByName(L"S1");
             s->readContentPresentations(nullptr, s->findResourceByHREF(L"S1\\cp.xml"));
         },
         "KVTInvalidArgumentException", L""},
        {"DescriptorMissingFromTheArchive",
         {{"manifest.xml", Manifest(Sheet("S1", "S1\\gone.xml"))}},
         ReadAll, "KVTDoesNotExistException", L"S1\\gone.xml"},
        {"SectionNameListedTwice",
         {{"manifest.xml", Manifest(Sheet("S1", "S1\\d.xml") + Sheet("S1", "S1\\e.xml"))},
          {"S1\\d.xml", page},
          {"S1\\e.xml", page}},
         ReadAll, "KVTIOException", L"Section name S1 appears twice in the manifest"},
        {"HugeNumberAttribute",
         {{"manifest.xml", Manifest(Sheet("S1", "S1\\d.xml", "plotOrder='1e999999999'"))},
          {"S1\\d.xml", "<Page version='1e999999999' name='S1'><Paper width='1e999999999' "
                        "height='210' units='mm'/></Page>"}},
         ReadAll, "", L""},
        {"HundredThousandNestedBookmarks",
         {{"manifest.xml", Manifest("<Section type='com.orvane.kvt.laminaGlobal' name='G'><Toc>"
                                    "<Resource role='descriptor' href='G\\d.xml'/></Toc></Section>")},
          {"G\\d.xml", NestedBookmarks(100000)}},
         ReadAll, "", L""},
    };
}

// GoogleTest finds this overload by argument lookup and prints the label instead of the raw bytes
// of the row.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class PackageBadInput : public ::testing::TestWithParam<Case> {};

TEST_P(PackageBadInput, EndsInATypedErrorOrADefinedSuccess)
{
    const Case& c = GetParam();
    // The folder is declared before the reader, so it is destroyed after it.
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    KVTTest::WriteArchive(path, PackageHeader, c.entries);
    // The reader is built outside the try block, so a failure to open the archive is not matched
    // against the table but fails the test.
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    std::string type;
    std::wstring message;
    // Only KVTException is caught. An exception of any other type escapes and GoogleTest reports
    // it as a failure.
    try {
        c.action(reader);
    } catch (const KVTException& e) {
        type = KVTStringToUTF8(KVTString(e.type()));
        message = e.message();
    }
    // If nothing was thrown, type is still empty, which equals the expected value of a success
    // row. The message is printed to explain a mismatch.
    EXPECT_EQ(type, c.type) << KVTStringToUTF8(KVTString(message.c_str()));
    if (*c.type) {
        EXPECT_FALSE(message.empty());
        EXPECT_NE(message.find(c.message), std::wstring::npos)
            << KVTStringToUTF8(KVTString(message.c_str()));
    }
}

// The label becomes part of the test name, so each one must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Table, PackageBadInput, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

} // namespace
