/*
 * Wraps command map entries, the open document and its page sections in COM objects that
 * automation clients can hold. A proxy starts detached and gets its target through put_Parent,
 * which also takes the target away again, so a client may keep a proxy longer than the thing
 * behind it. Document and page proxies each own a nested proxy that answers a second interface and
 * calls back through a bare pointer, cleared before the parent is gone. Creation goes through
 * CoCreateInstance, so OvRegisterProxyClasses has to run before the first proxy is made.
 */
#include "EnsembleViewer/control/automation/Proxies.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/commands/MasterCommandMap.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Stream.h"

#include <iterator>

namespace {

// Answered only by this module's document and page proxies: the C++ object
// behind an IDispatch, so a nested proxy's parent is never an address a
// caller made up.
inline constexpr IID IID_OvDocumentProxyObject{0x7A3E1401, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x04, 0x01}};
inline constexpr IID IID_OvPageProxyObject{0x7A3E1402, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x04, 0x02}};

constexpr OvElementNameRow ElementNames[] = {
    {L"COPY", L"COPYTOCLIPBOARD"}, {L"HYPERLINKS", L"HYPERLINKS"}, {L"LAYERS", L"LAYERSBAND"},
    {L"MARKUPS", L"MARKUPS"},      {L"NAVBAR", L"CANVASTITLE"},     {L"NAVIGATION", L"NAVIGATION"},
    {L"PAPER", L"PAPER"},          {L"PREFERENCES", L"OPTIONS"},    {L"PRINT", L"PRINT"},
    {L"PROPERTIES", L"PROPERTIESBAND"}, {L"TILES", L"TILES"},       {L"TOOLBAR", L"TOOLBAR"},
    {L"VIEWS", L"VIEWSBAND"},
};
// Adding or removing a row stops the build until this number is changed too.
static_assert(std::size(ElementNames) == 13);

// VARIANT_TRUE is -1, not 1, so a C++ bool cannot be stored in a VARIANT_BOOL as it is.
VARIANT_BOOL VariantBool(bool on) noexcept { return on ? VARIANT_TRUE : VARIANT_FALSE; }

// A command proxy's flags: E_INVALIDARG without a place for the answer,
// E_FAIL while the proxy is detached from its entry.
template <class Read>
HRESULT GetEntryFlag(const MasterCommandMapEntry* entry, VARIANT_BOOL* on, Read read)
{
    if (on == nullptr)
        return E_INVALIDARG;
    if (entry == nullptr)
        return E_FAIL;
    *on = VariantBool(read(*entry));
    return S_OK;
}

template <class Write>
HRESULT PutEntryFlag(MasterCommandMapEntry* entry, VARIANT_BOOL on, Write write)
{
    if (entry == nullptr)
        return E_FAIL;
    // Only exactly VARIANT_TRUE (-1) counts as on; another non-zero value, such as 1, is passed on
    // as false.
    write(*entry, on == VARIANT_TRUE);
    return S_OK;
}

// The creation road of every proxy: an instance of the class asked for its
// plug, the value plugged in, the caller's IDispatch, the creation
// reference dropped.
HRESULT CreatePlugged(REFCLSID clsid, const VARIANT& parent, IDispatch** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    IOvComProxy* plug = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOvComProxy, reinterpret_cast<void**>(&plug));
    if (FAILED(hr))
        return hr;
    // The parent goes in before the caller's interface is asked for, so nobody receives a proxy
    // whose plugging failed.
    hr = plug->put_Parent(parent);
    if (SUCCEEDED(hr))
        hr = plug->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    // On success the reference in `out` remains; on failure this was the last one and the new
    // proxy is destroyed.
    plug->Release();
    return hr;
}

// The C++ object a dispatch stands for, when it is one of ours of that kind.
template <class T>
T* ProxyObject(const VARIANT& parent, REFIID identity)
{
    if (parent.vt != VT_DISPATCH || parent.pdispVal == nullptr)
        return nullptr;
    // The private identifier is answered by _extraInterface with `this` of exactly class T, so the
    // cast from void* back to T* restores the same address. Returning a base pointer there would
    // break the cast. Foreign objects do not know the identifier and end as null, which leaves the
    // nested proxy detached.
    void* object = nullptr;
    if (FAILED(parent.pdispVal->QueryInterface(identity, &object)) || object == nullptr)
        return nullptr;
    T* proxy = static_cast<T*>(object);
    proxy->Release(); // a back-pointer: no reference is kept
    return proxy;
}

HRESULT Unplug(IOvComProxy* plug)
{
    // An empty value is neither VT_BYREF nor VT_DISPATCH, so each put_Parent here lets its target
    // go and takes no new one.
    KVTVariant empty;
    return plug->put_Parent(empty);
}

// A parent's nested proxy: made by the parent's final construction and
// plugged onto it, unplugged and released by its final release, so one a
// client keeps answers as a proxy without a parent.
template <class Nested>
HRESULT MakeNested(REFCLSID clsid, IDispatch* parent, Nested** nested)
{
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, Nested::InterfaceId, reinterpret_cast<void**>(nested));
    if (FAILED(hr))
        return hr;
    IOvComProxy* plug = nullptr;
    // The returned code tells only of the creation; the outcome of plugging is not passed on. A
    // nested proxy that was not plugged stays detached and answers E_FAIL.
    if (SUCCEEDED((*nested)->QueryInterface(IID_IOvComProxy, reinterpret_cast<void**>(&plug)))) {
        // The parent is lent for the call only. The nested proxy keeps no reference to it, since
        // parent and child holding each other would keep both alive for good.
        VARIANT self{};
        self.vt = VT_DISPATCH;
        self.pdispVal = parent;
        plug->put_Parent(self);
        plug->Release();
    }
    return hr;
}

template <class Nested>
void DropNested(Nested*& nested) noexcept
{
    // Null when the nested proxy could not be created, so a parent whose final construction failed
    // can still be destroyed.
    if (nested == nullptr)
        return;
    IOvComProxy* plug = nullptr;
    if (SUCCEEDED(nested->QueryInterface(IID_IOvComProxy, reinterpret_cast<void**>(&plug)))) {
        // Unplugging has to come before the release: a client may hold its own reference to the
        // nested proxy, which then outlives the parent and must no longer point at it.
        Unplug(plug);
        plug->Release();
    }
    nested->Release();
    nested = nullptr;
}

// The nested interface a parent answers by passing the query on.
template <class Nested>
HRESULT NestedQuery(Nested* nested, REFIID iid, void** out)
{
    *out = nullptr;
    // The reference is counted on the nested object, not on the parent. A client that keeps only
    // the nested interface does not keep the parent alive, and gets E_FAIL from it once the parent
    // is gone.
    return nested != nullptr ? nested->QueryInterface(iid, out) : E_NOINTERFACE;
}

} // namespace

const OvElementNameRow* OvElementNameTable(std::size_t& rows) noexcept
{
    rows = std::size(ElementNames);
    return ElementNames;
}

// ---- commands ----

COvCommandProxy::~COvCommandProxy()
{
    // Its last step lets the entry go, as a cache's release would.
    Unplug(this);
}

// Takes the address of a map entry, or detaches for any other value. The type must be VT_BYREF
// alone; VT_BYREF combined with an element type is not accepted. The entry is not owned, so
// whoever plugged it in must unplug it before the entry is destroyed.
HRESULT COvCommandProxy::put_Parent(VARIANT parent)
{
    _entry = nullptr;
    if (parent.vt == VT_BYREF && parent.byref != nullptr)
        _entry = static_cast<MasterCommandMapEntry*>(parent.byref);
    return S_OK;
}

HRESULT COvCommandProxy::GetClassInfo(ITypeInfo** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT COvCommandProxy::get_Enabled(VARIANT_BOOL* on)
{
    return GetEntryFlag(_entry, on, [](const MasterCommandMapEntry& e) { return e.enabled != 0; });
}

HRESULT COvCommandProxy::put_Enabled(VARIANT_BOOL on)
{
    return PutEntryFlag(_entry, on, [](MasterCommandMapEntry& e, bool to) { e.SetEnabled(to, true); });
}

HRESULT COvCommandProxy::get_Toggled(VARIANT_BOOL* on)
{
    // The state word holds several bits; toggled and indeterminate are tested separately, so both
    // getters can answer true at once.
    return GetEntryFlag(_entry, on,
                        [](const MasterCommandMapEntry& e) { return (e.state & OvCommandStateToggled) != 0; });
}

HRESULT COvCommandProxy::put_Toggled(VARIANT_BOOL on)
{
    return PutEntryFlag(_entry, on, [](MasterCommandMapEntry& e, bool to) {
        // The value handed over is the toggled bit alone or 0; an indeterminate bit in the current
        // state is not merged into it.
        e.SetState(to ? OvCommandStateToggled : 0, true);
    });
}

HRESULT COvCommandProxy::get_TriState(VARIANT_BOOL* on)
{
    return GetEntryFlag(_entry, on,
                        [](const MasterCommandMapEntry& e) { return (e.state & OvCommandStateIndeterminate) != 0; });
}

HRESULT COvCommandProxy::get_Visible(VARIANT_BOOL* on)
{
    return GetEntryFlag(_entry, on, [](const MasterCommandMapEntry& e) { return e.visible != 0; });
}

HRESULT COvCommandProxy::put_Visible(VARIANT_BOOL on)
{
    return PutEntryFlag(_entry, on, [](MasterCommandMapEntry& e, bool to) { e.SetVisible(to, true); });
}

// ---- the document ----

HRESULT COvDocumentProxy::CreateDocumentProxy(OvDocument* document, COvEnsembleViewer* viewer, IDispatch** out)
{
    // The record can live on the stack because put_Parent copies both pointers before it returns.
    // The viewer must be set whenever the document is: the members that go through the viewer
    // check only the document.
    OvDocumentProxyParent record{document, viewer};
    VARIANT parent{};
    parent.vt = VT_BYREF;
    parent.byref = &record;
    return CreatePlugged(CLSID_COvDocumentProxy, parent, out);
}

// Creates the nested proxy and starts with no document. Because this asks for the nested class by
// identifier, that class must be registered before a document proxy is created.
HRESULT COvDocumentProxy::FinalConstruct()
{
    const HRESULT hr = MakeNested(CLSID_COvLaminaDocumentProxy, static_cast<IOvDocument*>(this), &_nested);
    std::lock_guard<std::mutex> hold(_lock);
    _document = nullptr;
    _viewer = nullptr;
    return hr;
}

COvDocumentProxy::~COvDocumentProxy()
{
    VARIANT zero{};
    // A VT_I4 value is no parent, so put_Parent only clears the links and takes the destruction
    // handler off the document. Without that the document would later send its message to a
    // destroyed object.
    zero.vt = VT_I4;
    put_Parent(zero);
    DropNested(_nested);
}

void* COvDocumentProxy::_extraInterface(REFIID iid)
{
    // Must return `this` as the class itself, since ProxyObject casts the pointer straight back to
    // COvDocumentProxy.
    return IsEqualIID(iid, IID_OvDocumentProxyObject) ? this : nullptr;
}

HRESULT COvDocumentProxy::QueryInterface(REFIID iid, void** out)
{
    // Only this one interface is diverted to the nested proxy. A null `out` goes on to the base
    // class, because NestedQuery writes through it at once.
    if (out != nullptr && IsEqualIID(iid, IID_IOvLaminaDocument))
        return NestedQuery(_nested, iid, out);
    return KVTComObject::QueryInterface(iid, out);
}

OvDocumentProxyParent COvDocumentProxy::_links()
{
    // Document and viewer are copied together under the lock, so a caller never sees one from the
    // old parent and one from the new. The lock is released before the copies are used, and the
    // pointers carry no reference.
    std::lock_guard<std::mutex> hold(_lock);
    return {_document, _viewer};
}

bool COvDocumentProxy::attached() { return _links().document != nullptr; }

// Swaps the parent in separate steps: clear the links, unregister from the old document, store the
// new links, register with the new document. The lock covers only the member accesses. It is not
// recursive and handle() takes it too, so holding it across a dispatcher call could block the
// thread on itself.
HRESULT COvDocumentProxy::put_Parent(VARIANT parent)
{
    KVTApplicationFramework::KVTAppMessageDispatcher* was = nullptr;
    {
        std::lock_guard<std::mutex> hold(_lock);
        // The old document's dispatcher is worked out before the pointer is cleared. A document
        // that is not a KVTAppDocument gives null here and was never registered either.
        if (_document != nullptr)
            was = dynamic_cast<KVTApplicationFramework::KVTAppDocument*>(_document);
        _document = nullptr;
        _viewer = nullptr;
    }
    // The cast must name the same Handler base as the registration below, so that both calls pass
    // the same address.
    if (was != nullptr)
        was->unregisterMessageHandler(static_cast<DocumentDestructionMessage::Handler*>(this));
    if (parent.vt != VT_BYREF || parent.byref == nullptr)
        return S_OK;
    const auto* record = static_cast<const OvDocumentProxyParent*>(parent.byref);
    {
        std::lock_guard<std::mutex> hold(_lock);
        _document = record->document;
        _viewer = record->viewer;
    }
    // Registration follows the storing of the links, so a destruction message that arrives at once
    // already finds the document to compare with.
    if (record->document != nullptr)
        if (auto* dispatcher = dynamic_cast<KVTApplicationFramework::KVTAppDocument*>(record->document))
            dispatcher->registerMessageHandler(static_cast<DocumentDestructionMessage::Handler*>(this));
    return S_OK;
}

KVTApplicationFramework::KVTAppMessage::Response* COvDocumentProxy::handle(DocumentDestructionMessage& message)
{
    // Messages about other documents are ignored. The stored pointer is cast to KVTAppDocument
    // first, because base pointers to one object may differ in address. _links has given the lock
    // back by then, which put_Parent needs in order to detach.
    const OvDocumentProxyParent links = _links();
    if (links.document != nullptr &&
        dynamic_cast<KVTApplicationFramework::KVTAppDocument*>(links.document) == message.document()) {
        KVTVariant empty;
        put_Parent(empty);
    }
    return nullptr;
}

HRESULT COvDocumentProxy::GetClassInfo(ITypeInfo** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT COvDocumentProxy::get_SourceStream(IUnknown** stream)
{
    if (stream != nullptr)
        *stream = nullptr;
    return E_NOTIMPL;
}

HRESULT COvDocumentProxy::put_SourceStream(IUnknown* stream)
{
    // A detached proxy answers S_FALSE before the argument is looked at, so a null stream gives
    // E_INVALIDARG only while a document is attached.
    const OvDocumentProxyParent links = _links();
    if (links.document == nullptr)
        return S_FALSE;
    auto* document = dynamic_cast<OvBaseDocumentImp*>(links.document);
    if (document == nullptr || stream == nullptr)
        return E_INVALIDARG;
    KVTComPtr<IStream> asStream;
    if (FAILED(stream->QueryInterface(IID_IStream, asStream.outVoid())))
        return E_INVALIDARG;
    // Exceptions must not leave a COM method; whatever opening the stream throws becomes E_FAIL.
    try {
        return document->openStream(asStream.get());
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT COvDocumentProxy::get_SourcePath(BSTR* path)
{
    if (path == nullptr)
        return E_INVALIDARG;
    *path = nullptr;
    const OvDocumentProxyParent links = _links();
    if (links.document == nullptr)
        return S_FALSE;
    // The path comes from the viewer; the document only decides whether there is anything to
    // answer.
    return links.viewer->get__LocalFilePath(path);
}

HRESULT COvDocumentProxy::put_SourcePath(BSTR path)
{
    const OvDocumentProxyParent links = _links();
    if (links.document == nullptr)
        return S_FALSE;
    try {
        return links.document->openFile(path);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT COvDocumentProxy::get_Pages(IDispatch** pages)
{
    if (pages == nullptr)
        return E_INVALIDARG;
    *pages = nullptr;
    const OvDocumentProxyParent links = _links();
    if (links.document == nullptr)
        return S_FALSE;
    return links.viewer->PagesCollection(pages);
}

HRESULT COvDocumentProxy::put_Password(BSTR password)
{
    const OvDocumentProxyParent links = _links();
    if (links.document == nullptr)
        return S_FALSE;
    return links.viewer->SetPackagePassword(password);
}

HRESULT COvDocumentProxy::get_Properties(IDispatch** properties)
{
    if (properties == nullptr)
        return E_INVALIDARG;
    *properties = nullptr;
    const OvDocumentProxyParent links = _links();
    if (links.document == nullptr)
        return S_FALSE;
    return links.viewer->PackageProperties(properties);
}

HRESULT COvLaminaDocumentProxy::put_Parent(VARIANT parent)
{
    // A bare pointer without a reference. The parent sets it right after creating this object and
    // clears it through DropNested; an empty value or a foreign object gives null.
    _parent = ProxyObject<COvDocumentProxy>(parent, IID_OvDocumentProxyObject);
    return S_OK;
}

HRESULT COvLaminaDocumentProxy::GetClassInfo(ITypeInfo** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT COvLaminaDocumentProxy::get_Pages(IDispatch** pages)
{
    if (_parent == nullptr)
        return E_FAIL;
    // The null check of `pages` is left to the parent, so on a detached proxy even a null argument
    // gives E_FAIL.
    return _parent->get_Pages(pages);
}

HRESULT COvLaminaDocumentProxy::get_Properties(IDispatch** properties)
{
    if (_parent == nullptr)
        return E_FAIL;
    return _parent->get_Properties(properties);
}

// ---- sheets ----

HRESULT COvPageProxy::CreatePageProxy(IDispatch* sheet, IDispatch** out)
{
    // A null sheet, or one without IID_IOvLaminaSection, still gives a working but detached proxy,
    // whose section members answer E_FAIL.
    VARIANT parent{};
    parent.vt = VT_DISPATCH;
    parent.pdispVal = sheet;
    return CreatePlugged(CLSID_COvPageProxy, parent, out);
}

HRESULT COvPageProxy::FinalConstruct()
{
    const HRESULT hr = MakeNested(CLSID_COvLaminaPageProxy, static_cast<IOvPage*>(this), &_nested);
    if (_section != nullptr) {
        _section->Release();
        _section = nullptr;
    }
    return hr;
}

COvPageProxy::~COvPageProxy()
{
    // The section is released first, then the nested proxy is cut off and dropped; both need the
    // members of this object still alive.
    Unplug(this);
    DropNested(_nested);
}

void* COvPageProxy::_extraInterface(REFIID iid)
{
    return IsEqualIID(iid, IID_OvPageProxyObject) ? this : nullptr;
}

HRESULT COvPageProxy::QueryInterface(REFIID iid, void** out)
{
    if (out != nullptr && IsEqualIID(iid, IID_IOvLaminaPage))
        return NestedQuery(_nested, iid, out);
    return KVTComObject::QueryInterface(iid, out);
}

HRESULT COvPageProxy::put_Parent(VARIANT parent)
{
    if (_section != nullptr) {
        // The member is cleared before the release, so code that runs during the release and comes
        // back here finds a detached proxy. If the same sheet is plugged in again, the caller's
        // reference in `parent` keeps it alive until the query below.
        IOvLaminaSection* was = _section;
        _section = nullptr;
        was->Release();
    }
    if (parent.vt == VT_DISPATCH && parent.pdispVal != nullptr) {
        IOvLaminaSection* sheet = nullptr;
        if (SUCCEEDED(parent.pdispVal->QueryInterface(IID_IOvLaminaSection, reinterpret_cast<void**>(&sheet))))
            _section = sheet;
    }
    return S_OK;
}

HRESULT COvPageProxy::GetClassInfo(ITypeInfo** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

// Each forwarder checks the argument before the section, so a null `out` gives E_INVALIDARG even
// when detached.
#define OV_PAGE_FORWARD(Member, Type, Call)                                                      \
    HRESULT COvPageProxy::Member(Type* out)                                                      \
    {                                                                                            \
        if (out == nullptr)                                                                      \
            return E_INVALIDARG;                                                                 \
        if (_section == nullptr)                                                                 \
            return E_FAIL;                                                                       \
        return _section->Call(out);                                                              \
    }
// The two sides do not always share a name: get_Links reads the section's get_Hyperlinks, and
// get_Name its get_Title.
OV_PAGE_FORWARD(get_Descriptor, BSTR, get_Descriptor)
OV_PAGE_FORWARD(get_Layers, IDispatch*, get_Layers)
OV_PAGE_FORWARD(get_Links, IDispatch*, get_Hyperlinks)
OV_PAGE_FORWARD(get_Name, BSTR, get_Title)
OV_PAGE_FORWARD(get_NamedViews, IDispatch*, get_NamedViews)
OV_PAGE_FORWARD(get_Order, double, get_Order)
OV_PAGE_FORWARD(get_View, IDispatch*, get_View)
#undef OV_PAGE_FORWARD

HRESULT COvPageProxy::put_View(IDispatch* view)
{
    if (_section == nullptr)
        return E_FAIL;
    return _section->put_View(view);
}

namespace {

// A private interface of the section for one call: E_NOINTERFACE without it.
template <class I, class Call>
HRESULT WithPrivate(IOvLaminaSection* section, REFIID iid, Call call)
{
    // Held only for the length of one call: `call` must not store the pointer, which is released
    // right after it.
    I* asked = nullptr;
    if (FAILED(section->QueryInterface(iid, reinterpret_cast<void**>(&asked))) || asked == nullptr)
        return E_NOINTERFACE;
    const HRESULT hr = call(asked);
    asked->Release();
    return hr;
}

} // namespace

HRESULT COvPageProxy::get_ObjectNodes(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (_section == nullptr)
        return E_FAIL;
    // Object nodes and the thumbnail members come from two different private interfaces of the
    // section, so a section may answer one and give E_NOINTERFACE for the other.
    return WithPrivate<IOvLaminaSectionPrivate>(_section, IID_IOvLaminaSectionPrivate,
                                                [out](IOvLaminaSectionPrivate* p) { return p->get_ObjectNodes(out); });
}

HRESULT COvPageProxy::get_ThumbnailFile(BSTR* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (_section == nullptr)
        return E_FAIL;
    return WithPrivate<IOvSectionPrivate>(_section, IID_IOvSectionPrivate,
                                          [out](IOvSectionPrivate* p) { return p->get_ThumbnailFile(out); });
}

HRESULT COvPageProxy::get_ThumbnailHeight(int* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (_section == nullptr)
        return E_FAIL;
    return WithPrivate<IOvSectionPrivate>(_section, IID_IOvSectionPrivate, [out](IOvSectionPrivate* p) {
        // Read into a local first, so the caller's number stays as it was when the section reports
        // a failure.
        int value = 0;
        const HRESULT hr = p->get_ThumbnailHeight(&value);
        if (SUCCEEDED(hr))
            *out = value;
        return hr;
    });
}

HRESULT COvPageProxy::get_ThumbnailWidth(int* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (_section == nullptr)
        return E_FAIL;
    return WithPrivate<IOvSectionPrivate>(_section, IID_IOvSectionPrivate, [out](IOvSectionPrivate* p) {
        int value = 0;
        const HRESULT hr = p->get_ThumbnailWidth(&value);
        if (SUCCEEDED(hr))
            *out = value;
        return hr;
    });
}

// Gathers up to four parts of the page into a new collection, each under a fixed key. The proxy's
// own getters supply them, so a part is reached in the same way as by a direct call.
HRESULT COvPageProxy::get_Collections(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (_section == nullptr)
        return E_FAIL;
    *out = nullptr;
    IOvCollection* list = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_OvCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvCollection,
                                  reinterpret_cast<void**>(&list));
    if (FAILED(hr))
        return hr;
    hr = list->ResetList(VARIANT_TRUE);
    if (FAILED(hr)) {
        list->Release();
        return hr;
    }
    using Getter = HRESULT (COvPageProxy::*)(IDispatch**);
    const std::pair<Getter, const wchar_t*> parts[] = {{&COvPageProxy::get_Layers, L"LAYERS"},
                                                       {&COvPageProxy::get_Links, L"LINKS"},
                                                       {&COvPageProxy::get_NamedViews, L"VIEWS"},
                                                       {&COvPageProxy::get_ObjectNodes, L"OBJECTNODES"}};
    for (const auto& [getter, key] : parts) {
        IDispatch* object = nullptr;
        // A part that fails or is null is left out and the rest go on. A section without
        // IOvLaminaSectionPrivate therefore gives a collection with no OBJECTNODES key, and the
        // call still succeeds.
        if (FAILED((this->*getter)(&object)) || object == nullptr)
            continue;
        VARIANT value{};
        value.vt = VT_DISPATCH;
        value.pdispVal = object;
        KVTBstr name(key);
        list->AddWithKey(&value, name.get());
        object->Release();
    }
    const HRESULT handed = list->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    list->Release();
    // `hr` still holds the success code of ResetList, which is returned unless handing out the
    // interface failed.
    return FAILED(handed) ? handed : hr;
}

HRESULT COvPageProxy::get_Paper(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (_section == nullptr)
        return E_FAIL;
    // The section may succeed and leave this null, so each release below is guarded, and a null
    // paper is plugged in as a VT_DISPATCH without an object.
    IDispatch* paper = nullptr;
    HRESULT hr = _section->get_Paper(&paper);
    if (FAILED(hr))
        return hr;
    CLSID clsid{};
    // The class identifier is kept as text, so it is parsed first; a text that does not parse
    // takes the same failure path as a failed creation, with the paper released.
    hr = CLSIDFromString(OvPaperProxyClassText, &clsid);
    IDispatch* proxy = nullptr;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&proxy));
    if (FAILED(hr)) {
        if (paper != nullptr)
            paper->Release();
        return hr;
    }
    IOvComProxy* plug = nullptr;
    // Without the plug the new proxy could never receive its paper, so both objects are given back
    // and E_NOINTERFACE is answered.
    if (FAILED(proxy->QueryInterface(IID_IOvComProxy, reinterpret_cast<void**>(&plug)))) {
        proxy->Release();
        if (paper != nullptr)
            paper->Release();
        *out = nullptr;
        return E_NOINTERFACE;
    }
    VARIANT value{};
    value.vt = VT_DISPATCH;
    value.pdispVal = paper;
    hr = plug->put_Parent(value);
    plug->Release();
    // Only this function's reference to the paper is dropped. The creation reference of the proxy
    // is not released: it passes to the caller through `out`.
    if (paper != nullptr)
        paper->Release();
    *out = proxy;
    return hr;
}

HRESULT COvLaminaPageProxy::put_Parent(VARIANT parent)
{
    // The same uncounted back-pointer as in the nested document proxy, but asked for by the page
    // identifier, so a document proxy plugged in here gives null.
    _parent = ProxyObject<COvPageProxy>(parent, IID_OvPageProxyObject);
    return S_OK;
}

HRESULT COvLaminaPageProxy::GetClassInfo(ITypeInfo** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

// Checks only the parent; a null `out` is refused by the parent's own getter. A missing parent and
// a parent without a section both answer E_FAIL.
#define OV_LAMINA_PAGE_FORWARD(Member, Type, Call)                                               \
    HRESULT COvLaminaPageProxy::Member(Type* out)                                                \
    {                                                                                            \
        if (_parent == nullptr)                                                                  \
            return E_FAIL;                                                                       \
        return _parent->Call(out);                                                               \
    }
// Calls end at the parent's getters, not at the section, so get_Name here reaches get_Title in two
// steps and get_PlotOrder reads get_Order.
OV_LAMINA_PAGE_FORWARD(get_Descriptor, BSTR, get_Descriptor)
OV_LAMINA_PAGE_FORWARD(get_Name, BSTR, get_Name)
OV_LAMINA_PAGE_FORWARD(get_Paper, IDispatch*, get_Paper)
OV_LAMINA_PAGE_FORWARD(get_ThumbnailFile, BSTR, get_ThumbnailFile)
OV_LAMINA_PAGE_FORWARD(get_ThumbnailHeight, int, get_ThumbnailHeight)
OV_LAMINA_PAGE_FORWARD(get_ThumbnailWidth, int, get_ThumbnailWidth)
OV_LAMINA_PAGE_FORWARD(get_PlotOrder, double, get_Order)
#undef OV_LAMINA_PAGE_FORWARD

// ---- classes ----

HRESULT OvRegisterProxyClasses() noexcept
{
    // The list is built in full before OvFirstFailure is called, so all five registrations are
    // tried, in this order, even if an early one fails. OvRegisterViewerProxyClasses, by contrast,
    // stops at its first failure.
    return OvFirstFailure({
        KVTRegisterClass(CLSID_COvCommandProxy, L"Revisor.OvCommandProxy.1", L"Revisor.OvCommandProxy",
                         OvCreateProxy<COvCommandProxy, IOvCommand>),
        KVTRegisterClass(CLSID_COvDocumentProxy, L"Revisor.OvDocumentProxy.1", L"Revisor.OvDocumentProxy",
                         OvCreateProxy<COvDocumentProxy, IOvDocument>),
        KVTRegisterClass(CLSID_COvLaminaDocumentProxy, L"Revisor.OvLaminaDocumentProxy.1",
                         L"Revisor.OvLaminaDocumentProxy", OvCreateProxy<COvLaminaDocumentProxy, IOvLaminaDocument>),
        KVTRegisterClass(CLSID_COvPageProxy, L"Revisor.OvPageProxy.1", L"Revisor.OvPageProxy",
                         OvCreateProxy<COvPageProxy, IOvPage>),
        KVTRegisterClass(CLSID_COvLaminaPageProxy, L"Revisor.OvLaminaPageProxy.1", L"Revisor.OvLaminaPageProxy",
                         OvCreateProxy<COvLaminaPageProxy, IOvLaminaPage>),
    });
}
