#pragma once

#include "kvtcore/Exception.h"
#include "kvtcore/HashSlots.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace KVTCore {

// An index of things that carry their own string key (KeyOf gives it, and
// it must not change while they are entered): a hash and a pointer a slot,
// at most three slots in four taken. The key is a string or another text
// that compares with strings, hashes as they do (hash) and tells whether it
// is a run of units (holdsUnits).
template <class T, class KeyOf>
class KVTStringHashIndex {
public:
    // key: a string, or a text of the items' kind; hash is its hash.
    template <class Text>
    T* find(const Text& key, std::size_t hash) const noexcept
    {
        T* const* found = _slots.find(hash, [&key](const T* item) { return KeyOf()(item) == key; });
        return found ? *found : nullptr;
    }

    // The item whose key is a wide string of these units (wide characters,
    // or ASCII bytes where the key's text takes them); hash is their
    // KVTHashUnitsOf.
    template <class Unit>
    T* find(const Unit* units, std::size_t count, std::size_t hash) const noexcept
    {
        T* const* found = _slots.find(
            hash, [units, count](const T* item) { return _holds(KeyOf()(item), units, count); });
        return found ? *found : nullptr;
    }

    // Asks memory, ahead of lookups of these hashes, for each one's first
    // slot and then for what touch(item) names of the item found there (a
    // key it compares): the lookups' waits overlap, where each would wait
    // for its slot and then its key in turn. Changes nothing.
    template <class Touch>
    void ahead(const std::size_t* hashes, std::size_t count, Touch&& touch) const noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            _slots.prefetch(hashes[i]);
        for (std::size_t i = 0; i < count; ++i)
            if (T* item = first(hashes[i]))
                touch(item);
    }
    // The first step of that for one hash.
    void aheadSlot(std::size_t hash) const noexcept { _slots.prefetch(hash); }
    // The first item entered with that hash (what a lookup compares
    // first), or null.
    T* first(std::size_t hash) const noexcept
    {
        T* const* found = _slots.find(hash, [](const T*) { return true; });
        return found ? *found : nullptr;
    }

    // Room for one more, so that entering it cannot fail.
    void reserve()
    {
        try {
            _slots.reserve(_slots.size() + 1);
        } catch (const std::bad_alloc&) {
            KVT_THROW(KVTMemoryException, L"Failed to allocate hash index",
                      "KVTCore::KVTStringHashIndex::reserve");
        }
    }

    // Enters an item whose key is not held; reserve comes first.
    void place(T* item, std::size_t hash) noexcept { _slots.insert(hash, item); }

    // Removes an entered item.
    void remove(T* item, std::size_t hash) noexcept
    {
        _slots.remove(hash, [item](const T* held) { return held == item; });
    }

    std::size_t size() const noexcept { return _slots.size(); }

    // Forgets every item and releases the slots.
    void clear() noexcept { _slots.clear(); }

private:
    static constexpr const wchar_t* kvtSourceUnit = KVTDetail::kvtSkipListSourceUnit;

    template <class Text, class Unit>
    static bool _holds(const Text& key, const Unit* units, std::size_t count) noexcept
    {
        return key.holdsUnits(units, count);
    }

    KVTHashSlots<T*, 75, true> _slots;
};

// Kernels for keys held by address: the texts are compared.
template <class Text>
class tKVTTextAtCompareEqual : public virtual KVTCoreMemory {
public:
    bool operator()(const Text* a, const Text* b) const { return *a == *b; }
};

template <class Text>
class tKVTTextAtCompareLess : public virtual KVTCoreMemory {
public:
    bool operator()(const Text* a, const Text* b) const { return *a < *b; }
};

namespace KVTDetail {

// The skip list under a hashed list and the text of one of its keys.
template <class K, class V>
struct KVTHashedKey;

template <class V>
struct KVTHashedKey<KVTString, V> {
    using Text = KVTString;
    using List = KVTStringKeySkipList<V>;
    static const KVTString& text(const KVTString& key) noexcept { return key; }
    static const KVTString& key(const KVTString& text) noexcept { return text; }
};

template <class Held, class V>
struct KVTHashedKey<const Held*, V> {
    using Text = Held;
    using List = KVTSkipList<const Held*, V, tKVTTextAtCompareEqual<Held>,
                             tKVTTextAtCompareLess<Held>, tKVTDefinedEmpty<const Held*>>;
    static const Held& text(const Held* key) noexcept { return *key; }
    static const Held* key(const Held& text) noexcept { return &text; }
};

} // namespace KVTDetail

// A string-keyed skip list that also keeps its nodes in a hash index, for
// tables of many ids: finding a key, and the presence check of an insert, cost
// one probe instead of a walk down the levels. A key that follows every key
// held (ids written in order), or that comes right after the key entered last,
// is linked without a walk. Order, iteration and the level structure are the
// skip list's own: the same inserts give the same list either way. Its nodes
// come from a pool of its own (KVTDetail::KVTNodePool), no heap call each,
// and go back together when it is cleared or destroyed. K is
// KVTString (keys copied in) or const Text* (keys held by address: texts the
// caller keeps alive and unchanged while they are entered, such as the ids of
// the values themselves; a string, or a text that compares with strings as
// KVTStringHashIndex asks).
template <class K, class V>
class KVTHashedSkipList : public KVTDetail::KVTHashedKey<K, V>::List {
    using Key = KVTDetail::KVTHashedKey<K, V>;
    using Text = typename Key::Text;
    using Base = typename Key::List;
    using Node = typename Base::_Node;
    struct _NoText {
        operator const KVTString&() const noexcept;
    };
    struct _NoOwnText {
        operator const Text&() const noexcept;
    };

public:
    using TextOfAddressKey = std::conditional_t<std::is_pointer_v<K>, const KVTString&, const _NoText&>;
    // Keys held by address that are not strings are found by their own
    // kind of text too.
    using OwnTextOfAddressKey =
        std::conditional_t<std::is_pointer_v<K> && !std::is_same_v<Text, KVTString>, const Text&,
                           const _NoOwnText&>;

    KVTHashedSkipList() = default;

    void clear() override
    {
        Base::clear();
        _index.clear();
        _tailsKnown = false;
        _last = nullptr;
    }

    V* find(const K& key) override
    {
        Node* node = _node(Key::text(key));
        return node ? &node->value : nullptr;
    }
    const V* find(const K& key) const override
    {
        const Node* node = _node(Key::text(key));
        return node ? &node->value : nullptr;
    }
    // Keys held by address are found by their texts (for copied keys the
    // forms above take the text).
    V* find(TextOfAddressKey key)
    {
        Node* node = _node(key);
        return node ? &node->value : nullptr;
    }
    const V* find(TextOfAddressKey key) const
    {
        const Node* node = _node(key);
        return node ? &node->value : nullptr;
    }
    V* find(OwnTextOfAddressKey key)
    {
        Node* node = _node(static_cast<const Text&>(key));
        return node ? &node->value : nullptr;
    }
    const V* find(OwnTextOfAddressKey key) const
    {
        const Node* node = _node(static_cast<const Text&>(key));
        return node ? &node->value : nullptr;
    }

    // The key under which this list enters a value keyed by text.
    static decltype(auto) KeyOf(const Text& text) noexcept { return Key::key(text); }

    // A text's value where the caller has its hash already.
    V* find(const Text& text, std::size_t hash) noexcept
    {
        Node* node = _index.find(text, hash);
        return node ? &node->value : nullptr;
    }
    // What find gives for the key of these units (count of them, none
    // zero; ASCII bytes where the keys' text takes them), without making
    // the key; hash is KVTHashUnitsOf(units, count).
    template <class Unit>
    const V* find(const Unit* units, std::size_t count, std::size_t hash) const noexcept
    {
        const Node* node = _index.find(units, count, hash);
        return node ? &node->value : nullptr;
    }

    bool erase(const K& key) override
    {
        const Text& text = Key::text(key);
        const std::size_t hash = text.hash();
        Node* node = _index.find(text, hash);
        if (!node)
            return false;
        _index.remove(node, hash);
        _tailsKnown = false;
        _last = nullptr;
        return Base::erase(key);
    }

    bool insert(const K& key, const V& value, bool replace) override
    {
        return insert(key, value, replace, Key::text(key).hash());
    }
    // The same where the caller has the key's text's hash already.
    bool insert(const K& key, const V& value, bool replace, std::size_t hash)
    {
        const Text& text = Key::text(key);
        if (Node* present = _index.find(text, hash)) {
            if (replace) {
                present->key = key;
                present->value = value;
            }
            return false;
        }
        // Room first, so a failure leaves the list as it was.
        _index.reserve();
        if (!this->_header) {
            this->_poolNodes();
            this->_makeHeaderOnce();
            _tailsKnown = false;
        }
        if (!_tailsKnown)
            _findTails();
        Node* update[Base::MaxLevel + 1];
        if (_tails[0] == this->_header || this->_less(_tails[0]->key, key)) {
            for (int i = 0; i <= this->_topLevel; ++i)
                update[i] = _tails[i];
        } else if (_last && _last->links()[0] && this->_less(_last->key, key) &&
                   this->_less(key, _last->links()[0]->key)) {
            // Right after the last node entered: its own levels lead to it,
            // the higher ones to what led past it.
            for (int i = 0; i <= this->_topLevel; ++i)
                update[i] = i <= _lastLevel ? _last : _lastUpdate[i];
        } else {
            this->_search(key, update);
        }
        int level = 0;
        Node* node = this->_link(key, value, update, level);
        for (int i = 0; i <= level; ++i)
            if (!node->links()[i])
                _tails[i] = node;
        _index.place(node, hash);
        _last = node;
        _lastLevel = level;
        for (int i = level + 1; i <= this->_topLevel; ++i)
            _lastUpdate[i] = update[i];
        return true;
    }

    // What find(units, count, hash) will read for each of these hashes
    // (slot, node, the key's text), asked for a step at a time for all of
    // them, so that their waits for memory overlap. Changes nothing.
    void ahead(const std::size_t* hashes, std::size_t count) const noexcept
    {
        constexpr std::size_t kAtOnce = 16;
        const Node* nodes[kAtOnce];
        for (std::size_t from = 0; from < count; from += kAtOnce) {
            const std::size_t n = std::min(kAtOnce, count - from);
            std::size_t found = 0;
            _index.ahead(hashes + from, n, [&](const Node* node) {
                __builtin_prefetch(node);
                nodes[found++] = node;
            });
            for (std::size_t i = 0; i < found; ++i)
                _aheadKey(nodes[i]);
        }
    }
    // The same for one lookup, a step at a time, each once the one before
    // has had time to arrive: its slot, then the node the slot names, then
    // the node's key. The last gives the value of the first key of that
    // hash (the one the lookup finds, but for keys sharing a hash) or null,
    // for what is done with it next.
    void aheadSlot(std::size_t hash) const noexcept { _index.aheadSlot(hash); }
    void aheadNode(std::size_t hash) const noexcept
    {
        if (const Node* node = _index.first(hash))
            __builtin_prefetch(node);
    }
    const V* aheadKey(std::size_t hash) const noexcept
    {
        const Node* node = _index.first(hash);
        if (!node)
            return nullptr;
        _aheadKey(node);
        return &node->value;
    }

    // Keys held by address: whether an entry is keyed by the text at key.
    bool keyedAt(const Text& key) const noexcept
        requires std::is_pointer_v<K>
    {
        const Node* node = _node(key);
        return node && node->key == &key;
    }

    // Keys held by address: the entry keyed by the text at from is keyed by
    // the equal text at to from now on (the text at from is about to change
    // or go). False, changing nothing, when no entry is keyed at from.
    bool rehome(const Text& from, const Text& to) noexcept
        requires std::is_pointer_v<K>
    {
        Node* node = _index.find(from, from.hash());
        if (!node || node->key != &from)
            return false;
        node->key = &to;
        return true;
    }

private:
    template <class Wanted>
    Node* _node(const Wanted& key) const noexcept
    {
        return _index.find(key, key.hash());
    }

    static void _aheadKey(const Node* node) noexcept
    {
        if constexpr (std::is_pointer_v<K>)
            __builtin_prefetch(node->key);
        else
            __builtin_prefetch(&node->key);
    }

    struct NodeKey {
        const Text& operator()(const Node* node) const noexcept { return Key::text(node->key); }
    };

    // The last node of every level (the header where a level is empty).
    void _findTails() noexcept
    {
        Node* at = this->_header;
        for (int i = Base::MaxLevel; i >= 0; --i) {
            while (at->links()[i])
                at = at->links()[i];
            _tails[i] = at;
        }
        _tailsKnown = true;
    }

    KVTStringHashIndex<Node, NodeKey> _index;
    Node* _tails[Base::MaxLevel + 1] = {};
    bool _tailsKnown = false;
    // The node entered last (null after an erase or clear) and, above its
    // own levels, the nodes that led past its place: ids numbered without
    // padding come in runs that each follow the one before ("e11" after
    // "e10"), entered there without a walk down the levels.
    Node* _last = nullptr;
    int _lastLevel = 0;
    Node* _lastUpdate[Base::MaxLevel + 1] = {};
};

template <class V>
using KVTHashedStringKeySkipList = KVTHashedSkipList<KVTString, V>;

} // namespace KVTCore
