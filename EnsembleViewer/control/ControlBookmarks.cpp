// The bookmarks of the global sections, merged into one tree that scripts
// read through Bookmarks. The handler runs on the loading thread; the
// tree's root is guarded by its own lock.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/control/automation/Bookmark.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "platform/com/ClassRegistry.h"

#include <new>

namespace {

// A success code that comes with no object is turned into E_NOINTERFACE, so a caller that has
// tested hr alone may use the pointer.
KVTComPtr<IOvBookmark> NewBookmark(const CLSID& clsid, HRESULT& hr)
{
    KVTComPtr<IOvBookmark> made;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOvBookmark, made.outVoid());
    if (SUCCEEDED(hr) && !made)
        hr = E_NOINTERFACE;
    return made;
}

// An allocated but empty name still counts as present; only a failed read or a null string makes
// the tree unnamed.
bool NamePresent(IOvBookmark* node)
{
    KVTBstr name;
    return SUCCEEDED(node->get_Name(name.out())) && name.get() != nullptr;
}

LONG ChildCount(IUnknown* children)
{
    KVTComPtr<IOvCollection> list;
    LONG count = 0;
    if (children != nullptr && SUCCEEDED(children->QueryInterface(IID_IOvCollection, list.outVoid())))
        list->get_Count(&count);
    return count;
}

} // namespace

COvEnsembleViewer::Response* COvEnsembleViewer::handle(BookmarksFoundMessage& message)
{
    auto fail = [this] { ReportError(2, 1, 8, new (std::nothrow) ErrorDetail(L"1 : 0")); };
    CLSID clsid{};
    if (FAILED(CLSIDFromString(OvBookmarkClassText, &clsid))) {
        fail();
        return nullptr;
    }
    HRESULT hr = S_OK;
    KVTComPtr<IOvBookmark> tree = NewBookmark(clsid, hr);
    if (FAILED(hr)) {
        fail();
        return nullptr;
    }
    VARIANT address;
    VariantInit(&address);
    // The variant carries a bare address and owns nothing, so it needs no clearing on any path.
    address.vt = VT_BYREF;
    address.byref = message.bookmarks();
    if (FAILED(tree->_SetKvtBookmark(address))) {
        fail();
        return nullptr;
    }
    const bool named = NamePresent(tree.get());
    // The section's tree is created, filled and tested for a name before the lock is taken, so
    // readers of the root don't wait for that work.
    std::lock_guard<std::mutex> hold(m_bookmarksLock);
    if (m_bookmarks == nullptr) {
        KVTComPtr<IOvBookmark> root = tree;
        // The shared root must stay a container for several sections, so a named first tree goes
        // beneath a fresh root, while an unnamed one becomes the root itself.
        if (named) {
            root = NewBookmark(clsid, hr);
            if (FAILED(hr)) {
                fail();
                return nullptr;
            }
            root->put__Child(tree.get());
        }
        // The member is a raw pointer with its own reference, because the smart pointer gives up
        // its reference on return.
        m_bookmarks = root.get();
        m_bookmarks->AddRef();
        return nullptr;
    }
    KVTComPtr<IOvBookmark> root;
    if (FAILED(m_bookmarks->QueryInterface(IID_IOvBookmark, root.outVoid())) || !root)
        return nullptr;
    // A later named tree is added as one child. An unnamed one passes on only its children, which
    // avoids a nameless level in the merged tree, and adds nothing if it has none.
    if (named) {
        root->put__Child(tree.get());
    } else {
        KVTComPtr<IUnknown> children;
        tree->get_Children(children.out());
        if (ChildCount(children.get()) != 0)
            root->put__Children(children.get());
    }
    return nullptr;
}
