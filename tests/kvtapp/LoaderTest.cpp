/*
 * Drives a KVTAppLoader directly over small packages written to scratch folders, and checks the
 * order of calls it demands. It has to be opened once, on a file or a stream, before factories can
 * be added or load() can run. Refused calls must leave its state as it was, which the tests show
 * by loading afterwards and counting the recorded messages. Ownership of streams and section
 * factories is checked along the way.
 */
#include "kvtapp/Loader.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/BufferInputStream.h"
#include "tests/kvtapp/support/ForwardStream.h"
#include "kvtcore/Exception.h"
#include "tests/kvtapp/support/LoaderRun.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <memory>

using namespace KVTApplicationFramework;
using namespace KVTCore;
using KVTTest::PackageBuilder;
using KVTTest::ThrowsKVT;

namespace {

// Makes plain sections for the lamina type, counting them.
class CountingFactory : public KVTToolkit::KVTSection::Factory {
public:
    // Holds a reference to the caller's counter, so that int must outlive every build through this
    // factory.
    explicit CountingFactory(int& built)
        : Factory(KVTString(KVTToolkit::KVTLaminaSectionType)), _built(built)
    {
    }
    using Factory::build;
    // Hands out a plain KVTSection in place of whatever the built-in factory makes, and counts the
    // call. The using line above keeps other build overloads of the base visible, which this
    // override would otherwise hide.
    KVTToolkit::KVTSection* build(const KVTString& name, const KVTString& title,
                                  KVTToolkit::KVTPackageReader* reader) override
    {
        ++_built;
        return new KVTToolkit::KVTSection(type(), name, title, reader);
    }

private:
    int& _built;
};

PackageBuilder Sheets(const std::string& first, const std::string& second)
{
    return PackageBuilder().section(first, KVTTest::LaminaType).section(second, KVTTest::LaminaType);
}

} // namespace

TEST(Loader, RefusesLoadAndFactoriesBeforeOpen)
{
    KVTAppLoader loader;
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { loader.load(); }, L"Loader not initialized"));
    int built = 0;
    // A local object, so the refused call must not take it over: a loader that kept it as its own
    // would later delete something on the stack.
    CountingFactory factory(built);
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { loader.addToolkitSectionFactory(&factory); },
                                                  L"Loader not initialized"));
}

TEST(Loader, OpensOnceAndKeepsTheFirstFile)
{
    KVTTest::LoaderRun run(Sheets("First1", "First2"));
    KVTTest::ScratchFolder other;
    std::string path = other.file("other.kvt");
    Sheets("Other1", "Other2").write(path);
    KVTFile second(path.c_str());
    // The run's loader is already open, so both forms of open must be refused. The load below then
    // has to report First1 and First2, which shows that neither attempt replaced the source.
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { run.loader.open(second); },
                                                  L"Loader already initialized"));
    KVTBufferInputStream stream("x", 1);
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { run.loader.open(&stream, false); },
                                                  L"Loader already initialized"));

    EXPECT_TRUE(run.loader.load());
    std::vector<KVTTest::Record> found = run.recorder.of("SectionFound");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].section, "First1");
    EXPECT_EQ(found[1].section, "First2");
}

// A loader opened on a stream keeps it: a file is refused afterwards, and
// the stream is deleted with the loader only when it was handed over.
TEST(Loader, AStreamOpenKeepsTheStreamAndDeletesItOnlyWhenOwned)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    Sheets("S1", "S2").write(path);
    KVTFile file(path.c_str());
    const std::string bytes = KVTTest::ReadFile(path);

    for (bool owns : {false, true}) {
        // Set by the stream's destructor, so it is declared outside the block that ends the
        // loader's life and can be read afterwards.
        bool deleted = false;
        auto* stream = new KVTTest::ForwardStream(bytes, 5, 3, &deleted);
        {
            KVTAppLoader loader;
            KVTTest::RecordingHandler recorder;
            recorder.registerOn(loader);
            loader.open(stream, owns);
            EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { loader.open(file); },
                                                          L"Loader already initialized"));
            EXPECT_TRUE(loader.load());
            EXPECT_EQ(recorder.count("SectionFound"), 2u);
            // Has to be asked while the loader lives: in the owning round the stream is gone once
            // this block closes.
            EXPECT_EQ(stream->available(), 0u);
        }
        EXPECT_EQ(deleted, owns);
        // In the owning round the loader has already deleted the stream, and a second delete would
        // be undefined behaviour.
        if (!owns)
            delete stream;
    }
    KVTAppLoader loader;
    // A null stream is refused even when ownership is offered, and the loader does not count as
    // opened: load() still reports that it is not initialized.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { loader.open(nullptr, true); },
                                                       L"No stream provided"));
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { loader.load(); }, L"Loader not initialized"));
}

TEST(Loader, AFactoryReplacesTheBuiltInOneWhichComesBack)
{
    KVTTest::LoaderRun run(Sheets("S1", "S2").section("D", KVTTest::DataType));
    int built = 0;
    // The loader takes over the factory it is given and returns the one it displaced, which now
    // belongs to the caller; hence the unique_ptr. The first call displaces the built-in lamina
    // factory.
    std::unique_ptr<KVTToolkit::KVTSection::Factory> replaced(
        run.loader.addToolkitSectionFactory(new CountingFactory(built)));
    ASSERT_NE(replaced, nullptr);
    EXPECT_TRUE(replaced->type() == KVTToolkit::KVTLaminaSectionType);
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { run.loader.addToolkitSectionFactory(nullptr); }, L"No factory provided"));
    int again = 0;
    // A separate counter tells the two factories apart. This call must return the first
    // CountingFactory, which also shows that the refused null left it registered.
    std::unique_ptr<KVTToolkit::KVTSection::Factory> first(
        run.loader.addToolkitSectionFactory(new CountingFactory(again)));
    EXPECT_NE(dynamic_cast<CountingFactory*>(first.get()), nullptr);

    EXPECT_TRUE(run.loader.load());
    // Only the factory registered last builds: 0 calls for the first, 2 for the second, one for
    // each of S1 and S2. D has another type and goes past both, yet still counts towards the 3
    // available sections.
    EXPECT_EQ(built, 0);
    EXPECT_EQ(again, 2);
    EXPECT_EQ(run.recorder.count("SectionAvailable"), 3u);
}
