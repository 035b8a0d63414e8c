/*
 * Builds, fills and frees the event record, which owns all it holds: its name, two VARIANTs and a
 * counted reference. Each setter releases the old value as it stores the new one, and the
 * destructor releases whatever is left.
 */
#include "EnsembleViewer/shell/EventRecord.h"

#include <new>

OvViewerEventRecord::OvViewerEventRecord() noexcept
{
    // VARIANT has no constructor, and copyInto and the destructor call VariantClear, which must
    // not see garbage.
    VariantInit(&data);
    VariantInit(&state);
    state.vt = VT_I2;
    state.iVal = -1;
}

OvViewerEventRecord::~OvViewerEventRecord()
{
    VariantClear(&data);
    VariantClear(&state);
    if (handledArgs != nullptr)
        handledArgs->Release();
    SysFreeString(name);
}

OvViewerEventRecord* OvViewerEventRecord::make() noexcept { return new (std::nothrow) OvViewerEventRecord(); }

OvViewerEventRecord* OvViewerEventRecord::named(const wchar_t* name, HRESULT& result) noexcept
{
    OvViewerEventRecord* record = make();
    // S_FALSE passes a FAILED test, so callers must check the pointer too.
    result = record != nullptr ? S_OK : S_FALSE;
    if (record != nullptr && FAILED(record->setName(name))) {
        delete record;
        record = nullptr;
        result = E_OUTOFMEMORY;
    }
    return record;
}

HRESULT OvViewerEventRecord::setName(const wchar_t* text) noexcept
{
    BSTR copy = nullptr;
    if (text != nullptr && (copy = SysAllocString(text)) == nullptr)
        return E_OUTOFMEMORY;
    // Freed only after the copy succeeded, so a failure keeps the old name.
    SysFreeString(name);
    name = copy;
    return S_OK;
}

void OvViewerEventRecord::setHandledArgs(IUnknown* args) noexcept
{
    if (args != nullptr)
        args->AddRef();
    // Released after the AddRef, so setting the same object again cannot destroy it.
    if (handledArgs != nullptr)
        handledArgs->Release();
    handledArgs = args;
}

void OvViewerEventRecord::copyInto(VARIANT& field, const VARIANT& value) noexcept
{
    VariantClear(&field);
    const HRESULT hr = VariantCopy(&field, &value);
    if (FAILED(hr)) {
        VariantInit(&field);
        field.vt = VT_ERROR;
        field.scode = hr;
    }
}
