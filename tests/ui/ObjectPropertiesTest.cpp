// The shared property routines (dates, filtering, the markup test) and the
// object-properties processor.

#include "EnsembleViewer/ui/properties/ObjectPropertiesProcessor.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"
#include "platform/com/ClassRegistry.h"
#include "platform/locale/Locale.h"

#include "tests/support/TestViewer.h"
#include "tests/ui/support/PropertyFixtures.h"
#include "tests/ui/support/PaneProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace OvUiFramework;
using KVTTest::PaneProbe;
using KVTTest::TestViewer;

using namespace KVTTest;

namespace {

// Gathers an object's rows through its observable and hands them back in a smart pointer. A
// failing collectProperties marks the test as failed but does not stop it, so callers can get an
// empty pointer back.
KVTComPtr<IOvPropertyCollection> Collected(const PropertyObject& object)
{
    IOvPropertyCollection* list = nullptr;
    EXPECT_TRUE(SUCCEEDED(collectProperties(object.observable.get(), &list)));
    KVTComPtr<IOvPropertyCollection> held(list);
    // The call returns a reference that belongs to this function, and held has taken one of its
    // own by now. Releasing the raw one leaves a single owner; releasing it before held exists
    // could destroy the list.
    if (list != nullptr)
        list->Release();
    return held;
}

} // namespace

TEST(PropertyRoutines, IsoDateTimeTexts)
{
    // The accepted shape is strict: a "T" separator, three digits of milliseconds, then nothing,
    // "Z" or a signed hh:mm. "14:05:09Z" fails because it has no fraction, "Z0" because of the
    // extra character, and an offset of 23:59 passes where 24:00 does not.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"2006-11-09T14:05:09.000", true},       {L"2006-11-09T14:05:09.000Z", true},
        {L"2006-11-09T14:05:09.000+05:30", true}, {L"2006-11-09T14:05:09.000-23:59", true},
        {L"2006-13-09T14:05:09.000", false},      {L"2006-11-09T24:05:09.000", false},
        {L"2006-11-09T14:05:09.000+24:00", false}, {L"2006-11-09T14:05:09Z", false},
        {L"2006-11-09T14:05:09.000Z0", false},    {L"2006-11-00T14:05:09.000", false},
        {L"2006-11-09T14:05:60.000", false},      {L"2006-11-09 14:05:09.000", false},
        {L"2006-11-09T14:05:09.000X", false},     {L"2006-11-09T14:05:09.000+05-30", false},
    };
    // The length is passed apart from the text, so each case is measured here.
    for (const auto& [text, accepted] : cases)
        EXPECT_EQ(isIsoDateTime(text, std::wcslen(text)), accepted) << std::wstring(text).c_str();
    // 23 is the length of a valid text without an offset, so it is the null pointer that gets this
    // one refused.
    EXPECT_FALSE(isIsoDateTime(nullptr, 23));
    // All 29 characters belong to the text, the last six being the offset. The sign covers minutes
    // as well as hours: -(5 * 60 + 45) = -345, where negating the hours alone would give -255.
    const auto offset = parseIsoDateTime(L"2006-11-09T14:05:09.000-05:45", 29);
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(offset->offsetMinutes, -345);
}

TEST(PropertyRoutines, DatesCompareByTheirInstants)
{
    const auto compare = [](const wchar_t* a, const wchar_t* b) {
        return compareIsoDateTime(a, std::wcslen(a), b, std::wcslen(b));
    };
    // Sixty minutes east of GMT, the zone in which the texts without an offset below are read.
    Zone zone(60);
    // Texts are compared after conversion to one time line. 10:00 at +05:45 is 04:15 GMT and so
    // comes before 04:30; if the minutes of the offset were dropped it would be 05:00 and come
    // after.
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        int order;
    } cases[] = {
        {L"2006-11-09T09:00:00.000Z", L"2006-11-09T10:00:00.000Z", -1},
        // Full offsets: +05:30 and +05:45 are not whole hours.
        {L"2006-11-09T10:00:00.000+05:30", L"2006-11-09T04:30:00.000Z", 0},
        {L"2006-11-09T10:00:00.000+05:45", L"2006-11-09T04:30:00.000Z", -1},
        {L"2006-11-09T00:00:00.000-01:00", L"2006-11-09T01:00:00.000Z", 0},
        // Without an offset: local time of the user's zone (+01:00).
        {L"2006-11-09T10:00:00.000", L"2006-11-09T09:00:00.000Z", 0},
        {L"2006-11-09T10:00:00.001", L"2006-11-09T09:00:00.000Z", 1},
        // An invalid text after every valid one, equal to another invalid one.
        {L"yesterday", L"2006-11-09T09:00:00.000Z", 1},
        {L"2006-11-09T09:00:00.000Z", L"2006-13-09T09:00:00.000Z", -1},
        {L"yesterday", L"tomorrow", 0},
    };
    // Every pair is compared both ways round, and the swapped result must be the exact negative.
    // That pins the results to -1, 0 and 1 and keeps the order usable for sorting, invalid texts
    // included.
    for (const auto& c : cases) {
        EXPECT_EQ(compare(c.a, c.b), c.order) << std::wstring(c.a).c_str();
        EXPECT_EQ(compare(c.b, c.a), -c.order) << std::wstring(c.b).c_str();
    }
    // Local texts follow the zone's daylight rule (summer time +02:00 from
    // the last Sunday of March to the last Sunday of October).
    TIME_ZONE_INFORMATION summer{};
    // Bias is what must be added to local time to get UTC, so east of Greenwich is negative.
    // DaylightBias is added on top in summer: -60 + -60 = -120, which is +02:00.
    summer.Bias = -60;
    summer.DaylightBias = -60;
    // With the year at 0, Windows reads the date as a yearly rule: the month, the weekday (0 is
    // Sunday), then which such weekday of the month, where 5 means the last one. The hour that
    // follows is local time, 2:00 here and 3:00 for the change back.
    summer.DaylightDate = SYSTEMTIME{0, 3, 0, 5, 2, 0, 0, 0};
    summer.StandardDate = SYSTEMTIME{0, 10, 0, 5, 3, 0, 0, 0};
    KVTPlatform::SetTimeZone(&summer);
    // The same clock time must take its offset from its own date, not from today's. In July 10:00
    // less 120 minutes is 08:00 GMT; in December, below, 10:00 less 60 is 09:00.
    EXPECT_EQ(compare(L"2006-07-01T10:00:00.000", L"2006-07-01T08:00:00.000Z"), 0);
    EXPECT_EQ(compare(L"2006-12-01T10:00:00.000", L"2006-12-01T09:00:00.000Z"), 0);
}

TEST(PropertyRoutines, DatesShownInTheUsersZone)
{
    // Unlike the comparison, the display takes the clock digits as GMT and adds the user's zone:
    // 14:05:09 plus 60 minutes is 3:05:09 PM. An offset in the text does not move them, so 10:15
    // at +05:30 becomes 12:15 PM in a zone of 120. The GMT part repeats the date when the two days
    // differ, as when 22:15 plus two hours passes midnight.
    const struct {
        LONG east;
        const wchar_t* text;
        HRESULT hr;
        const wchar_t* shown;
    } cases[] = {
        {60, L"2006-11-09T14:05:09.000", S_OK, L"11/9/2006  3:05:09 PM  (14:05:09 GMT)"},
        {120, L"2006-11-09T22:15:00.000Z", S_OK, L"11/10/2006  12:15:00 AM  (11/9/2006  22:15:00 GMT)"},
        {120, L"2006-11-09T10:15:00.000+05:30", S_OK, L"11/9/2006  12:15:00 PM  (10:15:00 GMT)"},
        {0, L"1969-12-31T23:59:59.000", E_FAIL, L"(null)"},
        {0, L"20x6-11-09T14:05:09.000", E_FAIL, L"(null)"},
    };
    for (const auto& c : cases) {
        // The zone must be in place before the call, since the expected text depends on it.
        Zone zone(c.east);
        BSTR text = SysAllocString(c.text), out = nullptr;
        EXPECT_EQ(formatIsoDateTime(text, &out), c.hr) << std::wstring(c.text).c_str();
        // The failing cases expect "(null)", so a failed call must leave no text in out.
        EXPECT_EQ(Take(out), c.shown);
        SysFreeString(text);
    }
    BSTR out = nullptr;
    // A missing input and a missing output are both reported as E_POINTER, not as the E_FAIL that
    // an unreadable date gives.
    EXPECT_EQ(formatIsoDateTime(nullptr, &out), E_POINTER);
    BSTR text = SysAllocString(L"2006-11-09T14:05:09.000");
    EXPECT_EQ(formatIsoDateTime(text, nullptr), E_POINTER);
    SysFreeString(text);
}

TEST(PropertyRoutines, FilterLeavesHiddenRowsOutAndFlattensValues)
{
    Apartment apartment;
    Zone zone(60);
    // The first two rows are there to be dropped: one for the leading underscore of its name, the
    // other for its "hidden" category. The other five stay, each with a different kind of value.
    PropertyObject object({{"_Name", "x", ""},
                           {"Secret", "y", "hidden"},
                           {"Name", "Valve", ""},
                           {"Notes", "a\r\nb  ", "General"},
                           {"Blank", " \n ", ""},
                           {"Created", "2006-11-09T14:05:09.000", "Markup"},
                           {"Old", "1969-01-01T00:00:00.000", ""}});
    KVTComPtr<IOvPropertyCollection> collected = Collected(object);
    // Collecting keeps all seven rows, which shows that the two missing below are taken out by the
    // filter.
    ASSERT_EQ(Rows(collected.get()).size(), 7u);
    KVTComPtr<IOvPropertyCollection> shown = filterProperties(collected.get());
    const std::vector<Row> rows = Rows(shown.get());
    ASSERT_EQ(rows.size(), 5u);
    // The records come in their container's order.
    const auto named = [&](const wchar_t* name) {
        for (const Row& row : rows)
            if (row.name == name)
                return row;
        return Row{L"", L"(missing)", L"", L""};
    };
    EXPECT_EQ(named(L"Name").value, L"Valve");
    // The carriage return and the line feed each become a space, hence two between the letters,
    // and the trailing spaces are cut off.
    EXPECT_EQ(named(L"Notes").value, L"a  b");
    EXPECT_EQ(named(L"Notes").key, L"General");
    EXPECT_EQ(named(L"Notes").category, L"General");
    // A value that becomes empty is null.
    EXPECT_TRUE(named(L"Blank").nullValue);
    EXPECT_EQ(named(L"Created").value, L"11/9/2006  3:05:09 PM  (14:05:09 GMT)");
    // A date that cannot be shown readably keeps its text.
    EXPECT_EQ(named(L"Old").value, L"1969-01-01T00:00:00.000");

    // An item without the row interface ends the walk; earlier rows stay.
    KVTComPtr<IOvPropertyCollection> mixed = OvNewPropertyCollection();
    ASSERT_TRUE(SUCCEEDED(OvAddPropertyRow(mixed.get(), L"First", L"1", L"")));
    // A collection is a valid COM object but not a row, so adding it works and the filter is what
    // meets the mismatch.
    KVTComPtr<IOvPropertyCollection> notARow = OvNewPropertyCollection();
    ASSERT_TRUE(SUCCEEDED(mixed->Add(notARow.get(), nullptr)));
    ASSERT_TRUE(SUCCEEDED(OvAddPropertyRow(mixed.get(), L"Third", L"3", L"")));
    const std::vector<Row> kept = Rows(filterProperties(mixed.get()).get());
    // One row, not two: "Third" is a proper row, so a filter that merely skipped the odd item
    // would have kept it.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, L"First");

    EXPECT_FALSE(filterProperties(nullptr));
    // A borrowed pointer, set to something other than null so that the check can tell a cleared
    // output from an untouched one.
    IOvPropertyCollection* out = collected.get();
    filterProperties(nullptr, &out);
    EXPECT_EQ(out, nullptr);
    // No result to check: the call just has to return when there is nowhere to put the list.
    filterProperties(collected.get(), nullptr);
}

TEST(PropertyRoutines, WhatCountsAsAMarkup)
{
    // These five names together make a markup even with an empty category. The cases below take
    // Label away or change what stands in its place.
    const std::vector<PropertyRecord> five{{"Status", "Done", ""}, {"Author", "a", ""}, {"Created", "c", ""},
                                   {"Modified", "m", ""},  {"Label", "l", ""}};
    const std::vector<PropertyRecord> four(five.begin(), five.begin() + 4);
    std::vector<PropertyRecord> fourAndMarkup = four;
    fourAndMarkup.emplace_back("Anything", "x", "Markup");
    std::vector<PropertyRecord> fourAndHidden = four;
    fourAndHidden.emplace_back("_view", "v", "hidden");
    std::vector<PropertyRecord> fourAndWrongCategory = four;
    fourAndWrongCategory.emplace_back("Label", "l", "General");
    // One record in the "Markup" category is enough, whatever its name and however few records
    // there are. Without it, four of the names need the fifth or a hidden "_view" record; a Label
    // filed under "General" does not complete the set.
    const std::pair<std::vector<PropertyRecord>, bool> cases[] = {
        {five, true},           {four, false},           {fourAndMarkup, true},
        {fourAndHidden, true},  {fourAndWrongCategory, false}, {{{"X", "y", "Markup"}}, true},
    };
    for (const auto& [records, markup] : cases) {
        PropertyObject object(records);
        EXPECT_EQ(isMarkup(object.observable.get()), markup) << records.size();
    }
    EXPECT_FALSE(isMarkup(nullptr));
}

namespace {

// Wires a viewer, observer, mediator, processor and pane together for one test. A selection enters
// through the observer's dispatcher, the processor turns it into a property list, and the pane
// probe records what arrives. The apartment is declared first so that it is set up before the
// other members and taken down after them.
struct ObjectPane {
    ObjectPane() : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>())
    {
        // The observer and the mediator go into the viewer before the processor gets it, because
        // the processor is given nothing but the viewer and has to reach both through it.
        viewer->observer = &observer;
        viewer->mediatorList.push_back(&mediator);
        processor.setViewer(static_cast<IEnsembleViewer*>(viewer));
        pane.join(static_cast<IEnsembleViewer*>(viewer));
    }
    ~ObjectPane()
    {
        // Runs in the reverse order of joining, while the members that the viewer points to still
        // exist. A test may already have unloaded the viewer, so detaching and unloading must bear
        // being done twice.
        pane.leave();
        processor.setViewer(nullptr);
        viewer->unload(L"VIEWER");
        viewer->Release();
    }
    void select(std::initializer_list<ObjectFramework::ObjectHandle> handles, ObjectFramework::ViewHandle view)
    {
        ObjectFramework::ObjectHandleSet selection(handles);
        // The same set serves as the whole selection and as the part that changed. The message
        // gets pointers to this local set, which lives until the dispatch has returned.
        ObjectsSelectionChangedMessage message(true, &selection, &selection, view, false);
        DispatchToHandlers(message, observer.dispatcher());
    }
    Apartment apartment;
    ObjectFramework::ObjectObserverImpl observer;
    ObjectPropertiesMediator mediator;
    ObjectPropertiesProcessor processor;
    // Holds the reference obtained at creation, given back by the Release in the destructor.
    TestViewer* viewer;
    PaneProbe pane{"CObjectPropertiesCtrl"};
};

} // namespace

TEST(ObjectProperties, OneObjectShowsItsRowsAnythingElseClears)
{
    ObjectPane p;
    EXPECT_EQ(p.processor.mediator(), &p.mediator);
    PropertyObject valve({{"Name", "Valve", ""}, {"_Name", "v", ""}});
    PropertyObject other({{"Name", "Pipe", ""}});
    p.select({valve.handle()}, 0);
    ASSERT_NE(p.pane.properties, nullptr);
    const std::vector<Row> rows = Rows(p.pane.properties);
    // Two properties went in and one row comes out: the pane gets the filtered list, without
    // "_Name".
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, L"Valve");
    EXPECT_EQ(p.mediator.properties(), p.processor.properties());
    EXPECT_EQ(p.viewer->commandStates[L"OBJECTPROPERTIES"], 2);

    // Two objects, in view 0 or in a view, clear the pane; the view handle
    // is never taken for an object.
    for (ObjectFramework::ViewHandle view : {ObjectFramework::ViewHandle(0), valve.handle()}) {
        // Fills the pane again first; otherwise the null checks after it would pass on what the
        // previous round left behind.
        p.select({valve.handle()}, 0);
        ASSERT_NE(p.pane.properties, nullptr);
        p.select({valve.handle(), other.handle()}, view);
        EXPECT_EQ(p.pane.properties, nullptr);
        EXPECT_EQ(p.processor.properties(), nullptr);
        p.select({}, view);
        EXPECT_EQ(p.pane.properties, nullptr);
    }

    // A markup shows its rows and leaves the command state alone.
    p.viewer->commandStates[L"OBJECTPROPERTIES"] = 0;
    PropertyObject markup({{"Label", "Look", "Markup"}});
    p.select({markup.handle()}, 0);
    EXPECT_NE(p.pane.properties, nullptr);
    // Selecting the valve had set this state to 2, so the 0 written above would not have survived
    // if a markup were handled the same way.
    EXPECT_EQ(p.viewer->commandStates[L"OBJECTPROPERTIES"], 0);

    // A section starting to load keeps the list, a document clears it.
    p.viewer->beginLoad(L"SECTION");
    // The list still there is the markup's, from the last selection.
    EXPECT_NE(p.processor.properties(), nullptr);
    p.viewer->beginLoad(L"DOCUMENT");
    EXPECT_EQ(p.processor.properties(), nullptr);
    EXPECT_EQ(p.pane.seen.back(), "properties(null)");

    // Unloading the viewer detaches: later selections reach nothing.
    p.select({valve.handle()}, 0);
    p.viewer->unload(L"VIEWER");
    EXPECT_EQ(p.processor.viewer(), nullptr);
    // The selection just before the unload had filled the list again, so this null is the work of
    // the unload.
    EXPECT_EQ(p.processor.properties(), nullptr);
    // Counted after the unload, so that messages sent by the unload itself are not taken for a
    // reaction to the selection that follows.
    const std::size_t heard = p.pane.seen.size();
    p.select({valve.handle()}, 0);
    EXPECT_EQ(p.pane.seen.size(), heard);
}
