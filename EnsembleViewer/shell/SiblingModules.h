#pragma once

// What the viewer needs of the sibling modules that draw sheets, models and
// grid data and of the editor module: their sections, presenters, section
// loaders, factories and editors. The viewer relies only on these
// operations; how the siblings draw is theirs.

#include "EnsembleViewer/shell/Handles.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvtapp/Section.h"
#include "kvtcore/ClassCast.h"
#include "kvtcore/String.h"
#include "kvtcore/Thread.h"
#include "platform/com/Variant.h"
#include "platform/gdi/Gdi.h"

#include <cstdint>
#include <vector>

namespace KVTCore {
class KVTInputStream;
class KVTOutputStream;
class KVTTempFile;
} // namespace KVTCore
namespace KVTToolkit {
class KVTManifest;
class KVTSection;
} // namespace KVTToolkit
struct FORMATETC;
struct STGMEDIUM;
class CCallback;
class CommandMap;
class EventLauncher;
class OvDocument;
struct IOvEnsembleViewer;
class OvSectionUnavailableMessage;
class Presenter;

// The viewer settings the control passes on to its presenters and to the
// section shown (the back and paper colours have operations of their own).
enum class OvViewerSetting {
    HyperlinksEnabled,
    HyperlinkColor,
    HyperlinkHighlighting,
    ObjectHighlightColor,
    ObjectHighlighting,
    ObjectSelectionColor,
    PanIncrement,
    ZoomIncrement,
    PaperVisible,
    GradientColor,
};

// A section's markups: a collection of markup observables, each known by
// its object handle.
class OvMarkupIterator {
public:
    virtual ~OvMarkupIterator() = default;
    virtual bool valid() = 0;
    virtual ObjectFramework::ObjectHandle current() = 0;
    virtual void next() = 0;
};

class OvMarkupCollection {
public:
    // A new iterator in the list's order (the caller deletes it), or null.
    virtual OvMarkupIterator* iterator() = 0;

protected:
    ~OvMarkupCollection() = default;
};

// A section of a sibling module: an application section of its kind, so a
// dispatcher on which the control registers its shown-section and
// ready-section handlers.
class OvSection : public KVTApplicationFramework::KVTAppSection {
public:
    explicit OvSection(const KVTCore::KVTString& type) : KVTApplicationFramework::KVTAppSection(type) {}
    // A type already held in the shared table: taken without a lookup.
    explicit OvSection(const KVTToolkit::KVTSharedText& type) : KVTApplicationFramework::KVTAppSection(type) {}

    // Joined to or taken from a document, whose dispatcher it may send on.
    virtual HRESULT onAdded(KVTApplicationFramework::KVTAppMessageDispatcher* document) = 0;
    virtual HRESULT onDeleted() = 0;
    // Its identifier (name or href) within the document.
    virtual HRESULT getId(KVTCore::KVTString& id) = 0;
    virtual HRESULT getTitle(KVTCore::KVTString& title) = 0;
    // Its plot order, which orders the sections.
    virtual HRESULT getOrder(double& order) = 0;
    // Given before every load.
    virtual void setMarkupsVisible(bool visible) = 0;
    virtual void setMarkupStatusHighlights(bool highlights) = 0;
    // Its own view parameters, "name=value" texts.
    virtual HRESULT getViewParameters(std::vector<KVTCore::KVTString>& parameters) = 0;
    // The section type, which keys the presenters.
    virtual HRESULT getType(KVTCore::KVTString& type) = 0;
    // Leaves the view when no load of it is running.
    virtual void leaveView() = 0;
    virtual void dropCache() = 0;
    virtual HRESULT activate() = 0;
    virtual bool isCacheHeld() = 0;
    virtual KVTToolkit::KVTSection* getToolkitSection() = 0;
    virtual bool isPrintRestricted() = 0;
    virtual bool isMeasureLocked() = 0;
    // Its document closes.
    virtual void close() = 0;
    // The global section of its type left the document.
    virtual void globalSectionRemoved() = 0;
    // Whether the package holds its thumbnail and whether that one is
    // current; a failure of either means it has to be drawn.
    virtual HRESULT thumbnailStored(bool& stored) = 0;
    virtual HRESULT thumbnailCurrent(bool& current) = 0;
    // The password and the package file it reads its resources with.
    virtual void setPackageAccess(KVTCore::KVTString password, KVTCore::KVTString path) = 0;
    // A viewer setting changed (colours as COLORREF, flags 0 or 1).
    virtual void viewerSetting(OvViewerSetting setting, std::int64_t value) { (void)setting, (void)value; }
    // The objects named by a selection text (object identifiers); true when
    // it found any.
    virtual bool findObjects(const wchar_t* selection, std::vector<std::uintptr_t>& objects) = 0;
    // Brings one of its resources (a path inside the package) into a file
    // of its own; `file` may receive that file's path.
    virtual HRESULT extractResource(const KVTCore::KVTString& resource, KVTCore::KVTString& file) = 0;
    // Its thumbnail image: a new stream over it (the caller deletes it), or
    // the path of its file. A section without one answers E_NOTIMPL.
    virtual HRESULT getThumbnailStream(KVTCore::KVTInputStream*& stream)
    {
        stream = nullptr;
        return E_NOTIMPL;
    }
    virtual HRESULT getThumbnailFile(KVTCore::KVTString& path)
    {
        (void)path;
        return E_NOTIMPL;
    }
    // Its markup list, kept by the section; null when it has none.
    virtual HRESULT getMarkups(OvMarkupCollection*& markups)
    {
        markups = nullptr;
        return S_OK;
    }

    // Printing: its state is made ready to be saved; the view state goes
    // out to a print job's state file and comes back into the print
    // document's section before it prints.
    virtual HRESULT prepareState() = 0;
    virtual HRESULT saveViewState(KVTCore::KVTOutputStream& stream, bool whole) = 0;
    virtual HRESULT restoreViewState(KVTCore::KVTInputStream& stream) = 0;
    // True for a section that printing passes over (false for every
    // section of a package).
    virtual bool isNotPrintable() = 0;
    // The print document's snapshot and the source it stands for.
    virtual void setDocumentPaths(const KVTCore::KVTString& snapshot, const KVTCore::KVTString& source) = 0;
};

// The sibling section a framework section is, or null: asked of every
// section at its ready message and more, so asked once per class.
inline OvSection* OvSiblingSection(KVTApplicationFramework::KVTAppSection* section)
{
    return KVTCore::KVTClassCast<OvSection>(section);
}

// What a model section offers beyond every section: its view is put back
// once its load is shown.
class OvCorpusSection {
public:
    virtual void restoreView() = 0;
    // Whether the model carries an animation.
    virtual bool hasAnimation() = 0;
    // Its model view object (the sibling's, handed on unchanged to the
    // model print presenter); null when it has none.
    virtual HRESULT modelView(void** view) = 0;

protected:
    ~OvCorpusSection() = default;
};

// What a sheet section offers beyond every section: its layers object (a
// host collection), with a reference.
class OvLaminaSection {
public:
    virtual HRESULT getLayers(IDispatch** layers) = 0;
    // Its paper, an object answering IOvPaper, with a reference.
    virtual HRESULT getPaper(IUnknown** paper) = 0;

protected:
    ~OvLaminaSection() = default;
};

// The base of the sibling modules' sections, with the relay their builders
// register.
class OvBaseSection : public OvSection {
public:
    using OvSection::OvSection;

    class MessageRelay : public KVTApplicationFramework::KVTAppSection::MessageRelay {
    public:
        using KVTApplicationFramework::KVTAppSection::MessageRelay::MessageRelay;
        // Sends a section-unavailable message on the document, with its answer.
        virtual void relayUnavailable(KVTApplicationFramework::KVTAppMessageDispatcher& document,
                                      OvSectionUnavailableMessage& message,
                                      KVTApplicationFramework::KVTAppMessage::Response** response) = 0;
        // After that: the section is gone from view.
        virtual void sectionUnavailable(KVTApplicationFramework::KVTAppSection* section) = 0;
    };
};

// Loads one section on a pool thread; `begin` is the work.
class SectionLoader : public KVTCore::KVTThreadWorker {
public:
    // Called on the loading thread when the load ends; not owned.
    virtual void setFinishedCallback(CCallback* finished) = 0;
    virtual void cancel() = 0;
};

// The editor a presenter keeps for its kind of section.
class TypeEditor {
public:
    virtual ~TypeEditor() = default;
};

class LaminaEditor : public TypeEditor {
public:
    // Offers the selection in a clipboard format rendered late.
    virtual HRESULT renderFormat(UINT format) = 0;
};

// The document editor of the editor module: it follows the current
// presenter, hears of sections becoming ready and of how its document was
// opened, and packs classic files.
class DocumentEditor {
public:
    virtual ~DocumentEditor() = default;
    // The editor of a document, or null when the editor module is absent.
    // The hook a test installs decides (none: null).
    static DocumentEditor* create(OvDocument* document);
    using Creator = DocumentEditor* (*)(OvDocument* document);
    // Answers the hook it replaces.
    static Creator setCreator(Creator creator) noexcept;

    virtual void setPresenter(Presenter* presenter) = 0;
    virtual void sectionReady() = 0;
    // Its document closes; it is destroyed next.
    virtual void closing() = 0;
    // The one-sheet package of a classic file, under the sheet name; null
    // when it cannot be made. The caller owns it.
    virtual KVTCore::KVTTempFile* packageClassic(KVTCore::KVTString name) = 0;
    // The document reads a stream.
    virtual void streamOpened(bool opened) = 0;
    // The document reads a package converted from a raster image.
    virtual void rasterConverted(bool converted) = 0;
    // The document reads a copy of a package newer than the one this module
    // writes: told so, its header, its type information and its manifest.
    virtual void newerPackage(bool newer) = 0;
    virtual void setPackageHeader(KVTCore::KVTString header) = 0;
    virtual void setTypeInfo(KVTCore::KVTString typeInfo) = 0;
    virtual void setManifest(KVTToolkit::KVTManifest* manifest) = 0;
    // Deletes the named sections: a VT_ARRAY | VT_BSTR of their names (or
    // VT_ERROR when the caller could not build it). The change comes back
    // through the viewer's events.
    virtual HRESULT deleteSections(const VARIANT& names) = 0;
    // What SEND asks: whether markups were added and not saved, whether
    // saving must not happen (non-zero), and saving (flags 0).
    virtual VARIANT_BOOL hasUnsavedChanges() = 0;
    virtual LONG saveRefused() = 0;
    virtual HRESULT save(LONG flags) = 0;
};

// The editor the control itself keeps, a dispatcher on which the control
// hears the editor's error and warning reports.
class EnsembleEditor : public DocumentEditor, public KVTApplicationFramework::KVTAppMessageDispatcher {
public:
    // The editor of a viewer (its IOvEnsembleViewer), or null when the
    // editor module is absent; the caller owns it. The hook a test installs
    // decides (none: null).
    static EnsembleEditor* create(IUnknown* viewer);
    using Creator = EnsembleEditor* (*)(IUnknown* viewer);
    static Creator setCreator(Creator creator) noexcept;

    // The control closes; the editor is deleted next.
    virtual void release() = 0;
    // The control's documents: the one that now opens and the one it
    // replaces; a section of it became ready.
    virtual void documentOpened(OvDocument* document) = 0;
    virtual void documentReplaced(OvDocument* document) = 0;
    virtual void sectionReady(OvSection* section) = 0;
    using DocumentEditor::sectionReady;
    // The document's load began, succeeded or failed.
    virtual void loadBegun() = 0;
    virtual void loadSucceeded() = 0;
    virtual void loadFailed() = 0;
    // VARIANT_TRUE: a document is ready; VARIANT_FALSE: none is open.
    virtual void SetDocumentState(VARIANT_BOOL state) = 0;
    // Its own data-change transmitter with a reference, released what *out held.
    virtual HRESULT dataChangeTransmitter(IUnknown** out) = 0;
};

// The editor module's pool that draws missing thumbnails on threads of
// its own.
class ThumbsThreadPool {
public:
    virtual ~ThumbsThreadPool() = default;
    // A new pool, or null; may throw a KVTCore::KVTException. The hook a
    // test installs decides (none: null).
    static ThumbsThreadPool* Create();
    using Creator = ThumbsThreadPool* (*)();
    static Creator setCreator(Creator creator) noexcept;

    virtual void init(std::int32_t flags) = 0;
    virtual void stop() = 0;
    virtual void queue(OvSection* section) = 0;
    // Lets it work on what is queued.
    virtual void work() = 0;
};

// Answers its current position in the view history.
class ViewHistory {
public:
    virtual ~ViewHistory() = default;
    virtual std::int32_t position() = 0;
};

// Draws the sections of one kind in the control's canvas. Presenters are
// dispatchers: processors register on them and view commands send through
// them with DispatchToHandlers.
class Presenter : public KVTApplicationFramework::KVTAppMessageDispatcher {
public:
    // The picture of its section for the clipboard or a drop.
    virtual HRESULT getData(FORMATETC* format, STGMEDIUM* medium) = 0;
    // Its command source; null when it has none.
    virtual CommandMap* commandMap() = 0;
    // The section it calls `key` in its messages, or null.
    virtual OvSection* findSection(OvSectionKey key) = 0;
    // Viewer parameters: the whole collection, then a section's own
    // "name=value" texts in collection order.
    virtual HRESULT applyParameters(const OvUrlParameters& parameters) = 0;
    virtual HRESULT applySectionParameters(const std::vector<KVTCore::KVTString>& parameters) = 0;
    // Adds the parameters of its current view.
    virtual HRESULT addViewParameters(IUnknown* urlService, OvUrlParameters& parameters) = 0;
    virtual HRESULT createSectionLoader(OvSection* section, SectionLoader** loader) = 0;
    virtual HRESULT addSection(OvSection* section) = 0;
    virtual TypeEditor* editor() = 0;
    virtual HRESULT documentType(KVTCore::KVTString& type) = 0;
    // The tool in use: a command name and an index (-1: none).
    virtual void pendingTool(KVTCore::KVTString& command, std::int32_t& index) = 0;
    virtual void setPendingTool(std::int32_t index) = 0;
    // The switch between sections: told at every switch, when another
    // presenter takes over, before and after a load is started.
    virtual void switchingAway() = 0;
    virtual void replaced() = 0;
    virtual HRESULT prepareSwitch() = 0;
    virtual HRESULT prepareLoad() = 0;
    virtual void loadPrepared() = 0;
    virtual void loadStarting() = 0;
    // Null when it keeps no history.
    virtual ViewHistory* viewHistory() = 0;
    // 0 full colour, 1 black and white, 2 grayscale.
    virtual void setColorMode(std::int32_t mode) = 0;
    virtual VARIANT_BOOL paperVisible() = 0;
    virtual void refresh() = 0;
    virtual HRESULT gradientBackground(VARIANT_BOOL* on) = 0;
    virtual HRESULT setGradientBackground(VARIANT_BOOL on) = 0;
    // A new document begins to load; the section it shows finished loading
    // (2). Presenters that keep nothing per load ignore them.
    virtual void documentLoadBeginning() {}
    virtual void sectionLoadEnded(std::int32_t reason) { (void)reason; }
    // The two deferred notifications, called in turn.
    virtual void notifyFirst() = 0;
    virtual void notifySecond() = 0;
    // Where the markups processor sends its delete requests (sheets only).
    virtual void setMarkupsDispatcher(KVTApplicationFramework::KVTAppMessageDispatcher* dispatcher) = 0;
    // Its handler of NotifyAnimationMessage, which the control registers on
    // the processors that send it; null when it has none.
    virtual KVTApplicationFramework::KVTAppMessage::Handler* notifyAnimationHandler() { return nullptr; }
    // The section type it presents, as scripts name it.
    virtual HRESULT typeName(BSTR* name) = 0;
    // The script object of one of its sections, and of its section type
    // (an IOvSectionType), each for the viewer given.
    virtual HRESULT sectionScriptObject(OvSection* section, IUnknown* viewer, IDispatch** out) = 0;
    virtual HRESULT sectionTypeScriptObject(IUnknown* viewer, IDispatch** out) = 0;
    // The control closes: it lets go of the canvas and its sections.
    virtual void shutDown() = 0;
    // The control's document is replaced: the current presenter is told
    // first, then every presenter forgets its sections and steps back.
    virtual void documentClosing() = 0;
    virtual void forgetSections() = 0;
    virtual void setActive(bool active) = 0;
    // Paints its view into the draw information's context and bounds.
    virtual HRESULT draw(ATL_DRAWINFO& info) = 0;
    // A viewer setting changed (colours as COLORREF, flags 0 or 1).
    virtual void viewerSetting(OvViewerSetting setting, std::int64_t value) { (void)setting, (void)value; }
    // Draws its view into a device context and rectangle.
    virtual HRESULT drawToDC(HDC context, std::int32_t left, std::int32_t top, std::int32_t right,
                             std::int32_t bottom)
    {
        (void)context, (void)left, (void)top, (void)right, (void)bottom;
        return E_NOTIMPL;
    }
    // Refresh after the preferences changed.
    virtual void refreshPreferences(std::int32_t first, std::int32_t second) { (void)first, (void)second; }
    // Puts the view (or the selection) on the clipboard.
    virtual HRESULT copyToClipboard() { return E_NOTIMPL; }
    // Enables or disables its object commands (hide, isolate, ...) for the
    // objects selected now.
    virtual HRESULT setObjectCommandStates(const ObjectFramework::ObjectHandleSet& selection)
    {
        (void)selection;
        return E_NOTIMPL;
    }
    // Its view is out of date and is drawn again; update draws what is
    // pending at once.
    virtual void invalidate() {}
    virtual HRESULT update() { return S_OK; }
    // Prints its view into a printer's device context, within the page
    // rectangle given (page units), on white paper when asked.
    virtual HRESULT printToDC(HDC context, double left, double bottom, double right, double top,
                              VARIANT_BOOL whiteBackground)
    {
        (void)context, (void)left, (void)bottom, (void)right, (void)top, (void)whiteBackground;
        return E_NOTIMPL;
    }
    // The 3D mouse: a button pressed, the six summed motion values (three
    // translations, three rotations), the device come to rest.
    virtual void spaceMouseButton(std::int32_t button) { (void)button; }
    virtual void spaceMouseMotion(const std::int32_t* motion) { (void)motion; }
    virtual void spaceMouseRest() {}
    // The control's own operations 14 and 15, passed on as given.
    virtual HRESULT viewOperation(std::int32_t first, double a, double b, double c, double d, std::int32_t last)
    {
        (void)first, (void)a, (void)b, (void)c, (void)d, (void)last;
        return E_NOTIMPL;
    }
    virtual HRESULT viewPairOperation(std::int32_t first, std::int32_t second)
    {
        (void)first, (void)second;
        return E_NOTIMPL;
    }
    // Its own window in the canvas, or null when it draws through draw.
    virtual HWND presenterWindow() = 0;
    // The canvas has a new size (width in the low word, height in the high).
    virtual void resize(LPARAM size) = 0;
    // After a load of its section: its commands were added to the
    // control's, and the section is shown.
    virtual void commandsAdded() = 0;
    virtual void sectionShown() = 0;
    // What the control shows it: the canvas colour, the paper colour
    // (0x01000000: as the section publishes it) and whether paper shows.
    virtual void setBackColor(COLORREF color) = 0;
    virtual void setPaperColor(COLORREF color) = 0;
};

// The grid presenter of data sections.
class GridDataPresenter : public Presenter {
public:
    virtual OvSection* currentSection() = 0;
    // False refuses the section.
    virtual bool showSection(KVTApplicationFramework::KVTAppSection* section, bool show, bool activate) = 0;
    virtual void setManifest(KVTToolkit::KVTManifest* manifest) = 0;
    // Forwarded from the control's internal interface; their meaning is the grid's.
    virtual bool dataRelay(std::int32_t first, std::int32_t second, std::int32_t third) = 0;
    virtual void dataNotify() = 0;
};

// Each sibling module's factories.
class SectionBuilderFactory {
public:
    virtual ~SectionBuilderFactory() = default;
    // The builder registered with each document; the caller owns it.
    virtual KVTApplicationFramework::KVTAppSectionBuilder* create(bool print) = 0;
};

// The section-builder factories of sheets, models, grid data and the
// temporary sheets of aggregate documents, as each module exports them.
#define OV_SIBLING_BUILDER_FACTORY(Module)                                                       \
    namespace Module {                                                                           \
    class SectionBuilderFactory : public ::SectionBuilderFactory {                               \
    public:                                                                                      \
        KVTApplicationFramework::KVTAppSectionBuilder* create(bool print) override;              \
    };                                                                                           \
    }
OV_SIBLING_BUILDER_FACTORY(LaminaBuilder)
OV_SIBLING_BUILDER_FACTORY(CorpusBuilder)
OV_SIBLING_BUILDER_FACTORY(GridBuilder)
OV_SIBLING_BUILDER_FACTORY(TempLaminaBuilder)
#undef OV_SIBLING_BUILDER_FACTORY

// Made with a sibling module's exported constructor; the control makes
// one per module, asks it once and deletes it.
class PresenterFactory {
public:
    virtual ~PresenterFactory() = default;
    // A new presenter for the control's canvas (the control's viewer
    // interface, its window, the launcher of its events); the caller owns it.
    virtual Presenter* create(IOvEnsembleViewer* viewer, HWND window, EventLauncher* launcher) = 0;
    // The section type its presenters show.
    virtual const wchar_t* sectionType() = 0;
};

// The factories of the three presenter modules ("LaminaViewer.dll",
// "CorpusViewer.dll", "GridPresenter.dll"); null when the module is absent.
// The hook a test installs decides (none: null for all three).
enum class OvPresenterModule { Lamina, Corpus, Grid };
PresenterFactory* CreatePresenterFactory(OvPresenterModule module);
using PresenterFactoryCreator = PresenterFactory* (*)(OvPresenterModule module);
PresenterFactoryCreator SetPresenterFactoryCreator(PresenterFactoryCreator creator) noexcept;
