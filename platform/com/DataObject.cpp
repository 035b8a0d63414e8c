/*
 * Releases storage media and keeps the sinks that are told when data changes. The holder made by
 * CreateDataAdviseHolder numbers each sink and keeps a reference to it until Unadvise or its own
 * destruction. It takes no lock, so callers must keep one holder from being used by several
 * threads at once.
 */
#include "platform/com/DataObject.h"

#include <new>
#include <utility>
#include <vector>

void ReleaseStgMedium(STGMEDIUM* medium) noexcept
{
    if (medium == nullptr)
        return;
    // When an owner is set, only the owner is released, and the stream pointer beside it is left
    // alone.
    if (medium->pUnkForRelease != nullptr)
        medium->pUnkForRelease->Release();
    else if ((medium->tymed == TYMED_ISTREAM || medium->tymed == TYMED_ISTORAGE) && medium->pstm != nullptr)
        medium->pstm->Release();
    // The cleared fields make a second call do nothing; hGlobal shares its storage with pstm and
    // the other pointers.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

namespace {

class DataAdviseHolder final : public KVTComObject<IDataAdviseHolder> {
public:
    ~DataAdviseHolder() override
    {
        for (auto& [connection, sink] : _sinks)
            sink->Release();
    }
    // The format and flags are not stored, so a sink hears of every change whatever it asked for.
    HRESULT Advise(IDataObject*, FORMATETC*, DWORD, IAdviseSink* sink, DWORD* connection) override
    {
        if (sink == nullptr || connection == nullptr)
            return E_INVALIDARG;
        try {
            _sinks.emplace_back(_next, sink);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // Taken only once the list has accepted the sink, so a failed insertion has no reference
        // to undo.
        sink->AddRef();
        *connection = _next++;
        return S_OK;
    }
    HRESULT Unadvise(DWORD connection) override
    {
        for (auto at = _sinks.begin(); at != _sinks.end(); ++at) {
            if (at->first == connection) {
                IAdviseSink* sink = at->second;
                // Erased before Release, which may run the sink's destructor and lead back into
                // this holder.
                _sinks.erase(at);
                sink->Release();
                return S_OK;
            }
        }
        return OLE_E_NOCONNECTION;
    }
    HRESULT EnumAdvise(IEnumSTATDATA** out) override
    {
        if (out != nullptr)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SendOnDataChange(IDataObject*, DWORD, DWORD) override
    {
        const auto sinks = _sinks;
        for (auto& [connection, sink] : sinks) {
            FORMATETC format{};
            STGMEDIUM medium{};
            sink->OnDataChange(&format, &medium);
        }
        return S_OK;
    }

private:
    std::vector<std::pair<DWORD, IAdviseSink*>> _sinks;
    DWORD _next = 1;
};

} // namespace

HRESULT CreateDataAdviseHolder(IDataAdviseHolder** out) noexcept
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = KVTComObject<IDataAdviseHolder>::Create<DataAdviseHolder>();
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}
