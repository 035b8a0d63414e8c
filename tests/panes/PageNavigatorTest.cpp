// The page navigator: commands forwarded to the viewer with their values,
// the viewer let go when it unloads ("VIEWER" exactly) or when another is
// handed in, and nothing held for an object that is no viewer.

#include "EnsembleViewer/panes/PageNavigatorCtrl.h"

#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

using namespace OvPanes;
using KVTTest::TestViewer;

namespace {

// Two viewers and a navigator with no viewer set. The navigator is released first, so that it lets
// go of its viewer and event hook while the viewers still exist, and the resource module it was
// made with is freed after it.
struct Fixture : ::testing::Test {
    Fixture()
        : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>()),
          other(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>())
    {
        CoInitialize(nullptr);
        resources = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
        navigator = KVTComObject<IOvPageNavigatorCtrl>::Create<CPageNavigatorCtrl>(resources);
    }
    ~Fixture() override
    {
        navigator->Release();
        other->Release();
        viewer->Release();
        FreeLibrary(resources);
        CoUninitialize();
    }
    // Release returns the count that remains, so adding one reference and dropping it reads the
    // count without changing it: 2 goes to 3 and back, and 2 is returned.
    static ULONG references(TestViewer* of)
    {
        of->AddRef();
        return of->Release();
    }
    // ExecuteCommandEx takes a BSTR, which lives in this frame for the length of the call.
    HRESULT run(const wchar_t* command, LONG value)
    {
        KVTBstr name(command);
        return navigator->ExecuteCommandEx(name.get(), value);
    }

    HMODULE resources = nullptr;
    TestViewer* viewer;
    TestViewer* other;
    CPageNavigatorCtrl* navigator = nullptr;
};

} // namespace

// Covers the direct call and the call by name through IDispatch, which must reach the viewer in
// the same way.
TEST_F(Fixture, CommandsGoToTheViewerWithTheirValues)
{
    EXPECT_EQ(run(L"NEXT", 1), S_OK); // no viewer yet: nothing to run
    // Counts are compared with this starting value, so the test does not depend on how many
    // references the viewer begins with.
    const ULONG before = references(viewer);
    ASSERT_EQ(navigator->SetViewer(static_cast<IDispatch*>(viewer)), S_OK);
    EXPECT_EQ(navigator->viewerReference(), static_cast<IOvEnsembleViewer*>(viewer));
    EXPECT_GT(references(viewer), before); // the viewer, and its point while hooked
    EXPECT_EQ(viewer->events.size(), 1u);
    // From here the viewer fails each command, yet the navigator still answers S_OK.
    viewer->commandExAnswer = E_FAIL;
    EXPECT_EQ(run(L"NEXT", 1), S_OK); // the viewer's answer is not passed on
    EXPECT_EQ(run(L"FIRST", -7), S_OK);
    EXPECT_EQ(viewer->commandsEx,
              (std::vector<TestViewer::CommandEx>{{L"NEXT", 1}, {L"FIRST", -7}}));
    // By name, as a container calls it.
    LPOLESTR name = const_cast<LPOLESTR>(L"ExecuteCommandEx");
    DISPID id = 0;
    ASSERT_EQ(navigator->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 101);
    VARIANT arguments[2];
    VariantInit(&arguments[0]);
    VariantInit(&arguments[1]);
    // IDispatch takes arguments from last to first: element 0 is the value and element 1 the
    // command name.
    arguments[0].vt = VT_I4; // reversed: the value last
    arguments[0].lVal = 3;
    arguments[1].vt = VT_BSTR;
    arguments[1].bstrVal = SysAllocString(L"LAST");
    DISPPARAMS params{arguments, nullptr, 2, 0};
    EXPECT_EQ(navigator->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    // Invoke leaves the arguments to the caller, so the string allocated above is freed here.
    VariantClear(&arguments[1]);
    ASSERT_EQ(viewer->commandsEx.size(), 3u);
    EXPECT_EQ(viewer->commandsEx.back(), (TestViewer::CommandEx{L"LAST", 3}));
}

// The item must be exactly "VIEWER": other case, a trailing blank, another item or an empty text
// leave the viewer in place.
TEST_F(Fixture, OnlyTheViewerItemUnloadsIt)
{
    const ULONG before = references(viewer);
    navigator->SetViewer(static_cast<IDispatch*>(viewer));
    for (const wchar_t* item : {L"viewer", L"Viewer", L"VIEWER ", L"SECTION", L""}) {
        viewer->unload(item);
        EXPECT_EQ(navigator->viewerReference(), static_cast<IOvEnsembleViewer*>(viewer)) << item;
    }
    viewer->unload(L"VIEWER");
    EXPECT_EQ(navigator->viewerReference(), nullptr);
    // Being back at the starting count shows that the unload gave up both the viewer reference and
    // whatever the event hook held.
    EXPECT_EQ(references(viewer), before);
    EXPECT_EQ(viewer->events.size(), 0u);
    EXPECT_EQ(run(L"NEXT", 1), S_OK);
    EXPECT_TRUE(viewer->commandsEx.empty());
    // Until the next SetViewer.
    navigator->SetViewer(static_cast<IDispatch*>(viewer));
    EXPECT_EQ(navigator->viewerReference(), static_cast<IOvEnsembleViewer*>(viewer));
}

// Setting a new viewer must first undo the hook on the old one; otherwise the old viewer's unload
// would clear the new one.
TEST_F(Fixture, ASecondViewerReplacesTheFirstAndANonViewerHoldsNothing)
{
    const ULONG first = references(viewer);
    navigator->SetViewer(static_cast<IDispatch*>(viewer));
    navigator->SetViewer(static_cast<IDispatch*>(other));
    EXPECT_EQ(references(viewer), first);
    EXPECT_EQ(viewer->events.size(), 0u);
    EXPECT_EQ(other->events.size(), 1u);
    // With no sink left on the first viewer this event reaches nobody, and the second stays set.
    viewer->unload(L"VIEWER"); // the first no longer reaches it
    EXPECT_EQ(navigator->viewerReference(), static_cast<IOvEnsembleViewer*>(other));
    run(L"NEXT", 2);
    EXPECT_TRUE(viewer->commandsEx.empty());
    EXPECT_EQ(other->commandsEx.size(), 1u);
    // An object that is no viewer of a control: nothing held or hooked.
    other->noControl = true;
    // The same object is handed in again but no longer leads to a control. The call still answers
    // S_OK, and the earlier hold on it is dropped, not kept.
    EXPECT_EQ(navigator->SetViewer(static_cast<IDispatch*>(other)), S_OK);
    EXPECT_EQ(navigator->viewerReference(), nullptr);
    EXPECT_EQ(other->events.size(), 0u);
    EXPECT_EQ(navigator->SetViewer(nullptr), S_OK);
    EXPECT_EQ(navigator->viewerReference(), nullptr);
}

// Checks that activation is repeatable, a second call giving the same window, and that destroying
// a navigator unhooks it without any unload event.
TEST_F(Fixture, TheDialogAndDestructionLetGo)
{
    ASSERT_NE(resources, nullptr);
    HWND window = navigator->InPlaceActivate(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(navigator->InPlaceActivate(nullptr), window);
    HWND answered = nullptr;
    EXPECT_EQ(navigator->GetWindow(&answered), S_OK);
    EXPECT_EQ(answered, window);
    const ULONG before = references(viewer);
    // A navigator of its own is used, since the fixture's one lives until after the test and its
    // destruction could not be observed.
    auto* second = KVTComObject<IOvPageNavigatorCtrl>::Create<CPageNavigatorCtrl>(resources);
    second->SetViewer(static_cast<IDispatch*>(viewer));
    EXPECT_EQ(viewer->events.size(), 1u);
    second->Release();
    EXPECT_EQ(viewer->events.size(), 0u);
    EXPECT_EQ(references(viewer), before);
}
