#include "EnsembleViewer/shell/HostStandIns.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Files.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Copies the text and frees the BSTR, so the caller's pointer is dead afterwards. Null gives an
// empty string, and SysFreeString accepts null as well.
std::wstring Take(BSTR text)
{
    std::wstring out = text != nullptr ? text : L"";
    SysFreeString(text);
    return out;
}

// True for a folder as well as for a file, since the kind is not looked at.
bool Exists(const std::wstring& path)
{
    struct stat info;
    return stat(KVTPlatform::NativePath(path).c_str(), &info) == 0;
}

// The extra template keyword is needed because Create is looked up in a type that depends on T.
// The caller ends the object's life with Release.
template <class T, class... Args>
T* Make(Args&&... args)
{
    return T::template Create<T>(std::forward<Args>(args)...);
}

} // namespace

TEST(HostStandIns, HostApplicationServicesAndViewerKeepCallOrder)
{
    auto* host = Make<OvHostApplicationStandIn>();
    KVTVariant window;
    window.vt = VT_UI8;
    window.ullVal = 0x1234;
    // Scripts the reply to request 16. Request 5 has no reply and gives E_NOTIMPL, yet both
    // numbers end up in the request log.
    host->services->answer(16, window);

    IOvServiceHandler* services = nullptr;
    ASSERT_EQ(host->ServiceHandler(nullptr, &services), S_OK);
    KVTVariant answer;
    EXPECT_EQ(services->RequestService(16, &answer), S_OK);
    EXPECT_EQ(answer.vt, VT_UI8);
    EXPECT_EQ(answer.ullVal, 0x1234u);
    EXPECT_EQ(services->RequestService(5, &answer), E_NOTIMPL);
    EXPECT_EQ(host->services->requests, (std::vector<LONG>{16, 5}));
    services->Release();

    auto* control = Make<OvEventArgsStandIn>();
    IOvKvtViewer* viewer = nullptr;
    ASSERT_EQ(host->AttachViewer(control, &viewer), S_OK);
    IUnknown* object = nullptr;
    EXPECT_EQ(host->ObjectForViewer(control, &object), S_OK);
    EXPECT_NE(object, nullptr);
    object->Release();
    EXPECT_EQ(host->ObjectForViewer(nullptr, &object), E_FAIL);

    BSTR name = nullptr;
    ASSERT_EQ(viewer->get_ProductName(&name), S_OK);
    EXPECT_EQ(Take(name), L"Orvane KVT Viewer");
    KVTVariant history;
    history.vt = VT_I4;
    history.lVal = 3;
    viewer->_GoBack();
    viewer->PutProperty(12, &history);
    BSTR path = SysAllocString(L"/data/a.kvt");
    viewer->put_SourcePath(path);
    SysFreeString(path);
    viewer->ExecuteCommand(27);
    viewer->_GoForward();
    KVTVariant back;
    // Property 12 gives back the 3 stored by PutProperty, while property 40 was never stored and
    // is reported as not found.
    EXPECT_EQ(viewer->GetProperty(12, &back), S_OK);
    EXPECT_EQ(back.lVal, 3);
    EXPECT_EQ(viewer->GetProperty(40, &back), DISP_E_MEMBERNOTFOUND);
    // The log holds actions in call order; reading the product name or a property leaves no entry.
    EXPECT_EQ(host->viewer->calls, (std::vector<std::wstring>{L"_GoBack", L"Property 12", L"SourcePath /data/a.kvt",
                                                              L"Command 27", L"_GoForward"}));
    viewer->Release();
    host->Release();
    control->Release();
}

TEST(HostStandIns, CollectionsAndArguments)
{
    auto* list = Make<OvCollectionStandIn>();
    KVTVariant value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(L"first");
    list->Add(&value);
    // Frees the caller's string. That "first" can still be read from the collection below shows
    // that Add made its own copy.
    VariantClear(&value);
    value.vt = VT_I4;
    value.lVal = 2;
    list->Add(&value);
    LONG count = 0;
    list->get_Count(&count);
    EXPECT_EQ(count, 2);
    KVTVariant index, item;
    // The index arrives as a 16-bit integer and counts from 1, so with two entries 0 and 3 are the
    // nearest values outside.
    index.vt = VT_I2;
    index.iVal = 1;
    ASSERT_EQ(list->Item(index, &item), S_OK);
    EXPECT_EQ(std::wstring(item.bstrVal), L"first");
    for (SHORT outside : {0, 3}) {
        index.iVal = outside;
        EXPECT_EQ(list->Item(index, &item), DISP_E_BADINDEX);
    }
    list->Reset();
    EXPECT_EQ(list->size(), 0u);
    list->Release();

    auto* args = Make<OvEventArgsStandIn>();
    // Starts as true, so the false below must have been written by the call.
    VARIANT_BOOL handled = VARIANT_TRUE;
    args->get_Handled(&handled);
    EXPECT_EQ(handled, VARIANT_FALSE);
    args->put_Handled(VARIANT_TRUE);
    EXPECT_EQ(args->handled, VARIANT_TRUE);
    args->Release();
}

TEST(HostStandIns, UrlService)
{
    auto* urls = Make<OvUrlServiceStandIn>();
    // A relative name replaces the last segment of the base: page.htm gives way to b.kvt. A plain
    // path comes out as a file URL, an empty base leaves an absolute path to stand alone, and a
    // full URL ignores the base.
    struct Case {
        const wchar_t* base;
        const wchar_t* url;
        const wchar_t* resolved;
    } cases[] = {
        {L"http://host/dir/page.htm", L"b.kvt", L"http://host/dir/b.kvt"},
        {L"/data/set/a.kvt", L"b.kvt", L"file:///data/set/b.kvt"},
        {L"", L"/abs/c.kvt", L"file:///abs/c.kvt"},
        {L"/data/a.kvt", L"https://x/y.kvt", L"https://x/y.kvt"},
    };
    for (const Case& c : cases) {
        BSTR base = SysAllocString(c.base), url = SysAllocString(c.url), out = nullptr;
        EXPECT_EQ(urls->Resolve(base, url, &out), S_OK);
        EXPECT_EQ(Take(out), c.resolved);
        SysFreeString(base);
        SysFreeString(url);
    }
    BSTR url = SysAllocString(L"http://host/dir/b.kvt?x=1"), params = SysAllocString(L"page=2"), out = nullptr;
    // The URL already has a query, so the parameters are joined with & and not with a second
    // question mark.
    urls->Combine(url, params, &out);
    EXPECT_EQ(Take(out), L"http://host/dir/b.kvt?x=1&page=2");
    urls->DisplayName(url, &out);
    EXPECT_EQ(Take(out), L"b.kvt");
    BSTR name = SysAllocString(L"Section"), value = SysAllocString(L"a&b");
    // The ampersand in the value becomes %26; unescaped, it would split the value into two
    // parameters.
    urls->AddParameter(params, name, value, &out);
    const std::wstring added = Take(out);
    EXPECT_EQ(added, L"page=2&Section=a%26b");
    BSTR addedText = SysAllocString(added.c_str()), page = SysAllocString(L"PAGE");
    // PAGE removes page=2, so names match without regard to case, and the separator goes too.
    urls->RemoveParameter(addedText, page, &out);
    EXPECT_EQ(Take(out), L"Section=a%26b");
    for (BSTR text : {url, params, name, value, addedText, page})
        SysFreeString(text);
    urls->Release();
}

TEST(HostStandIns, TemporaryFileNamesAreUniqueAndGoWithTheManager)
{
    ASSERT_EQ(OvRegisterTempFileMgrStandIn(), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(L"OvCommon.OvTempFileMgr.1", &clsid), S_OK);
    IOvTempFileMgr* manager = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOvTempFileMgr,
                               reinterpret_cast<void**>(&manager)),
              S_OK);
    std::set<std::wstring> names;
    std::vector<std::wstring> kept;
    BSTR kvt = SysAllocString(L"kvt");
    BSTR prefix = SysAllocString(L"OVR");
    for (int i = 0; i < 20; ++i) {
        BSTR path = nullptr;
        // The two remainders mix the arguments: index 0 has prefix and extension, index 2 the
        // extension alone, and 1 and 3 neither. The checks below pick their files by these
        // indexes.
        ASSERT_EQ(manager->CreateTempFile(i % 4 == 0 ? prefix : nullptr, i % 2 == 0 ? kvt : nullptr, &path), S_OK);
        // Must come before Take, which frees the path.
        kept.push_back(path);
        names.insert(Take(path));
    }
    SysFreeString(kvt);
    SysFreeString(prefix);
    // The set drops duplicates, so a size of 20 means that no name was given out twice.
    EXPECT_EQ(names.size(), 20u);
    EXPECT_TRUE(kept[0].ends_with(L".kvt"));
    EXPECT_NE(kept[0].find(L"/OVR"), std::wstring::npos) << "the prefix begins the name";
    EXPECT_NE(kept[2].find(L"/ovt"), std::wstring::npos);
    EXPECT_TRUE(Exists(kept[1])) << "a plain name is its own file";
    BSTR first = SysAllocString(kept[1].c_str());
    EXPECT_EQ(manager->ReleaseTempFile(first), S_OK);
    // The first release made the manager forget the name, so a second one is refused as an unknown
    // argument.
    EXPECT_EQ(manager->ReleaseTempFile(first), E_INVALIDARG);
    SysFreeString(first);
    EXPECT_FALSE(Exists(kept[1]));
    EXPECT_TRUE(Exists(kept[3]));
    // The last reference goes here, and with it the files nobody released, such as index 3.
    manager->Release();
    EXPECT_FALSE(Exists(kept[3])) << "the rest go with the manager";
    CoUninitialize();
}

TEST(HostStandIns, RecentFilesAreTheHostsSettingsSharedByEveryObject)
{
    CoInitialize(nullptr);
    ASSERT_EQ(OvRegisterHostStandIns(), S_OK);
    OvRecentFilesStandIn::Store& store = OvRecentFilesStandIn::store();
    // The store is static and outlives the objects, so entries from an earlier test would spoil
    // the counts.
    store.reset();
    store.toolbarHidden = VARIANT_TRUE;
    KVTComPtr<IOvRecentFiles> first;
    ASSERT_EQ(CoCreateInstance(CLSID_OvRecentFiles, nullptr, CLSCTX_INPROC_SERVER, IID_IOvRecentFiles,
                               first.outVoid()),
              S_OK);
    for (int i = 1; i <= 9; ++i)
        first->Add(KVTBstr((L"file" + std::to_wstring(i)).c_str()).get());
    // Nine additions into a list of eight leave file9 down to file2. Adding file5 again moves it
    // up without making a duplicate: 5, 9, 8, 7, 6, 4, 3, 2. Position 1 is thus file5 and position
    // 8 file2.
    first->Add(KVTBstr(L"file5").get());
    EXPECT_EQ(first->Add(nullptr), E_INVALIDARG);

    // A separate object sees the entries added through the first one and the flag set directly in
    // the store.
    KVTComPtr<IOvRecentFiles> second;
    ASSERT_EQ(CoCreateInstance(CLSID_OvRecentFiles, nullptr, CLSCTX_INPROC_SERVER, IID_IOvRecentFiles,
                               second.outVoid()),
              S_OK);
    LONG count = 0;
    ASSERT_EQ(second->get_Count(&count), S_OK);
    EXPECT_EQ(count, 8);
    BSTR path = nullptr;
    ASSERT_EQ(second->get_Item(1, &path), S_OK);
    EXPECT_EQ(Take(path), L"file5") << "an entry added again moves to the top";
    ASSERT_EQ(second->get_Item(8, &path), S_OK);
    EXPECT_EQ(Take(path), L"file2") << "the oldest dropped off";
    EXPECT_EQ(second->get_Item(9, &path), E_INVALIDARG);
    EXPECT_EQ(second->get_Item(0, &path), E_INVALIDARG);
    VARIANT_BOOL hidden = VARIANT_FALSE;
    ASSERT_EQ(second->get_ToolbarHidden(&hidden), S_OK);
    EXPECT_EQ(hidden, VARIANT_TRUE);
    ASSERT_EQ(second->get_NavigationBarHidden(&hidden), S_OK);
    EXPECT_EQ(hidden, VARIANT_FALSE);

    // The host viewer is its client site; its view history is property 12.
    KVTComPtr<OvKvtViewerStandIn> viewer = KVTComPtr<OvKvtViewerStandIn>::adopt(
        KVTComObject<IOvKvtViewer>::Create<OvKvtViewerStandIn>());
    KVTComPtr<IOleClientSite> site;
    ASSERT_EQ(viewer->QueryInterface(IID_IOleClientSite, site.outVoid()), S_OK);
    KVTComPtr<IOleObject> object;
    ASSERT_EQ(second->QueryInterface(IID_IOleObject, object.outVoid()), S_OK);
    EXPECT_EQ(object->SetClientSite(site.get()), S_OK);
    // Clears the site again; the log must show both steps, viewer first and null last.
    EXPECT_EQ(object->SetClientSite(nullptr), S_OK);
    EXPECT_EQ(store.calls.back(), L"SetClientSite null");
    EXPECT_EQ(store.calls[store.calls.size() - 2], L"SetClientSite viewer");

    KVTVariant property;
    ASSERT_EQ(viewer->GetProperty(12, &property), S_OK);
    ASSERT_EQ(property.vt, VT_UNKNOWN);
    KVTComPtr<IOvViewHistory> history;
    ASSERT_EQ(property.punkVal->QueryInterface(IID_IOvViewHistory, history.outVoid()), S_OK);
    // Only one of the two flags is changed, and the answer variable holds the opposite value
    // before each call, so a getter that wrote nothing or read the wrong flag would fail.
    viewer->history->atLast = VARIANT_FALSE;
    VARIANT_BOOL answer = VARIANT_TRUE;
    EXPECT_EQ(history->get_AtLast(&answer), S_OK);
    EXPECT_EQ(answer, VARIANT_FALSE);
    EXPECT_EQ(history->get_AtFirst(&answer), S_OK);
    EXPECT_EQ(answer, VARIANT_TRUE);
    EXPECT_EQ(viewer->history->calls, (std::vector<std::wstring>{L"AtLast", L"AtFirst"}));

    store.reset();
    // Lets go of the recent-files objects while their class is still registered and COM is still
    // running.
    first = {};
    second = {};
    object = {};
    OvUnregisterHostStandIns();
    CoUninitialize();
}

TEST(HostStandIns, HostUserInterfaceObjectAndWindowFailAsScripted)
{
    CoInitialize(nullptr);
    ASSERT_EQ(OvRegisterHostStandIns(), S_OK);
    // The script is global, so it is set back to its defaults to give an empty call log and no
    // failures left from elsewhere.
    OvHostUi() = OvHostUiScript{};
    HostUiObject* ui = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_HostUiObject, nullptr, CLSCTX_INPROC_SERVER, IID_HostUiObject,
                               reinterpret_cast<void**>(&ui)),
              S_OK);
    HostWindow* window = nullptr;
    ASSERT_EQ(ui->windowForControl(ui, &window), S_OK);
    BSTR name = nullptr;
    EXPECT_EQ(window->productName(&name), S_OK);
    EXPECT_EQ(std::wstring(name), L"Ensemble Viewer");
    SysFreeString(name);
    OvHostUi().productFails = E_FAIL;
    EXPECT_EQ(window->productName(&name), E_FAIL);
    // The pointer still held the address of the string just freed; a failing call has to null it,
    // or a caller might free it twice.
    EXPECT_EQ(name, nullptr);
    window->Release();

    OvHostUi().windowFails = E_NOINTERFACE;
    // A deliberately wrong pointer that is never used as a window: it shows that the failing call
    // clears its out parameter.
    window = reinterpret_cast<HostWindow*>(ui);
    EXPECT_EQ(ui->windowForViewer(nullptr, &window), E_NOINTERFACE);
    EXPECT_EQ(window, nullptr);
    ui->Release();
    // Failed calls are logged too, which is why productName appears twice, and a null argument is
    // marked in the entry.
    EXPECT_EQ(OvHostUi().calls,
              (std::vector<std::wstring>{L"windowForControl", L"productName", L"productName", L"windowForViewer null"}));

    // This failure hits the creation itself, before there is an object to call.
    OvHostUi().refused = REGDB_E_CLASSNOTREG;
    EXPECT_EQ(CoCreateInstance(CLSID_HostUiObject, nullptr, CLSCTX_INPROC_SERVER, IID_HostUiObject,
                               reinterpret_cast<void**>(&ui)),
              REGDB_E_CLASSNOTREG);
    OvHostUi() = OvHostUiScript{};
    OvUnregisterHostStandIns();
    CoUninitialize();
}

TEST(HostStandIns, HostWindowObjectAnswersTheWindowThatOwnsTheViewer)
{
    auto* host = Make<OvHostApplicationStandIn>();
    KVTComPtr<IOvServiceHandler> services;
    ASSERT_EQ(host->ServiceHandler(nullptr, services.out()), S_OK);
    KVTComPtr<IOleWindow> window = KVTQuery<IOleWindow>(services.get());
    ASSERT_TRUE(window);
    // A made-up handle, so the null check below proves that failure overwrites it.
    HWND answer = reinterpret_cast<HWND>(1);
    EXPECT_EQ(window->GetWindow(&answer), E_FAIL) << "no frame holds the viewer yet";
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(window->GetWindow(nullptr), E_POINTER);

    HWND frame = CreateWindowExW(0, L"STATIC", L"frame", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    // The holder is a child of the frame, as a viewer's window would be, so the test can tell the
    // window answered from its parent.
    HWND holder = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 50, 50, frame, nullptr, nullptr, nullptr);
    ASSERT_NE(holder, nullptr);
    host->services->window = holder;
    ASSERT_EQ(window->GetWindow(&answer), S_OK);
    EXPECT_EQ(answer, holder);
    EXPECT_EQ(GetParent(answer), frame);

    // One object: reached from the host's viewer as well, and back.
    KVTComPtr<IOvServiceHandler> throughViewer = KVTQuery<IOvServiceHandler>(host->viewer->identity());
    KVTComPtr<IOleWindow> again = KVTQuery<IOleWindow>(throughViewer.get());
    ASSERT_TRUE(again);
    // Comparing raw pointers shows that both routes lead to the same interface on one object, not
    // to an equal copy.
    EXPECT_EQ(again.get(), window.get());
    EXPECT_EQ(KVTQuery<IOvServiceHandler>(window.get()).get(), services.get());

    DestroyWindow(frame);
    EXPECT_EQ(window->GetWindow(&answer), E_FAIL) << "a destroyed window is not handed out";
    window = {};
    again = {};
    throughViewer = {};
    services = {};
    host->Release();
}

TEST(HostStandIns, PathNamingGivesTheHostsDisplayNames)
{
    CoInitialize(nullptr);
    ASSERT_EQ(OvRegisterHostStandIns(), S_OK);
    // The list of asked paths is static; clearing it makes the count and the index 2 below refer
    // to this test's calls.
    OvPathNamingStandIn::asked().clear();
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(L"OvCommon.OvPathNaming.1", &clsid), S_OK);
    KVTComPtr<IOvPathNaming> names;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPathNaming, names.outVoid()), S_OK);
    // The scheme is matched in any case and C| is read as C:. A localhost part is dropped, while
    // another host name makes a share path. In web addresses %2F, %5C, %3F and %23 stay, being
    // slash, backslash, question mark and hash. %41 turns into A after a complete character, but
    // stays in %E9%41, where the bytes are no valid UTF-8.
    struct Case {
        const wchar_t* path;
        const wchar_t* shown;
    } cases[] = {
        {L"C:\\d\\a.kvt", L"C:\\d\\a.kvt"},
        {L"/data/My%20File.kvt", L"/data/My%20File.kvt"}, // a plain path is taken as written
        {L"file:///C:/d/My%20File.kvt", L"C:\\d\\My File.kvt"},
        {L"FILE:C|/d/a.kvt", L"C:\\d\\a.kvt"},
        {L"file:///home/u/a%C3%A9.kvt", L"/home/u/a\u00E9.kvt"},
        {L"file://localhost/x/a.kvt", L"/x/a.kvt"},
        {L"file://server/share/a%20b.kvt", L"\\\\server\\share\\a b.kvt"},
        {L"http://h/x/My%20File.kvt?x=1", L"http://h/x/My File.kvt?x=1"},
        // Escapes that would make another folder, query or fragment, control
        // characters and bytes that are no UTF-8 stay as written.
        {L"http://h/a%2Fb%5Cc%3Fd%23e.kvt", L"http://h/a%2Fb%5Cc%3Fd%23e.kvt"},
        {L"https://h/%00%0A%zz%E9%41.kvt", L"https://h/%00%0A%zz%E9%41.kvt"},
        {L"https://h/%F0%9F%98%80%41.kvt", L"https://h/\xD83D\xDE00" L"A.kvt"}, // UTF-16 units
        {L"", L""},
    };
    for (const Case& c : cases) {
        BSTR shown = nullptr;
        EXPECT_EQ(names->DisplayName(KVTBstr(c.path).get(), &shown), S_OK);
        EXPECT_EQ(Take(shown), c.shown) << std::wstring(c.path);
    }
    EXPECT_EQ(OvPathNamingStandIn::asked().size(), std::size(cases));
    // The log keeps the path as it was asked for, not the converted name.
    EXPECT_EQ(OvPathNamingStandIn::asked()[2], L"file:///C:/d/My%20File.kvt");
    EXPECT_EQ(names->DisplayName(nullptr, nullptr), E_POINTER);

    // Each creation is a new object; the host can refuse either step.
    OvPathNamingStandIn::failure = E_ACCESSDENIED;
    // A plain array stands in for a leftover string. It is compared but never freed, as it was not
    // allocated as a BSTR.
    wchar_t stale[] = L"x";
    BSTR shown = stale;
    EXPECT_EQ(names->DisplayName(KVTBstr(L"a.kvt").get(), &shown), E_ACCESSDENIED);
    EXPECT_EQ(shown, nullptr);
    OvPathNamingStandIn::failure = S_OK;
    // The two classes are given different codes, so the results below show that each one follows
    // its own setting.
    OvPathNamingStandIn::refused = REGDB_E_CLASSNOTREG;
    OvSaveAsServiceStandIn::refused = E_OUTOFMEMORY;
    KVTComPtr<IOvPathNaming> refused;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPathNaming, refused.outVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(refused);
    KVTComPtr<IOvSaveAsService> save;
    EXPECT_EQ(CoCreateInstance(CLSID_OvSaveAsService, nullptr, CLSCTX_INPROC_SERVER, IID_IOvSaveAsService,
                               save.outVoid()),
              E_OUTOFMEMORY);
    // Both settings are static and would otherwise make later creations fail, starting with the
    // one below.
    OvPathNamingStandIn::refused = S_OK;
    OvSaveAsServiceStandIn::refused = S_OK;
    EXPECT_EQ(CoCreateInstance(CLSID_OvSaveAsService, nullptr, CLSCTX_INPROC_SERVER, IID_IOvSaveAsService,
                               save.outVoid()),
              S_OK);

    names = {};
    save = {};
    OvUnregisterHostStandIns();
    // The refusal setting is off again, so this failure comes from the missing registration.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPathNaming, refused.outVoid()),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

TEST(HostStandIns, ADownloadIsPutInPlaceOnlyWhole)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char made[] = "/tmp/kvt-download-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string folder = made;
    const std::string bytes(200000, 'd');
    // 200000 bytes take several reads of 16384: twelve full ones make 196608 and leave 3392.
    OvDownloadStandIn::Map(L"http://host/big.kvt", bytes);
    const auto sizeOf = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    };
    struct Row {
        const char* name;
        bool limited;  // a file-size limit below the download's size
        bool finished; // Finish is called
        long long size; // at the path afterwards (-1: nothing)
    } rows[] = {
        {"whole", false, true, 200000},
        {"limited", true, true, -1},
        {"abandoned", false, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder + "/" + row.name;
        auto* download = Make<OvDownloadStandIn>();
        BSTR url = SysAllocString(L"http://host/big.kvt");
        BSTR file = SysAllocString(KVTPlatform::WidePath(path).c_str());
        ASSERT_EQ(download->Start(url), S_OK);
        // The limit counts for the whole process, so the old value is kept to be put back inside
        // the loop.
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        LONG count = 0;
        ASSERT_EQ(download->AttachFile(file, &count), S_OK);
        EXPECT_EQ(count, 200000);
        if (row.limited) {
            struct rlimit low = saved;
            // Lowers the soft limit alone; with the hard limit untouched, an ordinary process may
            // raise it again. 65536 bytes is four full buffers, well below the download's size.
            low.rlim_cur = 65536;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        }
        char buffer[16384];
        ULONG read = 0;
        HRESULT hr = S_OK;
        // Ends on a failure or on a successful read of zero bytes, which marks the end of the
        // data.
        do
            hr = download->Read(buffer, sizeof buffer, &read);
        while (SUCCEEDED(hr) && read != 0);
        // Finish is called even after a failed read, and the limit is restored right after it,
        // before any check can write output under the low limit.
        const HRESULT finished = row.finished ? download->Finish() : S_OK;
        ::setrlimit(RLIMIT_FSIZE, &saved);
        if (row.finished) {
            // The failure may surface in Read or in Finish; together they must succeed exactly
            // when a whole file is expected.
            EXPECT_EQ(SUCCEEDED(hr) && SUCCEEDED(finished), row.size >= 0);
        }
        EXPECT_EQ(sizeOf(path), row.size) << "nothing is at the path before it is whole";
        download->Release();
        // Checked a second time because Release could still move or remove a file: the whole one
        // must stay and a partial one must not appear.
        EXPECT_EQ(sizeOf(path), row.size);
        SysFreeString(url);
        SysFreeString(file);
    }
    // The map is static, so the address would otherwise still be answered in later tests.
    OvDownloadStandIn::ClearMap();
    std::system(("rm -rf '" + folder + "'").c_str());
}
