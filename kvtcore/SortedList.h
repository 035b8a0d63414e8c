#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/SkipList.h"

#include <cstddef>
#include <new>

namespace KVTCore {

// A sorted set on a skip list: every element is its own key. Pointer
// elements are kept in address order and never deleted by the list.
template <class T, class Eq = tKVTCompareEqual<T>, class Less = tKVTCompareLess<T>,
          class Empty = tKVTDefinedEmpty<T>>
class KVTSortedList : public virtual KVTCoreMemory {
    using List = KVTSkipList<T, T, Eq, Less, Empty>;

    template <class Interface, class Walk, class Ref>
    class _Forward : public virtual KVTCoreMemory, public Interface {
    public:
        explicit _Forward(Walk* walk) noexcept : _walk(walk) {}
        void reset() override { _walk->reset(); }
        bool valid() const override { return _walk->valid(); }
        bool next() override { return _walk->next(); }
        // The element is stored as key and as value; the value is handed
        // out so that writing through it cannot break the order.
        Ref get() override
        {
            _walk->key(); // raises when there is no current element
            return _walk->value();
        }

    private:
        KVTPointer<Walk> _walk;
    };

public:
    class Iterator : public _Forward<KVTIterator<T>, typename List::Iterator, T&> {
    public:
        using _Forward<KVTIterator<T>, typename List::Iterator, T&>::_Forward;
    };
    class ConstIterator
        : public _Forward<KVTConstIterator<T>, typename List::ConstIterator, const T&> {
    public:
        using _Forward<KVTConstIterator<T>, typename List::ConstIterator, const T&>::_Forward;
    };

    KVTSortedList() = default;
    ~KVTSortedList() override = default;

    virtual void clear() { _list.clear(); }
    virtual std::size_t size() const { return _list.size(); }

    // New iterators (the caller deletes them), null when one cannot be made.
    virtual Iterator* iterator(const T& element)
    {
        return _wrap<Iterator>(_list.iterator(element));
    }
    virtual Iterator* iterator() { return _wrap<Iterator>(_list.iterator()); }
    virtual ConstIterator* constIterator(const T& element) const
    {
        return _wrap<ConstIterator>(_list.constIterator(element));
    }
    virtual ConstIterator* constIterator() const
    {
        return _wrap<ConstIterator>(_list.constIterator());
    }

    // The index-th element in order (a walk; KVTOverflowException past the end).
    const T& element(std::size_t index) const { return _list.key(index); }

    virtual bool contains(const T& element) const { return _list.find(element) != nullptr; }
    virtual bool erase(const T& element) { return _list.erase(element); }
    virtual bool insert(const T& element, bool replace)
    {
        return _list.insert(element, element, replace);
    }

private:
    template <class Wrapper, class Walk>
    static Wrapper* _wrap(Walk* walk)
    {
        if (!walk)
            return nullptr;
        Wrapper* wrapper = new (std::nothrow) Wrapper(walk);
        if (!wrapper)
            delete walk;
        return wrapper;
    }

    List _list;
};

} // namespace KVTCore
