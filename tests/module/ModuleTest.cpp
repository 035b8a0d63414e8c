/*
 * Runs the viewer module through load, attach, serving and unload against real copies of its
 * locale modules in a scratch folder. The fixture lays out the folders and registers the module
 * file, then a test loads it with attach() and reads the outcome from OvLastModuleAttach and the
 * resource handle. The language in use comes from LANG unless a registered host service answers
 * with a module of its own. The registry, LANG, the module table and the module object outlive a
 * single test, so a test must put back what it changes and pair its loads with FreeLibrary.
 */
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/control/registration/ModuleRegistration.h"
#include "EnsembleViewer/module/EnsembleViewerModule.h"
#include "EnsembleViewer/module/ModuleFile.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/ServiceFinder.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Variant.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "tegula/codecs/FormatCodecs.h"

#include "tests/platform/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace KVTPlatform;

namespace {

// A module folder with its own locale modules (JPN a copy of DEU's) and a
// host module in a "JPN" folder.
class ModuleTest : public ::testing::Test {
protected:
    // Root of both trees: "module" holds the module's own locale folders and "host" the host's, so
    // that rebuilding the first leaves the second alone.
    KVTTest::ScratchFolder folder;
    std::string modules;

    void SetUp() override
    {
        CoInitialize(nullptr);
        RegistryUseMemory();
        ResetMessageBoxes();
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "de_AT.UTF-8", 1);
        modules = folder.path + "/module";
        languages({"ENU", "DEU", "JPN"});
        const std::string host = folder.path + "/host/JPN";
        std::system(("mkdir -p '" + host + "' && cp '" OV_MODULE_FOLDER "/DEU/EnsembleViewerRes.dll' '" + host +
                     "/HostRes.dll'")
                        .c_str());
        OvRegisterModuleFile();
    }
    void TearDown() override
    {
        OvUnregisterServiceHandlerFinderStandIn();
        UnregisterModule(OvModuleFileName);
        // A test that stops at a failed ASSERT never reaches its FreeLibrary. Exchanging the
        // handle for null takes over whatever locale module is left, so that it is freed here and
        // not carried into the next test.
        if (HMODULE left = OvExchangeModuleResourceHandle(nullptr))
            FreeLibrary(left);
        ::unsetenv("LANG");
        RegistryUseMemory();
        CoUninitialize();
    }
    // Rebuilds the locale tree from nothing, so a language absent from the list is gone
    // afterwards. An empty list leaves no module folder at all.
    void languages(std::initializer_list<const char*> codes)
    {
        std::system(("rm -rf '" + modules + "'").c_str());
        for (const char* code : codes) {
            // JPN gets the DEU file, so the two differ just in their folder. A test that reads JPN
            // from current() thus proves that the code follows the folder and not the file's
            // content.
            const std::string from = std::string(code) == "JPN" ? "DEU" : code;
            std::system(("mkdir -p '" + modules + "/" + code + "' && cp '" OV_MODULE_FOLDER "/" + from +
                         "/EnsembleViewerRes.dll' '" + modules + "/" + code + "/'")
                            .c_str());
        }
    }
    // The handle is expected to be non-null even when the module refuses to attach. Refusal shows
    // in OvLastModuleAttach, and the caller owes a FreeLibrary in both cases.
    HMODULE attach()
    {
        HMODULE module = LoadLibraryW(WidePath(modules + "/EnsembleViewer.dll").c_str());
        EXPECT_NE(module, nullptr);
        return module;
    }
    static std::wstring current() { return GetLocaleLanguageCode(OvModuleResourceHandle()); }

    // A host whose service 7 answers `module`.
    KVTComPtr<OvServiceHandlerStandIn> host(HMODULE module)
    {
        // adopt takes over the reference that Create hands out, so the pointer's own release
        // balances it.
        KVTComPtr<OvServiceHandlerStandIn> handler =
            KVTComPtr<OvServiceHandlerStandIn>::adopt(KVTComObject<IOvServiceHandler>::Create<OvServiceHandlerStandIn>());
        KVTVariant answer;
        // The module handle travels as a 64-bit integer in the variant; no reference on the module
        // goes with it.
        answer.vt = VT_UI8;
        answer.ullVal = reinterpret_cast<std::uintptr_t>(module);
        handler->answer(ServiceHostResourceModule, answer);
        EXPECT_EQ(OvRegisterServiceHandlerFinderStandIn(handler.get()), S_OK);
        return handler;
    }
};

} // namespace

// The first checks come before attach(): the startup order and the module object are there without
// any load. The later ones read the name constants and codec versions after the attach.
TEST_F(ModuleTest, ObjectsAreMadeInOrderAfterTheNamesAndCodecVersions)
{
    const std::vector<const char*>& order = OvModuleStartupOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_STREQ(order[0], "window module");
    EXPECT_STREQ(order[1], "module");
    EXPECT_FALSE(OvEnsembleViewerModule().constructionFailed());
    HMODULE module = attach();
    EXPECT_TRUE(OvLastModuleAttach());
    // What the module relies on at attach is alive.
    ASSERT_GT(OvNameConstantCount, 0u);
    EXPECT_NE(OvAllNameConstants[0]->get(), nullptr);
    EXPECT_EQ(Tegula::thePngFormatCodecApiVersion.major(), 4);
    EXPECT_EQ(Tegula::theTargaFormatCodecApiVersion.major(), 4);
    EXPECT_EQ(current(), L"DEU");
    FreeLibrary(module);
    // The attach filled the resource handle, so null here shows that the detach both freed the
    // locale module and cleared the handle.
    EXPECT_EQ(OvModuleResourceHandle(), nullptr) << "detach freed it";
}

// Two separate reasons to refuse are tested one after the other, each with the other cause
// removed.
TEST_F(ModuleTest, AttachRefusesWithoutLocaleModulesOrAModuleObject)
{
    languages({});
    // Supplies the answer for the one message box expected from the failed attach.
    ScriptMessageBoxes({IDOK});
    HMODULE module = attach();
    EXPECT_FALSE(OvLastModuleAttach());
    ASSERT_EQ(MessageBoxCalls().size(), 1u);
    EXPECT_EQ(MessageBoxCalls()[0].caption, L"Locale Resource Error");
    FreeLibrary(module);

    // The locale modules are back, so the second refusal can come just from the construction flag.
    languages({"ENU", "DEU"});
    OvEnsembleViewerModule().setConstructionFailed(true);
    module = attach();
    EXPECT_FALSE(OvLastModuleAttach());
    // The module object is shared by the whole process. Left set, the flag would make later
    // attaches refuse as well.
    OvEnsembleViewerModule().setConstructionFailed(false);
    FreeLibrary(module);
}

// Walks four hosts in turn: none, one in another language, one in the user's own language, and one
// whose language has no folder here. LANG stays German throughout, so DEU is the starting point
// each time.
TEST_F(ModuleTest, HostLanguage)
{
    // No finder key: the user's language stays.
    HMODULE module = attach();
    EXPECT_EQ(current(), L"DEU");
    FreeLibrary(module);

    // A host in JPN switches to JPN and frees DEU.
    HMODULE hostModule = LoadLibraryW(WidePath(folder.path + "/host/JPN/HostRes.dll").c_str());
    ASSERT_NE(hostModule, nullptr);
    KVTComPtr<OvServiceHandlerStandIn> handler = host(hostModule);
    // The path is kept so that DEU can be opened again after the switch to look at its user count.
    const std::wstring deu = WidePath(modules + "/DEU/EnsembleViewerRes.dll");
    module = attach();
    EXPECT_TRUE(OvLastModuleAttach());
    EXPECT_EQ(current(), L"JPN");
    EXPECT_EQ(handler->requests, std::vector<LONG>{ServiceHostResourceModule});
    // This load adds one user itself. A count of 1 therefore means the attach left none behind; a
    // DEU module still held after the switch would give 2.
    HMODULE deuModule = LoadLibraryW(deu.c_str());
    EXPECT_EQ(ModuleUsers(deuModule), 1u) << "only this probe holds DEU";
    FreeLibrary(deuModule);
    // Read before the detach, which clears the handle; the value then serves to ask for the user
    // count afterwards.
    HMODULE jpn = OvModuleResourceHandle();
    // Detach after the switch frees only the last module.
    FreeLibrary(module);
    EXPECT_EQ(ModuleUsers(jpn), 0u);
    // The one user is the load made by this test. A detach that also freed the host's module would
    // bring the count to 0.
    EXPECT_EQ(ModuleUsers(hostModule), 1u) << "the host's module is the host's";

    // An equal code loads nothing again.
    languages({"ENU", "DEU"});
    // The same file under a DEU folder makes a German host, since the folder decides the code.
    std::system(("mkdir -p '" + folder.path + "/host/DEU' && cp '" + folder.path + "/host/JPN/HostRes.dll' '" +
                 folder.path + "/host/DEU/'")
                    .c_str());
    HMODULE germanHost = LoadLibraryW(WidePath(folder.path + "/host/DEU/HostRes.dll").c_str());
    handler = host(germanHost);
    module = attach();
    EXPECT_EQ(current(), L"DEU");
    // A second load of the same locale module would raise the count to 2.
    EXPECT_EQ(ModuleUsers(OvModuleResourceHandle()), 1u);
    FreeLibrary(module);

    // A host code without a folder of ours falls back to ENU.
    handler = host(hostModule);
    // The host says JPN, which has no folder any more. The result is ENU and not the user's DEU,
    // although DEU is present: the host's language is not traded for the user's.
    module = attach();
    EXPECT_EQ(current(), L"ENU");
    FreeLibrary(module);
    FreeLibrary(germanHost);
    FreeLibrary(hostModule);
}

TEST_F(ModuleTest, ClassObjectsAndUnloading)
{
    OvRegisterHostStandIns();
    ::setenv("LANG", "en_US.UTF-8", 1);
    HMODULE module = attach();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using CanUnload = HRESULT (*)();
    // The entry points are looked up by name, as a COM container does, so the test also covers
    // that the module exports them.
    auto getClassObject = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<CanUnload>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
    KVTComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_COvEnsembleViewer, IID_IClassFactory, factory.outVoid()), S_OK);
    KVTComPtr<IClassFactory> again;
    ASSERT_EQ(getClassObject(CLSID_COvEnsembleViewer, IID_IClassFactory, again.outVoid()), S_OK);
    EXPECT_EQ(factory.get(), again.get()) << "one factory per class";
    IUnknown* notOurs = nullptr;
    EXPECT_EQ(getClassObject(CLSID_OvHostApplication, IID_IClassFactory, reinterpret_cast<void**>(&notOurs)),
              CLASS_E_CLASSNOTAVAILABLE);
    {
        // The control lives just inside this block. Its release at the closing brace is what lets
        // the next canUnload answer S_OK.
        KVTComPtr<IUnknown> control;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, control.outVoid()), S_OK);
        EXPECT_EQ(canUnload(), S_FALSE) << "while the control lives";
    }
    // Both factory pointers are still held here, so references to a factory do not keep the module
    // loaded; living controls do.
    EXPECT_EQ(canUnload(), S_OK);
    // The factories are let go before the module that served them is freed.
    factory = nullptr;
    again = nullptr;
    FreeLibrary(module);
    OvUnregisterHostStandIns();
}

// Registers and unregisters through the exported entry points and follows one key through both
// steps, which shows that unregistering removes what registering wrote.
TEST_F(ModuleTest, ExportedRegistrationWalk)
{
    HMODULE module = attach();
    using Entry = HRESULT (*)();
    auto registerServer = reinterpret_cast<Entry>(GetProcAddress(module, "DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<Entry>(GetProcAddress(module, "DllUnregisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    auto exists = [](const wchar_t* path) {
        HKEY key = nullptr;
        // A failed open leaves no key to close, so the early return loses nothing.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    };
    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_TRUE(exists(L"Revisor.OvEnsembleViewer\\CLSID"));
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(exists(L"Revisor.OvEnsembleViewer\\CLSID"));
    FreeLibrary(module);
}
