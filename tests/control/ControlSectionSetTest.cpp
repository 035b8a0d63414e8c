/*
 * Checks how the control reacts to sections being deleted, added and reordered, using recording
 * sections placed straight into its lists, so no package has to be opened. The fixture creates the
 * control, add fills the lists, show makes one section current, and remove hands the control a
 * deletion message and waits for whatever switch follows. Outcomes are read from the
 * current-section fields, the call log, the sink's lines and the recorded navigations. The fixture
 * owns the sections while the control holds plain pointers to them, so the control's lists must be
 * emptied before the sections go.
 */
#include "support/OpenedPackage.h"
#include "support/WindowFixture.h"
#include "tests/control/support/SectionTypes.h"

#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "kvt/package/SectionKinds.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace KVTTest;

namespace {

using KVTTest::Sheet;
using KVTTest::Data;

// Widens byte by byte, so only ASCII identifiers come out unchanged.
KVTCore::KVTString Id(const char* id) { return KVTCore::KVTString(std::wstring(id, id + std::strlen(id)).c_str()); }

// A created control whose lists hold recording sections the presenters know.
struct SectionSet : WindowFixture {
    // Held through unique_ptr so that the pointers in the control's maps stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<RecordingSection>> sections;

    SectionSet()
    {
        connect();
        EXPECT_NE(create(), nullptr);
        // Pumped before the clearing, so that what creation posted does not count in a test's
        // expectations.
        Pump();
        sink->lines.clear();
        log.clear();
    }
    ~SectionSet() override
    {
        // The sections are destroyed after this body but before the base fixture. The load is
        // therefore stopped first and each pointer dropped here, or the control would still name
        // freed sections while the base tears down.
        if (control != nullptr) {
            control->AbortSectionLoading();
            control->m_currentSection = nullptr;
            control->m_currentDataSection = nullptr;
            control->m_sectionsByName.clear();
            control->m_sectionsInOrder.clear();
        }
    }
    // Records one section in both maps, by identifier and by plot order, as well as with its
    // presenter. The returned pointer is still owned by the fixture.
    RecordingSection* add(const char* id, const KVTCore::KVTString& type, double order)
    {
        sections.push_back(std::make_unique<RecordingSection>(log, id, type, order));
        RecordingSection* section = sections.back().get();
        control->m_sectionsByName.emplace(Id(id), section);
        control->m_sectionsInOrder.emplace(order, section);
        // A type without a presenter is still listed, just not handed on.
        if (Presenter* presenter = control->presenterByName(type))
            presenter->addSection(section);
        return section;
    }
    void show(RecordingSection* section)
    {
        // The VARIANT only borrows this string, so it has to outlive the call below.
        KVTBstr id(std::wstring(section->name().begin(), section->name().end()).c_str());
        VARIANT reference{};
        reference.vt = VT_BSTR;
        reference.bstrVal = id.get();
        // Taken before the switch starts, so that settling counts from a point no event of this
        // load can precede.
        const std::size_t from = SwitchMark(*this);
        EXPECT_EQ(control->put_SectionAsynchronous(reference), S_OK);
        SettleSectionLoad(*this, from);
        EXPECT_EQ(control->m_currentSection, section);
        sink->lines.clear();
        log.clear();
    }
    void settle() { SettleSectionLoad(*this); }
    // Calls the handler directly, without a dispatcher. It settles before returning because
    // deleting the shown section can start loading a neighbour. A null answer means the deletion
    // was not refused.
    KVTApplicationFramework::KVTAppMessage::Response* remove(std::vector<KVTCore::KVTString> ids)
    {
        SectionsDeletedMessage message(std::move(ids));
        auto* response = control->handle(message);
        settle();
        return response;
    }
    // FindSection reads digits as a position, so this suits names such as "B" but not "1"; the
    // test with numeric identifiers asks RecordedSection instead.
    bool listed(const char* id) { return control->FindSection(static_cast<const wchar_t*>(Id(id))) != nullptr; }
};

} // namespace

TEST_F(SectionSet, DeletingASectionNotShown)
{
    RecordingSection* a = add("A", Sheet, 1.0);
    add("B", Sheet, 2.0);
    show(a);
    EXPECT_EQ(remove({Id("B")}), nullptr);
    EXPECT_FALSE(listed("B"));
    EXPECT_EQ(control->GetSectionCount(), 1);
    EXPECT_EQ(control->m_currentSection, a);
    // Exactly one update is heard for the deletion, and the shown section A stays current.
    EXPECT_EQ(heardStarting(L"UpdateUiItem SECTIONS"), (std::vector<std::wstring>{L"UpdateUiItem SECTIONS 'DELETE' empty"}));
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "B.onDeleted"), lines.end());
}

TEST_F(SectionSet, TheShownSectionGivesWayToItsNearestNeighbour)
{
    RecordingSection* first = add("S1", Sheet, 1.0);
    RecordingSection* second = add("S2", Sheet, 2.0);
    RecordingSection* third = add("S3", Sheet, 3.0);
    show(second);
    // S1 and S3 are equally far from S2, 1.0 on either side, so the result shows that the earlier
    // neighbour is preferred.
    remove({Id("S2")});
    EXPECT_EQ(control->m_currentSection, first) << "the one before it in plot order";
    remove({Id("S1")});
    EXPECT_EQ(control->m_currentSection, third) << "none before: the one after it";
}

TEST_F(SectionSet, TheOnlySheetGivesWayToTheNearestDataSection)
{
    RecordingSection* sheet = add("S1", Sheet, 2.0);
    add("D1", Data, 1.0);
    add("D&x=y", Data, 3.0);
    show(sheet);
    auto& urls = *static_cast<OvUrlServiceStandIn*>(control->m_urlService);
    urls.navigated.clear();
    remove({Id("S1")});
    // No sheet is left, so nothing is current on the canvas. The data section is reached by a
    // navigation, and D1 at 1.0 wins over the one at 3.0 because it stands before the sheet.
    EXPECT_EQ(control->m_currentSection, nullptr);
    EXPECT_EQ(urls.navigated, (std::vector<std::wstring>{L"?section=D1"}));

    // A package's identifier cannot add parameters of its own.
    urls.navigated.clear();
    remove({Id("D1")});
    ASSERT_TRUE(urls.navigated.empty()) << "the grid showed no data section";
}

TEST_F(SectionSet, EscapedIdentifierOfTheNextDataSection)
{
    RecordingSection* sheet = add("S1", Sheet, 2.0);
    add("D&x=y", Data, 3.0);
    show(sheet);
    auto& urls = *static_cast<OvUrlServiceStandIn*>(control->m_urlService);
    urls.navigated.clear();
    // Without escaping, the text would read as section D with a parameter x of y. The & becomes
    // %26 and each = becomes %3D.
    remove({Id("S1")});
    EXPECT_EQ(urls.navigated, (std::vector<std::wstring>{L"?section=D%26x%3Dy"}));
}

// The message names identifiers: neither a position nor a title.
TEST_F(SectionSet, DeletedIdentifiersAreIdentifiers)
{
    add("1", Sheet, 2.0);
    add("2", Sheet, 1.0); // the first in plot order: position 1
    RecordingSection* titled = add("T", Sheet, 3.0);
    titled->title = KVTCore::KVTString(L"X");
    show(titled);
    auto told = [this](const char* id) {
        const std::vector<std::string> lines = log.lines();
        return std::find(lines.begin(), lines.end(), std::string(id) + ".onDeleted") != lines.end();
    };
    remove({Id("1")});
    EXPECT_TRUE(told("1"));
    EXPECT_FALSE(told("2")) << "\"1\" is no position here";
    // FindSection would mislead here: with "1" gone it would read the text as position 1 and
    // answer section "2".
    EXPECT_EQ(control->RecordedSection(Id("1")), nullptr);
    EXPECT_NE(control->RecordedSection(Id("2")), nullptr);
    remove({Id("X")});
    EXPECT_FALSE(told("T")) << "an unknown identifier is not a title";
    EXPECT_NE(control->RecordedSection(Id("T")), nullptr);
    EXPECT_EQ(control->m_currentSection, titled);
    EXPECT_EQ(control->GetSectionCount(), 2);
}

TEST_F(SectionSet, RefusalsAndEmptyLists)
{
    RecordingSection* a = add("A", Sheet, 1.0);
    // The section reports a failure when told of its deletion, and is removed from the lists all
    // the same.
    a->fail("onDeleted");
    SectionsDeletedMessage deleted(std::vector<KVTCore::KVTString>{Id("A")});
    EXPECT_EQ(control->handle(deleted), nullptr) << "only E_ABORT refuses";
    EXPECT_FALSE(listed("A"));

    Pump();
    // Drops the update of the deletion above, so the last expectation speaks of the three empty
    // messages alone.
    sink->lines.clear();
    SectionsAddedMessage none(std::vector<KVTCore::KVTString>{});
    EXPECT_EQ(control->handle(none), nullptr);
    SectionsDeletedMessage nothing(std::vector<KVTCore::KVTString>{});
    EXPECT_EQ(control->handle(nothing), nullptr);
    SectionsReorderedMessage same(std::vector<KVTCore::KVTString>{});
    EXPECT_EQ(control->handle(same), nullptr);
    Pump();
    EXPECT_TRUE(heardStarting(L"UpdateUiItem SECTIONS").empty());
}

TEST_F(SectionSet, PrintFollowsThePrintRestrictions)
{
    RecordingSection* a = add("A", Sheet, 1.0);
    RecordingSection* b = add("B", Sheet, 2.0);
    a->printRestricted = true;
    // One printable section, B, is enough to keep PRINT available.
    control->ApplyPrintRule();
    EXPECT_TRUE(command(L"PRINT").enabled);
    EXPECT_FALSE(command(L"PRINT").locked);
    b->printRestricted = true;
    // Even a deletion that names nothing recomputes the print rule: no direct ApplyPrintRule call
    // comes between restricting B and the lock.
    SectionsDeletedMessage nothing(std::vector<KVTCore::KVTString>{});
    control->handle(nothing);
    EXPECT_FALSE(command(L"PRINT").enabled);
    EXPECT_TRUE(command(L"PRINT").locked);
    b->printRestricted = false;
    control->ApplyPrintRule();
    EXPECT_TRUE(command(L"PRINT").enabled);
    EXPECT_FALSE(command(L"PRINT").locked);
}

TEST_F(SectionSet, DispatcherRegistrations)
{
    // The address must come as plain VT_BYREF: combined with another type, or as an empty variant,
    // it is refused.
    VARIANT wrong{};
    wrong.vt = VT_BYREF | VT_I4;
    EXPECT_EQ(control->RegisterSectionsAdded(wrong), E_INVALIDARG);
    EXPECT_EQ(control->RegisterSectionsDeleted(VARIANT{}), E_INVALIDARG);
    KVTApplicationFramework::KVTAppMessageDispatcher dispatcher;
    VARIANT address{};
    address.vt = VT_BYREF;
    address.byref = &dispatcher;
    EXPECT_EQ(control->RegisterSectionsReordered(address), S_OK);
    RecordingSection* a = add("A", Sheet, 1.0);
    (void)a;
    SectionsReorderedMessage reordered({Id("A")});
    dispatcher.dispatch(reordered, nullptr);
    // The update is posted rather than raised during the dispatch, so it is heard only after
    // pumping.
    Pump();
    EXPECT_EQ(heardStarting(L"UpdateUiItem SECTIONS"), (std::vector<std::wstring>{L"UpdateUiItem SECTIONS '' empty"}));
    // The control outlives this local dispatcher, so the registration is taken back before the
    // dispatcher goes out of scope.
    dispatcher.unregisterMessageHandler(control->handlerOf<SectionsReorderedMessage>());
    EXPECT_EQ(control->RegisterKVTAppPackageEncrypted(address), S_OK);
    EXPECT_EQ(control->UnregisterKVTAppPackageEncrypted(address), S_OK);
}

TEST_F(SectionSet, SheetViewerPagePutSelectsAndWaits)
{
    add("S1", Sheet, 1.0);
    RecordingSection* second = add("S2", Sheet, 2.0);
    KVTComPtr<IDispatch> sheets;
    ASSERT_EQ(control->get_DocumentHandler(sheets.out()), S_OK);
    KVTBstr name(L"S2");
    VARIANT page{};
    page.vt = VT_BSTR;
    page.bstrVal = name.get();
    const std::size_t from = SwitchMark(*this);
    // Goes through IDispatch by member name, the way a script would set the property.
    EXPECT_TRUE(SUCCEEDED(OvCallMember(sheets.get(), L"Page", OvPut, &page, 1, nullptr)));
    SettleSectionLoad(*this, from);
    EXPECT_EQ(control->m_currentSection, second);
    KVTBstr empty(L"");
    // The same variant now borrows the empty text, which is refused as an argument.
    page.bstrVal = empty.get();
    EXPECT_EQ(OvCallMember(sheets.get(), L"Page", OvPut, &page, 1, nullptr), E_INVALIDARG);
}
