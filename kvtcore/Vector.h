#pragma once

#include "kvtcore/Compare.h"
#include "kvtcore/CoreMemory.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/String.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace KVTCore {

// Appends to a std::vector whose first array takes the room of the heap's
// smallest block, three pointers, which one element costs all the same:
// most lists of a document's elements hold one to three entries, and an
// array grown from one to four is allocated three times.
template <class T>
void KVTAppendToSmallList(std::vector<T>& list, const T& value)
{
    constexpr std::size_t smallestBlock = 3 * sizeof(void*);
    if constexpr (sizeof(T) <= smallestBlock / 2) {
        if (list.capacity() == 0)
            list.reserve(smallestBlock / sizeof(T));
    }
    list.push_back(value);
}

// Snapshot walk over a vector of strings.
template <class Alloc = std::allocator<KVTString>>
using KVTStringVectorIterator = KVTVectorIterator<KVTString, Alloc>;

// A contiguous growable array searched with the given kernels. The iterators
// it hands out walk a copy taken at the call (the caller deletes them).
template <class T, class Less = tKVTCompareLess<T>, class Eq = tKVTCompareEqual<T>>
class KVTVector : public virtual KVTCoreMemory {
public:
    ~KVTVector() override = default;

    virtual std::size_t count(const T& value) const = 0;

    virtual T& front() { return _elements[_firstIndex("KVTCore::KVTVector::front")]; }
    const T& front() const { return _elements[_firstIndex("KVTCore::KVTVector::front")]; }
    virtual T& back() { return _elements[_lastIndex("KVTCore::KVTVector::back")]; }
    const T& back() const { return _elements[_lastIndex("KVTCore::KVTVector::back")]; }

    virtual T& operator[](std::size_t index)
    {
        return _elements[_checkIndex(index, "KVTCore::KVTVector::operator[]")];
    }
    const T& operator[](std::size_t index) const
    {
        return _elements[_checkIndex(index, "KVTCore::KVTVector::operator[]")];
    }

    // True with the index of the first equal element.
    virtual bool findFirst(const T& value, std::size_t& index) const = 0;

    // Same number of elements, equal one by one in order.
    virtual bool operator==(const KVTVector& other) const
    {
        if (_elements.size() != other._elements.size())
            return false;
        for (std::size_t i = 0; i < _elements.size(); ++i)
            if (!_eq(_elements[i], other._elements[i]))
                return false;
        return true;
    }

    // A new iterator over a copy of the elements; null when it cannot be made.
    virtual KVTVectorConstIterator<T>* constIterator() const
    {
        return _snapshot<KVTVectorConstIterator<T>>();
    }

    std::size_t size() const noexcept { return _elements.size(); }
    bool empty() const noexcept { return _elements.empty(); }
    void clear() noexcept { _elements.clear(); }
    // Room for count elements, for a caller that knows how many will come:
    // the array is allocated once rather than grown.
    void reserve(std::size_t count)
    {
        _change([&] { _elements.reserve(count); }, "KVTCore::KVTVector::reserve");
    }

    void eraseAt(std::size_t index)
    {
        _elements.erase(_elements.begin() +
                        static_cast<std::ptrdiff_t>(
                                                _checkIndex(index, "KVTCore::KVTVector::eraseAt")));
    }

protected:
    static constexpr const wchar_t* kvtSourceUnit = L"kvtcore/Vector";

    KVTVector() = default;
    KVTVector(const KVTVector&) = default;
    KVTVector(KVTVector&& other) noexcept : _elements(std::move(other._elements)) {}
    KVTVector& operator=(const KVTVector&) = default;
    KVTVector& operator=(KVTVector&& other) noexcept
    {
        _elements = std::move(other._elements);
        return *this;
    }

    // Runs a change of the element array, turning a failed allocation into
    // the library's own exception.
    template <class Change>
    static void _change(Change&& change, const char* function)
    {
        try {
            change();
        } catch (const std::bad_alloc&) {
            KVT_THROW(KVTMemoryException, L"Failed to allocate buffer", function);
        }
    }

    template <class Walk>
    Walk* _snapshot() const
    {
        try {
            return new Walk(_elements);
        } catch (const std::bad_alloc&) {
            return nullptr;
        } catch (const KVTMemoryException&) {
            return nullptr;
        }
    }

    // A predicate: equal to value by the equality kernel.
    auto _equalTo(const T& value) const
    {
        return [&value](const T& element) { return _eq(element, value); };
    }

    std::size_t _checkIndex(std::size_t index, const char* function) const
    {
        if (index >= _elements.size())
            KVT_THROW(KVTUnexpectedException, L"Vector index is past the end of range", function);
        return index;
    }

    std::size_t _firstIndex(const char* function) const
    {
        _checkNotEmpty(function);
        return 0;
    }

    std::size_t _lastIndex(const char* function) const
    {
        _checkNotEmpty(function);
        return _elements.size() - 1;
    }

    void _checkNotEmpty(const char* function) const
    {
        if (_elements.empty())
            KVT_THROW(KVTUnexpectedException, L"The vector has no elements", function);
    }

    // The kernels hold no state: made where they are used, so a vector is
    // its array and nothing more (content elements hold several each).
    static bool _less(const T& a, const T& b) { return Less()(a, b); }
    static bool _eq(const T& a, const T& b) { return Eq()(a, b); }

    std::vector<T> _elements;
};

// Elements in insertion order; duplicates allowed; searches use the
// equality kernel.
template <class T, class Less = tKVTCompareLess<T>, class Eq = tKVTCompareEqual<T>>
class KVTOrderedVector : public KVTVector<T, Less, Eq> {
    using Base = KVTVector<T, Less, Eq>;
    using Base::kvtSourceUnit;

public:
    KVTOrderedVector() = default;
    KVTOrderedVector(const KVTOrderedVector& other) : Base(other) {}
    // A moved vector takes the array; the source is left empty.
    KVTOrderedVector(KVTOrderedVector&& other) noexcept : Base(std::move(other)) {}
    KVTOrderedVector& operator=(KVTOrderedVector&& other) noexcept
    {
        Base::operator=(std::move(other));
        return *this;
    }

    std::size_t count(const T& value) const override
    {
        return static_cast<std::size_t>(
            std::count_if(this->_elements.begin(), this->_elements.end(), this->_equalTo(value)));
    }

    // False with index = size when nothing matches.
    bool findFirst(const T& value, std::size_t& index) const override
    {
        for (index = 0; index < this->_elements.size(); ++index)
            if (this->_eq(this->_elements[index], value))
                return true;
        return false;
    }

    virtual KVTOrderedVector& operator=(const KVTOrderedVector& other)
    {
        if (this != &other)
            Base::_change([&] { this->_elements = other._elements; },
                          "KVTCore::KVTOrderedVector::operator=");
        return *this;
    }

    // Clears indices, then appends the index of every equal element.
    virtual unsigned int findAll(const T& value, KVTOrderedVector<unsigned int>& indices) const
    {
        indices.clear();
        for (std::size_t i = 0; i < this->_elements.size(); ++i)
            if (this->_eq(this->_elements[i], value))
                indices.push_back(static_cast<unsigned int>(i));
        return static_cast<unsigned int>(indices.size());
    }

    virtual KVTVectorIterator<T>* iterator() const
    {
        return Base::template _snapshot<KVTVectorIterator<T>>();
    }

    void push_back(const T& value)
    {
        Base::_change([&] { KVTAppendToSmallList(this->_elements, value); },
                      "KVTCore::KVTOrderedVector::push_back");
    }

    // index = size appends; index < size inserts before that element.
    void insertAt(const T& value, std::size_t index)
    {
        if (index > this->_elements.size())
            KVT_THROW(KVTUnexpectedException, L"The insertion index is larger than the vector size",
                      "KVTCore::KVTOrderedVector::insertAt");
        auto at = this->_elements.begin() + static_cast<std::ptrdiff_t>(index);
        Base::_change([&] { this->_elements.insert(at, value); },
                      "KVTCore::KVTOrderedVector::insertAt");
    }

    // Removes every equal element; true when any was removed.
    bool erase(const T& value)
    {
        // A copy, since value may be one of the elements the removal moves.
        const T wanted(value);
        auto end = std::remove_if(this->_elements.begin(), this->_elements.end(),
                                  this->_equalTo(wanted));
        if (end == this->_elements.end())
            return false;
        this->_elements.erase(end, this->_elements.end());
        return true;
    }
};

// Elements kept in ascending order of the less kernel; binary searches.
template <class T, class Less = tKVTCompareLess<T>, class Eq = tKVTCompareEqual<T>>
class KVTSortedVector : public KVTVector<T, Less, Eq> {
    using Base = KVTVector<T, Less, Eq>;

public:
    explicit KVTSortedVector(bool allowDuplicates = false) : _allowDuplicates(allowDuplicates) {}
    KVTSortedVector(const KVTSortedVector& other)
        : Base(other), _allowDuplicates(other._allowDuplicates) {}
    KVTSortedVector& operator=(const KVTSortedVector& other)
    {
        if (this != &other) {
            Base::_change([&] { this->_elements = other._elements; },
                          "KVTCore::KVTSortedVector::operator=");
            _allowDuplicates = other._allowDuplicates;
        }
        return *this;
    }

    bool allowDuplicates() const noexcept { return _allowDuplicates; }

    // The length of the range of elements equivalent to value.
    std::size_t count(const T& value) const override
    {
        auto range = std::equal_range(this->_elements.begin(), this->_elements.end(), value,
                                      _lessKernel());
        return static_cast<std::size_t>(range.second - range.first);
    }

    bool findFirst(const T& value, std::size_t& index) const override
    {
        auto at = _lowerBound(value);
        index = static_cast<std::size_t>(at - this->_elements.begin());
        return at != this->_elements.end() && !this->_less(value, *at);
    }

    // Inserts before any equivalent elements; without duplicates an
    // equivalent element already present means nothing is inserted.
    // True when value was inserted.
    bool insert(const T& value)
    {
        auto at = _lowerBound(value);
        if (!_allowDuplicates && at != this->_elements.end() && !this->_less(value, *at))
            return false;
        Base::_change([&] { this->_elements.insert(at, value); },
                      "KVTCore::KVTSortedVector::insert");
        return true;
    }

private:
    auto _lessKernel() const
    {
        return [](const T& a, const T& b) { return Base::_less(a, b); };
    }
    typename std::vector<T>::const_iterator _lowerBound(const T& value) const
    {
        return std::lower_bound(this->_elements.begin(), this->_elements.end(), value,
                                _lessKernel());
    }

    bool _allowDuplicates;
};

} // namespace KVTCore
