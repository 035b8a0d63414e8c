#pragma once

// The script proxies of commands, the document and sheets. Each forwards
// to an inner object plugged in through IOvComProxy::Parent and unplugged
// the same way, so a proxy a script still holds outlives its inner object
// and then answers with a failure code. Apartment objects: the container's
// thread, except the document proxy's unplugging when its document goes,
// which runs on whichever thread destroys the document (its links are
// under a small lock).

#include "EnsembleViewer/control/ControlInterfaces.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "platform/com/Ole.h"

#include <mutex>

class COvEnsembleViewer;
class MasterCommandMapEntry;
class OvDocument;

// The record a document proxy is plugged onto.
struct OvDocumentProxyParent {
    OvDocument* document;
    COvEnsembleViewer* viewer;
};

class COvCommandProxy : public KVTComObject<IOvCommand, IOvComProxy, IProvideClassInfo> {
public:
    ~COvCommandProxy() override;
    OV_NO_TYPE_INFO
    HRESULT get_Enabled(VARIANT_BOOL* on) override;
    HRESULT put_Enabled(VARIANT_BOOL on) override;
    HRESULT get_Toggled(VARIANT_BOOL* on) override;
    HRESULT put_Toggled(VARIANT_BOOL on) override;
    HRESULT get_TriState(VARIANT_BOOL* on) override;
    HRESULT get_Visible(VARIANT_BOOL* on) override;
    HRESULT put_Visible(VARIANT_BOOL on) override;
    // Exactly VT_BYREF with an entry's address plugs; anything else unplugs.
    HRESULT put_Parent(VARIANT parent) override;
    HRESULT GetClassInfo(ITypeInfo** out) override;
    MasterCommandMapEntry* entry() const noexcept { return _entry; }

private:
    MasterCommandMapEntry* _entry = nullptr;
};

class COvDocumentProxy : public KVTComObject<IOvDocument, IOvComProxy, IProvideClassInfo>,
                         public DocumentDestructionMessage::Handler {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    // A new proxy over the document and viewer (one per request).
    static HRESULT CreateDocumentProxy(OvDocument* document, COvEnsembleViewer* viewer, IDispatch** out);
    HRESULT FinalConstruct();
    ~COvDocumentProxy() override;

    OV_NO_TYPE_INFO
    HRESULT get_SourceStream(IUnknown** stream) override;
    HRESULT put_SourceStream(IUnknown* stream) override;
    HRESULT get_SourcePath(BSTR* path) override;
    HRESULT put_SourcePath(BSTR path) override;
    HRESULT get_Pages(IDispatch** pages) override;
    HRESULT put_Password(BSTR password) override;
    HRESULT get_Properties(IDispatch** properties) override;
    HRESULT Load() override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT get__ThreadHandle(LONG*) override { return E_NOTIMPL; }
    HRESULT get__HasPassword(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put__StreamingLoad(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT _Suspend() override { return E_NOTIMPL; }
    HRESULT _Resume() override { return E_NOTIMPL; }
    HRESULT _SetReload(VARIANT_BOOL) override { return E_NOTIMPL; }
    // Exactly VT_BYREF with the address of an OvDocumentProxyParent plugs.
    HRESULT put_Parent(VARIANT parent) override;
    HRESULT GetClassInfo(ITypeInfo** out) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(DocumentDestructionMessage& message) override;

    bool attached();

protected:
    void* _extraInterface(REFIID iid) override;

private:
    // The links under the lock: the document and viewer, or null.
    OvDocumentProxyParent _links();

    std::mutex _lock;
    OvDocument* _document = nullptr;
    COvEnsembleViewer* _viewer = nullptr;
    IOvLaminaDocument* _nested = nullptr;
};

class COvLaminaDocumentProxy : public KVTComObject<IOvLaminaDocument, IOvComProxy, IProvideClassInfo> {
public:
    OV_NO_TYPE_INFO
    HRESULT get_Pages(IDispatch** pages) override;
    HRESULT get_Properties(IDispatch** properties) override;
    HRESULT get_DocumentLength(LONG*) override { return E_NOTIMPL; }
    HRESULT put_DocumentLength(LONG) override { return E_NOTIMPL; }
    HRESULT get_LocalFilePath(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Global(IDispatch**) override { return E_NOTIMPL; }
    HRESULT LoadFile(BSTR) override { return E_NOTIMPL; }
    HRESULT LoadStream(IUnknown*) override { return E_NOTIMPL; }
    HRESULT MaterializeFile(BSTR) override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT StreamFile(BSTR) override { return E_NOTIMPL; }
    // Only a VT_DISPATCH holding this module's document proxy plugs.
    HRESULT put_Parent(VARIANT parent) override;
    HRESULT GetClassInfo(ITypeInfo** out) override;

private:
    COvDocumentProxy* _parent = nullptr;
};

class COvPageProxy : public KVTComObject<IOvPage, IOvComProxy, IProvideClassInfo> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    // A new proxy over the sheet (an object answering IOvLaminaSection).
    static HRESULT CreatePageProxy(IDispatch* sheet, IDispatch** out);
    HRESULT FinalConstruct();
    ~COvPageProxy() override;

    OV_NO_TYPE_INFO
    HRESULT get_Collections(IDispatch** out) override;
    HRESULT get_Descriptor(BSTR* out) override;
    HRESULT get_Layers(IDispatch** out) override;
    HRESULT get_Links(IDispatch** out) override;
    HRESULT get_Name(BSTR* out) override;
    HRESULT get_NamedViews(IDispatch** out) override;
    HRESULT get_ObjectNodes(IDispatch** out) override;
    HRESULT get_Order(double* out) override;
    HRESULT get_Paper(IDispatch** out) override;
    HRESULT put_View(IDispatch* view) override;
    HRESULT get_View(IDispatch** out) override;
    HRESULT get_ThumbnailFile(BSTR* out) override;
    HRESULT get_ThumbnailHeight(int* out) override;
    HRESULT get_ThumbnailWidth(int* out) override;
    HRESULT Load() override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT get__LayersOff(BSTR*) override { return E_NOTIMPL; }
    HRESULT put__LayersOff(BSTR) override { return E_NOTIMPL; }
    HRESULT get__LayersOn(BSTR*) override { return E_NOTIMPL; }
    HRESULT put__LayersOn(BSTR) override { return E_NOTIMPL; }
    HRESULT get__View(BSTR*) override { return E_NOTIMPL; }
    HRESULT put__View(BSTR) override { return E_NOTIMPL; }
    HRESULT get__Parameters(BSTR*) override { return E_NOTIMPL; }
    HRESULT put__Parameters(BSTR) override { return E_NOTIMPL; }
    HRESULT get__Title(BSTR*) override { return E_NOTIMPL; }
    HRESULT put__Title(BSTR) override { return E_NOTIMPL; }
    HRESULT put__ThumbnailFile(BSTR) override { return E_NOTIMPL; }
    HRESULT get__Scene(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get__LoadResult(LONG*) override { return E_NOTIMPL; }
    HRESULT put__StreamingLoad(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get__ThreadHandle(LONG*) override { return E_NOTIMPL; }
    HRESULT get__LayersExpression(BSTR*) override { return E_NOTIMPL; }
    HRESULT put__LayersExpression(BSTR) override { return E_NOTIMPL; }
    HRESULT put__LiteralLayersOn(BSTR) override { return E_NOTIMPL; }
    HRESULT put__LiteralLayersOff(BSTR) override { return E_NOTIMPL; }
    HRESULT _RequestLock() override { return E_NOTIMPL; }
    HRESULT _ReleaseLock() override { return E_NOTIMPL; }
    HRESULT _CopyState(IDispatch*) override { return E_NOTIMPL; }
    HRESULT _Clear() override { return E_NOTIMPL; }
    HRESULT _DestroyScene() override { return E_NOTIMPL; }
    HRESULT _Suspend() override { return E_NOTIMPL; }
    HRESULT _Resume() override { return E_NOTIMPL; }
    HRESULT _ShowMarkups(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT _FindObjectDefinition(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT _ClearLayerExpressions() override { return E_NOTIMPL; }
    // VT_DISPATCH with an object answering IOvLaminaSection plugs.
    HRESULT put_Parent(VARIANT parent) override;
    HRESULT GetClassInfo(ITypeInfo** out) override;
    IOvLaminaSection* section() const noexcept { return _section; }

protected:
    void* _extraInterface(REFIID iid) override;

private:
    IOvLaminaSection* _section = nullptr;
    IOvLaminaPage* _nested = nullptr;
};

class COvLaminaPageProxy : public KVTComObject<IOvLaminaPage, IOvComProxy, IProvideClassInfo> {
public:
    OV_NO_TYPE_INFO
    HRESULT get_Descriptor(BSTR* out) override;
    HRESULT get_Name(BSTR* out) override;
    HRESULT get_Paper(IDispatch** out) override;
    HRESULT get_ThumbnailFile(BSTR* out) override;
    HRESULT get_ThumbnailHeight(int* out) override;
    HRESULT get_ThumbnailWidth(int* out) override;
    HRESULT get_PlotOrder(double* out) override;
    HRESULT get_Guid(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_IsClassic(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_LengthInBytes(LONG*) override { return E_NOTIMPL; }
    HRESULT get_ObjectDefinitions(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Properties(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Resources(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_XmlVersion(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ThumbnailStream(IUnknown**) override { return E_NOTIMPL; }
    HRESULT FindInstances(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT _NotifyError(LONG) override { return E_NOTIMPL; }
    // Only a VT_DISPATCH holding this module's page proxy plugs.
    HRESULT put_Parent(VARIANT parent) override;
    HRESULT GetClassInfo(ITypeInfo** out) override;

private:
    COvPageProxy* _parent = nullptr;
};

// The element names of the sheet viewer's vocabulary and the viewer's
// command names for them (13 rows).
struct OvElementNameRow {
    const wchar_t* sheetViewerName;
    const wchar_t* commandName;
};
const OvElementNameRow* OvElementNameTable(std::size_t& rows) noexcept;

// The class factory's road of a proxy class: construct, FinalConstruct
// when the class has one (a failure releases it again), then the
// interface asked for.
template <class T, class First>
HRESULT OvCreateProxy(IUnknown* outer, REFIID iid, void** out)
{
    return OvCreateObject<T, First>(outer, iid, out);
}

// Registers the five proxies' classes.
HRESULT OvRegisterProxyClasses() noexcept;
