#pragma once

#include "kvtcore/Compare.h"
#include "kvtcore/CoreMemory.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/Random.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace KVTCore {

template <class K1, class K2, class V, class Eq1, class Less1, class Empty1, class Eq2, class Less2,
          class Empty2>
class KVTChainedSkipList;

namespace KVTDetail {

inline constexpr const wchar_t* kvtSkipListSourceUnit = L"kvtcore/SkipList";

// Walk along level 0 of a skip list from a start node. Key and value are
// references into the current node.
template <class Interface, class Node, class K, class VRef>
class KVTNodeWalk : public virtual KVTCoreMemory, public Interface {
public:
    explicit KVTNodeWalk(Node* start) noexcept : _start(start), _current(start) {}

    void reset() override { _current = _start; }
    bool valid() const override { return _current != nullptr; }
    bool next() override
    {
        if (_current)
            _current = _current->links()[0];
        return valid();
    }
    const K& key() override
    {
        if (!_current)
            KVT_THROW(KVTIllegalStateException, L"Cannot get key from iterator",
                      "KVTCore::KVTSkipList::Iterator::key");
        return _current->key;
    }
    VRef value() override
    {
        if (!_current)
            KVT_THROW(KVTIllegalStateException, L"Cannot get value from iterator",
                      "KVTCore::KVTSkipList::Iterator::value");
        return _current->value;
    }

protected:
    static constexpr const wchar_t* kvtSourceUnit = kvtSkipListSourceUnit;

    Node* _start;
    Node* _current;
};

// Blocks for one list's nodes, kept by link count and cut from chunks the
// pool holds: a table of hundreds of thousands of ids would otherwise ask
// the heap for each node, and pay its call and its header every time. A
// freed block serves the next node of its link count; the chunks go back
// together, with the pool or at its reset.
class KVTNodePool {
public:
    // Link counts run from 1 to this.
    static constexpr std::size_t kLinkCounts = 32;

    KVTNodePool() noexcept = default;
    KVTNodePool(const KVTNodePool&) = delete;
    KVTNodePool& operator=(const KVTNodePool&) = delete;
    ~KVTNodePool() { reset(); }

    // A block of bytes (8-byte aligned) for a node of that many links, or
    // null without memory.
    void* allocate(std::size_t links, std::size_t bytes) noexcept
    {
        void*& freed = _freed[links - 1];
        if (freed) {
            void* block = freed;
            freed = *static_cast<void**>(block);
            return block;
        }
        bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
        if (static_cast<std::size_t>(_end - _next) < bytes && !_grow(bytes))
            return nullptr;
        void* block = _next;
        _next += bytes;
        return block;
    }
    // A block of allocate for that many links, to serve again.
    void release(std::size_t links, void* block) noexcept
    {
        *static_cast<void**>(block) = _freed[links - 1];
        _freed[links - 1] = block;
    }
    // Every block goes, and the chunks with them.
    void reset() noexcept
    {
        while (_chunks) {
            Chunk* following = _chunks->next;
            ::operator delete(static_cast<void*>(_chunks));
            _chunks = following;
        }
        _next = _end = nullptr;
        _held = 0;
        for (void*& freed : _freed)
            freed = nullptr;
    }

private:
    static constexpr std::size_t kAlignment = alignof(void*);
    // The first chunk is small (most lists hold few nodes); each further
    // one as large as all before, up to this.
    static constexpr std::size_t kFirstChunk = 1024;
    static constexpr std::size_t kLargestChunk = 64 * 1024;

    struct alignas(void*) Chunk {
        Chunk* next;
    };

    bool _grow(std::size_t bytes) noexcept
    {
        std::size_t size = _held < kFirstChunk ? kFirstChunk : _held;
        if (size > kLargestChunk)
            size = kLargestChunk;
        if (size < sizeof(Chunk) + bytes)
            size = sizeof(Chunk) + bytes;
        void* room = ::operator new(size, std::nothrow);
        if (!room)
            return false;
        Chunk* chunk = static_cast<Chunk*>(room);
        chunk->next = _chunks;
        _chunks = chunk;
        _held += size;
        _next = reinterpret_cast<char*>(chunk + 1);
        _end = reinterpret_cast<char*>(chunk) + size;
        return true;
    }

    Chunk* _chunks = nullptr;
    char* _next = nullptr;
    char* _end = nullptr;
    std::size_t _held = 0;
    void* _freed[kLinkCounts] = {};
};

} // namespace KVTDetail

// The ordered map of the toolkit: a probabilistic skip list (p = 1/2, at
// most 32 levels). Keys and values are copied in; pointer values are never
// deleted by the list. Iteration follows key order. The header node (a link
// a level) is made by the first insert: most lists of a package stay empty.
template <class K, class V, class Eq = tKVTCompareEqual<K>, class Less = tKVTCompareLess<K>,
          class Empty = tKVTDefinedEmpty<K>>
class KVTSkipList : public virtual KVTCoreMemory {
protected:
    // A node and its links (one a level) are one block: a table of ids
    // holds a node for each of hundreds of thousands of elements.
    struct alignas(void*) _Node {
        _Node(const K& nodeKey, const V& nodeValue) : key(nodeKey), value(nodeValue) {}
        _Node(const _Node&) = delete;
        _Node& operator=(const _Node&) = delete;

        _Node** links() noexcept { return reinterpret_cast<_Node**>(this + 1); }
        _Node* const* links() const noexcept { return reinterpret_cast<_Node* const*>(this + 1); }

        K key;
        V value;
    };

public:
    // Highest level index a node may take; the header links every level.
    static constexpr int MaxLevel = 31;
    static constexpr std::uint16_t InitialLevelCap = 5;

    class Iterator : public KVTDetail::KVTNodeWalk<KVTKVIterator<K, V>, _Node, K, V&> {
    public:
        using KVTDetail::KVTNodeWalk<KVTKVIterator<K, V>, _Node, K, V&>::KVTNodeWalk;
    };
    class ConstIterator
        : public KVTDetail::KVTNodeWalk<KVTKVConstIterator<K, V>, const _Node, K, const V&> {
    public:
        using KVTDetail::KVTNodeWalk<KVTKVConstIterator<K, V>, const _Node, K,
                                     const V&>::KVTNodeWalk;
    };

    KVTSkipList() = default;
    KVTSkipList(const KVTSkipList&) = delete;
    KVTSkipList& operator=(const KVTSkipList&) = delete;

    ~KVTSkipList() override
    {
        _freeNodes(_header);
        delete _pool;
    }

    virtual void clear()
    {
        _freeNodes(_header);
        _header = nullptr;
        _topLevel = 0;
        _levelCap = InitialLevelCap;
        _count = 0;
    }

    virtual std::size_t size() const { return _count; }

    // New iterators (the caller deletes them), null when one cannot be made.
    // From a key: starts at that key's element, never valid when it is absent.
    virtual Iterator* iterator(const K& key) { return new (std::nothrow) Iterator(_search(key)); }
    virtual Iterator* iterator() { return new (std::nothrow) Iterator(_first()); }
    virtual ConstIterator* constIterator(const K& key) const
    {
        return new (std::nothrow) ConstIterator(_search(key));
    }
    virtual ConstIterator* constIterator() const
    {
        return new (std::nothrow) ConstIterator(_first());
    }

    // Each value in key order, with no iterator to allocate: a walk that
    // cannot fail, as a destructor's must not.
    template <class Visit>
    void forEachValue(Visit&& visit) const
    {
        for (const _Node* node = _first(); node; node = node->links()[0])
            visit(node->value);
    }

    // The stored value, or null; valid until the element is erased.
    virtual V* find(const K& key)
    {
        _Node* node = _search(key);
        return node ? &node->value : nullptr;
    }
    virtual const V* find(const K& key) const
    {
        const _Node* node = _search(key);
        return node ? &node->value : nullptr;
    }

    // The index-th element in key order (a walk along level 0).
    virtual const K& key(std::size_t index) const
    {
        return _at(index, "KVTCore::KVTSkipList::key")->key;
    }
    virtual V& value(std::size_t index) { return _at(index, "KVTCore::KVTSkipList::value")->value; }
    const V& value(std::size_t index) const
    {
        return _at(index, "KVTCore::KVTSkipList::value")->value;
    }

    virtual bool erase(const K& key)
    {
        _Node* update[MaxLevel + 1] = {};
        _Node* victim = _search(key, update);
        if (!victim)
            return false;
        // The levels that led to it are its own: their count is its links'.
        std::size_t links = 0;
        for (int i = 0; i <= _topLevel; ++i, ++links) {
            if (update[i]->links()[i] != victim)
                break;
            update[i]->links()[i] = victim->links()[i];
        }
        while (_topLevel > 0 && !_header->links()[_topLevel])
            --_topLevel;
        --_count;
        _freeNode(victim, links);
        return true;
    }

    // True when a new element was added. A present key gives false; with
    // replace its key and value are overwritten first.
    virtual bool insert(const K& key, const V& value, bool replace)
    {
        _makeHeaderOnce();
        _Node* update[MaxLevel + 1] = {};
        if (_Node* present = _search(key, update)) {
            if (replace) {
                present->key = key;
                present->value = value;
            }
            return false;
        }
        int level = 0;
        _link(key, value, update, level);
        return true;
    }

    // The level structure, for checks.
    std::uint16_t levelCap() const noexcept { return _levelCap; }
    // Whether the header node is allocated: true from the first insert until
    // the list is cleared, even once every element is erased.
    bool holdsHeader() const noexcept { return _header != nullptr; }
    int topLevel() const noexcept { return _topLevel; }

protected:
    template <class, class, class, class, class, class, class, class, class>
    friend class KVTChainedSkipList;

    // Links a new node for an absent key after the nodes update holds on
    // each level up to the top one (what _search gives); returns it and its
    // level.
    _Node* _link(const K& key, const V& value, _Node** update, int& level)
    {
        level = _chooseLevel();
        if (level >= _levelCap)
            _levelCap = static_cast<std::uint16_t>(level + 1);
        if (level > _topLevel) {
            for (int i = _topLevel + 1; i <= level; ++i)
                update[i] = _header;
            _topLevel = static_cast<std::int16_t>(level);
        }
        _Node* node = _makeNode(level, key, value, L"Failed to allocate node",
                                "KVTCore::KVTSkipList::insert");
        for (int i = 0; i <= level; ++i) {
            node->links()[i] = update[i]->links()[i];
            update[i]->links()[i] = node;
        }
        ++_count;
        return node;
    }

    static constexpr const wchar_t* kvtSourceUnit = KVTDetail::kvtSkipListSourceUnit;

    _Node* _makeNode(int level, const K& key, const V& value, const wchar_t* message,
                     const char* function)
    {
        const std::size_t links = static_cast<std::size_t>(level) + 1;
        const std::size_t bytes = sizeof(_Node) + links * sizeof(_Node*);
        void* block = _pool ? _pool->allocate(links, bytes) : ::operator new(bytes, std::nothrow);
        if (!block)
            KVT_THROW(KVTMemoryException, message, function);
        _Node* node;
        try {
            node = new (block) _Node(key, value);
        } catch (...) {
            _freeBlock(block, links);
            throw;
        }
        std::uninitialized_value_construct_n(node->links(), links);
        return node;
    }

    void _freeBlock(void* block, std::size_t links) noexcept
    {
        if (_pool)
            _pool->release(links, block);
        else
            ::operator delete(block);
    }

    void _freeNode(_Node* node, std::size_t links) noexcept
    {
        node->~_Node();
        _freeBlock(node, links);
    }

    _Node* _makeHeader()
    {
        return _makeNode(MaxLevel, Empty()(), V(), L"Failed to allocate header node",
                         "KVTCore::KVTSkipList::KVTSkipList");
    }

    // The nodes come from a pool of the list's own from the first node on
    // (a list holding nodes keeps their kind): for tables of many entries.
    void _poolNodes()
    {
        static_assert(alignof(_Node) <= alignof(void*), "pooled blocks are 8-byte aligned");
        if (_pool || _header)
            return;
        _pool = new (std::nothrow) KVTDetail::KVTNodePool;
        if (!_pool)
            KVT_THROW(KVTMemoryException, L"Failed to allocate header node",
                      "KVTCore::KVTSkipList::insert");
    }

    // Before a first insert; a failure leaves the list empty.
    void _makeHeaderOnce()
    {
        if (!_header)
            _header = _makeHeader();
    }

    _Node* _first() const noexcept { return _header ? _header->links()[0] : nullptr; }

    // Pooled nodes go with their chunks, once what they hold is destroyed.
    void _freeNodes(_Node* header) noexcept
    {
        if (!header)
            return;
        _Node* node = header->links()[0];
        while (node) {
            _Node* following = node->links()[0];
            node->~_Node();
            if (!_pool)
                ::operator delete(static_cast<void*>(node));
            node = following;
        }
        header->~_Node();
        if (_pool)
            _pool->reset();
        else
            ::operator delete(static_cast<void*>(header));
    }

    // The level of a new node: 1, raised while a draw of 0..32767 comes up
    // at most 16383, never past the level cap + 1 or MaxLevel.
    int _chooseLevel() const noexcept
    {
        int level = 1;
        while (KVTRandom::Next() <= 16383) {
            if (level > _levelCap || level >= MaxLevel)
                break;
            ++level;
        }
        return level;
    }

    // The element with the key, or null. On each level from the top down
    // the walk follows the links while the next key is less; the node that
    // stopped a level is known not to be less and is not compared again.
    // update (when given) receives the node reached on each level.
    _Node* _search(const K& key, _Node** update = nullptr) const
    {
        if (!_header)
            return nullptr;
        _Node* at = _header;
        _Node* stop = nullptr;
        for (int i = _topLevel; i >= 0; --i) {
            _Node* following;
            while ((following = at->links()[i]) != nullptr && following != stop &&
                   _less(following->key, key))
                at = following;
            stop = at->links()[i];
            if (update)
                update[i] = at;
        }
        _Node* candidate = at->links()[0];
        return candidate && _eq(candidate->key, key) ? candidate : nullptr;
    }

    _Node* _at(std::size_t index, const char* function) const
    {
        if (index >= _count)
            KVT_THROW(KVTOverflowException, L"Index exceeds list size", function);
        _Node* node = _first();
        while (index--)
            node = node->links()[0];
        return node;
    }

    _Node* _header = nullptr;
    KVTDetail::KVTNodePool* _pool = nullptr;
    std::uint16_t _levelCap = InitialLevelCap;
    std::int16_t _topLevel = 0;
    std::uint32_t _count = 0;
    Eq _eq;
    Less _less;
};

// Keys are pointers to texts the caller keeps alive for the list's lifetime
// (they are not copied); order and equality are those of the texts.
template <class V>
using KVTWCharKeySkipList = KVTSkipList<const wchar_t*, V, tKVTWCharCompareEqual,
                                        tKVTWCharCompareLess, tKVTDefinedEmpty<const wchar_t*>>;

class tKVTStringDefinedEmpty : public tKVTDefinedEmpty<KVTString> {};

// Keys are copied strings.
template <class V>
using KVTStringKeySkipList = KVTSkipList<KVTString, V, tKVTCompareEqual<KVTString>,
                                         tKVTCompareLess<KVTString>, tKVTStringDefinedEmpty>;

// A two-level map: an outer list from K1 to inner lists from K2 to V. The
// inner lists belong to the chained list.
template <class K1, class K2, class V, class Eq1 = tKVTCompareEqual<K1>,
          class Less1 = tKVTCompareLess<K1>, class Empty1 = tKVTDefinedEmpty<K1>,
          class Eq2 = tKVTCompareEqual<K2>, class Less2 = tKVTCompareLess<K2>,
          class Empty2 = tKVTDefinedEmpty<K2>>
class KVTChainedSkipList : public virtual KVTCoreMemory {
public:
    using Inner = KVTSkipList<K2, V, Eq2, Less2, Empty2>;
    using Outer = KVTSkipList<K1, Inner*, Eq1, Less1, Empty1>;

    KVTChainedSkipList() = default;
    KVTChainedSkipList(const KVTChainedSkipList&) = delete;
    KVTChainedSkipList& operator=(const KVTChainedSkipList&) = delete;

    ~KVTChainedSkipList() override { _deleteInner(); }

    virtual void clear()
    {
        // Entry by entry, so that when the outer list cannot make its fresh
        // header no entry is left without its inner list.
        while (_OuterNode* node = _outer._first()) {
            Inner* inner = node->value;
            _outer.erase(node->key);
            delete inner;
        }
        _outer.clear();
    }

    // Elements under one outer key (0 when it is absent).
    virtual std::size_t size(const K1& outerKey) const
    {
        const Inner* inner = _inner(outerKey);
        return inner ? inner->size() : 0;
    }

    // Elements under every outer key.
    virtual std::size_t count() const
    {
        std::size_t total = 0;
        for (auto* node = _outer._first(); node; node = node->links()[0])
            total += node->value->size();
        return total;
    }

    // New iterators (the caller deletes them); null when the outer key is
    // absent or the iterator cannot be made. The form without keys walks
    // every (inner key, value) pair, outer keys in order.
    virtual KVTKVIterator<K2, V>* iterator(const K1& outerKey, const K2& innerKey)
    {
        Inner* inner = _inner(outerKey);
        return inner ? inner->iterator(innerKey) : nullptr;
    }
    virtual KVTKVIterator<K2, V>* iterator(const K1& outerKey)
    {
        Inner* inner = _inner(outerKey);
        return inner ? inner->iterator() : nullptr;
    }
    virtual KVTKVIterator<K2, V>* iterator()
    {
        return new (std::nothrow) _AllWalk<KVTKVIterator<K2, V>, V&>(_outer._first());
    }
    virtual KVTKVConstIterator<K2, V>* constIterator(const K1& outerKey, const K2& innerKey) const
    {
        const Inner* inner = _inner(outerKey);
        return inner ? inner->constIterator(innerKey) : nullptr;
    }
    virtual KVTKVConstIterator<K2, V>* constIterator(const K1& outerKey) const
    {
        const Inner* inner = _inner(outerKey);
        return inner ? inner->constIterator() : nullptr;
    }
    virtual KVTKVConstIterator<K2, V>* constIterator() const
    {
        return new (std::nothrow)
            _AllWalk<KVTKVConstIterator<K2, V>, const V&>(_outer._first());
    }

    virtual V* find(const K1& outerKey, const K2& innerKey)
    {
        Inner* inner = _inner(outerKey);
        return inner ? inner->find(innerKey) : nullptr;
    }
    virtual const V* find(const K1& outerKey, const K2& innerKey) const
    {
        const Inner* inner = _inner(outerKey);
        return inner ? inner->find(innerKey) : nullptr;
    }

    virtual bool erase(const K1& outerKey, const K2& innerKey)
    {
        Inner* inner = _inner(outerKey);
        return inner ? inner->erase(innerKey) : false;
    }

    // Removes the outer key with its whole inner list.
    virtual bool erase(const K1& outerKey)
    {
        Inner* inner = _inner(outerKey);
        if (!inner)
            return false;
        _outer.erase(outerKey);
        delete inner;
        return true;
    }

    virtual bool insert(const K1& outerKey, const K2& innerKey, const V& value, bool replace)
    {
        if (Inner* inner = _inner(outerKey))
            return inner->insert(innerKey, value, replace);
        std::unique_ptr<Inner> fresh(new (std::nothrow) Inner);
        if (!fresh)
            KVT_THROW(KVTMemoryException, L"Failed to allocate chain", "KVTCore::KVTChainedSkipList::insert");
        // The inner list's first element before the outer entry, so that a
        // failure leaves no empty inner list behind.
        fresh->insert(innerKey, value, replace);
        _outer.insert(outerKey, fresh.get(), false);
        fresh.release();
        return true;
    }

private:
    using _OuterNode = typename Outer::_Node;
    using _InnerNode = typename Inner::_Node;

    static constexpr const wchar_t* kvtSourceUnit = KVTDetail::kvtSkipListSourceUnit;

    // Walk over the inner lists one after the other, skipping empty ones.
    template <class Interface, class VRef>
    class _AllWalk : public KVTDetail::KVTNodeWalk<Interface, _InnerNode, K2, VRef> {
        using Base = KVTDetail::KVTNodeWalk<Interface, _InnerNode, K2, VRef>;

    public:
        explicit _AllWalk(_OuterNode* outerStart) noexcept
            : Base(nullptr), _outerStart(outerStart), _outerAt(outerStart)
        {
            _settle();
        }

        void reset() override
        {
            _outerAt = _outerStart;
            _settle();
        }
        bool next() override
        {
            if (this->_current && !(this->_current = this->_current->links()[0])) {
                _outerAt = _outerAt->links()[0];
                _settle();
            }
            return this->valid();
        }

    private:
        // Moves to the first element of the first non-empty inner list from
        // the current outer node on.
        void _settle() noexcept
        {
            for (this->_current = nullptr; _outerAt; _outerAt = _outerAt->links()[0])
                if ((this->_current = _outerAt->value->_first()) != nullptr)
                    return;
        }

        _OuterNode* _outerStart;
        _OuterNode* _outerAt;
    };

    Inner* _inner(const K1& outerKey) const
    {
        Inner* const* inner = _outer.find(outerKey);
        return inner ? *inner : nullptr;
    }

    void _deleteInner() noexcept
    {
        for (auto* node = _outer._first(); node; node = node->links()[0]) {
            delete node->value;
            node->value = nullptr;
        }
    }

    Outer _outer;
};

template <class V>
using KVTStringKeyChainedSkipList =
    KVTChainedSkipList<KVTString, KVTString, V, tKVTCompareEqual<KVTString>,
                       tKVTCompareLess<KVTString>, tKVTStringDefinedEmpty,
                       tKVTCompareEqual<KVTString>, tKVTCompareLess<KVTString>,
                       tKVTStringDefinedEmpty>;

} // namespace KVTCore
