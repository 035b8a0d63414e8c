#pragma once

#include "kvtcore/Iterator.h"
#include "kvtcore/Pointer.h"

#include <string>

namespace KVTTest {

// What text(element) gives for each element, joined by commas; "null" for
// a null iterator. The iterator is deleted.
template <class T, class Text>
std::string Joined(KVTCore::KVTIterator<T>* iterator, Text&& text)
{
    if (!iterator)
        return "null";
    KVTCore::KVTPointer<KVTCore::KVTIterator<T>> owned(iterator);
    std::string out;
    for (; iterator->valid(); iterator->next())
        out += (out.empty() ? "" : ",") + text(iterator->get());
    return out;
}

} // namespace KVTTest
