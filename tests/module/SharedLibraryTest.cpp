// The shared library as a container opens it: only its C entry points.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/Types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

TEST(SharedLibrary, AttachesAsAGermanUserAndServes)
{
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "de_AT.UTF-8", 1);
    void* library = ::dlopen(OV_MODULE_FOLDER "/libEnsembleViewer.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using Main = BOOL (*)(void*, DWORD, void*);
    using Language = int (*)(wchar_t*, int);
    using Entry = HRESULT (*)();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    auto dllMain = reinterpret_cast<Main>(::dlsym(library, "DllMain"));
    auto language = reinterpret_cast<Language>(::dlsym(library, "EnsembleViewerLanguage"));
    auto canUnload = reinterpret_cast<Entry>(::dlsym(library, "DllCanUnloadNow"));
    auto getClassObject = reinterpret_cast<GetClassObject>(::dlsym(library, "DllGetClassObject"));
    ASSERT_TRUE(dllMain && language && canUnload && getClassObject && ::dlsym(library, "DllRegisterServer") &&
                ::dlsym(library, "DllUnregisterServer"));
    EXPECT_EQ(::dlsym(library, "LoadLibraryW"), nullptr) << "nothing but the entry points";
    wchar_t code[8] = {};
    EXPECT_EQ(language(code, 8), 0);
    EXPECT_TRUE(dllMain(nullptr, 1, nullptr));
    EXPECT_EQ(language(code, 8), 3);
    EXPECT_EQ(std::wstring(code), L"DEU");
    EXPECT_EQ(canUnload(), S_OK);
    const CLSID unknown{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    void* out = nullptr;
    EXPECT_EQ(getClassObject(unknown, unknown, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_TRUE(dllMain(nullptr, 0, nullptr));
    EXPECT_EQ(language(code, 8), 0);
    // The library stays mapped when the container closes it: the controls'
    // pool threads wait in its code after the controls go, and the platform
    // layer's process-wide tables (windows, modules, classes, registry) are
    // made once and never freed, since they outlive every static that uses
    // them.
    EXPECT_EQ(::dlclose(library), 0);
    EXPECT_NE(::dlopen(OV_MODULE_FOLDER "/libEnsembleViewer.so", RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "still mapped after its close";
    ::unsetenv("LANG");
}
