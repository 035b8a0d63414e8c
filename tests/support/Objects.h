#pragma once

#include <typeinfo>

namespace KVTTest {

// The object itself, through a call: `x = Itself(x)` assigns an object to
// itself where `x = x` would be taken for a slip.
template <typename T>
T& Itself(T& object) noexcept
{
    return object;
}

// The dynamic type of what a smart pointer or iterator points to: typeid of
// `*pointer` would evaluate the operator call inside typeid.
template <typename T>
const std::type_info& DynamicType(const T& object) noexcept
{
    return typeid(object);
}

} // namespace KVTTest
