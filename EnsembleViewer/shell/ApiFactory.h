#pragma once

// One scripting object per toolkit object: the first request builds it,
// later ones hand out the same object, each with a reference for the
// caller. Used on the user-interface thread only; no lock.

#include "EnsembleViewer/shell/ApiSuppliers.h"
#include "platform/com/Unknown.h"

#include <map>

template <class T, class I = IDispatch>
class ApiFactory {
public:
    ApiFactory() = default;
    ApiFactory(const ApiFactory&) = delete;
    ApiFactory& operator=(const ApiFactory&) = delete;
    virtual ~ApiFactory() { clear(); }

    // Unplugs every cached proxy from its object (ReleaseHeldProxy), drops
    // the cache's references and empties it.
    virtual void clear() noexcept
    {
        auto cache = std::move(_cache);
        _cache.clear();
        for (auto& [object, script] : cache)
            ReleaseHeldProxy(script);
    }

    // Builds the object of `object` into *out with a reference for the caller.
    virtual HRESULT create(T* object, I** out) = 0;

    // E_POINTER for a null out; E_FAIL, caching nothing, when create fails
    // or builds nothing.
    HRESULT GetApi(T* object, I** out)
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        auto at = _cache.find(object);
        if (at != _cache.end()) {
            *out = at->second;
            (*out)->AddRef();
            return S_OK;
        }
        I* built = nullptr;
        if (FAILED(create(object, &built)) || built == nullptr) {
            if (built != nullptr)
                built->Release();
            return E_FAIL;
        }
        try {
            _cache.emplace(object, built);
        } catch (...) {
            built->Release();
            return E_OUTOFMEMORY;
        }
        built->AddRef(); // the cache's own
        *out = built;
        return S_OK;
    }

    std::size_t cached() const noexcept { return _cache.size(); }

private:
    std::map<T*, I*> _cache; // one reference each
};
