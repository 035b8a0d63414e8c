// The error texts of this unit name the control's source.
#define KVT_SOURCE_UNIT L"EnsembleViewerCtrl"

#include "EnsembleViewer/control/batch/BatchConfiguration.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "kvtcore/Exception.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/FindFiles.h"
#include "platform/xml/DomDocument.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <new>
#include <optional>

// Turns a batch XML file into print entries. OvReadBatchConfiguration loads the document and
// passes each item to OvReadPrinterSettings, which gathers the attribute texts in the order of
// this array and then converts them by index. An entry that got a file name is added directly; one
// with only a folder goes to OvFindAndAddKvtFiles, which adds a copy per package found. Incomplete
// items are skipped without ending the read. The state lives in the caller's entry and vectors,
// and allocation failures in the steps leave as KVTMemoryException.
const std::array<const wchar_t*, 21> OvBatchAttributes = {
    L"FileName",         L"NoOfSections",        L"Print_to_scale", L"User_defined_Zoom_Factor",
    L"Print_Style",      L"Print_What",          L"Fit_To_Paper",   L"Paper_Size",
    L"Paper_Size_Width", L"Paper_Size_Height",   L"Orientation",    L"Number_of_copies",
    L"PrinterName",      L"Page_Range",          L"Print_Range_Str", L"Reverse_Order",
    L"Collate",          L"printColor",          L"printAlignment", L"Use_KVT_Paper_Size",
    L"PaperName",
};

namespace {

const char* const ReadFunction = "COvEnsembleViewer::ReadPrinterSettings";
const char* const FindFunction = "COvEnsembleViewer::FindAndAddKvtFiles";
const wchar_t* const NoMemory = L"Unable to allocate memory to Batch print property";

// Runs a step whose allocations may fail, turning that into the batch's
// memory failure from the function named.
template <class Step>
auto Allocating(const char* function, Step&& step)
{
    // The step's own result is returned, so it may answer a bool, a count or nothing. Exceptions
    // other than the two kinds caught here pass through unchanged.
    try {
        return step();
    } catch (const std::bad_alloc&) {
        throw KVTCore::KVTMemoryException(NoMemory, function, KVT_THROW_UNIT, __LINE__);
    } catch (HRESULT) { // a text copy of the print settings
        throw KVTCore::KVTMemoryException(NoMemory, function, KVT_THROW_UNIT, __LINE__);
    }
}

// An attribute's value as text, or none when the item lacks it.
std::optional<std::wstring> AttributeText(IXMLDOMNamedNodeMap* map, const wchar_t* name)
{
    KVTBstr wanted(name);
    // Thrown as bad_alloc so that the Allocating call around the reader turns it into the batch's
    // memory failure; returning none would report the attribute as missing.
    if (wanted.get() == nullptr)
        throw std::bad_alloc();
    KVTComPtr<IXMLDOMNode> item;
    // A missing attribute is answered with S_FALSE and a null item, which FAILED does not catch,
    // so the pointer is tested as well.
    if (FAILED(map->getNamedItem(wanted, item.out())) || !item)
        return std::nullopt;
    KVTVariant value;
    if (FAILED(item->get_nodeValue(&value)))
        return std::nullopt;
    if (value.vt != VT_BSTR) {
        KVTVariant text;
        if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.vt != VT_BSTR)
            return std::nullopt;
        return std::wstring(text.bstrVal, SysStringLen(text.bstrVal));
    }
    // The length comes from the BSTR, not from a terminator. An attribute that is present but
    // empty yields an empty text, not none, so it does not make the item incomplete.
    return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
}

} // namespace

std::int32_t OvBatchNumber(const std::wstring& text) noexcept
{
    // The reader's result is not looked at: a text that is no number does not reject the item.
    std::int32_t value = 0;
    OvUtil::ReadParameterLong(&text, &value);
    return value;
}

bool OvIsKvtPath(std::wstring_view path) noexcept
{
    // Keeps the subtraction below from wrapping around for short texts.
    if (path.size() < 4)
        return false;
    const std::wstring_view tail = path.substr(path.size() - 4);
    static constexpr wchar_t Lower[] = L".kvt";
    for (std::size_t i = 0; i < 4; ++i) {
        wchar_t c = tail[i];
        // Only ASCII letters are folded, so the answer does not depend on the locale.
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != Lower[i])
            return false;
    }
    return true;
}

void OvSplitBatchFileName(const std::wstring& value, CBatchPrintProp& entry)
{
    if (!OvIsKvtPath(value)) {
        if (!entry.folder)
            entry.folder = value;
        return;
    }
    // Both separators count: "/jobs/a.kvt" gives folder "/jobs" and file "a.kvt", while "/a.kvt"
    // gives an empty folder, which OvBatchEntryPath joins back to "/a.kvt".
    const std::size_t cut = value.find_last_of(L"/\\");
    if (!entry.folder)
        entry.folder = cut == std::wstring::npos ? std::wstring(L".") : value.substr(0, cut);
    if (!entry.fileName)
        entry.fileName = cut == std::wstring::npos ? value : value.substr(cut + 1);
}

std::wstring OvBatchEntryPath(const CBatchPrintProp& entry)
{
    std::wstring path = entry.folder ? *entry.folder : std::wstring();
    // Tests whether a name is set, not whether it has text: a set but empty name still adds the
    // "/".
    if (entry.fileName)
        path += L"/" + *entry.fileName;
    return path;
}

std::wstring OvBatchFailureText(const std::wstring& path, const std::wstring& reason)
{
    return L"\r\n\t Status: Failed to open KVT file: \"" + path + L"\".\r\n\r\n\t Reason: " + reason + L"\r\n\r\n";
}

bool OvReadPrinterSettings(IXMLDOMNodeList* items, std::int32_t index, CBatchPrintProp& entry,
                           const wchar_t** missing)
{
    // Cleared before any return, so false with a null name tells the caller that the item itself
    // or its attribute map could not be read.
    if (missing != nullptr)
        *missing = nullptr;
    if (items == nullptr)
        return false;
    return Allocating(ReadFunction, [&]() -> bool {
        KVTComPtr<IXMLDOMNode> item;
        if (FAILED(items->get_item(index, item.out())) || !item)
            return false;
        KVTComPtr<IXMLDOMNamedNodeMap> map;
        if (FAILED(item->get_attributes(map.out())) || !map)
            return false;
        // Shares its indexes with OvBatchAttributes; reordering that array without changing the
        // numbers below would put values into the wrong fields.
        std::array<std::wstring, 21> values;
        // A name no path can hold is kept only as its start, for the log.
        const auto name = [&] {
            // The limit is compared with the length in native bytes, since a character may take
            // several of them.
            if (const std::size_t bytes =
                    KVTCore::KVTStringToNativeName(KVTCore::KVTString(values[0].c_str())).size();
                bytes > PATH_MAX) {
                entry.folder = values[0].substr(0, 64) + L"...";
                // Set though empty, so OvReadBatchConfiguration adds this entry directly and does
                // not search the shortened folder; the refusal text later becomes the logged
                // reason.
                entry.fileName = L"";
                entry.refusal = L"the name is " + std::to_wstring(bytes) + L" bytes long; a path holds at most " +
                                std::to_wstring(PATH_MAX);
            } else {
                OvSplitBatchFileName(values[0], entry);
            }
        };
        for (std::size_t i = 0; i < OvBatchAttributes.size(); ++i) {
            std::optional<std::wstring> text = AttributeText(map.get(), OvBatchAttributes[i]);
            if (!text) {
                if (missing != nullptr)
                    *missing = OvBatchAttributes[i];
                // The log names an item it skips by its file where it has one.
                if (i > 0)
                    name();
                return false;
            }
            values[i] = std::move(*text);
        }
        auto number = [&](std::size_t at) { return OvBatchNumber(values[at]); };
        name();
        entry.sectionCount = number(1);
        entry.printScale = number(2);
        entry.zoomFactor = number(3);
        entry.printHow = number(4);
        entry.printWhat = number(5);
        entry.fitToPaper = number(6);
        entry.paperSizeId = static_cast<std::int16_t>(number(7));
        entry.paperWidth = number(8);
        entry.paperHeight = number(9);
        entry.orientation = number(10);
        // Clamped further down: 0 becomes 1 and 600 becomes 500.
        entry.copies = static_cast<std::int16_t>(number(11));
        // Like the folder, file and paper names, this is filled only while unset; the numbers are
        // overwritten in any case.
        if (!entry.printerName)
            entry.printerName = values[12];
        entry.printRange = number(13);
        // The print dialog's limit on copies holds in a batch too.
        entry.copies = std::clamp<std::int16_t>(entry.copies, 1, 500);
        // Longer range texts are cut to what the field holds.
        const std::size_t units = std::min<std::size_t>(values[14].size(), 255);
        // Zeroing all 256 units and copying at most 255 leaves a terminator even after a cut.
        std::wmemset(entry.printRangeText, L'\0', 256);
        std::wmemcpy(entry.printRangeText, values[14].data(), units);
        entry.reverseOrder = number(15);
        entry.collate = number(16);
        entry.printColor = number(17);
        entry.pplsvpPlacementModifier = number(18);
        entry.useKVTPaperSize = number(19);
        if (!entry.paperName)
            entry.paperName = values[20];
        // Set last, once every attribute has been read and stored.
        entry.valid = true;
        return true;
    });
}

std::int32_t OvFindAndAddKvtFiles(const CBatchPrintProp& entry, std::vector<CBatchPrintProp>& entries)
{
    // The entry must not be an element of the vector, because adding copies may move the elements
    // while it is still being read.
    return Allocating(FindFunction, [&]() -> std::int32_t {
        const std::wstring pattern = (entry.folder ? *entry.folder : std::wstring()) + L"/*.kvt";
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            // Keeps the folder without a file name, so the run can log that it contains no
            // packages. The answer is then 1 although no file was found.
            entries.push_back(entry);
            return 1;
        }
        // Ends the search also when copying or adding an entry throws.
        struct Closer {
            HANDLE search;
            ~Closer() { FindClose(search); }
        } closer{search};
        std::int32_t count = 0;
        do {
            CBatchPrintProp one(entry);
            one.fileName = std::wstring(found.cFileName);
            entries.push_back(std::move(one));
            ++count;
        } while (FindNextFileW(search, &found));
        return count;
    });
}

HRESULT OvReadBatchConfiguration(const wchar_t* path, std::vector<CBatchPrintProp>& entries,
                                 std::int32_t& elementCount, std::wstring* reason,
                                 std::vector<OvSkippedBatchItem>* skipped)
{
    entries.clear();
    if (reason != nullptr)
        reason->clear();
    if (skipped != nullptr)
        skipped->clear();
    KVTComPtr<IXMLDOMDocument> document;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument, document.outVoid())) ||
        !document)
        return E_FAIL;
    KVTVariant source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(path != nullptr ? path : L"");
    if (source.bstrVal == nullptr)
        throw KVTCore::KVTMemoryException(NoMemory, ReadFunction, KVT_THROW_UNIT, __LINE__);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // Both results are needed: load can return S_FALSE, a success code, for a document it could
    // not parse.
    if (FAILED(document->load(source, &loaded)) || loaded != VARIANT_TRUE) {
        KVTBstr why;
        if (reason != nullptr && SUCCEEDED(document->get_parseReason(why.out())) && why.get() != nullptr)
            reason->assign(why.get(), SysStringLen(why.get()));
        return E_FAIL;
    }
    KVTComPtr<IXMLDOMNodeList> items;
    KVTBstr tag(L"KVT_File");
    if (FAILED(document->getElementsByTagName(tag, items.out())) || !items)
        return E_FAIL;
    LONG count = 0;
    if (FAILED(items->get_length(&count)))
        return E_FAIL;
    // Counts elements, not entries: with three items, one skipped, one a single file and one a
    // folder of five packages, this is 3 while six entries are added. The earlier failure returns
    // leave it untouched, so the caller sets it beforehand.
    elementCount = count;
    for (LONG index = 0; index < count; ++index) {
        // Must be new for each item, since names already set would not be replaced by the next
        // item's.
        CBatchPrintProp entry;
        const wchar_t* missing = nullptr;
        if (!OvReadPrinterSettings(items.get(), index, entry, &missing)) {
            if (skipped != nullptr)
                Allocating(ReadFunction, [&] {
                    skipped->push_back({index, missing, entry.folder ? OvBatchEntryPath(entry) : std::wstring()});
                });
            continue;
        }
        if (entry.fileName)
            Allocating(ReadFunction, [&] { entries.push_back(std::move(entry)); });
        else
            OvFindAndAddKvtFiles(entry, entries);
    }
    // Success even when every item was skipped and no entry was added.
    return S_OK;
}
