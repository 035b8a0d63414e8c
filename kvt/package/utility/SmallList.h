#pragma once

#include "kvtcore/Exception.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace KVTToolkit {

// A growable array of plain values (pointers, small records) whose first
// Inline entries live in the object itself: nearly every container of a
// document holds a few properties and names one or two further containers,
// and a heap block for each list costs an allocation and a cache line
// apiece. Growing doubles; a failed growth or copy throws std::bad_alloc and
// changes nothing. Emptying keeps the room it has.
template <class T, std::uint32_t Inline>
class KVTSmallList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                  "entries are copied as plain bytes");
    static_assert(Inline >= 1, "the heap pointer shares the inline room");

public:
    KVTSmallList() noexcept = default;
    KVTSmallList(const KVTSmallList& other) { _copy(other); }
    KVTSmallList& operator=(const KVTSmallList& other)
    {
        if (this != &other) {
            reserve(other._size); // may throw; then nothing has changed
            clear();
            _copy(other);
        }
        return *this;
    }
    ~KVTSmallList()
    {
        if (_onHeap())
            ::operator delete(_room.heap);
    }

    std::size_t size() const noexcept { return _size; }
    bool empty() const noexcept { return _size == 0; }
    std::size_t capacity() const noexcept { return _capacity; }

    T* begin() noexcept { return _data(); }
    T* end() noexcept { return _data() + _size; }
    const T* begin() const noexcept { return _data(); }
    const T* end() const noexcept { return _data() + _size; }
    T& operator[](std::size_t i) noexcept { return _data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return _data()[i]; }

    void reserve(std::size_t count)
    {
        if (count <= _capacity)
            return;
        if (count > UINT32_MAX)
            throw std::bad_alloc();
        T* grown = static_cast<T*>(::operator new(count * sizeof(T)));
        std::memcpy(static_cast<void*>(grown), _data(), _size * sizeof(T));
        if (_onHeap())
            ::operator delete(_room.heap);
        _room.heap = grown;
        _capacity = static_cast<std::uint32_t>(count);
    }

    // Room for one more, growing by doubling; may throw, changing nothing.
    void reserveOneMore()
    {
        if (_size == _capacity)
            reserve(2 * static_cast<std::size_t>(_capacity));
    }

    void push_back(T value)
    {
        reserveOneMore();
        _data()[_size++] = value;
    }

    // Before at (end() appends); at stays valid only when there is room.
    void insert(T* at, T value)
    {
        const std::size_t index = static_cast<std::size_t>(at - begin());
        reserveOneMore();
        T* first = _data();
        std::memmove(static_cast<void*>(first + index + 1), first + index,
                     (_size - index) * sizeof(T));
        first[index] = value;
        ++_size;
    }

    void erase(T* at) noexcept { erase(at, at + 1); }
    void erase(T* first, T* last) noexcept
    {
        std::memmove(static_cast<void*>(first), last,
                     static_cast<std::size_t>(end() - last) * sizeof(T));
        _size -= static_cast<std::uint32_t>(last - first);
    }

    void pop_back() noexcept { --_size; }
    void clear() noexcept { _size = 0; }

private:
    // Into this empty list: its own room when that suffices.
    void _copy(const KVTSmallList& other)
    {
        reserve(other._size);
        std::memcpy(static_cast<void*>(_data()), other._data(), other._size * sizeof(T));
        _size = other._size;
    }

    bool _onHeap() const noexcept { return _capacity > Inline; }
    T* _data() noexcept { return _onHeap() ? _room.heap : _room.local; }
    const T* _data() const noexcept { return _onHeap() ? _room.heap : _room.local; }

    // The inline entries, or once the list outgrows them its block: never
    // both, so they share the room.
    union {
        T local[Inline];
        T* heap;
    } _room;
    std::uint32_t _size = 0;
    std::uint32_t _capacity = Inline;
};

// Grows lists whose growth throws std::bad_alloc (a small list, a
// vector); a failed growth is the toolkit's memory exception, each list as
// the step left it.
template <class Step>
void KVTGrowLists(Step&& step, const char* function)
{
    try {
        step();
    } catch (const std::bad_alloc&) {
        throw KVTCore::KVTMemoryException(L"Failed to allocate buffer", function, L"kvt/package/utility/SmallList",
                                          __LINE__);
    }
}

// Appends to such a list; a failed growth leaves it as it was.
template <class List, class T>
void KVTAppendToList(List& list, T value, const char* function)
{
    KVTGrowLists([&] { list.push_back(value); }, function);
}

} // namespace KVTToolkit
