// The batch-print hand-over: a batch entry's settings, the shared record
// the batch-print module leaves, taking it when the manager is made, the
// copies between record, entry and settings, the batch run and the batch
// module's user interface.

#include "EnsembleViewer/printing/PrintBatch.h"

#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/kernel/FileMapping.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageLoop.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Builds the value from the highest byte down, so neither alignment nor the machine's byte order
// matters: bytes 01 02 00 00 give 513. The shifts are done unsigned to keep the sign bit out of
// them. The caller must make sure that four bytes are there.
std::int32_t Int32At(const unsigned char* record, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | record[offset + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(value);
}

std::int16_t Int16At(const unsigned char* record, std::size_t offset)
{
    // Both bytes are widened to int first, and the cast brings the sign back: FF FF becomes 65535,
    // then -1.
    return static_cast<std::int16_t>(record[offset] | (record[offset + 1] << 8));
}

// UTF-16LE units from `offset` up to a terminator, the limit or the end of
// what may be read.
std::wstring TextAt(const unsigned char* bytes, std::size_t size, std::size_t offset, std::size_t limit)
{
    std::wstring text;
    // Both bytes of a unit must lie inside the size, so an odd last byte is ignored. A text
    // without a terminator is returned as far as it could be read.
    for (std::size_t at = offset; text.size() < limit && at + 1 < size; at += 2) {
        const wchar_t unit = static_cast<wchar_t>(bytes[at] | (bytes[at + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

// A text field: a byte offset into the mapping, 0 none.
OvOwnedText TextField(const unsigned char* mapping, std::size_t size, std::size_t field)
{
    // Read as unsigned, a negative offset becomes a very large one and fails the bound below.
    const std::uint32_t offset = static_cast<std::uint32_t>(Int32At(mapping, field));
    // An offset outside the mapping counts as no text at all, which is not the same as an empty
    // text.
    if (offset == 0 || offset >= size)
        return std::nullopt;
    return TextAt(mapping, size, offset, OvBatchRecord::TextLimit);
}

// The completion callback has no argument: the event it sets is kept here
// while the user interface runs.
std::atomic<HANDLE> ProgressEvent{nullptr};
void BatchInterfaceDone()
{
    // Loaded once, so the handle tested is the handle set. It is null when no interface is
    // running, and the call then does nothing.
    if (HANDLE event = ProgressEvent.load())
        SetEvent(event);
}

using ShowBatchPrintUI = BOOL (*)(HWND window, void (*completion)());
using SetBatchPrintProp = void (*)(CBatchPrintProp* settings);

// An absent text and an empty one are different; two absent ones are equal.
bool SameText(const OvOwnedText& a, const OvOwnedText& b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

} // namespace

bool CBatchPrintProp::IsEqual(const CBatchPrintProp& other) const
{
    return CommonPrintProperties::IsEqual(other) && SameText(fileName, other.fileName) &&
           SameText(folder, other.folder) && SameText(batchText, other.batchText);
}

void CBatchPrintProp::CopyFrom(const CBatchPrintProp& other)
{
    // Callers may come here directly and not through the assignment operator, so the self-copy
    // test is needed here too.
    if (this == &other)
        return;
    CommonPrintProperties::CopyFrom(other);
    fileName = OvCopyText(other.fileName);
    folder = OvCopyText(other.folder);
    batchText = OvCopyText(other.batchText);
    refusal = OvCopyText(other.refusal);
    sectionCount = other.sectionCount;
    valid = other.valid;
    filesDone = other.filesDone;
    cancelRequested = other.cancelRequested;
}

// Works on the listed fields only. Whatever else the target holds, such as its output file,
// print-to-file flag or instant-printing device and job, stays as it was. A new field that must
// travel with a batch entry has to be added here and, if the record carries it, in
// OvFillFromBatchRecord.
void OvCopyBatchFields(const CommonPrintProperties& from, CommonPrintProperties& to)
{
    to.printerName = OvCopyText(from.printerName);
    to.paperName = OvCopyText(from.paperName);
    to.paperSizeId = from.paperSizeId;
    to.paperWidth = from.paperWidth;
    to.paperHeight = from.paperHeight;
    to.orientation = from.orientation;
    to.showPreview = from.showPreview;
    to.printWhat = from.printWhat;
    to.printHow = from.printHow;
    to.fitToPaper = from.fitToPaper;
    to.zoomFactor = from.zoomFactor;
    to.printColor = from.printColor;
    to.pplsvpPlacementModifier = from.pplsvpPlacementModifier;
    to.useKVTPaperSize = from.useKVTPaperSize;
    to.copies = from.copies;
    to.printScale = from.printScale;
    to.printRange = from.printRange;
    // The whole array is copied without looking for a terminator, so the last unit is then forced
    // to zero: a full source of 256 units is cut to 255.
    std::wmemcpy(to.printRangeText, from.printRangeText, 256);
    to.printRangeText[255] = L'\0';
    to.reverseOrder = from.reverseOrder;
    to.collate = from.collate;
}

bool OvFillFromBatchRecord(const unsigned char* mapping, std::size_t size, CommonPrintProperties& settings)
{
    // This one test covers each fixed offset read below, the furthest ending at byte 628 of 688.
    // The two texts outside the record are checked separately in TextField.
    if (mapping == nullptr || size < OvBatchRecord::Size)
        return false;
    CommonPrintProperties read;
    read.printerName = TextField(mapping, size, OvBatchRecord::PrinterName);
    read.paperName = TextField(mapping, size, OvBatchRecord::PaperName);
    read.printScale = Int32At(mapping, 8);
    read.zoomFactor = Int32At(mapping, 12);
    read.printHow = Int32At(mapping, 16);
    read.printWhat = Int32At(mapping, 20);
    read.printColor = Int32At(mapping, 24);
    read.fitToPaper = Int32At(mapping, 28);
    // The paper id and the copies are 16-bit fields, so the two bytes after each are skipped.
    read.paperSizeId = Int16At(mapping, 32);
    read.paperWidth = Int32At(mapping, 36);
    read.paperHeight = Int32At(mapping, 40);
    read.orientation = Int32At(mapping, 44);
    read.copies = Int16At(mapping, 56);
    read.showPreview = Int32At(mapping, 60);
    read.printRange = Int32At(mapping, 76);
    // The range text sits inside the record, in bytes 80 to 591. Passing 592 as the size stops the
    // read where the next field starts, whatever the mapping's real length.
    const std::wstring range =
        TextAt(mapping, OvBatchRecord::PrintRangeText + 512, OvBatchRecord::PrintRangeText, OvBatchRecord::TextLimit);
    // At most 255 units are copied over the zeroed 256, so a terminator always remains.
    std::wmemset(read.printRangeText, L'\0', 256);
    std::wmemcpy(read.printRangeText, range.data(), range.size());
    read.reverseOrder = Int32At(mapping, 592);
    read.collate = Int32At(mapping, 596);
    read.useKVTPaperSize = Int32At(mapping, 600);
    read.pplsvpPlacementModifier = Int32At(mapping, 624);
    // The defaults go in before the record's values; in the other order they could overwrite them.
    settings.ApplyDefaultsOnce();
    OvCopyBatchFields(read, settings);
    return true;
}

// ---- the manager's side ----

bool CEnsemblePrintManager::_takeHandOver()
{
    // Goes ahead only when the viewer answers with a true boolean; a failed call or another type
    // counts as not batch printing.
    KVTVariant batching;
    if (FAILED(_member(L"IsBatchPrinting", OvGet, {}, &batching)) || batching.vt != VT_BOOL ||
        batching.boolVal == VARIANT_FALSE || _productKeyName.empty())
        return false;
    OvRegistryKey key;
    if (OpenPrintingKey(key, _productKeyName.c_str()) != 0)
        return false;
    // Room for the 36 characters a name must have, plus the terminator.
    wchar_t name[37] = {};
    ULONG length = 37;
    if (key.QueryStringValue(L"BatchPrint", name, &length) != 0)
        return false;
    if (std::wcslen(name) != 36)
        return false;
    // If the name already exists, this opens that mapping and the size asked for is ignored, which
    // is why the view's real size is measured below. If it does not, a new zero-filled mapping of
    // 688 bytes is made.
    _handOverMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(OvBatchRecord::Size), name);
    if (_handOverMapping != nullptr) {
        // A length of zero maps everything, including texts stored after the record.
        _handOverView = static_cast<unsigned char*>(
            MapViewOfFile(_handOverMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
        if (_handOverView == nullptr) {
            // Handle and view are kept together or not at all, so the other methods need to test
            // only the view.
            CloseHandle(_handOverMapping);
            _handOverMapping = nullptr;
        } else {
            _handOverSize = KVTPlatform::MappedViewSize(_handOverView);
        }
    }
    // One hand-over serves one viewer.
    key.SetStringValue(L"BatchPrint", L"");
    RegDeleteValueW(key.handle(), L"BatchPrint");
    // True says that a name was taken, not that it could be mapped. The view may still be null,
    // and each method that uses it tests for that.
    return true;
}

// The view and the handle are released separately, since each keeps the mapping alive. Clearing
// the members makes a second call harmless and makes the stop and progress methods do nothing.
void CEnsemblePrintManager::_dropHandOver()
{
    if (_handOverView != nullptr)
        UnmapViewOfFile(_handOverView);
    if (_handOverMapping != nullptr)
        CloseHandle(_handOverMapping);
    _handOverView = nullptr;
    _handOverMapping = nullptr;
    _handOverSize = 0;
}

// A mapping of the name made shorter by another program keeps its size:
// its fields are read and written only when the whole record is there.
bool CEnsemblePrintManager::_handOverStop() const
{
    // Only the first byte of the field is looked at, and any non-zero value means stop.
    return _handOverView != nullptr && _handOverSize >= OvBatchRecord::Size &&
           _handOverView[OvBatchRecord::CancelRequested] != 0;
}

void CEnsemblePrintManager::_setHandOverStop()
{
    if (_handOverView != nullptr && _handOverSize >= OvBatchRecord::Size)
        _handOverView[OvBatchRecord::CancelRequested] = 1;
}

void CEnsemblePrintManager::setHandOverFilesDone(std::int32_t done) noexcept
{
    if (_handOverView == nullptr || _handOverSize < OvBatchRecord::Size)
        return;
    const auto value = static_cast<std::uint32_t>(done);
    // Written lowest byte first, as Int32At reads it: 258 is stored as 02 01 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        _handOverView[OvBatchRecord::FilesDone + i] = static_cast<unsigned char>(value >> (8 * i));
}

void CEnsemblePrintManager::_fillFromHandOver()
{
    // A mapping too short for the record leaves the settings unchanged, and the result is not
    // reported.
    if (_settings && _handOverView != nullptr)
        OvFillFromBatchRecord(_handOverView, _handOverSize, *_settings);
}

void CEnsemblePrintManager::_handBack()
{
    if (!_settings || !LoadBatchModule())
        return;
    // The entry lives only until this method returns, so the pointer passed on is good for the
    // length of the call.
    CBatchPrintProp entry;
    OvCopyBatchFields(*_settings, entry);
    reinterpret_cast<SetBatchPrintProp>(_setBatchPrintProp)(&entry);
}

bool CEnsemblePrintManager::LoadBatchModule()
{
    // A module already held means both entry points were found, because the three members are set
    // together at the end. After a failure none is set, and the next call tries again.
    if (_batchModule != nullptr)
        return true;
    HMODULE module = LoadLibraryW(L"KVTBatchPrint.dll");
    if (module == nullptr)
        return false;
    FARPROC show = GetProcAddress(module, "ShowBatchPrintUI");
    FARPROC set = GetProcAddress(module, "SetBatchPrintProp");
    if (show == nullptr || set == nullptr) {
        FreeLibrary(module);
        return false;
    }
    _batchModule = module;
    _showBatchPrintUI = show;
    _setBatchPrintProp = set;
    return true;
}

bool CEnsemblePrintManager::ShowBatchPrintInterface()
{
    // A module or interface that failed shows nothing: false.
    if (!LoadBatchModule())
        return false;
    IEnsembleViewer* inner = _internal();
    // Unique to this manager, so another program's event of the plain name
    // is never taken for it.
    const std::wstring name = L"PROGRESS EVENT " + std::to_wstring(reinterpret_cast<std::uintptr_t>(this));
    // Manual reset and initially unset: a completion that comes before the wait starts stays
    // signalled and is not lost.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (event == nullptr)
        return false;
    // Stored before the interface is shown, since the completion may be called at once.
    ProgressEvent.store(event);
    if (!reinterpret_cast<ShowBatchPrintUI>(_showBatchPrintUI)(inner != nullptr ? inner->window() : nullptr,
                                                               &BatchInterfaceDone)) {
        // Cleared before the handle is closed, so a completion that comes later finds null.
        ProgressEvent.store(nullptr);
        CloseHandle(event);
        return false;
    }
    // The command is off during the wait because ProgressEvent has room for one event: a second
    // run would replace the one this wait depends on.
    _enable(L"BATCHPRINT", false);
    _waitPumping(event);
    ProgressEvent.store(nullptr);
    CloseHandle(event);
    _enable(L"BATCHPRINT", true);
    return true;
}

HRESULT CEnsemblePrintManager::BatchRun(const CBatchPrintProp& entry)
{
    // Print takes only a number, so the entry has to be in _batchProperties before the call. It is
    // a copy, and the caller's entry is not tied to the run.
    _batchProperties.CopyFrom(entry);
    return Print(4);
}
