#pragma once

// The automation string: UTF-16 units after a hidden 32-bit byte count,
// always terminated, may hold zero units inside. Null is a valid, empty
// string to every reader.

#include "platform/com/HResult.h"

#include <cstddef>
#include <utility>

using BSTR = OLECHAR*;

// Null for a null text or when memory runs out.
BSTR SysAllocString(const OLECHAR* text) noexcept;
// `units` units copied from text (or left zero when text is null).
BSTR SysAllocStringLen(const OLECHAR* text, UINT units) noexcept;
void SysFreeString(BSTR text) noexcept;
// Replaces *target; FALSE, leaving it unchanged, when memory runs out.
BOOL SysReAllocString(BSTR* target, const OLECHAR* text) noexcept;
BOOL SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT units) noexcept;
UINT SysStringLen(BSTR text) noexcept;
// UTF-16 bytes: units x 2.
UINT SysStringByteLen(BSTR text) noexcept;

// Owns one BSTR; copies are deep.
class KVTBstr {
public:
    KVTBstr() noexcept = default;
    explicit KVTBstr(const OLECHAR* text);
    KVTBstr(const KVTBstr& other);
    KVTBstr(KVTBstr&& other) noexcept : _text(other.detach()) {}
    ~KVTBstr() { SysFreeString(_text); }
    KVTBstr& operator=(KVTBstr other) noexcept
    {
        std::swap(_text, other._text);
        return *this;
    }

    BSTR get() const noexcept { return _text; }
    operator BSTR() const noexcept { return _text; }
    UINT length() const noexcept { return SysStringLen(_text); }
    // For out parameters: frees the held text first.
    BSTR* out() noexcept;
    BSTR detach() noexcept
    {
        BSTR t = _text;
        _text = nullptr;
        return t;
    }
    void attach(BSTR text) noexcept;

private:
    BSTR _text = nullptr;
};
