// Bytes write values (any name of the Debug key, any type, 0 to 9,000
// bytes, strings without terminators) into the memory registry; then the
// dump switch and the dump and debug-help paths are read: each ends in its
// default or an accepted value, terminated within its buffer, and nothing
// reads past a value (the sanitizer's checks). The navigation pane's
// placement and the missing-font switch take values the same way: a
// placement read back starts on the desktop and fits the work area.

#include "EnsembleViewer/control/dialogs/MissingFontDialog.h"
#include "EnsembleViewer/control/dialogs/NavigationPage.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "EnsembleViewer/shell/debug/MiniDump.h"
#include "platform/registry/Registry.h"

#include "FuzzBytes.h"

#include <cstdint>
#include <cwchar>
#include <vector>

namespace {

const wchar_t* const Names[] = {L"Enable Minidump", L"Minidump Path", L"Log Path", L"DbgHelp Path"};
const DWORD Types[] = {REG_SZ, REG_DWORD, 3 /* binary */, 2 /* expandable */, 7 /* multi */};
const std::size_t Sizes[] = {0, 1, 3, 4, 5, 8, 2036 * 4, 2048 * 4, 4094 * 4, 4096 * 4, 8190 * 4, 9000};
const wchar_t* const PaneNames[] = {L"left", L"top", L"right", L"bottom", L"Suppress Missing Font Dialog"};
constexpr const wchar_t* Product = L"Ensemble Viewer";

// Values of the navigation pane's and the missing-font dialog's keys.
void WritePaneValues(FuzzBytes& in)
{
    OvRegistryKey size, ui;
    if (OpenNavigatorSizeKey(size, Product, true) != 0 || OpenUserInterfaceKey(ui, Product) != 0)
        return;
    for (unsigned values = in.next() % 7; values > 0 && !in.empty(); --values) {
        const unsigned which = in.next() % 5;
        const DWORD type = Types[in.next() % 5];
        const std::size_t bytes = in.next() % 9;
        BYTE value[8] = {};
        for (std::size_t i = 0; i < bytes && i < sizeof value; ++i)
            value[i] = static_cast<BYTE>(in.next());
        RegSetValueExW(which == 4 ? ui.handle() : size.handle(), PaneNames[which], 0, type, value,
                       static_cast<DWORD>(bytes > sizeof value ? sizeof value : bytes));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes in(data, size);
    KVTPlatform::RegistryUseMemory();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\KVT Common\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    for (unsigned values = in.next() % 6; values > 0 && !in.empty(); --values) {
        const wchar_t* name = Names[in.next() % 4];
        const DWORD type = Types[in.next() % 5];
        std::size_t bytes = Sizes[in.next() % (sizeof Sizes / sizeof Sizes[0])];
        if (bytes > 9000)
            bytes = 9000;
        std::vector<BYTE> value(bytes);
        const unsigned fill = in.next();
        for (std::size_t i = 0; i < bytes; ++i)
            value[i] = static_cast<BYTE>(i < 8 ? in.next() : fill ? 'a' + i % 3 : 0);
        RegSetValueExW(key, name, 0, type, value.empty() ? nullptr : value.data(), static_cast<DWORD>(bytes));
    }
    RegCloseKey(key);
    const bool enabled = OvMinidumpEnabled();
    (void)enabled;
    static wchar_t prefix[OvMinidumpPathUnits];
    static wchar_t folder[OvDbgHelpPathUnits];
    OvReadMinidumpPrefix(prefix);
    OvReadDbgHelpFolder(folder);
    FuzzCheck(std::wcslen(prefix) < OvMinidumpPathUnits);
    FuzzCheck(std::wcslen(folder) < OvDbgHelpPathUnits);

    WritePaneValues(in);
    const RECT desktop{0, 0, 1280, 1024};
    const RECT area{0, 0, 1280, 984};
    if (const auto placed = OvNavigation::LoadPlacement(Product, desktop, area)) {
        FuzzCheck(placed->left >= 0 && placed->left < 1280 && placed->top >= 0 && placed->top < 1024);
        FuzzCheck(placed->right >= placed->left && placed->right - placed->left <= 1280);
        FuzzCheck(placed->bottom >= placed->top && placed->bottom - placed->top <= 984);
    }
    (void)OvMissingFontDialogSuppressed(Product);
    return 0;
}
