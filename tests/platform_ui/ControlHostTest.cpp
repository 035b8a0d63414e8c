#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/ui/ControlHost.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListBox.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/PngPixels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace KVTPlatform;

namespace {

inline constexpr CLSID CLSID_HostedThing{0x7A3E4510, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x10}};
inline constexpr CLSID CLSID_Composite{0x7A3E4512, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x12}};
inline constexpr CLSID CLSID_Refusing{0x7A3E4511, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x11}};

int liveThings = 0;

// A control with a site and a window of its own.
class Thing final : public KVTComObject<IOleObject, IKVTInPlaceControl> {
public:
    Thing() { ++liveThings; }
    ~Thing() override { --liveThings; }
    HRESULT SetClientSite(IOleClientSite* value) override
    {
        site = value;
        return S_OK;
    }
    HRESULT GetClientSite(IOleClientSite** out) override
    {
        *out = site.get();
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }
    HRESULT InPlaceActivate(HWND parent, const RECT& at, HWND* out) override
    {
        *out = window = CreateWindowExW(0, L"STATIC", L"inside", WS_CHILD | WS_VISIBLE, at.left, at.top,
                                        at.right - at.left, at.bottom - at.top, parent, nullptr, nullptr, nullptr);
        return window ? S_OK : E_FAIL;
    }
    KVTComPtr<IOleClientSite> site;
    HWND window = nullptr;
};

HMODULE compositeModule = nullptr;

// A control whose face is a child dialog of the module holding a list box.
class Composite final : public KVTComObject<IKVTInPlaceControl> {
public:
    Composite() { ++liveThings; }
    ~Composite() override { --liveThings; }
    HRESULT InPlaceActivate(HWND parent, const RECT&, HWND* out) override
    {
        *out = CreateDialogParamW(compositeModule, MAKEINTRESOURCEW(402), parent,
                                  [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
        return *out ? S_OK : E_FAIL;
    }
};

constexpr const char* Module =
    "KVTResources 1\n"
    "dialog 400 0 0 200 100 0x80C80080 \"Host\"\n"
    "  control 194 \"AtlAxWin\" 0 0 100 40 0x50000000 \"{7A3E4510-6D20-4C3B-8E51-000000004510}\"\n"
    "  control 195 \"AtlAxWin\" 0 50 100 40 0x50000000 \"Test.HostedThing\"\n"
    "  control 196 \"AtlAxWin\" 0 90 10 10 0x50000000 \"\"\n"
    "end\n"
    "dialog 402 0 0 100 40 0x50000000 \"\"\n"
    "  control 193 \"LISTBOX\" 0 0 100 40 0x50800000 \"\"\n"
    "end\n"
    "dialog 403 0 0 120 70 0x80C80080 \"Missing fonts\"\n"
    "  control 194 \"AtlAxWin\" 5 5 110 40 0x50000000 \"{7A3E4512-6D20-4C3B-8E51-000000004512}\"\n"
    "  control 1 \"BUTTON\" 70 50 45 14 0x50010001 \"OK\"\n"
    "end\n"
    "dialog 401 0 0 200 100 0x80C80080 \"Broken\"\n"
    "  control 194 \"AtlAxWin\" 0 0 100 40 0x50000000 \"{7A3E4510-6D20-4C3B-8E51-000000004510}\"\n"
    "  control 197 \"AtlAxWin\" 0 0 100 40 0x50000000 \"PLACEHOLDER\"\n"
    "end\n";

int initialised = 0;
INT_PTR CALLBACK_host(HWND, UINT message, WPARAM, LPARAM)
{
    if (message == WM_INITDIALOG)
        ++initialised;
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

struct Hosts : ::testing::Test {
    KVTTest::ScratchFolder folder;
    HMODULE module = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        KVTRegisterClass(CLSID_HostedThing, L"Test.HostedThing.1", L"Test.HostedThing",
                         [](IUnknown*, REFIID iid, void** out) {
                             KVTComPtr<Thing> made = KVTComPtr<Thing>::adopt(Thing::Create<Thing>());
                             return made->QueryInterface(iid, out);
                         });
        KVTRegisterClass(CLSID_Composite, nullptr, nullptr, [](IUnknown*, REFIID iid, void** out) {
            KVTComPtr<Composite> made = KVTComPtr<Composite>::adopt(Composite::Create<Composite>());
            return made->QueryInterface(iid, out);
        });
        KVTRegisterClass(CLSID_Refusing, nullptr, nullptr,
                         [](IUnknown*, REFIID, void** out) {
                             *out = nullptr;
                             return E_OUTOFMEMORY;
                         });
        liveThings = initialised = 0;
    }
    void load(const std::string& text)
    {
        module = compositeModule = LoadLibraryW(folder.file("Res.dll", text).c_str());
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
        KVTUnregisterClass(CLSID_HostedThing);
        KVTUnregisterClass(CLSID_Refusing);
        KVTUnregisterClass(CLSID_Composite);
        CoUninitialize();
        EXPECT_EQ(liveThings, 0);
    }
};

} // namespace

TEST_F(Hosts, ItemsHostTheirClassAndAnswerIt)
{
    load(Module);
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(400), nullptr, CALLBACK_host, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(liveThings, 2); // by identifier and by ProgID
    HWND host = GetDlgItem(dialog, 194);

    auto* control = reinterpret_cast<IUnknown*>(SendMessageW(host, WM_ATLGETCONTROL, 0, 0));
    ASSERT_NE(control, nullptr);
    KVTComPtr<IUnknown> held = KVTComPtr<IUnknown>::adopt(control);
    auto thing = KVTQuery<IOleObject>(control);
    ASSERT_TRUE(thing);
    Thing* inside = static_cast<Thing*>(thing.get());

    // The control's site is the host's, and both reach the control.
    KVTComPtr<IUnknown> site;
    ASSERT_EQ(AtlAxGetHost(host, site.out()), S_OK);
    auto hostWindow = KVTQuery<IAxWinHostWindow>(site.get());
    ASSERT_TRUE(hostWindow);
    EXPECT_TRUE(KVTQuery<IAxWinHostWindow>(inside->site.get()));
    KVTComPtr<IKVTInPlaceControl> queried;
    EXPECT_EQ(hostWindow->QueryControl(IID_IKVTInPlaceControl, queried.outVoid()), S_OK);
    EXPECT_EQ(static_cast<void*>(static_cast<Thing*>(queried.get())), static_cast<void*>(inside));

    // The external object is kept by the site, one reference.
    KVTComPtr<IUnknown> external;
    ASSERT_EQ(AtlAxGetControl(GetDlgItem(dialog, 195), external.out()), S_OK);
    auto externalDispatch = KVTQuery<IDispatch>(external.get());
    EXPECT_FALSE(externalDispatch); // Thing is no dispatch object
    EXPECT_EQ(hostWindow->SetExternalDispatch(nullptr), S_OK);
    EXPECT_FALSE(HostExternalDispatch(host));

    // The control's window fills the host and follows its size.
    ASSERT_EQ(HostedControlWindow(host), inside->window);
    EXPECT_EQ(GetParent(inside->window), host);
    RECT r{};
    GetClientRect(inside->window, &r);
    EXPECT_EQ(r, (RECT{0, 0, 150, 80}));
    SetWindowPos(host, nullptr, 0, 0, 90, 30, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(inside->window, &r);
    EXPECT_EQ(r, (RECT{0, 0, 90, 30}));

    // An empty host answers no control.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(AtlAxGetControl(GetDlgItem(dialog, 196), &none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(AtlAxGetControl(nullptr, &none), E_FAIL);

    held = KVTComPtr<IUnknown>();
    thing = KVTComPtr<IOleObject>();
    queried = KVTComPtr<IKVTInPlaceControl>();
    external = KVTComPtr<IUnknown>();
    DestroyWindow(dialog);
    hostWindow = KVTComPtr<IAxWinHostWindow>();
    site = KVTComPtr<IUnknown>();
    EXPECT_EQ(liveThings, 0); // the site let go of the control and the control of its site
}

TEST_F(Hosts, ExternalDispatchReadsBack)
{
    load(Module);
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(400), nullptr, CALLBACK_host, 0);
    ASSERT_NE(dialog, nullptr);
    HWND host = GetDlgItem(dialog, 194);
    struct External final : KVTComObject<IDispatch> {
        HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
        HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
        HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
        HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    };
    KVTComPtr<External> object = KVTComPtr<External>::adopt(External::Create<External>());
    KVTComPtr<IUnknown> site;
    ASSERT_EQ(AtlAxGetHost(host, site.out()), S_OK);
    ASSERT_EQ(KVTQuery<IAxWinHostWindow>(site.get())->SetExternalDispatch(object.get()), S_OK);
    EXPECT_EQ(HostExternalDispatch(host).get(), static_cast<IDispatch*>(object.get()));
    DestroyWindow(dialog);
    EXPECT_FALSE(HostExternalDispatch(host));
}

TEST_F(Hosts, AClassThatCannotBeMadeFailsTheDialog)
{
    struct Case {
        const char* name;
        DWORD lastError;
    };
    const Case cases[] = {
        {"{7A3E45FF-6D20-4C3B-8E51-0000000045FF}", 0x0154}, // not registered
        {"{7A3E4511-6D20-4C3B-8E51-000000004511}", 0x000E}, // its creator fails
        {"No.Such.Control", 0x01F3},                        // unknown ProgID
        {"{not a class id}", 0x01F3},
    };
    for (const Case& c : cases) {
        std::string text = Module;
        text.replace(text.find("PLACEHOLDER"), 11, c.name);
        if (module)
            FreeLibrary(module);
        load(text);
        SetLastError(0);
        EXPECT_EQ(CreateDialogParamW(module, MAKEINTRESOURCEW(401), nullptr, CALLBACK_host, 0), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.lastError) << c.name;
        SetLastError(0);
        EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(401), nullptr, CALLBACK_host, 0), -1) << c.name;
        EXPECT_EQ(GetLastError(), c.lastError) << c.name;
        EXPECT_EQ(initialised, 0) << c.name;
        EXPECT_EQ(liveThings, 0) << c.name; // the item made before was let go
    }
}

TEST_F(Hosts, ACompositeControlShowsItsListInsideTheDialog)
{
    load(Module);
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(403), nullptr, CALLBACK_host, 0);
    ASSERT_NE(dialog, nullptr);
    HWND face = HostedControlWindow(GetDlgItem(dialog, 194));
    ASSERT_NE(face, nullptr);
    HWND list = GetDlgItem(face, 193);
    ASSERT_NE(list, nullptr);
    for (const wchar_t* row : {L"Sheetface    [Bold]", L"Courier Prime    [Italic]", L"Mono    []"})
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
    ShowWindow(dialog, SW_SHOW);
    const std::string path = KVTTest::PictureFolder() + "/hosted-list.png";
    ASSERT_TRUE(WriteWindowPng(dialog, KVTPlatform::WidePath(path).c_str()));
    const KVTTest::PngPixels png = KVTTest::ReadPng(path);
    ASSERT_EQ(png.width, 180);
    // The list's white face sits where the item is, with dark text on it.
    EXPECT_EQ(png.at(160, 70), 0xFFFFFFu);
    int dark = 0;
    for (int y = 11; y < 90; ++y)
        for (int x = 9; x < 170; ++x)
            dark += png.at(x, y) < 0x404040u ? 1 : 0;
    EXPECT_GT(dark, 60);
    EXPECT_EQ(png.at(3, 3), 0xF0F0F0u); // the dialog's face around it
    DestroyWindow(dialog);
}
