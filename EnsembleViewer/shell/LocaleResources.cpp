/*
 * Works out which language folder applies, builds resource paths from it, loads the resource
 * library found there and reads strings out of it. Paths start from a module's own folder, and a
 * null language code means the user's locale decides. Two process-wide atomic handles, one for the
 * current resource module and one for the module's own file, are kept apart from these functions:
 * loading a library does not set either, so the caller has to store the result.
 */
#include "EnsembleViewer/shell/LocaleResources.h"

#include "platform/kernel/Library.h"
#include "platform/locale/Locale.h"
#include "platform/resources/Resources.h"

#include <atomic>
#include <cwchar>

namespace {

struct LanguageRow {
    const wchar_t* code;
    LANGID id;
};

constexpr LanguageRow Languages[] = {
    {L"ARA", 1025}, {L"CAT", 1027}, {L"CHT", 1028}, {L"CHS", 2052}, {L"CSY", 1029}, {L"DAN", 1030}, {L"DEU", 1031},
    {L"ELL", 1032}, {L"ENU", 1033}, {L"ESN", 3082}, {L"ETI", 1061}, {L"FIN", 1035}, {L"FRA", 1036}, {L"HEB", 1037},
    {L"HUN", 1038}, {L"ITA", 1040}, {L"JPN", 1041}, {L"KOR", 1042}, {L"LTH", 1063}, {L"LVI", 1062}, {L"NLD", 1043},
    {L"NOR", 1044}, {L"PLK", 1045}, {L"PTB", 1046}, {L"PTG", 2070}, {L"ROM", 1048}, {L"RUS", 1049}, {L"HRV", 1050},
    {L"SKY", 1051}, {L"SVE", 1053}, {L"THA", 1054}, {L"TRK", 1055}, {L"SLV", 1060}, {L"VIT", 1066}, {L"EUQ", 1069},
};
// Adding or removing a language row means changing this count as well.
static_assert(sizeof Languages / sizeof Languages[0] == 35);

constexpr LCID ChineseMainland = 2052;

std::wstring userLanguageCode()
{
    // The full locale id is tested for support before it is reduced. The mask keeps the primary
    // language only: Austrian German, 3079 (0x0C07), becomes 7, which stands for German in
    // general.
    LCID id = GetUserDefaultLCID();
    const BOOL supported = IsValidLocale(id, LCID_SUPPORTED);
    // Every regional variant speaks its language's default, except that
    // mainland Chinese keeps its own.
    if (id != ChineseMainland)
        id &= 0x3FF;
    // Room for three letters and the closing zero.
    wchar_t code[4] = {};
    if (supported && GetLocaleInfoW(id, LOCALE_SABBREVLANGNAME, code, 4) != 0)
        return code;
    return L"ENU";
}

} // namespace

std::wstring GetModuleFolder(HMODULE module)
{
    const std::wstring name = KVTPlatform::ModuleFileName(module);
    const std::size_t slash = name.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash + 1);
}

std::wstring GetLocaleLanguageCode(HMODULE module)
{
    if (module == nullptr)
        return userLanguageCode();
    std::wstring folder = GetModuleFolder(module);
    // The trailing slash has to go first, or the search below would find it and answer an empty
    // name. With it gone, "/app/DEU/" gives "DEU".
    if (!folder.empty())
        folder.pop_back();
    const std::size_t slash = folder.find_last_of(L'/');
    return slash == std::wstring::npos ? folder : folder.substr(slash + 1);
}

std::wstring BuildLocaleResourcePath(HMODULE module, LPCWSTR code, LPCWSTR fileName)
{
    const std::wstring language = code != nullptr ? std::wstring(code) : userLanguageCode();
    return GetModuleFolder(module) + language + L"/" + (fileName ? fileName : L"");
}

HMODULE LoadLocaleResourceDll(LPCWSTR fileName, HMODULE base, LPCWSTR code)
{
    HMODULE module = LoadLibraryW(BuildLocaleResourcePath(base, code, fileName).c_str());
    if (module == nullptr)
        module = LoadLibraryW(BuildLocaleResourcePath(base, L"ENU", fileName).c_str());
    // Reached with null only after both the wanted language and ENU failed. The message box holds
    // the calling thread until the user dismisses it.
    if (module == nullptr) {
        const std::wstring text = std::wstring(L"Unable to load the following locale resource:\n") + (fileName ? fileName : L"");
        MessageBoxW(nullptr, text.c_str(), L"Locale Resource Error", MB_OK | MB_ICONEXCLAMATION);
    }
    return module;
}

std::wstring LoadLocaleString(HMODULE module, UINT id)
{
    LPCWSTR text = nullptr;
    // With a buffer size of 0, LoadStringW copies nothing and instead stores a pointer to the
    // resource's own text. That text need not end in a zero, so the string is built from the
    // returned length.
    const int units = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    return units > 0 && text != nullptr ? std::wstring(text, static_cast<std::size_t>(units)) : std::wstring();
}

LANGID LanguageCodeToLangId(LPCWSTR code)
{
    if (code != nullptr)
        for (const LanguageRow& row : Languages)
            if (std::wcscmp(row.code, code) == 0)
                return row.id;
    return 1033;
}

namespace {
std::atomic<HMODULE> moduleResources{nullptr};
} // namespace

HMODULE OvModuleResourceHandle() noexcept { return moduleResources.load(); }

// Swapping in one atomic step gives each caller a different old handle, so two threads replacing
// it at once cannot both free the same module.
HMODULE OvExchangeModuleResourceHandle(HMODULE module) noexcept { return moduleResources.exchange(module); }

namespace {
std::atomic<HMODULE> moduleFile{nullptr};
} // namespace

HMODULE OvModuleFileHandle() noexcept { return moduleFile.load(); }

void OvSetModuleFileHandle(HMODULE module) noexcept { moduleFile.store(module); }
