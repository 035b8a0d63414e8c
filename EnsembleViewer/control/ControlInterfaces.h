/*
 * Declares abstract COM interfaces for the control's options, commands, documents and pages, each
 * tied to an identifier by which QueryInterface can find it. Those meant for script derive from
 * IDispatch and can be called by name or directly through the virtual table; the two others derive
 * from IUnknown and serve compiled callers only. Results come back through out parameters, with
 * the HRESULT telling whether they may be used. The declaration order of the methods is the binary
 * layout, so adding, removing or moving one means rebuilding every caller and implementer
 * together.
 */
#pragma once

// The control's own interfaces: the internal one through which the panes,
// mediators, processors and menus reach it, the small COM interfaces it
// answers, and the dual interfaces of its script proxies.

#include "EnsembleViewer/shell/BandFocus.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "kvtcore/String.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <vector>

// The seven identifiers differ only in their first field and last byte, which count up together:
// 0x7A3E1305 ends in 0x05, 0x7A3E130B in 0x0B. A new interface needs a value of its own, since two
// with the same identifier could not be told apart by QueryInterface. Being inline, each is one
// object across all translation units, so the InterfaceId references below bind to the same
// address everywhere.
inline constexpr IID IID_IOvOptionsTabs{0x7A3E1305, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x05}};
inline constexpr IID IID_IOvCommand{0x7A3E1306, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x06}};
inline constexpr IID IID_IOvDocument{0x7A3E1307, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x07}};
inline constexpr IID IID_IOvLaminaDocument{0x7A3E1308, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x08}};
inline constexpr IID IID_IOvPage{0x7A3E1309, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x09}};
inline constexpr IID IID_IOvLaminaPage{0x7A3E130A, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x0A}};
inline constexpr IID IID_IOvLaminaViewer{0x7A3E130B, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x0B}};

// Not an IDispatch, so script cannot call it by name; only the tabs object it returns is open to
// that. Its first method follows the three of IUnknown in the virtual table, whereas in the
// IDispatch interfaces below the first follows seven.
struct IOvOptionsTabs : IUnknown {
    // Ties the identifier to the type, so that generic code can write T::InterfaceId. A static
    // member takes no slot in the virtual table and leaves the binary layout alone.
    static constexpr const IID& InterfaceId = IID_IOvOptionsTabs;
    virtual HRESULT get_OptionsTabs(IDispatch** tabs) = 0;
    virtual HRESULT UpdateOptions() = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile: a holder gives up its
    // reference with Release. It is also not virtual, because a virtual destructor would add
    // entries to the table that COM callers do not expect.
    ~IOvOptionsTabs() = default;
};

// A command of the control's command map.
struct IOvCommand : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvCommand;
    // VARIANT_BOOL is a 16-bit type whose true is VARIANT_TRUE, that is -1, and not 1. A plain C++
    // true passed here becomes 1 and fails any comparison with VARIANT_TRUE, so convert explicitly
    // in both directions.
    virtual HRESULT get_Enabled(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL on) = 0;
    virtual HRESULT get_Toggled(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_Toggled(VARIANT_BOOL on) = 0;
    // Has no setter, so a caller can read this state through the interface but not change it.
    virtual HRESULT get_TriState(VARIANT_BOOL* on) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL on) = 0;

protected:
    ~IOvCommand() = default;
};

// Load takes no argument, so the source has to be given beforehand, as a stream or as a path. This
// is the reverse of IOvLaminaDocument, whose load methods take the source themselves.
struct IOvDocument : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvDocument;
    virtual HRESULT get_SourceStream(IUnknown** stream) = 0;
    virtual HRESULT put_SourceStream(IUnknown* stream) = 0;
    virtual HRESULT get_SourcePath(BSTR* path) = 0;
    virtual HRESULT put_SourcePath(BSTR path) = 0;
    virtual HRESULT get_Pages(IDispatch** pages) = 0;
    // Write-only: the interface offers no way to read the text back, and get__HasPassword answers
    // just yes or no.
    virtual HRESULT put_Password(BSTR password) = 0;
    virtual HRESULT get_Properties(IDispatch** properties) = 0;
    virtual HRESULT Load() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT get__ThreadHandle(LONG* handle) = 0;
    virtual HRESULT get__HasPassword(VARIANT_BOOL* has) = 0;
    virtual HRESULT put__StreamingLoad(VARIANT_BOOL on) = 0;
    virtual HRESULT _Suspend() = 0;
    virtual HRESULT _Resume() = 0;
    virtual HRESULT _SetReload(VARIANT_BOOL reload) = 0;

protected:
    ~IOvDocument() = default;
};

// Shares get_Pages, get_Properties and Stop with IOvDocument, signature for signature, but in
// other slots and with no inheritance between the two. A pointer to one must therefore never be
// cast to the other; use QueryInterface. A class that implements both serves each shared method
// with a single override.
struct IOvLaminaDocument : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvLaminaDocument;
    virtual HRESULT get_Pages(IDispatch** pages) = 0;
    virtual HRESULT get_Properties(IDispatch** properties) = 0;
    // A LONG has 32 bits, so the largest length that can be passed is 2,147,483,647; anything
    // longer does not fit.
    virtual HRESULT get_DocumentLength(LONG* length) = 0;
    virtual HRESULT put_DocumentLength(LONG length) = 0;
    virtual HRESULT get_LocalFilePath(BSTR* path) = 0;
    virtual HRESULT get_Global(IDispatch** global) = 0;
    virtual HRESULT LoadFile(BSTR path) = 0;
    virtual HRESULT LoadStream(IUnknown* stream) = 0;
    virtual HRESULT MaterializeFile(BSTR path) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT StreamFile(BSTR path) = 0;

protected:
    ~IOvLaminaDocument() = default;
};

struct IOvPage : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvPage;
    virtual HRESULT get_Collections(IDispatch** out) = 0;
    virtual HRESULT get_Descriptor(BSTR* out) = 0;
    virtual HRESULT get_Layers(IDispatch** out) = 0;
    virtual HRESULT get_Links(IDispatch** out) = 0;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_NamedViews(IDispatch** out) = 0;
    virtual HRESULT get_ObjectNodes(IDispatch** out) = 0;
    // A double rather than an index, so a value such as 1.5 can stand between 1 and 2 without
    // renumbering, and it must not be used as a position in a collection.
    virtual HRESULT get_Order(double* out) = 0;
    virtual HRESULT get_Paper(IDispatch** out) = 0;
    // Here the setter precedes the getter, unlike the other pairs in these interfaces. Swapping
    // them to match would exchange two slots, and callers built earlier would invoke one for the
    // other.
    virtual HRESULT put_View(IDispatch* view) = 0;
    virtual HRESULT get_View(IDispatch** out) = 0;
    virtual HRESULT get_ThumbnailFile(BSTR* out) = 0;
    virtual HRESULT get_ThumbnailHeight(int* out) = 0;
    virtual HRESULT get_ThumbnailWidth(int* out) = 0;
    // Members without behaviour here: each answers E_NOTIMPL.
    virtual HRESULT Load() = 0;
    // These members still hold their slots: removing this one would move get__LayersOff and
    // everything after it up by one. E_NOTIMPL is a failure code, so a caller has to test the
    // result before it reads an out parameter.
    virtual HRESULT Stop() = 0;
    virtual HRESULT get__LayersOff(BSTR* out) = 0;
    virtual HRESULT put__LayersOff(BSTR value) = 0;
    virtual HRESULT get__LayersOn(BSTR* out) = 0;
    virtual HRESULT put__LayersOn(BSTR value) = 0;
    virtual HRESULT get__View(BSTR* out) = 0;
    virtual HRESULT put__View(BSTR value) = 0;
    virtual HRESULT get__Parameters(BSTR* out) = 0;
    virtual HRESULT put__Parameters(BSTR value) = 0;
    virtual HRESULT get__Title(BSTR* out) = 0;
    virtual HRESULT put__Title(BSTR value) = 0;
    virtual HRESULT put__ThumbnailFile(BSTR value) = 0;
    virtual HRESULT get__Scene(IDispatch** out) = 0;
    virtual HRESULT get__LoadResult(LONG* out) = 0;
    virtual HRESULT put__StreamingLoad(VARIANT_BOOL on) = 0;
    virtual HRESULT get__ThreadHandle(LONG* out) = 0;
    virtual HRESULT get__LayersExpression(BSTR* out) = 0;
    virtual HRESULT put__LayersExpression(BSTR value) = 0;
    virtual HRESULT put__LiteralLayersOn(BSTR value) = 0;
    virtual HRESULT put__LiteralLayersOff(BSTR value) = 0;
    virtual HRESULT _RequestLock() = 0;
    virtual HRESULT _ReleaseLock() = 0;
    virtual HRESULT _CopyState(IDispatch* from) = 0;
    virtual HRESULT _Clear() = 0;
    virtual HRESULT _DestroyScene() = 0;
    virtual HRESULT _Suspend() = 0;
    virtual HRESULT _Resume() = 0;
    virtual HRESULT _ShowMarkups(VARIANT_BOOL show) = 0;
    virtual HRESULT _FindObjectDefinition(BSTR name, IDispatch** out) = 0;
    virtual HRESULT _ClearLayerExpressions() = 0;

protected:
    ~IOvPage() = default;
};

// Its properties have getters only. Six of them, from get_Descriptor to get_ThumbnailWidth, match
// IOvPage in signature but not in place: get_Name is the fifth method there and the second here,
// so the two interfaces are not interchangeable.
struct IOvLaminaPage : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvLaminaPage;
    virtual HRESULT get_Descriptor(BSTR* out) = 0;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Paper(IDispatch** out) = 0;
    virtual HRESULT get_ThumbnailFile(BSTR* out) = 0;
    virtual HRESULT get_ThumbnailHeight(int* out) = 0;
    virtual HRESULT get_ThumbnailWidth(int* out) = 0;
    virtual HRESULT get_PlotOrder(double* out) = 0;
    virtual HRESULT get_Guid(BSTR* out) = 0;
    virtual HRESULT get_IsClassic(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_LengthInBytes(LONG* out) = 0;
    virtual HRESULT get_ObjectDefinitions(IDispatch** out) = 0;
    virtual HRESULT get_Properties(IDispatch** out) = 0;
    virtual HRESULT get_Resources(IDispatch** out) = 0;
    virtual HRESULT get_XmlVersion(BSTR* out) = 0;
    // Typed as IUnknown, so the caller has to query the result for the stream interface it needs
    // and release both references.
    virtual HRESULT get_ThumbnailStream(IUnknown** out) = 0;
    virtual HRESULT FindInstances(BSTR query, IDispatch** out) = 0;
    virtual HRESULT _NotifyError(LONG code) = 0;

protected:
    ~IOvLaminaPage() = default;
};

// The sheet viewer's interface of the document handler: the commands the
// control does not know by name go there.
struct IOvLaminaViewer : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvLaminaViewer;
    // The command text is an input: by the COM rule for BSTR arguments it stays the caller's to
    // free, and an implementation that needs it after returning has to copy it.
    virtual HRESULT ExecuteCommandEx(BSTR command, LONG value) = 0;

protected:
    ~IOvLaminaViewer() = default;
};
