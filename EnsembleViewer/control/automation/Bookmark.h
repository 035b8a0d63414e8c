#pragma once

// A package's bookmarks as scripts see them: a tree of nodes, each with a
// name, a link and a collection of child nodes (the host's collection
// object, VT_UNKNOWN). Filled once from a toolkit bookmark tree; after
// that no node points into the toolkit. The control's thread only.

#include "EnsembleViewer/control/ModuleLock.h"
#include "platform/com/Variant.h"

inline constexpr IID IID_IOvBookmark{0x7A3E1605, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x06, 0x05}};

struct IOvCollection;

struct IOvBookmark : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvBookmark;
    virtual HRESULT get_Children(IUnknown** children) = 0;
    virtual HRESULT get_Href(BSTR* href) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put__Href(BSTR href) = 0;
    virtual HRESULT put__Name(BSTR name) = 0;
    virtual HRESULT put__Child(IDispatch* child) = 0;
    virtual HRESULT put__Children(IUnknown* children) = 0;
    // A VT_BYREF holding a KVTToolkit::KVTBookmark address: the in-process
    // caller's form only (scripts reach it through Invoke, which refuses).
    virtual HRESULT _SetKvtBookmark(VARIANT bookmark) = 0;

protected:
    ~IOvBookmark() = default;
};

enum : DISPID {
    BookmarkDispChildren = 1,
    BookmarkDispHref = 2,
    BookmarkDispName = 3,
    BookmarkDispPutHref = 0x32,
    BookmarkDispPutName = 0x33,
    BookmarkDispPutChild = 0x34,
    BookmarkDispPutChildren = 0x35,
    BookmarkDispSetKvtBookmark = 0x65,
};

class COvBookmark : public KVTComObject<IOvBookmark> {
public:
    ~COvBookmark() override;
    // Makes the children collection; its failure fails the creation.
    HRESULT FinalConstruct();

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    // Names from the class's own table, ASCII case ignored.
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

    HRESULT get_Children(IUnknown** children) override;
    HRESULT get_Href(BSTR* href) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT put__Href(BSTR href) override;
    HRESULT put__Name(BSTR name) override;
    // E_FAIL for anything that is no bookmark.
    HRESULT put__Child(IDispatch* child) override;
    // Hands the object to the children collection's append.
    HRESULT put__Children(IUnknown* children) override;
    // Copies the toolkit tree below this node, in order, without recursion;
    // E_FAIL for any other type, or when a node cannot be made (what was
    // added until then stays).
    HRESULT _SetKvtBookmark(VARIANT bookmark) override;

private:
    IOvCollection* _children = nullptr;
    BSTR _href = nullptr;
    BSTR _name = nullptr;
    OvModuleLock _lock;
};

HRESULT OvRegisterBookmarkClass() noexcept;
// The registry form of the class identifier, as the control converts it.
extern const wchar_t* const OvBookmarkClassText;
