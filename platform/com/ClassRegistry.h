#pragma once

// Apartments and the classes behind CoCreateInstance. A class is registered
// in process with its creator; its ProgIDs are also written below
// HKEY_CLASSES_ROOT, where installers and probes look for them.

#include "platform/com/Unknown.h"

#include <functional>

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

// Per thread: the first call S_OK, later ones S_FALSE (each to be paired
// with CoUninitialize); another apartment kind gives RPC_E_CHANGED_MODE.
HRESULT CoInitialize(void* reserved) noexcept;
HRESULT CoInitializeEx(void* reserved, DWORD flags) noexcept;
void CoUninitialize() noexcept;

// CO_E_NOTINITIALIZED on a thread without CoInitialize, REGDB_E_CLASSNOTREG
// for a class not registered in process.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) noexcept;
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** out) noexcept;
// CO_E_CLASSSTRING for a ProgID no class registered (ASCII case ignored).
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* out) noexcept;

void* CoTaskMemAlloc(SIZE_T bytes) noexcept;
void CoTaskMemFree(void* block) noexcept;

// Makes one object of the class answering `iid`; `outer` is the aggregating
// object or null.
using KVTClassCreator = std::function<HRESULT(IUnknown* outer, REFIID iid, void** out)>;

// Registers (or replaces) a class; the ProgIDs may be null.
HRESULT KVTRegisterClass(REFCLSID clsid, LPCOLESTR progId, LPCOLESTR versionIndependentProgId,
                         KVTClassCreator creator) noexcept;
HRESULT KVTUnregisterClass(REFCLSID clsid) noexcept;
