#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace KVTCore {

// An open-addressed table (linear probing) of values found by a hash the
// caller gives; a value that tests false marks a free slot. Each slot keeps
// its hash, so growing and removing never look at a value's key, and the
// table is one block: filling and dropping a large one allocates and frees
// no node per value. Several values may share a hash. At most LoadPercent
// of the slots are taken: fewer probes below, fewer bytes above. Finding,
// adding and removing move values; pointers to them last until the next
// change. A table of AnyLength grows by half again, not twice over, and
// takes a hash's first slot from its high bits scaled to the length: a
// large one stays between two and three in four taken, where doubling
// leaves it as low as three in eight. Its hashes must mix into their high
// bits. A table that CountsReads counts every slot it reads, so that a test
// can tell how much work its changes and lookups take.
template <class Value, std::size_t LoadPercent = 50, bool AnyLength = false, bool CountsReads = false>
class KVTHashSlots {
    static_assert(LoadPercent > 0 && LoadPercent < 100, "a free slot ends every probe");

public:
    std::size_t size() const noexcept { return _used; }
    // The slots held, taken or free.
    std::size_t slotCount() const noexcept { return _slots.size(); }

    // Forgets every value and releases the slots.
    void clear() noexcept
    {
        std::vector<Slot>().swap(_slots);
        _used = 0;
    }

    // Room for count values, so that adding up to that many cannot fail;
    // may throw std::bad_alloc, changing nothing.
    void reserve(std::size_t count)
    {
        // Inline, as most calls find room: one per value added.
        if (!_slots.empty() && _slots.size() * LoadPercent >= count * 100)
            return;
        _grow(count);
    }

    // The first value of that hash that match accepts, or null.
    template <class Match>
    Value* find(std::size_t hash, Match&& match) noexcept
    {
        const std::size_t at = _find(hash, match);
        return at == None ? nullptr : &_slots[at].value;
    }
    template <class Match>
    const Value* find(std::size_t hash, Match&& match) const noexcept
    {
        const std::size_t at = _find(hash, match);
        return at == None ? nullptr : &_slots[at].value;
    }

    // Adds value (which tests true); may throw std::bad_alloc, changing
    // nothing. Cannot throw after a reserve that made room for it.
    Value& insert(std::size_t hash, const Value& value)
    {
        reserve(_used + 1);
        Slot& slot = _free(hash);
        slot.hash = hash;
        slot.value = value;
        ++_used;
        return slot.value;
    }

    // Removes the first value of that hash that match accepts; false for none.
    template <class Match>
    bool remove(std::size_t hash, Match&& match) noexcept
    {
        const std::size_t at = _find(hash, match);
        if (at == None)
            return false;
        _removeAt(at);
        return true;
    }

    // The slots read so far, growing included.
    std::size_t slotsRead() const noexcept
        requires CountsReads
    {
        return _reads;
    }

    // Calls visit with each value, in slot order; the table must not change
    // meanwhile.
    template <class Visit>
    void forEach(Visit&& visit) const
    {
        _read(_slots.size());
        for (const Slot& slot : _slots)
            if (slot.value)
                visit(slot.value);
    }

    // Asks memory for the first slot a lookup of that hash reads, ahead of
    // the lookup: lookups that each wait for their slot in turn wait once
    // for all when their slots are asked for together first.
    void prefetch(std::size_t hash) const noexcept
    {
        if (!_slots.empty())
            __builtin_prefetch(&_slots[_home(hash)]);
    }

    // The slots' block and its index mask (none while empty), so that a
    // caller may ask for a probe's first slot ahead of a lookup.
    const void* slotBlock() const noexcept { return _slots.data(); }
    std::size_t slotMask() const noexcept
        requires(!AnyLength)
    {
        return _slots.empty() ? 0 : _mask();
    }

private:
    struct Slot {
        std::size_t hash = 0;
        Value value{};
    };

public:
    static constexpr std::size_t SlotBytes = sizeof(Slot);

private:
    static constexpr std::size_t None = static_cast<std::size_t>(-1);

    std::size_t _mask() const noexcept { return _slots.size() - 1; }
    // reserve's growth, out of its callers' paths.
    [[gnu::noinline]] void _grow(std::size_t count)
    {
        // Small first: most tables of a loaded package (a section's hrefs,
        // its resources) hold one or two values.
        std::size_t length = _slots.empty() ? 4 : _slots.size();
        while (length * LoadPercent < count * 100)
            length = AnyLength ? length + length / 2 : 2 * length;
        std::vector<Slot> grown(length);
        grown.swap(_slots);
        // Round the old table from a free slot, so each run is taken from
        // its start: values sharing a hash keep their order when a run
        // wrapped past the end.
        std::size_t start = 0;
        while (start < grown.size() && grown[start].value)
            ++start;
        _read(start + grown.size());
        for (std::size_t k = 0, at = start; k < grown.size(); ++k, at = _after(at, grown.size()))
            if (Slot& slot = grown[at]; slot.value)
                _free(slot.hash) = slot;
    }

    // The first slot a hash probes, the slot after one (round the end) and
    // how many steps lead from one to another.
    std::size_t _home(std::size_t hash) const noexcept
    {
        if constexpr (AnyLength)
            return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * _slots.size()) >> 64);
        else
            return hash & _mask();
    }
    static std::size_t _after(std::size_t at, std::size_t length) noexcept
    {
        return ++at == length ? 0 : at;
    }
    std::size_t _distance(std::size_t from, std::size_t to) const noexcept
    {
        return to >= from ? to - from : to + _slots.size() - from;
    }

    template <class Match>
    std::size_t _find(std::size_t hash, Match& match) const noexcept
    {
        if (_used == 0)
            return None;
        for (std::size_t i = _home(hash);; i = _after(i, _slots.size())) {
            const Slot& slot = _slots[i];
            _read(1);
            if (!slot.value)
                return None;
            if (slot.hash == hash && match(slot.value))
                return i;
        }
    }

    void _removeAt(std::size_t gap) noexcept
    {
        // Slots after the gap whose home is not within (gap, next] probed
        // past it: each moves back into it, leaving its own slot the gap.
        for (std::size_t next = _after(gap, _slots.size());; next = _after(next, _slots.size())) {
            _read(1);
            if (!_slots[next].value)
                break;
            const std::size_t home = _home(_slots[next].hash);
            if (_distance(home, next) >= _distance(gap, next)) {
                _slots[gap] = _slots[next];
                gap = next;
            }
        }
        _slots[gap] = Slot{};
        --_used;
    }

    Slot& _free(std::size_t hash) noexcept
    {
        for (std::size_t i = _home(hash);; i = _after(i, _slots.size())) {
            _read(1);
            if (!_slots[i].value)
                return _slots[i];
        }
    }

    void _read(std::size_t count) const noexcept
    {
        if constexpr (CountsReads)
            _reads += count;
    }

    struct _Uncounted {};

    std::vector<Slot> _slots; // a power of two long (unless AnyLength), or empty
    std::size_t _used = 0;
    [[no_unique_address]] mutable std::conditional_t<CountsReads, std::size_t, _Uncounted> _reads{};
};

} // namespace KVTCore
