#pragma once

// The objects of the host application and of the maker's common components
// that the control leans on. Each is an in-process object with an
// identifier of its own; the control relies only on these operations.

#include "platform/com/Variant.h"

// The identifiers belong to this module's stand-ins of those components.
inline constexpr IID IID_IOvServiceHandler{0x7A3E1001, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x01}};
inline constexpr IID IID_IOvHostApplication{0x7A3E1002, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x02}};
inline constexpr IID IID_IOvKvtViewer{0x7A3E1003, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x03}};
inline constexpr IID IID_IOvEventArgs{0x7A3E1004, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x04}};
inline constexpr IID IID_IOvErrorArgs{0x7A3E1005, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x05}};
inline constexpr IID IID_IOvCollection{0x7A3E1006, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x06}};
inline constexpr IID IID_IOvUrlService{0x7A3E1007, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x07}};
inline constexpr IID IID_IOvDownload{0x7A3E1008, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x08}};
inline constexpr IID IID_IOvTempFileMgr{0x7A3E1009, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x09}};
inline constexpr IID IID_IOvRect{0x7A3E100A, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x0A}};
inline constexpr IID IID_IOvRecentFiles{0x7A3E100B, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x0B}};
inline constexpr IID IID_IOvViewHistory{0x7A3E100C, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x0C}};
inline constexpr CLSID CLSID_OvTempFileMgr{0x7A3E2001, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x81}};
inline constexpr CLSID CLSID_OvUrlService{0x7A3E2002, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x82}};
inline constexpr CLSID CLSID_OvEventArgs{0x7A3E2003, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x83}};
inline constexpr CLSID CLSID_OvErrorArgs{0x7A3E2004, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x84}};
inline constexpr CLSID CLSID_OvCollection{0x7A3E2005, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x85}};
inline constexpr CLSID CLSID_OvDownload{0x7A3E2006, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x86}};
inline constexpr CLSID CLSID_OvPaperProxy{0x7A3E2007, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x87}};
inline constexpr CLSID CLSID_OvHostApplication{0x7A3E2008, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x88}};
inline constexpr CLSID CLSID_OvRecentFiles{0x7A3E2009, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x89}};
inline constexpr IID IID_IOvSaveAsService{0x7A3E100D, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x0D}};
inline constexpr IID IID_IOvOptionsTab{0x7A3E100E, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x0E}};
inline constexpr CLSID CLSID_OvSaveAsService{0x7A3E200A, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x8A}};
inline constexpr IID IID_HostUiObject{0x7A3E1013, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x13}};
inline constexpr IID IID_HostWindow{0x7A3E1014, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x14}};
inline constexpr CLSID CLSID_HostUiObject{0x7A3E201A, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x9A}};
inline constexpr IID IID_IOvPathNaming{0x7A3E1012, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x12}};
inline constexpr CLSID CLSID_OvPathNaming{0x7A3E200B, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x8B}};
// The option tabs, by ProgID: the viewer's own and the review application's.
inline constexpr const wchar_t* OvOptionsTabProgIds[2][3] = {
    {L"OvCommon.OvGeneralOptionsTab.1", L"OvCommon.OvLaminaOptionsTab.1", L"OvCommon.OvCorpusOptionsTab.1"},
    {L"OvCommon.OvRvGeneralOptionsTab.1", L"OvCommon.OvRvLaminaOptionsTab.1", L"OvCommon.OvRvCorpusOptionsTab.1"},
};
// The two classes the module names by the registry form of their identifier.
inline constexpr const wchar_t* OvCollectionClassText = L"{7A3E2005-5C2B-4E11-9A41-000000000085}";
inline constexpr const wchar_t* OvPaperProxyClassText = L"{7A3E2007-5C2B-4E11-9A41-000000000087}";

// The host's services by number (its main window, preferences, ...).
struct IOvServiceHandler : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvServiceHandler;
    virtual HRESULT RequestService(LONG service, VARIANT* data) = 0;

protected:
    ~IOvServiceHandler() = default;
};

struct IOvKvtViewer;

struct IOvHostApplication : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvHostApplication;
    // The host's service handler for that control (its IOvEnsembleViewer).
    virtual HRESULT ServiceHandler(IUnknown* viewer, IOvServiceHandler** out) = 0;
    // The host's side of a viewer the host embeds.
    virtual HRESULT AttachViewer(IUnknown* viewer, IOvKvtViewer** host) = 0;
    // The host's own object standing for that viewer.
    virtual HRESULT ObjectForViewer(IUnknown* viewer, IUnknown** out) = 0;
    virtual HRESULT FocusLost() = 0;
    // Docks the navigator of the viewer in the host's frame; the object
    // answered is only released.
    virtual HRESULT DockNavigator(IUnknown* viewer, IUnknown** out) = 0;

protected:
    ~IOvHostApplication() = default;
};

// The host's viewer: its name, history and document, and its numbered
// properties (view history 12, an IOvViewHistory; 13, 15, 40, 42) and
// commands.
struct IOvKvtViewer : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvKvtViewer;
    virtual HRESULT get_ProductName(BSTR* name) = 0;
    virtual HRESULT put_SourcePath(BSTR path) = 0;
    virtual HRESULT _GoBack() = 0;
    virtual HRESULT _GoForward() = 0;
    virtual HRESULT _SaveHistory() = 0;
    virtual HRESULT _SetDirty(VARIANT_BOOL dirty) = 0;
    virtual HRESULT get__FileName(BSTR* name) = 0;
    virtual HRESULT put__FileName(BSTR name) = 0;
    // Whether the host keeps the source package inside the container's document.
    virtual HRESULT get_EmbedSourceDocument(VARIANT_BOOL* embed) = 0;
    virtual HRESULT put_EmbedSourceDocument(VARIANT_BOOL embed) = 0;
    // DISP_E_MEMBERNOTFOUND for a number the host does not have.
    virtual HRESULT GetProperty(LONG number, VARIANT* value) = 0;
    virtual HRESULT PutProperty(LONG number, const VARIANT* value) = 0;
    virtual HRESULT ExecuteCommand(LONG number) = 0;
    // A command of the host's own by name ("EXITAPP").
    virtual HRESULT ExecuteCommandEx(BSTR command, LONG value) = 0;

protected:
    ~IOvKvtViewer() = default;
};

// Made for every event that can be handled; the flag is read back.
struct IOvEventArgs : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvEventArgs;
    virtual HRESULT get_Handled(VARIANT_BOOL* handled) = 0;
    virtual HRESULT put_Handled(VARIANT_BOOL handled) = 0;

protected:
    ~IOvEventArgs() = default;
};

// The texts of an error or warning dialog.
struct IOvErrorArgs : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvErrorArgs;
    virtual HRESULT get_Message(BSTR* text) = 0;
    virtual HRESULT put_Message(BSTR text) = 0;
    virtual HRESULT get_Detail(BSTR* text) = 0;
    virtual HRESULT put_Detail(BSTR text) = 0;

protected:
    ~IOvErrorArgs() = default;
};

// A list of values: the generic collection, the recent files, event groups.
// Bound to a supplier (IOvComProxy Parent), it answers from the supplier.
struct IOvCollection : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvCollection;
    virtual HRESULT get_Count(LONG* count) = 0;
    // By 1-based position (an integer VARIANT), DISP_E_BADINDEX outside; a
    // text is a key (or, bound, a name).
    virtual HRESULT Item(VARIANT index, VARIANT* value) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Add(const VARIANT* value) = 0;
    // The name of the item at a 1-based position.
    virtual HRESULT ItemName(LONG position, BSTR* name) = 0;
    // Empties the list; `keyed` VARIANT_TRUE: the entries that follow are
    // found by key.
    virtual HRESULT ResetList(VARIANT_BOOL keyed) = 0;
    virtual HRESULT AddWithKey(const VARIANT* value, BSTR key) = 0;
    // Adds the other list's entries, keys with them, behind this one's.
    virtual HRESULT Append(IOvCollection* other) = 0;

protected:
    ~IOvCollection() = default;
};

// Resolving, combining and naming URLs, navigating, and the parameter
// text of URLs ("name=value&...").
struct IOvUrlService : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvUrlService;
    // A path or URL made absolute against base (a file path becomes "file:///...").
    virtual HRESULT Resolve(BSTR base, BSTR url, BSTR* resolved) = 0;
    virtual HRESULT Navigate(IUnknown* site, IUnknown* viewer, BSTR url) = 0;
    virtual HRESULT Combine(BSTR url, BSTR parameters, BSTR* combined) = 0;
    // The last part of the path, without parameters.
    virtual HRESULT DisplayName(BSTR url, BSTR* name) = 0;
    // Parameter text in and out; names without ASCII case.
    virtual HRESULT AddParameter(BSTR parameters, BSTR name, BSTR value, BSTR* result) = 0;
    virtual HRESULT RemoveParameter(BSTR parameters, BSTR name, BSTR* result) = 0;

protected:
    ~IOvUrlService() = default;
};

// The length of a stream handed to the viewer (the viewer implements it).
inline constexpr IID IID_IOvStreamLength{0x7A3E1302, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x02}};
struct IOvStreamLength : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvStreamLength;
    virtual HRESULT get__StreamLength(VARIANT* length) = 0;
    virtual HRESULT put__StreamLength(VARIANT length) = 0;

protected:
    ~IOvStreamLength() = default;
};

// Brings a URL into a local file. The object is also the IStream of the
// URL's bytes: each read from it is written on to the attached file.
struct IOvDownload : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvDownload;
    virtual HRESULT Start(BSTR url) = 0;
    // The file the bytes go to; `bytes` is the count left to copy.
    virtual HRESULT AttachFile(BSTR path, LONG* bytes) = 0;
    // Closes the attached file.
    virtual HRESULT Finish() = 0;
    virtual HRESULT get_StreamLength(ULONGLONG* bytes) = 0;
    // Hands the length to the receiver (VT_UI4).
    virtual HRESULT StreamLength(IOvStreamLength* receiver) = 0;

protected:
    ~IOvDownload() = default;
};

// Temporary files that the manager deletes when released or when it goes.
// The name begins with the prefix (its first three units) and ends with the
// extension.
struct IOvTempFileMgr : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvTempFileMgr;
    virtual HRESULT CreateTempFile(BSTR prefix, BSTR extension, BSTR* path) = 0;
    virtual HRESULT ReleaseTempFile(BSTR path) = 0;

protected:
    ~IOvTempFileMgr() = default;
};

// The drawn rectangle of a begin-draw event.
struct IOvRect : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvRect;
    virtual HRESULT Coordinates(double* x1, double* y1, double* x2, double* y2) = 0;

protected:
    ~IOvRect() = default;
};

// The host's recent files, which is also its user-interface settings
// object: given the host viewer through IOleObject::SetClientSite (the
// viewer's IOleClientSite, or null).
struct IOvRecentFiles : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvRecentFiles;
    // Entries 1 to 8, the most recent first.
    virtual HRESULT get_Count(LONG* count) = 0;
    // E_INVALIDARG outside 1 to Count.
    virtual HRESULT get_Item(LONG position, BSTR* path) = 0;
    // Puts the path first (moving it up when listed; a ninth entry drops off).
    virtual HRESULT Add(BSTR path) = 0;
    virtual HRESULT get_ToolbarHidden(VARIANT_BOOL* hidden) = 0;
    virtual HRESULT get_NavigationBarHidden(VARIANT_BOOL* hidden) = 0;

protected:
    ~IOvRecentFiles() = default;
};

// The host's view history: whether the current view is its first (back
// not possible) and its last (forward not possible).
struct IOvViewHistory : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvViewHistory;
    virtual HRESULT get_AtFirst(VARIANT_BOOL* first) = 0;
    virtual HRESULT get_AtLast(VARIANT_BOOL* last) = 0;

protected:
    ~IOvViewHistory() = default;
};

// Saves the viewer's package under a name the user picks.
struct IOvSaveAsService : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvSaveAsService;
    // `suggested` may be null.
    virtual HRESULT Save(BSTR title, BSTR filter, IUnknown* viewer, BSTR suggested, BSTR localPath) = 0;

protected:
    ~IOvSaveAsService() = default;
};

// The host's name for a document: what it shows for a path or URL.
struct IOvPathNaming : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvPathNaming;
    virtual HRESULT DisplayName(BSTR path, BSTR* name) = 0;

protected:
    ~IOvPathNaming() = default;
};

// One page of the host's options dialog.
struct IOvOptionsTab : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvOptionsTab;
    virtual HRESULT get_Title(BSTR* title) = 0;

protected:
    ~IOvOptionsTab() = default;
};

// The host's window object of a viewer or pane: the product it belongs to.
struct HostWindow : IUnknown {
    static constexpr const IID& InterfaceId = IID_HostWindow;
    virtual HRESULT productName(BSTR* name) = 0;

protected:
    ~HostWindow() = default;
};

// The host application's user-interface object: the host window that
// holds a viewer, or a pane control.
struct HostUiObject : IUnknown {
    static constexpr const IID& InterfaceId = IID_HostUiObject;
    virtual HRESULT windowForViewer(IUnknown* viewer, HostWindow** window) = 0;
    virtual HRESULT windowForControl(IUnknown* control, HostWindow** window) = 0;

protected:
    ~HostUiObject() = default;
};
