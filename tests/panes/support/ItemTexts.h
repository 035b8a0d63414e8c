#pragma once
// A content browser item's text fields are owned strings, made empty by its
// constructor: a test that sets one frees what was there.

#include "platform/com/Bstr.h"

namespace KVTTest {

inline void SetItemText(BSTR& field, const wchar_t* text)
{
    SysFreeString(field);
    field = SysAllocString(text);
}

} // namespace KVTTest
