/*
 * Drives the viewer control through its lesser entry points and checks what comes out at the other
 * side. Event groups are built on the control call by call and then fired; a sink connected by the
 * fixture keeps them, and a helper turns their items into text to compare. Commands sent to
 * presenters, sections and editors are followed through recording doubles that write to the
 * fixture's one call log. The space mouse tests add a scripted device: they load its events first
 * and then send the control one window message for each.
 */
#include "support/QueueFixture.h"

#include "EnsembleViewer/control/ControlSpaceMouse.h"
#include "EnsembleViewer/control/automation/ViewerEvents.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "platform/spacemouse/SpaceMouse.h"

#include <string>
#include <vector>

namespace {

// Keeps the groups fired to it.
class GroupSink : public OvViewerEventSink {
public:
    HRESULT OnEventGroup(VARIANT data) override
    {
        // The list stays null when the variant carries no collection, and it is kept all the same.
        // The size of groups therefore counts the events fired, and an entry must be checked
        // before it is used.
        KVTComPtr<IOvCollection> list;
        if (data.vt == VT_UNKNOWN && data.punkVal != nullptr)
            data.punkVal->QueryInterface(IID_IOvCollection, list.outVoid());
        groups.push_back(list);
        return S_OK;
    }
    std::vector<KVTComPtr<IOvCollection>> groups;
};

// "UPDATEUIITEM COMMAND 1 PRINT", "SHOWUIITEM CONTEXTMENU 0 5 handled", ...
std::vector<std::wstring> Describe(IOvCollection* list)
{
    std::vector<std::wstring> out;
    LONG count = 0;
    list->get_Count(&count);
    // The collection counts its items from 1, so the loop runs up to and including count.
    for (LONG at = 1; at <= count; ++at) {
        VARIANT position{};
        position.vt = VT_I4;
        position.lVal = at;
        KVTVariant item;
        list->Item(position, &item);
        std::wstring line;
        KVTComPtr<IOvViewerEvent_UpdateUiItem> update;
        KVTComPtr<ICreateUIMenuItem> menu;
        // The order of the questions matters: a show item answers to the update interface as well,
        // so it enters this branch and is told apart inside it. An item that answers to neither
        // interface becomes "?", which fails the comparison instead of being skipped.
        if (item.vt == VT_DISPATCH &&
            SUCCEEDED(item.pdispVal->QueryInterface(IID_IOvViewerEvent_UpdateUiItem, update.outVoid()))) {
            KVTBstr type, name;
            update->get_EventType(type.out());
            update->get_ItemName(name.out());
            KVTVariant state, data;
            update->get_State(&state);
            update->get_Data(&data);
            // The state comes before the data. VariantText marks the types, so state 1 with data
            // PRINT reads "i4:1 'PRINT'", and a number can't pass for a string.
            line = TextOf(type.get()) + L" " + TextOf(name.get()) + L" " + VariantText(state) + L" " +
                   VariantText(data);
            KVTComPtr<IOvViewerEvent_ShowUiItem> show;
            if (SUCCEEDED(update->QueryInterface(IID_IOvViewerEvent_ShowUiItem, show.outVoid()))) {
                // The ending tells whether the item gave an object for its handled flag, not what
                // that flag holds.
                KVTComPtr<IUnknown> handled;
                show->get_Handled(handled.out());
                line += handled ? L" handled" : L" none";
            }
        } else if (item.vt == VT_DISPATCH &&
                   SUCCEEDED(item.pdispVal->QueryInterface(IID_ICreateUIMenuItem, menu.outVoid()))) {
            KVTBstr id, text;
            menu->get_Id(id.out());
            menu->get_Text(text.out());
            LONG rollover = 0;
            menu->get_Rollover(&rollover);
            line = L"CREATEUIMENUITEM " + TextOf(id.get()) + L" " + TextOf(text.get()) + L" " +
                   std::to_wstring(rollover);
        } else {
            line = L"?";
        }
        out.push_back(line);
    }
    return out;
}

struct PeripheryTest : ::testing::Test, QueueFixture {
    KVTComPtr<GroupSink> groups = KVTComPtr<GroupSink>::adopt(KVTComObject<IOvViewerEvents>::Create<GroupSink>());
    OvCallLog log;

    // Connects the sink before the test body runs, so the first group fired is caught too.
    PeripheryTest()
    {
        KVTComPtr<IConnectionPoint> point;
        control->FindConnectionPoint(IID_IOvViewerEvents, point.out());
        DWORD cookie = 0;
        point->Advise(static_cast<IOvViewerEvents*>(groups.get()), &cookie);
    }
    // Registers a recording presenter under its name; a second call with the same name replaces
    // the entry. It does not become the current one: the caller sets m_currentPresenter where the
    // test needs it.
    RecordingPresenter* presenter(const char* name = "sheets")
    {
        auto* made = new RecordingPresenter(log, name);
        control->m_presenters[KVTCore::KVTString(name)] = made;
        return made;
    }
};

TEST_F(PeripheryTest, ItemsFireAsOneGroupInOrder)
{
    // Without a pending group there is nothing to fire, and the context menu call does not start
    // one. The enable call below does.
    EXPECT_EQ(control->FirePendingEventGroup(VARIANT_FALSE), E_FAIL);
    EXPECT_EQ(control->AddGroupContextMenu(), E_FAIL);
    EXPECT_EQ(control->AddGroupEnableCommand(L"PRINT", VARIANT_TRUE), S_OK);
    EXPECT_EQ(control->AddGroupEnableCommand(L"ZOOMIN", 1), S_OK); // 1 is not VARIANT_TRUE
    EXPECT_EQ(control->AddGroupToggleCommand(L"PAN", VARIANT_TRUE), S_OK);
    EXPECT_EQ(control->FirePendingEventGroup(VARIANT_FALSE), S_OK);
    // Firing takes the group away from the control at once, although the sink receives it later.
    EXPECT_EQ(control->m_pendingGroup, nullptr);
    // A group fired with VARIANT_FALSE arrives through the message queue, so it is there after
    // pumping. The second group is fired with VARIANT_TRUE and is checked without pumping.
    PumpMessages();
    ASSERT_EQ(groups->groups.size(), 1u);
    ASSERT_TRUE(groups->groups[0]);
    // Enabling gives state 1 and toggling on gives 3. ZOOMIN was passed a plain 1, which does not
    // count as true, and so gets 2.
    EXPECT_EQ(Describe(groups->groups[0].get()),
              (std::vector<std::wstring>{L"UPDATEUIITEM COMMAND i4:1 'PRINT'", L"UPDATEUIITEM COMMAND i4:2 'ZOOMIN'",
                                         L"UPDATEUIITEM COMMAND i4:3 'PAN'"}));
    EXPECT_EQ(groups->groups[0]->ItemName(1, nullptr), E_POINTER);

    // The next builder starts a new group; the context-menu data starts one too.
    EXPECT_EQ(control->AddGroupContextMenuData(5), S_OK);
    // This call failed at the top of the test; it succeeds here because the data call before it
    // has started a group.
    EXPECT_EQ(control->AddGroupContextMenu(), S_OK);
    EXPECT_EQ(control->AddGroupShowCommand(L"VIEWS", VARIANT_FALSE), S_OK);
    EXPECT_EQ(control->AddGroupMenuItem(L"m1", L"PRINT", nullptr, L"Print", L"P", nullptr, 4, 1), S_OK);
    KVTVariant value;
    SetInt(value, 9);
    // The data is passed before the state, while the description prints the state first: 'text'
    // and 9 come out as "i4:9 'text'".
    EXPECT_EQ(control->AddGroupUpdateItem(L"PROGRESS", L"text", value), S_OK);
    EXPECT_EQ(control->FirePendingEventGroup(VARIANT_TRUE), S_OK);
    ASSERT_EQ(groups->groups.size(), 2u);
    EXPECT_EQ(Describe(groups->groups[1].get()),
              (std::vector<std::wstring>{L"SHOWUIITEM CONTEXTMENU i4:0 i4:5 handled", L"SHOWUIITEM CONTEXTMENU i4:1 i4:0 handled",
                                         L"SHOWUIITEM COMMAND false 'VIEWS' handled", L"CREATEUIMENUITEM m1 Print 4",
                                         L"UPDATEUIITEM PROGRESS i4:9 'text'"}));
}

TEST_F(PeripheryTest, LockedCommandAddsNothing)
{
    control->RegisterCommands();
    control->m_commandMap.setLocked(L"PRINT", true);
    // S_FALSE is a success code, so SUCCEEDED alone would not show that the locked command was
    // left out. The refusal comes before a group is made, as the null pending group shows.
    EXPECT_EQ(control->AddGroupEnableCommand(L"PRINT", VARIANT_TRUE), S_FALSE);
    EXPECT_EQ(control->m_pendingGroup, nullptr);
    // A name that is not a known command is not refused; it goes into a group like any other.
    EXPECT_EQ(control->AddGroupEnableCommand(L"NOSUCHCOMMAND", VARIANT_TRUE), S_OK);
}

TEST_F(PeripheryTest, GroupMethodsByName)
{
    KVTBstr name(L"UISTATE"), text(L"data");
    // The variants borrow their strings from name and text, which free them. Clearing the variants
    // as well would free the strings twice.
    VARIANT arguments[3] = {};
    arguments[0].vt = VT_BSTR;
    arguments[0].bstrVal = name.get();
    arguments[1].vt = VT_BSTR;
    arguments[1].bstrVal = text.get();
    arguments[2].vt = VT_I4;
    arguments[2].lVal = 2;
    EXPECT_EQ(control->InvokeMember(L"AddGroupSetData", DISPATCH_METHOD, arguments, 3, nullptr), S_OK);
    // Starting at the second element leaves out UISTATE, and the item comes out with COMMAND as
    // its type.
    EXPECT_EQ(control->InvokeMember(L"AddGroupSetUiItem", DISPATCH_METHOD, &arguments[1], 2, nullptr), S_OK);
    control->FirePendingEventGroup(VARIANT_TRUE);
    ASSERT_EQ(groups->groups.size(), 1u);
    EXPECT_EQ(Describe(groups->groups[0].get()),
              (std::vector<std::wstring>{L"UPDATEUIITEM UISTATE i4:2 'data'", L"UPDATEUIITEM COMMAND i4:2 'data'"}));
}

TEST_F(PeripheryTest, MarkupStatusHighlights)
{
    OvSiblingStandIns().log = &log;
    auto* second = new RecordingSection(log, "b", KVTCore::KVTString(L"sheet"), 2.0);
    auto* first = new RecordingSection(log, "a", KVTCore::KVTString(L"sheet"), 1.0);
    // The sections go in as b, then a, so the order a, b expected in the log cannot come from the
    // order of insertion.
    control->m_sectionsByName.emplace(KVTCore::KVTString(L"b"), second);
    control->m_sectionsByName.emplace(KVTCore::KVTString(L"a"), first);
    // Before the window is ready the control keeps the commands it runs.
    auto executed = [&] {
        std::vector<std::wstring> out;
        for (const auto& [command, value] : control->m_pendingCommands)
            out.push_back(TextOf(command) + L" " + std::to_wstring(value));
        return out;
    };
    // This call changes nothing, so no command runs and no section is told.
    EXPECT_EQ(control->SetMarkupStatusHighlights(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(executed().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(control->SetMarkupStatusHighlights(1), S_OK); // only VARIANT_TRUE is true
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"a.setMarkupStatusHighlights false", "b.setMarkupStatusHighlights false"}));
    EXPECT_EQ(executed(), std::vector<std::wstring>{L"SHOWMARKUPSTATUSHIGHLIGHT 0"});
    VARIANT_BOOL now = VARIANT_TRUE;
    EXPECT_EQ(control->GetMarkupStatusHighlights(&now), S_OK);
    EXPECT_EQ(now, VARIANT_FALSE);
    // The control outlives the test body. The map is emptied before the sections are deleted, so
    // that it does not hold pointers to freed objects.
    control->m_sectionsByName.clear();
    delete first;
    delete second;
    OvSiblingStandIns().reset();
}

TEST_F(PeripheryTest, PresenterOperationsNeedAPresenter)
{
    EXPECT_EQ(control->PresenterViewOperation(1, 0.5, 1.5, 2.5, 3.5, 2), E_FAIL);
    EXPECT_EQ(control->PresenterViewPairOperation(3, 4), E_FAIL);
    control->m_currentPresenter = presenter();
    EXPECT_EQ(control->PresenterViewOperation(1, 0.5, 1.5, 2.5, 3.5, 2), S_OK);
    EXPECT_EQ(control->PresenterViewPairOperation(3, 4), S_OK);
    // The log holds just these two lines, so the calls that failed for want of a presenter left no
    // trace.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"sheets.viewOperation 1 0.5 1.5 2.5 3.5 2",
                                                     "sheets.viewPairOperation 3 4"}));
    EXPECT_EQ(control->SuppressDefaultPanTool(), S_OK);
    EXPECT_TRUE(control->m_suppressDefaultPanTool);
}

LRESULT PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Fills the six axes with a rising series: Motion(10, 10) gives 10, 20, 30, 40, 50, 60. Different
// values show whether axes are mixed up.
SiSpwEvent Motion(long first, long step)
{
    SiSpwEvent event;
    event.type = SI_MOTION_EVENT;
    for (int axis = 0; axis < 6; ++axis)
        event.data[axis] = first + step * axis;
    return event;
}

SiSpwEvent Typed(int type, long bits = 0)
{
    SiSpwEvent event;
    event.type = type;
    event.data[0] = bits;
    return event;
}

struct SpaceMouseTest : PeripheryTest {
    HWND driver = nullptr;
    RecordingPresenter* current = nullptr;

    SpaceMouseTest()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &PlainProc;
        windowClass.lpszClassName = SpaceWareDriverClass;
        // When several tests share a process, the later registrations fail, and the class from the
        // first one is used.
        RegisterClassW(&windowClass);
        driver = CreateWindowExW(0, SpaceWareDriverClass, L"driver", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        KVTPlatform::SpaceMouse::SetScript({});
        SiInitialize();
        SiOpenData open;
        SiOpenWinInit(&open, window);
        control->m_spaceMouse = SiOpen("test", SI_ANY_DEVICE, nullptr, 1, &open);
        // The motion waiting for its partner is kept outside the control. Without this reset, a
        // single motion left by an earlier test would be added to the first one here.
        OvResetSpaceMouseMotion();
        current = presenter();
        control->m_currentPresenter = current;
    }
    ~SpaceMouseTest() override
    {
        SiClose(static_cast<SiHdl>(control->m_spaceMouse));
        // The control is still alive after this destructor, so it must not keep the closed handle.
        control->m_spaceMouse = nullptr;
        SiTerminate();
        DestroyWindow(driver);
    }
    // Sends as many messages as there are events and expects 0 from each, whether or not a
    // presenter was called.
    void deliver(std::vector<SiSpwEvent> events)
    {
        KVTPlatform::SpaceMouse::Script script;
        script.events.assign(events.begin(), events.end());
        KVTPlatform::SpaceMouse::SetScript(script);
        for (std::size_t at = 0; at < events.size(); ++at)
            EXPECT_EQ(SendMessageW(window, control->m_spaceMouseMessage, 0, 0), 0);
    }
};

TEST_F(SpaceMouseTest, TwoMotionEventsReachThePresenterAsOne)
{
    deliver({Motion(1, 1), Motion(10, 10)});
    // The axes are added in pairs: 1 + 10, 2 + 20 and so on up to 6 + 60.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"sheets.spaceMouseMotion 11,22,33,44,55,66"});
    log.clear();
    // The first motion is dropped when the zero event arrives before its partner. The next two
    // make 5 + 1 = 6 on each axis. Bit 2 of the button mask is reported as button 3, since buttons
    // count from 1.
    deliver({Motion(1, 1), Typed(SI_ZERO_EVENT), Motion(5, 0), Motion(1, 0), Typed(SI_BUTTON_EVENT, 0b100)});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"sheets.spaceMouseRest", "sheets.spaceMouseMotion 6,6,6,6,6,6",
                                                     "sheets.spaceMouseButton 3"}));
}

TEST_F(SpaceMouseTest, MessageIsHandledAlsoWhenNoDeviceEvent)
{
    KVTPlatform::SpaceMouse::SetScript({});
    // Starts at a value the handler does not give, so the 0 below must have been written by it.
    LRESULT result = 7;
    EXPECT_TRUE(control->ProcessWindowMessage(window, control->m_spaceMouseMessage, 0, 0, result));
    EXPECT_EQ(result, 0);
    control->m_currentPresenter = nullptr;
    deliver({Motion(1, 1)});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PeripheryTest, RenderFormatReachesOnlyASheetEditor)
{
    EXPECT_EQ(SendMessageW(window, WM_RENDERFORMAT, 13, 0), 0);
    RecordingCorpusEditor modelEditor;
    RecordingLaminaEditor sheetEditor(log, "editor");
    auto* current = presenter();
    control->m_currentPresenter = current;
    current->typeEditor = &modelEditor;
    EXPECT_EQ(SendMessageW(window, WM_RENDERFORMAT, 13, 0), 0);
    // The message is answered with 0 in each case, so the log alone tells whether an editor was
    // reached.
    EXPECT_TRUE(log.lines().empty());
    current->typeEditor = &sheetEditor;
    EXPECT_EQ(SendMessageW(window, WM_RENDERFORMAT, 13, 0), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"editor.renderFormat 13"});
    // The editors are locals and die before the presenter does, so its pointer to them is cleared.
    current->typeEditor = nullptr;
}

} // namespace
