#pragma once

// The viewer control: the object a container embeds to view a package. It
// lives on the container's user-interface thread; document and section
// loads run on its thread pool, and the loading messages reach its
// handlers on the loading threads, which touch its state only under the
// locks named with the fields.

#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/control/ControlHandlers.h"
#include "EnsembleViewer/control/ControlInterfaces.h"
#include "EnsembleViewer/control/ControlQueue.h"
#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/control/SectionMaps.h"
#include "EnsembleViewer/control/automation/ApiSuppliers.h"
#include "EnsembleViewer/documents/EnsembleIStreamInputStream.h"
#include "EnsembleViewer/shell/Callbacks.h"
#include "EnsembleViewer/shell/EventLauncher.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "EnsembleViewer/shell/commands/Commands.h"
#include "EnsembleViewer/shell/commands/MasterCommandMap.h"
#include "EnsembleViewer/shell/errors/ErrorProcess.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "kvtcore/ThreadPool.h"
#include "platform/com/DataObject.h"
#include "platform/com/Ole.h"
#include "platform/gdi/Gdi.h"

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CEnsemblePrintManager;
class CMissingFontDialog;
class CNavigationDialog;
class CProgressWindow;
class CBatchPrintProp;
struct IXMLDOMNodeList;
class EnsembleEditor;
class GridDataPresenter;
class OvDocument;
class SectionLoader;
struct IOvServiceHandler;
namespace OvUiFramework {
class ContentBrowserProcessor;
class OvProcessorBase;
} // namespace OvUiFramework

inline constexpr IID IID_IPropertyNotifySink{0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

class COvEnsembleViewer : public KVTComObject<IOvEnsembleViewer, IDispatch, IOvEnsembleViewerPrivate,
                                              IConnectionPointContainer, IOvStreamLength, IOvUiBandFocusMediator,
                                              IOvOptionsTabs, IOleObject, IOleInPlaceActiveObject,
                                              IProvideClassInfo2, ISupportErrorInfo, IEnsembleViewer, IDataObject,
                                              IOvViewer>,
                          public ErrorDisplayCallback,
                          public IDocumentProgressCallback,
                          public EventLauncher,
                          public COvControlHandlers {
public:
    using KVTComObject::AddRef;
    using KVTComObject::QueryInterface;
    using KVTComObject::Release;

    COvEnsembleViewer();
    ~COvEnsembleViewer() override;
    COvEnsembleViewer(const COvEnsembleViewer&) = delete;
    COvEnsembleViewer& operator=(const COvEnsembleViewer&) = delete;

    // The class factory's road: construct, FinalConstruct (a failure
    // releases the object again), then the interface asked for.
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out);
    HRESULT FinalConstruct();
    // Runs from the destructor, before its own steps.
    void FinalRelease();
    // After the control window's last message: the final clean-up, once.
    void OnFinalMessage(HWND window);

    // Created on first use with the control and its state object; null
    // until the printing subsystem provides one.
    CEnsemblePrintManager* _PrintManager();

    // Window messages of the control window (the default map only).
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0);

    // The command table handed to the command map (the window does it when
    // it is created).
    HRESULT RegisterCommands();

    // Script collections.
    HRESULT get_Commands(IDispatch** out);
    HRESULT get_Sections(IDispatch** out);
    HRESULT get_SectionTypes(IDispatch** out);
    // Own operations: package properties (1), the document proxy (11), the
    // package password (12), the pages collection (20).
    HRESULT PackageProperties(IDispatch** out);
    HRESULT DocumentProxy(IDispatch** out);
    HRESULT SetPackagePassword(BSTR password);
    HRESULT PagesCollection(IDispatch** out);
    HRESULT get__LocalFilePath(BSTR* path);

    // IOvEnsembleViewer.
    HRESULT WaitForDocumentLoaded();

    // ---- Opening a source and following its load (ControlOpen.cpp,
    // ControlLoading.cpp, ControlSections.cpp) ----
    // The prefix of the control's temporary packages.
    static constexpr const wchar_t* TempFilePrefix = L"OVK";
    // The object's IStream copied through its download interface into a new
    // temporary package; S_OK and no path when it offers either not.
    HRESULT CopyStreamToTempFile(IUnknown* source, BSTR* path);
    // Gives a downloaded copy back to the temporary-file manager (which
    // deletes it) and frees the text.
    void ReleaseDownloadedCopy(BSTR& copy) noexcept;
    void ReadPageCacheSetting();
    // The section lists. LocateSection answers false when the section is a
    // data section; `index` is written only when the section is met (or the
    // list is empty).
    bool LocateSection(OvSection* section, std::int32_t& index, std::int32_t& graphics, std::int32_t& data);
    std::int32_t ForgetSection(const KVTCore::KVTString& id);
    // The section recorded under the identifier, or null.
    OvSection* RecordedSection(const KVTCore::KVTString& id);
    void RebuildSectionOrder();
    bool AllSectionsPrintRestricted();
    // False when the section cannot name its type.
    static bool IsDataSection(OvSection* section, bool& data);
    // An abort of the document or a section load is under way (or, with
    // the second, the window is gone).
    bool IsClosing() const;
    bool IsClosingOrDestroyed() const;
    // The downloaded package the current document reads, and one made for
    // an open that has not replaced the document yet.
    BSTR m_downloadedCopy = nullptr;
    BSTR m_copyInFlight = nullptr;

    // The open road (on the user-interface thread, under the open lock).
    HRESULT put_SourcePath(BSTR text);
    HRESULT put__SourceStream(IUnknown* stream);
    // True when the new document is the current one.
    bool NewDocument(const VARIANT& source);
    HRESULT BeginDocumentLoad();
    // S_FALSE when nothing was loading, E_FAIL during another abort.
    HRESULT AbortLoading(std::uint16_t quiet);
    HRESULT AbortSectionLoading();
    // The commands that follow the document's state, and the active-pane
    // and null-state toggles from the current section's kind.
    void SetDocumentUiState(VARIANT_BOOL state);
    // The navigation commands' states from a section's place (null: none
    // current), each announced.
    void PublishNavigationStates(OvSection* section);
    // The progress timer the open road starts (2000 ms, then 1000 ms).
    static constexpr UINT_PTR ProgressTimer = 3340;
    // While a document loads, the sections its loading thread announces
    // reach the user-interface thread in groups: one record for up to this
    // many, posted when full, before that thread's next post or send, at
    // the load's end, and at the latest by this timer's next tick.
    static constexpr std::size_t AnnounceGroupSize = 128;
    static constexpr UINT_PTR AnnounceTimer = 3341;
    static constexpr UINT AnnounceDelay = 20; // milliseconds
    // A password typed by the user (not the viewer parameters'), which the
    // next question does not answer again converted: on this platform the
    // conversion gives the same key.
    bool m_passwordTyped = false;

    // The current document's path: get S_FALSE without a document, E_FAIL
    // when it has none; put E_FAIL without a document.
    HRESULT get_DocumentName(BSTR* name);
    HRESULT put_DocumentName(BSTR name);

    // The loading-message handlers (on the loading thread).
    Response* handle(KVTApplicationFramework::KVTAppLaminaSectionReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppCorpusSectionReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppDataSectionReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppManifestReadyMessage& message) override;
    Response* handle(DocumentLoadBeginMessage& message) override;
    Response* handle(ConvertClassicBeginMessage& message) override;
    Response* handle(ConvertClassicEndMessage& message) override;
    Response* handle(ErrorProcessMessage& message) override;
    Response* handle(DisableSectionCacheMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppLaminaGlobalSectionReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppCorpusGlobalSectionReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppDocumentReadyMessage& message) override;
    Response* handle(DocumentLoadEndMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppPackageEncryptedMessage& message) override;
    Response* handle(UiShowDlgMessage& message) override;
    Response* handle(DocumentErrorMessage& message) override;
    Response* handle(ViewerErrorMessage& message) override;
    Response* handle(DocumentWarningMessage& message) override;
    Response* handle(ViewerWarningMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppVersionUpdateMessage& message) override;
    Response* handle(SectionPropertiesChangedMessage& message) override;
    Response* handle(PaperChangedMessage& message) override;
    Response* handle(ThumbnailChangedMessage& message) override;
    Response* handle(PreferenceUpdatedMessage& message) override;
    Response* handle(ModelViewsAvailableMessage& message) override;
    Response* handle(ModelViewsUpdatedMessage& message) override;
    Response* handle(LayerChangedMessage& message) override;
    Response* handle(SetLaminaViewMessage& message) override;
    Response* handle(ExecuteCommandMessage& message) override;

    // The sheet and model ready road: 0, 1 when the control is closing, or
    // the failure of the section's identifier or order.
    HRESULT SectionReadyRoad(KVTApplicationFramework::KVTAppSection* section);

    // IDispatch: no type information; members by name (InvokeMember).
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

    // IOvEnsembleViewerPrivate.
    HRESULT ViewerState_CObject(VARIANT* out) override;

    // IConnectionPointContainer.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    // IOvStreamLength.
    HRESULT get__StreamLength(VARIANT* length) override;
    HRESULT put__StreamLength(VARIANT length) override;

    // IOvUiBandFocusMediator, IOvOptionsTabs.
    HRESULT FocusBand(BSTR band, VARIANT_BOOL focused) override;
    HRESULT get_OptionsTabs(IDispatch** tabs) override;
    HRESULT UpdateOptions() override;

    // IOleObject, IOleInPlaceActiveObject.
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;
    HRESULT GetWindow(HWND* window) override;
    HRESULT TranslateAccelerator(MSG* msg) override;

    // IProvideClassInfo2, ISupportErrorInfo.
    HRESULT GetClassInfo(ITypeInfo** out) override;
    HRESULT GetGUID(DWORD kind, GUID* out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

    // IEnsembleViewer.
    HRESULT NotImplemented(void* argument) override;
    HRESULT LoadPreferences() override;
    OvSection* FindSection(const wchar_t* text) override;
    OvSection* GetSectionAt(int position) override;
    OvSection* currentSection() override;
    int GetSectionIndex(OvSection* section) override;
    int GetSectionCount() override;
    void focusSection(OvSection* section) override;
    OvSection* GetActiveSection() override;
    HMODULE localeResourceModule() override;
    HRESULT GetPackagePassword(KVTCore::KVTString& password) override;
    DWORD uiThreadId() override;
    HWND window() override;
    HRESULT ApplyPreferences() override;
    ViewerState* viewerState() override;
    std::vector<OvUiFramework::OvUiMediator*>* mediators() override;
    ObjectFramework::ObjectObserverImpl* objectObserver() override;
    Presenter* presenterByName(const KVTCore::KVTString& name) override;
    bool gridDataRelay(std::int32_t first, std::int32_t second, std::int32_t third) override;
    void gridDataNotify() override;
    HRESULT WaitForSectionLoaded() override;
    HRESULT dataChangeTransmitter(IUnknown** out) override;
    HRESULT dataChangeReceiver(IUnknown** out) override;
    bool sectionRequestsSuppressed() override;
    CCallback* sectionLoadFinishedCallback() override;
    HRESULT PostEventGroup(VARIANT group, VARIANT_BOOL block) override;
    HRESULT FirePendingEventGroup(VARIANT_BOOL block) override;
    HRESULT AddGroupShowCommand(const wchar_t* command, VARIANT_BOOL shown) override;
    HRESULT AddGroupEnableCommand(const wchar_t* command, VARIANT_BOOL enabled) override;
    HRESULT AddGroupToggleCommand(const wchar_t* command, VARIANT_BOOL on) override;
    HRESULT AddGroupMenuItem(const wchar_t* id, const wchar_t* command, const wchar_t* image, const wchar_t* text,
                             const wchar_t* mnemonic, const wchar_t* shortcut, std::int32_t rollover,
                             std::int32_t enabled) override;
    HRESULT AddGroupContextMenuData(std::int32_t value) override;
    HRESULT AddGroupContextMenu() override;
    void GetPendingTool(OvPendingTool& tool) override;
    KVTApplicationFramework::KVTAppDocument* openAppDocument() override;
    HRESULT openDocumentPath(KVTCore::KVTString& path) override;
    void reportViewerError(std::int32_t severity, std::int32_t category, std::int32_t code,
                           const wchar_t* detail) override;
    void appendToViewerLog(const wchar_t* text) override { AppendToLog(text); }
    bool markupStatusHighlightsShown() override { return m_markupStatusHighlights; }
    HRESULT classicPackage(bool& classic) override
    {
        classic = m_classicPackage;
        return S_OK;
    }

    // ---- the bookmark tree (ControlBookmarks.cpp) ----
    // A global section's bookmarks merged into the bookmarks object: the
    // first unnamed tree becomes it, later unnamed trees give it their top
    // level, named trees hang below it. The loading thread.
    Response* handle(BookmarksFoundMessage& message) override;
    // Guards m_bookmarks: written on the loading thread, read by Bookmarks.
    std::mutex m_bookmarksLock;

    // ---- off-screen rendering (ControlOffscreen.cpp) ----
    // The current presenter's picture (TYMED_MFPICT only, else
    // DV_E_FORMATETC); without a window the pending source is opened and
    // the named section loaded on the caller's thread first. S_FALSE for
    // any failure after the format check.
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** out) override;
    // The section reference ("page", else "section"; cut before
    // "\descriptor.xml") and the other viewer parameters; both may be null.
    void SplitSectionParameter(BSTR* section, BSTR* remaining);
    IDataAdviseHolder* m_dataAdviseHolder = nullptr;

    // ---- the 3D mouse and late clipboard rendering (ControlSpaceMouse.cpp) ----
    // Device events to the current presenter; always handled, answers 0.
    LRESULT OnSpaceMouseMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    // The requested clipboard format to a sheet editor; answers 0.
    LRESULT OnRenderFormat(WPARAM format);

    // ---- event groups and small own operations (ControlEventGroups.cpp) ----
    // An update item of that name (state a copy of the value, data the text)
    // and the same as a "COMMAND" item: AddGroupSetData, AddGroupSetUiItem.
    HRESULT AddGroupUpdateItem(const wchar_t* item, const wchar_t* text, const VARIANT& value);
    HRESULT AddGroupUpdateCommand(const wchar_t* text, const VARIANT& value);
    // Own operations 14 and 15: the current presenter's, E_FAIL without one.
    HRESULT PresenterViewOperation(std::int32_t first, double a, double b, double c, double d, std::int32_t last);
    HRESULT PresenterViewPairOperation(std::int32_t first, std::int32_t second);
    HRESULT GetMarkupStatusHighlights(VARIANT_BOOL* on);
    HRESULT SuppressDefaultPanTool();

    // ErrorDisplayCallback (the reports come with their own road).
    void DisplayError(const wchar_t* message, const wchar_t* detail) override;
    void DisplayWarning(const wchar_t* message, const wchar_t* caption) override;
    // IDocumentProgressCallback: the document's percentage, posted to the
    // window when it changed since the last post.
    void progress(std::int32_t percent) override;
    // The presenters' section percentage, posted to the window.
    virtual void sectionProgress(std::int32_t percent);

    // ---- error and warning reports (ControlReports.cpp) ----
    // Any thread. Severity 2 (an error) and 3 (a warning) wait for the end
    // of a running document load; 4 is shown at once. The detail is taken
    // over. A warning not in the error table is dropped.
    void ReportError(std::int32_t severity, std::int32_t category, std::int32_t code, ErrorDetail* detail);
    void ReportWarning(std::int32_t severity, std::int32_t category, std::int32_t code, ErrorDetail* detail);
    // The text and the name of an error-table entry; false when the
    // category and the code (its magnitude) are not in the table.
    bool LookupErrorText(std::int32_t category, std::int32_t code, std::wstring& text, BSTR* name);
    // One line to the log file (UTF-16LE); lost when it cannot be opened.
    void AppendToLog(const wchar_t* line);

    // ---- the user-interface event queue (ControlQueue.cpp) ----
    // Any thread. Nothing is queued once the window is gone or destroyed:
    // S_FALSE then; a name that cannot be copied gives E_OUTOFMEMORY. The
    // sends wait until the user-interface thread has fired the event.
    HRESULT SendUnloadItemEvent(const wchar_t* name, const VARIANT& data, const VARIANT& state, IUnknown* handled);
    HRESULT SendInitLoadItemEvent(const wchar_t* name, const VARIANT& data, const VARIANT& state,
                                  IUnknown* handled);
    HRESULT PostBeginLoadItemEvent(const wchar_t* name, const VARIANT& data);
    // The result's 32-bit value is taken.
    HRESULT PostEndLoadItemEvent(const wchar_t* name, const VARIANT& data, const VARIANT& result);
    // OnShowUiItem, with a new event-arguments object; any name but
    // "COMMAND" also sets the toggle of the command of that name from the
    // state's low 16 bits.
    HRESULT PostUiEvent(const wchar_t* name, const VARIANT& state, const VARIANT& data);
    HRESULT PostUiItemEvent(const wchar_t* name, const VARIANT& state, const VARIANT& data);
    // The "COMMAND" item with state 3 (checked) or 4; for the presenters.
    virtual HRESULT PostCommandToggled(const wchar_t* command, VARIANT_BOOL checked);
    // From another thread, first hands over the sections it announced.
    bool PostPrivateMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool CanPostPrivateMessage();
    // Posts the announced sections not posted yet as one record; any thread.
    void FlushSectionAnnouncements();
    // Sets (non-zero) or clears the toggle bit (2) of a command's state;
    // E_FAIL for an unknown command.
    HRESULT SetCommandToggle(const wchar_t* command, VARIANT_BOOL on);
    // Adds a path to the host's recent files and publishes the list
    // ("MRUCOMPLETE"); with a null path only publishes it.
    void AddRecentFile(const wchar_t* path);
    // Drops the control window's queued private messages, freeing what
    // they carry.
    void PurgePrivateMessages();

    // ---- outgoing events (ControlEvents.cpp) ----
    // Each copies its arguments (a value that cannot be copied travels as
    // VT_ERROR) and answers the last sink's result, S_OK without sinks.
    // The user-interface thread only.
    HRESULT Fire_OnBeginDraw(LONG reason, IUnknown* rect);
    HRESULT Fire_OnEndDraw(LONG reason, const VARIANT& result);
    HRESULT Fire_OnMouseMove(LONG buttons, INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnLButtonDown(INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnLButtonUp(INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnLButtonDblClick(INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnMButtonDown(INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnMButtonUp(INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnMButtonDblClick(INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnRButtonDown(INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnRButtonUp(INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnRButtonDblClick(INT x, INT y, IUnknown* handled);
    HRESULT Fire_OnMouseWheel(INT x, INT y, INT wheelDelta, IUnknown* handled);
    HRESULT Fire_OnExecuteURL(IDispatch* link, INT index, IUnknown* handled);
    HRESULT Fire_OnOverURL(INT x, INT y, IDispatch* link, IUnknown* handled);
    HRESULT Fire_OnLeaveURL(INT x, INT y, IDispatch* link);
    HRESULT Fire_OnKeyDown(LONG character, IUnknown* handled);
    HRESULT Fire_OnKeyUp(LONG character, IUnknown* handled);
    HRESULT Fire_OnOverObject(IDispatch* node, IUnknown* handled);
    HRESULT Fire_OnLeaveObject(IDispatch* node);
    HRESULT Fire_OnSelectObject(IDispatch* node, IUnknown* handled);
    HRESULT Fire_OnBeginLoadItem(BSTR itemType, const VARIANT& data);
    HRESULT Fire_OnEndLoadItem(BSTR itemName, const VARIANT& data, const VARIANT& result);
    HRESULT Fire_OnShowUiItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled);
    HRESULT Fire_OnUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data);
    HRESULT Fire_OnCommand(INT message, LONG wParam, LONG lParam, IUnknown* handled);
    HRESULT Fire_OnInitLoadItem(BSTR itemType, const VARIANT& state, const VARIANT& data, IUnknown* handled);
    HRESULT Fire_OnUnloadItem(BSTR itemType, const VARIANT& state, const VARIANT& data, IUnknown* handled);
    HRESULT Fire_OnEventGroup(const VARIANT& data);
    HRESULT Fire_OnExecuteCommandEx(BSTR itemType, const VARIANT& state, const VARIANT& data, IUnknown* handled);
    // The queued form: the values as they stand, and the first failing
    // sink ends the walk.
    HRESULT Fire_OnInitLoadItemQueued(BSTR itemType, const VARIANT& state, const VARIANT& data, IUnknown* handled);
    // Calls each connected sink in the order of advising (one advised
    // meanwhile waits for the next event, one unadvised before its turn is
    // skipped); answers the last result.
    HRESULT FireEventToSinks(const std::function<HRESULT(IOvViewerEvents*)>& call, bool stopAtFailure = false);

    // EventLauncher.
    void FireBeginDraw(LONG reason, IUnknown* rect) override;
    void FireEndDraw(LONG reason, VARIANT result) override;
    void FireMouseMove(LONG buttons, INT x, INT y, IUnknown* handled) override;
    void FireLButtonDown(INT x, INT y, IUnknown* handled) override;
    void FireLButtonUp(INT x, INT y, IUnknown* handled) override;
    void FireLButtonDblClick(INT x, INT y, IUnknown* handled) override;
    void FireMButtonDown(INT x, INT y, IUnknown* handled) override;
    void FireMButtonUp(INT x, INT y, IUnknown* handled) override;
    void FireMButtonDblClick(INT x, INT y, IUnknown* handled) override;
    void FireRButtonDown(INT x, INT y, IUnknown* handled) override;
    void FireRButtonUp(INT x, INT y, IUnknown* handled) override;
    void FireRButtonDblClick(INT x, INT y, IUnknown* handled) override;
    void FireExecuteURL(IDispatch* link, INT index, IUnknown* handled) override;
    void FireOverURL(INT x, INT y, IDispatch* link, IUnknown* handled) override;
    void FireLeaveURL(INT x, INT y, IDispatch* link) override;
    void FireOverObject(IDispatch* node, IUnknown* handled) override;
    void FireLeaveObject(IDispatch* node) override;
    void FireSelectObject(IDispatch* node, IUnknown* handled) override;
    void FireKeyDown(LONG character, IUnknown* handled) override;
    void FireKeyUp(LONG character, IUnknown* handled) override;
    void FireMouseWheel(INT x, INT y, INT wheelDelta, IUnknown* handled) override;
    void FireCommand(INT message, LONG wParam, LONG lParam, IUnknown* handled) override;
    void FireInitLoadItem(BSTR itemType, VARIANT state, VARIANT data, IUnknown* handled) override;
    void FireUnloadItem(BSTR itemType, VARIANT state, VARIANT data, IUnknown* handled) override;

    // The control window (ControlWindow.cpp): made when the container
    // activates the control, as a child covering the parent's client area;
    // null when anything failed (what was made by then goes with the
    // control). OnDraw paints it.
    HWND CreateControlWindow(HWND parent, const RECT& position);
    HRESULT OnDraw(ATL_DRAWINFO& info);

    // Commands and their states (ControlCommands.cpp).
    HRESULT ExecuteCommand(BSTR command);
    HRESULT ExecuteCommandEx(BSTR command, std::int32_t value);
    HRESULT FireExecuteCommandEx(BSTR command, std::int32_t value, std::int32_t* handled);
    HRESULT SetCommandEnabled(const wchar_t* name, VARIANT_BOOL state);
    HRESULT EnableCommand(const wchar_t* name, VARIANT_BOOL state);
    HRESULT ShowCommand(const wchar_t* name, VARIANT_BOOL state);
    HRESULT PostCommandEnabled(const wchar_t* text, VARIANT_BOOL state);
    void PostCommandShown(const wchar_t* name, VARIANT_BOOL state);
    HRESULT PublishPresenterCommandsShown(VARIANT_BOOL show);
    HRESULT PublishPresenterCommandsEnabled(VARIANT_BOOL show);
    HRESULT MergePresenterCommands();
    HRESULT UpdateNextPreviousUI();
    HRESULT get_CommandEnabled(BSTR name, VARIANT_BOOL* enabled);
    HRESULT put_CommandEnabled(BSTR name, VARIANT_BOOL enabled);
    HRESULT get_CommandState(BSTR name, std::int32_t* state);
    HRESULT put_CommandState(BSTR name, std::int32_t state);
    HRESULT get_CommandVisible(BSTR name, VARIANT_BOOL* visible);
    HRESULT put_CommandVisible(BSTR name, VARIANT_BOOL visible);
    HRESULT get_ToolbarVisible(VARIANT_BOOL* visible);
    HRESULT put_ToolbarVisible(VARIANT_BOOL visible);
    HRESULT get_NavigationBarVisible(VARIANT_BOOL* visible);
    HRESULT put_NavigationBarVisible(VARIANT_BOOL visible);
    HRESULT get_PaperTilesVisible(VARIANT_BOOL* visible);
    HRESULT put_PaperTilesVisible(VARIANT_BOOL visible);
    // The command map's announcements become "COMMAND" items.
    Response* handle(CommandShowUpdatedMessage& message) override;
    Response* handle(CommandEnableUpdatedMessage& message) override;
    Response* handle(CommandStateUpdatedMessage& message) override;
    using COvControlHandlers::handle;

    // ---- automation members and preferences (ControlAutomation.cpp,
    // ControlPreferences.cpp) ----
    // A member of the control's interfaces by name, as scripts and the
    // viewer proxies reach it: DISP_E_MEMBERNOTFOUND for a name or access
    // it does not have; the arguments in declaration order.
    HRESULT InvokeMember(const wchar_t* name, WORD access, const VARIANT* arguments, UINT count, VARIANT* result);
    HRESULT get_BackColor(COLORREF* color);
    HRESULT put_BackColor(COLORREF color);
    HRESULT get_HyperlinksEnabled(VARIANT_BOOL* on);
    HRESULT put_HyperlinksEnabled(VARIANT_BOOL on);
    HRESULT get_HyperlinksHighlightColor(COLORREF* color);
    HRESULT put_HyperlinksHighlightColor(COLORREF color);
    HRESULT get_HyperlinksHighlightingEnabled(VARIANT_BOOL* on);
    HRESULT put_HyperlinksHighlightingEnabled(VARIANT_BOOL on);
    HRESULT get_HyperlinksSingleClickEnabled(VARIANT_BOOL* on);
    HRESULT put_HyperlinksSingleClickEnabled(VARIANT_BOOL on);
    HRESULT get_HyperlinksTooltipsEnabled(VARIANT_BOOL* on);
    HRESULT put_HyperlinksTooltipsEnabled(VARIANT_BOOL on);
    HRESULT get_IsClassicKVT(VARIANT_BOOL* on);
    HRESULT get_Markups(VARIANT reserved, IDispatch** out);
    HRESULT get_MarkupsVisible(VARIANT_BOOL* on);
    HRESULT put_MarkupsVisible(VARIANT_BOOL on);
    HRESULT get_NotifyMissingFonts(VARIANT_BOOL* on);
    HRESULT put_NotifyMissingFonts(VARIANT_BOOL on);
    HRESULT get_ObjectHighlightColor(COLORREF* color);
    HRESULT put_ObjectHighlightColor(COLORREF color);
    HRESULT get_ObjectHighlightingEnabled(VARIANT_BOOL* on);
    HRESULT put_ObjectHighlightingEnabled(VARIANT_BOOL on);
    HRESULT get_ObjectSelectionColor(COLORREF* color);
    HRESULT put_ObjectSelectionColor(COLORREF color);
    HRESULT get_ObjectSelectionEnabled(VARIANT_BOOL* on);
    HRESULT put_ObjectSelectionEnabled(VARIANT_BOOL on);
    HRESULT get_ObjectsSelected(VARIANT* objects);
    HRESULT put_ObjectsSelected(VARIANT objects);
    HRESULT get_PanIncrement(std::int32_t* increment);
    HRESULT put_PanIncrement(std::int32_t increment);
    HRESULT get_ZoomIncrement(std::int32_t* increment);
    HRESULT put_ZoomIncrement(std::int32_t increment);
    HRESULT get_PaperColor(COLORREF* color);
    HRESULT put_PaperColor(COLORREF color);
    HRESULT get_PaperColorAsPublished(VARIANT_BOOL* on);
    HRESULT put_PaperColorAsPublished(VARIANT_BOOL on);
    HRESULT get_PaperVisible(VARIANT_BOOL* on);
    HRESULT put_PaperVisible(VARIANT_BOOL on);
    HRESULT get_UserInterfaceEnabled(VARIANT_BOOL* on);
    HRESULT put_UserInterfaceEnabled(VARIANT_BOOL on);
    HRESULT get_GradientBackgroundColor(COLORREF* color);
    HRESULT put_GradientBackgroundColor(COLORREF color);
    HRESULT get_GradientBackgroundEnabled(VARIANT_BOOL* on);
    HRESULT put_GradientBackgroundEnabled(VARIANT_BOOL on);
    HRESULT SetMarkupStatusHighlights(VARIANT_BOOL on);
    HRESULT get_Section(VARIANT* section);
    HRESULT get_SectionLoaded(VARIANT_BOOL* loaded);
    HRESULT get_CanvasEmpty(VARIANT_BOOL* empty);
    HRESULT get_SourcePathCopy(BSTR* path);
    HRESULT DrawToDC(HDC context, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    HRESULT get_Bookmarks(IDispatch** out);
    HRESULT get_ClientWindow(VARIANT* window);
    // The sheet viewer proxy over the control, and the page viewer proxy
    // over that one; each made once and kept.
    HRESULT get_DocumentHandler(IDispatch** out);
    HRESULT get_Viewer(IDispatch** out);
    // The control's own part of the preference road: the product whose
    // "User Interface" key is read.
    std::wstring PreferencesProductName();
    HRESULT get_CObject(VARIANT* out) override;
    // Navigation by URL: an anchor ("#view,page") is first translated.
    HRESULT NavigateToUrl(BSTR url);
    // "#view,page" as the parameters "?View='view'&Page='page'"; the page
    // only when the document has more than one section. Null when nothing
    // is left.
    BSTR TranslateViewFragment(BSTR url);
    // ---- command handlers (ControlCommandHandlers.cpp) ----
    // The control behind a handler's viewer pointer, or null.
    static COvEnsembleViewer* FromUnknown(IUnknown* viewer);
    // The product that keys the control's settings: the host viewer's,
    // else the module's own.
    static BSTR GetProductName(IUnknown* viewer);
    // Cleared when the container handled the last CONTEXTMENU itself.
    bool m_ownContextMenu = true;
    // Selects a section and waits for its load when the selection started one.
    HRESULT put_Section(VARIANT section);
    // The section (of the current lists) and its loader by address, both
    // exactly VT_BYREF; anything else E_INVALIDARG.
    HRESULT LoadSection(VARIANT* section, VARIANT* loader, VARIANT_BOOL threaded);
    // The host opened the file itself: both paths, the host viewer's file
    // name, the document's path and the frame's title.
    HRESULT put_fileName(BSTR name);
    // The presenters' hyperlink traffic; S_OK when the container handled it.
    HRESULT DoOverURL(INT x, INT y, IDispatch* link);
    HRESULT DoLeaveURL(INT x, INT y, IDispatch* link);
    HRESULT DoExecuteURL(IDispatch* link, INT index);
    HRESULT ExecuteURL(BSTR url);
    // Own operation 13: no section loading, the document ready, a document.
    HRESULT DocumentReady(VARIANT_BOOL* ready);
    // S_FALSE and null without a presenter.
    HRESULT get_DocumentType(BSTR* type);
    HRESULT get_ContextMenu(IDispatch** menu);
    // The host viewer's history; E_FAIL without one.
    HRESULT _GoBack();
    HRESULT _GoForward();
    // E_FAIL before a section has loaded; the host's history, then the
    // navigation commands.
    HRESULT _SaveHistory();
    // The folder of the control's registered server with a trailing "/",
    // computed when not known (window creation forgets it).
    HRESULT get_ConfigDir(BSTR* folder);
    // Addresses for in-process callers of the module (VT_BYREF).
    HRESULT get_Presenter_CObject(VARIANT* out);
    HRESULT get_Document_CObject(VARIANT* out);
    HRESULT get_Editor_CObject(VARIANT* out);
    HRESULT FindPresenter_CObject(BSTR type, VARIANT* out);
    // ---- printing, saving, the host's document and the presenter's view
    // (ControlPrivateMembers.cpp) ----
    // The outer viewer's; E_FAIL without one.
    HRESULT get_EmbedSourceDocument(VARIANT_BOOL* embed);
    HRESULT put_EmbedSourceDocument(VARIANT_BOOL embed);
    // E_FAIL with nothing to print (no presenter, and no data section in
    // the grid); else the print manager's answer.
    HRESULT ShowPrintDialog();
    // Every section on the named printer (null: the default), no dialog;
    // bits 0x80 and 0x1000 while it runs.
    HRESULT ShellPrint(BSTR printer);
    // The sheet viewer's printing: the current presenter into a device
    // context (E_FAIL without one), and a print on the default printer.
    HRESULT PrintToDC(HDC context, double left, double bottom, double right, double top, VARIANT_BOOL white);
    HRESULT SimplePrint(VARIANT_BOOL fullPage, VARIANT_BOOL white);
    // The loaded document written as a package to the path; E_FAIL without
    // a document or when the save fails (its message as error information).
    HRESULT SaveDocument(BSTR path);
    // The section of that identifier in the current document (VT_BYREF);
    // E_FAIL without a document, E_INVALIDARG when none has it.
    HRESULT OvSection_CObject(BSTR href, VARIANT* out);
    // The current presenter's object commands for the selection; E_FAIL
    // without a presenter.
    HRESULT SetObjectCommandStates();
    HRESULT Invalidate();
    HRESULT Update();
    HRESULT _SetDirty();
    // Null and E_NOTIMPL.
    HRESULT get_SelectedInstances(IDispatch** nodes);
    // Own operation 19: the current sheet's page object (S_FALSE and empty
    // for any other section).
    HRESULT PageScriptObject(VARIANT* page);
    // The objects selected now, as the object observer keeps them (empty
    // without an observer).
    const ObjectFramework::ObjectHandleSet& SelectedObjects();
    // The package properties list goes with its document: its property
    // objects are unplugged and the list released.
    void ForgetPackageProperties();
    // ---- changes of the section set (ControlSectionSet.cpp), on the
    // thread that dispatches them ----
    Response* handle(SectionsAddedMessage& message) override;
    Response* handle(SectionsDeletedMessage& message) override;
    Response* handle(SectionsReorderedMessage& message) override;
    // Registrations on a dispatcher given by address (exactly VT_BYREF):
    // E_INVALIDARG for anything else, E_FAIL when the dispatcher throws.
    HRESULT RegisterKVTAppPackageEncrypted(VARIANT dispatcher);
    HRESULT UnregisterKVTAppPackageEncrypted(VARIANT dispatcher);
    HRESULT RegisterSectionsAdded(VARIANT dispatcher);
    HRESULT RegisterSectionsDeleted(VARIANT dispatcher);
    HRESULT RegisterSectionsReordered(VARIANT dispatcher);
    // PRINT disabled and locked exactly when every listed section is
    // print-restricted.
    void ApplyPrintRule();
    // The disable manager's two passes at a load's end (ControlDisable.cpp):
    // the first answer steers PRINT.
    void RunDisablePasses();

    // ---- private methods, state accessors and the preference push
    // (ControlPrivateMethods.cpp); the user-interface thread ----
    // Dispatches what is queued for the control window when the thread has
    // input waiting: S_OK when anything was dispatched, else S_FALSE.
    HRESULT _doCheckUiMessages();
    // VARIANT_TRUE sets the save-history-on-load flag; anything else clears
    // it and the pending history save.
    HRESULT SetSaveHistoryOnLoad(VARIANT_BOOL on);
    // The sections of each kind, and a section's 1-based place among its
    // kind by href (0: none); E_INVALIDARG without an out pointer.
    HRESULT get_DataSectionCount(std::int32_t* count);
    HRESULT get_GraphicSectionCount(std::int32_t* count);
    HRESULT get_SectionIndex(BSTR href, std::int32_t* index);
    // Runs "SELECT"; S_OK whatever it answers.
    HRESULT MeasureCancelled();
    // Keeps the configuration path, runs the batch with the package index
    // and answers its result.
    HRESULT StartBatchPrint(BSTR configuration, std::int32_t index);
    // The folder batch run over the configuration file the control holds
    // (control/batch/BatchPrint.cpp): each entry from `index` on is opened
    // (all but the first), printed with its settings and logged; E_FAIL
    // when the configuration cannot be read.
    HRESULT RunBatchPrint(IUnknown* viewer, std::int32_t index);
    HRESULT ReadBatchConfiguration(const wchar_t* path);
    bool ReadPrinterSettings(IXMLDOMNodeList* items, std::int32_t index, CBatchPrintProp& entry);
    std::int32_t FindAndAddKvtFiles(const CBatchPrintProp& entry);
    HRESULT OpenAndPrintEntry(std::int32_t start, std::int32_t position, const CBatchPrintProp& entry);
    // Only VARIANT_TRUE sets the flags; E_INVALIDARG for a null out pointer.
    HRESULT get_IsBatchPrinting(VARIANT_BOOL* on);
    HRESULT put_IsBatchPrinting(VARIANT_BOOL on);
    HRESULT get_IsProcessingHistoryView(VARIANT_BOOL* on);
    HRESULT put_IsProcessingHistoryView(VARIANT_BOOL on);
    // "PRINT" then "HPIP", each announced; E_FAIL when one is not a
    // command (the second is not tried after the first failed).
    HRESULT EnablePrintCommands(bool enable);
    // One "PREFERENCES" item per preference, in the hosts' order.
    void PushPreferenceItems();
    // The current section's missing fonts; S_FALSE while no section has
    // loaded.
    HRESULT CurrentSectionMissingFonts(IDispatch** fonts);
    // IOvViewer: the control's own dispatch.
    HRESULT get_ReservedProperty20(VARIANT* out) override;

    // ---- the context menu (ControlContextMenu.cpp) ----
    // Made and bound at window creation; unbound before it is let go, so a
    // script holding it never reaches a control that is gone.
    void _createContextMenu();
    void _releaseContextMenu();
    // The CONTEXTMENU and CM_ROLLOVER bodies: S_FALSE without a menu. An
    // empty menu gets the default items; nothing is shown (S_FALSE) when
    // the object commands' states cannot be set.
    HRESULT ShowContextMenu(std::int32_t point);
    HRESULT ContextMenuRollover(std::int32_t index);

    // ---- Showing a section: selection (ControlSelection.cpp), viewer
    // parameters (ControlParameters.cpp), the switch and the load start
    // (ControlSwitching.cpp), load completion (ControlCompletion.cpp) and
    // the window's system messages (ControlWindowMessages.cpp). The
    // user-interface thread, except FindSection (any thread). ----
    HRESULT put_SectionAsynchronous(VARIANT reference);
    // Whether the section answers to the text as FindSection compares;
    // without `byTitle`, by its identifier's forms alone. A caller that has
    // just read the section's identifier hands it over as `id`.
    bool SectionMatches(OvSection* section, const wchar_t* text, bool byTitle = true,
                        const KVTCore::KVTString* id = nullptr);
    // The first section in plot order that answers to the text, or null.
    OvSection* FirstMatchInPlotOrder(const wchar_t* text);
    bool IsSectionUnloadVetoed(OvSection* section);
    bool IsSectionLoadVetoed(OvSection* section);
    HRESULT SwitchSection(const KVTCore::KVTString& id);
    HRESULT StartSectionLoad(OvSection* section, SectionLoader* loader, bool threaded);
    // The begin-load (or, with `ended`, end-load) items of a section:
    // "SECTION" with its identifier, then "SHEET" with its page object or
    // "SPACE" with its script object.
    void PostSectionLoadItems(OvSection* section, bool ended);
    HRESULT put__ViewerParams(BSTR text);
    HRESULT get__ViewerParams(BSTR* out);
    HRESULT get__DocumentParams(BSTR* out);
    HRESULT get__HistoryParams(BSTR* out);
    // Modes: 0 everything, 1, 2 and 4 keep the text, 3 the presenter's part.
    virtual HRESULT ApplyParameters(std::int32_t mode, BSTR text);
    // Modes: 0 everything, 2 the section's part, 3 the presenter's, 4 the
    // control's own; others an empty text.
    virtual HRESULT BuildParameters(std::int32_t mode, BSTR* out);
    // Every presenter is told, also when the mode is unchanged.
    HRESULT put_ColorMode(std::int32_t mode);
    HRESULT get_ColorMode(std::int32_t* mode);
    // Where an opened resource is started from (the shell's start is
    // recorded by the platform).
    static constexpr const wchar_t* ResourceOpener = L"explorer.exe";
    Response* handle(SectionLoadCompleteMessage& message) override;
    Response* handle(SectionProgressMessage& message) override;
    Response* handle(ContentPresentationDataAvailableMessage& message) override;
    Response* handle(BeginDrawMessage& message) override;
    Response* handle(EndDrawMessage& message) override;
    LRESULT RestoreSelection();
    // Sends one pick (view 0, flag true) to the observer alone, through a
    // dispatcher of its own.
    void PickThroughObserver(const ObjectFramework::ObjectHandleSet& objects);
    // The system messages' handlers; `handled` false lets the base map
    // have the message.
    LRESULT OnCommandMessage(WPARAM wParam, LPARAM lParam, bool& handled);
    LRESULT OnDropFiles(WPARAM drop, bool& handled);
    LRESULT OnSetCursor();
    LRESULT OnKillFocus();
    LRESULT OnSize(WPARAM wParam, LPARAM lParam);
    LRESULT OnSysColorChange();
    LRESULT OnKeyDown(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM id);
    LRESULT OnWindowPosChanging();
    // What the life-cycle tests look at.
    struct Probe;
    friend struct Probe;

    // Fields, in declaration order, with their values after construction.
    OvDocument* m_document = nullptr; // owned
    OvSection* m_currentSection = nullptr;
    OvSection* m_currentDataSection = nullptr;
    std::atomic<bool> m_destroying{false};
    bool m_acceleratorReentrancy = false;
    bool m_openFlags[7] = {true, true, true, false, false, false, false};
    bool m_suppressDefaultPanTool = false;
    bool m_insideExecutable = false;
    bool m_parametersPending = true;
    bool m_selectionSuppressed = false;
    bool m_passwordTried = false;
    BSTR m_parameterStrings[5] = {};
    IUnknown* m_bookmarks = nullptr;
    IOvTempFileMgr* m_tempFileManager = nullptr;
    IOvUrlService* m_urlService = nullptr;
    IUnknown* m_documentHandler = nullptr;
    IUnknown* m_viewer = nullptr;
    IOvKvtViewer* m_hostViewer = nullptr;
    IStream* m_sourceStream = nullptr;
    IUnknown* m_dataChangeReceiver = nullptr;
    IUnknown* m_dataChangeTransmitter = nullptr;
    KVTVariant m_initialSectionRequest;
    std::map<std::wstring, MasterCommandMapEntry*>* m_commandNames = nullptr; // owned
    std::recursive_mutex m_errorQueueLock;
    std::recursive_mutex m_openLock;
    KVTCore::KVTThreadWorker* m_openWorker = nullptr;    // owned
    KVTCore::KVTThreadPool* m_threadPool = nullptr;      // owned
    KVTCore::KVTThreadPool::Controller* m_openJob = nullptr; // owned
    std::uint32_t m_parameterWord = 0;
    KVTCore::KVTThreadPool::Controller* m_sectionLoadJob = nullptr; // owned
    KVTCore::KVTThreadWorker* m_sectionLoader = nullptr;            // owned
    // What the pool runs for a threaded section load, one per load. A
    // loader's completion comes before its `begin` returns, so the
    // section-loaded event does not tell that the thread is done with it:
    // the control retires the run and its thread leaves it, each by one
    // exchange of `state`, and whichever comes second frees the run and the
    // loader handed over at the retire.
    struct SectionLoadRun final : KVTCore::KVTThreadWorker {
        enum State : int { Running, Retired, Left };
        explicit SectionLoadRun(KVTCore::KVTThreadWorker* runs) : loader(runs) {}
        void begin() override;
        // The control lets go: `owned` (may be null) goes with the run.
        void retire(KVTCore::KVTThreadWorker* owned);
        // One side is done with the run; the second frees it and `owned`.
        void release(State as);
        KVTCore::KVTThreadWorker* const loader;
        KVTCore::KVTThreadWorker* owned = nullptr; // written before the retire's exchange
        std::atomic<int> state{Running};
    };
    // The run of `m_sectionLoader` until the loader is freed; null when that
    // loader runs on no pool thread.
    SectionLoadRun* m_sectionLoadRun = nullptr;
    ViewerState* m_state = nullptr;                                 // owned
    HACCEL m_accelerators = nullptr;
    HANDLE m_documentLoaded = nullptr;
    std::recursive_mutex m_progressLock;
    // Announced sections not posted yet, in order; taken and posted under
    // the lock, so that groups are queued in the order they were taken.
    std::mutex m_announceLock;
    std::vector<KVTCore::KVTString> m_announceQueue;
    // The announce timer runs: a loading thread may hold sections back.
    std::atomic<bool> m_announceTimed{false};
    // The user-interface thread's sections still to raise from the groups
    // taken, and whether a delivery runs (a sink that pumps adds to it).
    std::deque<KVTCore::KVTString> m_announcing;
    bool m_announcingRuns = false;
    // The document begin items whose handlers deliver the unload and init
    // items first, innermost first: the load's own sends met meanwhile fire
    // them before they go on (_fireHeldDocumentBegins).
    struct HeldDocumentBegin {
        OvViewerEventRecord* record;
        bool fired;
        HeldDocumentBegin* outer;
    };
    HeldDocumentBegin* m_heldDocumentBegins = nullptr;
    HANDLE m_openIdle = nullptr;
    HANDLE m_sectionLoaded = nullptr;
    HMODULE m_printSupport = nullptr;
    // The module stays loaded while a control lives.
    OvModuleLock m_moduleLock;
    HMODULE m_imagingServices = nullptr;
    HWND m_hostMainWindow = nullptr;
    HANDLE m_loadHandle = InvalidLoadHandle;
    IDispatch* m_packageProperties = nullptr;
    IOvCollection* m_pendingGroup = nullptr;
    IUnknown* m_contextMenu = nullptr;
    CNavigationDialog* m_navigationDialog = nullptr; // owned
    MasterCommandMap m_commandMap;
    std::unique_ptr<CommandMap> m_ownCommands;
    // Own command maps replaced while a command ran: the walk over the
    // sources may still read them; freed when the outermost command ends.
    std::vector<std::unique_ptr<CommandMap>> m_retiredCommands;
    int m_commandDepth = 0;
    Presenter* m_currentPresenter = nullptr;
    std::map<KVTCore::KVTString, Presenter*> m_presenters; // owned
    std::deque<std::pair<BSTR, std::int32_t>> m_pendingCommands;
    OvPendingTool m_pendingTool;
    CProgressWindow* m_progressWindow = nullptr;       // owned
    CMissingFontDialog* m_missingFontDialog = nullptr; // owned
    ErrorProcess* m_liveErrors = nullptr;
    std::map<std::uint64_t, std::pair<std::int32_t, BSTR>*> m_errorTexts; // owned records
    SectionMap m_sectionsByName;
    OrderedSectionMap m_sectionsInOrder;
    CommandApiFactory m_commandFactory;
    CommandApiSupplier m_commandSupplier;
    PageApiFactory m_pageFactory;
    PageApiSupplier m_pageSupplier;
    SectionApiFactory m_sectionFactory;
    SectionApiSupplier m_sectionSupplier;
    SectionTypeApiFactory m_sectionTypeFactory;
    SectionTypeApiSupplier m_sectionTypeSupplier;
    BSTR m_sourceStrings[3] = {}; // the second SourcePath, the third _LocalFilePath
    COLORREF m_backColor = 0x787878;
    bool m_gradientBackground = true;
    bool m_markupStatusHighlights = true;
    bool m_hyperlinksEnabled = true;
    bool m_hyperlinkHighlighting = false;
    bool m_hyperlinkTooltips = true;
    bool m_singleClickHyperlinks = false;
    bool m_classicPackage = false;
    std::int32_t m_panIncrement = 33;
    std::int32_t m_zoomIncrement = 43;
    COLORREF m_hyperlinkHighlightColor = 0xFE8700;
    COLORREF m_objectHighlightColor = 0x0000FE;
    COLORREF m_objectSelectionColor = 0xFE0000;
    COLORREF m_gradientBackgroundColor = 0xFFFFFF;
    COLORREF m_paperColor = 0xFFFFFF;
    VARIANT_BOOL m_notifyMissingFonts = VARIANT_TRUE;
    VARIANT_BOOL m_objectHighlighting = VARIANT_TRUE;
    VARIANT_BOOL m_userInterfaceEnabled = VARIANT_TRUE;
    VARIANT_BOOL m_paperVisible = VARIANT_TRUE;
    std::int32_t m_colorMode = 0;
    void* m_logStream = nullptr;
    std::wstring m_logPath;
    // Why the first text the log refused since the last batch began was
    // not written (empty: all were), for the batch's caller to tell.
    std::wstring m_logFailure;
    // Non-zero: reports become log lines instead of dialogs.
    std::uint16_t m_logSwitch = 0;
    std::uint16_t m_openRequestWords[2] = {0, 0};
    VARIANT_BOOL m_paperColorAsPublished = VARIANT_TRUE;
    VARIANT_BOOL m_paperTilesVisible = VARIANT_FALSE;
    std::uint32_t m_streamLength = 0;
    std::uint16_t m_progressWords[2] = {0, 0}; // document, section
    std::atomic<std::int32_t> m_postedDocumentProgress{-1};
    std::int32_t m_sectionsToLoad = 0;
    // Counted by the loading thread at every ready section, read by the
    // progress timer: no lock taken for it.
    std::atomic<std::int32_t> m_sectionsMadeReady{0};
    bool m_pageCacheEnabled = true;
    bool m_executingCommand = false;
    CEnsemblePrintManager* m_printManager = nullptr; // owned
    EnsembleEditor* m_editor = nullptr;              // owned
    GridDataPresenter* m_gridDataPresenter = nullptr;
    std::vector<OvUiFramework::OvUiMediator*> m_mediators; // owned
    // The property panes' processors (object, markup, section), owned.
    OvUiFramework::OvProcessorBase* m_objectProperties = nullptr;
    OvUiFramework::OvProcessorBase* m_markupProperties = nullptr;
    OvUiFramework::OvProcessorBase* m_sectionProperties = nullptr;
    OvUiFramework::OvProcessorBase* m_markups = nullptr;                 // owned
    OvUiFramework::ContentBrowserProcessor* m_contentBrowser = nullptr; // owned
    // The one record of what was done to model objects; built empty with
    // the control, cleared when a document is replaced.
    ObjectFramework::ObjectObserverImpl m_objectObserver;
    BSTR m_batchPrintString = nullptr;
    // The batch's entries; its entry count and the number of items found.
    std::vector<CBatchPrintProp> m_batchPrintRecords;
    std::uint32_t m_batchPrintWords[2] = {0, 0};
    // The last batch's packages printed and failed (a folder without
    // packages is neither).
    std::int32_t m_batchPrinted = 0, m_batchFailed = 0;
    // The text of the last error report, which a failed batch open logs.
    std::wstring m_lastErrorText;
    std::list<HCURSOR> m_cursors;
    CMemFunCallback<COvEnsembleViewer> m_sectionLoadFinished;
    CMemFunCallback<COvEnsembleViewer> m_documentLoadFinished;
    bool m_acceleratorTranslated = false;
    DWORD m_uiThread = 0;
    UINT m_spaceMouseMessage = 0;
    void* m_spaceMouse = nullptr;

    // Read by the posting operations on any thread.
    std::atomic<HWND> m_hWnd{nullptr};
    IOleClientSite* m_clientSite = nullptr;
    // The host's service handler, kept from window creation.
    IOvServiceHandler* m_serviceHandler = nullptr;
    // The locale resource module of IEnsembleViewer 12, loaded once under
    // the state lock and read without it after (the browser asks for it at
    // every section it lists).
    std::atomic<HMODULE> m_localeModule{nullptr};

    static inline HANDLE const InvalidLoadHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

protected:
    void* _extraInterface(REFIID iid) override;

private:
    // Pieces of the open road.
    HRESULT _openSource(BSTR text, EventStateGuard& loaded);
    // Sets the bit under the state's lock unless it is set already.
    bool ClaimStateBit(std::uint32_t bit);
    // At the end of window creation: what was asked for before it.
    void _openPendingSource();
    void ReadHostSettings();
    HRESULT DownloadSource(const std::wstring& url, std::wstring& path);
    // The new document becomes current; the old one and its downloaded
    // package go.
    void ReplaceDocument(OvDocument* fresh);
    // The presenters, the object observer and the section lists let go of
    // the current document's sections before it is freed.
    void ForgetDocumentSections();
    // Pieces of the ready roads.
    template <class M>
    Response* AnswerSectionReady(M& message);
    template <class M>
    Response* AnswerGlobalSectionReady(M& message);
    void GivePackageAccess(OvSection* section, const KVTCore::KVTString& id);
    // The package file the section `id` reads its resources from.
    KVTCore::KVTString PackagePathFor(const KVTCore::KVTString& id);
    void RecordSection(OvSection* section, const KVTCore::KVTString& id, double order);
    void CountReadySection();
    void AnnounceSection(const KVTCore::KVTString& id);
    void SelectReadySection(const KVTCore::KVTString& id);
    // Pieces of the relays.
    static bool SectionIdOf(OvSection* section, KVTCore::KVTString& id);
    OvSection* ShownSectionFor(OvSectionKey key);
    void PostSectionItem(const wchar_t* name, OvSection* section);
    void PostModelViews(IUnknown* root);

    void _construct();
    void _finalCleanUp();
    void _releaseDocumentHandler();
    HWND _createControlWindow(HWND parent);
    void _connectSpaceMouse();
    // The mediators in their order and the content browser processor.
    void _createUiFramework();
    void _destroyUiFramework() noexcept;
    void _closeSpaceMouse();
    void _postViewerLoaded();
    void _createPresenters();
    bool _attachHost();
    void _setInitialCommandStates();
    // Goes with the control: the window and what only window creation makes.
    void _releaseWindowParts();
    void _abandonControlWindow();
    // The locale resource module the control's dialogs and tables come from.
    HMODULE _dialogResources();
    void _deleteDialogs() noexcept;
    static LRESULT _windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool _destroyedOrDestroying();
    HRESULT _forwardToDocumentHandler(BSTR command, std::int32_t value);
    void _onSectionLoadFinished();
    void _onDocumentLoadFinished();
    // Asks the section loader, if any, to stop.
    void _cancelSectionLoader();
    // Frees the section loader now, or hands it to the run whose thread is
    // still in it; never waits.
    void _deleteSectionLoader();
    LRESULT _onDestroy();
    LRESULT _releasePrintJob();
    // The queue (ControlQueue.cpp).
    bool _windowDestroyed() const;
    bool _windowExists() const;
    // A new record with the name while the window exists (and, with
    // stopsWithDestroy, until WM_DESTROY); null with the answer otherwise.
    OvViewerEventRecord* _recordFor(const wchar_t* name, bool stopsWithDestroy, HRESULT& result);
    HRESULT _postRecord(UINT message, OvViewerEventRecord* record);
    HRESULT _sendRecord(UINT message, OvViewerEventRecord* record);
    // A post that hands nothing over first.
    bool _postPrivate(UINT message, WPARAM wParam, LPARAM lParam);
    // A send to the control window; from another thread the sections it
    // announced are posted first.
    LRESULT _sendToWindow(UINT message, WPARAM wParam, LPARAM lParam);
    // Runs a step that reads or changes the command map or other
    // user-interface state on the user-interface thread: at once there, by a
    // send the caller waits for elsewhere; nothing once the window is going
    // away; at once when the control never had a window.
    void _onUiThread(const std::function<void()>& step);
    LRESULT _onRunOnUiThread(LPARAM lParam);
    HRESULT _sendLoadRecord(UINT message, const wchar_t* name, const VARIANT& data, const VARIANT& state,
                            IUnknown* handled);
    HRESULT _postItemRecord(UINT message, const wchar_t* name, const VARIANT& state, const VARIANT& data,
                            bool withArgs, bool toggleOnDelivery);
    void _toggleShownCommand(const wchar_t* name, const VARIANT& state);
    HRESULT _firePoint(HRESULT (IOvViewerEvents::*event)(INT, INT, IUnknown*), INT x, INT y, IUnknown* handled);
    HRESULT _fireItem(HRESULT (IOvViewerEvents::*event)(BSTR, VARIANT, VARIANT, IUnknown*), BSTR item,
                      const VARIANT& state, const VARIANT& data, IUnknown* handled);
    // The private messages' handlers (ControlQueueHandlers.cpp); false for
    // other messages. A handler that owns its record releases it also when
    // it drops the event.
    bool _processQueueMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    static bool _isQueueMessage(UINT message) noexcept;
    // Saves the host's view history when the open road asked for it at
    // this end of drawing; the user-interface thread.
    void _saveHistoryIfAsked();
    // Takes and dispatches the window's pending messages of a range, all
    // before the caller goes on: a handler calls it before it fires.
    void _deliverPending(UINT first, UINT last);
    // At a handler's end: the pending messages of its own kind, after the
    // record (lParam) it handled.
    void _deliverFollowing(UINT message, LPARAM lParam);
    // Tells the presenter a document begins and fires its begin item.
    void _fireDocumentBegin(OvViewerEventRecord& record);
    // Fires the held document begin items not fired yet from held outwards,
    // outermost first (posted first): a load sends its work to this thread
    // only after it posted its begin.
    void _fireHeldDocumentBegins(HeldDocumentBegin* held);
    // Takes the window's pending messages of one number without running
    // them, freeing what they carry.
    void _dropPending(UINT message);
    LRESULT _onLoadItemSent(UINT message, WPARAM wParam, OvViewerEventRecord* record);
    LRESULT _onBeginLoadItem(WPARAM wParam, OvViewerEventRecord* record);
    LRESULT _onEndLoadItem(WPARAM wParam, OvViewerEventRecord* record);
    LRESULT _onShowUiItem(WPARAM wParam, OvViewerEventRecord* record);
    LRESULT _onUpdateUiItem(WPARAM wParam, OvViewerEventRecord* record);
    // One OnUpdateUiItem for each section of a group, in order.
    void _announceSections(OvViewerEventRecord& group);
    LRESULT _onExecuteCommandEx(OvViewerEventRecord* record);
    LRESULT _onEventGroup(WPARAM wParam, OvViewerEventRecord* record);
    LRESULT _onExecuteCommand(WPARAM wParam, OvViewerEventRecord* record);
    LRESULT _onApplyParameters(WPARAM wParam, OvViewerEventRecord* record);
    LRESULT _onSetTitle(WPARAM wParam, OvViewerEventRecord* record);
    LRESULT _onReport(UINT message, WPARAM wParam, OvViewerEventRecord* record);
    LRESULT _onOpenConverted(LPARAM onUserInterfaceThread);
    LRESULT _onProgress(LPARAM words);
    void _display(const wchar_t* item, UINT message, const wchar_t* text, const wchar_t* second);
    void _stopDocumentLoader();
    LRESULT _onMissingFonts(WPARAM wParam);
    void _makeWindowlessPresenters();
    // The pending source opened and loaded on this thread (windowless).
    void _openPendingSourceHere();
    // The pending group, created (and reset with 0) when `start` asks.
    bool _pendingGroup(bool start);
    void _addToGroup(IUnknown* event);
    // Adds a show or update item; clears both values.
    HRESULT _addGroupItem(bool show, const wchar_t* item, VARIANT state, VARIANT data, bool start);
    HRESULT _handOut(IUnknown* held, IUnknown** out);
    // A new host application object's service handler, or null.
    IOvServiceHandler* _hostServices();

    KVTConnectionPoint m_events{this, IID_IOvViewerEvents};
    KVTConnectionPoint m_propertyNotify{this, IID_IPropertyNotifySink};
    bool m_finalCleanUpDone = false;
};

// The module-wide navigator-docking switch of every control of the
// process: on at start; the DOCKNAVIGATOR command turns it off.
bool OvNavigatorDocking() noexcept;
void OvSetNavigatorDocking(bool on) noexcept;

// Registers the control's class (CLSID_COvEnsembleViewer,
// "Revisor.OvEnsembleViewer.1") and the proxies' classes.
HRESULT OvRegisterViewerClasses() noexcept;

// The handlers the control's own commands carry, by command name.
const OvCommandHandlers& OvControlCommandHandlers();
