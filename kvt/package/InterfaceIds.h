#pragma once

namespace KVTToolkit {

// Object ids of the built-in sheet (Lamina) and model (Corpus) document
// interfaces, fixed for every package the system reads or writes. A package
// of version 6.01 or later names its document type by an empty archive entry
// called the interface id followed by KVTTypeInfoSuffix.
inline constexpr wchar_t KVTLaminaInterfaceId[] = L"60FF9277-0303-417D-98E2-997F14701335";
inline constexpr wchar_t KVTCorpusInterfaceId[] = L"82717610-696E-45AC-8A43-978EB38EBD5D";

inline constexpr wchar_t KVTTypeInfoSuffix[] = L".TYPEINFO";

} // namespace KVTToolkit

namespace KVTToolkit {

// Object id of the built-in data-set document interface.
inline constexpr wchar_t KVTDataInterfaceId[] = L"3C1B0E52-7A4D-4F0B-9D21-6B8E5A2F4C17";

// Where the manifest's interface records point readers for a viewer.
inline constexpr wchar_t KVTViewersAddress[] = L"http://www.orvane.com/viewers";

} // namespace KVTToolkit
