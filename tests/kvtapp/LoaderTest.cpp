#include "kvtapp/Loader.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/BufferInputStream.h"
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
    explicit CountingFactory(int& built)
        : Factory(KVTString(KVTToolkit::KVTLaminaSectionType)), _built(built)
    {
    }
    using Factory::build;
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

// Reading from a stream comes later; until then the refusal leaves the
// loader unopened and the stream the caller's.
TEST(Loader, StreamsAreNotYetReadAndLeaveTheLoaderUnopened)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    Sheets("S1", "S2").write(path);
    KVTFile file(path.c_str());

    KVTAppLoader loader;
    auto* stream = new KVTBufferInputStream("(KVT V06.00)", 12);
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>(
        [&] { loader.open(stream, true); }, L"Loading a package from a stream is not available"));
    delete stream;
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { loader.load(); }, L"Loader not initialized"));
    loader.open(file);
    EXPECT_TRUE(loader.load());
}

TEST(Loader, AFactoryReplacesTheBuiltInOneWhichComesBack)
{
    KVTTest::LoaderRun run(Sheets("S1", "S2").section("D", KVTTest::DataType));
    int built = 0;
    std::unique_ptr<KVTToolkit::KVTSection::Factory> replaced(
        run.loader.addToolkitSectionFactory(new CountingFactory(built)));
    ASSERT_NE(replaced, nullptr);
    EXPECT_TRUE(replaced->type() == KVTToolkit::KVTLaminaSectionType);
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { run.loader.addToolkitSectionFactory(nullptr); }, L"No factory provided"));
    int again = 0;
    std::unique_ptr<KVTToolkit::KVTSection::Factory> first(
        run.loader.addToolkitSectionFactory(new CountingFactory(again)));
    EXPECT_NE(dynamic_cast<CountingFactory*>(first.get()), nullptr);

    EXPECT_TRUE(run.loader.load());
    EXPECT_EQ(built, 0);
    EXPECT_EQ(again, 2);
    EXPECT_EQ(run.recorder.count("SectionAvailable"), 3u);
}
