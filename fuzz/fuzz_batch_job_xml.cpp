// Bytes as a batch job file (in a scratch folder of its own), read into
// batch entries; the folders it names are searched where they are.
// Only E_FAIL, S_OK or the batch's memory failure leave; every entry equals
// what a reference reader of the 21 attributes gives over the same element
// tree; entry texts are bounded by the bytes (no entity expansion); no leak.

#include "EnsembleViewer/control/batch/BatchConfiguration.h"
#include "kvtcore/Exception.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Files.h"
#include "platform/xml/DomDocument.h"
#include "fuzz/ScratchFolder.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

const char* const Names[21] = {"FileName",         "NoOfSections",      "Print_to_scale",  "User_defined_Zoom_Factor",
                               "Print_Style",      "Print_What",        "Fit_To_Paper",    "Paper_Size",
                               "Paper_Size_Width", "Paper_Size_Height", "Orientation",     "Number_of_copies",
                               "PrinterName",      "Page_Range",        "Print_Range_Str", "Reverse_Order",
                               "Collate",          "printColor",        "printAlignment",  "Use_KVT_Paper_Size",
                               "PaperName"};

// _wtoi: blanks, a sign, digits; saturated at the 32-bit range.
std::int32_t Number(const std::wstring& text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == L' ' || (text[at] >= L'\t' && text[at] <= L'\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    long long value = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at)
        value = std::min(value * 10 + (text[at] - L'0'), 1LL << 32);
    value = negative ? -value : value;
    return static_cast<std::int32_t>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

bool EndsInKvt(const std::wstring& text)
{
    if (text.size() < 4)
        return false;
    std::wstring tail = text.substr(text.size() - 4);
    for (wchar_t& c : tail)
        c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
    return tail == L".kvt";
}

struct Stage {
    std::string folder;
    Stage()
    {
        CoInitialize(nullptr);
        KVTRegisterDOMDocumentClass();
        folder = KVTFuzz::ScratchFolder("fuzz-batch");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Stage stage;
    const std::string job = stage.folder + "/job.xml";
    std::ofstream(job, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    const std::wstring path = KVTPlatform::WidePath(job);
    std::vector<CBatchPrintProp> entries;
    std::int32_t elements = -1;
    HRESULT hr = E_FAIL;
    try {
        hr = OvReadBatchConfiguration(path.c_str(), entries, elements);
    } catch (const KVTCore::KVTMemoryException&) {
        return 0;
    }
    KVTPlatform::XmlDocument reference(KVTPlatform::DOMDocumentLimits());
    const bool read = reference.loadFile(path);
    Check((hr == S_OK) == read && (hr == S_OK || hr == E_FAIL));
    if (!read) {
        Check(entries.empty());
        return 0;
    }
    const auto items = reference.getElementsByTagName(L"KVT_File");
    Check(elements == static_cast<std::int32_t>(items.size()));
    std::size_t next = 0;
    for (const KVTPlatform::XmlNode* item : items) {
        std::wstring v[21];
        bool whole = true;
        for (int i = 0; i < 21 && whole; ++i) {
            const std::wstring name(Names[i], Names[i] + std::strlen(Names[i]));
            const std::wstring* value = item->attribute(name);
            whole = value != nullptr;
            if (whole)
                v[i] = *value;
        }
        if (!whole)
            continue;
        // A name longer than a path is refused as read: one entry keeping
        // the name's start, no package name, and why.
        const bool tooLong = KVTPlatform::NativePath(v[0]).size() > PATH_MAX;
        // The folder item's entries: its packages, or itself when none are
        // there (in the scratch folder, none are).
        const bool file = !tooLong && EndsInKvt(v[0]);
        std::wstring folder = tooLong ? v[0].substr(0, 64) + L"..." : v[0], name;
        if (file) {
            const std::size_t cut = v[0].find_last_of(L"/\\");
            folder = cut == std::wstring::npos ? L"." : v[0].substr(0, cut);
            name = cut == std::wstring::npos ? v[0] : v[0].substr(cut + 1);
        }
        std::size_t count = 1;
        if (!file && !tooLong) {
            // One entry per package of the folder, if it holds any.
            std::size_t packages = 0;
            std::error_code failure;
            for (std::filesystem::directory_iterator it(KVTPlatform::NativePath(folder), failure), end;
                 !failure && it != end; it.increment(failure))
                packages += EndsInKvt(KVTPlatform::WidePath(it->path().filename().string()));
            count = std::max<std::size_t>(packages, 1);
        }
        for (std::size_t k = 0; k < count; ++k, ++next) {
            Check(next < entries.size());
            const CBatchPrintProp& e = entries[next];
            Check(e.valid && e.folder && *e.folder == folder);
            Check(tooLong == (e.refusal && !e.refusal->empty()));
            if (tooLong)
                Check(e.fileName && e.fileName->empty());
            else if (file)
                Check(e.fileName && *e.fileName == name);
            else
                Check(count == 1 ? !e.fileName || EndsInKvt(*e.fileName) : e.fileName && EndsInKvt(*e.fileName));
            Check(e.sectionCount == Number(v[1]) && e.printScale == Number(v[2]) && e.zoomFactor == Number(v[3]));
            Check(e.printHow == Number(v[4]) && e.printWhat == Number(v[5]) && e.fitToPaper == Number(v[6]));
            Check(e.paperSizeId == static_cast<std::int16_t>(Number(v[7])) && e.paperWidth == Number(v[8]));
            Check(e.paperHeight == Number(v[9]) && e.orientation == Number(v[10]));
            // Copies as the print dialog takes them: 1 to 500.
            const std::int16_t copies = std::clamp<std::int16_t>(static_cast<std::int16_t>(Number(v[11])), 1, 500);
            Check(e.copies == copies && e.printerName == v[12]);
            Check(e.printRange == Number(v[13]) && e.printRangeText == v[14].substr(0, 255));
            Check(e.reverseOrder == Number(v[15]) && e.collate == Number(v[16]) && e.printColor == Number(v[17]));
            Check(e.pplsvpPlacementModifier == Number(v[18]) && e.useKVTPaperSize == Number(v[19]));
            Check(e.paperName == v[20]);
            // What the entry holds came from the bytes: no expansion.
            Check(e.printerName->size() + e.paperName->size() + e.folder->size() <= size);
        }
    }
    Check(next == entries.size());
    return 0;
}
