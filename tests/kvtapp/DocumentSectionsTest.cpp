/*
 * Checks how an application document keeps its sections: builder tables keyed by type, document
 * order and address order, the per-type lists, lookup by name, and the pairing of sections with
 * global sections. Tests add sections to a document, change or remove them, and read names back
 * through the public iterators or through a derived document that opens up inner tables and
 * counters. Ownership runs through the tests: what the document has accepted as its own it
 * deletes, what it refuses stays with the caller, and a section given another owner outlives it.
 * Expected failures name both the exception type and the message, so rewording a message means
 * changing the test too.
 */
#include "kvtapp/Document.h"
#include "kvtapp/SectionKinds.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/Exception.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/Objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace KVTApplicationFramework;
using namespace KVTCore;
using KVTTest::ThrowsKVT;
using Names = std::vector<std::string>;

namespace {

using KVTTest::Narrow;

// A document whose tables the tests read.
class OpenDocument : public KVTAppDocument {
public:
    using KVTAppDocument::_builderTable;
    using KVTAppDocument::_globalBuilderTable;
    using KVTAppDocument::_initialize;
    using KVTAppDocument::_nameSlotsRead;
    using KVTAppDocument::_namesWalked;
    using KVTAppDocument::_sectionsOfType;

    // Reads the keys by index, so a comparison with its result checks their order as well as their
    // presence. The expected lists put Data before corpus, as ordering by character code does: 'D'
    // is 68 and 'c' is 99.
    Names types(const BuilderMap& map) const
    {
        Names out;
        for (std::size_t i = 0; i < map.size(); ++i)
            out.push_back(Narrow(map.key(i)));
        return out;
    }

    // Throws from _preInitialize as often as asked.
    int failures = 0;

protected:
    void _preInitialize() override
    {
        if (failures > 0) {
            // Counted down before the throw, since nothing after the throw runs. With failures at
            // 1 the first call throws and the second passes.
            --failures;
            throw KVTIOException(L"not now", "OpenDocument::_preInitialize", L"test", 1);
        }
    }
};

// A plain section of a type, holding a plain toolkit section of that type.
KVTAppSection* Plain(const wchar_t* type, const wchar_t* name)
{
    // The caller owns the result until a document takes it. Tests that expect a refusal, or that
    // keep the section themselves, hold it in a unique_ptr; the others pass the raw pointer
    // straight on.
    auto* section = new KVTAppSection(KVTString(type));
    section->bind(new KVTToolkit::KVTSection(KVTString(type), KVTString(name), KVTString(), nullptr));
    return section;
}

Names DocumentOrder(KVTAppDocument& document, bool byAddress = false)
{
    Names out;
    // The iterator is the caller's to delete. The name is read through the bound toolkit section,
    // so a section has to be bound before it can be listed here.
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(document.getSections(byAddress));
    for (; walk && walk->valid(); walk->next())
        out.push_back(Narrow(walk->get()->toolkitSection()->name()));
    return out;
}

// Both factories make ordinary sections, even the one for the global type. CreatingSectionsByType
// depends on that to provoke its type mismatch.
KVTAppSectionBuilder* BuilderFor(const wchar_t* type, const wchar_t* globalType)
{
    auto* builder = new KVTAppSectionBuilder;
    builder->setFactory(new KVTAppSection::Factory(KVTString(type)));
    builder->setGlobalFactory(new KVTAppSection::Factory(KVTString(globalType)));
    return builder;
}

} // namespace

// ---- builders ----

TEST(DocumentBuildersTest, TheBuiltInBuildersArriveWithTheFirstCall)
{
    OpenDocument document;
    // Has to be read before any other call on the document: a new document holds no builders, and
    // the removal below is what brings them in.
    EXPECT_EQ(document._builderTable().size(), 0u);
    // A default-constructed type yields null instead of the exception an unknown type gets, which
    // makes this call a harmless way to trigger the registration.
    EXPECT_EQ(document.removeSectionBuilder(KVTString()), nullptr);
    EXPECT_EQ(document.types(document._builderTable()),
              (Names{"com.orvane.kvt.Data", "com.orvane.kvt.corpus", "com.orvane.kvt.lamina"}));
    EXPECT_EQ(document.types(document._globalBuilderTable()),
              (Names{"com.orvane.kvt.Data", "com.orvane.kvt.corpusGlobal", "com.orvane.kvt.laminaGlobal"}));
}

TEST(DocumentBuildersTest, RemovingABuilderTakesBothEntries)
{
    struct Case {
        const wchar_t* type;
        Names types, globalTypes;
    };
    // The type may be the key of either table. Removing laminaGlobal takes lamina out of the first
    // table and laminaGlobal out of the second; Data has the same key in both.
    const Case cases[] = {
        {L"com.orvane.kvt.Data", {"com.orvane.kvt.corpus", "com.orvane.kvt.lamina"},
         {"com.orvane.kvt.corpusGlobal", "com.orvane.kvt.laminaGlobal"}},
        {L"com.orvane.kvt.laminaGlobal", {"com.orvane.kvt.Data", "com.orvane.kvt.corpus"},
         {"com.orvane.kvt.Data", "com.orvane.kvt.corpusGlobal"}},
        {L"com.orvane.kvt.corpus", {"com.orvane.kvt.Data", "com.orvane.kvt.lamina"},
         {"com.orvane.kvt.Data", "com.orvane.kvt.laminaGlobal"}},
    };
    for (const Case& c : cases) {
        // A fresh document for each case, since a removal would otherwise show in the lists of the
        // next one.
        OpenDocument document;
        // A removed builder passes to the caller, who has to delete it.
        std::unique_ptr<KVTAppSectionBuilder> builder(document.removeSectionBuilder(KVTString(c.type)));
        ASSERT_NE(builder, nullptr) << Narrow(c.type);
        EXPECT_EQ(document.types(document._builderTable()), c.types) << Narrow(c.type);
        EXPECT_EQ(document.types(document._globalBuilderTable()), c.globalTypes) << Narrow(c.type);
    }
    OpenDocument document;
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>(
        [&] { document.removeSectionBuilder(KVTString(L"com.example.none")); }, L"No builder found for this type"));
}

TEST(DocumentBuildersTest, IncompleteBuildersAreRefused)
{
    OpenDocument document;
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { document.addSectionBuilder(nullptr); },
                                                        L"Builder must be specified"));
    // Lives on the stack, so a refused builder must be neither kept nor deleted by the document.
    // The same goes for the half-filled one below.
    KVTAppSectionBuilder empty;
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { document.addSectionBuilder(&empty); },
                                                        L"Builder factory must be specified"));
    KVTAppSectionBuilder halfway;
    halfway.setFactory(new KVTAppSection::Factory(KVTString(L"t")));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { document.addSectionBuilder(&halfway); },
                                                        L"Builder global factory must be specified"));
    // The three entries are the built-in builders: refused calls still lead to their registration,
    // and none of the refused builders left an entry of its own.
    EXPECT_EQ(document._builderTable().size(), 3u);
}

TEST(DocumentBuildersTest, ANewBuilderReplacesAndTheReplacedOneGoes)
{
    OpenDocument document;
    KVTAppSectionBuilder* mine = BuilderFor(L"com.orvane.kvt.lamina", L"com.orvane.kvt.laminaGlobal");
    document.addSectionBuilder(mine);
    EXPECT_EQ(*document._builderTable().find(L"com.orvane.kvt.lamina"), mine);
    EXPECT_EQ(*document._globalBuilderTable().find(L"com.orvane.kvt.laminaGlobal"), mine);
    // The key now lies in the newcomer's text.
    EXPECT_EQ(document._builderTable().key(2), static_cast<const wchar_t*>(mine->factory()->type()));
    // No relay: the plain one serves the type's sections.
    EXPECT_EQ(document._findMessageRelay(KVTString(L"com.orvane.kvt.lamina")), nullptr);
    // A type with no builder at all does get a relay, so the null above comes from the builder
    // that was added without one.
    EXPECT_NE(document._findMessageRelay(KVTString(L"com.example.none")), nullptr);
    // ASan: the built-in Lamina builder was deleted, mine is deleted with the document.
}

TEST(DocumentBuildersTest, AFailedInitializationStartsAgain)
{
    OpenDocument document;
    document.failures = 1;
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { document._initialize(); }, L"not now"));
    // The failed attempt leaves the table empty, not partly filled.
    EXPECT_EQ(document._builderTable().size(), 0u);
    // The countdown has reached 0, so this attempt runs through. It must do the whole work again,
    // which it could not if the failed attempt had counted as done.
    document._initialize();
    EXPECT_EQ(document.types(document._builderTable()),
              (Names{"com.orvane.kvt.Data", "com.orvane.kvt.corpus", "com.orvane.kvt.lamina"}));
    EXPECT_NE(document._findMessageRelay(KVTString(L"com.example.none")), nullptr);
}

// ---- sections ----

TEST(DocumentSectionsTest, PlacementFollowsTheReference)
{
    struct Case {
        bool withReference;
        bool after;
        Names order;
    };
    // Starting from A, B, C: without a reference, after chooses between the front and the end of
    // the whole order; with B as the reference, it chooses the place directly before or directly
    // after B.
    const Case cases[] = {
        {false, false, {"N", "A", "B", "C"}},
        {false, true, {"A", "B", "C", "N"}},
        {true, false, {"A", "N", "B", "C"}},
        {true, true, {"A", "B", "N", "C"}},
    };
    for (const Case& c : cases) {
        KVTAppDocument document;
        KVTAppSection* b = nullptr;
        for (const wchar_t* name : {L"A", L"B", L"C"}) {
            KVTAppSection* s = Plain(L"t", name);
            // No reference and after set to true appends, which gives the starting order A, B, C.
            document.addSection(s, true, nullptr, true);
            if (name[0] == L'B')
                b = s;
        }
        document.addSection(Plain(L"t", L"N"), true, c.withReference ? b : nullptr, c.after);
        EXPECT_EQ(DocumentOrder(document), c.order);
    }
}

TEST(DocumentSectionsTest, RefusedAdditionsChangeNothing)
{
    KVTAppDocument document;
    KVTAppSection* held = Plain(L"t", L"A");
    document.addSection(held, true, nullptr, true);
    // The document refuses both of these sections, so the unique_ptrs remain their only owners;
    // held, in contrast, belongs to the document.
    std::unique_ptr<KVTAppSection> stranger(Plain(L"t", L"S"));
    std::unique_ptr<KVTAppSection> newcomer(Plain(L"t", L"N"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { document.addSection(nullptr, true, nullptr, true); },
                                                        L"Section must be provided"));
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>(
        [&] { document.addSection(newcomer.get(), true, stranger.get(), true); },
        L"Reference section does not belong to this document"));
    // Passes no reference, so that the repeated section is the only thing there is to refuse.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { document.addSection(held, true, nullptr, false); },
                                                        L"Section already in document"));
    // A section given as its own reference is not in the document either.
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>(
        [&] { document.addSection(newcomer.get(), true, newcomer.get(), false); },
        L"Reference section does not belong to this document"));
    EXPECT_EQ(DocumentOrder(document), (Names{"A"}));
    // Address order is checked too, because a refused section must not remain in one order while
    // missing from the other.
    EXPECT_EQ(DocumentOrder(document, true), (Names{"A"}));
    // Ownership must not be taken before the checks have passed; otherwise both the document and
    // the unique_ptr would delete the section.
    EXPECT_EQ(newcomer->owner(), nullptr);
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { document.removeSection(stranger.get(), true); },
                                                     L"Section not in document"));
}

TEST(DocumentSectionsTest, BothOrdersAndTheIteratorsEnd)
{
    KVTAppDocument document;
    std::vector<KVTAppSection*> made;
    for (const wchar_t* name : {L"A", L"B", L"C", L"D"}) {
        made.push_back(Plain(L"t", name));
        // Each section goes to the front, so the document order is the reverse of the order of
        // creation.
        document.addSection(made.back(), true, nullptr, false);
    }
    EXPECT_EQ(DocumentOrder(document), (Names{"D", "C", "B", "A"}));
    // Addresses differ from run to run, so the expected order is worked out from the pointers
    // themselves instead of being written down.
    std::sort(made.begin(), made.end());
    Names byAddress;
    for (KVTAppSection* s : made)
        byAddress.push_back(Narrow(s->toolkitSection()->name()));
    EXPECT_EQ(DocumentOrder(document, true), byAddress);

    KVTAppDocument empty;
    // An empty document still hands out an iterator. It is invalid from the start, next() stays
    // false on it, and get() throws.
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(empty.getSections(false));
    EXPECT_FALSE(walk->valid());
    EXPECT_FALSE(walk->next());
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { walk->get(); }, L"No more elements"));
}

TEST(DocumentSectionsTest, GlobalSectionsPairWithTheirSectionsBothWays)
{
    KVTAppDocument document;
    auto sheet = [](const wchar_t* name) {
        auto* s = new KVTAppLaminaSection;
        s->bind(new KVTToolkit::KVTLaminaSection(KVTString(name), KVTString(), nullptr));
        return s;
    };
    auto global = [] {
        auto* g = new KVTAppLaminaGlobalSection;
        g->bind(new KVTToolkit::KVTLaminaGlobalSection(KVTString(L"G"), KVTString(), nullptr));
        return g;
    };
    // Added before the global section exists, so addGlobalSection has to look for sections already
    // present. The one named B comes later and has to be paired by addSection instead.
    KVTAppSection* before = sheet(L"A");
    document.addSection(before, true, nullptr, true);
    KVTAppGlobalSection* first = global();
    document.addGlobalSection(first);
    EXPECT_EQ(before->globalSection(), first);
    KVTAppSection* after = sheet(L"B");
    document.addSection(after, true, nullptr, true);
    EXPECT_EQ(after->globalSection(), first);
    // A second one of the type takes the table's place and both sections;
    // the first lives on with the document.
    KVTAppGlobalSection* second = global();
    document.addGlobalSection(second);
    EXPECT_EQ(before->globalSection(), second);
    EXPECT_EQ(after->globalSection(), second);
    std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> globals(document.getGlobalSections());
    EXPECT_EQ(globals->value(), second);
    // An address comparison again: after a replacement the key must point into the new section's
    // type string.
    EXPECT_EQ(globals->key(), static_cast<const wchar_t*>(second->type()));
    // One entry only, so the replaced global section is gone from the table although the document
    // still keeps it alive.
    EXPECT_FALSE(globals->next());
    // Global sections are not sections of the document's order.
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { document.removeSection(second, true); },
                                                     L"Section not in document"));
}

// A section that refuses a global section turns the whole add away: the
// table and the sections' pairings stay as they were, the global section
// its caller's.
TEST(DocumentSectionsTest, AGlobalSectionOneSectionRefusesChangesNothing)
{
    // Runs once with no table entry and once with an entry that the refused global section would
    // replace, as both outcomes have to be undone or avoided.
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing);
        KVTAppDocument document;
        const wchar_t* const data = KVTAppDataKind::Type;
        // A plain section of the Data type, added ahead of the one that refuses. If sections were
        // paired in turn without a check or a rollback, this one would be left pointing at the
        // refused global section.
        KVTAppSection* plain = Plain(data, L"P");
        document.addSection(plain, true, nullptr, true);
        KVTAppGlobalSection* held = nullptr;
        if (replacing) {
            // Has the same first argument as the refused global section but another second one, so
            // it stands in the place to be replaced while neither section below is paired with it.
            held = new KVTAppGlobalSection(KVTString(L"g"), KVTString(L"t"));
            document.addGlobalSection(held);
        }
        auto* refusing = new KVTAppDataSection;
        document.addSection(refusing, true, nullptr, true);
        // Stays with the caller after the refusal. Had the document kept it, it would be deleted
        // twice.
        auto global = std::make_unique<KVTAppGlobalSection>(KVTString(L"g"), KVTString(data));
        EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { document.addGlobalSection(global.get()); },
                                                         L"Section provided is not a global Data section"));
        EXPECT_EQ(global->owner(), nullptr);
        EXPECT_EQ(plain->globalSection(), nullptr);
        EXPECT_EQ(refusing->globalSection(), nullptr);
        std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> globals(document.getGlobalSections());
        // Serves both rounds: held is null in the first, where the iterator must be invalid, and
        // the existing entry in the second.
        EXPECT_EQ(globals->valid() ? globals->value() : nullptr, held);
        if (held) {
            EXPECT_EQ(globals->key(), static_cast<const wchar_t*>(held->type()));
        }
    }
}

TEST(DocumentSectionsTest, CreatingSectionsByType)
{
    KVTAppDocument document;
    document.removeSectionBuilder(KVTString()); // registers the built-in builders
    auto* toolkit = new KVTToolkit::KVTSection(KVTString(L"com.example.none"), KVTString(L"X"), KVTString(), nullptr);
    // No builder is registered for this type, so the document falls back to a plain section. The
    // result is already owned by the document and placed in its order, as the checks below show.
    KVTAppSection* made = document._createSection(toolkit);
    // Compares the exact dynamic type, so a derived section class would not pass.
    EXPECT_EQ(KVTTest::DynamicType(*made), typeid(KVTAppSection));
    EXPECT_EQ(Narrow(made->type()), "com.example.none");
    EXPECT_EQ(made->owner(), &document);
    EXPECT_EQ(made->document(), &document);
    EXPECT_EQ(DocumentOrder(document), (Names{"X"}));

    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { document._createSection(nullptr); },
                                                        L"Section must be specified"));
    // A global type whose factory makes an ordinary section.
    document.addSectionBuilder(BuilderFor(L"com.example.sheet", L"com.example.sheetGlobal"));
    // On the stack on purpose: if the failed creation took ownership, something would try to
    // delete it. The owner check at the end confirms that nothing did.
    KVTToolkit::KVTSection global(KVTString(L"com.example.sheetGlobal"), KVTString(L"G"), KVTString(), nullptr);
    EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { document._createSection(&global); },
                                                     L"Type created is not global section"));
    EXPECT_EQ(DocumentOrder(document), (Names{"X"}));
    EXPECT_EQ(global.owner(), nullptr);
}

TEST(DocumentSectionsTest, ASectionDeletedByAnotherOwnerLeavesEveryTable)
{
    struct Owner : KVTOwner {};
    Owner other;
    OpenDocument document;
    KVTAppSection* section = Plain(L"t", L"A");
    document.addSection(section, true, nullptr, true);
    section->attach(&document, nullptr);
    section->setOwner(other);
    // Returns the section because another owner holds it. For a section the document owns, the
    // same call deletes it and returns null, as other tests here show.
    EXPECT_EQ(document.removeSection(section, true), section); // not the document's to delete
    // The false leaves ownership where it is, so the plain delete below is the only one.
    document.addSection(section, false, nullptr, true);
    section->attach(&document, nullptr);
    // Counted while the section is attached. The check at the end asks only for fewer entries
    // afterwards, not for an exact number.
    std::size_t entries = document.entryCount();
    // No document method is called here: the document has to learn of the deletion from the
    // section itself and drop it from both orders and from the by-type list.
    delete section;
    EXPECT_EQ(DocumentOrder(document), Names{});
    EXPECT_EQ(DocumentOrder(document, true), Names{});
    EXPECT_TRUE(document._sectionsOfType(KVTString(L"t")).empty());
    EXPECT_LT(document.entryCount(), entries);
}

// The sections of a type keep the order they came in through removals
// from the front, the middle and the back, and additions after them.
TEST(DocumentSectionsTest, EachTypeKeepsItsSectionsInOrder)
{
    OpenDocument document;
    auto names = [&document](const wchar_t* type) {
        Names out;
        for (KVTAppSection* section : document._sectionsOfType(KVTString(type)))
            out.push_back(Narrow(section->toolkitSection()->name()));
        return out;
    };
    std::map<std::string, KVTAppSection*> made;
    for (const wchar_t* name : {L"A", L"B", L"C", L"D", L"E"}) {
        // B and D get type u and the rest type t, so the two types are interleaved in the document
        // order.
        KVTAppSection* section = Plain(name[0] == L'B' || name[0] == L'D' ? L"u" : L"t", name);
        document.addSection(section, true, nullptr, true);
        made[Narrow(KVTString(name))] = section;
    }
    EXPECT_EQ(names(L"t"), (Names{"A", "C", "E"}));
    EXPECT_EQ(names(L"u"), (Names{"B", "D"}));
    struct Step {
        const char* removed;
        Names t, u;
    };
    // The steps build on one another in a single document. C leaves from the middle of t, A from
    // the front, D from the back of u, and E empties t altogether.
    const Step steps[] = {
        {"C", {"A", "E"}, {"B", "D"}},
        {"A", {"E"}, {"B", "D"}},
        {"D", {"E"}, {"B"}},
        {"E", {}, {"B"}},
    };
    for (const Step& step : steps) {
        // Null means the document deleted the section, so the pointer left in the map must not be
        // used again.
        EXPECT_EQ(document.removeSection(made[step.removed], true), nullptr);
        EXPECT_EQ(names(L"t"), step.t) << "after " << step.removed;
        EXPECT_EQ(names(L"u"), step.u) << "after " << step.removed;
    }
    // Goes into a type whose list has just been emptied, which must work like a first addition.
    document.addSection(Plain(L"t", L"F"), true, nullptr, true);
    // Placed at the front of the document order, yet expected last in u: the by-type list follows
    // arrival, not position.
    document.addSection(Plain(L"u", L"G"), true, nullptr, false);
    EXPECT_EQ(names(L"t"), (Names{"F"}));
    EXPECT_EQ(names(L"u"), (Names{"B", "G"}));
}

TEST(DocumentSectionsTest, TheDestructorDeletesOnlyWhatTheDocumentOwns)
{
    struct Owner : KVTOwner {};
    Owner other;
    // Declared outside the block so that it outlives the document. It is added as the document's
    // own and then given to another owner; if the document deleted it all the same, the unique_ptr
    // would delete it a second time.
    std::unique_ptr<KVTAppSection> kept(Plain(L"t", L"K"));
    {
        KVTAppDocument document;
        document.addSection(Plain(L"t", L"A"), true, nullptr, true);
        document.addSection(kept.get(), true, nullptr, true);
        kept->attach(&document, nullptr);
        kept->setOwner(other);
    }
    // Alive, without registrations on the gone document.
    EXPECT_EQ(kept->owner(), &other);
    EXPECT_EQ(kept->document(), nullptr);
    EXPECT_EQ(kept->entryCount(), 0u);
}

// The name lookup follows removals, a second section of a name placed
// first, and a section given a toolkit section of another name.
TEST(DocumentSectionsTest, FindingByNameFollowsTheSections)
{
    KVTAppDocument document;
    KVTAppSection* a = Plain(L"t", L"A");
    KVTAppSection* b = Plain(L"t", L"B");
    document.addSection(a, true, nullptr, true);
    document.addSection(b, true, nullptr, true);
    EXPECT_EQ(document.findSectionNamed(KVTString(L"B")), b);
    EXPECT_EQ(document.removeSection(b, true), nullptr);
    EXPECT_EQ(document.findSectionNamed(KVTString(L"B")), nullptr);

    KVTAppSection* twin = Plain(L"t", L"A");
    // Placed before a, so of the two sections named A this one comes first and is the one found.
    document.addSection(twin, true, a, false);
    EXPECT_EQ(document.findSectionNamed(KVTString(L"A")), twin);

    // Changes the section's name without any call on the document. The next lookups must find it
    // as R and fall back to a for the name A.
    twin->bind(new KVTToolkit::KVTSection(KVTString(L"t"), KVTString(L"R"), KVTString(), nullptr));
    EXPECT_EQ(document.findSectionNamed(KVTString(L"R")), twin);
    EXPECT_EQ(document.findSectionNamed(KVTString(L"A")), a);
    // The section came in as A and leaves as R; its removal must clear what was recorded under
    // either name and leave a findable.
    EXPECT_EQ(document.removeSection(twin, true), nullptr);
    EXPECT_EQ(document.findSectionNamed(KVTString(L"R")), nullptr);
    EXPECT_EQ(document.findSectionNamed(KVTString(L"A")), a);

    // The first of a name goes while a later one stays.
    KVTAppSection* later = Plain(L"t", L"A");
    document.addSection(later, true, nullptr, true);
    EXPECT_EQ(document.findSectionNamed(KVTString(L"A")), a);
    EXPECT_EQ(document.removeSection(a, true), nullptr);
    EXPECT_EQ(document.findSectionNamed(KVTString(L"A")), later);
}

// The one section left of a name is found without a walk of the document
// order: a section replaced by one of its name (put after it, then
// removed), either of two removed, and the last of three, whose removal
// walks the order once to find it.
TEST(DocumentSectionsTest, TheOneLeftOfANameIsFoundDirectly)
{
    constexpr int others = 500;
    constexpr int lookups = 1000;
    // removed and left are indices into made. In the last case, taking out section 0 leaves two of
    // the name, and one walk decides which comes first; in the others the survivor is known
    // without one.
    const struct {
        int made;
        std::vector<int> removed;
        int left;
        std::size_t walks; // the removals' and lookups' together
    } cases[] = {{2, {0}, 1, 0}, {2, {1}, 0, 0}, {3, {2, 1}, 0, 0}, {3, {0, 1}, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("made " + std::to_string(c.made) + ", left " + std::to_string(c.left));
        OpenDocument document;
        std::vector<KVTAppSection*> named;
        for (int i = 0; i < others; ++i) {
            named.push_back(Plain(L"t", (L"n" + std::to_wstring(i)).c_str()));
            document.addSection(named.back(), true, nullptr, true);
        }
        std::vector<KVTAppSection*> made;
        for (int i = 0; i < c.made; ++i) {
            made.push_back(Plain(L"t", L"x"));
            // The first goes to the end and each later one directly after it, so three sections
            // stand in the order 0, 2, 1.
            document.addSection(made.back(), true, i == 0 ? nullptr : made.front(), true);
        }
        // Taken after the setup, so only removals and lookups count. A walk for each lookup would
        // add at least 1000 and stand out against an expected 0 or 1.
        const std::size_t before = document._namesWalked();
        for (int i : c.removed)
            ASSERT_EQ(document.removeSection(made[i], true), nullptr);
        for (int i = 0; i < lookups; ++i)
            ASSERT_EQ(document.findSectionNamed(KVTString(L"x")), made[c.left]) << i;
        for (int i = 0; i < others; ++i)
            ASSERT_EQ(document.findSectionNamed(KVTString((L"n" + std::to_wstring(i)).c_str())), named[i]) << i;
        EXPECT_EQ(document._namesWalked() - before, c.walks);
    }
}

// A section removed is not found again, whatever the table does after:
// grows, or takes and drops one section many times over.
TEST(DocumentSectionsTest, ARemovedSectionIsNotFoundAgain)
{
    OpenDocument document;
    auto text = [](const wchar_t* kind, int i) { return std::wstring(kind) + std::to_wstring(i); };
    std::vector<std::unique_ptr<KVTAppSection>> gone;
    for (int i = 0; i < 1000; ++i) {
        gone.emplace_back(Plain(L"t", text(L"n", i).c_str()));
        // Added without ownership, so removal hands the same pointer back and the unique_ptrs in
        // gone can delete the sections at the end.
        document.addSection(gone.back().get(), false, nullptr, false);
    }
    for (auto& section : gone)
        ASSERT_EQ(document.removeSection(section.get(), false), section.get());
    std::vector<KVTAppSection*> kept;
    // More names than the 1000 held before, so that the table has to grow past what the removed
    // sections needed.
    for (int i = 0; i < 3000; ++i) {
        kept.push_back(Plain(L"t", text(L"m", i).c_str()));
        document.addSection(kept.back(), true, nullptr, false);
    }
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(document.findSectionNamed(KVTString(text(L"n", i).c_str())), nullptr) << i;
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(document.findSectionNamed(KVTString(text(L"m", i).c_str())), kept[i]) << i;

    constexpr int rounds = 20000;
    const std::size_t before = document._nameSlotsRead();
    for (int i = 0; i < rounds; ++i) {
        document.addSection(gone[0].get(), false, nullptr, false);
        ASSERT_EQ(document.removeSection(gone[0].get(), false), gone[0].get());
    }
    // Each round is one add and one removal, so the bound allows 320000 slots for 40000
    // operations. If removed entries piled up and lengthened later searches, the count would climb
    // with the rounds.
    EXPECT_LE(document._nameSlotsRead() - before, std::size_t(16) * rounds);
    EXPECT_EQ(document.findSectionNamed(KVTString(L"n0")), nullptr);
}

// The name table reads a few slots an add, lookup or removal, growing
// included: sections without a name (built to be written, the writer names
// them) all share the empty one and take one slot, not a run every add and
// every lookup landing in it reads through, and a renamed section leaves by
// the hash it came under, not by reading every slot.
TEST(DocumentSectionsTest, NameTableReadsAFewSlotsAnOperation)
{
    constexpr int unnamed = 50000;
    constexpr int named = 2000;
    constexpr std::size_t perOperation = 16;
    OpenDocument document;
    std::vector<KVTAppSection*> blank;
    std::vector<KVTAppSection*> sections;
    // A type each: the by-type table's walk of one type stays out of it.
    auto text = [](const wchar_t* kind, int i) { return std::wstring(kind) + std::to_wstring(i); };
    struct Phase {
        const char* what;
        int operations;
        std::function<void()> run;
    };
    // The phases run in this order and share the two vectors by reference: the later ones look up
    // and remove what the earlier ones added.
    const Phase phases[] = {
        {"adding unnamed sections", unnamed,
         [&] {
             for (int i = 0; i < unnamed; ++i) {
                 auto* section = new KVTAppSection(KVTString(text(L"u", i).c_str()));
                 section->bind(new KVTToolkit::KVTSection(KVTString(text(L"u", i).c_str()), KVTString(L"title"), KVTString(), 1.0, 0.0,
                                                          KVTToolkit::KVTSource()));
                 document.addSection(section, true, nullptr, true);
                 blank.push_back(section);
             }
         }},
        // In front of them: each removal below finds its section first.
        {"adding named sections after them", named,
         [&] {
             for (int i = 0; i < named; ++i) {
                 sections.push_back(Plain(text(L"n", i).c_str(), text(L"n", i).c_str()));
                 document.addSection(sections.back(), true, nullptr, false);
             }
         }},
        {"finding the named sections", named,
         [&] {
             for (int i = 0; i < named; ++i)
                 ASSERT_EQ(document.findSectionNamed(KVTString(text(L"n", i).c_str())), sections[i]) << i;
         }},
        {"removing renamed sections", named,
         [&] {
             // Goes backwards because each named section was put at the front, which makes number
             // 1999 the first in the document order and the next lower one first after its
             // removal.
             for (int i = named - 1; i >= 0; --i) {
                 // Renamed just before the removal, so the hash of the current name no longer
                 // leads to the slot the section was entered in.
                 sections[i]->bind(new KVTToolkit::KVTSection(KVTString(text(L"n", i).c_str()), KVTString(text(L"r", i).c_str()), KVTString(), nullptr));
                 ASSERT_EQ(document.removeSection(sections[i], true), nullptr) << i;
             }
         }},
        {"removing the unnamed sections", unnamed,
         [&] {
             for (KVTAppSection* section : blank)
                 ASSERT_EQ(document.removeSection(section, true), nullptr);
         }},
    };
    for (const Phase& phase : phases) {
        const std::size_t before = document._nameSlotsRead();
        // A failed ASSERT inside a phase returns from that lambda only, so the count below and the
        // remaining phases still run.
        phase.run();
        const std::size_t read = document._nameSlotsRead() - before;
        // Allows 800000 reads for the 50000 unnamed sections and 32000 for the 2000 named ones, so
        // the cost per operation must not grow with the number of sections held.
        EXPECT_LE(read, perOperation * phase.operations) << phase.what << ": " << read << " slots read";
        // Reads are counted at all.
        EXPECT_GE(read, static_cast<std::size_t>(phase.operations)) << phase.what;
    }
    EXPECT_EQ(document.findSectionNamed(KVTString(L"n0")), nullptr);
    // The unnamed sections share a slot, and once the last of them is gone it must yield nothing
    // rather than a deleted section.
    EXPECT_EQ(document.findSectionNamed(KVTString()), nullptr);
}
