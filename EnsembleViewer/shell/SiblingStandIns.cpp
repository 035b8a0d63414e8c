#include "EnsembleViewer/shell/SiblingStandIns.h"

#include "EnsembleViewer/shell/Callbacks.h"

#include <new>

namespace {

std::string Narrow(const KVTCore::KVTString& text)
{
    std::string out;
    for (const wchar_t* p = text; p != nullptr && *p != 0; ++p)
        out += *p < 0x80 ? static_cast<char>(*p) : '?';
    return out;
}

std::string Joined(const std::vector<KVTCore::KVTString>& texts)
{
    std::string out;
    for (const KVTCore::KVTString& text : texts) {
        if (!out.empty())
            out.push_back('&');
        out.append(Narrow(text));
    }
    return out;
}

} // namespace

void OvCallLog::write(std::string line)
{
    std::lock_guard<std::mutex> hold(_mutex);
    _lines.push_back(std::move(line));
}

std::vector<std::string> OvCallLog::lines() const
{
    std::lock_guard<std::mutex> hold(_mutex);
    return _lines;
}

void OvCallLog::clear()
{
    std::lock_guard<std::mutex> hold(_mutex);
    _lines.clear();
}

HRESULT OvRecorder::_record(const char* operation, const std::string& argument)
{
    std::string line = _name;
    line.append(".").append(operation);
    if (!argument.empty())
        line.append(" ").append(argument);
    _log.write(std::move(line));
    return _failing.count(operation) != 0 ? E_FAIL : S_OK;
}

RecordingSection::RecordingSection(OvCallLog& log, std::string id, const KVTCore::KVTString& type, double order)
    : OvRecorder(log, std::move(id)), _type(type), _order(order)
{
}

HRESULT RecordingSection::onAdded(KVTApplicationFramework::KVTAppMessageDispatcher* to)
{
    document = to;
    return _record("onAdded");
}

HRESULT RecordingSection::getId(KVTCore::KVTString& id)
{
    id = KVTCore::KVTString(name().c_str());
    return _record("getId");
}

HRESULT RecordingSection::getTitle(KVTCore::KVTString& out)
{
    out = title;
    return _record("getTitle");
}

HRESULT RecordingSection::getOrder(double& order)
{
    order = _order;
    return _record("getOrder");
}

HRESULT RecordingSection::getViewParameters(std::vector<KVTCore::KVTString>& parameters)
{
    parameters = viewParameters;
    return _record("getViewParameters");
}

HRESULT RecordingSection::getType(KVTCore::KVTString& type)
{
    type = _type;
    return _record("getType");
}

void RecordingSection::dropCache()
{
    cacheHeld = false;
    _record("dropCache");
}

bool RecordingSection::isCacheHeld()
{
    _record("isCacheHeld");
    return cacheHeld;
}

KVTToolkit::KVTSection* RecordingSection::getToolkitSection()
{
    _record("getToolkitSection");
    return toolkitSection;
}

bool RecordingSection::isPrintRestricted()
{
    _record("isPrintRestricted");
    return printRestricted;
}

bool RecordingSection::isMeasureLocked()
{
    _record("isMeasureLocked");
    return measureLocked;
}

void RecordingSectionLoader::begin()
{
    _record("begin");
    if (_finished != nullptr)
        _finished->invoke();
}

void RecordingSectionLoader::setFinishedCallback(CCallback* finished)
{
    _finished = finished;
    _record("setFinishedCallback");
}

void RecordingDocumentEditor::setPresenter(Presenter* to)
{
    presenter = to;
    auto* recorded = dynamic_cast<OvRecorder*>(to);
    _record("setPresenter", recorded != nullptr ? recorded->name() : to == nullptr ? "none" : "other");
}

HRESULT RecordingPresenter::getData(FORMATETC*, STGMEDIUM*)
{
    // Nothing is drawn here: there is no picture to hand out.
    const HRESULT hr = _record("getData");
    return FAILED(hr) ? hr : E_NOTIMPL;
}

OvSection* RecordingPresenter::findSection(OvSectionKey key)
{
    _record("findSection");
    for (OvSection* section : sections) {
        if (KeyOf(section) == key)
            return section;
    }
    return nullptr;
}

HRESULT RecordingPresenter::applyParameters(const OvUrlParameters& parameters)
{
    const std::wstring text = parameters.serialize();
    return _record("applyParameters", std::string(text.begin(), text.end()));
}

HRESULT RecordingPresenter::applySectionParameters(const std::vector<KVTCore::KVTString>& parameters)
{
    return _record("applySectionParameters", Joined(parameters));
}

HRESULT RecordingPresenter::addViewParameters(IUnknown*, OvUrlParameters& parameters)
{
    const HRESULT hr = _record("addViewParameters");
    if (SUCCEEDED(hr))
        parameters.set(L"view", std::to_wstring(historyPosition));
    return hr;
}

HRESULT RecordingPresenter::createSectionLoader(OvSection* section, SectionLoader** loader)
{
    auto* recorded = dynamic_cast<OvRecorder*>(section);
    const HRESULT hr = _record("createSectionLoader", recorded != nullptr ? recorded->name() : "");
    if (loader == nullptr)
        return E_POINTER;
    *loader = nullptr;
    if (FAILED(hr))
        return hr;
    *loader = new (std::nothrow) RecordingSectionLoader(log(), name() + ".loader" + std::to_string(++loadersMade));
    if (*loader == nullptr)
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT RecordingPresenter::addSection(OvSection* section)
{
    auto* recorded = dynamic_cast<OvRecorder*>(section);
    const HRESULT hr = _record("addSection", recorded != nullptr ? recorded->name() : "");
    if (SUCCEEDED(hr))
        sections.push_back(section);
    return hr;
}

HRESULT RecordingPresenter::documentType(KVTCore::KVTString& type)
{
    type = kind;
    return _record("documentType");
}

void RecordingPresenter::pendingTool(KVTCore::KVTString& command, std::int32_t& index)
{
    command = toolCommand;
    index = toolIndex;
    _record("pendingTool");
}

void RecordingPresenter::setPendingTool(std::int32_t index)
{
    toolIndex = index;
    _record("setPendingTool", std::to_string(index));
}

void RecordingPresenter::setColorMode(std::int32_t mode)
{
    colorMode = mode;
    _record("setColorMode", std::to_string(mode));
}

HRESULT RecordingPresenter::gradientBackground(VARIANT_BOOL* on)
{
    if (on == nullptr)
        return E_POINTER;
    *on = gradient;
    return _record("gradientBackground");
}

HRESULT RecordingPresenter::setGradientBackground(VARIANT_BOOL on)
{
    gradient = on;
    return _record("setGradientBackground", on == VARIANT_TRUE ? "true" : "false");
}

void RecordingPresenter::setMarkupsDispatcher(KVTApplicationFramework::KVTAppMessageDispatcher* dispatcher)
{
    markupsDispatcher = dispatcher;
    _record("setMarkupsDispatcher");
}

bool RecordingPresenter::showSection(KVTApplicationFramework::KVTAppSection*, bool show, bool activate)
{
    _record("showSection", std::string(show ? "true" : "false") + " " + (activate ? "true" : "false"));
    return !refusesSections;
}

void RecordingPresenter::setManifest(KVTToolkit::KVTManifest* to)
{
    manifest = to;
    _record("setManifest");
}

std::int32_t RecordingPresenter::position()
{
    _record("position");
    return historyPosition;
}

Presenter* RecordingPresenterFactory::create()
{
    if (FAILED(_record("create")))
        return nullptr;
    auto* presenter = new (std::nothrow) RecordingPresenter(log(), name() + "." + std::to_string(++made));
    if (presenter != nullptr)
        presenter->kind = _kind;
    return presenter;
}
