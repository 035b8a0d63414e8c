#pragma once

// The copy rules of the module's small value objects (bookmarks, viewer-
// event objects): texts are copied unit for unit, embedded nulls kept; a
// VARIANT that cannot be copied is kept or handed out as VT_ERROR with the
// failure as its code.

#include "platform/com/Variant.h"

// A copy of the field into *out (null for a null field or when memory
// runs out); E_POINTER for a null out pointer, else S_OK.
HRESULT OvGetTextField(BSTR field, BSTR* out) noexcept;
// The field becomes a copy of `text` (null clears it); the very string
// already held changes nothing. E_OUTOFMEMORY leaves the field as it was.
HRESULT OvPutTextField(BSTR& field, BSTR text) noexcept;
// *out receives a deep copy of the field, or VT_ERROR; S_OK unless out is null.
HRESULT OvGetValueField(const VARIANT& field, VARIANT* out) noexcept;
// The field is cleared and becomes a copy of `value`, or VT_ERROR; S_OK.
HRESULT OvPutValueField(VARIANT& field, const VARIANT* value) noexcept;
