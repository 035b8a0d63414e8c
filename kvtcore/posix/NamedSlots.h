#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <sys/types.h>

namespace KVTCore {

// Who made a name. An id alone repeats: in another process-id namespace at
// once (a process forked there may have its maker's id), in the same one
// once the maker is gone. A table holds only its process's names and its
// ancestors' (copied by a fork), so the number of forks from the first
// process tells every forked descendant from them, with or without /proc.
// A copy past the fork handlers (a bare clone) has its parent's count: the
// namespace's file tells it apart under the same id, the process's start
// once the maker is gone, where both read it. Two marks are one process's
// when all both read agrees: a namespace one read and the other did not
// tells them apart, a start one did not read does not (the forks told).
struct KVTProcessMark {
    pid_t id = 0;
    dev_t spaceDevice = 0;
    ino_t space = 0;
    unsigned long long started = 0; // clock ticks from boot; 0, not read
    bool known = false;             // the namespace read
    unsigned forks = 0;             // forks from the first process that registered names

    // Read from the system: a mark kept in memory may be a forked child's
    // too. Async-signal-safe; without /proc the id and the forks.
    static KVTProcessMark OfThisProcess() noexcept;

    // A part not read is zero: the namespace's are equal where both read
    // them or neither did; a start is compared where both read it.
    bool is(const KVTProcessMark& other) const noexcept
    {
        return id == other.id && forks == other.forks && known == other.known && spaceDevice == other.spaceDevice &&
               space == other.space && (started == other.started || started == 0 || other.started == 0);
    }
};

// This process's mark as read whole, for a later read that loses the start
// (no descriptor left): one of the same id and namespace is this process's,
// so its start is this one's. Set once in each process and read without a
// lock: a signal's handler may complete its mark with it. A fork's child
// forgets its parent's, which a descendant under the parent's id, once the
// parent is gone, would take for its own; a copy past the fork handlers (a
// bare clone) is under its parent's id, not its own, and is not taken.
class KVTWholeMark {
    static_assert(std::atomic<pid_t>::is_always_lock_free, "a signal's handler reads the id");

public:
    void keep(const KVTProcessMark& mark) noexcept
    {
        pid_t of = _of.load(std::memory_order_acquire);
        if (!mark.known || mark.started == 0 || of == mark.id || of == -mark.id)
            return;
        // Marked as being set (the id negated) while the copy is written:
        // nobody reads it meanwhile, and another thread leaves it to us.
        if (!_of.compare_exchange_strong(of, -mark.id, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        _mark = mark;
        _of.store(mark.id, std::memory_order_release);
    }

    KVTProcessMark completed(KVTProcessMark mark) const noexcept
    {
        if (mark.known && mark.started == 0 && _of.load(std::memory_order_acquire) == mark.id &&
            _mark.spaceDevice == mark.spaceDevice && _mark.space == mark.space)
            mark.started = _mark.started;
        return mark;
    }

    void forget() noexcept { _of.store(0, std::memory_order_relaxed); }

private:
    std::atomic<pid_t> _of{0}; // the id the copy is whole for
    KVTProcessMark _mark;
};

// The table of the named files' names (kvtcore/NamedFiles.h): a state word
// and room for one name in each slot. Makers fill, release and compare
// slots; a signal's handler takes a slot for good before it reads its name,
// and only a slot whose name is whole, so that no maker writes a name while
// the handler reads it, however late the maker comes. Each name is its
// process's: a child forked before it execs has the table's copy, and its
// handler passes over the parent's names, also under the parent's id in
// another namespace /proc tells apart. Lock-free: the handler may use it.
template <int Count, std::size_t Length>
class KVTNamedSlots {
    static_assert(std::atomic<int>::is_always_lock_free, "a signal's handler uses the states");

public:
    enum State : int {
        Free,
        Filling,  // its maker writes the name
        Ready,    // holds a name to remove
        Compared, // a forget reads the name
        Released, // released while compared: free once the compare ends
        Taken,    // the handler's, for good
    };

    static constexpr int SlotCount = Count;

    // A free slot, now Filling: its index, or -1 when none is free.
    int claim() noexcept
    {
        for (int i = 0; i < Count; ++i) {
            int expected = Free;
            // Looked at before it is claimed: a claim costs a locked write.
            if (_states[i].load(std::memory_order_relaxed) == Free &&
                _states[i].compare_exchange_strong(expected, Filling, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
                return i;
        }
        return -1;
    }
    // The name of a Filling slot, written by its maker only, and the
    // process it is the name of.
    char* room(int slot) noexcept { return _names[slot]; }
    void own(int slot, KVTProcessMark owner) noexcept
    {
        eachWord(_owners[slot], owner, [](auto& at, auto& value) { word(at).store(value, std::memory_order_relaxed); });
    }
    // Filling to Ready: the name written before is whole to whoever sees it.
    void ready(int slot) noexcept { _states[slot].store(Ready, std::memory_order_release); }
    // The owner's name (size below Length) in a slot of its own: the slot,
    // or -1.
    int fill(const char* name, std::size_t size, const KVTProcessMark& owner) noexcept
    {
        const int slot = claim();
        if (slot >= 0) {
            std::memcpy(room(slot), name, size + 1);
            own(slot, owner);
            ready(slot);
        }
        return slot;
    }

    // Unregisters a Ready slot its maker holds. One being compared is freed
    // when the compare ends; one the handler took stays the handler's.
    void release(int slot) noexcept
    {
        int state = _states[slot].load(std::memory_order_relaxed);
        for (;;) {
            const int next = state == Ready ? Free : state == Compared ? Released : -1;
            if (next < 0 || _states[slot].compare_exchange_weak(state, next, std::memory_order_release,
                                                                std::memory_order_relaxed))
                return;
        }
    }

    // Ready to Compared: while held nobody refills it. False when the slot
    // holds no name to compare.
    bool hold(int slot) noexcept
    {
        int expected = Ready;
        return _states[slot].load(std::memory_order_relaxed) == Ready &&
               _states[slot].compare_exchange_strong(expected, Compared, std::memory_order_acquire,
                                                     std::memory_order_relaxed);
    }
    // Ends a hold: the slot is freed (forgotten) or Ready again, unless its
    // maker released it meanwhile (then freed) or the handler took it.
    void unhold(int slot, bool forgotten) noexcept
    {
        int state = Compared;
        if (_states[slot].compare_exchange_strong(state, forgotten ? Free : Ready, std::memory_order_release,
                                                  std::memory_order_relaxed))
            return;
        if (state == Released)
            _states[slot].store(Free, std::memory_order_release);
    }
    // Frees the slot that holds the name: false when none does.
    bool forget(const char* name) noexcept
    {
        for (int i = 0; i < Count; ++i) {
            if (!hold(i))
                continue;
            const bool same = std::strcmp(_names[i], name) == 0;
            unhold(i, same);
            if (same)
                return true;
        }
        return false;
    }

    // The handler's in the process `self`: a slot with a whole name whose
    // owner's mark is self's (KVTProcessMark::is) becomes Taken and its name
    // is given, also to a handler that finds it taken (a second signal's,
    // which may end the process before the first removes it); null for any
    // other, whose state is left as it is. A taken slot changes no more.
    const char* take(int slot, const KVTProcessMark& self) noexcept
    {
        int state = _states[slot].load(std::memory_order_acquire);
        for (;;) {
            // Once taken the owner changes no more.
            if (state == Taken)
                return owner(slot).is(self) ? _names[slot] : nullptr;
            if (state != Ready && state != Compared)
                return nullptr;
            // Another's name is left as it is: a vfork's child runs its
            // handler in its parent's table, which the parent goes on using.
            // The owner was written before the name was made Ready.
            if (!owner(slot).is(self))
                return nullptr;
            if (_states[slot].compare_exchange_weak(state, Taken, std::memory_order_acquire,
                                                    std::memory_order_acquire))
                state = Taken;
        }
    }

    State state(int slot) const noexcept { return State(_states[slot].load(std::memory_order_acquire)); }

private:
    // Owners are read and written word by word: a handler may read the
    // owner of a Ready slot while its maker releases it and another fills
    // it again. What it read then only decides whether to try the exchange;
    // a slot it took has its owner read again, whole.
    template <class Field>
    static std::atomic_ref<Field> word(Field& field) noexcept
    {
        static_assert(std::atomic_ref<Field>::is_always_lock_free, "a signal's handler reads the owners");
        return std::atomic_ref<Field>(field);
    }
    template <class Each>
    static void eachWord(KVTProcessMark& at, KVTProcessMark& value, Each each) noexcept
    {
        each(at.id, value.id);
        each(at.spaceDevice, value.spaceDevice);
        each(at.space, value.space);
        each(at.started, value.started);
        each(at.known, value.known);
        each(at.forks, value.forks);
    }
    KVTProcessMark owner(int slot) noexcept
    {
        KVTProcessMark read;
        eachWord(_owners[slot], read, [](auto& at, auto& value) { value = word(at).load(std::memory_order_relaxed); });
        return read;
    }

    // The states lie apart from the names: a walk over the states touches
    // one page, and a name's page only once its slot is used (a slot is
    // taken first free, so the names cost only as much as the table holds
    // at most).
    alignas(4096) std::atomic<int> _states[Count] = {};
    KVTProcessMark _owners[Count] = {};
    char _names[Count][Length] = {};
};

} // namespace KVTCore
