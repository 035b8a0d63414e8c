/*
 * Damages a small package in a systematic way and checks that reading it ends in success or in one
 * of the toolkit's exceptions. SmallPackage builds the bytes, Outcome writes a damaged copy and
 * runs ReadAll on it, and an empty result means that nothing else escaped. One test reads the
 * undamaged package, which gives the other two their meaning; these cut it at each length and flip
 * each bit.
 */
#include "kvt/package/Manifest.h"
#include "kvt/package/Section.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "tests/kvt/support/PackageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Entry;

namespace {

// A small package with a global section and a sheet, one entry stored and
// the others deflated, so that damage reaches both decoders and the parsers.
std::string SmallPackage(const KVTTest::ScratchFolder& folder)
{
    // The descriptor hrefs have to match the entry names given to WriteArchive, or the sections'
    // descriptors would not be found.
    const std::string manifest =
        "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.1' objectId='M1'>"
        "<Properties><Property name='p' value='v'/></Properties>"
        "<kvt:Interfaces><Interface objectId='I1' name='one'/></kvt:Interfaces><Sections>"
        "<Section type='com.orvane.kvt.laminaGlobal' name='G'><Toc>"
        "<Resource role='descriptor' href='G\\d.xml'/></Toc></Section>"
        "<Section type='com.orvane.kvt.lamina' name='S1' title='T'><Toc>"
        "<Resource role='descriptor' href='S1\\d.xml'/></Toc></Section>"
        "</Sections></kvt:Manifest>";
    // The preview is listed but has no entry in the archive. ReadAll reads descriptors and opens
    // no resource, so the whole package still reads through.
    const std::string page =
        "<Page version='1' name='S1'><Paper width='297' height='210' units='mm'/>"
        "<Resources><Resource role='preview' mime='image/png' href='S1\\p.png' size='3'/>"
        "</Resources></Page>";
    const std::string global =
        "<Global version='1' name='G'><Bookmark name='a'><Bookmark name='b'/></Bookmark></Global>";
    std::string path = folder.file("small.kvt");
    // The 0 is the entry's method, which stores the sheet's descriptor uncompressed. The other two
    // take the default.
    KVTTest::WriteArchive(path, "(KVT V06.00)",
                          {{"manifest.xml", manifest}, {"S1\\d.xml", page, 0}, {"G\\d.xml", global}});
    return KVTTest::ReadFile(path);
}

// Everything a reader of the package does first; only the toolkit's
// exceptions may leave.
void ReadAll(const std::string& path)
{
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    KVTPackageReader::PackageInfo info;
    // The info is not looked at; the call is made for the exceptions it may raise on damaged
    // bytes.
    reader.getPackageInfo(info);
    KVTManifest* manifest = reader.getManifest();
    // A package without a manifest counts as read, since there are no sections to go through.
    if (!manifest)
        return;
    // Each iterator owned as soon as it is made: a descriptor may throw.
    for (bool global : {true, false}) {
        std::unique_ptr<KVTManifest::SectionIterator> it(global ? manifest->getGlobalSections()
                                                                : manifest->getSections());
        for (; it->valid(); it->next())
            it->get()->readDescriptor(nullptr);
    }
}

// "" when the bytes read through or raise a toolkit exception, else what
// escaped.
std::string Outcome(const std::string& path, const std::string& bytes)
{
    // The sweeps pass the same path for each run, so the copy before is overwritten and one file
    // is enough.
    KVTTest::WriteFile(path, bytes);
    try {
        // The toolkit's family is caught first and counts as a proper end. Any other exception, a
        // standard one from a container for example, is returned as text and fails the test.
        ReadAll(path);
    } catch (const KVTException&) {
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception outside the family";
    }
    return "";
}

} // namespace

TEST(PackageSweep, TheWholePackageReadsThrough)
{
    KVTTest::ScratchFolder folder;
    std::string bytes = SmallPackage(folder);
    std::string path = folder.file("whole.kvt");
    KVTTest::WriteFile(path, bytes);
    // Outcome also returns "" for a toolkit exception, so a package that was broken from the start
    // would pass both sweeps. This test rules that out.
    EXPECT_NO_THROW(ReadAll(path));
}

TEST(PackageSweep, EveryPrefixEndsInSuccessOrATypedError)
{
    KVTTest::ScratchFolder folder;
    std::string bytes = SmallPackage(folder);
    std::string path = folder.file("cut.kvt");
    // Runs from the empty file to the package without its last byte.
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_EQ(Outcome(path, bytes.substr(0, length)), "") << "prefix " << length;
}

TEST(PackageSweep, EverySingleBitFlipEndsInSuccessOrATypedError)
{
    KVTTest::ScratchFolder folder;
    std::string bytes = SmallPackage(folder);
    // Each byte costs eight full reads, so this bound allows at most 2047 * 8 = 16376 of them.
    ASSERT_LT(bytes.size(), 2048u); // keeps the sweep short under the sanitisers
    std::string path = folder.file("flip.kvt");
    std::size_t end = std::min<std::size_t>(bytes.size(), 8192);
    for (std::size_t at = 0; at < end; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            // A new copy for each flip, so that exactly one bit differs from the good package.
            std::string damaged = bytes;
            // Bit 0 of the header's first byte, for example, turns "(" (0x28) into ")" (0x29).
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
            ASSERT_EQ(Outcome(path, damaged), "") << "byte " << at << " bit " << bit;
        }
    }
}
