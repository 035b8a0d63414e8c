// The control's folder batch: the configuration read into entries, each
// package opened (all but the one already open), handed with its settings
// to the print manager's batch run and logged; the batch-print module's
// cancel flag and done count in the hand-over record. The calling
// (user-interface) thread.

#define KVT_SOURCE_UNIT L"EnsembleViewerCtrl"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/control/batch/BatchConfiguration.h"
#include "EnsembleViewer/control/batch/BatchPrint.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/Files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <new>
#include <string>

namespace {

void WriteLog(COvEnsembleViewer& control, const std::wstring& text) { control.AppendToLog(text.c_str()); }

// The entries go however the run ends.
struct EntriesCleared {
    COvEnsembleViewer& control;
    ~EntriesCleared()
    {
        control.m_batchPrintRecords.clear();
        control.m_batchPrintWords[0] = 0;
    }
};

} // namespace

HRESULT COvEnsembleViewer::RunBatchPrint(IUnknown* viewer, std::int32_t start)
{
    COvEnsembleViewer* control = FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    std::wstring path;
    try {
        if (control->m_batchPrintString != nullptr)
            path.assign(control->m_batchPrintString, SysStringLen(control->m_batchPrintString));
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Unable to allocate memory to Batch print property",
                  "COvEnsembleViewer::RunBatchPrint");
    }
    EntriesCleared cleared{*control};
    control->m_batchPrinted = control->m_batchFailed = 0;
    control->m_logFailure.clear();
    // The log's path from the host, also when nothing was opened before.
    control->ReadHostSettings();
    const HRESULT result = control->ReadBatchConfiguration(path.c_str());
    if (FAILED(result))
        return result;
    // There is no entry before the first. The entries are counted again
    // for each package: opening one pumps messages, and what they run may
    // start another batch, which replaces them.
    auto& entries = control->m_batchPrintRecords;
    for (std::int32_t position = start < 0 ? 0 : start;
         static_cast<std::size_t>(position) < entries.size(); ++position) {
        const CBatchPrintProp entry(entries[static_cast<std::size_t>(position)]);
        CEnsemblePrintManager* manager = control->_PrintManager();
        if (manager != nullptr && manager->handOverCancelled()) {
            WriteLog(*control, L"\t Aborted Opening KVT file: \"" + OvBatchEntryPath(entry) +
                                   L"\" . End Time: " + OvPrintTimeText() + L"\r\n\r\n");
            break;
        }
        control->OpenAndPrintEntry(start, position, entry);
        if (CEnsemblePrintManager* after = control->_PrintManager())
            after->setHandOverFilesDone(position + 1);
    }
    return result;
}

HRESULT COvEnsembleViewer::ReadBatchConfiguration(const wchar_t* path)
{
    std::int32_t elements = 0;
    const HRESULT hr = OvReadBatchConfiguration(path, m_batchPrintRecords, elements);
    m_batchPrintWords[1] = static_cast<std::uint32_t>(elements);
    m_batchPrintWords[0] = static_cast<std::uint32_t>(m_batchPrintRecords.size());
    return hr;
}

bool COvEnsembleViewer::ReadPrinterSettings(IXMLDOMNodeList* items, std::int32_t index, CBatchPrintProp& entry)
{
    return OvReadPrinterSettings(items, index, entry);
}

std::int32_t COvEnsembleViewer::FindAndAddKvtFiles(const CBatchPrintProp& entry)
{
    const std::int32_t added = OvFindAndAddKvtFiles(entry, m_batchPrintRecords);
    m_batchPrintWords[0] = static_cast<std::uint32_t>(m_batchPrintRecords.size());
    return added;
}

namespace {

// Why the entry's file cannot be opened as a package, or empty: it is
// looked at without opening it, so a FIFO or a device never blocks.
std::wstring Unopenable(const CBatchPrintProp& entry, const std::wstring& path)
{
    if (entry.refusal)
        return *entry.refusal;
    struct stat info {};
    if (::stat(KVTPlatform::NativePath(path).c_str(), &info) != 0)
        return KVTPlatform::WidePath(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return L"not a regular file, skipped";
    return {};
}

// The same file, whatever the two names.
bool SameFile(const std::wstring& one, const std::wstring& other)
{
    struct stat a {}, b {};
    return ::stat(KVTPlatform::NativePath(one).c_str(), &a) == 0 &&
           ::stat(KVTPlatform::NativePath(other).c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

HRESULT COvEnsembleViewer::OpenAndPrintEntry(std::int32_t start, std::int32_t position, const CBatchPrintProp& entry)
{
    const std::wstring path = OvBatchEntryPath(entry);
    const auto failed = [&](const std::wstring& reason, HRESULT result) {
        ++m_batchFailed;
        WriteLog(*this, OvBatchFailureText(path, reason.empty() ? std::wstring(L"the package did not load") : reason));
        return result;
    };
    // The package at the start is the one open already.
    if (position > start) {
        const std::wstring time = OvPrintTimeText();
        if (!OvIsKvtPath(path) && !entry.refusal) {
            WriteLog(*this, L"\r\n\t \"" + path + L"\" contains no KVT files. Time: " + time + L"\r\n\r\n");
            return E_FAIL;
        }
        WriteLog(*this, L"\r\n\t Opening KVT file : \"" + path + L"\". Start Time: " + time + L"\r\n\r\n");
    }
    if (const std::wstring reason = Unopenable(entry, path); !reason.empty())
        return failed(reason, E_FAIL);
    if (position > start) {
        m_lastErrorText.clear();
        KVTBstr source(path.c_str());
        const HRESULT opened = put_SourcePath(source);
        if (FAILED(opened))
            return failed(m_lastErrorText, opened);
    }
    const HRESULT loaded = WaitForDocumentLoaded();
    if (FAILED(loaded))
        return failed(m_lastErrorText, loaded);
    // A package that did not load leaves no document, or the one before.
    KVTCore::KVTString open;
    const wchar_t* openPath = SUCCEEDED(openDocumentPath(open)) ? static_cast<const wchar_t*>(open) : nullptr;
    if (!m_state->test(OvViewerDocumentReady) || GetSectionCount() == 0 || openPath == nullptr ||
        !SameFile(openPath, path))
        return failed(m_lastErrorText, E_FAIL);
    WriteLog(*this, L"\t KVT file: \"" + path + L"\" Opened successfully. End Time: " + OvPrintTimeText() +
                        L" \r\n\r\n \t Status:KVT Open Successful \r\n");
    HRESULT printed = E_FAIL;
    try {
        if (CEnsemblePrintManager* manager = _PrintManager())
            printed = manager->BatchRun(entry);
    } catch (HRESULT) {
    } catch (const KVTCore::KVTException&) {
    }
    ++(SUCCEEDED(printed) ? m_batchPrinted : m_batchFailed);
    return loaded;
}

HRESULT OvBatchPrintCommand(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    try {
        if (CEnsemblePrintManager* manager = control->_PrintManager())
            manager->ShowBatchPrintInterface();
    } catch (const KVTCore::KVTException&) {
    }
    if (handled != nullptr)
        *handled = VARIANT_TRUE;
    return S_OK;
}
