// Allocation failures while a document takes a section, made by arming
// operator new, either form, to fail the Nth allocation: the add either
// raises a typed error and leaves the document as it was, the section its
// caller's, or takes the section whole.

#include "kvtapp/Document.h"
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

// Whether the section is owned by the document, or watched by it, or both.
struct DocumentCase {
    const char* what;
    bool own;
    int watchers;
    bool beforeTheFirst;
};

} // namespace

TEST(DocumentSectionAddAllocation, ADocumentTakesASectionWholeOrNotAtAll)
{
    const DocumentCase cases[] = {
        {"an owned section", true, 0, false},
        {"an owned, watched section", true, 2, false},
        {"a watched section, not owned", false, 2, false},
        {"an owned, watched section before another", true, 2, true},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.what);
        SweepAllocations([&c](int n) {
            KVTOwner first, second;
            KVTAppDocument document;
            KVTAppSection* a = PlainSection(L"A");
            document.addSection(a, true, nullptr, true);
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
            } else {
                EXPECT_EQ(OrderOf(document), c.beforeTheFirst ? "B A " : "A B ") << "allocation " << n;
                EXPECT_EQ(document.findSectionNamed(L"B"), b) << "allocation " << n;
                EXPECT_EQ(b->owner(), c.own ? static_cast<KVTOwner*>(&document) : nullptr) << "allocation " << n;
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
