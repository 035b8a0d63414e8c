/*
 * Implements a bookmark node for scripts: two texts and a collection of child nodes, reached
 * through the interface directly or through a hand-written IDispatch with a fixed name table. A
 * tree is built either child by child or in one go from a toolkit bookmark, which creates one node
 * of this class per descendant. Both building and destroying avoid recursion, so the depth of a
 * tree does not use up the thread's stack. FinalConstruct has to succeed before the methods that
 * add children are used.
 */
#include "EnsembleViewer/control/automation/Bookmark.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/automation/ValueFields.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "kvt/package/Bookmark.h"
#include "platform/com/ClassRegistry.h"

#include <vector>

const wchar_t* const OvBookmarkClassText = L"{7A3E301C-5C2B-4E11-9A41-00000000031C}";

namespace {

struct NameEntry {
    const wchar_t* name;
    DISPID id;
};

// A property and its accessor share an id: "Href" and "get_Href" both give BookmarkDispHref.
// "pVal" and "_arg1" are parameter names; IDispatch numbers a member's parameters from 0, and no
// member here has more than one.
constexpr NameEntry NameTable[] = {
    {L"Children", BookmarkDispChildren},
    {L"pVal", 0},
    {L"get_Children", BookmarkDispChildren},
    {L"Href", BookmarkDispHref},
    {L"get_Href", BookmarkDispHref},
    {L"Name", BookmarkDispName},
    {L"get_Name", BookmarkDispName},
    {L"_Href", BookmarkDispPutHref},
    {L"_arg1", 0},
    {L"put__Href", BookmarkDispPutHref},
    {L"_Name", BookmarkDispPutName},
    {L"put__Name", BookmarkDispPutName},
    {L"_Child", BookmarkDispPutChild},
    {L"put__Child", BookmarkDispPutChild},
    {L"_Children", BookmarkDispPutChildren},
    {L"put__Children", BookmarkDispPutChildren},
    {L"_SetKvtBookmark", BookmarkDispSetKvtBookmark},
};

// Children collections of nodes destroyed while another node's
// destruction runs on this thread wait here, so that releasing a deep
// tree never nests one destructor per level.
thread_local std::vector<IOvCollection*> t_pendingChildren;
// True while the outermost ReleaseChildren on this thread is running its loop.
thread_local bool t_releasing = false;

void ReleaseChildren(IOvCollection* children)
{
    if (children == nullptr)
        return;
    // Reached when a node's destructor runs inside a Release made below. The collection is queued
    // together with the reference it carries, and the outer call releases it after the destructor
    // has returned.
    if (t_releasing) {
        t_pendingChildren.push_back(children);
        return;
    }
    t_releasing = true;
    children->Release();
    while (!t_pendingChildren.empty()) {
        // Taken off the list before Release, because that Release may destroy nodes that add to
        // the same list.
        IOvCollection* next = t_pendingChildren.back();
        t_pendingChildren.pop_back();
        next->Release();
    }
    t_releasing = false;
}

// A toolkit text as a BSTR: an empty text is no text (null).
HRESULT PutToolkitText(IOvBookmark* node, HRESULT (IOvBookmark::*put)(BSTR), const KVTCore::KVTString& text)
{
    if (text.unitCount() == 0)
        return (node->*put)(nullptr);
    KVTBstr copy;
    // Allocated by length, so the text need not end at its first null.
    copy.attach(SysAllocStringLen(static_cast<const wchar_t*>(text), text.unitCount()));
    if (copy.get() == nullptr)
        return E_OUTOFMEMORY;
    return (node->*put)(copy.get());
}

HRESULT CopyTexts(IOvBookmark* node, const KVTToolkit::KVTBookmark& source)
{
    HRESULT hr = PutToolkitText(node, &IOvBookmark::put__Href, source.href());
    if (SUCCEEDED(hr))
        hr = PutToolkitText(node, &IOvBookmark::put__Name, source.name());
    return hr;
}

// The one argument, a by-reference VARIANT followed; null for another
// by-reference type.
VARIANT* FollowedArgument(DISPPARAMS* params)
{
    // The caller must already have checked that there is exactly one argument.
    VARIANT* argument = &params->rgvarg[0];
    if (argument->vt == (VT_BYREF | VT_VARIANT))
        argument = argument->pvarVal;
    // The null test also catches a by-reference VARIANT whose pointer is null.
    if (argument == nullptr || (argument->vt & VT_BYREF) != 0)
        return nullptr;
    return argument;
}

} // namespace

COvBookmark::~COvBookmark()
{
    SysFreeString(_name);
    SysFreeString(_href);
    // Null when FinalConstruct failed, which ReleaseChildren accepts.
    ReleaseChildren(_children);
}

// Once this has succeeded, _children stays the same collection for the node's whole life;
// put__Child and put__Children use it without a null test.
HRESULT COvBookmark::FinalConstruct()
{
    return CoCreateInstance(CLSID_OvCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvCollection,
                            reinterpret_cast<void**>(&_children));
}

HRESULT COvBookmark::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = 0; // no type library
    return S_OK;
}

HRESULT COvBookmark::GetTypeInfo(UINT index, LCID, ITypeInfo** out)
{
    if (out != nullptr)
        *out = nullptr;
    return index != 0 ? DISP_E_BADINDEX : E_NOTIMPL;
}

// Stops at the first unknown name: the ids before it are already written, the rest are left
// untouched.
HRESULT COvBookmark::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (count != 0 && (names == nullptr || ids == nullptr))
        return E_INVALIDARG;
    for (UINT at = 0; at < count; ++at) {
        const NameEntry* found = nullptr;
        for (const NameEntry& entry : NameTable) {
            if (names[at] != nullptr && OvSameMemberName(names[at], entry.name)) {
                found = &entry;
                break;
            }
        }
        if (found == nullptr)
            return DISP_E_UNKNOWNNAME;
        ids[at] = found->id;
    }
    return S_OK;
}

// The id alone selects the action and the call flags are ignored, which works because reading and
// writing a property have different ids.
HRESULT COvBookmark::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                            UINT* argumentError)
{
    if (params == nullptr)
        return DISP_E_PARAMNOTFOUND;
    if (params->cArgs > 1 || (params->cArgs == 1 && params->rgvarg == nullptr))
        return DISP_E_BADPARAMCOUNT;
    if (result != nullptr)
        VariantInit(result);
    auto mismatch = [argumentError] {
        if (argumentError != nullptr)
            *argumentError = 0;
        return DISP_E_TYPEMISMATCH;
    };
    // The one argument of a put, converted in the caller's array.
    auto argumentAs = [&](VARTYPE type, VARIANT*& argument) -> HRESULT {
        if (params->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        argument = FollowedArgument(params);
        if (argument == nullptr)
            return mismatch();
        // An argument of another type is converted where it stands, so the caller still owns and
        // frees the result. The number 5 put into Href arrives as the text "5".
        if (argument->vt != type && FAILED(VariantChangeType(argument, argument, 0, type)))
            return mismatch();
        return S_OK;
    };
    switch (id) {
    case BookmarkDispChildren:
    case BookmarkDispHref:
    case BookmarkDispName: {
        if (params->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        VARIANT value;
        VariantInit(&value);
        HRESULT hr;
        if (id == BookmarkDispChildren) {
            value.vt = VT_UNKNOWN;
            hr = get_Children(&value.punkVal);
        } else {
            value.vt = VT_BSTR;
            hr = id == BookmarkDispHref ? get_Href(&value.bstrVal) : get_Name(&value.bstrVal);
        }
        // The text or reference passes to the caller with the plain copy; with no result asked
        // for, it has to be freed here.
        if (result != nullptr)
            *result = value;
        else
            VariantClear(&value);
        return hr;
    }
    case BookmarkDispPutHref:
    case BookmarkDispPutName: {
        VARIANT* argument = nullptr;
        const HRESULT hr = argumentAs(VT_BSTR, argument);
        if (FAILED(hr))
            return hr;
        return id == BookmarkDispPutHref ? put__Href(argument->bstrVal) : put__Name(argument->bstrVal);
    }
    case BookmarkDispPutChild: {
        VARIANT* argument = nullptr;
        const HRESULT hr = argumentAs(VT_DISPATCH, argument);
        return FAILED(hr) ? hr : put__Child(argument->pdispVal);
    }
    case BookmarkDispPutChildren: {
        VARIANT* argument = nullptr;
        const HRESULT hr = argumentAs(VT_UNKNOWN, argument);
        return FAILED(hr) ? hr : put__Children(argument->punkVal);
    }
    case BookmarkDispSetKvtBookmark:
        if (params->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        // A script's address is never taken for a toolkit bookmark.
        return E_FAIL;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// Hands out the live collection with a reference for the caller, so changes made through it show
// in this node. A null out pointer is accepted and does nothing.
HRESULT COvBookmark::get_Children(IUnknown** children)
{
    if (children == nullptr)
        return S_OK;
    *children = _children;
    if (_children != nullptr)
        _children->AddRef();
    return S_OK;
}

HRESULT COvBookmark::get_Href(BSTR* href) { return OvGetTextField(_href, href); }
HRESULT COvBookmark::get_Name(BSTR* name) { return OvGetTextField(_name, name); }
HRESULT COvBookmark::put__Href(BSTR href) { return OvPutTextField(_href, href); }
HRESULT COvBookmark::put__Name(BSTR name) { return OvPutTextField(_name, name); }

HRESULT COvBookmark::put__Child(IDispatch* child)
{
    KVTComPtr<IOvBookmark> bookmark;
    // The query only proves that the child is a bookmark; the pointer the caller passed is what
    // gets added.
    if (child == nullptr || FAILED(child->QueryInterface(IID_IOvBookmark, bookmark.outVoid())) || !bookmark)
        return E_FAIL;
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_DISPATCH;
    // The variant just borrows the child: no AddRef here, so no VariantClear afterwards.
    item.pdispVal = child;
    return _children->AddWithKey(&item, nullptr);
}

HRESULT COvBookmark::put__Children(IUnknown* children)
{
    KVTComPtr<IOvCollection> other;
    if (children == nullptr || FAILED(children->QueryInterface(IID_IOvCollection, other.outVoid())) || !other)
        return E_FAIL;
    // The other collection is handed to the existing one; _children itself is not exchanged.
    return _children->Append(other.get());
}

HRESULT COvBookmark::_SetKvtBookmark(VARIANT bookmark)
{
    // Takes a bare address with no type beside VT_BYREF, so only a caller in the same process that
    // holds a real KVTBookmark may use this. Invoke refuses the same member.
    if (bookmark.vt != VT_BYREF || bookmark.byref == nullptr)
        return E_FAIL;
    const auto* root = static_cast<const KVTToolkit::KVTBookmark*>(bookmark.byref);
    HRESULT hr = CopyTexts(this, *root);
    if (FAILED(hr))
        return hr;
    // Depth first, children in order, on a stack of our own: the package
    // decides the depth.
    struct Frame {
        KVTComPtr<IOvBookmark> node;
        const KVTToolkit::KVTBookmark* source;
        std::size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({KVTComPtr<IOvBookmark>(this), root, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        // For a root with children A and B, where A has a child A1, the nodes are made in the
        // order A, A1, B. A frame leaves the stack when its index reaches its child count.
        if (top.next >= top.source->childCount()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before the push below, which may reallocate the stack and leave top
        // dangling; top must not be used after it.
        const KVTToolkit::KVTBookmark* child = top.source->child(top.next++);
        KVTComPtr<IOvBookmark> node;
        if (FAILED(CoCreateInstance(CLSID_COvBookmark, nullptr, CLSCTX_INPROC_SERVER, IID_IOvBookmark,
                                    node.outVoid())) ||
            !node || FAILED(top.node->put__Child(node.get())))
            return E_FAIL;
        hr = CopyTexts(node.get(), *child);
        if (FAILED(hr))
            return hr;
        stack.push_back({std::move(node), child, 0});
    }
    return S_OK;
}

HRESULT OvRegisterBookmarkClass() noexcept
{
    return KVTRegisterClass(CLSID_COvBookmark, L"Revisor.OvBookmark.1", L"Revisor.OvBookmark",
                            &OvCreateObject<COvBookmark, IOvBookmark>);
}
