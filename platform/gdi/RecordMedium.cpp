/*
 * Carries a GDI record through a STGMEDIUM by wrapping it in a COM object whose pointer fills both
 * the handle and the release field, the match by which the reader recognises it.
 */
#include "platform/gdi/RecordMedium.h"

namespace KVTPlatform {

namespace {

class RecordOwner final : public KVTComObject<IUnknown> {
public:
    explicit RecordOwner(GdiRecordPtr record) : held(std::move(record)) {}
    GdiRecordPtr held;
};

} // namespace

HRESULT PutRecordInMedium(const GdiRecordPtr& record, STGMEDIUM* medium)
{
    if (medium == nullptr || !record)
        return E_INVALIDARG;
    auto* owner = KVTComObject<IUnknown>::Create<RecordOwner>(record);
    if (owner == nullptr)
        return E_OUTOFMEMORY;
    // Written only once the owner exists, so a failed call leaves the medium untouched.
    medium->tymed = TYMED_MFPICT;
    medium->hMetaFilePict = owner;
    medium->pUnkForRelease = owner;
    return S_OK;
}

GdiRecordPtr RecordInMedium(const STGMEDIUM* medium)
{
    // An ordinary metafile medium, say with a null pUnkForRelease, fails the match and is never
    // cast.
    if (medium == nullptr || medium->tymed != TYMED_MFPICT || medium->hMetaFilePict == nullptr ||
        medium->hMetaFilePict != medium->pUnkForRelease)
        return nullptr;
    return static_cast<RecordOwner*>(static_cast<IUnknown*>(medium->hMetaFilePict))->held;
}

} // namespace KVTPlatform
