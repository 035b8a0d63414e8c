#include "kvtapp/Document.h"
#include "kvtcore/Exception.h"
#include "tests/kvtapp/support/DocumentRun.h"
#include "tests/kvtapp/support/ForwardStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace KVTApplicationFramework;
using KVTTest::PackageBuilder;
using KVTTest::PackageResource;
using Lines = std::vector<std::string>;

namespace {

// Every kind of section, with stored and deflated resources and
// descriptors, a content and type information.
PackageBuilder StoredAndDeflated()
{
    PackageBuilder package = KVTTest::EveryKind();
    KVTTest::PackageSection stored;
    stored.name = "S";
    stored.type = KVTTest::LaminaType;
    stored.descriptorMethod = 0;
    stored.resources = {{"S\\stored.bin", "preview", std::string(20000, 's'), 0},
                        {"S\\deflated.xml", "preview", std::string(50000, 'd'), 8}};
    return package.content("c1").section(stored);
}

struct Outcome {
    bool loaded = false;
    Lines lines;      // sorted, without ResourceLoading
    Lines ready;      // the section-ready messages of every form, sorted
    std::vector<std::pair<std::string, std::string>> extracted;
};

Outcome Observe(const KVTTest::RecordingHandler& recorder, bool loaded)
{
    Outcome o;
    o.loaded = loaded;
    for (const KVTTest::Record& r : recorder.log) {
        if (r.message == "ResourceLoading")
            continue;
        o.lines.push_back(r.text());
        if (r.message.size() >= 12 && r.message.compare(r.message.size() - 12, 12, "SectionReady") == 0)
            o.ready.push_back(r.text());
        if (r.message == "ResourceAvailable")
            o.extracted.emplace_back(r.href, KVTTest::Extracted(r));
    }
    for (Lines* list : {&o.lines, &o.ready})
        std::sort(list->begin(), list->end());
    std::sort(o.extracted.begin(), o.extracted.end());
    return o;
}

} // namespace

// Opened on a stream that gives 1 to 7 bytes per read, a document hears
// what it hears from the file, section-ready messages included, and every
// extractor gives the random-access bytes.
TEST(DocumentStream, GivesTheFileLoadsSectionsAndBytes)
{
    KVTTest::DocumentRun file(StoredAndDeflated());
    const Outcome expected = Observe(file.recorder, file.document->load());
    ASSERT_TRUE(expected.loaded);
    ASSERT_EQ(expected.ready.size(), 7u); // one for each section, in its kind's form
    const std::string bytes = KVTTest::ReadFile(file.path);
    for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
        KVTTest::ForwardStream stream(bytes, chunk, static_cast<std::uint32_t>(chunk));
        KVTTest::RecordingHandler recorder;
        Outcome got;
        {
            KVTAppDocument document;
            recorder.registerOn(document);
            document.open(stream);
            got = Observe(recorder, document.load());
            recorder.unregisterFrom(document);
        }
        EXPECT_TRUE(got.loaded) << chunk;
        EXPECT_EQ(got.ready, expected.ready) << chunk;
        EXPECT_EQ(got.lines, expected.lines) << chunk;
        EXPECT_EQ(got.extracted, expected.extracted) << chunk;
        EXPECT_EQ(stream.available(), 0u) << chunk;
    }
}

// An entry that no list names, in the folder of a section whose descriptor
// is not read yet, is looked at as a possible descriptor; one that cannot be
// read (here under another password) is none, and the load goes on as the
// file load, which never reads it.
TEST(DocumentStream, AnUnreadableEntryNoListNamesIsNoDescriptor)
{
    KVTTest::PackageSection bare;
    bare.name = "S";
    bare.descriptor = false;
    const PackageBuilder package = PackageBuilder().section(bare).entry({"S\\locked.bin", "locked", 8, "other"});
    KVTTest::DocumentRun file(package);
    ASSERT_TRUE(file.document->load());
    const std::string bytes = KVTTest::ReadFile(file.path);
    KVTTest::ForwardStream stream(bytes, 5, 5);
    KVTTest::RecordingHandler recorder;
    KVTAppDocument document;
    recorder.registerOn(document);
    document.open(stream);
    EXPECT_TRUE(document.load());
    EXPECT_EQ(recorder.of("ResourceAvailable").at(0).href, "S\\locked.bin");
    recorder.unregisterFrom(document);
}

// An entry that no list names and that reads as a descriptor of its
// section's kind, met before what the manifest lists: the descriptor of a
// section that lists none, and an ordinary resource of one that lists its
// own, which is read when it comes. Either way the stream load succeeds as
// the file load does, which never reads it.
TEST(DocumentStream, AnEntryNoListNamesThatReadsAsADescriptor)
{
    for (bool listsOne : {false, true}) {
        KVTTest::PackageSection data;
        data.name = "S";
        data.type = KVTTest::DataType;
        data.descriptor = listsOne;
        data.resources = {{"S\\r.bin"}};
        const PackageBuilder package = PackageBuilder().section(data);
        std::vector<KVTTest::Entry> entries = package.entries();
        entries.insert(entries.begin() + 1, KVTTest::Entry("S\\loose.xml", PackageBuilder::Descriptor(data)));
        KVTTest::ScratchFolder folder;
        const std::string path = folder.file("p.kvt");
        KVTTest::WriteArchive(path, package.headerBytes(), entries);

        KVTTest::RecordingHandler fileRecorder;
        {
            KVTCore::KVTFile file(path.c_str());
            KVTAppDocument document;
            fileRecorder.registerOn(document);
            document.open(file);
            EXPECT_TRUE(document.load()) << listsOne;
            fileRecorder.unregisterFrom(document);
        }
        KVTTest::ForwardStream stream(KVTTest::ReadFile(path), 5, 5);
        KVTTest::RecordingHandler recorder;
        KVTAppDocument document;
        recorder.registerOn(document);
        document.open(stream);
        EXPECT_TRUE(document.load()) << listsOne;
        recorder.unregisterFrom(document);
        const std::vector<KVTTest::Record> described = recorder.of("DataSectionDescriptorAvailable");
        ASSERT_EQ(described.size(), 1u) << listsOne;
        // The listed descriptor is the one read, as in the file load.
        EXPECT_EQ(described[0].href, listsOne ? "S\\descriptor.xml" : "") << listsOne;
        EXPECT_EQ(fileRecorder.count("DataSectionDescriptorAvailable"), listsOne ? 1u : 0u);
        EXPECT_EQ(recorder.count("DataSectionReady"), 1u) << listsOne;
    }
}
