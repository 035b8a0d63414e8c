/*
 * Carries error details from the code that fails to the code that reports them, through one slot
 * per thread. An object from CreateErrorInfo is filled through ICreateErrorInfo and read through
 * IErrorInfo; SetErrorInfo puts it in the slot and GetErrorInfo takes it out. The slot owns one
 * reference, and an error set on one thread is not seen by another.
 */
#include "platform/com/ErrorInfo.h"

namespace {

class ErrorInfo final : public KVTComObject<IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT GetGUID(GUID* guid) override { return guid ? (*guid = _guid, S_OK) : E_INVALIDARG; }
    HRESULT GetSource(BSTR* out) override { return copyOut(_source, out); }
    HRESULT GetDescription(BSTR* out) override { return copyOut(_description, out); }
    HRESULT GetHelpFile(BSTR* out) override { return copyOut(_helpFile, out); }
    HRESULT GetHelpContext(DWORD* out) override { return out ? (*out = _helpContext, S_OK) : E_INVALIDARG; }

    HRESULT SetGUID(REFGUID guid) override { return _guid = guid, S_OK; }
    HRESULT SetSource(LPOLESTR text) override { return store(_source, text); }
    HRESULT SetDescription(LPOLESTR text) override { return store(_description, text); }
    HRESULT SetHelpFile(LPOLESTR text) override { return store(_helpFile, text); }
    HRESULT SetHelpContext(DWORD context) override { return _helpContext = context, S_OK; }

private:
    // The caller gets its own copy to free. A field never set gives null with S_OK; null counts as
    // a failure only when there was text to copy.
    static HRESULT copyOut(const KVTBstr& text, BSTR* out)
    {
        if (out == nullptr)
            return E_INVALIDARG;
        *out = text.get() == nullptr ? nullptr : SysAllocStringLen(text, text.length());
        return text.get() != nullptr && *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    static HRESULT store(KVTBstr& field, LPOLESTR text)
    {
        // Copied first, so a failed allocation keeps the old text. A null text clears the field.
        BSTR copy = SysAllocString(text);
        if (text != nullptr && copy == nullptr)
            return E_OUTOFMEMORY;
        field.attach(copy);
        return S_OK;
    }

    GUID _guid = GUID_NULL;
    KVTBstr _source, _description, _helpFile;
    DWORD _helpContext = 0;
};

// Held references are dropped when the thread ends.
struct ThreadError {
    IErrorInfo* info = nullptr;
    ~ThreadError()
    {
        if (info != nullptr)
            info->Release();
    }
};
thread_local ThreadError threadError;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) noexcept
{
    if (out == nullptr)
        return E_INVALIDARG;
    ErrorInfo* info = ErrorInfo::Create<ErrorInfo>();
    *out = info;
    return info == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) noexcept
{
    // Referenced before the old object is released, so setting the one already held does not
    // destroy it. Null empties the slot.
    if (info != nullptr)
        info->AddRef();
    IErrorInfo* old = threadError.info;
    threadError.info = info;
    if (old != nullptr)
        old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** out) noexcept
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = threadError.info;
    // The slot's reference passes to the caller without an AddRef, so a second call gives null and
    // S_FALSE.
    threadError.info = nullptr;
    return *out == nullptr ? S_FALSE : S_OK;
}
