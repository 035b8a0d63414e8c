#pragma once

// The suppliers behind the generic collection object: the collection holds
// no items of its own and asks its supplier, through these operations in
// this order, for the count, the items by position (from 0) or name, and
// the items' names. The supplier binds its collection on first request and
// unbinds it when it goes, so a collection never calls a destroyed one.
// User-interface thread only.

#include "EnsembleViewer/shell/ScriptInterfaces.h"

class UnnamedApiCollectionItemSupplier {
public:
    UnnamedApiCollectionItemSupplier() = default;
    UnnamedApiCollectionItemSupplier(const UnnamedApiCollectionItemSupplier&) = delete;
    UnnamedApiCollectionItemSupplier& operator=(const UnnamedApiCollectionItemSupplier&) = delete;
    // Unbinds and releases its collection.
    virtual ~UnnamedApiCollectionItemSupplier();

    virtual int count() = 0;
    virtual HRESULT item(int index, IDispatch** out) = 0;
    virtual bool isNamed() { return false; }
    // Unbinds the collection (it forgets the supplier) and releases it.
    virtual void detach();

    // The collection bound to this supplier, made on first use; a new
    // reference for the caller.
    HRESULT getApiObject(IDispatch** out);
    bool bound() const noexcept { return _script != nullptr; }

private:
    IOvComProxy* _script = nullptr;
};

class NamedApiCollectionItemSupplier : public UnnamedApiCollectionItemSupplier {
public:
    bool isNamed() override { return true; }
    virtual HRESULT itemByName(BSTR name, IDispatch** out);
    virtual HRESULT itemName(int index, BSTR* out) = 0;
};

// Unplugs a cached script object from its inner object (when it is a
// proxy) and releases it, so a script still holding it sees a proxy
// without an inner object.
void ReleaseHeldProxy(IUnknown* held) noexcept;
