/*
 * Registers the module's classes under HKEY_CLASSES_ROOT, reads the keys back with the small
 * helpers below and checks that unregistering removes them. Where the order or the exact text of
 * the writes matters, the tests turn on recording in the shared registrar and compare its list of
 * calls. Registry and registrar both outlive a test, so the fixture's destructor unregisters the
 * classes and clears the recording.
 */
#include "support/ControlFixture.h"

#include "EnsembleViewer/control/registration/ModuleRegistration.h"
#include "EnsembleViewer/shell/LocaleResources.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Any error on opening counts as a missing key, not only "not found".
bool KeyExists(const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != 0)
        return false;
    RegCloseKey(opened);
    return true;
}

// A null name reads the key's default value. Failures come back as marker texts, so a failed
// comparison shows whether the key or the value was missing. A value too long for the 512 units
// also reads as "<no value>".
std::wstring Value(const std::wstring& key, const wchar_t* name = nullptr)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != 0)
        return L"<no key>";
    wchar_t buffer[512] = {};
    DWORD bytes = sizeof buffer;
    DWORD type = 0;
    const LONG error = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(opened);
    return error == 0 ? std::wstring(buffer) : L"<no value>";
}

// Returns the direct children only, and an empty list for a missing key, which callers can't tell
// from a key without children.
std::vector<std::wstring> Subkeys(const std::wstring& key)
{
    std::vector<std::wstring> out;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != 0)
        return out;
    for (DWORD at = 0;; ++at) {
        wchar_t name[256];
        // Reset on each round, because the call overwrites it with the length of the name it
        // found. 256 leaves room for the longest key name, 255 characters, and its terminator.
        DWORD units = 256;
        if (RegEnumKeyExW(opened, at, name, &units, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        out.emplace_back(name, units);
    }
    RegCloseKey(opened);
    return out;
}

std::wstring Braced(const CLSID& clsid)
{
    // A GUID in braces takes 38 characters and a terminator.
    wchar_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return text;
}

struct RegistrationTest : ::testing::Test {
    ControlEnvironment environment;
    // Must stay declared before classes: members are initialised in declaration order, and the
    // call below fills in count. The other way round, the 0 would overwrite it.
    std::size_t count = 0;
    const OvModuleClass* classes = OvModuleClasses(count);
    ~RegistrationTest() override
    {
        DllUnregisterServer();
        OvModuleRegistrar().recording = false;
        OvModuleRegistrar().calls.clear();
    }
};

TEST_F(RegistrationTest, EveryClassHasOneTree)
{
    ASSERT_EQ(count, 28u);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // Registering a second time over existing keys must succeed and leave the same tree.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    std::set<std::wstring> prefixes;
    for (std::size_t at = 0; at < count; ++at) {
        const OvModuleClass& one = classes[at];
        const std::wstring key = L"CLSID\\" + Braced(*one.clsid);
        EXPECT_EQ(Value(key), one.friendlyName);
        EXPECT_EQ(Value(key + L"\\ProgID"), std::wstring(one.progId) + L".1");
        EXPECT_EQ(Value(key + L"\\VersionIndependentProgID"), one.progId);
        EXPECT_EQ(Value(key + L"\\InprocServer32", L"ThreadingModel"), L"apartment");
        EXPECT_EQ(Value(std::wstring(one.progId) + L"\\CurVer"), std::wstring(one.progId) + L".1");
        EXPECT_EQ(Value(std::wstring(one.progId) + L".1\\CLSID"), Braced(*one.clsid));
        // The tree kind decides between the two marker keys: Programmable for Object, Control for
        // Control.
        EXPECT_EQ(KeyExists(key + L"\\Programmable"), one.tree == OvTreeKind::Object) << one.className;
        EXPECT_EQ(KeyExists(key + L"\\Control"), one.tree == OvTreeKind::Control) << one.className;
        const auto categories = Subkeys(key + L"\\Implemented Categories");
        EXPECT_EQ(categories.size(), one.safeCategories ? 2u : 0u) << one.className;
        const std::wstring id = one.progId;
        prefixes.insert(id.substr(0, id.find(L'.')));
        // rfind with position 0 is a prefix test. The two Scriptor classes have to sit at 10 and
        // 11, so a row added above them in the class table breaks this line and the fixed
        // positions checked after the loop.
        EXPECT_EQ(id.rfind(L"Scriptor.", 0) == 0, at == 10 || at == 11) << id;
    }
    EXPECT_EQ(prefixes, (std::set<std::wstring>{L"Revisor", L"Scriptor"}));
    EXPECT_EQ(classes[1].progId, std::wstring(L"Revisor.ShowUiItem"));
    EXPECT_EQ(classes[11].progId, std::wstring(L"Scriptor.UndoableExecutingReceiver"));
    EXPECT_EQ(classes[24].progId, std::wstring(L"Revisor.SectionPropCtrl"));
}

TEST_F(RegistrationTest, ControlTreeInWriteOrder)
{
    OvRegistrar& registrar = OvModuleRegistrar();
    // Switched on before the update, since the registry itself doesn't tell in which order values
    // were written.
    registrar.recording = true;
    ASSERT_EQ(OvUpdateRegistry(classes[3], true, registrar), S_OK);
    const std::wstring key = L"CLSID\\" + Braced(CLSID_COvEnsembleViewer);
    std::vector<std::wstring> below;
    for (const auto& call : registrar.calls)
        if (call.rfind(L"value " + key, 0) == 0)
            below.push_back(call.substr(6 + key.size()));
    wchar_t module[1024] = {};
    GetModuleFileNameW(nullptr, module, 1024);
    const std::wstring path = module;
    EXPECT_EQ(below, (std::vector<std::wstring>{
                         L" @=Orvane EnsembleViewer Control",
                         L"\\ProgID @=Revisor.OvEnsembleViewer.1",
                         L"\\VersionIndependentProgID @=Revisor.OvEnsembleViewer",
                         L"\\InprocServer32 @=" + path,
                         L"\\InprocServer32 ThreadingModel=apartment",
                         L"\\ToolboxBitmap32 @=" + path + L", 1",
                         L"\\MiscStatus @=0",
                         L"\\MiscStatus\\1 @=131473",
                         L" AppID=" + std::wstring(OvModuleAppId),
                         L"\\TypeLib @=" + std::wstring(OvModuleTypeLibGuid),
                         L"\\Version @=1.0",
                     }));
    // OvUpdateRegistry alone writes no categories; they appear only after the separate call below.
    const auto categories = Subkeys(key + L"\\Implemented Categories");
    EXPECT_TRUE(categories.empty());
    ASSERT_EQ(OvUpdateCategories(classes[3], true, registrar), S_OK);
    EXPECT_EQ(Subkeys(key + L"\\Implemented Categories"),
              (std::vector<std::wstring>{Braced(CATID_SafeForScripting), Braced(CATID_SafeForInitializing)}));
}

TEST_F(RegistrationTest, UnregisteringKeepsTheClsidRoot)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // A key of someone else's under CLSID stays.
    HKEY other = nullptr;
    // Stands in for another program's class: it must survive, and so must the CLSID key above it.
    RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-0000-0000-0000-000000000001}", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &other, nullptr);
    RegCloseKey(other);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_TRUE(KeyExists(L"CLSID"));
    EXPECT_TRUE(KeyExists(L"CLSID\\{00000000-0000-0000-0000-000000000001}"));
    for (std::size_t at = 0; at < count; ++at) {
        EXPECT_FALSE(KeyExists(L"CLSID\\" + Braced(*classes[at].clsid))) << classes[at].className;
        // Both names have to go, the plain one and the one ending in ".1", or a lookup by name
        // would lead to a class that is no longer there.
        EXPECT_FALSE(KeyExists(classes[at].progId));
        EXPECT_FALSE(KeyExists(std::wstring(classes[at].progId) + L".1"));
    }
    // The classes stay creatable in process.
    KVTComPtr<IUnknown> bookmark;
    EXPECT_EQ(CoCreateInstance(CLSID_COvBookmark, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, bookmark.outVoid()),
              S_OK);
    // Unregistering leaves this key alone, so the test removes it itself.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-0000-0000-0000-000000000001}");
}

TEST_F(RegistrationTest, RegistrarRules)
{
    OvRegistrar registrar;
    // No entries at all is a bad argument, while an entry with an empty key is accepted as input
    // and fails as E_FAIL.
    EXPECT_EQ(registrar.update({}, {{L"A", L"b"}}, true), E_INVALIDARG);
    EXPECT_EQ(registrar.update({{L"", OvKeyRule::Normal, nullptr, nullptr, nullptr}}, {{L"A", L"b"}}, true), E_FAIL);
    // Four cases in one text: %A% is known and becomes x, %% becomes a single percent sign, %B% is
    // unknown and stays as written, and the last percent sign has no partner and stays too.
    EXPECT_EQ(OvRegistrar::Expand(L"%A%-%%-%B%-%open", {{L"A", L"x"}}), L"x-%-%B%-%open");
}

TEST_F(RegistrationTest, OnlyTheMainInterfaceSupportsErrorInfo)
{
    COvEnsembleViewer* control = MakeControl();
    EXPECT_EQ(control->InterfaceSupportsErrorInfo(IID_IOvEnsembleViewer), S_OK);
    EXPECT_EQ(control->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    control->Release();
}

} // namespace

// A module as deep as the file system allows registers its whole path, and
// one deeper than any fixed buffer still finds its folder.
TEST_F(RegistrationTest, ADeepModuleRegistersItsWholePath)
{
    // Each part adds 251 characters, a slash and 250 letters, which keeps a single name below the
    // usual limit of 255. Five parts give 1255 and seventeen give 4267, so the paths pass the 1024
    // and 4096 checked below.
    for (int parts : {5, 17}) {
        std::wstring folder;
        for (int k = 0; k < parts; ++k)
            folder += L"/" + std::wstring(250, static_cast<wchar_t>(L'a' + k));
        SCOPED_TRACE(folder.size());
        KVTPlatform::SetModuleFolder(folder);
        const std::wstring path = KVTPlatform::ModuleFileName(nullptr);
        const std::wstring localeFolder = GetModuleFolder(nullptr);
        OvRegistrar& registrar = OvModuleRegistrar();
        registrar.calls.clear();
        registrar.recording = true;
        const HRESULT updated = OvUpdateRegistry(classes[3], true, registrar);
        // Taken back before the first ASSERT, which would leave the test at once and let the long
        // folder reach later tests.
        KVTPlatform::SetModuleFolder(L"");
        ASSERT_EQ(updated, S_OK);
        ASSERT_GT(path.size(), parts > 5 ? 4096u : 1024u);
        ASSERT_EQ(path.rfind(folder + L"/", 0), 0u);
        EXPECT_EQ(localeFolder, folder + L"/");
        const std::wstring key = L"CLSID\\" + Braced(CLSID_COvEnsembleViewer);
        const std::wstring value = L"value " + key + L"\\InprocServer32 @=" + path;
        // The whole line is compared, so a path cut short anywhere on the way would not be found.
        EXPECT_NE(std::find(registrar.calls.begin(), registrar.calls.end(), value), registrar.calls.end());
    }
}
