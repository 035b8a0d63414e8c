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
