#pragma once

// Stand-ins for the sibling and editor modules: every call is written, in
// order, to one call log shared by all the objects of a test, so the order
// across presenters, sections, loaders and editors can be checked. Any
// operation answering an HRESULT can be made to fail by name.

#include "EnsembleViewer/shell/SiblingModules.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// Lines "<object>.<operation>[ <argument>]". Loaders write from pool
// threads, so the log has its own lock.
class OvCallLog {
public:
    void write(std::string line);
    std::vector<std::string> lines() const;
    void clear();

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _lines;
};

// Names the object in the log and answers the operations made to fail.
class OvRecorder {
public:
    OvRecorder(OvCallLog& log, std::string name) : _log(log), _name(std::move(name)) {}
    const std::string& name() const noexcept { return _name; }
    OvCallLog& log() const noexcept { return _log; }
    // E_FAIL from then on for the operation named.
    void fail(const std::string& operation) { _failing.insert(operation); }

protected:
    HRESULT _record(const char* operation, const std::string& argument = {});

private:
    OvCallLog& _log;
    std::string _name;
    std::set<std::string> _failing;
};

class RecordingSection : public OvSection, public OvRecorder {
public:
    RecordingSection(OvCallLog& log, std::string id, const KVTCore::KVTString& type, double order = 0);

    HRESULT onAdded(KVTApplicationFramework::KVTAppMessageDispatcher* document) override;
    HRESULT onDeleted() override { return _record("onDeleted"); }
    HRESULT getId(KVTCore::KVTString& id) override;
    HRESULT getTitle(KVTCore::KVTString& title) override;
    HRESULT getOrder(double& order) override;
    void setMarkupsVisible(bool visible) override { _record("setMarkupsVisible", visible ? "true" : "false"); }
    void setMarkupStatusHighlights(bool on) override { _record("setMarkupStatusHighlights", on ? "true" : "false"); }
    HRESULT getViewParameters(std::vector<KVTCore::KVTString>& parameters) override;
    HRESULT getType(KVTCore::KVTString& type) override;
    void leaveView() override { _record("leaveView"); }
    void dropCache() override;
    HRESULT activate() override { return _record("activate"); }
    bool isCacheHeld() override;
    KVTToolkit::KVTSection* getToolkitSection() override;
    bool isPrintRestricted() override;
    bool isMeasureLocked() override;

    KVTCore::KVTString title;
    std::vector<KVTCore::KVTString> viewParameters;
    bool cacheHeld = true;
    bool printRestricted = false;
    bool measureLocked = false;
    KVTToolkit::KVTSection* toolkitSection = nullptr;
    KVTApplicationFramework::KVTAppMessageDispatcher* document = nullptr;

private:
    KVTCore::KVTString _type;
    double _order;
};

// Its work writes "begin" and then runs the finished callback.
class RecordingSectionLoader : public SectionLoader, public OvRecorder {
public:
    using OvRecorder::OvRecorder;
    void begin() override;
    void setFinishedCallback(CCallback* finished) override;
    void cancel() override { _record("cancel"); }

private:
    CCallback* _finished = nullptr;
};

class RecordingDocumentEditor : public DocumentEditor, public OvRecorder {
public:
    using OvRecorder::OvRecorder;
    void setPresenter(Presenter* presenter) override;
    void sectionReady() override { _record("sectionReady"); }
    Presenter* presenter = nullptr;
};

// A presenter of sheets, models or grid data. Sections it is given are
// known by the key it hands out for them (their address); its loaders are
// RecordingSectionLoaders writing to the same log, owned by the caller.
class RecordingPresenter : public GridDataPresenter, public OvRecorder, private ViewHistory {
public:
    using OvRecorder::OvRecorder;

    HRESULT getData(FORMATETC* format, STGMEDIUM* medium) override;
    CommandMap* commandMap() override { return nullptr; }
    OvSection* findSection(OvSectionKey key) override;
    HRESULT applyParameters(const OvUrlParameters& parameters) override;
    HRESULT applySectionParameters(const std::vector<KVTCore::KVTString>& parameters) override;
    HRESULT addViewParameters(IUnknown* urlService, OvUrlParameters& parameters) override;
    HRESULT createSectionLoader(OvSection* section, SectionLoader** loader) override;
    HRESULT addSection(OvSection* section) override;
    TypeEditor* editor() override { return typeEditor; }
    HRESULT documentType(KVTCore::KVTString& type) override;
    void pendingTool(KVTCore::KVTString& command, std::int32_t& index) override;
    void setPendingTool(std::int32_t index) override;
    void switchingAway() override { _record("switchingAway"); }
    void replaced() override { _record("replaced"); }
    HRESULT prepareSwitch() override { return _record("prepareSwitch"); }
    HRESULT prepareLoad() override { return _record("prepareLoad"); }
    void loadPrepared() override { _record("loadPrepared"); }
    void loadStarting() override { _record("loadStarting"); }
    ViewHistory* viewHistory() override { return keepsHistory ? this : nullptr; }
    void setColorMode(std::int32_t mode) override;
    VARIANT_BOOL paperVisible() override { return paper; }
    void refresh() override { _record("refresh"); }
    HRESULT gradientBackground(VARIANT_BOOL* on) override;
    HRESULT setGradientBackground(VARIANT_BOOL on) override;
    void notifyFirst() override { _record("notifyFirst"); }
    void notifySecond() override { _record("notifySecond"); }
    void setMarkupsDispatcher(KVTApplicationFramework::KVTAppMessageDispatcher* dispatcher) override;
    OvSection* currentSection() override { return current; }
    bool showSection(KVTApplicationFramework::KVTAppSection* section, bool show, bool activate) override;
    void setManifest(KVTToolkit::KVTManifest* manifest) override;

    // The key this presenter uses for a section in its messages.
    static OvSectionKey KeyOf(OvSection* section) noexcept { return reinterpret_cast<OvSectionKey>(section); }

    KVTCore::KVTString kind = L"com.orvane.kvt.lamina";
    KVTCore::KVTString toolCommand;
    std::int32_t toolIndex = -1;
    std::int32_t colorMode = 0;
    std::int32_t historyPosition = 0;
    bool keepsHistory = true;
    bool refusesSections = false;
    VARIANT_BOOL paper = VARIANT_TRUE;
    VARIANT_BOOL gradient = VARIANT_FALSE;
    TypeEditor* typeEditor = nullptr;
    OvSection* current = nullptr;
    KVTToolkit::KVTManifest* manifest = nullptr;
    KVTApplicationFramework::KVTAppMessageDispatcher* markupsDispatcher = nullptr;
    std::vector<OvSection*> sections;
    int loadersMade = 0;

private:
    std::int32_t position() override;
};

class RecordingPresenterFactory : public PresenterFactory, public OvRecorder {
public:
    RecordingPresenterFactory(OvCallLog& log, std::string name, KVTCore::KVTString kind)
        : OvRecorder(log, std::move(name)), _kind(std::move(kind))
    {
    }
    // Presenters "<name>.<count>" of the factory's kind; null once made to
    // fail ("create").
    Presenter* create() override;
    int made = 0;

private:
    KVTCore::KVTString _kind;
};
