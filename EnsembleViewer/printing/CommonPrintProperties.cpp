/*
 * Copies and compares print-settings records, and moves twelve of their fields to and from a
 * registry key. Two flags set the order of calls: Load reads only while neither is set, and Save
 * writes only after the defaults were applied, so a record is loaded, given its defaults, then
 * saved. CopyFrom carries both flags along, so a copy of a loaded record does not read the key
 * again. Texts are duplicated, the printer context is shared through a counted holder, and the
 * attached object gains a reference. A text copy that runs out of memory throws an HRESULT, while
 * registry failures come back as false.
 */
#include "EnsembleViewer/printing/CommonPrintProperties.h"

#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/com/HResult.h"

#include <cwchar>
#include <new>
#include <vector>

OvSharedPrinterDC::Holder::~Holder()
{
    if (dc != nullptr)
        DeleteDC(dc);
}

OvSharedPrinterDC::OvSharedPrinterDC(HDC dc)
{
    if (dc != nullptr)
        _holder = std::make_shared<Holder>(dc);
}

OvSharedPrinterDC& OvSharedPrinterDC::operator=(HDC dc)
{
    // Assigning the context already held must not build a second Holder: two separate counts would
    // each end in DeleteDC on the same handle.
    if (dc == get())
        return *this;
    // The old context is deleted here only if this was its last holder; null leaves no Holder, so
    // holders() reads 0.
    _holder = dc != nullptr ? std::make_shared<Holder>(dc) : nullptr;
    return *this;
}

OvOwnedText OvCopyText(const wchar_t* text)
{
    if (text == nullptr)
        return std::nullopt;
    try {
        return std::wstring(text);
    } catch (const std::bad_alloc&) {
        throw HRESULT{E_OUTOFMEMORY};
    }
}

// Going through c_str() ends the copy at the first null character, so a text holding "ab", a null
// and "cd" is copied as "ab".
OvOwnedText OvCopyText(const OvOwnedText& text) { return text ? OvCopyText(text->c_str()) : std::nullopt; }

CommonPrintProperties::~CommonPrintProperties()
{
    if (attachedObject != nullptr)
        attachedObject->Release();
}

// The printer context, reserved and the two state flags take no part, so a freshly loaded record
// can equal one built by hand. The job and the attached object compare by address, and an absent
// text differs from an empty one. The range text compares up to its terminator, so leftovers
// behind it do not count.
bool CommonPrintProperties::IsEqual(const CommonPrintProperties& o) const
{
    return printToFile == o.printToFile && showPreview == o.showPreview && printHow == o.printHow &&
           printWhat == o.printWhat && fitToPaper == o.fitToPaper && printScale == o.printScale &&
           zoomFactor == o.zoomFactor && customPaperLength == o.customPaperLength &&
           customPaperWidth == o.customPaperWidth && paperSizeId == o.paperSizeId && paperWidth == o.paperWidth &&
           paperHeight == o.paperHeight && orientation == o.orientation && copies == o.copies &&
           printRange == o.printRange && reverseOrder == o.reverseOrder && collate == o.collate &&
           printColor == o.printColor && std::wcsncmp(printRangeText, o.printRangeText, 256) == 0 &&
           useKVTPaperSize == o.useKVTPaperSize && useHPIP == o.useHPIP && HPIPMediaID == o.HPIPMediaID &&
           HPIPDevice == o.HPIPDevice && printerName == o.printerName && outputFile == o.outputFile &&
           hpipJob == o.hpipJob && HPIPExcludeCorpus == o.HPIPExcludeCorpus && scaleFactor == o.scaleFactor &&
           fitToPage == o.fitToPage && attachedObject == o.attachedObject &&
           pplsvpPlacementModifier == o.pplsvpPlacementModifier && paperName == o.paperName;
}

void CommonPrintProperties::CopyFrom(const CommonPrintProperties& o)
{
    if (this == &o)
        return;
    // The copies first, so a failed allocation leaves this record whole.
    OvOwnedText name = OvCopyText(o.printerName), file = OvCopyText(o.outputFile), device = OvCopyText(o.HPIPDevice),
                paper = OvCopyText(o.paperName);
    // AddRef comes before Release because both records may hold the same object; releasing first
    // could destroy it while it is still needed.
    if (o.attachedObject != nullptr)
        o.attachedObject->AddRef();
    if (attachedObject != nullptr)
        attachedObject->Release();
    reserved = o.reserved;
    printScale = o.printScale;
    zoomFactor = o.zoomFactor;
    printHow = o.printHow;
    printWhat = o.printWhat;
    printColor = o.printColor;
    fitToPaper = o.fitToPaper;
    paperSizeId = o.paperSizeId;
    paperWidth = o.paperWidth;
    paperHeight = o.paperHeight;
    orientation = o.orientation;
    customPaperLength = o.customPaperLength;
    customPaperWidth = o.customPaperWidth;
    printerDC = o.printerDC;
    copies = o.copies;
    showPreview = o.showPreview;
    printToFile = o.printToFile;
    printerName = std::move(name);
    outputFile = std::move(file);
    printRange = o.printRange;
    std::wmemcpy(printRangeText, o.printRangeText, 256);
    // Forces a terminator even when all 256 characters of the source were in use; the last one is
    // then lost.
    printRangeText[255] = 0;
    reverseOrder = o.reverseOrder;
    collate = o.collate;
    useKVTPaperSize = o.useKVTPaperSize;
    useHPIP = o.useHPIP;
    HPIPMediaID = o.HPIPMediaID;
    HPIPExcludeCorpus = o.HPIPExcludeCorpus;
    hpipJob = o.hpipJob;
    HPIPDevice = std::move(device);
    pplsvpPlacementModifier = o.pplsvpPlacementModifier;
    scaleFactor = o.scaleFactor;
    fitToPage = o.fitToPage;
    attachedObject = o.attachedObject;
    paperName = std::move(paper);
    defaultsApplied = o.defaultsApplied;
    loaded = o.loaded;
}

// Resets copies, orientation and the context whatever they held, but clears showPreview only when
// nothing was loaded, so a stored preview choice survives. It also marks the record loaded, after
// which Load returns true without reading; Load therefore has to come first.
void CommonPrintProperties::ApplyDefaultsOnce()
{
    if (defaultsApplied)
        return;
    defaultsApplied = true;
    copies = 1;
    orientation = 0;
    printerDC.reset(); // this record's reference only; other holders keep theirs
    if (!loaded) {
        loaded = true;
        showPreview = 0;
    }
}

// The copy is complete before the assignment, so a throw keeps the old device, and passing the
// record's own text works.
void CommonPrintProperties::SetHPIPDevice(const wchar_t* device) { HPIPDevice = OvCopyText(device); }

namespace {

// Number fields as they are stored, in the order Save writes them.
struct Stored {
    const wchar_t* name;
    std::int32_t CommonPrintProperties::*field;
};
// The order matters: Load takes the first six entries by index and the rest by name. An entry
// inserted among those six pushes useKVTPaperSize out of that loop.
constexpr Stored SavedNumbers[] = {
    {L"showPreview", &CommonPrintProperties::showPreview},
    {L"printWhat", &CommonPrintProperties::printWhat},
    {L"printHow", &CommonPrintProperties::printHow},
    {L"fitToPaper", &CommonPrintProperties::fitToPaper},
    {L"zoomFactor", &CommonPrintProperties::zoomFactor},
    {L"useKVTPaperSize", &CommonPrintProperties::useKVTPaperSize},
    {L"useHPIP", &CommonPrintProperties::useHPIP},
    {L"HPIPMediaID", &CommonPrintProperties::HPIPMediaID},
    {L"HPIPExcludeCorpus", &CommonPrintProperties::HPIPExcludeCorpus},
    {L"pplsvpPlacementModifier", &CommonPrintProperties::pplsvpPlacementModifier},
};

// Reads a number into the field; false (the field kept) when it is
// missing or not a DWORD.
bool readNumber(OvRegistryKey& key, const wchar_t* name, std::int32_t& field, LONG* error = nullptr)
{
    DWORD value = 0;
    const LONG r = key.QueryDWORDValue(name, value);
    if (error != nullptr)
        *error = r;
    if (r != ERROR_SUCCESS)
        return false;
    // Undoes the cast in Save: an HPIPMediaID of -1 is stored as 0xFFFFFFFF and reads back as -1.
    field = static_cast<std::int32_t>(value);
    return true;
}

// The device text: its length first, then a buffer of that length. The
// answer is bounded by the stored bytes and always terminated.
bool readDevice(OvRegistryKey& key, OvOwnedText& device)
{
    ULONG length = 0;
    LONG r = key.QueryStringValue(L"HPIPDevice", nullptr, &length);
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA)
        return false;
    std::vector<wchar_t> buffer;
    try {
        // One element more than the reported length, all zero. A length of 6 gives 7 elements
        // while the second query is told 6, so the last zero still ends a text stored without a
        // terminator.
        buffer.assign(static_cast<std::size_t>(length) + 1, L'\0');
    } catch (const std::bad_alloc&) {
        throw HRESULT{E_OUTOFMEMORY};
    }
    ULONG units = length;
    // A zero length skips the second query and yields a text that is present but empty.
    r = length == 0 ? ERROR_SUCCESS : key.QueryStringValue(L"HPIPDevice", buffer.data(), &units);
    if (r != ERROR_SUCCESS)
        return false;
    device = OvCopyText(buffer.data());
    return true;
}

} // namespace

// Stops at the first failed write, leaving the values already written in the key. An absent device
// is skipped and does not count as a failure.
bool CommonPrintProperties::Save(OvRegistryKey& key)
{
    if (!defaultsApplied)
        return false;
    for (const Stored& s : SavedNumbers)
        if (key.SetDWORDValue(s.name, static_cast<DWORD>(this->*s.field)) != ERROR_SUCCESS)
            return false;
    if (HPIPDevice && key.SetStringValue(L"HPIPDevice", HPIPDevice->c_str()) != ERROR_SUCCESS)
        return false;
    // Written last, and Load fails without it, so a first Save that broke off early is not taken
    // for a complete record.
    return key.SetDWORDValue(L"fitToPage", static_cast<DWORD>(fitToPage)) == ERROR_SUCCESS;
}

// On failure the fields already read keep their new values and loaded stays false, so a later call
// may try again until the defaults are applied.
bool CommonPrintProperties::Load(OvRegistryKey& key)
{
    if (loaded || defaultsApplied)
        return true;
    bool good = true;
    // Load reads the first six in the order Save writes them.
    for (std::size_t i = 0; i < 6; ++i)
        good = readNumber(key, SavedNumbers[i].name, this->*SavedNumbers[i].field) && good;
    LONG error = 0;
    if (!readNumber(key, L"pplsvpPlacementModifier", pplsvpPlacementModifier, &error)) {
        if (error == ERROR_FILE_NOT_FOUND)
            pplsvpPlacementModifier = 4; // never stored: the default placement
        else
            good = false;
    }
    good = readNumber(key, L"HPIPExcludeCorpus", HPIPExcludeCorpus) && good;
    // Has to be read before the media and device, because its value decides whether their absence
    // counts as a failure. With useHPIP at 0 a missing HPIPMediaID is accepted; with 1 it makes
    // Load return false.
    good = readNumber(key, L"useHPIP", useHPIP) && good;
    const bool mediaRead = readNumber(key, L"HPIPMediaID", HPIPMediaID);
    if (!mediaRead && useHPIP != 0)
        good = false;
    // The device is looked up only when a media number was found; otherwise HPIPDevice keeps what
    // it held.
    if (mediaRead && !readDevice(key, HPIPDevice) && useHPIP != 0)
        good = false;
    if (!readNumber(key, L"fitToPage", fitToPage)) {
        loaded = false;
        return false;
    }
    loaded = good;
    return good;
}
