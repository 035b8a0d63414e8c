// Allocation failures while a package is written, made by arming the nothrow
// forms of operator new to fail the Nth: a write either raises or writes
// every resource.

#include "kvt/package/Manifest.h"
#include "kvt/package/Resource.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvtcore/Exception.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvt/support/WriterSupport.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/FailingNothrowNew.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <set>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

using Resources = std::set<std::string>;

void Add(KVTSection& section, const wchar_t* role, const wchar_t* href, const std::string& bytes)
{
    section.addResource(KVTTest::AttachedResource(role, L"", href, bytes), true, true, true, nullptr);
}

// A global section with a font; a sheet with a thumbnail, which is written
// ahead of the others, and a note. The failure is armed for the write and
// the writer's end.
void WriteSmall(const std::string& path, int failAt)
{
    KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
    auto* global = new KVTLaminaGlobalSection(L"G", L"", nullptr);
    Add(*global, KVTResourceRole::Font, L"f", "font bytes");
    writer.addGlobalSection(global);
    KVTSection* sheet = KVTTest::NewSheet();
    Add(*sheet, KVTResourceRole::Thumbnail, L"t", "thumbnail bytes");
    Add(*sheet, KVTResourceRole::Note, L"n", "note bytes");
    writer.addSection(sheet, nullptr);
    failNothrowIn = failAt;
    writer.write(KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), 9);
}

// Each resource the package's sections list, as its role and bytes.
Resources ReadBack(const std::string& path)
{
    Resources found;
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    KVTManifest* manifest = reader.getManifest();
    for (bool global : {true, false}) {
        std::unique_ptr<KVTManifest::SectionIterator> sections(global ? manifest->getGlobalSections()
                                                                      : manifest->getSections());
        for (; sections->valid(); sections->next()) {
            KVTSection* section = sections->get();
            section->readDescriptor(nullptr);
            std::unique_ptr<KVTSection::ResourceKVIterator> walk(
                KVTSection::wholeWalk(section->getResourcesByRole()));
            for (; walk->valid(); walk->next())
                if (!(walk->value()->role() == KVTResourceRole::Descriptor))
                    found.insert(KVTTest::Text(walk->value()->role()) + ": " +
                                 KVTTest::Drained(walk->value()->getInputStream(false)));
        }
    }
    return found;
}

} // namespace

TEST(PackageWriteAllocation, AWriteThatCannotAllocateRaisesOrKeepsEveryResource)
{
    const Resources every = {KVTTest::Text(KVTResourceRole::Font) + ": font bytes",
                             KVTTest::Text(KVTResourceRole::Thumbnail) + ": thumbnail bytes",
                             KVTTest::Text(KVTResourceRole::Note) + ": note bytes"};
    int raised = 0;
    bool untouched = false;
    for (int n = 1; !untouched && n < 10000; ++n) {
        KVTTest::ScratchFolder folder;
        const std::string path = folder.file("p.kvt");
        bool wrote = false;
        try {
            WriteSmall(path, n);
            wrote = true;
        } catch (const KVTException&) {
            ++raised;
        } catch (...) {
            ADD_FAILURE() << "allocation " << n << ": an exception outside the family";
        }
        // Still armed: the write made fewer than n nothrow allocations.
        untouched = failNothrowIn > 0;
        failNothrowIn = 0;
        if (!wrote)
            continue;
        try {
            EXPECT_EQ(ReadBack(path), every) << "allocation " << n << " failed";
        } catch (const KVTException& e) {
            ADD_FAILURE() << "allocation " << n << " failed; the package does not read back: "
                          << KVTTest::Narrow(e.message());
        }
    }
    EXPECT_TRUE(untouched) << "no write went through without a failure";
    EXPECT_GT(raised, 0);
}
