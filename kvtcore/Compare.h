#pragma once

#include "kvtcore/CoreMemory.h"

namespace KVTCore {

// Comparison kernels of the ordered containers. For pointers they compare
// addresses; for KVTString they use the string's own == and <.
template <class T>
class tKVTCompareEqual : public virtual KVTCoreMemory {
public:
    bool operator()(const T& a, const T& b) const { return a == b; }
};

template <class T>
class tKVTCompareLess : public virtual KVTCoreMemory {
public:
    bool operator()(const T& a, const T& b) const { return a < b; }
};

// The key of an empty slot (the skip list's header node).
template <class T>
class tKVTDefinedEmpty : public virtual KVTCoreMemory {
public:
    T operator()() const { return T(); }
};

// Unsigned unit-by-unit comparison of zero-terminated wide texts. A null
// pointer sorts before every text and equals only another null pointer.
inline int KVTCompareWideText(const wchar_t* a, const wchar_t* b) noexcept
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (;; ++a, ++b) {
        auto ua = static_cast<unsigned long>(*a), ub = static_cast<unsigned long>(*b);
        if (ua != ub)
            return ua < ub ? -1 : 1;
        if (ua == 0)
            return 0;
    }
}

// Kernels for keys given as wide-character pointers: the texts are
// compared, not the addresses.
class tKVTWCharCompareEqual : public virtual KVTCoreMemory {
public:
    bool operator()(const wchar_t* a, const wchar_t* b) const
    {
        return KVTCompareWideText(a, b) == 0;
    }
};

class tKVTWCharCompareLess : public virtual KVTCoreMemory {
public:
    bool operator()(const wchar_t* a, const wchar_t* b) const
    {
        return KVTCompareWideText(a, b) < 0;
    }
};

} // namespace KVTCore
