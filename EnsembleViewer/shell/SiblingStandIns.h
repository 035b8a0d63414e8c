#pragma once

// Stand-ins for the sibling and editor modules: every call is written, in
// order, to one call log shared by all the objects of a test, so the order
// across presenters, sections, loaders and editors can be checked. Any
// operation answering an HRESULT can be made to fail by name.

#include "EnsembleViewer/shell/GridPlaceholder.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/SheetOverlay.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/commands/CommandMap.h"
#include "kvtapp/SectionKinds.h"
#include "kvtcore/posix/Kernel.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// Lines "<object>.<operation>[ <argument>]". Loaders write from pool
// threads, so the log has its own lock.
class RecordingPresenter;

// A wide argument as a line holds it: UTF-8, a zero unit kept as a zero byte.
std::string OvLogText(std::wstring_view text);

class OvCallLog {
public:
    // A log that is not kept takes no line: a program that never reads it
    // (the command line's views and prints) keeps no record per page.
    explicit OvCallLog(bool kept = true) : _kept(kept) {}
    void write(const std::string& line) { write({std::string_view(line)}); }
    // One line made of the parts in order.
    void write(std::initializer_list<std::string_view> parts);
    std::vector<std::string> lines() const;
    void clear();
    // Whether lines are taken: an argument only a line would show is not
    // made for a log that is not kept.
    bool kept() const noexcept { return _kept; }

private:
    // The lines one after another in one text, and where each ends: a load
    // writes many lines per section, and neither writing one nor clearing
    // them all allocates once the text has grown.
    const bool _kept;
    // The loading thread and the user-interface thread write a line each
    // at a time, many a section: a wait that gave up the processor on
    // every meeting would make the two take turns.
    mutable KVTCore::KVTKernelCriticalSection _mutex;
    std::string _text;
    std::vector<std::size_t> _ends;
};

// Names the object in the log and answers the operations made to fail.
class OvRecorder {
public:
    OvRecorder(OvCallLog& log, std::string name) : _log(log), _name(std::move(name)) {}
    // Logged as `name` then `suffix` (a text that outlives the recorder):
    // an object named after another one holds no joined copy.
    OvRecorder(OvCallLog& log, std::string name, std::string_view suffix)
        : _log(log), _name(std::move(name)), _suffix(suffix)
    {
    }
    // Without the suffix.
    const std::string& name() const noexcept { return _name; }
    OvCallLog& log() const noexcept { return _log; }
    // E_FAIL from then on for the operation named.
    void fail(const std::string& operation) { _failing.insert(operation); }

protected:
    HRESULT _record(const char* operation, const std::string& argument = {});

private:
    OvCallLog& _log;
    std::string _name;
    std::string_view _suffix;
    std::set<std::string> _failing;
};

class RecordingSection;

// The script object of a RecordingSection: IOvSection for any kind, and for
// a sheet IOvLaminaSection and, unless taken away, the two private
// section interfaces. Calls are written as "<section>.script.<member>";
// any can be made to fail by that member name.
class RecordingSectionScript : public KVTComObject<IOvLaminaSection, IOvSectionPrivate, IOvLaminaSectionPrivate>,
                               public OvRecorder {
public:
    // `name`: the section's; the log adds ".script".
    RecordingSectionScript(OvCallLog& log, std::string name, bool sheet);
    ~RecordingSectionScript() override;
    OV_NO_TYPE_INFO
    HRESULT get_Name(BSTR* out) override;
    HRESULT get_Descriptor(BSTR* out) override;
    HRESULT get_Href(BSTR* out) override;
    HRESULT get_Hyperlinks(IDispatch** out) override;
    HRESULT get_MissingFonts(IDispatch** out) override;
    HRESULT get_Order(double* out) override;
    HRESULT get_Paper(IDispatch** out) override;
    HRESULT get_Title(BSTR* out) override;
    HRESULT get_Layers(IDispatch** out) override;
    HRESULT get_LayerExpression(BSTR* out) override;
    HRESULT put_LayerExpression(BSTR expression) override;
    HRESULT get_NamedViews(IDispatch** out) override;
    HRESULT get_View(IDispatch** out) override;
    HRESULT put_View(IDispatch* view) override;
    HRESULT SetView(double left, double top, double right, double bottom) override;
    // "<section>.script.TransformPoint <from> <x> <y> <z> <to>"; answers
    // x + 1, y + 2 and z + 3 in all three out values.
    HRESULT TransformPoint(LONG sourceType, VARIANT x, VARIANT y, VARIANT z, LONG destinationType, VARIANT* outX,
                           VARIANT* outY, VARIANT* outZ) override;
    HRESULT get_ThumbnailFile(BSTR* out) override;
    HRESULT get_ThumbnailHeight(int* out) override;
    HRESULT get_ThumbnailWidth(int* out) override;
    HRESULT get_ObjectNodes(IDispatch** out) override;
    // "RestoreColors", "SetBlackAndWhite", "SetClearScale", "SwapColors
    // <old> <new>" (hexadecimal), "Select <x> <y>" (a fresh node).
    HRESULT RestoreColors() override { return _record("RestoreColors"); }
    HRESULT SetBlackAndWhite() override { return _record("SetBlackAndWhite"); }
    HRESULT SetClearScale() override { return _record("SetClearScale"); }
    HRESULT SwapColors(LONG oldColor, LONG newColor) override;
    HRESULT Select(LONG x, LONG y, IDispatch** node) override;

    // `title` when set, else the title of `section`, read when asked;
    // `sheetName` and `href` when set, else the section's name.
    std::wstring sheetName, descriptor, href, title, layerExpression, thumbnailFile;
    // What get_Href answers.
    std::wstring hrefText() const;
    // The section it is the script object of, while that lives.
    RecordingSection* section = nullptr;
    double order = 0;
    int thumbnailHeight = 96;
    int thumbnailWidth = 128;
    bool sheet;
    // A model's object answers IOvCorpusSection.
    bool model = false;
    // Without them the object answers E_NOINTERFACE for the private interfaces.
    bool privateInterfaces = true;
    // The objects the getters hand out (each a fresh OvCollectionStandIn
    // unless set); the paper an OvPaperStandIn of this size.
    double paperWidth = 210, paperHeight = 297;
    LONG paperUnits = 0; // the package's: 0 millimetres, 1 inches
    IDispatch* view = nullptr;
    IDispatch* missingFonts = nullptr; // not owned

    HRESULT QueryInterface(REFIID iid, void** out) override;

private:
    HRESULT _object(const char* member, IDispatch** out);
};

// A section of any kind. Made by a test, or by the sibling factories'
// builders over a toolkit section, whose name, plot order, type and title
// it takes.
class RecordingSection : public OvBaseSection, public OvCorpusSection, public OvRecorder {
public:
    RecordingSection(OvCallLog& log, std::string id, const KVTCore::KVTString& type, double order = 0);
    RecordingSection(OvCallLog& log, std::string id, const KVTToolkit::KVTSharedText& type, double order = 0);
    ~RecordingSection() override;

    using KVTApplicationFramework::KVTAppSection::type;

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
    void close() override { _record("close"); }
    void globalSectionRemoved() override { _record("globalSectionRemoved"); }
    // Answer thumbnailAnswers[0] and [1]; true when they succeed.
    HRESULT thumbnailStored(bool& stored) override;
    HRESULT thumbnailCurrent(bool& current) override;
    // "setPackageAccess <password>|<path>", the path by its bytes (as the
    // system spells it, from either store of the string).
    void setPackageAccess(KVTCore::KVTString password, KVTCore::KVTString path) override;
    // "setting <number> <value>".
    void viewerSetting(OvViewerSetting setting, std::int64_t value) override;
    // "findObjects <text>": `objects` for the text in `selectable`, else none.
    bool findObjects(const wchar_t* selection, std::vector<std::uintptr_t>& objects) override;
    // "extractResource <path>": the package entry of that path (the package
    // given by setPackageAccess) copied into a new temporary file, whose
    // path is answered; E_FAIL when the entry cannot be read.
    HRESULT extractResource(const KVTCore::KVTString& resource, KVTCore::KVTString& file) override;
    void restoreView() override { _record("restoreView"); }
    // A stream over `thumbnailBytes` when `thumbnailInStream`, else E_FAIL;
    // `thumbnailPath` when set, else E_FAIL. Both recorded.
    HRESULT getThumbnailStream(KVTCore::KVTInputStream*& stream) override;
    HRESULT getThumbnailFile(KVTCore::KVTString& path) override;
    bool hasAnimation() override;
    // The handles of `markups` in order when `hasMarkupList`, else none;
    // `markupsAnswer` is the answer (nothing recorded: a document's load
    // asks every section).
    HRESULT getMarkups(OvMarkupCollection*& list) override;
    bool hasMarkupList = false;
    HRESULT markupsAnswer = S_OK;
    // "prepareState"; "saveViewState" writes the held viewState;
    // "restoreViewState <text read>" (the held restoredViewState keeps it);
    // "isNotPrintable"; "setDocumentPaths <snapshot>|<source>" (by their
    // bytes, as setPackageAccess logs its path); "modelView"
    // answers `model`.
    HRESULT prepareState() override { return _record("prepareState"); }
    HRESULT saveViewState(KVTCore::KVTOutputStream& stream, bool whole) override;
    HRESULT restoreViewState(KVTCore::KVTInputStream& stream) override;
    bool isNotPrintable() override;
    void setDocumentPaths(const KVTCore::KVTString& snapshot, const KVTCore::KVTString& source) override;
    HRESULT modelView(void** view) override;
    bool notPrintable = false;
    void* model = nullptr;

    // The title shown: `title` when set, else the toolkit section's, read
    // when asked, as its descriptor's name replaces the manifest's once read.
    const KVTCore::KVTString& shownTitle();
    KVTCore::KVTString title;
    bool thumbnailInStream = false;
    bool animated = false;
    bool cacheHeld = true;
    bool printRestricted = false;
    bool measureLocked = false;
    // The toolkit section getToolkitSection answers when it is bound to none.
    KVTToolkit::KVTSection* givenToolkitSection = nullptr;
    KVTApplicationFramework::KVTAppMessageDispatcher* document = nullptr;
    HRESULT thumbnailAnswers[2] = {S_OK, S_OK};

    // What setPackageAccess gave: every section of a load by path has it.
    // The path's text is shared by the sections given the same path one
    // after another on a thread: one block a load, not one a section made
    // on the loading thread and freed on the user-interface thread.
    std::wstring packagePassword;
    const std::wstring& packagePath() const noexcept;

    // What a test sets or a few calls keep, and a load of many sections
    // never needs: held apart, made on first use, so that a section a load
    // makes (on the loading thread, to be freed on another) is smaller and
    // ends without them.
    struct Held {
        // A short text: "view <identifier>" unless set.
        std::string viewState;
        std::string restoredViewState;
        std::wstring snapshotPath, sourcePath;
        std::vector<std::uint8_t> thumbnailBytes;
        std::wstring thumbnailPath;
        std::vector<KVTCore::KVTString> viewParameters;
        // Selection texts findObjects resolves, with their objects.
        std::map<std::wstring, std::vector<std::uintptr_t>> selectable;
        // The files extractResource made (deleted with the section).
        std::vector<std::wstring> extracted;
        std::vector<ObjectFramework::ObjectHandle> markups;
    };
    // Made now when there is none.
    Held& held();
    // To read: empty values for a section that holds none.
    const Held& heldOrNone() const noexcept;
    // The paper of the sheet it stands over, once its descriptor is read;
    // null for other kinds.
    const KVTToolkit::KVTPaper* paper();
    // Its script object, made on first use (a sheet's for the sheet type);
    // the section keeps a reference.
    RecordingSectionScript* script();

private:
    class MarkupList : public OvMarkupCollection {
    public:
        explicit MarkupList(const RecordingSection& section) : _section(section) {}
        OvMarkupIterator* iterator() override;

    private:
        const RecordingSection& _section;
    };

    double _order;
    RecordingSectionScript* _script = nullptr;
    std::unique_ptr<Held> _held;
    std::shared_ptr<const std::wstring> _packagePath;
    MarkupList _markupList{*this};
};

// A sheet section with its layers object: a host collection made on first
// use, or the one set ("getLayers" is recorded and can be made to fail).
class RecordingLaminaSection : public RecordingSection, public OvLaminaSection {
public:
    RecordingLaminaSection(OvCallLog& log, std::string id, double order = 0);
    // Of the sheets' type, held already.
    RecordingLaminaSection(OvCallLog& log, std::string id, const KVTToolkit::KVTSharedText& type, double order);
    ~RecordingLaminaSection() override;
    HRESULT getLayers(IDispatch** out) override;
    // `paperObject` with a reference, or a new OvPaperStandIn kept from then
    // on ("getPaper", able to fail).
    HRESULT getPaper(IUnknown** out) override;
    IDispatch* layers = nullptr;      // held
    IUnknown* paperObject = nullptr; // held
};

// What the sibling factories that a document makes for itself build, and
// where their objects write. One per process, set by a test before it
// builds documents and left alone while they load.
struct OvSiblingSetup {
    // Null: a log of their own that nobody reads.
    OvCallLog* log = nullptr;
    // Sections by identifier whose thumbnail queries answer these codes.
    std::map<std::string, std::pair<HRESULT, HRESULT>> thumbnailAnswers;
    // Called with each builder a factory makes, under the factory's name
    // ("LaminaBuilder", "CorpusBuilder", "GridBuilder", "TempLaminaBuilder").
    std::function<void(const std::string& factory, KVTApplicationFramework::KVTAppSectionBuilder& builder)> adjust;
    // Presenter modules treated as not installed ("sheets", "models", "grid").
    std::set<std::string> absentPresenterModules;
    // Called with each presenter an installed factory makes.
    std::function<void(RecordingPresenter& presenter)> adjustPresenter;
    // Called on a section loader's thread after its finished callback,
    // before the loader returns.
    std::function<void()> afterSectionLoad;
    // Called with each section loader as it is freed, on the freeing thread.
    std::function<void(const SectionLoader* loader)> sectionLoaderFreed;

    // Back to the setup of a new process.
    void reset();
    OvCallLog& callLog();
};
OvSiblingSetup& OvSiblingStandIns();

// Builds RecordingSections of one type over toolkit sections.
class RecordingSectionFactory : public KVTApplicationFramework::KVTAppSection::Factory, public OvRecorder {
public:
    RecordingSectionFactory(OvCallLog& log, std::string name, const KVTCore::KVTString& type)
        : KVTApplicationFramework::KVTAppSection::Factory(type), OvRecorder(log, std::move(name)), _shared(type),
          _sheets(type == L"com.orvane.kvt.lamina")
    {
    }
    KVTApplicationFramework::KVTAppSection* build(KVTToolkit::KVTSection* section) override;

private:
    // Each section built takes its type from here, and whether it is a
    // sheet was asked once: a section no longer copies, looks up and
    // compares its type text.
    KVTToolkit::KVTSharedText _shared;
    bool _sheets;
};

// The relay of a sibling builder: the sections' resource handlers on the
// document, the kind's own form of each generic message, and the two
// section-unavailable operations, recorded.
template <class Kind>
class RecordingMessageRelay : public OvBaseSection::MessageRelay, public OvRecorder {
public:
    RecordingMessageRelay(OvCallLog& log, std::string name)
        : OvBaseSection::MessageRelay(Kind::RelayType), OvRecorder(log, std::move(name))
    {
    }
    void registerMessageHandlers(KVTApplicationFramework::KVTAppSection* section) override;
    void relay(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher,
               KVTApplicationFramework::KVTAppSectionDescriptorAvailableMessage& message,
               KVTApplicationFramework::KVTAppMessage::Response** response) override
    {
        _kind.relay(dispatcher, message, response);
    }
    void relay(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher,
               KVTApplicationFramework::KVTAppSectionReadyMessage& message,
               KVTApplicationFramework::KVTAppMessage::Response** response) override
    {
        _kind.relay(dispatcher, message, response);
    }
    void relay(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher,
               KVTApplicationFramework::KVTAppResourceAvailableMessage& message,
               KVTApplicationFramework::KVTAppMessage::Response** response) override
    {
        _kind.relay(dispatcher, message, response);
    }
    void relay(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher,
               KVTApplicationFramework::KVTAppResourceReadyMessage& message,
               KVTApplicationFramework::KVTAppMessage::Response** response) override
    {
        _kind.relay(dispatcher, message, response);
    }
    void relay(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher,
               KVTApplicationFramework::KVTAppResourceFoundMessage& message,
               KVTApplicationFramework::KVTAppMessage::Response** response) override
    {
        _kind.relay(dispatcher, message, response);
    }
    // Sends the message on the document; throws when made to fail ("relayUnavailable").
    void relayUnavailable(KVTApplicationFramework::KVTAppMessageDispatcher& document,
                          OvSectionUnavailableMessage& message,
                          KVTApplicationFramework::KVTAppMessage::Response** response) override;
    void sectionUnavailable(KVTApplicationFramework::KVTAppSection* section) override;

private:
    typename KVTApplicationFramework::KVTAppKindSection<Kind>::MessageRelay _kind;
};

extern template class RecordingMessageRelay<KVTApplicationFramework::KVTAppLaminaKind>;
extern template class RecordingMessageRelay<KVTApplicationFramework::KVTAppCorpusKind>;
extern template class RecordingMessageRelay<KVTApplicationFramework::KVTAppDataKind>;

// Its work writes "begin"; with a section it sends, through the section's
// dispatcher, SectionLoadBeginMessage, SectionProgressMessage 0, 25, 50, 75
// and 100 and SectionLoadCompleteMessage (keyed as its presenter keys the
// section), and then runs the finished callback. A cancel, from any thread,
// stops it before its next step ("cancelled"); the callback still runs.
class RecordingSectionLoader : public SectionLoader, public OvRecorder {
public:
    RecordingSectionLoader(OvCallLog& log, std::string name, OvSection* section = nullptr)
        : OvRecorder(log, std::move(name)), _section(section)
    {
    }
    ~RecordingSectionLoader() override;
    void begin() override;
    void setFinishedCallback(CCallback* finished) override;
    void cancel() override;
    // Cancels itself before that step (0 the begin message, 1 to 5 the
    // progress messages, 6 the completion); -1 never.
    int cancelBeforeStep = -1;

private:
    bool _step(int step);

    OvSection* _section;
    CCallback* _finished = nullptr;
    std::atomic<bool> _cancelled{false};
};

// A sheet editor: "<name>.renderFormat <format>".
class RecordingLaminaEditor : public LaminaEditor, public OvRecorder {
public:
    using OvRecorder::OvRecorder;
    HRESULT renderFormat(UINT format) override { return _record("renderFormat", std::to_string(format)); }
};

// The editor of a model presenter: no sheet editor.
class RecordingCorpusEditor : public TypeEditor {};

class RecordingDocumentEditor : public EnsembleEditor, public OvRecorder {
public:
    using OvRecorder::OvRecorder;
    void release() override { _record("release"); }
    void documentOpened(OvDocument* opened) override;
    void documentReplaced(OvDocument* replaced) override;
    // "sectionReady <section>".
    void sectionReady(OvSection* section) override;
    void loadBegun() override { _record("loadBegun"); }
    void loadSucceeded() override { _record("loadSucceeded"); }
    void loadFailed() override { _record("loadFailed"); }
    void SetDocumentState(VARIANT_BOOL state) override;
    // `transmitter` with a reference; E_POINTER for a null out or none set.
    HRESULT dataChangeTransmitter(IUnknown** out) override;
    IUnknown* transmitter = nullptr; // not owned
    IUnknown* viewer = nullptr;      // the control's, not owned
    ~RecordingDocumentEditor() override;
    void setPresenter(Presenter* presenter) override;
    void sectionReady() override { _record("sectionReady"); }
    // The documents documentOpened and documentReplaced were given.
    OvDocument* opened = nullptr;
    OvDocument* replaced = nullptr;
    void closing() override { _record("closing"); }
    // Null unless a packager is set.
    KVTCore::KVTTempFile* packageClassic(KVTCore::KVTString name) override;
    void streamOpened(bool opened) override { _record("streamOpened", opened ? "true" : "false"); }
    void rasterConverted(bool converted) override { _record("rasterConverted", converted ? "true" : "false"); }
    void newerPackage(bool newer) override { _record("newerPackage", newer ? "true" : "false"); }
    void setPackageHeader(KVTCore::KVTString header) override;
    void setTypeInfo(KVTCore::KVTString typeInfo) override;
    void setManifest(KVTToolkit::KVTManifest* manifest) override;
    // "deleteSections <name>|<name>..." (or "deleteSections <vt>" for
    // anything but an array of texts); the names kept in `deleted`.
    HRESULT deleteSections(const VARIANT& names) override;
    std::vector<std::wstring> deleted;
    VARIANT_BOOL hasUnsavedChanges() override { return unsavedChanges; }
    LONG saveRefused() override { return refusesSave; }
    // "save <flags>"; runs `onSave`, then has no unsaved changes.
    HRESULT save(LONG flags) override;
    VARIANT_BOOL unsavedChanges = VARIANT_FALSE;
    LONG refusesSave = 0;
    std::function<void()> onSave;

    Presenter* presenter = nullptr;
    KVTToolkit::KVTManifest* manifest = nullptr;
    OvDocument* document = nullptr;
    // What packs a classic file, given the sheet name (the test's packager).
    std::function<KVTCore::KVTTempFile*(const KVTCore::KVTString& name)> classicPackager;
    // Written as "<name>.destroyed" when set.
    bool recordsDestruction = false;

    // Installs DocumentEditor::create answering a new editor named "editor"
    // on OvSiblingStandIns()'s log, its packager and document set; null
    // takes the hook back out. Made editors are listed in `made` until
    // destroyed.
    static void Install(std::function<KVTCore::KVTTempFile*(const KVTCore::KVTString& name)> packager = {});
    static void Uninstall();
    // The same for EnsembleEditor::create (editors named "controlEditor",
    // their viewer kept).
    static void InstallControlEditor();
    static void UninstallControlEditor();
    static std::vector<RecordingDocumentEditor*> made;
};

// Records operations 1 to 4 ("init 0", "stop", "queue S1", "work") and
// its destruction.
class RecordingThumbsThreadPool : public ThumbsThreadPool, public OvRecorder {
public:
    using OvRecorder::OvRecorder;
    ~RecordingThumbsThreadPool() override;
    void init(std::int32_t flags) override { _record("init", std::to_string(flags)); }
    void stop() override { _record("stop"); }
    void queue(OvSection* section) override;
    void work() override { _record("work"); }

    // Installs ThumbsThreadPool::Create answering pools named "thumbs" on
    // OvSiblingStandIns()'s log; throwing a KVTIOException when `throws`.
    static void Install(bool throws = false);
    static void Uninstall();
};

// A presenter of sheets, models or grid data. Sections it is given are
// known by the key it hands out for them (their address); its loaders are
// RecordingSectionLoaders writing to the same log, owned by the caller.
class RecordingPresenter : public GridDataPresenter, public OvRecorder, private ViewHistory {
public:
    RecordingPresenter(OvCallLog& log, std::string name);

    // The placeholder of the shown section, PictureWidth x PictureHeight,
    // as a recorded picture in a TYMED_MFPICT medium.
    HRESULT getData(FORMATETC* format, STGMEDIUM* medium) override;
    static constexpr LONG PictureWidth = 400;
    static constexpr LONG PictureHeight = 300;
    // Its kind-102 commands (`commands`, with a handler that writes
    // "<name>.command <id>"); null when `commands` is empty.
    CommandMap* commandMap() override;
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
    // "setting <number> <value>", "drawToDC <l> <t> <r> <b>", "refreshPreferences <a> <b>".
    void viewerSetting(OvViewerSetting setting, std::int64_t value) override;
    HRESULT drawToDC(HDC context, std::int32_t left, std::int32_t top, std::int32_t right,
                     std::int32_t bottom) override;
    void refreshPreferences(std::int32_t first, std::int32_t second) override;
    HRESULT copyToClipboard() override { return _record("copyToClipboard"); }
    // "setObjectCommandStates <selected count>", "invalidate", "update",
    // "printToDC <l> <b> <r> <t> <white>".
    HRESULT setObjectCommandStates(const ObjectFramework::ObjectHandleSet& selection) override;
    void invalidate() override { _record("invalidate"); }
    HRESULT update() override { return _record("update"); }
    HRESULT printToDC(HDC context, double left, double bottom, double right, double top,
                      VARIANT_BOOL whiteBackground) override;
    // "spaceMouseButton 3", "spaceMouseMotion 1,2,3,4,5,6", "spaceMouseRest".
    void spaceMouseButton(std::int32_t button) override;
    void spaceMouseMotion(const std::int32_t* motion) override;
    void spaceMouseRest() override { _record("spaceMouseRest"); }
    // "viewOperation 1 0.5 ... 2", "viewPairOperation 3 4".
    HRESULT viewOperation(std::int32_t first, double a, double b, double c, double d, std::int32_t last) override;
    HRESULT viewPairOperation(std::int32_t first, std::int32_t second) override;
    HRESULT gradientBackground(VARIANT_BOOL* on) override;
    HRESULT setGradientBackground(VARIANT_BOOL on) override;
    void notifyFirst() override { _record("notifyFirst"); }
    void notifySecond() override { _record("notifySecond"); }
    // A sheet presenter answers every MarkupDeleteRequestMessage on the
    // dispatcher given (each kept in deleteRequests) with MarkupDeletedMessage
    // on itself; nothing recorded.
    void setMarkupsDispatcher(KVTApplicationFramework::KVTAppMessageDispatcher* dispatcher) override;
    // Its animation handler when `handlesAnimation`: the states it hears go
    // to `animations`.
    KVTApplicationFramework::KVTAppMessage::Handler* notifyAnimationHandler() override;
    bool handlesAnimation = false;
    std::vector<std::uint32_t> animations;
    std::vector<std::pair<ObjectFramework::ObjectHandle, std::wstring>> deleteRequests;
    // Sends a markup message on itself, as its module does when a markup is
    // created, deleted or changed.
    enum class MarkupReport { Created, Deleted, Modified };
    void reportMarkup(MarkupReport report, ObjectFramework::ObjectHandle markup, const KVTCore::KVTString& section);
    HRESULT typeName(BSTR* name) override;
    // The RecordingSection's script object, as IDispatch.
    HRESULT sectionScriptObject(OvSection* section, IUnknown* viewer, IDispatch** out) override;
    // An IOvSectionType whose Sections lists `sections`' script objects,
    // keyed by their identifiers, in that order.
    HRESULT sectionTypeScriptObject(IUnknown* viewer, IDispatch** out) override;
    void shutDown() override
    {
        _record("shutDown");
        grid.close();
    }
    // "draw <left>,<top>,<right>,<bottom>", answering drawAnswer; paints
    // the placeholder of the section it loaded last (see DrawPlaceholder).
    HRESULT draw(ATL_DRAWINFO& info) override;
    // "presenterWindow": `ownWindow`.
    HWND presenterWindow() override;
    // "resize <width>,<height>".
    void resize(LPARAM size) override;
    void commandsAdded() override { _record("commandsAdded"); }
    // Its section is drawn anew.
    void sectionShown() override;
    // "setBackColor <decimal>", "setPaperColor <decimal>".
    void setBackColor(COLORREF color) override;
    void setPaperColor(COLORREF color) override;
    HWND ownWindow = nullptr;
    COLORREF backColor = 0x787878;
    COLORREF paperColor = 0x01000000;
    // The section of the last loader it made: what it draws. ZOOMIN and
    // ZOOMOUT change the zoom by a quarter, within the scales a sheet is
    // printed at (1% to 9999%).
    OvSection* shown = nullptr;
    double zoom = 1.0;
    static constexpr double LargestZoom = 99.99;
    static constexpr double SmallestZoom = 0.01;
    OvSection* currentSection() override { return current; }
    // Shown (true): a data section becomes current and its table is shown
    // in the grid's child window of the canvas (see OvGridPlaceholder).
    bool showSection(KVTApplicationFramework::KVTAppSection* section, bool show, bool activate) override;
    OvGridPlaceholder grid;
    void setManifest(KVTToolkit::KVTManifest* manifest) override;
    void documentClosing() override { _record("documentClosing"); }
    // Stops drawing its section: the canvas is emptied or the document
    // that owns the section is about to be freed, and the canvas may paint
    // before the next load hands it another. The sections it was given
    // stay known for a later switch back; the grid shows none and closes
    // its table.
    void forgetSections() override;
    void setActive(bool active) override { _record("setActive", active ? "true" : "false"); }
    // "dataRelay 1 2 3", answering dataRelayAnswer; "dataNotify".
    bool dataRelay(std::int32_t first, std::int32_t second, std::int32_t third) override;
    void dataNotify() override { _record("dataNotify"); }
    bool dataRelayAnswer = true;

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
    // Added on the loading thread, looked up by the section loader's
    // messages on the pool: under sectionsLock while the control runs.
    std::vector<OvSection*> sections;
    std::mutex sectionsLock;
    int loadersMade = 0;
    HRESULT drawAnswer = S_OK;
    // Written as "<name>.destroyed" when set.
    bool recordsDestruction = false;
    ~RecordingPresenter() override;
    // What its factory was given.
    IOvEnsembleViewer* viewer = nullptr;
    HWND window = nullptr;
    EventLauncher* launcher = nullptr;
    std::vector<std::wstring> commands = DefaultCommands();
    static std::vector<std::wstring> DefaultCommands();
    // The ids its commands get, from this one up in name order.
    static constexpr std::int32_t FirstCommandId = 40001;

    // Paints what a presenter of its kind would show: the canvas in its
    // back colour; a sheet as its paper (the paper colour it was told, or
    // the published one) framed under a band coloured from the section's
    // identifier holding its title; a model as a wire-frame cube.
    void DrawPlaceholder(HDC dc, const RECT& bounds);
    // The shown sheet's raster overlay (its first resource of that role),
    // read once per section and decoded at the size it is drawn, fitted
    // into the area (the paper below its band); a redraw at that size
    // decodes nothing.
    void DrawOverlay(HDC dc, const RECT& area, const RECT& visible);
    OvSection* overlaySection = nullptr;
    OvSheetOverlay overlay;
    // The presenters alive, for their command handlers.
    static std::vector<RecordingPresenter*> Alive();
    // The command a presenter gave this id, or empty.
    std::wstring commandOfId(std::int32_t id) const;

private:
    class MarkupAnswers;
    std::int32_t position() override;
    std::unique_ptr<MarkupAnswers> _markupAnswers;
    std::unique_ptr<CommandMap> _commands;
    std::map<std::int32_t, std::wstring> _commandNames;
};

// The colour of the band over a placeholder sheet, from its section's
// identifier (the same identifier always gives the same colour).
COLORREF OvPlaceholderBandColor(const std::wstring& id);
// Where a placeholder sheet's paper lies in the bounds: its paper's
// proportions (A4 upright without one) fitted inside a margin, scaled by
// the zoom and centred.
RECT OvPlaceholderPaper(const RECT& bounds, double paperWidth, double paperHeight, double zoom);
// A placeholder's area filled, or framed `width` pixels wide (inside the
// area), in a colour.
void OvPlaceholderFill(HDC dc, const RECT& area, COLORREF color);
void OvPlaceholderFrame(HDC dc, const RECT& area, COLORREF color, int width = 1);
// A model's wire-frame cube in the middle of the bounds, a third of their
// smaller side scaled by the zoom, drawn `width` pixels wide.
void OvPlaceholderCube(HDC dc, const RECT& bounds, COLORREF color, int width, double zoom = 1.0);
// The band over a placeholder: the identifier's colour, the title in white.
void OvPlaceholderBand(HDC dc, const RECT& band, const std::wstring& id, std::wstring_view title);

class RecordingPresenterFactory : public PresenterFactory, public OvRecorder {
public:
    RecordingPresenterFactory(OvCallLog& log, std::string name, KVTCore::KVTString kind)
        : OvRecorder(log, std::move(name)), _kind(std::move(kind))
    {
    }
    // Presenters "<name>.<count>" of the factory's kind; null once made to
    // fail ("create").
    Presenter* create(IOvEnsembleViewer* viewer, HWND window, EventLauncher* launcher) override;
    const wchar_t* sectionType() override;
    int made = 0;

    // Installs CreatePresenterFactory answering factories "sheets",
    // "models" and "grid" (the lamina, corpus and data types) on
    // OvSiblingStandIns()'s log, except for the modules listed as absent
    // there; null takes the hook back out.
    static void Install();
    static void Uninstall();

private:
    KVTCore::KVTString _kind;
};
