#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace KVTCore {

// Iterator interfaces handed out by every collection; the caller deletes the
// iterator. A new iterator stands on its first element (or is invalid at
// once when there is none); next() moves on and returns valid().
template <class T>
class KVTIterator {
public:
    virtual ~KVTIterator() = default;
    virtual void reset() = 0;
    virtual bool valid() const = 0;
    virtual bool next() = 0;
    virtual T& get() = 0;
};

template <class T>
class KVTConstIterator {
public:
    virtual ~KVTConstIterator() = default;
    virtual void reset() = 0;
    virtual bool valid() const = 0;
    virtual bool next() = 0;
    virtual const T& get() = 0;
};

// Keys are never handed out for writing: changing one in place would break
// the order of the container.
template <class K, class V>
class KVTKVIterator {
public:
    virtual ~KVTKVIterator() = default;
    virtual void reset() = 0;
    virtual bool valid() const = 0;
    virtual bool next() = 0;
    virtual const K& key() = 0;
    virtual V& value() = 0;
};

template <class K, class V>
class KVTKVConstIterator {
public:
    virtual ~KVTKVConstIterator() = default;
    virtual void reset() = 0;
    virtual bool valid() const = 0;
    virtual bool next() = 0;
    virtual const K& key() = 0;
    virtual const V& value() = 0;
};

namespace KVTDetail {

// Walk over a private copy of a vector's elements, so the vector may change
// while the iterator lives.
template <class Interface, class T, class Alloc, class Ref>
class KVTVectorWalk : public virtual KVTCoreMemory, public Interface {
public:
    explicit KVTVectorWalk(const std::vector<T, Alloc>& elements) : _elements(elements) {}

    void reset() override { _index = 0; }
    bool valid() const override { return _index < _elements.size(); }
    bool next() override
    {
        if (!valid())
            return false;
        ++_index;
        return valid();
    }
    Ref get() override
    {
        if (!valid())
            KVT_THROW(KVTDoesNotExistException, L"No more elements",
                      "KVTCore::KVTVectorIterator::get");
        return _elements[_index];
    }

private:
    static constexpr const wchar_t* kvtSourceUnit = L"kvtcore/Iterator";

    std::vector<T, Alloc> _elements;
    std::size_t _index = 0;
};

} // namespace KVTDetail

template <class T, class Alloc = std::allocator<T>>
class KVTVectorIterator
    : public KVTDetail::KVTVectorWalk<KVTIterator<T>, T, Alloc, T&> {
public:
    using KVTDetail::KVTVectorWalk<KVTIterator<T>, T, Alloc, T&>::KVTVectorWalk;
};

template <class T, class Alloc = std::allocator<T>>
class KVTVectorConstIterator
    : public KVTDetail::KVTVectorWalk<KVTConstIterator<T>, T, Alloc, const T&> {
public:
    using KVTDetail::KVTVectorWalk<KVTConstIterator<T>, T, Alloc, const T&>::KVTVectorWalk;
};

// An iterator that owns an array of (pointer) elements handed to it with
// add(); the elements themselves are never deleted. The collections fill
// one at once and hand it out.
template <class T>
class KVTBasicIteratorImpl : public virtual KVTCoreMemory, public KVTIterator<T> {
public:
    explicit KVTBasicIteratorImpl(std::uint16_t growthIncrement = 16) noexcept
        : _growth(growthIncrement) {}
    KVTBasicIteratorImpl(const KVTBasicIteratorImpl&) = delete;
    KVTBasicIteratorImpl& operator=(const KVTBasicIteratorImpl&) = delete;

    void reset() override { _index = _count > 0 ? 0 : -1; }
    bool valid() const override { return _index != -1; }
    bool next() override
    {
        if (_index != -1 && static_cast<std::uint32_t>(++_index) >= _count)
            _index = -1;
        return valid();
    }
    T& get() override
    {
        if (_index == -1)
            KVT_THROW(KVTDoesNotExistException, L"No element", "KVTCore::KVTCachingIterator::get");
        return _elements[static_cast<std::size_t>(_index)];
    }

    virtual void add(const T& element)
    {
        if (_count == _capacity)
            _grow();
        _elements[_count++] = element;
        if (_index == -1)
            _index = 0;
    }

    std::uint32_t count() const noexcept { return _count; }

private:
    static constexpr const wchar_t* kvtSourceUnit = L"kvtcore/Iterator";
    // The index is 32-bit signed, so the array never outgrows it.
    static constexpr std::uint32_t MaxCount = 0x7FFFFFFFu;

    void _grow()
    {
        std::uint64_t doubled = 2ull * _capacity;
        std::uint64_t stepped = static_cast<std::uint64_t>(_capacity) + (_growth ? _growth : 1);
        std::uint64_t capacity = doubled > stepped ? doubled : stepped;
        if (capacity > MaxCount)
            capacity = MaxCount;
        T* grown = capacity > _capacity ? new (std::nothrow) T[capacity] : nullptr;
        if (!grown)
            KVT_THROW(KVTMemoryException, L"Failed to allocate buffer",
                      "KVTCore::KVTCachingIterator::add");
        for (std::uint32_t i = 0; i < _count; ++i)
            grown[i] = _elements[i];
        _elements.reset(grown, true);
        _capacity = static_cast<std::uint32_t>(capacity);
    }

    KVTPointer<T> _elements;
    std::uint32_t _count = 0;
    std::uint32_t _capacity = 0;
    std::uint16_t _growth;
    std::int32_t _index = -1;
};

// The same owned-array walk; get() hands out a reference into the array.
template <class T>
class KVTCachingIterator : public KVTBasicIteratorImpl<T> {
public:
    using KVTBasicIteratorImpl<T>::KVTBasicIteratorImpl;
};

} // namespace KVTCore
