// Bytes as the "Printing" key: each value present or missing, of any type
// and length ("HPIPDevice" of any length, with or without a terminator),
// through Load, ApplyDefaultsOnce, Save into a fresh key and Load into a
// fresh record: the saved fields come back equal, nothing is read past a
// value and nothing leaks.

#include "EnsembleViewer/printing/CommonPrintProperties.h"
#include "EnsembleViewer/shell/RegistrySettings.h"

#include "fuzz/FuzzBytes.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const wchar_t* const Names[] = {L"showPreview", L"printWhat", L"printHow", L"fitToPaper",
                                           L"zoomFactor", L"useKVTPaperSize", L"pplsvpPlacementModifier",
                                           L"HPIPExcludeCorpus", L"useHPIP", L"HPIPMediaID", L"HPIPDevice",
                                           L"fitToPage"};
    static const DWORD Types[] = {REG_DWORD, REG_SZ, REG_BINARY, REG_QWORD, REG_NONE, REG_EXPAND_SZ};
    KVTPlatform::RegistryUseMemory();
    FuzzBytes in(data, size);
    {
        OvRegistryKey stored;
        FuzzCheck(OpenPrintingKey(stored, L"Fuzz In") == ERROR_SUCCESS);
        for (const wchar_t* name : Names) {
            const unsigned how = in.next();
            if (how % 4 == 0)
                continue; // missing
            // Mostly the right type, sometimes any other.
            const bool device = name == Names[10];
            DWORD type = device ? REG_SZ : REG_DWORD;
            if (how % 4 == 3)
                type = Types[in.next() % 6];
            std::vector<BYTE> bytes(in.next() % (device ? 80 : 9));
            for (BYTE& b : bytes)
                b = static_cast<BYTE>(in.next());
            RegSetValueExW(stored.handle(), name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
        }
        CommonPrintProperties first;
        const bool good = first.Load(stored);
        FuzzCheck(first.IsLoaded() == good);
        FuzzCheck(first.Load(stored) == true || !good); // a second load reads nothing once loaded
        first.ApplyDefaultsOnce();
        FuzzCheck(first.IsLoaded() && first.DefaultsApplied());

        OvRegistryKey fresh;
        FuzzCheck(OpenPrintingKey(fresh, L"Fuzz Out") == ERROR_SUCCESS);
        FuzzCheck(first.Save(fresh));
        CommonPrintProperties second;
        const bool again = second.Load(fresh);
        FuzzCheck(again || (second.useHPIP != 0 && !second.HPIPDevice));
        FuzzCheck(second.IsEqual(first));
        CommonPrintProperties copy(second);
        FuzzCheck(copy.IsEqual(second));
    }
    KVTPlatform::RegistryUseMemory();
    return 0;
}
