#include "support/ControlFixture.h"

#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/control/automation/DataChange.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/automation/ViewCommands.h"

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::wstring>;

// Makes a command that writes its steps under the given name. The log is passed by address and
// also gets the command's release, so it has to outlive the command. A kind of -1 is used here for
// a plain command, and the request kinds are passed explicitly.
KVTComPtr<OvScriptedCommandStandIn> Command(const wchar_t* name, Log& log, LONG kind = -1,
                                            VARIANT_BOOL chatter = VARIANT_FALSE)
{
    // Create returns an object that already carries one reference; adopt takes that one over, so
    // the smart pointer's release is the matching one.
    auto made = KVTComPtr<OvScriptedCommandStandIn>::adopt(
        KVTComObject<IDataChangeCommand>::Create<OvScriptedCommandStandIn>(name, &log));
    made->kind = kind;
    made->chatter = chatter;
    return made;
}

// Member order matters: members are destroyed in reverse, so the receiver, with the commands still
// on its stacks, goes before the log those commands write their release to, and the environment
// goes last.
struct ReceiverTest : ::testing::Test {
    ControlEnvironment environment;
    Log log;
    KVTComPtr<UndoableExecutingDataChangeCommandReceiver> receiver =
        KVTComPtr<UndoableExecutingDataChangeCommandReceiver>::adopt(
            KVTComObject<IUnknown>::Create<UndoableExecutingDataChangeCommandReceiver>());
    KVTComPtr<OvReceiverEventsStandIn> sink =
        KVTComPtr<OvReceiverEventsStandIn>::adopt(KVTComObject<IUnknown>::Create<OvReceiverEventsStandIn>());

    // Connects the sink to the receiver's event connection point, so a test starts with one
    // listener. The checks are EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow. The cookie is dropped, as no test disconnects the sink.
    ReceiverTest()
    {
        KVTComPtr<IConnectionPoint> point;
        EXPECT_EQ(receiver->FindConnectionPoint(IID_IDataChangeCommandReceiverEvents, point.out()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(sink.get(), &cookie), S_OK);
    }
    HRESULT receive(const KVTComPtr<OvScriptedCommandStandIn>& command) { return receiver->Receive(command.get()); }
    // The request is a temporary that is released when the call ends, which adds a "Release undo"
    // line after the steps it caused.
    HRESULT undo() { return receive(Command(L"undo", log, DataChangeRequestUndo)); }
    HRESULT redo() { return receive(Command(L"redo", log, DataChangeRequestRedo)); }
    VARIANT_BOOL canUndo()
    {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that returned S_OK
        // without writing would fail the comparison in the test.
        VARIANT_BOOL can = 7;
        EXPECT_EQ(receiver->get_CanUndo(&can), S_OK);
        return can;
    }
    // The log without the requests' own releases.
    Log steps() const
    {
        Log out;
        for (const auto& line : log)
            if (line != L"Release undo" && line != L"Release redo")
                out.push_back(line);
        return out;
    }
};

// A request with nothing to act on, a null command and a null out pointer all give E_FAIL, and the
// sink hears nothing because availability did not change.
TEST_F(ReceiverTest, UndoOnEmptyStackFailsSilently)
{
    EXPECT_EQ(undo(), E_FAIL);
    EXPECT_EQ(redo(), E_FAIL);
    EXPECT_EQ(receiver->Receive(nullptr), E_FAIL);
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_EQ(receiver->get_CanUndo(nullptr), E_FAIL);
}

// A chatter command is run and stacked but does not end an undo step. With a, b (chatter) and c
// stacked, the first undo takes c and leaves depth 2; the second passes over b and ends at a. Redo
// then brings back a alone, leaving b to go with c.
TEST_F(ReceiverTest, ChatterGoesWithTheNextSignificantCommand)
{
    ASSERT_EQ(receive(Command(L"a", log)), S_OK);
    ASSERT_EQ(receive(Command(L"b", log, -1, VARIANT_TRUE)), S_OK);
    ASSERT_EQ(receive(Command(L"c", log)), S_OK);
    EXPECT_EQ(steps(), (Log{L"Execute a", L"Capture a", L"Execute b", L"Capture b", L"Execute c", L"Capture c"}));
    // Three commands give one event: the sink is told when undo becomes available, not once per
    // command. -1 is VARIANT_TRUE.
    EXPECT_EQ(sink->calls, Log{L"Undo -1"});
    log.clear();
    ASSERT_EQ(undo(), S_OK);
    EXPECT_EQ(steps(), (Log{L"Restore c", L"Undo c"}));
    EXPECT_EQ(receiver->undoDepth(), 2u);
    log.clear();
    ASSERT_EQ(undo(), S_OK);
    // Only the command that ends the request has its view restored.
    EXPECT_EQ(steps(), (Log{L"Undo b", L"Restore a", L"Undo a"}));
    EXPECT_EQ(canUndo(), VARIANT_FALSE);
    // The first undo made redo available, and the second used up the last undoable command.
    EXPECT_EQ(sink->calls, (Log{L"Undo -1", L"Redo -1", L"Undo 0"}));
    log.clear();
    ASSERT_EQ(redo(), S_OK);
    EXPECT_EQ(steps(), (Log{L"Restore a", L"Redo a"}));
}

// The markers are stacked with the commands they enclose, so the depth is 4 for two commands. One
// undo moves the whole run from the end marker back to the begin marker, going from 4 and 0 to 0
// and 4, and one redo moves it back.
TEST_F(ReceiverTest, MarkedGroupIsOneStep)
{
    receive(Command(L"begin", log, DataChangeRequestGroupBegin));
    receive(Command(L"x", log));
    receive(Command(L"y", log));
    receive(Command(L"end", log, DataChangeRequestGroupEnd));
    EXPECT_EQ(receiver->undoDepth(), 4u);
    ASSERT_EQ(undo(), S_OK);
    EXPECT_EQ(receiver->undoDepth(), 0u);
    EXPECT_EQ(receiver->redoDepth(), 4u);
    ASSERT_EQ(redo(), S_OK);
    EXPECT_EQ(receiver->undoDepth(), 4u);
    EXPECT_EQ(receiver->redoDepth(), 0u);
}

// The undo leaves a on one stack and b on the other, so both hold something when the killer
// arrives. The killer itself is not kept either, since the undo depth is 0 after it ran.
TEST_F(ReceiverTest, UndoKillerEmptiesBothStacks)
{
    receive(Command(L"a", log));
    receive(Command(L"b", log));
    undo();
    auto killer = Command(L"k", log);
    killer->undoKiller = VARIANT_TRUE;
    receive(killer);
    EXPECT_EQ(receiver->undoDepth(), 0u);
    EXPECT_EQ(receiver->redoDepth(), 0u);
    // Both stacks lost their content, so both events go out. Redo's comes last; undo's is looked
    // for anywhere in the list.
    EXPECT_EQ(sink->calls.back(), L"Redo 0");
    EXPECT_NE(std::find(sink->calls.begin(), sink->calls.end(), L"Undo 0"), sink->calls.end());
}

// A stacked command is not enough for undo to be offered: it takes one that is not chatter.
// Availability stays false throughout, so no event is sent.
TEST_F(ReceiverTest, OnlyChatterIsNotUndoable)
{
    receive(Command(L"a", log, -1, VARIANT_TRUE));
    EXPECT_EQ(canUndo(), VARIANT_FALSE);
    EXPECT_TRUE(sink->calls.empty());
}

// Sinks are told in the order they were connected. The fixture's sink was first and answers
// E_FAIL, so the second one does not hear of that change.
TEST_F(ReceiverTest, FailingSinkStopsThatNotification)
{
    auto second = KVTComPtr<OvReceiverEventsStandIn>::adopt(KVTComObject<IUnknown>::Create<OvReceiverEventsStandIn>());
    KVTComPtr<IConnectionPoint> point;
    receiver->FindConnectionPoint(IID_IDataChangeCommandReceiverEvents, point.out());
    DWORD cookie = 0;
    point->Advise(second.get(), &cookie);
    sink->answer = E_FAIL;
    receive(Command(L"a", log));
    EXPECT_EQ(sink->calls, Log{L"Undo -1"});
    EXPECT_TRUE(second->calls.empty());
}

TEST_F(ReceiverTest, VendedContextsAreGivenBack)
{
    auto vendor =
        KVTComPtr<OvCommandContextVendorStandIn>::adopt(KVTComObject<IUnknown>::Create<OvCommandContextVendorStandIn>());
    receiver->put_CommandContextVendor(vendor.get());
    receive(Command(L"a", log));
    undo();
    // Equal counts mean that each context taken from the vendor was completed again; one that was
    // kept would leave completed behind vended.
    EXPECT_EQ(vendor->vended, vendor->completed);
    EXPECT_EQ(vendor->vended, 3); // one per request, one more after the restored view
    KVTComPtr<ICommandContextVendor2> back;
    EXPECT_EQ(receiver->get_CommandContextVendor(back.out()), S_OK);
    EXPECT_EQ(back.get(), vendor.get());
    // A null out pointer is accepted here, unlike in get_CanUndo, which answers E_FAIL.
    EXPECT_EQ(receiver->get_CommandContextVendor(nullptr), S_OK);
}

TEST_F(ReceiverTest, UndoneCommandsPagesReachTheRequest)
{
    receive(Command(L"abc", log));
    // The request is held in a variable because the pages of the undone command are handed to it,
    // and they are read after Receive has returned.
    auto request = Command(L"undo", log, DataChangeRequestUndo);
    receive(request);
    EXPECT_EQ(request->pagesHanded, std::vector<LONG>{3});
}

TEST_F(ReceiverTest, EveryCommandIsReleasedOnce)
{
    {
        receive(Command(L"a", log));
        receive(Command(L"b", log));
        undo();
    }
    // Assigning an empty pointer drops the test's reference while a sits on the undo stack and b
    // on the redo stack. A count of 0 below would mean a leaked command and 2 a double release.
    receiver = KVTComPtr<UndoableExecutingDataChangeCommandReceiver>();
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Release a"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Release b"), 1);
}

// The receiver list keeps duplicates: two adds make two entries and a remove takes out one.
// Transmit therefore reaches the receiver once, giving depth 1; the second remove takes the last
// entry and the third finds none.
TEST(TransmitterTest, ReceiverAddedTwiceRemovedOnceIsReachedOnce)
{
    ControlEnvironment environment;
    Log log;
    auto transmitter = KVTComPtr<DataChangeCommandTransmitter>::adopt(
        KVTComObject<IUnknown>::Create<DataChangeCommandTransmitter>());
    auto receiver = KVTComPtr<UndoableExecutingDataChangeCommandReceiver>::adopt(
        KVTComObject<IUnknown>::Create<UndoableExecutingDataChangeCommandReceiver>());
    EXPECT_EQ(transmitter->AddReceiver(receiver.get()), S_OK);
    EXPECT_EQ(transmitter->AddReceiver(receiver.get()), S_OK);
    EXPECT_EQ(transmitter->RemoveReceiver(receiver.get()), S_OK);
    EXPECT_EQ(transmitter->Transmit(Command(L"a", log).get()), S_OK);
    EXPECT_EQ(receiver->undoDepth(), 1u);
    EXPECT_EQ(transmitter->RemoveReceiver(receiver.get()), S_OK);
    EXPECT_EQ(transmitter->RemoveReceiver(receiver.get()), E_FAIL);
}

TEST(DataChangeClassesTest, ControlHoldsThePairAndResetsOnRelease)
{
    ControlEnvironment environment;
    // This log is shared between tests, so lines left by an earlier one are dropped first.
    OvResetCommandLog().clear();
    // Lock counts are compared with this starting value, so locks held by something else do not
    // matter.
    const std::int32_t before = OvModuleLockCount();
    COvEnsembleViewer* control = MakeControl();
    ASSERT_NE(control->m_dataChangeReceiver, nullptr);
    ASSERT_NE(control->m_dataChangeTransmitter, nullptr);
    EXPECT_GT(OvModuleLockCount(), before);
    KVTComPtr<IDataChangeCommandTransmitter2> transmitter;
    control->m_dataChangeTransmitter->QueryInterface(IID_IDataChangeCommandTransmitter2, transmitter.outVoid());
    Log log;
    transmitter->Transmit(Command(L"a", log).get());
    EXPECT_EQ(log, (Log{L"Execute a", L"Capture a"}));
    // Called directly, so the members it resets can still be read; the control itself goes with
    // the Release further down.
    control->OnFinalMessage(nullptr);
    EXPECT_EQ(control->m_dataChangeReceiver, nullptr);
    EXPECT_EQ(control->m_dataChangeTransmitter, nullptr);
    // The reset command killed the undo history, which released "a".
    EXPECT_EQ(OvResetCommandLog(), (Log{L"Made reset", L"Execute reset", L"Capture reset", L"Release reset"}));
    EXPECT_EQ(log.back(), L"Release a");
    // The test's own transmitter reference has to go as well before the lock count is compared, or
    // the object would outlive the control.
    transmitter = KVTComPtr<IDataChangeCommandTransmitter2>();
    control->Release();
    EXPECT_EQ(OvModuleLockCount(), before);
}

// ---- view commands ----

// The control as the view commands reach it: its private interface and
// members by name.
class RecordingViewer : public KVTComObject<IDispatch, IOvEnsembleViewerPrivate, IOvViewer> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    // Any name resolves: it gets the next free index as its id and is stored there, so the first
    // name asked for is 0 and the next is 1. A name asked for twice gets two ids with the same
    // text, which Invoke treats alike.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        for (UINT at = 0; at < count; ++at) {
            ids[at] = static_cast<DISPID>(_names.size());
            _names.emplace_back(names[at]);
        }
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        // at() throws for an id that was not handed out by GetIDsOfNames.
        std::wstring line = _names.at(static_cast<std::size_t>(id));
        // Strings and booleans are added to the line and other argument types are left out, so a
        // call with VARIANT_FALSE reads "SetSaveHistoryOnLoad 0".
        for (const VARIANT& argument : OvOrderedArguments(params)) {
            if (argument.vt == VT_BSTR)
                line += L" " + TextOf(argument.bstrVal);
            else if (argument.vt == VT_BOOL)
                line += L" " + std::to_wstring(argument.boolVal);
        }
        calls.push_back(line);
        // Whatever the property's name, a get is answered with sourcePath. The string is newly
        // allocated, and the caller has to free it.
        if ((flags & DISPATCH_PROPERTYGET) != 0 && result != nullptr) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(sourcePath.c_str());
        }
        return S_OK;
    }
    HRESULT ViewerState_CObject(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_CObject(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_ReservedProperty20(VARIANT*) override { return E_NOTIMPL; }

    std::vector<std::wstring> calls;
    std::wstring sourcePath = L"C:/host/view.kvt";

private:
    std::vector<std::wstring> _names;
};

struct ViewCommandTest : ::testing::Test {
    ControlEnvironment environment;
    KVTComPtr<RecordingViewer> viewer =
        KVTComPtr<RecordingViewer>::adopt(KVTComObject<IDispatch>::Create<RecordingViewer>());
    KVTComPtr<OvHostApplicationStandIn> host =
        KVTComPtr<OvHostApplicationStandIn>::adopt(KVTComObject<IUnknown>::Create<OvHostApplicationStandIn>());

    ViewCommandTest()
    {
        // Every host object made is this one, so its service handler is read back.
        KVTComPtr<OvHostApplicationStandIn> shared = host;
        // The lambda copies the pointer, so the registration keeps the host object alive until it
        // is replaced.
        KVTRegisterClass(CLSID_OvHostApplication, nullptr, nullptr,
                         [shared](IUnknown*, REFIID iid, void** out) { return shared->QueryInterface(iid, out); });
        auto* history = KVTComObject<IUnknown>::Create<OvViewHistoryStandIn>();
        VARIANT value{};
        value.vt = VT_UNKNOWN;
        value.punkVal = history;
        host->services->answer(12, value);
        // Gives back the reference that came from Create, after the value has been handed over and
        // not before.
        history->Release();
    }
    ~ViewCommandTest() override { OvRegisterHostApplicationStandIn(); }

    template <class T>
    KVTComPtr<IDataChangeCommand> make()
    {
        KVTComPtr<IDataChangeCommand> command;
        const HRESULT made = OvCreateObject<T, IDataChangeCommand>(nullptr, IID_IDataChangeCommand, command.outVoid());
        EXPECT_EQ(made, S_OK);
        return command;
    }
    // Parameter 1 is the viewer, passed as a bare address. The cast decides which base the address
    // belongs to: byref is a void pointer, and the viewer's several interfaces lie at different
    // addresses.
    void giveControl(IDataChangeCommand* command)
    {
        VARIANT address{};
        address.vt = VT_BYREF;
        address.byref = static_cast<IDispatch*>(viewer.get());
        EXPECT_EQ(command->put_Param(1, &address), S_OK);
    }
    static void putDirection(IDataChangeCommand* command, LONG direction)
    {
        VARIANT value{};
        value.vt = VT_I4;
        value.lVal = direction;
        EXPECT_EQ(command->put_Param(2, &value), S_OK);
    }
};

TEST_F(ViewCommandTest, HistoryStepsByDirection)
{
    auto command = make<CViewHistoryCmd>();
    // Without a control the command succeeds and does nothing; even the host is not asked.
    EXPECT_EQ(command->Execute(nullptr), S_OK);
    EXPECT_TRUE(viewer->calls.empty());
    EXPECT_TRUE(host->services->requests.empty());
    giveControl(command.get());
    // 0 steps back and another value steps forward; 7 shows that the test is for zero and not for
    // 1.
    const std::pair<LONG, const wchar_t*> cases[] = {{0, L"_GoBack"}, {1, L"_GoForward"}, {7, L"_GoForward"}};
    for (const auto& [direction, step] : cases) {
        viewer->calls.clear();
        putDirection(command.get(), direction);
        EXPECT_EQ(command->Execute(nullptr), S_OK);
        EXPECT_EQ(viewer->calls, (std::vector<std::wstring>{L"SetSaveHistoryOnLoad 0", step, L"Invalidate"}));
    }
    // With the host's viewer the document name follows its source path.
    host->services->viewer = KVTComPtr<IUnknown>(static_cast<IDispatch*>(viewer.get()));
    viewer->calls.clear();
    command->Execute(nullptr);
    EXPECT_EQ(viewer->calls, (std::vector<std::wstring>{L"SetSaveHistoryOnLoad 0", L"_GoForward", L"SourcePath",
                                                        L"DocumentName C:/host/view.kvt", L"Invalidate"}));
    host->services->viewer = KVTComPtr<IUnknown>();
    // Four requests for the history: three from the loop and one from the run with the host's
    // viewer. The first Execute, without a control, added none.
    EXPECT_EQ(host->services->requests, (std::vector<LONG>{12, 12, 12, 12}));
}

// A capture made before Execute is accepted but does not make Restore possible. After Execute a
// new capture stores the context's description and view, and Restore hands both back.
TEST_F(ViewCommandTest, RestoreNeedsACaptureAfterExecute)
{
    auto command = make<CViewHistoryCmd>();
    auto context = KVTComPtr<OvCommandContextStandIn>::adopt(KVTComObject<IUnknown>::Create<OvCommandContextStandIn>());
    EXPECT_EQ(command->CaptureViewState(nullptr), E_FAIL);
    EXPECT_EQ(command->CaptureViewState(context.get()), S_OK);
    command->Execute(nullptr);
    EXPECT_EQ(command->RestoreViewState(context.get()), E_FAIL);
    context->description = L"sheet 2";
    context->view = L"0,0,10,10";
    EXPECT_EQ(command->CaptureViewState(context.get()), S_OK);
    EXPECT_EQ(command->RestoreViewState(nullptr), E_FAIL);
    EXPECT_EQ(command->RestoreViewState(context.get()), S_OK);
    EXPECT_EQ(context->calls.back(), L"Restore sheet 2|0,0,10,10");
}

TEST_F(ViewCommandTest, Parameters)
{
    auto command = make<CViewHistoryCmd>();
    KVTVariant out;
    EXPECT_EQ(command->get_Param(2, &out), E_FAIL);
    putDirection(command.get(), 4);
    // A second put on the same index replaces the first value, so 5 is read back and not 4.
    putDirection(command.get(), 5);
    EXPECT_EQ(command->get_Param(2, &out), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 5);
    int anything = 0;
    VARIANT address{};
    address.vt = VT_BYREF;
    address.byref = &anything;
    EXPECT_EQ(command->put_Param(9, &address), S_OK);
    // A plain VARIANT is enough here: an address passed by reference owns nothing that would need
    // clearing.
    VARIANT back{};
    EXPECT_EQ(command->get_Param(9, &back), S_OK);
    EXPECT_EQ(back.vt, VT_BYREF);
    EXPECT_EQ(back.byref, &anything);
    KVTBstr text(L"kept");
    VARIANT value{};
    value.vt = VT_BSTR;
    value.bstrVal = text.get();
    EXPECT_EQ(command->put_Param(3, &value), S_OK);
    KVTVariant copy;
    EXPECT_EQ(command->get_Param(3, &copy), S_OK);
    // The string read back is a separate allocation from the one put in, so each holder can free
    // its own.
    EXPECT_NE(copy.bstrVal, text.get());
    EXPECT_EQ(TextOf(copy.bstrVal), L"kept");
}

TEST_F(ViewCommandTest, FixedAnswers)
{
    auto command = make<CViewNewWindowCmd>();
    VARIANT_BOOL flag = 0;
    EXPECT_EQ(command->get_Chatter(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(command->get_UndoKiller(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(command->get_IsDirtying(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(command->get_Chatter(nullptr), E_FAIL);
    VARIANT pages{};
    pages.vt = VT_I4;
    pages.lVal = 42;
    // The variant keeps the type and number it came with: the call succeeds without writing to it.
    EXPECT_EQ(command->get_AffectedPages(&pages), S_OK);
    EXPECT_EQ(pages.vt, VT_I4);
    EXPECT_EQ(pages.lVal, 42);
    EXPECT_EQ(command->Undo(nullptr), S_OK);
    EXPECT_EQ(command->Redo(nullptr), S_OK);
}

TEST_F(ViewCommandTest, NewWindowAsksTheHost)
{
    auto command = make<CViewNewWindowCmd>();
    giveControl(command.get());
    // With the class unregistered no host can be made. Execute still returns S_OK, but no service
    // is requested until the class is registered again.
    KVTUnregisterClass(CLSID_OvHostApplication);
    EXPECT_EQ(command->Execute(nullptr), S_OK);
    EXPECT_TRUE(host->services->requests.empty());
    KVTComPtr<OvHostApplicationStandIn> shared = host;
    KVTRegisterClass(CLSID_OvHostApplication, nullptr, nullptr,
                     [shared](IUnknown*, REFIID iid, void** out) { return shared->QueryInterface(iid, out); });
    EXPECT_EQ(command->Execute(nullptr), S_OK);
    EXPECT_EQ(host->services->requests, std::vector<LONG>{14});
    EXPECT_TRUE(viewer->calls.empty());
}

} // namespace
