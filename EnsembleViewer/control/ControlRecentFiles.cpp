// The host's recent files, published to the container as "MRUCOMPLETE":
// the container builds its recent-files menu from the collection.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/shell/HostObjects.h"
#include "platform/com/ClassRegistry.h"

namespace {

constexpr LONG MostRecentFiles = 8;

} // namespace

// Adds the path, then publishes the whole list again. A null path adds nothing and just publishes.
// Failing to create either object, or to get the list's IDispatch, ends the work without an item.
void COvEnsembleViewer::AddRecentFile(const wchar_t* path)
{
    KVTComPtr<IOvRecentFiles> recent;
    if (FAILED(CoCreateInstance(CLSID_OvRecentFiles, nullptr, CLSCTX_INPROC_SERVER, IID_IOvRecentFiles,
                                recent.outVoid())) ||
        !recent)
        return;
    KVTComPtr<IOleObject> site;
    if (SUCCEEDED(recent->QueryInterface(IID_IOleObject, site.outVoid())) && site)
        site->SetClientSite(m_clientSite);
    if (path != nullptr) {
        KVTBstr text(path);
        recent->Add(text);
    }
    KVTComPtr<IOvCollection> list;
    if (FAILED(CoCreateInstance(CLSID_OvCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvCollection,
                                list.outVoid())) ||
        !list)
        return;
    list->ResetList(VARIANT_TRUE);
    LONG added = 0;
    // Entries count from 1. The first one that is empty or cannot be read ends the list, so it may
    // hold fewer than eight.
    for (LONG entry = 1; entry <= MostRecentFiles; ++entry) {
        KVTBstr file;
        if (FAILED(recent->get_Item(entry, file.out())) || SysStringLen(file.get()) == 0)
            break;
        KVTVariant object;
        object.vt = VT_UNKNOWN;
        object.punkVal = recent.get();
        // Every entry holds the same recent-files object under its own path as key, and each
        // VARIANT needs its own reference to it.
        recent->AddRef();
        if (FAILED(list->AddWithKey(&object, file)))
            break;
        ++added;
    }
    KVTVariant state, data;
    state.vt = VT_I4;
    // One more than the number of entries: three files give 4, an empty list gives 1.
    state.lVal = added + 1;
    if (FAILED(list->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&data.pdispVal))))
        return;
    // Set only after the query succeeded, so a failed one leaves the VARIANT empty.
    data.vt = VT_DISPATCH;
    if (!_windowExists())
        return;
    HRESULT made = S_OK;
    OvViewerEventRecord* record = OvViewerEventRecord::named(L"MRUCOMPLETE", made);
    if (record == nullptr)
        return;
    record->setState(state);
    record->setData(data);
    _sendRecord(WM_VIEWER_UPDATEUIITEM, record);
}
