/*
 * Runs the load and save commands on the sample and on packages built in the temporary folder, and
 * checks exit codes, output and error text. Load is compared with exact transcripts and, as JSON,
 * object by object. Save is checked by reading IN and OUT back through info, load and the package
 * reader, with summary, kept and bookmarks cutting each down to what a save must preserve. Failing
 * saves must also leave OUT and its folder as they were. Scratch names can recur within a process,
 * so the tests remove their files at the end.
 */
#include "tools/cli/Load.h"

#include "kvt/package/Bookmark.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/zip.h"

#include "tests/tools/support/JsonCheck.h"
#include "tests/tools/support/RunEnsemble.h"
#include "tests/tools/support/ZipPackage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using EnsembleTest::ensemble;
using EnsembleTest::Result;
using EnsembleTest::ShownPath;

// Only names a path and creates nothing. The process id keeps test processes that run at once
// apart; within one process the same name gives the same path, as kept.kvt does in two tests.
std::string scratchPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("ensemble-load-test-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// A file that cannot be opened reads as an empty string, which is why callers compare the result
// with known text.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) { return EnsembleTest::LinesOf(text); }

// A one-sheet package whose entries are all encrypted with password.
std::string encryptedPackage(const std::string& password)
{
    const std::string path = scratchPath("encrypted.kvt");
    EnsembleTest::WriteEncryptedSheetPackage(path, password);
    return path;
}

// Section kinds in order, and the size and CRC of every resource that is
// not a descriptor (descriptors are written afresh).
struct Loaded {
    std::vector<std::string> sections;
    // Held as "size crc". A multiset, because a save may reorder resources while two that are
    // alike must still count as two.
    std::multiset<std::string> resources;
};

Loaded summary(const std::string& output)
{
    Loaded loaded;
    for (const std::string& line : lines(output)) {
        std::istringstream fields(line);
        std::string message, section, type, href, size, crc;
        // A line with fewer fields leaves the later strings empty: SectionFound carries only the
        // section's name and type.
        fields >> message >> section >> type >> href >> size >> crc;
        if (message == "SectionFound")
            loaded.sections.push_back(type);
        // The whole word is compared, so LaminaResourceAvailable and its like, which repeat a
        // resource for its kind, do not count it twice.
        if (message == "ResourceAvailable" && href.find("descriptor.xml") == std::string::npos)
            loaded.resources.insert(size + " " + crc);
    }
    return loaded;
}

// What `ensemble info` tells of a package that a save must keep: every
// package property but the toolkit's version, and each section's kind,
// title, paper, documents and its resources by role and MIME type (names,
// hrefs and plot orders are the writer's to choose).
std::vector<std::string> kept(const std::string& infoText)
{
    // Walks the report by indentation: two spaces open a part of the manifest, four a section, six
    // a section's own lines and eight one of its resources. The result rests on that layout, so a
    // change to info's text must be followed here.
    std::vector<std::string> out;
    std::vector<std::string> resources;
    // Resources are gathered per section and sorted, as a save may list them in another order.
    // They go after the section's own lines; with none gathered, as at the first section, this
    // adds nothing.
    auto endSection = [&] {
        std::sort(resources.begin(), resources.end());
        out.insert(out.end(), resources.begin(), resources.end());
        resources.clear();
    };
    bool inManifest = false, inProperties = false;
    for (const std::string& line : lines(infoText)) {
        if (line == "manifest:")
            inManifest = true;
        if (!inManifest)
            continue;
        // Exactly two spaces: the second test turns away deeper lines, which begin with two spaces
        // as well.
        if (line.rfind("  ", 0) == 0 && line.rfind("   ", 0) != 0) {
            inProperties = line.rfind("  properties:", 0) == 0;
            // A properties heading goes on to the next block, which drops it; another heading is
            // skipped here.
            if (!inProperties)
                continue;
        }
        if (inProperties) {
            // The version is left out because a save writes its own: rich.kvt goes in with 1.0 and
            // comes out with 7.2.0.297.
            if (line.find("KVTToolkitVersion") == std::string::npos && line.rfind("  properties:", 0) != 0)
                out.push_back(line);
            continue;
        }
        if (line.rfind("    section ", 0) == 0) {
            endSection();
            // The section's name is left out, since the writer may choose another; this line keeps
            // only whether it is global.
            out.push_back(line.find(" (global)") != std::string::npos ? "global section" : "section");
        } else if (line.rfind("        ", 0) == 0) {
            // Tested before the six-space lines below, which an eight-space line would match too.
            std::istringstream fields(line);
            std::string role, mime;
            // "role  mime  href  size"; roles hold single spaces.
            const std::size_t gap = line.find("  ", 8);
            // The search for the gap starts at 8, past the indent that is itself made of spaces.
            // With the role "font" the gap is found at 12, and the line becomes "resource font
            // application/x-font".
            role = line.substr(8, gap - 8);
            fields.str(line.substr(gap + 2));
            fields >> mime;
            resources.push_back("resource " + role + " " + mime);
        } else if (line.find("plot order:") == std::string::npos && line.find("resources:") == std::string::npos &&
                   line.rfind("      ", 0) == 0) {
            // Six-space lines such as "      title:       All sheets" are kept whole; the plot
            // order and the resources heading have been turned away.
            out.push_back(line);
        }
    }
    // The last section has no section line after it to close it.
    endSection();
    return out;
}

// Writes a bookmark as its name, its href and then its children in turn, so that order and nesting
// both show in the text. A leaf gives "(Detail #A1)" and a null bookmark "-".
std::string tree(const KVTToolkit::KVTBookmark* bookmark)
{
    if (!bookmark)
        return "-";
    std::string out = "(" + KVTCore::KVTStringToUTF8(bookmark->name()) + " " +
                      KVTCore::KVTStringToUTF8(bookmark->href());
    for (std::size_t i = 0; i < bookmark->childCount(); ++i)
        out += " " + tree(bookmark->child(i));
    return out + ")";
}

// The bookmark trees of a package's global sections, in order.
std::vector<std::string> bookmarks(const std::string& path)
{
    KVTToolkit::KVTPackageReader reader(KVTCore::KVTFile(path.c_str()), KVTCore::KVTString());
    std::vector<std::string> out;
    // Declared after the reader, so the iterator is deleted before the reader whose sections it
    // walks.
    std::unique_ptr<KVTToolkit::KVTManifest::SectionIterator> walk(reader.getManifest()->getGlobalSections());
    for (; walk->valid(); walk->next()) {
        // The bookmarks are part of the section's descriptor, so it has to be read before
        // bookmark() is asked for.
        walk->get()->readDescriptor(nullptr);
        // A section of some other class puts "not global" in the list, so the comparison fails
        // without a null pointer being followed.
        auto* global = dynamic_cast<KVTToolkit::KVTGlobalSection*>(walk->get());
        out.push_back(global ? tree(global->bookmark()) : "not global");
    }
    return out;
}

// Package properties in two categories, a sheets' global section with a
// title of its own, properties and a bookmark tree, and two sheets, one
// with a thumbnail and a font.
std::string richPackage()
{
    // Values differ where two parts are alike, as with the 841 x 594 and 420 x 297 sheets, so that
    // a swap shows as well as a loss. The test that asks for the file removes it.
    const std::string path = scratchPath("rich.kvt");
    const std::string manifest =
        "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'>"
        "<kvt:Interfaces><kvt:Interface name='lamina' objectId='60FF9277-0303-417D-98E2-997F14701335'/>"
        "</kvt:Interfaces><kvt:Properties>"
        "<kvt:Property category='Package' name='Title' value='Rich'/>"
        "<kvt:Property category='Package' name='Author' value='Someone'/>"
        "<kvt:Property category='Project' name='Number' value='42' type='int' units='none'/>"
        "<kvt:Property name='SourceProductName' value='The maker'/>"
        "<kvt:Property name='KVTToolkitVersion' value='1.0'/>"
        "</kvt:Properties><kvt:Sections>"
        "<kvt:Section name='G' type='com.orvane.kvt.laminaGlobal' title='All sheets'><kvt:Toc>"
        "<kvt:Resource role='descriptor' mime='text/xml' href='G\\descriptor.xml'/></kvt:Toc></kvt:Section>"
        "<kvt:Section name='A' type='com.orvane.kvt.lamina' title='Plan'><kvt:Toc>"
        "<kvt:Resource role='descriptor' mime='text/xml' href='A\\descriptor.xml'/>"
        "<kvt:Resource role='thumbnail' mime='image/png' href='A\\thumb.png'/>"
        "<kvt:Resource role='font' mime='application/x-font' href='A\\f.ttf'/></kvt:Toc></kvt:Section>"
        "<kvt:Section name='B' type='com.orvane.kvt.lamina' title='Elevation'><kvt:Toc>"
        "<kvt:Resource role='descriptor' mime='text/xml' href='B\\descriptor.xml'/></kvt:Toc></kvt:Section>"
        "</kvt:Sections></kvt:Manifest>";
    // The thumbnail and the font can be plain text because only the size and CRC of their bytes
    // are compared.
    const std::pair<const char*, std::string> entries[] = {
        {"manifest.xml", manifest},
        {"G\\descriptor.xml",
         "<lamina:Global xmlns:lamina='KVT-lamina:1.2' name='All sheets'>"
         "<lamina:Properties><lamina:Property category='Set' name='Phase' value='Draft'/></lamina:Properties>"
         "<lamina:Bookmark name='Drawings' href='#top'><lamina:Bookmark name='Plan' href='#A'>"
         "<lamina:Bookmark name='Detail' href='#A1'/></lamina:Bookmark>"
         "<lamina:Bookmark name='Elevation' href='#B'/></lamina:Bookmark></lamina:Global>"},
        {"A\\descriptor.xml", "<lamina:Page xmlns:lamina='KVT-lamina:1.2' name='Plan'>"
                              "<lamina:Paper width='841' height='594' units='mm'/></lamina:Page>"},
        {"A\\thumb.png", "not really a picture"},
        {"A\\f.ttf", "not really a font"},
        {"B\\descriptor.xml", "<lamina:Page xmlns:lamina='KVT-lamina:1.2' name='Elevation'>"
                              "<lamina:Paper width='420' height='297' units='mm'/></lamina:Page>"},
    };
    EnsembleTest::WriteZipPackage(path, entries);
    return path;
}

} // namespace

// Pins the order of messages. Where a resource message has a general form and one for the
// section's kind, the general one comes first; with SectionDescriptorAvailable it is the other way
// round. SectionReady is said only in the kind's form. The two values after an href are the
// resource's size and CRC, so a change to the sample's resources changes this text.
TEST(EnsembleLoad, TheSampleLoadsMessageByMessage)
{
    Result r = ensemble({"load", EnsembleCli::samplePath()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
        "DocumentAvailable\n"
        "TypeInfoFound 60FF9277-0303-417D-98E2-997F14701335\n"
        "ManifestAvailable\n"
        "ContentFound sample.content.xml\n"
        "ContentAvailable sample.content.xml\n"
        "ManifestReady\n"
        "SectionFound sampleGlobal0000000000 com.orvane.kvt.laminaGlobal\n"
        "SectionAvailable sampleGlobal0000000000 com.orvane.kvt.laminaGlobal\n"
        "ResourceFound sampleGlobal0000000000 com.orvane.kvt.laminaGlobal sampleGlobal0000000000\\descriptor.xml\n"
        "LaminaGlobalResourceFound sampleGlobal0000000000 com.orvane.kvt.laminaGlobal sampleGlobal0000000000\\descriptor.xml\n"
        "ResourceAvailable sampleGlobal0000000000 com.orvane.kvt.laminaGlobal sampleGlobal0000000000\\descriptor.xml 329 7f832c14\n"
        "LaminaGlobalResourceAvailable sampleGlobal0000000000 com.orvane.kvt.laminaGlobal sampleGlobal0000000000\\descriptor.xml 329 7f832c14\n"
        "LaminaGlobalSectionDescriptorAvailable sampleGlobal0000000000 com.orvane.kvt.laminaGlobal sampleGlobal0000000000\\descriptor.xml\n"
        "SectionDescriptorAvailable sampleGlobal0000000000 com.orvane.kvt.laminaGlobal sampleGlobal0000000000\\descriptor.xml\n"
        "ResourceReady sampleGlobal0000000000 com.orvane.kvt.laminaGlobal sampleGlobal0000000000\\descriptor.xml\n"
        "LaminaGlobalResourceReady sampleGlobal0000000000 com.orvane.kvt.laminaGlobal sampleGlobal0000000000\\descriptor.xml\n"
        "LaminaGlobalSectionReady sampleGlobal0000000000 com.orvane.kvt.laminaGlobal\n"
        "SectionFound sampleSheet00000000000 com.orvane.kvt.lamina\n"
        "SectionAvailable sampleSheet00000000000 com.orvane.kvt.lamina\n"
        "ResourceFound sampleSheet00000000000 com.orvane.kvt.lamina sampleSheet00000000000\\descriptor.xml\n"
        "LaminaResourceFound sampleSheet00000000000 com.orvane.kvt.lamina sampleSheet00000000000\\descriptor.xml\n"
        "ResourceAvailable sampleSheet00000000000 com.orvane.kvt.lamina sampleSheet00000000000\\descriptor.xml 185 51f46918\n"
        "LaminaResourceAvailable sampleSheet00000000000 com.orvane.kvt.lamina sampleSheet00000000000\\descriptor.xml 185 51f46918\n"
        "LaminaSectionDescriptorAvailable sampleSheet00000000000 com.orvane.kvt.lamina sampleSheet00000000000\\descriptor.xml\n"
        "SectionDescriptorAvailable sampleSheet00000000000 com.orvane.kvt.lamina sampleSheet00000000000\\descriptor.xml\n"
        "ResourceReady sampleSheet00000000000 com.orvane.kvt.lamina sampleSheet00000000000\\descriptor.xml\n"
        "LaminaResourceReady sampleSheet00000000000 com.orvane.kvt.lamina sampleSheet00000000000\\descriptor.xml\n"
        "LaminaSectionReady sampleSheet00000000000 com.orvane.kvt.lamina\n"
        "SectionFound sampleSheet20000000000 com.orvane.kvt.lamina\n"
        "SectionAvailable sampleSheet20000000000 com.orvane.kvt.lamina\n"
        "ResourceFound sampleSheet20000000000 com.orvane.kvt.lamina sampleSheet20000000000\\descriptor.xml\n"
        "LaminaResourceFound sampleSheet20000000000 com.orvane.kvt.lamina sampleSheet20000000000\\descriptor.xml\n"
        "ResourceAvailable sampleSheet20000000000 com.orvane.kvt.lamina sampleSheet20000000000\\descriptor.xml 185 7743fc1f\n"
        "LaminaResourceAvailable sampleSheet20000000000 com.orvane.kvt.lamina sampleSheet20000000000\\descriptor.xml 185 7743fc1f\n"
        "LaminaSectionDescriptorAvailable sampleSheet20000000000 com.orvane.kvt.lamina sampleSheet20000000000\\descriptor.xml\n"
        "SectionDescriptorAvailable sampleSheet20000000000 com.orvane.kvt.lamina sampleSheet20000000000\\descriptor.xml\n"
        "ResourceReady sampleSheet20000000000 com.orvane.kvt.lamina sampleSheet20000000000\\descriptor.xml\n"
        "LaminaResourceReady sampleSheet20000000000 com.orvane.kvt.lamina sampleSheet20000000000\\descriptor.xml\n"
        "LaminaSectionReady sampleSheet20000000000 com.orvane.kvt.lamina\n"
        "SectionFound sampleModel00000000000 com.orvane.kvt.corpus\n"
        "SectionAvailable sampleModel00000000000 com.orvane.kvt.corpus\n"
        "ResourceFound sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\descriptor.xml\n"
        "CorpusResourceFound sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\descriptor.xml\n"
        "ResourceAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\descriptor.xml 701 dc062cfc\n"
        "CorpusResourceAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\descriptor.xml 701 dc062cfc\n"
        "CorpusSectionDescriptorAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\descriptor.xml\n"
        "SectionDescriptorAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\descriptor.xml\n"
        "ResourceReady sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\descriptor.xml\n"
        "CorpusResourceReady sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\descriptor.xml\n"
        "ResourceFound sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\content.xml\n"
        "CorpusResourceFound sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\content.xml\n"
        "ResourceAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\content.xml 206 a32002c9\n"
        "CorpusResourceAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\content.xml 206 a32002c9\n"
        "ResourceReady sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\content.xml\n"
        "CorpusResourceReady sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\content.xml\n"
        "ResourceFound sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\objects.xml\n"
        "CorpusResourceFound sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\objects.xml\n"
        "ResourceAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\objects.xml 286 c7962a42\n"
        "CorpusResourceAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\objects.xml 286 c7962a42\n"
        "ResourceReady sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\objects.xml\n"
        "CorpusResourceReady sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\objects.xml\n"
        "ResourceFound sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\presentation.xml\n"
        "CorpusResourceFound sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\presentation.xml\n"
        "ResourceAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\presentation.xml 172 237e2fbc\n"
        "CorpusResourceAvailable sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\presentation.xml 172 237e2fbc\n"
        "ResourceReady sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\presentation.xml\n"
        "CorpusResourceReady sampleModel00000000000 com.orvane.kvt.corpus sampleModel00000000000\\presentation.xml\n"
        "CorpusSectionReady sampleModel00000000000 com.orvane.kvt.corpus\n"
        "DocumentReady\n"
        "loaded\n");
}

TEST(EnsembleLoad, JsonIsOneObjectALine)
{
    Result r = ensemble({"load", "--json", EnsembleCli::samplePath()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> objects = lines(r.out);
    // Without this, an output of next to nothing would pass the loop below.
    ASSERT_GT(objects.size(), 10u);
    for (const std::string& object : objects) {
        EXPECT_EQ(object.front(), '{') << object;
        EXPECT_TRUE(EnsembleTest::JsonCheck(object).whole()) << object;
    }
    // These two lines frame the load. The result has a key of its own, so a reader can tell it
    // from a message.
    EXPECT_EQ(objects.front(), "{\"message\":\"DocumentAvailable\"}");
    EXPECT_EQ(objects.back(), "{\"result\":\"loaded\"}");
    // Four backslashes here are two in the output, JSON's form of the one in the href. The size's
    // value is left open.
    EXPECT_NE(r.out.find("{\"message\":\"ResourceAvailable\",\"section\":\"sampleModel00000000000\","
                         "\"type\":\"com.orvane.kvt.corpus\",\"href\":\"sampleModel00000000000\\\\content.xml\","
                         "\"size\":"),
              std::string::npos);
}

TEST(EnsembleLoad, ALineLongerThanTheGatheredOutputIsWholeAndInOrder)
{
    // A section name longer than the block the lines are gathered in, so
    // that its lines come after lines already gathered and before others.
    std::string name;
    // The running number makes the parts of the name differ, so pieces put out in the wrong order
    // would show, which a run of one letter would hide. The loop ends at the first length of 70000
    // or more.
    for (int at = 0; name.size() < 70000; ++at)
        name += "sheet" + std::to_string(at) + "-";
    const std::string path = scratchPath("long-name.kvt");
    EnsembleTest::WriteSheetPackage(path, "name='" + name + "'", "S");
    for (const bool json : {false, true}) {
        std::vector<std::string> args{"load", path};
        if (json)
            args.insert(args.begin() + 1, "--json");
        Result r = ensemble(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> got = lines(r.out);
        if (!json) {
            const std::string section = " " + name + " com.orvane.kvt.lamina";
            const std::string href = section + " S\\descriptor.xml";
            // Three short lines come before the long ones and two after, so lines already gathered
            // must be put out ahead of a line too long for the block, and gathering must go on
            // properly afterwards.
            const std::vector<std::string> expected{"DocumentAvailable",
                                                    "ManifestAvailable",
                                                    "ManifestReady",
                                                    "SectionFound" + section,
                                                    "SectionAvailable" + section,
                                                    "ResourceFound" + href,
                                                    "LaminaResourceFound" + href,
                                                    "ResourceAvailable" + href + " 65 7692ec73",
                                                    "LaminaResourceAvailable" + href + " 65 7692ec73",
                                                    "LaminaSectionDescriptorAvailable" + href,
                                                    "SectionDescriptorAvailable" + href,
                                                    "ResourceReady" + href,
                                                    "LaminaResourceReady" + href,
                                                    "LaminaSectionReady" + section,
                                                    "DocumentReady",
                                                    "loaded"};
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t at = 0; at < expected.size(); ++at)
                EXPECT_EQ(got[at], expected[at]) << "line " << at;
        } else {
            ASSERT_EQ(got.size(), 16u);
            // Only the first 80 characters are shown on failure, as a line here can pass 70000.
            for (const std::string& object : got)
                EXPECT_TRUE(EnsembleTest::JsonCheck(object).whole()) << object.substr(0, 80);
            // The name is made of letters, digits and hyphens, so JSON carries it as it stands; a
            // name that needs escapes has a test of its own below.
            EXPECT_EQ(got[3], "{\"message\":\"SectionFound\",\"section\":\"" + name +
                                  "\",\"type\":\"com.orvane.kvt.lamina\"}");
            EXPECT_EQ(got[15], "{\"result\":\"loaded\"}");
        }
    }
    std::filesystem::remove(path);
}

// The manifest is encrypted along with the rest. With a wrong password or none the load therefore
// ends before a section is found, with exit code 1 and "ended early" as its last line.
TEST(EnsembleLoad, PasswordsRightAndWrong)
{
    const std::string path = encryptedPackage("secret");
    Result right = ensemble({"load", "--password", "secret", path});
    EXPECT_EQ(right.code, 0) << right.err;
    EXPECT_NE(right.out.find("LaminaSectionReady S com.orvane.kvt.lamina\n"), std::string::npos);
    EXPECT_EQ(lines(right.out).back(), "loaded");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"load", "--password", "guess", path}, std::vector<std::string>{"load", path}}) {
        Result wrong = ensemble(args);
        EXPECT_EQ(wrong.code, 1);
        EXPECT_EQ(lines(wrong.out).back(), "ended early");
        EXPECT_EQ(wrong.out.find("SectionFound"), std::string::npos);
    }
    std::filesystem::remove(path);
}

TEST(EnsembleLoad, ANonPackageAndBadUsage)
{
    const std::string path = scratchPath("plain.txt");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // load opens the file.
    std::ofstream(path, std::ios::binary) << "just some text, no package at all";
    Result r = ensemble({"load", path});
    EXPECT_EQ(r.code, 1);
    // DocumentAvailable is said even for a file that is no package, so it alone does not mean that
    // the load will succeed.
    EXPECT_EQ(r.out, "DocumentAvailable\nended early\n");
    std::filesystem::remove(path);

    Result missing = ensemble({"load", scratchPath("missing.kvt")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("ensemble: "), std::string::npos);

    // Code 2 is for a command line that cannot be followed: an unknown option, a path too many, an
    // option without its value, a path too few. Code 1 above is for a run that failed.
    EXPECT_EQ(ensemble({"load", "--bogus"}).code, 2);
    EXPECT_EQ(ensemble({"load", "a", "b"}).code, 2);
    EXPECT_EQ(ensemble({"load", "--password"}).code, 2);
    EXPECT_EQ(ensemble({"save", "only-one"}).code, 2);
}

TEST(EnsembleSave, TheSampleReadsBackWithTheSameSectionsAndBytes)
{
    const std::string target = scratchPath("saved.kvt");
    // A file left from an earlier run would be refused, as save is run without --force.
    std::filesystem::remove(target);
    Result saved = ensemble({"save", EnsembleCli::samplePath(), target});
    ASSERT_EQ(saved.code, 0) << saved.err;
    Result original = ensemble({"load", EnsembleCli::samplePath()});
    Result again = ensemble({"load", target});
    ASSERT_EQ(again.code, 0) << again.err;
    // Sections are compared by type and in order, resources by size and CRC in any order; section
    // names and hrefs may differ between the two.
    Loaded before = summary(original.out), after = summary(again.out);
    EXPECT_EQ(after.sections, before.sections);
    // The counts keep two empty summaries from passing as equal. The sample's seven resources less
    // its four descriptors leave three.
    EXPECT_EQ(after.sections.size(), 4u);
    EXPECT_EQ(after.resources, before.resources);
    EXPECT_EQ(after.resources.size(), 3u);
    std::filesystem::remove(target);
}

TEST(EnsembleSave, AFailedSaveLeavesTheTargetAlone)
{
    const std::string target = scratchPath("kept.kvt");
    std::ofstream(target, std::ios::binary) << "what was there";
    const std::string notPackage = scratchPath("not-a-package.txt");
    std::ofstream(notPackage, std::ios::binary) << "no package";
    // --force gets past the check that OUT exists, so the failure comes from IN, and OUT must not
    // have been touched by then.
    Result r = ensemble({"save", "--force", notPackage, target});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(readFile(target), "what was there");
    // Without --force an existing OUT is refused before anything is read.
    Result refused = ensemble({"save", EnsembleCli::samplePath(), target});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "ensemble: " + ShownPath(target) + ": File exists\n");
    EXPECT_EQ(readFile(target), "what was there");

    // A target folder that does not exist: nothing is written anywhere.
    const std::string nowhere = scratchPath("no-such-folder") + "/out.kvt";
    Result failed = ensemble({"save", EnsembleCli::samplePath(), nowhere});
    EXPECT_EQ(failed.code, 1);
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    std::filesystem::remove(target);
    std::filesystem::remove(notPackage);
}

// A save keeps what it read: package properties (the toolkit's version
// aside), titles, kinds, paper, resources by role and MIME type with their
// bytes, and the bookmark trees with their names.
TEST(EnsembleSave, WhatWasReadIsWhatIsWritten)
{
    const std::string rich = richPackage();
    // The sample brings a corpus section; the rich package adds a three-level bookmark tree,
    // properties in several categories, a thumbnail and a font.
    for (const std::string& in : {EnsembleCli::samplePath(), rich}) {
        const std::string out = scratchPath("kept.kvt");
        std::filesystem::remove(out);
        Result saved = ensemble({"save", in, out});
        ASSERT_EQ(saved.code, 0) << saved.err;
        Result before = ensemble({"info", in}), after = ensemble({"info", out});
        ASSERT_EQ(after.code, 0) << after.err;
        const std::vector<std::string> keptBefore = kept(before.out), keptAfter = kept(after.out);
        EXPECT_EQ(keptAfter, keptBefore) << in << "\n" << after.out;
        // An empty or nearly empty list on both sides would also compare equal.
        EXPECT_GT(keptBefore.size(), 8u);
        const std::vector<std::string> written = lines(after.out);
        // Exactly one: the old version must be replaced, not kept beside the new.
        EXPECT_EQ(std::count(written.begin(), written.end(), "    KVTToolkitVersion = 7.2.0.297"), 1);
        EXPECT_EQ(bookmarks(out), bookmarks(in)) << in;
        Loaded original = summary(ensemble({"load", in}).out), again = summary(ensemble({"load", out}).out);
        EXPECT_EQ(again.resources, original.resources) << in;
        std::filesystem::remove(out);
    }
    // Pins the tree itself, as the comparison above would also hold if the reader lost the same
    // bookmark from both files. Detail lies within Plan, and Elevation beside Plan.
    EXPECT_EQ(bookmarks(rich), std::vector<std::string>{"(Drawings #top (Plan #A (Detail #A1)) (Elevation #B))"});
    const std::vector<std::string> properties = kept(ensemble({"info", rich}).out);
    EXPECT_NE(std::find(properties.begin(), properties.end(), "      title:       All sheets"), properties.end());
    std::filesystem::remove(rich);
}

// A package whose first entry is plain and whose sheet's descriptor does
// not read (encrypted, or its deflated data damaged): the save's load fails
// on the descriptor, named with its section as the load command names it,
// and OUT is not made.
TEST(EnsembleSave, AnEntryTheLoadReadsIsNamedWithItsSection)
{
    namespace fs = std::filesystem;
    const fs::path folder = scratchPath("failed-entry");
    // A folder left by an earlier process with the same id could already hold an out.kvt and spoil
    // the check that none is made.
    fs::remove_all(folder);
    fs::create_directory(folder);
    const std::string in = (folder / "in.kvt").string(), out = (folder / "out.kvt").string();
    const std::pair<const char*, std::string> entries[] = {
        {"manifest.xml",
         "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'><kvt:Sections>"
         "<kvt:Section name='S' type='com.orvane.kvt.lamina' title='Sheet'><kvt:Toc>"
         "<kvt:Resource role='descriptor' mime='text/xml' href='S\\descriptor.xml'/>"
         "</kvt:Toc></kvt:Section></kvt:Sections></kvt:Manifest>"},
        {"S\\descriptor.xml", "<lamina:Page xmlns:lamina='KVT-Lamina:6.0' version='1' name='S'/>"},
    };
    const struct {
        const char* name;
        const char* password; // the descriptor's, or "" with its data damaged
        const char* reason;
    } cases[] = {
        {"encrypted", "secret", "Bad password provided"},
        {"damaged deflate data", "", "Archived file holds damaged compressed data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A password is applied to the descriptor alone; the manifest stays readable, so the load
        // gets as far as section S before it fails.
        EnsembleTest::WriteZipPackage(in, entries, c.password, "S\\descriptor.xml");
        if (*c.password == '\0') {
            // Its first block of an invalid type: the data follows the local
            // header (30 bytes), the name and the extra field.
            std::string bytes = readFile(in);
            // The name starts 30 bytes into its local header. The manifest's text holds the same
            // href, so the signature is checked next to show that a header was found.
            const std::size_t header = bytes.find("S\\descriptor.xml") - 30;
            ASSERT_EQ(bytes.compare(header, 4, "PK\x03\x04"), 0);
            // Reads a little-endian 16-bit field, through unsigned char so that a byte of 0x80 or
            // more does not extend its sign.
            const auto field = [&](std::size_t at) {
                return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
                       static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
            };
            // 0x07 is binary 111: the lowest bit marks the last block, and the next two give type
            // 3, which deflate does not define.
            bytes[header + 30 + field(header + 26) + field(header + 28)] = '\x07';
            std::ofstream(in, std::ios::binary | std::ios::trunc) << bytes;
        }
        // The section is told by its name S, not by its title Sheet. Save and load are both held
        // to this one text, so a change of wording has to reach both.
        const std::string said = "ensemble: " + ShownPath(in) + ": section S, entry S\\descriptor.xml: " + c.reason + "\n";
        const Result saved = ensemble({"save", in, out});
        EXPECT_EQ(saved.code, 1);
        EXPECT_EQ(saved.err, said);
        EXPECT_FALSE(fs::exists(out));
        const Result loaded = ensemble({"load", in});
        EXPECT_EQ(loaded.code, 1);
        EXPECT_EQ(loaded.err, said);
    }
    fs::remove_all(folder);
}

// An entry of IN that does not read fails the save as IN's, naming the
// section and the entry, where it was said as OUT's failure to be written
// with no word of which; OUT is not made.
TEST(EnsembleSave, AnEntryOfInThatDoesNotReadIsSaidWithItsSection)
{
    namespace fs = std::filesystem;
    const fs::path folder = scratchPath("unread-entry");
    fs::remove_all(folder);
    fs::create_directory(folder);
    std::string page(4096, '\0');
    // The bytes start 0, 138, 25 and repeat only after 251 values, so even compressed there are
    // more than forty bytes for the damaged case to reach into.
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<char>(i * 7919 % 251);
    const struct {
        const char* name;
        const char* href;     // what the manifest names
        bool damaged;         // a byte of the entry's data changed
        const char* password; // the entry's, or null
        const char* reason;   // the end of the message, or null for any
        const char* trace;    // what --verbose traces, or null to run without
    } cases[] = {
        {"missing", "B\\absent.bin", false, nullptr, "Requested archive not found in KVT package", nullptr},
        {"damaged", "B\\page.bin", true, nullptr, nullptr, nullptr},
        // Traced as its read raised it.
        {"encrypted", "B\\page.bin", false, "secret", "Bad password provided",
         "KVTInvalidPasswordException in KVTCore::KVTUnzippingInputStream::read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = (folder / "in.kvt").string(), out = (folder / "out.kvt").string();
        // Section A is empty and comes first, so the message has to name the section that failed
        // and not just the first one.
        const std::pair<const char*, std::string> entries[] = {
            {"manifest.xml",
             std::string("<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'><kvt:Sections>"
                         "<kvt:Section name='A' type='com.orvane.kvt.lamina' title='First'><kvt:Toc/></kvt:Section>"
                         "<kvt:Section name='B' type='com.orvane.kvt.lamina' title='Second'><kvt:Toc>"
                         "<kvt:Resource role='preview' mime='application/octet-stream' href='") +
                 c.href + "'/></kvt:Toc></kvt:Section></kvt:Sections></kvt:Manifest>"},
            {"B\\page.bin", page},
        };
        EnsembleTest::WriteZipPackage(in, entries, c.password ? c.password : "", "B\\page.bin");
        if (c.damaged) {
            std::string bytes = readFile(in);
            // Forty bytes into the data after the local header's name.
            const std::size_t at = bytes.find("B\\page.bin");
            ASSERT_NE(at, std::string::npos);
            // 10 is the length of "B\page.bin", so the byte lies 40 past the end of the name
            // found; the exclusive-or is sure to change it.
            bytes[at + 10 + 40] = static_cast<char>(bytes[at + 10 + 40] ^ 0x5A);
            std::ofstream(in, std::ios::binary | std::ios::trunc) << bytes;
        }
        const Result r = c.trace ? ensemble({"save", "--verbose", in, out}) : ensemble({"save", in, out});
        EXPECT_EQ(r.code, 1);
        // Here the section is told by its title, Second, and not by its name B, unlike a failure
        // on the descriptor, which gives the name.
        const std::string start = "ensemble: " + ShownPath(in) + ": section Second, entry " + c.href + ": ";
        EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
        const std::string traced = c.trace ? std::string("ensemble: trace: ") + c.trace + "\n" : "";
        // The damaged case leaves its reason open, since a changed byte can come to light as bad
        // compressed data or as a CRC that does not agree.
        if (c.reason != nullptr) {
            EXPECT_EQ(r.err, start + c.reason + "\n" + traced);
        }
        // One line for the message and one more for the trace, if asked for. This also bounds the
        // damaged case, whose wording is not checked.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.trace ? 2 : 1) << r.err;
        // Listing the folder finds a temporary file left behind as well as OUT.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"in.kvt"});
        fs::remove(in);
    }
    fs::remove_all(folder);
}

// A save keeps a private file private and a link a link, and past the
// file-size limit it fails with a message, leaving OUT as it was and
// nothing beside it.
TEST(EnsembleSave, ModeLinksAndTheFileSizeLimit)
{
    namespace fs = std::filesystem;
    const fs::path folder = scratchPath("save-folder");
    fs::remove_all(folder);
    fs::create_directory(folder);
    // Lists the folder anew on each call, so that it shows what the latest save left there.
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.insert(entry.path().filename().string());
        return out;
    };
    const std::string privateFile = (folder / "private.kvt").string();
    std::ofstream(privateFile) << "mine alone";
    // OUT exists beforehand with a narrow mode, so a save that put a new file in its place without
    // carrying the mode over would show.
    fs::permissions(privateFile, fs::perms::owner_read | fs::perms::owner_write);
    Result r = ensemble({"save", "--force", EnsembleCli::samplePath(), privateFile});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fs::status(privateFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The saved package starts with this text, which shows that "mine alone" was indeed replaced.
    EXPECT_EQ(readFile(privateFile).substr(0, 5), "(KVT ");

    fs::create_symlink("private.kvt", folder / "link.kvt");
    r = ensemble({"save", "--force", EnsembleCli::samplePath(), (folder / "link.kvt").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // A save that put a file in place of the link would still succeed but fail here; the listing
    // then shows that nothing was left beside the two.
    EXPECT_TRUE(fs::is_symlink(folder / "link.kvt"));
    EXPECT_EQ(names(), (std::set<std::string>{"link.kvt", "private.kvt"}));

    const std::string before = readFile(privateFile);
    // The limit holds for a whole process, so it is set in a child and the test process keeps its
    // own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered. A write past it raises SIGXFSZ, which ends a process by
        // default; the child can report its result only if that signal does not kill it, and the
        // write then fails with "File too large".
        limit.rlim_cur = 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child ends through _exit, which does not run the test program's exit handlers a
        // second time. Its code is 0 when all is as expected, 11 for code 1 with other words, and
        // 10 when the save went through.
        Result limited = ensemble({"save", "--force", EnsembleCli::samplePath(), privateFile});
        // The file and the system's reason, as cp tells them.
        ::_exit(limited.code == 1 && limited.err == "ensemble: " + ShownPath(privateFile) + ": File too large\n"
                    ? 0
                    : 10 + limited.code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED is false if a signal ended the child, so being killed at the limit fails the test
    // too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(readFile(privateFile), before);
    EXPECT_EQ(names(), (std::set<std::string>{"link.kvt", "private.kvt"}));
    fs::remove_all(folder);
}

// A line whose every byte is written as a six-byte escape, longer than the
// gathered block once escaped, is whole.
TEST(EnsembleLoad, ALineOfEscapesLongerThanTheGatheredOutputIsWhole)
{
    std::string attribute, escaped;
    for (int at = 0; at < 12000; ++at)
        attribute += "&#9;", escaped += "\\u0009";
    const std::string path = scratchPath("escaped-name.kvt");
    EnsembleTest::WriteSheetPackage(path, "name='" + attribute + "'", "S");
    Result r = ensemble({"load", "--json", path});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> got = lines(r.out);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[3], "{\"message\":\"SectionFound\",\"section\":\"" + escaped + "\",\"type\":\"com.orvane.kvt.lamina\"}");
    for (const std::string& object : got)
        EXPECT_TRUE(EnsembleTest::JsonCheck(object).whole()) << object.substr(0, 80);
    std::filesystem::remove(path);
}
