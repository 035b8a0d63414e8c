#pragma once

// The process-wide names of commands, user-interface items and panes. Each
// name constant is a BSTR made when the module loads and freed when it
// unloads (in reverse order); users pass it without copying or freeing it.

#include "platform/com/Bstr.h"

#include "kvtcore/String.h"

#include <cstddef>

// Command names, also the item names of those commands' events.
#define OV_COMMAND_NAMES(X)                                                                                            \
    X(MISSINGFONTS) X(ANIMATIONBAR) X(NAVIGATION) X(OPEN) X(IMPORT) X(PRINT) X(BATCHPRINT) X(PREVIOUSVIEW)             \
    X(NEXTVIEW) X(RELOAD) X(HELP) X(ABOUT) X(PREVIOUS) X(NEXT) X(FIRST) X(LAST) X(DATAPREVIOUS) X(DATANEXT)            \
    X(DATAFIRST) X(DATALAST) X(ABORT) X(ABORTSECTION) X(LOGO) X(FULLVIEW) X(MARKUPPROPERTIES) X(OBJECTPROPERTIES)      \
    X(VIEWNEWWINDOW) X(SUPPRESSSTARTUPPAGE) X(QUIT) X(UPDATE) X(DOCKNAVIGATOR) X(NAVIGATIONPANE) X(MARKUPSELL)         \
    X(CLOSEUIDIALOGS) X(CLOSEFILE) X(SAVEAS) X(FILEMENU) X(EDITMENU) X(VIEWMENU) X(FORMATMENU) X(TOOLSMENU)            \
    X(HELPMENU) X(CONTEXTMENU) X(CM_ROLLOVER) X(INITIAL) X(CONTENTBROWSERBAND) X(CROSSSECTIONSBAND) X(MARKUPSBAND)      \
    X(MODELBAND) X(VIEWSBAND) X(LAYERSBAND) X(PROPERTIESBAND) X(ANIMATIONBAND) X(HPIP) X(CLOSEPOPUPS) X(SHOWDROPDOWN)  \
    X(SECTIONPROPERTIES) X(COPYTOCLIPBOARD) X(FILEMRUINDEX) X(OPTIONS) X(HYPERLINKS) X(MARKUPS) X(PAPER) X(GRAYSCALE)  \
    X(BLACKANDWHITE) X(TILES) X(TOOLBAR) X(HTMLREADY) X(ACTIVEPANE) X(SEND) X(CANVASPANE) X(DATAFRAME)                 \
    X(CANVASPANEUI) X(DATAFRAMEUI) X(NULLSTATE) X(TEXTPANE) X(GRIDTITLE) X(GRIDTITLECONTENT) X(PANETOOLS)              \
    X(PANETOOLS2) X(SHOWTEXT) X(LISTVIEW) X(SMALLTHUMBNALS) X(LARGETHUMBNALS) X(CANVASTITLE) X(CANVASROLLOVER)         \
    X(GRIDROLLOVER)

// Items, bands, levels and events passed or compared by name.
#define OV_ITEM_NAMES(X)                                                                                               \
    X(DOCUMENT) X(SECTION) X(SECTIONS) X(SHEET) X(SPACE) X(NEW) X(PROGRESS) X(COMMAND) X(LAYERS) X(VIEWS) X(VIEW)      \
    X(PROPERTIES) X(3DVIEWS) X(THUMBNAIL) X(PREFERENCES) X(PAN) X(SELECT) X(ERROR) X(WARNING) X(SYSCOLORCHANGE)       \
    X(MRUCOMPLETE) X(MENUBAR) X(SHOWBAND) X(FOCUSBAND) X(OPENBAND) X(UNDO) X(REDO) X(DELETE) X(PASSWORDDLG)           \
    X(DIMENSIONTOOLS2) X(DIMENSIONTOOLS) X(DIMENSIONTOOLS3D) X(ACC_DIMENSIONTOOLS) X(FOCUSEDSECTION)

#define OV_PANE_CLASS_NAMES(X)                                                                                         \
    X(CSheetListCtrl) X(CThumbnailCtrl) X(CMarkupPropertiesCtrl) X(CMarkupsCtrl) X(CObjectPropertiesCtrl)              \
    X(CSectionPropertiesCtrl) X(CTextFrameRTCtrl) X(CViewsCtrl)

// One name constant: allocated at construction, freed at destruction.
class OvNameConstant {
public:
    explicit OvNameConstant(const char* ascii);
    OvNameConstant(const OvNameConstant&) = delete;
    OvNameConstant& operator=(const OvNameConstant&) = delete;
    ~OvNameConstant();

    BSTR get() const noexcept { return _text; }
    operator BSTR() const noexcept { return _text; }

private:
    BSTR _text;
};

#define OV_DECLARE_NAME(word) extern const OvNameConstant OvName_##word;
OV_COMMAND_NAMES(OV_DECLARE_NAME)
OV_ITEM_NAMES(OV_DECLARE_NAME)
#undef OV_DECLARE_NAME

#define OV_DECLARE_PANE(name) extern const KVTCore::KVTString OvPaneClass_##name;
OV_PANE_CLASS_NAMES(OV_DECLARE_PANE)
#undef OV_DECLARE_PANE

// Every name constant and pane class name, in list order.
extern const OvNameConstant* const OvAllNameConstants[];
extern const std::size_t OvNameConstantCount;
extern const KVTCore::KVTString* const OvAllPaneClassNames[];
extern const std::size_t OvPaneClassNameCount;

// The comparison of a received name with a name constant: the system's
// string comparison in the user's locale without flags (case-sensitive,
// null equal to empty).
bool OvNameEquals(BSTR received, BSTR constant) noexcept;
