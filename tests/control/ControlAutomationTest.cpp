/*
 * Tests the members that a host or a script uses on the viewer control: properties, calls by name,
 * stored preferences, hyperlink events, sections passed by address and history. A test makes a
 * bare control with MakeControl(), or calls create() to get a window and presenters too, and
 * several check how an answer changes between the two. What reaches the presenters is read from
 * the fixture's log, and what reaches the host from its recording viewer. Preferences are written
 * to the registry before the control loads them, since window creation and LoadPreferences read
 * them at that moment.
 */
#include "support/WindowFixture.h"

#include "EnsembleViewer/control/ControlQueue.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/shell/RegistrySettings.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace KVTTest;

namespace {

struct ControlAutomation : WindowFixture {
    // The lines of the presenters' "setting" calls.
    std::vector<std::string> settings() const
    {
        // The dot and the space around the word keep other logged calls, such as ".setPaperColor
        // ", out of the result.
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.find(".setting ") != std::string::npos)
                out.push_back(line);
        return out;
    }
    // Entries of the map can be null, so they are left out. Tests compare this number with the
    // number of logged calls, expecting one for each existing presenter.
    std::size_t presenterCount() const
    {
        return static_cast<std::size_t>(std::count_if(control->m_presenters.begin(), control->m_presenters.end(),
                                                      [](const auto& entry) { return entry.second != nullptr; }));
    }
};

// Builds the end of a log line, the part that is the same for each presenter: the setting as its
// integer value, then the new value.
std::string Setting(OvViewerSetting setting, long long value)
{
    return ".setting " + std::to_string(static_cast<int>(setting)) + " " + std::to_string(value);
}

// Compares only the endings, since a line starts with something that differs by presenter. An
// empty list counts as true, so the tests check the number of lines as well.
bool AllEndWith(const std::vector<std::string>& lines, const std::string& tail)
{
    return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
        // The length is tested first because the subtraction is unsigned and would wrap around for
        // a line shorter than the tail.
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    });
}

} // namespace

TEST_F(ControlAutomation, HyperlinksEnabledTellsThePresentersOnlyOfAChange)
{
    ASSERT_NE(create(), nullptr);
    ASSERT_GT(presenterCount(), 0u);
    // Drops what was logged during creation, so that only the puts below are counted.
    log.clear();
    EXPECT_EQ(control->put_HyperlinksEnabled(VARIANT_FALSE), S_OK);
    EXPECT_EQ(settings().size(), presenterCount());
    EXPECT_TRUE(AllEndWith(settings(), Setting(OvViewerSetting::HyperlinksEnabled, 0)));
    EXPECT_EQ(control->put_HyperlinksEnabled(VARIANT_FALSE), S_OK);
    EXPECT_EQ(control->put_HyperlinksEnabled(1), S_OK) << "1 is not VARIANT_TRUE: false, unchanged";
    // The count is still that of the first put: neither repeating false nor passing 1 told the
    // presenters anything.
    EXPECT_EQ(settings().size(), presenterCount());
    VARIANT_BOOL on = VARIANT_TRUE;
    EXPECT_EQ(control->get_HyperlinksEnabled(&on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
    EXPECT_EQ(control->put_HyperlinksEnabled(VARIANT_TRUE), S_OK);
    // The log was not cleared in between, so the second real change brings the total to two calls
    // per presenter.
    EXPECT_EQ(settings().size(), 2 * presenterCount());
}

TEST_F(ControlAutomation, PaperColorFollowsAsPublished)
{
    ASSERT_NE(create(), nullptr);
    // The mode is switched on before the log is cleared, so the calls counted next come from
    // put_PaperColor alone.
    EXPECT_EQ(control->put_PaperColorAsPublished(VARIANT_TRUE), S_OK);
    auto paperCalls = [this] {
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.find(".setPaperColor ") != std::string::npos)
                out.push_back(line);
        return out;
    };
    log.clear();
    EXPECT_EQ(control->put_PaperColor(0x123456), S_OK);
    EXPECT_EQ(paperCalls().size(), presenterCount());
    // While the colour is as published, the presenters are sent 0x01000000 in place of the new
    // colour. The control keeps 0x123456 all the same and sends it once the mode is switched off.
    EXPECT_TRUE(AllEndWith(paperCalls(), " " + std::to_string(0x01000000)));
    log.clear();
    EXPECT_EQ(control->put_PaperColorAsPublished(VARIANT_FALSE), S_OK);
    EXPECT_EQ(paperCalls().size(), presenterCount());
    EXPECT_TRUE(AllEndWith(paperCalls(), " " + std::to_string(0x123456)));
    COLORREF color = 0;
    EXPECT_EQ(control->get_PaperColor(&color), S_OK);
    EXPECT_EQ(color, 0x123456u);
    EXPECT_EQ(control->get_PaperColor(nullptr), E_INVALIDARG);
}

TEST_F(ControlAutomation, MembersNotProvided)
{
    control = MakeControl();
    // A missing result pointer is reported before the missing feature: the same getter gives
    // E_INVALIDARG for null and E_NOTIMPL otherwise.
    IDispatch* markups = nullptr;
    EXPECT_EQ(control->get_Markups(VARIANT{}, &markups), E_NOTIMPL);
    EXPECT_EQ(control->get_Markups(VARIANT{}, nullptr), E_INVALIDARG);
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(control->get_ObjectSelectionEnabled(&on), E_NOTIMPL);
    EXPECT_EQ(control->get_ObjectSelectionEnabled(nullptr), E_INVALIDARG);
    EXPECT_EQ(control->put_ObjectSelectionEnabled(VARIANT_TRUE), E_NOTIMPL);
    KVTVariant objects;
    EXPECT_EQ(control->get_ObjectsSelected(&objects), E_NOTIMPL);
    EXPECT_EQ(control->put_ObjectsSelected(VARIANT{}), E_NOTIMPL);
}

TEST_F(ControlAutomation, UserInterfaceAndMarkupsGoThroughTheirCommands)
{
    // Connecting comes before create() so that the sink can hear the commands the control offers.
    connect();
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(control->put_UserInterfaceEnabled(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(command(L"CONTEXTMENU").enabled);
    EXPECT_EQ(control->put_UserInterfaceEnabled(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(command(L"CONTEXTMENU").enabled);

    sink->lines.clear();
    // Both puts are turned into a MARKUPS command. VARIANT_TRUE sends 65537, which is 0x10000 + 1;
    // the plain 1 is not VARIANT_TRUE and sends 65536, with the lowest bit clear.
    EXPECT_EQ(control->put_MarkupsVisible(VARIANT_TRUE), S_OK);
    EXPECT_EQ(control->put_MarkupsVisible(1), S_OK);
    const std::vector<std::wstring> offered = heardStarting(L"ExecuteCommandEx MARKUPS");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_NE(offered[0].find(L"65537"), std::wstring::npos) << std::string(offered[0].begin(), offered[0].end());
    EXPECT_NE(offered[1].find(L"65536"), std::wstring::npos) << std::string(offered[1].begin(), offered[1].end());
}

TEST_F(ControlAutomation, GradientBackgroundKeepsABooleanAndPassesTheValueOn)
{
    ASSERT_NE(create(), nullptr);
    // VARIANT_TRUE is -1, so 1 is stored as false and read back that way, while the presenters
    // receive the 1 exactly as it was given.
    EXPECT_EQ(control->put_GradientBackgroundEnabled(1), S_OK);
    VARIANT_BOOL on = VARIANT_TRUE;
    EXPECT_EQ(control->get_GradientBackgroundEnabled(&on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
    for (auto& [type, presenter] : control->m_presenters) {
        if (presenter != nullptr) {
            EXPECT_EQ(dynamic_cast<RecordingPresenter*>(presenter)->gradient, 1);
        }
    }
}

TEST_F(ControlAutomation, ViewerProxiesAreMadeOnceAndTheCanvasStartsEmpty)
{
    control = MakeControl();
    // Without a window the property still succeeds and gives a 64-bit zero, so callers must check
    // the value and not just the result code.
    KVTVariant window;
    EXPECT_EQ(control->get_ClientWindow(&window), S_OK);
    EXPECT_EQ(window.vt, VT_UI8);
    EXPECT_EQ(window.ullVal, 0u);
    VARIANT_BOOL empty = VARIANT_FALSE;
    EXPECT_EQ(control->get_CanvasEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);

    KVTComPtr<IDispatch> first;
    KVTComPtr<IDispatch> second;
    // The second request must return the very object of the first, so a script can keep either
    // one. The document handler is a separate object.
    ASSERT_EQ(control->get_Viewer(first.out()), S_OK);
    ASSERT_EQ(control->get_Viewer(second.out()), S_OK);
    EXPECT_EQ(first.get(), second.get());
    KVTComPtr<IDispatch> handler;
    ASSERT_EQ(control->get_DocumentHandler(handler.out()), S_OK);
    EXPECT_NE(static_cast<IUnknown*>(handler.get()), static_cast<IUnknown*>(first.get()));
    EXPECT_EQ(control->get_Viewer(nullptr), E_INVALIDARG);
}

TEST_F(ControlAutomation, MembersByName)
{
    control = MakeControl();
    IDispatch* dispatch = static_cast<IDispatch*>(control);
    // The name is found whatever its case: the put uses "backcolor", the get "BackColor", and both
    // reach the same member.
    VARIANT color{};
    color.vt = VT_I4;
    color.lVal = 0x00ABCDEF;
    EXPECT_EQ(OvCallMember(dispatch, L"backcolor", OvPut, &color, 1, nullptr), S_OK);
    EXPECT_EQ(control->m_backColor, 0x00ABCDEFu);
    KVTVariant read;
    EXPECT_EQ(OvCallMember(dispatch, L"BackColor", OvGet, nullptr, 0, &read), S_OK);
    EXPECT_EQ(read.vt, VT_I4);
    EXPECT_EQ(read.lVal, 0x00ABCDEF);
    // A get without a place for its result is an invalid argument, not a call whose answer is
    // dropped.
    EXPECT_EQ(OvCallMember(dispatch, L"BackColor", OvGet, nullptr, 0, nullptr), E_INVALIDARG);
    // Two different failures: a name the control does not know, and a known member that cannot be
    // put.
    EXPECT_EQ(OvCallMember(dispatch, L"NoSuchMember", OvGet, nullptr, 0, &read), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(OvCallMember(dispatch, L"IsClassicKVT", OvPut, &color, 1, nullptr), DISP_E_MEMBERNOTFOUND);
    // A null text cannot be converted to a number, so the put is refused as a type mismatch.
    VARIANT text{};
    text.vt = VT_BSTR;
    text.bstrVal = nullptr;
    EXPECT_EQ(OvCallMember(dispatch, L"PanIncrement", OvPut, &text, 1, nullptr), DISP_E_TYPEMISMATCH);
}

// ---- preferences ----

namespace {

// A value that cannot be read comes back as 0xDEADBEEF, so a missing entry fails the comparison
// instead of passing for zero. EXPECT is used here because ASSERT does not compile in a function
// that returns a value.
DWORD Stored(const wchar_t* name)
{
    OvRegistryKey key;
    EXPECT_EQ(OpenUserInterfaceKey(key, L"Orvane KVT Viewer"), 0);
    DWORD value = 0;
    return key.QueryDWORDValue(name, value) == 0 ? value : 0xDEADBEEF;
}

// Has to run before the control loads its preferences, since a later change is not seen until the
// next load.
void Store(const wchar_t* name, DWORD value)
{
    OvRegistryKey key;
    ASSERT_EQ(OpenUserInterfaceKey(key, L"Orvane KVT Viewer"), 0);
    ASSERT_EQ(key.SetDWORDValue(name, value), 0);
}

} // namespace

TEST_F(ControlAutomation, PreferencesDefaultsOfAnEmptyKey)
{
    control = MakeControl();
    EXPECT_EQ(control->LoadPreferences(), 0);
    EXPECT_EQ(control->m_backColor, 0x787878u);
    EXPECT_EQ(control->m_paperColor, 0x01000000u);
    // Read as COLORREFs, whose lowest byte is red, the default highlight 0x0000FF is red and the
    // default selection 0xFF0000 is blue.
    EXPECT_EQ(control->m_objectHighlightColor, 0x0000FFu);
    EXPECT_EQ(control->m_objectSelectionColor, 0xFF0000u);
    EXPECT_EQ(control->m_objectHighlighting, VARIANT_TRUE);
    EXPECT_EQ(control->m_paperColorAsPublished, VARIANT_TRUE);
    EXPECT_FALSE(control->m_singleClickHyperlinks);
    EXPECT_TRUE(control->m_hyperlinkTooltips);
    EXPECT_EQ(control->m_hyperlinkHighlightColor, 0xFF9900u);
    EXPECT_TRUE(control->m_markupStatusHighlights);
    EXPECT_EQ(control->m_gradientBackgroundColor, 0xCCCCCCu);
    EXPECT_TRUE(control->m_gradientBackground);
    // Loading also writes: the missing number of digits is stored in the key as 255.
    EXPECT_EQ(Stored(L"2D Dim Decimal Digits"), 255u);
}

TEST_F(ControlAutomation, PreferencesStoredValues)
{
    // An entry that exists is kept as it is: the 3 is still in the key after loading, not replaced
    // by the default.
    Store(L"2D Dim Decimal Digits", 3);
    Store(L"Single Click Hyperlink", 2);
    Store(L"Use Gradient Background", 0);
    Store(L"Paper Color", 0x00102030);
    Store(L"Paper Color As Published", 0);
    {
        // Two bytes of data: no colour.
        OvRegistryKey key;
        ASSERT_EQ(OpenUserInterfaceKey(key, L"Orvane KVT Viewer"), 0);
        // The entry claims to be a REG_DWORD but has only two bytes, so a reader that trusts the
        // type alone would take in a partial number.
        const WORD shortData = 0x1234;
        ASSERT_EQ(RegSetValueExW(key.handle(), L"Background Color", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&shortData), sizeof(shortData)),
                  0);
    }
    control = MakeControl();
    // A value other than the default shows that loading overwrites the field. An unusable entry
    // resets the colour to the default rather than leaving the earlier one.
    control->m_backColor = 0x010101;
    EXPECT_EQ(control->LoadPreferences(), 0);
    EXPECT_EQ(Stored(L"2D Dim Decimal Digits"), 3u);
    EXPECT_TRUE(control->m_singleClickHyperlinks) << "2 counts as true";
    EXPECT_FALSE(control->m_gradientBackground);
    EXPECT_EQ(control->m_paperColor, 0x00102030u);
    EXPECT_EQ(control->m_paperColorAsPublished, VARIANT_FALSE);
    EXPECT_EQ(control->m_backColor, 0x787878u) << "data not four bytes long is missing";
}

TEST_F(ControlAutomation, ApplyPreferencesWithoutAHostViewerReloadsAndFails)
{
    control = MakeControl();
    // The reload comes before the step that needs a host viewer, so the stored colour is in force
    // although the call reports E_FAIL.
    Store(L"Background Color", 0x00111111);
    EXPECT_EQ(control->ApplyPreferences(), E_FAIL);
    EXPECT_EQ(control->m_backColor, 0x00111111u);
}

TEST_F(ControlAutomation, WindowCreationLoadsThePreferences)
{
    Store(L"Object Selected Color", 0x00445566);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(control->m_objectSelectionColor, 0x00445566u);
}

// ---- hyperlinks, the host's file name, sections by address ----

namespace {

// Claims a link by setting Handled on the argument object that comes with the event. It overrides
// OnOverURL alone, so other events keep the behaviour of HandlingSink.
class ClaimingOverUrl : public HandlingSink {
public:
    HRESULT OnOverURL(INT, INT, IDispatch*, IUnknown* handled) override
    {
        KVTComPtr<IOvEventArgs> args;
        if (handled != nullptr && SUCCEEDED(handled->QueryInterface(IID_IOvEventArgs, args.outVoid())))
            args->put_Handled(VARIANT_TRUE);
        return S_OK;
    }
};

} // namespace

TEST_F(ControlAutomation, HyperlinkTrafficAsksTheContainer)
{
    control = MakeControl();
    // S_FALSE means that no listener claimed the event; S_OK means that one set Handled.
    EXPECT_EQ(control->DoOverURL(1, 2, nullptr), S_FALSE) << "nobody listening";
    EXPECT_EQ(control->DoLeaveURL(1, 2, nullptr), S_FALSE);
    // This raw pointer owns the reference from Create, which the Release at the end gives back.
    // Unadvise comes first so that the control has let go of the sink by then.
    auto* claiming = KVTComObject<IOvViewerEvents>::Create<ClaimingOverUrl>();
    KVTComPtr<IConnectionPoint> point;
    ASSERT_EQ(control->FindConnectionPoint(IID_IOvViewerEvents, point.out()), S_OK);
    DWORD claimCookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IOvViewerEvents*>(claiming), &claimCookie), S_OK);
    EXPECT_EQ(control->DoOverURL(1, 2, nullptr), S_OK);
    // The connected sink claims only the pointer passing over a link, so executing one is still
    // unclaimed.
    EXPECT_EQ(control->DoExecuteURL(nullptr, 0), S_FALSE);
    point->Unadvise(claimCookie);
    claiming->Release();
}

TEST_F(ControlAutomation, FileNameOfTheHost)
{
    ASSERT_NE(create(), nullptr);
    // Empties the message queue, so that the one title message counted at the end can only come
    // from put_fileName.
    Pump();
    KVTBstr name(L"/data/plan.kvt");
    control->put_fileName(name.get());
    // One put has four effects: two of the control's source strings, the host viewer's file name
    // and a queued request to set the title, which the test leaves undelivered.
    EXPECT_EQ(TextOf(control->m_sourceStrings[1]), L"/data/plan.kvt");
    EXPECT_EQ(TextOf(control->m_sourceStrings[2]), L"/data/plan.kvt");
    EXPECT_EQ(host->viewer->fileName, L"/data/plan.kvt");
    EXPECT_EQ(QueuedMessages(window, WM_VIEWER_SETTITLE, WM_VIEWER_SETTITLE), 1);
}

TEST_F(ControlAutomation, LoadSectionTakesOnlyListedSections)
{
    control = MakeControl();
    // A real section with a valid address that was never entered in m_sectionsByName. The address
    // alone is not enough; it has to be one the control lists.
    RecordingSection foreign(log, "X", KVTCore::KVTString(L"com.orvane.kvt.lamina"));
    // Any non-null address serves here, as the call must be refused before the loader is used as
    // an object.
    int loader = 0;
    VARIANT section{};
    section.vt = VT_BYREF;
    section.byref = &foreign;
    VARIANT load{};
    load.vt = VT_BYREF;
    load.byref = &loader;
    EXPECT_EQ(control->LoadSection(&section, &load, VARIANT_TRUE), E_INVALIDARG) << "not one of the control's";
    section.vt = VT_BYREF | VT_I4;
    EXPECT_EQ(control->LoadSection(&section, &load, VARIANT_TRUE), E_INVALIDARG);
    section.vt = VT_BYREF;
    load.byref = nullptr;
    EXPECT_EQ(control->LoadSection(&section, &load, VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(control->LoadSection(nullptr, &load, VARIANT_TRUE), E_INVALIDARG);
}

TEST_F(ControlAutomation, LoadSectionRefusesTheControlsOwnLoader)
{
    control = MakeControl();
    RecordingSection listed(log, "S1", KVTCore::KVTString(L"com.orvane.kvt.lamina"));
    // Listing the section makes that argument acceptable, so the refusal can only be due to the
    // loader.
    control->m_sectionsByName.emplace(KVTCore::KVTString(L"S1"), &listed);
    auto* own = new RecordingSectionLoader(log, "L1");
    control->m_sectionLoader = own;
    VARIANT section{};
    section.vt = VT_BYREF;
    section.byref = &listed;
    VARIANT load{};
    load.vt = VT_BYREF;
    // The cast comes before the address loses its type: a base class can lie at a different
    // address than the whole object, and the receiver reads it back as a SectionLoader.
    load.byref = static_cast<SectionLoader*>(own);
    // Unthreaded, so that a load let through shows at once.
    EXPECT_EQ(control->LoadSection(&section, &load, VARIANT_FALSE), E_INVALIDARG);
    EXPECT_EQ(control->m_sectionLoader, own) << "still the control's, not run";
    // rfind from position 0 tests whether the line starts with "L1.". A loader that had run would
    // have logged such a line.
    for (const std::string& line : log.lines())
        EXPECT_NE(line.rfind("L1.", 0), 0u) << "begun: " << line;
    // The section is a local object and dies before the fixture's control, so the map must not
    // keep its address.
    control->m_sectionsByName.clear();
}

TEST_F(ControlAutomation, DocumentReadyAndDocumentType)
{
    control = MakeControl();
    VARIANT_BOOL ready = VARIANT_TRUE;
    EXPECT_EQ(control->DocumentReady(&ready), S_OK);
    EXPECT_EQ(ready, VARIANT_FALSE);
    // Starts from a non-null pointer so that the null written by the getter is noticed. The
    // pointer is never used as a string.
    BSTR type = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(control->get_DocumentType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    IDispatch* menu = nullptr;
    // The control has no menu of its own at this point, and the getter fails instead of making
    // one.
    EXPECT_EQ(control->get_ContextMenu(&menu), E_FAIL);
}

TEST_F(ControlAutomation, HistoryGoesToTheHostViewer)
{
    control = MakeControl();
    EXPECT_EQ(control->_GoBack(), E_FAIL) << "no host viewer";
    ASSERT_NE(create(), nullptr);
    // Forgets the calls that creation made to the host, so that the final list holds only those of
    // this test.
    host->viewer->calls.clear();
    EXPECT_EQ(control->_GoBack(), S_OK);
    EXPECT_EQ(control->_GoForward(), S_OK);
    // Fails in the control itself: the list checked below has no entry for it.
    EXPECT_EQ(control->_SaveHistory(), E_FAIL) << "no section has loaded";
    EXPECT_EQ(host->viewer->calls, (std::vector<std::wstring>{L"_GoBack", L"_GoForward"}));
}

TEST_F(ControlAutomation, ConfigurationFolderIsKeptUntilWindowCreation)
{
    control = MakeControl();
    KVTBstr first;
    // The answer is kept in the control's own string, which the test replaces below with a marker
    // that a real lookup would not give.
    ASSERT_EQ(control->get_ConfigDir(first.out()), S_OK);
    const std::wstring folder = TextOf(first.get());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'/');
    // What is known is answered again without a lookup.
    SysFreeString(control->m_parameterStrings[3]);
    control->m_parameterStrings[3] = SysAllocString(L"/kept/");
    KVTBstr kept;
    ASSERT_EQ(control->get_ConfigDir(kept.out()), S_OK);
    EXPECT_EQ(TextOf(kept.get()), L"/kept/");
    // Creating the window discards the kept folder, so the next call looks it up again and finds
    // the real one, not the marker.
    ASSERT_NE(create(), nullptr);
    KVTBstr again;
    ASSERT_EQ(control->get_ConfigDir(again.out()), S_OK);
    EXPECT_EQ(TextOf(again.get()), folder);
}

TEST_F(ControlAutomation, AddressesForInProcessCallers)
{
    control = MakeControl();
    KVTVariant address;
    address.vt = VT_I4;
    // The two getters treat the caller's variant differently on S_FALSE: this one leaves it alone,
    // while get_Presenter_CObject empties it.
    EXPECT_EQ(control->get_Document_CObject(&address), S_FALSE);
    EXPECT_EQ(address.vt, VT_I4) << "left untouched without a document";
    EXPECT_EQ(control->get_Presenter_CObject(&address), S_FALSE);
    EXPECT_EQ(address.vt, VT_EMPTY);
    EXPECT_EQ(control->FindPresenter_CObject(KVTBstr(L"com.orvane.kvt.lamina").get(), &address), E_FAIL);
    ASSERT_NE(create(), nullptr);
    // The temporary string lives until the end of the full expression, so it is still valid during
    // the call.
    EXPECT_EQ(control->FindPresenter_CObject(KVTBstr(L"com.orvane.kvt.lamina").get(), &address), S_OK);
    // The result is a bare address without a reference of its own: clearing a VT_BYREF variant
    // frees nothing. It is usable only inside this process and while the control keeps the
    // presenter.
    EXPECT_EQ(address.vt, VT_BYREF);
    EXPECT_EQ(address.byref, control->presenterByName(KVTCore::KVTString(L"com.orvane.kvt.lamina")));
    EXPECT_EQ(control->get_Editor_CObject(nullptr), E_INVALIDARG);
}
