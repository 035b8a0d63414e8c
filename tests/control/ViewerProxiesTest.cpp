/*
 * Calls the control's two script objects by member name and checks what reaches the control, the
 * current section's script object and the event sink. The page viewer hands its calls to the sheet
 * viewer, which passes them on to the control or the current section, renaming commands and
 * properties on the way. Fixture tests run make() first to fetch both objects, then clear the sink
 * or the log before the step they examine. Two further tests walk the member tables themselves, to
 * catch rows whose target does not exist.
 */
#include "support/WindowFixture.h"
#include "tests/control/support/Variants.h"

#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/automation/ViewerProxies.h"
#include "kvt/package/SectionKinds.h"
#include "platform/com/SafeArray.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace KVTTest;

namespace {

using KVTTest::Text;
using KVTTest::Int;
using KVTTest::Bool;

// Owns the sections that tests show. The control refers to them by raw pointer, so they have to
// stay in the vector for as long as it might look at them.
struct ViewerProxies : WindowFixture {
    KVTComPtr<IDispatch> sheets;
    KVTComPtr<IDispatch> pages;
    std::vector<std::unique_ptr<RecordingSection>> sections;

    // This body runs before the sections member is destroyed and before the base fixture is torn
    // down, so the control is not left with a pointer to a freed section.
    ~ViewerProxies() override
    {
        if (control != nullptr)
            control->m_currentSection = nullptr;
    }
    // Passing false leaves the control without a window. The ASSERTs here return from make()
    // alone, so a test goes on after a failure in it.
    void make(bool window = true)
    {
        connect();
        if (window) {
            ASSERT_NE(create(), nullptr);
        }
        ASSERT_EQ(control->get_DocumentHandler(sheets.out()), S_OK);
        ASSERT_EQ(control->get_Viewer(pages.out()), S_OK);
    }
    // The VARIANTs are copied bitwise and not cleared afterwards. Strings stay with the caller,
    // which is why tests keep them in named KVTBstr variables that live through the call.
    HRESULT call(IDispatch* object, const wchar_t* name, WORD access, std::vector<VARIANT> arguments,
                 VARIANT* result = nullptr)
    {
        return OvCallMember(object, name, access, arguments.data(), static_cast<UINT>(arguments.size()), result);
    }
    // Makes the section current by writing the field, without any loading or selection. Sections
    // shown earlier stay in the vector and remain valid.
    RecordingSection* show(const std::string& id, const KVTCore::KVTString& type)
    {
        sections.push_back(std::make_unique<RecordingSection>(log, id, type));
        control->m_currentSection = sections.back().get();
        return sections.back().get();
    }
};

} // namespace

TEST_F(ViewerProxies, CommandNamesAreTranslated)
{
    make();
    sink->lines.clear();
    KVTBstr preferences(L"preferences");
    // Both sides make a call: the sheet viewer with its own command name, the control with the
    // name it should become. The two must give the same result.
    EXPECT_EQ(call(sheets.get(), L"ExecuteCommandEx", OvMethod, {Text(preferences.get()), Int(0)}),
              control->ExecuteCommandEx(KVTBstr(L"OPTIONS").get(), 0));
    std::vector<std::wstring> heard = heardStarting(L"ExecuteCommandEx ");
    ASSERT_GE(heard.size(), 1u);
    EXPECT_EQ(heard[0].rfind(L"ExecuteCommandEx OPTIONS ", 0), 0u);

    sink->lines.clear();
    // A name with no translation must go through unchanged, mixed case included. The blank that
    // ends the expected prefix makes sure that the whole name is compared.
    KVTBstr mixed(L"MyTool");
    call(sheets.get(), L"ExecuteCommandEx", OvMethod, {Text(mixed.get()), Int(4)});
    heard = heardStarting(L"ExecuteCommandEx ");
    ASSERT_GE(heard.size(), 1u);
    EXPECT_EQ(heard[0].rfind(L"ExecuteCommandEx MyTool ", 0), 0u);
}

TEST_F(ViewerProxies, ShowCommand)
{
    make();
    KVTBstr layers(L"LAYERS");
    EXPECT_EQ(call(sheets.get(), L"ShowCommand", OvMethod, {Text(layers.get()), Bool(VARIANT_TRUE)}), S_FALSE)
        << "the host application shows its own panes";

    KVTBstr toolbar(L"toolbar");
    // The lower-case name still finds the command TOOLBAR, and False as argument hides it.
    EXPECT_EQ(call(sheets.get(), L"ShowCommand", OvMethod, {Text(toolbar.get()), Bool(VARIANT_FALSE)}), S_OK);
    EXPECT_FALSE(command(L"TOOLBAR").visible);

    // Without the host's object for this viewer.
    for (IUnknown* attached : host->attached)
        attached->Release();
    // The references held in the list were given back just above; clearing it drops the pointers
    // that are no longer owned.
    host->attached.clear();
    sink->lines.clear();
    KVTBstr views(L"VIEWS");
    call(sheets.get(), L"ShowCommand", OvMethod, {Text(views.get()), Bool(VARIANT_FALSE)});
    call(sheets.get(), L"ShowCommand", OvMethod, {Text(views.get()), Bool(VARIANT_TRUE)});
    const std::vector<std::wstring> heard = heardStarting(L"ExecuteCommandEx ");
    // Without the host's object the request turns into commands, and the two directions differ:
    // hiding VIEWS sends NAVIGATION with 65536, showing it sends VIEWSBAND.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].rfind(L"ExecuteCommandEx NAVIGATION ", 0), 0u);
    EXPECT_NE(heard[0].find(L"i4:65536"), std::wstring::npos);
    EXPECT_EQ(heard[1].rfind(L"ExecuteCommandEx VIEWSBAND ", 0), 0u);
}

TEST_F(ViewerProxies, RenamedPropertiesReachTheControl)
{
    make();
    // The script name and the control's field differ, ObjectSelectedColor against
    // m_objectSelectionColor, so the test reads the field to prove that the renaming reached the
    // right one.
    EXPECT_EQ(call(sheets.get(), L"ObjectSelectedColor", OvPut, {Int(0x00224466)}), S_OK);
    EXPECT_EQ(control->m_objectSelectionColor, 0x00224466u);
    EXPECT_EQ(call(pages.get(), L"LinksEnabled", OvPut, {Bool(VARIANT_FALSE)}), S_OK);
    EXPECT_FALSE(control->m_hyperlinksEnabled);
    KVTVariant value;
    EXPECT_EQ(call(sheets.get(), L"TilesVisible", OvGet, {}, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    // Reading a property without a place for the result is refused as a bad argument.
    EXPECT_EQ(call(sheets.get(), L"TilesVisible", OvGet, {}, nullptr), E_INVALIDARG);
}

TEST_F(ViewerProxies, CurrentSheetForwarding)
{
    make();
    KVTVariant layers;
    // With no current section a read is not an error: it answers S_FALSE and an object VARIANT
    // holding null. A current section of the wrong kind, as below, gives E_FAIL instead.
    EXPECT_EQ(call(sheets.get(), L"Layers", OvGet, {}, &layers), S_FALSE) << "no current section";
    EXPECT_EQ(layers.vt, VT_DISPATCH);
    EXPECT_EQ(layers.pdispVal, nullptr);

    show("model", KVTCore::KVTString(KVTToolkit::KVTCorpusSectionType));
    EXPECT_EQ(call(sheets.get(), L"Layers", OvGet, {}, &layers), E_FAIL);

    show("sheet", KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType));
    log.clear();
    // The integers arrive at the section's script object as doubles, in the order given here.
    EXPECT_EQ(call(sheets.get(), L"SetView", OvMethod, {Int(1), Int(2), Int(3), Int(4)}), S_OK);
    EXPECT_EQ(log.lines().back(), "sheet.script.SetView 1.000000,2.000000,3.000000,4.000000");
}

TEST_F(ViewerProxies, TransformPoint)
{
    make();
    show("sheet", KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType));
    // Element 0 holds the type code and the others hold coordinates of 10 times their index, so
    // makeArray(3, 1) gives 1, 10.0, 20.0.
    auto makeArray = [](LONG elements, LONG type) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(elements));
        VARIANT* data = nullptr;
        SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
        data[0].vt = VT_I4;
        data[0].lVal = type;
        for (LONG i = 1; i < elements; ++i) {
            data[i].vt = VT_R8;
            data[i].dblVal = 10.0 * i;
        }
        SafeArrayUnaccessData(array);
        return array;
    };
    // Takes the array pointer by reference because the VARIANT stores the address of the caller's
    // variable. A copy of the pointer would leave it pointing into a finished call.
    auto byRef = [](SAFEARRAY*& array) {
        VARIANT value{};
        value.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
        value.pparray = &array;
        return value;
    };
    SAFEARRAY* source = makeArray(3, 0);
    SAFEARRAY* destination = makeArray(3, 1);
    EXPECT_EQ(call(sheets.get(), L"TransformPoint", OvMethod, {byRef(source), byRef(destination)}), E_INVALIDARG)
        << "type 0 needs a fourth element";

    SafeArrayDestroy(source);
    source = makeArray(3, 1);
    log.clear();
    EXPECT_EQ(call(sheets.get(), L"TransformPoint", OvMethod, {byRef(source), byRef(destination)}), S_OK);
    ASSERT_FALSE(log.lines().empty());
    // Type 1 accepts three elements, and the missing third coordinate is passed on as 0.
    EXPECT_EQ(log.lines().back(), "sheet.script.TransformPoint 1 10.000000 20.000000 0.000000 1");
    VARIANT* data = nullptr;
    SafeArrayAccessData(destination, reinterpret_cast<void**>(&data));
    // The results are written into the caller's own destination array: 10 comes back as 11 and 20
    // as 22, while element 0 keeps the type code.
    EXPECT_EQ(data[1].dblVal, 11.0);
    EXPECT_EQ(data[2].dblVal, 22.0);
    SafeArrayUnaccessData(destination);

    EXPECT_EQ(call(sheets.get(), L"TransformPoint", OvMethod, {byRef(source), Int(0)}), E_INVALIDARG);
    SafeArrayDestroy(source);
    SafeArrayDestroy(destination);

    // The page viewer's 16-bit type codes widen without sign.
    double from[3] = {1, 2, 3};
    double to[3] = {};
    VARIANT fromValue{};
    fromValue.vt = VT_BYREF | VT_R8;
    fromValue.pdblVal = from;
    // Copies the type tag as well, so just the pointer needs changing to make the output argument.
    VARIANT toValue = fromValue;
    toValue.pdblVal = to;
    VARIANT type{};
    type.vt = VT_UI2;
    // The largest 16-bit value shows the widening: read as signed it would arrive as -1, but the
    // log must say 65535.
    type.uiVal = 65535;
    log.clear();
    EXPECT_EQ(call(pages.get(), L"TransformPointC", OvMethod, {type, fromValue, Int(1), toValue}), S_OK);
    EXPECT_EQ(log.lines().back(), "sheet.script.TransformPoint 65535 1.000000 2.000000 3.000000 1");
    EXPECT_EQ(to[0], 2.0);
    EXPECT_EQ(to[2], 6.0);
}

TEST_F(ViewerProxies, CommandEventsInTheSheetViewersNames)
{
    make();
    // Fires the event and then pumps messages so that it is delivered before the check. Both
    // strings stay alive until the pump has finished.
    auto fire = [this](LONG state, const wchar_t* name) {
        KVTBstr item(L"COMMAND");
        KVTBstr data(name);
        control->Fire_OnUpdateUiItem(item.get(), Int(state), Text(data.get()));
        Pump();
    };
    // Drains events still queued from creating the window before the lines are cleared, so they
    // cannot be counted with the first fired one.
    Pump();
    sink->lines.clear();
    // State 3 on a band command is heard as ShowUiItem with true, under the sheet viewer's name
    // VIEWS.
    fire(3, L"VIEWSBAND");
    std::vector<std::wstring> shown = heardStarting(L"ShowUiItem COMMAND");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], L"ShowUiItem COMMAND true 'VIEWS'");

    sink->lines.clear();
    // PRINT has no other name in the sheet viewer, so just the control's own event is heard.
    // OPTIONS below is heard twice, the second time as PREFERENCES with a Boolean state.
    fire(1, L"PRINT");
    EXPECT_EQ(sink->lines, (std::vector<std::wstring>{L"UpdateUiItem COMMAND i4:1 'PRINT'"}));

    sink->lines.clear();
    fire(1, L"OPTIONS");
    EXPECT_EQ(sink->lines, (std::vector<std::wstring>{L"UpdateUiItem COMMAND i4:1 'OPTIONS'",
                                                      L"UpdateUiItem COMMAND true 'PREFERENCES'"}));

    sink->lines.clear();
    KVTBstr progress(L"PROGRESS");
    KVTBstr options(L"OPTIONS");
    // Neither event may be translated: this one is for the item PROGRESS, and the next one is for
    // COMMAND but has a Boolean state where a number is expected.
    control->Fire_OnUpdateUiItem(progress.get(), Int(1), Text(options.get()));
    KVTBstr item(L"COMMAND");
    control->Fire_OnUpdateUiItem(item.get(), Bool(VARIANT_TRUE), Text(options.get()));
    Pump();
    EXPECT_EQ(sink->lines.size(), 2u) << "only the control's own two";
}

TEST_F(ViewerProxies, PageViewerSixteenBitIncrements)
{
    make();
    control->m_panIncrement = 70000;
    KVTVariant value;
    EXPECT_EQ(call(pages.get(), L"PanIncrement", OvGet, {}, &value), S_OK);
    EXPECT_EQ(value.vt, VT_UI2);
    // The getter keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(value.uiVal, 4464);
    VARIANT wide{};
    wide.vt = VT_UI2;
    wide.uiVal = 65535;
    EXPECT_EQ(call(pages.get(), L"ZoomIncrement", OvPut, {wide}), S_OK);
    // The put widens without sign, so 65535 does not turn into -1.
    EXPECT_EQ(control->m_zoomIncrement, 65535);
    EXPECT_EQ(call(pages.get(), L"PanIncrement", OvGet, {}, nullptr), E_INVALIDARG);
    EXPECT_EQ(call(pages.get(), L"Print", OvMethod, {}), E_NOTIMPL);
    EXPECT_EQ(call(pages.get(), L"_SaveHistory", OvMethod, {}), E_NOTIMPL);

    // A detached sheet viewer fails; the page viewer's value is then 0.
    KVTComPtr<IOvComProxy> plug;
    ASSERT_EQ(sheets->QueryInterface(IID_IOvComProxy, plug.outVoid()), S_OK);
    // An empty VARIANT as parent cuts the sheet viewer off from the control.
    plug->put_Parent(VARIANT{});
    EXPECT_EQ(call(pages.get(), L"PanIncrement", OvGet, {}, &value), E_FAIL);
    EXPECT_EQ(value.uiVal, 0);
    // The missing result place is reported even while detached, so that check comes before the one
    // for the parent. With a result place the same read gives E_FAIL.
    EXPECT_EQ(call(sheets.get(), L"BackColor", OvGet, {}, nullptr), E_INVALIDARG);
    EXPECT_EQ(call(sheets.get(), L"BackColor", OvGet, {}, &value), E_FAIL);
}

TEST_F(ViewerProxies, PageViewerOverAnObjectThatIsNoSheetViewer)
{
    make(false);
    KVTComPtr<IOvComProxy> plug;
    ASSERT_EQ(pages->QueryInterface(IID_IOvComProxy, plug.outVoid()), S_OK);
    VARIANT other{};
    other.vt = VT_DISPATCH;
    other.pdispVal = static_cast<IDispatch*>(control);
    // Any dispatch object is accepted as parent here. That it is no sheet viewer comes out at the
    // first call through it.
    EXPECT_EQ(plug->put_Parent(other), S_OK);
    KVTVariant color;
    EXPECT_EQ(call(pages.get(), L"BackColor", OvGet, {}, &color), E_FAIL);
}

// Every member the page viewer passes on is one the sheet viewer has.
TEST(ViewerProxyTables, PageViewerMembersExistOnTheSheetViewer)
{
    std::size_t sheetCount = 0;
    std::size_t pageCount = 0;
    const OvProxyMember* sheetRows = OvLaminaViewerMembers(sheetCount);
    const OvProxyMember* pageRows = OvPageViewerMembers(pageCount);
    for (std::size_t i = 0; i < pageCount; ++i) {
        // Rows of this kind are answered with no call to the sheet viewer, so they have no target
        // to look up.
        if (pageRows[i].kind == OvProxyKind::NotImpl)
            continue;
        // A match needs the same name and at least one shared access kind, so a row for writing is
        // not satisfied by a sheet viewer row that can only be read.
        bool found = false;
        for (std::size_t j = 0; j < sheetCount && !found; ++j)
            found = (sheetRows[j].access & pageRows[i].access) != 0 &&
                    OvSameMemberName(sheetRows[j].name, pageRows[i].target);
        EXPECT_TRUE(found) << std::string(pageRows[i].target, pageRows[i].target + std::wcslen(pageRows[i].target));
    }
}

// Every row the sheet viewer passes to the control by name reaches a member
// the control has (called with no arguments: only the lookup matters).
TEST(ViewerProxyTables, ControlRowsReachMembersOfTheControl)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    std::size_t count = 0;
    const OvProxyMember* rows = OvLaminaViewerMembers(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].kind != OvProxyKind::Control)
            continue;
        // A fresh result for each row. Any other error is accepted, since many members reject a
        // call without arguments; a member that needs none really runs on this control.
        KVTVariant result;
        EXPECT_NE(control->InvokeMember(rows[i].target, rows[i].access, nullptr, 0, &result), DISP_E_MEMBERNOTFOUND)
            << std::string(rows[i].name, rows[i].name + std::wcslen(rows[i].name));
    }
    control->Release();
}

TEST_F(ViewerProxies, PagePutWithANumberSelectsThatPage)
{
    make();
    auto* sheetPresenter =
        dynamic_cast<RecordingPresenter*>(control->presenterByName(KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType)));
    ASSERT_NE(sheetPresenter, nullptr);
    // The digit in the identifier is the section's order, so S1 sorts at 1 and S2 at 2. Each
    // section goes into the name map, the ordered map and the presenter's list, all as raw
    // pointers.
    for (const char* id : {"S1", "S2"}) {
        sections.push_back(std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType),
                                                              id[1] - '0'));
        RecordingSection* section = sections.back().get();
        section->script()->descriptor = std::wstring(id, id + 2);
        // Both locks are held to the end of the round, so each map is changed under its own lock.
        OvSectionMapLock<SectionMap> names(control->m_sectionsByName);
        control->m_sectionsByName.emplace(KVTCore::KVTString(std::wstring(id, id + 2).c_str()), section);
        OvSectionMapLock<OrderedSectionMap> order(control->m_sectionsInOrder);
        control->m_sectionsInOrder.emplace(id[1] - '0', section);
        sheetPresenter->sections.push_back(section);
    }
    log.clear();
    VARIANT second{};
    second.vt = VT_I2;
    second.iVal = 2;
    EXPECT_TRUE(SUCCEEDED(call(sheets.get(), L"Page", OvPut, {second})));
    // Item 2 of the pages is S2; its descriptor is the section selected.
    const std::vector<std::string>& lines = log.lines();
    // Searched for anywhere in the log, because other calls may be recorded around it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "S2.script.get_Descriptor"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sheets.1.createSectionLoader S2"), lines.end());
    // Pages count from 1: item 2 is the section at index 1 of the vector.
    EXPECT_EQ(control->m_currentSection, sections[1].get());
    KVTBstr empty(L"");
    EXPECT_EQ(call(sheets.get(), L"Page", OvPut, {Text(empty.get())}), E_INVALIDARG);
    // The factories, the page supplier, the presenter's list and the maps can all refer to the
    // sections, so they are emptied here, before the fixture frees them.
    control->m_pageFactory.clear();
    control->m_sectionFactory.clear();
    control->m_pageSupplier.detach();
    sheetPresenter->sections.clear();
    // The locks are taken in the same order as in the loop above, and both are held while the maps
    // are cleared.
    OvSectionMapLock<SectionMap> names(control->m_sectionsByName);
    OvSectionMapLock<OrderedSectionMap> order(control->m_sectionsInOrder);
    control->m_sectionsByName.clear();
    control->m_sectionsInOrder.clear();
}
