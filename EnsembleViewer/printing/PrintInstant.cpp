// The print manager's HP Instant Printing: the printer-support run, the
// choice the "HPIP" command makes, and the direct instant-printing job.

#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/printing/PrintQueries.h"

#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Kernel.h"
#include "platform/ui/Window.h"

#include <cwchar>

namespace {

bool Windows2000OrLater()
{
    OSVERSIONINFOW version{};
    // The size must be filled in first, or the version call fails.
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) && version.dwMajorVersion >= 5;
}

} // namespace

void CEnsemblePrintManager::StartPrinterSupport()
{
    // Assigning to a thread that is still joinable would end the program, so the earlier run is
    // joined first. This blocks until that run is over.
    if (_printerSupport.joinable())
        _printerSupport.join();
    IEnsembleViewer* inner = _internal();
    HWND window = inner != nullptr ? inner->window() : nullptr;
    // The host's objects live on this thread: its language is asked here.
    const LANGID language = HostLanguage();
    // The thread uses this manager through `this`, so it has to be joined before the manager is
    // destroyed.
    _printerSupport = std::thread([this, window, language] { PrinterSupportBody(window, language); });
}

LANGID CEnsemblePrintManager::HostLanguage()
{
    // US English, kept when the host offers no service or its answer is not a text.
    LANGID language = 0x409;
    KVTComPtr<IOvServiceHandler> services;
    if (_hostWindowObject && SUCCEEDED(_hostWindowObject->QueryInterface(IID_IOvServiceHandler, services.outVoid())) &&
        services) {
        KVTVariant code;
        if (SUCCEEDED(services->RequestService(28, &code)) && code.vt == VT_BSTR && code.bstrVal != nullptr)
            language = LanguageCodeToLangId(code.bstrVal);
    }
    return language;
}

void CEnsemblePrintManager::PrinterSupportBody(HWND window) { PrinterSupportBody(window, HostLanguage()); }

void CEnsemblePrintManager::PrinterSupportBody(HWND window, LANGID language)
{
    // COM is set up per thread, so this run needs its own initialisation, matched by the call at
    // the end.
    CoInitialize(nullptr);
    bool available = false;
    if (Windows2000OrLater()) {
        auto made = std::make_shared<HPIPPrinterList>(OvHPIPLogPath(), language, true);
        // Decided on the new list before it is published: from then on only
        // the user-interface thread reads it.
        available = SavedDeviceInstalled() || _defaultIsInstantPrinter(*made);
        {
            // A holder of the list it replaces keeps that one.
            std::lock_guard<std::mutex> hold(_instantLock);
            // The lock covers only the exchange. The old list is released with `made`, after the
            // lock is gone, and only if no one else still holds it.
            _instantPrinters.swap(made);
        }
    }
    // Stored before the message is posted, since ShowInstantPrintingCommand reads it when it runs.
    _instantAvailable = available;
    // The command map is the user-interface thread's. Only a change goes
    // out: each tells the container to look at its commands again.
    if (window != nullptr && available != _instantShown.load())
        PostMessageW(window, PrinterSupportMessage, 0, 0);
    SetEvent(_printerSupportEvent);
    CoUninitialize();
}

void CEnsemblePrintManager::ShowInstantPrintingCommand()
{
    // Read once, so the value remembered as shown and the one given to the command agree even if a
    // run changes it meanwhile.
    const bool available = _instantAvailable.load();
    _instantShown = available;
    _visible(L"HPIP", available);
}

std::shared_ptr<HPIPPrinterList> CEnsemblePrintManager::InstantPrinters() const
{
    // The caller gets its own share of the list, which stays alive even if a new run replaces it.
    std::lock_guard<std::mutex> hold(_instantLock);
    return _instantPrinters;
}

bool CEnsemblePrintManager::SavedDeviceInstalled()
{
    if (_productKeyName.empty())
        return false;
    // Reads the stored settings into a fresh object, because the support thread also comes here
    // and must not touch the manager's own settings.
    CommonPrintProperties fresh;
    OvRegistryKey key;
    if (OpenPrintingKey(key, _productKeyName.c_str()) != 0)
        return false;
    const bool loaded = fresh.Load(key);
    key.Close();
    if (!loaded || !fresh.HPIPDevice || fresh.HPIPDevice->empty() || fresh.useHPIP == 0)
        return false;
    BYTE* buffer = nullptr;
    // Level 4 has to match the PRINTER_INFO_4W records read below. The names point into the
    // buffer, so it is owned until the method returns.
    const int count = EnumAllPrinters(4, &buffer);
    std::unique_ptr<BYTE[]> owned(buffer);
    const auto* records = reinterpret_cast<const PRINTER_INFO_4W*>(buffer);
    for (int i = 0; i < count; ++i)
        if (records[i].pPrinterName != nullptr && *fresh.HPIPDevice == records[i].pPrinterName)
            return true;
    return false;
}

bool CEnsemblePrintManager::DefaultIsInstantPrinter()
{
    const std::shared_ptr<HPIPPrinterList> list = InstantPrinters();
    return list && Windows2000OrLater() && _defaultIsInstantPrinter(*list);
}

bool CEnsemblePrintManager::_defaultIsInstantPrinter(HPIPPrinterList& list)
{
    wchar_t entry[261] = {};
    GetProfileStringW(L"windows", L"device", L",,,", entry, 260);
    // The name ends at a comma within the first 120 characters, else the
    // whole entry is the name.
    const wchar_t* comma = std::wmemchr(entry, L',', std::min<std::size_t>(120, std::wcslen(entry)));
    // "Office,winspool,Ne00:" gives "Office".
    const std::wstring name =
        comma != nullptr ? std::wstring(entry, static_cast<std::size_t>(comma - entry)) : std::wstring(entry);
    return list.IsInstantPrinter(name.c_str());
}

HRESULT CEnsemblePrintManager::_printInstant()
{
    // The list the choice reads comes with the printer-support run.
    WaitForPrinterSupport();
    if (!Windows2000OrLater())
        return E_FAIL;
    // A saved device that is still installed goes before the default printer, and each has its own
    // print mode. With neither, the command fails.
    if (SavedDeviceInstalled())
        return Print(3);
    if (DefaultIsInstantPrinter())
        return Print(2);
    return E_FAIL;
}

bool CEnsemblePrintManager::PrepareDirectJob(CommonPrintProperties& settings)
{
    const std::shared_ptr<HPIPPrinterList> list = InstantPrinters();
    if (!list || !settings.IsLoaded())
        return false;
    _sectionIndices.clear();
    if (IEnsembleViewer* inner = _internal())
        for (int i = 0, n = inner->GetSectionCount(); i < n; ++i)
            _sectionIndices.push_back(i);
    HPIPPrinter* printer = nullptr;
    {
        // Held from the search to the creation of the job, because the printer found belongs to
        // the list.
        std::lock_guard<std::recursive_mutex> hold(list->Lock());
        printer = settings.HPIPDevice ? list->Find(settings.HPIPDevice->c_str()) : nullptr;
        if (printer != nullptr) {
            // The old job goes before its pointer is overwritten. _dropInstantJob works on the
            // manager's own settings, so it is called only when those were passed in.
            if (&settings == _settings.get())
                _dropInstantJob();
            // The settings hold the job as a plain pointer and so own it from here;
            // _dropInstantJob takes it back and destroys it.
            settings.hpipJob = printer->CreateJob(settings.HPIPMediaID).release();
        }
    }
    auto* job = static_cast<HPIPJobRecord*>(settings.hpipJob);
    if (job == nullptr)
        return false;
    job->dc = OvHPIPJobContext(*job, HPInstantPrinting::PageSize{}, HPInstantPrinting::PrintableArea{});
    // An instant job has fixed choices: one landscape copy, neither reversed nor collated, with
    // the zoom factor as its scale. These replace whatever the settings held.
    settings.printScale = settings.zoomFactor;
    settings.copies = 1;
    settings.orientation = 2;
    settings.reverseOrder = 0;
    settings.collate = 0;
    return job->dc != nullptr;
}

void CEnsemblePrintManager::_dropInstantJob()
{
    if (!_settings || _settings->hpipJob == nullptr)
        return;
    // The pointer in the settings is cleared as the job is taken, so a second call finds nothing
    // to destroy.
    std::unique_ptr<HPIPJobRecord> job(static_cast<HPIPJobRecord*>(std::exchange(_settings->hpipJob, nullptr)));
    // The dialog record borrows the job's context.
    if (job->dc != nullptr && _record.hDC == job->dc)
        _record.hDC = nullptr;
}
