#pragma once

#include "platform/Types.h"

using HRESULT = std::int32_t;
using SCODE = HRESULT;

constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }

constexpr HRESULT KVTMakeHResult(std::uint32_t bits) noexcept { return static_cast<HRESULT>(bits); }

// A Win32 error code as a failure result of the Win32 facility.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) noexcept
{
    return error <= 0 ? static_cast<HRESULT>(error)
                      : KVTMakeHResult((static_cast<std::uint32_t>(error) & 0xFFFFu) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = KVTMakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = KVTMakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = KVTMakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = KVTMakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = KVTMakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = KVTMakeHResult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = KVTMakeHResult(0x80070005u);
constexpr HRESULT E_HANDLE = KVTMakeHResult(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = KVTMakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = KVTMakeHResult(0x80070057u);

constexpr HRESULT CLASS_E_NOAGGREGATION = KVTMakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = KVTMakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = KVTMakeHResult(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = KVTMakeHResult(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = KVTMakeHResult(0x800401F3u);
constexpr HRESULT CO_E_WRONGOSFORAPP = KVTMakeHResult(0x800401FAu);
constexpr HRESULT RPC_E_CHANGED_MODE = KVTMakeHResult(0x80010106u);

constexpr HRESULT CONNECT_E_NOCONNECTION = KVTMakeHResult(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = KVTMakeHResult(0x80040201u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = KVTMakeHResult(0x80040202u);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = KVTMakeHResult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = KVTMakeHResult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = KVTMakeHResult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = KVTMakeHResult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = KVTMakeHResult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = KVTMakeHResult(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = KVTMakeHResult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = KVTMakeHResult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = KVTMakeHResult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = KVTMakeHResult(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = KVTMakeHResult(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = KVTMakeHResult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = KVTMakeHResult(0x8002000Fu);
