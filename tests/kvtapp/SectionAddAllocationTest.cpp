// Allocation failures while a document takes a section, made by arming
// operator new, either form, to fail the Nth allocation: the add either
// raises a typed error and leaves the document as it was, the section its
// caller's, or takes the section whole.

#include "kvtapp/Document.h"
#include "kvtapp/SectionKinds.h"
#include "kvt/package/Section.h"
#include "kvtcore/Exception.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/AllocationSweep.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace KVTApplicationFramework;
using namespace KVTCore;

namespace {

KVTAppSection* PlainSection(const wchar_t* name)
{
    auto* section = new KVTAppSection(KVTString(L"t"));
    section->bind(new KVTToolkit::KVTSection(KVTString(L"t"), KVTString(name), KVTString(), nullptr));
    return section;
}

// The names in document order.
std::string OrderOf(KVTAppDocument& document)
{
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(document.getSections(false));
    std::string names;
    for (; walk && walk->valid(); walk->next())
        names += KVTTest::Narrow(walk->get()->toolkitSection()->name()) + " ";
    return names;
}

// Whether the section is owned by the document, or watched by it, or both,
// and whether a global section of the document serves it.
struct DocumentCase {
    const char* what;
    bool own;
    int watchers;
    bool beforeTheFirst;
    bool served = false;
};

} // namespace

TEST(DocumentSectionAddAllocation, ADocumentTakesASectionWholeOrNotAtAll)
{
    const DocumentCase cases[] = {
        {"an owned section", true, 0, false},
        {"an owned, watched section", true, 2, false},
        {"a watched section, not owned", false, 2, false},
        {"an owned, watched section before another", true, 2, true},
        {"an owned section a global section serves", true, 0, false, true},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.what);
        SweepAllocations([&c](int n) {
            KVTOwner first, second;
            KVTAppDocument document;
            KVTAppSection* a = PlainSection(L"A");
            document.addSection(a, true, nullptr, true);
            KVTAppGlobalSection* global = nullptr;
            if (c.served) {
                global = new KVTAppGlobalSection(KVTString(L"g"), KVTString(L"t"));
                document.addGlobalSection(global);
            }
            const std::string before = OrderOf(document);
            KVTAppSection* b = PlainSection(L"B");
            for (KVTOwner* watcher : {&first, &second})
                if (watcher == &first ? c.watchers > 0 : c.watchers > 1)
                    b->addObserver(*watcher);
            const Armed run = RunArmed(
                n, [&] { document.addSection(b, c.own, c.beforeTheFirst ? a : nullptr, !c.beforeTheFirst); });
            EXPECT_EQ(document.findSectionNamed(L"A"), a) << "allocation " << n;
            if (run.raised) {
                EXPECT_EQ(OrderOf(document), before) << "allocation " << n;
                EXPECT_EQ(document.findSectionNamed(L"B"), nullptr) << "allocation " << n;
                EXPECT_EQ(b->owner(), nullptr) << "allocation " << n;
                EXPECT_EQ(b->globalSection(), nullptr) << "allocation " << n;
            } else {
                EXPECT_EQ(OrderOf(document), c.beforeTheFirst ? "B A " : "A B ") << "allocation " << n;
                EXPECT_EQ(document.findSectionNamed(L"B"), b) << "allocation " << n;
                EXPECT_EQ(b->owner(), c.own ? static_cast<KVTOwner*>(&document) : nullptr) << "allocation " << n;
                EXPECT_EQ(b->globalSection(), global) << "allocation " << n;
            }
            // Not the document's: its caller frees it.
            if (b->owner() == nullptr) {
                if (!run.raised)
                    document.removeSection(b, false);
                delete b;
            }
            return run;
        });
    }
}

// A section taken out and put back listens on the document again: raising
// there too, it is neither attached nor owned, and it can be put back later.
TEST(DocumentSectionAddAllocation, ASectionPutBackListensAgainOrNotAtAll)
{
    for (int others : {1, 3}) {
        SCOPED_TRACE(others);
        SweepAllocations([others](int n) {
            KVTAppDocument document;
            KVTAppSection* a = PlainSection(L"A");
            document.addSection(a, true, nullptr, true);
            KVTAppSection* b = PlainSection(L"B");
            document.addSection(b, false, nullptr, true);
            b->attach(&document, nullptr);
            document.removeSection(b, false);
            b->detach();
            // More registrations on the document: attaching B again allocates.
            for (int i = 0; i < others; ++i) {
                KVTAppSection* more = PlainSection(std::wstring(1, wchar_t(L'C' + i)).c_str());
                document.addSection(more, true, nullptr, true);
                more->attach(&document, nullptr);
            }
            const std::string before = OrderOf(document);
            const Armed run = RunArmed(n, [&] { document.addSection(b, true, a, false); });
            if (run.raised) {
                EXPECT_EQ(OrderOf(document), before) << "allocation " << n;
                EXPECT_EQ(document.findSectionNamed(L"B"), nullptr) << "allocation " << n;
                EXPECT_EQ(b->owner(), nullptr) << "allocation " << n;
                EXPECT_EQ(b->document(), nullptr) << "allocation " << n;
                document.addSection(b, true, a, false);
            }
            EXPECT_EQ(OrderOf(document), "B " + before) << "allocation " << n;
            EXPECT_EQ(b->owner(), static_cast<KVTOwner*>(&document)) << "allocation " << n;
            EXPECT_EQ(b->document(), &document) << "allocation " << n;
            return run;
        });
    }
}

namespace {

// The global sections of a document, by their section types.
std::string GlobalsOf(KVTAppDocument& document)
{
    std::string shown;
    std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> walk(document.getGlobalSections());
    for (; walk && walk->valid(); walk->next())
        shown += KVTTest::Narrow(walk->value()->sectionType()) + " ";
    return shown;
}

} // namespace

// A global section enters the table, pairs with the sections it serves and
// becomes the document's, all or nothing: raising, the table and the
// pairings are as they were and the section is its caller's.
TEST(DocumentSectionAddAllocation, AGlobalSectionEntersWholeOrNotAtAll)
{
    struct GlobalCase {
        const char* what;
        bool replacing;
        int watchers;
    };
    const GlobalCase cases[] = {
        {"a new global section", false, 0},
        {"a global section in another's place", true, 0},
        {"a watched global section in another's place", true, 2},
    };
    for (const GlobalCase& c : cases) {
        SCOPED_TRACE(c.what);
        SweepAllocations([&c](int n) {
            KVTOwner first, second;
            KVTAppDocument document;
            KVTAppSection* served[3];
            for (int i = 0; i < 3; ++i) {
                served[i] = PlainSection(std::wstring(1, wchar_t(L'A' + i)).c_str());
                document.addSection(served[i], true, nullptr, true);
            }
            KVTAppGlobalSection* held = nullptr;
            if (c.replacing) {
                held = new KVTAppGlobalSection(KVTString(L"g"), KVTString(L"t"));
                document.addGlobalSection(held);
            }
            auto* global = new KVTAppGlobalSection(KVTString(L"g"), KVTString(L"t"));
            for (KVTOwner* watcher : {&first, &second})
                if (watcher == &first ? c.watchers > 0 : c.watchers > 1)
                    global->addObserver(*watcher);
            const std::string before = GlobalsOf(document);
            const Armed run = RunArmed(n, [&] { document.addGlobalSection(global); });
            KVTAppGlobalSection* const pairedWith = run.raised ? held : global;
            EXPECT_EQ(GlobalsOf(document), run.raised ? before : std::string("t ")) << "allocation " << n;
            std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> walk(document.getGlobalSections());
            EXPECT_EQ(walk && walk->valid() ? walk->value() : nullptr, pairedWith) << "allocation " << n;
            for (KVTAppSection* section : served)
                EXPECT_EQ(section->globalSection(), pairedWith) << "allocation " << n;
            EXPECT_EQ(global->owner(), run.raised ? nullptr : static_cast<KVTOwner*>(&document))
                << "allocation " << n;
            if (run.raised)
                delete global;
            return run;
        });
    }
}
