#include "EnsembleViewer/printing/PrintManager.h"

#include <map>
#include <mutex>

namespace {

struct PrintLog {
    std::mutex lock;
    std::vector<std::wstring> requests;
    std::map<std::wstring, HRESULT> answers;
};

PrintLog& Log()
{
    static PrintLog log;
    return log;
}

HRESULT Record(const std::wstring& request)
{
    PrintLog& log = Log();
    std::lock_guard<std::mutex> hold(log.lock);
    log.requests.push_back(request);
    auto at = log.answers.find(request);
    return at != log.answers.end() ? at->second : S_OK;
}

} // namespace

std::vector<std::wstring> OvPrintRequests()
{
    std::lock_guard<std::mutex> hold(Log().lock);
    return Log().requests;
}

void OvClearPrintRequests()
{
    std::lock_guard<std::mutex> hold(Log().lock);
    Log().requests.clear();
    Log().answers.clear();
}

void OvSetPrintAnswer(const std::wstring& request, HRESULT answer)
{
    std::lock_guard<std::mutex> hold(Log().lock);
    Log().answers[request] = answer;
}

CEnsemblePrintManager::CEnsemblePrintManager(IOvEnsembleViewer* viewer, ViewerState* state)
    : _viewer(viewer), _state(state)
{
}

CEnsemblePrintManager::~CEnsemblePrintManager() = default;

// One job at a time: the running bit refuses a second one and goes when
// the job ends, which here is at once.
HRESULT CEnsemblePrintManager::_job(const std::wstring& request)
{
    if (_state != nullptr) {
        std::lock_guard<std::recursive_mutex> hold(_state->lock());
        if (_state->test(OvViewerBusy))
            return E_FAIL;
        _state->set(OvViewerBusy);
    }
    const HRESULT hr = Record(request);
    if (_state != nullptr)
        _state->clear(OvViewerBusy);
    return hr;
}

HRESULT CEnsemblePrintManager::ShowPrintDialog()
{
    const HRESULT asked = Record(L"ShowPrintDialog");
    if (FAILED(asked))
        return asked;
    if (_state != nullptr)
        _state->set(OvViewerPrintDialog | OvViewerPrintDialogRunning);
    const HRESULT hr = Print(0);
    if (_state != nullptr)
        _state->clear(OvViewerPrintDialog | OvViewerPrintDialogRunning);
    return hr;
}

HRESULT CEnsemblePrintManager::Print(std::int32_t mode) { return _job(L"Print " + std::to_wstring(mode)); }

HRESULT CEnsemblePrintManager::PrintHPIP()
{
    const HRESULT asked = Record(L"PrintHPIP");
    return FAILED(asked) ? asked : Print(3);
}

HRESULT CEnsemblePrintManager::ShellPrint(BSTR printer)
{
    const std::wstring name =
        printer != nullptr && SysStringLen(printer) > 0 ? std::wstring(printer, SysStringLen(printer)) : L"(default)";
    return _job(L"ShellPrint " + name);
}

void CEnsemblePrintManager::ReleasePrintJob() { Record(L"ReleasePrintJob"); }
