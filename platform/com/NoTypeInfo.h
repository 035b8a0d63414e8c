#pragma once

// Written in the body of a class that answers IDispatch without type
// information (its names and calls its own).

#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"

#define KVT_NO_TYPE_INFO_ONLY                                                                    \
    HRESULT GetTypeInfoCount(UINT* count) override                                               \
    {                                                                                            \
        if (count == nullptr)                                                                    \
            return E_POINTER;                                                                    \
        *count = 0;                                                                              \
        return S_OK;                                                                             \
    }                                                                                            \
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override                                    \
    {                                                                                            \
        if (out != nullptr)                                                                      \
            *out = nullptr;                                                                      \
        return DISP_E_BADINDEX;                                                                  \
    }

// The same without names or calls by number either.
#define KVT_NO_TYPE_INFO                                                                         \
    KVT_NO_TYPE_INFO_ONLY                                                                        \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; } \
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override \
    {                                                                                            \
        return DISP_E_MEMBERNOTFOUND;                                                            \
    }
