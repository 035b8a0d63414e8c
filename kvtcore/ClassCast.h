#pragma once

#include <cstddef>
#include <typeinfo>

namespace KVTCore {

// dynamic_cast's answer, asked once for each class the objects are of: a
// cast asked of thousands of objects of a few classes (a cross cast
// searches the class's several bases each time). Each thread remembers
// where the target lies within the last class it met, which is the same
// for every object of that class; `From` must be a base an object holds
// once.
template <class To, class From>
To* KVTClassCast(From* object) noexcept
{
    if (object == nullptr)
        return nullptr;
    thread_local const std::type_info* lastClass = nullptr;
    thread_local std::ptrdiff_t lastOffset = 0;
    thread_local bool lastHolds = false;
    const std::type_info& kind = typeid(*object);
    if (&kind != lastClass) {
        To* cast = dynamic_cast<To*>(object);
        lastHolds = cast != nullptr;
        lastOffset = lastHolds ? reinterpret_cast<char*>(cast) - reinterpret_cast<char*>(object) : 0;
        lastClass = &kind;
    }
    return lastHolds ? reinterpret_cast<To*>(reinterpret_cast<char*>(object) + lastOffset) : nullptr;
}

} // namespace KVTCore
