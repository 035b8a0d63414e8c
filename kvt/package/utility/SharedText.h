#pragma once

#include "kvtcore/String.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

namespace KVTToolkit {

// One hold of a counted entry handed out from `batch` taken at once: a run
// of holds of the same entry costs one locked add. `ahead` keeps what is
// left of the batch, which the entry counts as held until handed out or
// given back.
template <class Ahead>
inline void KVTHoldFromBatch(std::atomic<std::size_t>& holders, Ahead& ahead, Ahead batch) noexcept
{
    if (ahead == 0) {
        holders.fetch_add(batch, std::memory_order_relaxed);
        ahead = batch;
    }
    --ahead;
}

// `count` holds given back without the table's lock, unless they are the
// last (a lookup may then find the entry and hold it again): false then,
// with nothing given back.
inline bool KVTReleasedUnlocked(std::atomic<std::size_t>& holders, std::size_t count) noexcept
{
    for (std::size_t held = holders.load(std::memory_order_relaxed); held > count;)
        if (holders.compare_exchange_weak(held, held - count, std::memory_order_acq_rel))
            return true;
    return false;
}

// A text held once for every holder of the same value: property names,
// categories, types and units repeat across the elements of a document (and
// across documents), so each holder keeps a pointer and the table one copy.
// The copy lives while any holder does; the table is shared by every thread.
class KVTSharedText {
public:
    KVTSharedText() noexcept = default;
    // Taking a text raises KVTMemoryException when it cannot be held.
    explicit KVTSharedText(const KVTCore::KVTString& text);
    KVTSharedText(const KVTSharedText& other) noexcept;
    KVTSharedText(KVTSharedText&& other) noexcept : _entry(other._entry) { other._entry = nullptr; }
    KVTSharedText& operator=(const KVTSharedText& other) noexcept;
    // Inline, as the null checks: a manifest's read moves texts into fields
    // that hold none, and calls nothing out of its own code for it.
    KVTSharedText& operator=(KVTSharedText&& other) noexcept
    {
        if (this != &other) {
            if (_entry)
                _release();
            _entry = std::exchange(other._entry, nullptr);
        }
        return *this;
    }
    KVTSharedText& operator=(const KVTCore::KVTString& text);
    ~KVTSharedText()
    {
        if (_entry)
            _release();
    }

    // The empty string when none is held.
    const KVTCore::KVTString& text() const noexcept { return _entry ? _entry->text : _None(); }

    // The held entry (null for the empty text): equal texts share one, so
    // it stands for the text in comparisons and hashes.
    const void* identity() const noexcept { return _entry; }

    // text().hash(), kept with the text.
    std::size_t textHash() const noexcept { return _entry ? _entry->hash : _NoneHash(); }

    // Texts the table holds now (for checks).
    static std::size_t Held();

    // A text of the table with the number of its holders.
    struct Entry {
        Entry(const KVTCore::KVTString& from, std::size_t code) : text(from), hash(code) {}
        KVTCore::KVTString text;
        std::size_t hash;
        // Changed without the table's lock except to and from zero: a holder
        // that copies its entry keeps it above zero meanwhile.
        std::atomic<std::size_t> holders{1};
        // What a holder hangs on the entry, read and written under the
        // table's lock only (the property keys named by this text), so that
        // what it finds by the text needs no table of its own.
        void* attached = nullptr;
    };

    // For holders that look up more than one text at a time and keep
    // things on entries: the table's lock, and under it the lookups.
    static std::unique_lock<std::mutex> LockTable();
    // Under LockTable: this text held (the empty text gives none), given
    // its hash.
    static KVTSharedText RetainLocked(const KVTCore::KVTString& text, std::size_t hash);
    // A hint with no lock: brings the table's slots for a text of this
    // hash toward the cache, ahead of a lookup or the last release.
    static void Prefetch(std::size_t hash) noexcept;
    // Under LockTable: one holder of the entry less. Its last one takes it
    // out of the table and gives it back, to be freed by Free once the lock
    // is let go; null otherwise.
    static Entry* ReleaseLocked(Entry* entry) noexcept;
    static void Free(Entry* entry) noexcept { delete entry; }
    // The held entry, no longer this holder's (the caller releases it).
    Entry* detach() noexcept
    {
        Entry* entry = _entry;
        _entry = nullptr;
        return entry;
    }
    // The entry itself, for its attached field (under the lock).
    Entry* entry() const noexcept { return _entry; }

    // While one lives on a thread, the releases made there of the few
    // entries released last are counted and given back at once when others
    // take their place or the batch ends: a section's thousands of
    // resources, deleted together, release a few texts each thousands of
    // times. Only on the stack, nested or not.
    class ReleaseBatch {
    public:
        ReleaseBatch() noexcept;
        ReleaseBatch(const ReleaseBatch&) = delete;
        ReleaseBatch& operator=(const ReleaseBatch&) = delete;
        ~ReleaseBatch();

    private:
        friend class KVTSharedText;
        void _add(Entry* entry) noexcept;
        static constexpr std::size_t Kept = 4;
        Entry* _entries[Kept] = {};
        std::size_t _counts[Kept] = {};
        std::size_t _next = 0; // the slot given up next
        ReleaseBatch* _outer;
    };

private:
    friend class KVTLastSharedText;
    // Takes over one holder count the caller already added.
    struct _Adopt {};
    KVTSharedText(Entry* entry, _Adopt) noexcept : _entry(entry) {}

    static const KVTCore::KVTString& _None() noexcept;
    static std::size_t _NoneHash() noexcept;
    void _release() noexcept;
    // count holders less; the last ones take the entry out of the table.
    static void _releaseMany(Entry* entry, std::size_t count) noexcept;

    // In the table; null for the empty text.
    Entry* _entry = nullptr;
};

// The shared text of a constant (a kind's type), held for the program.
template <const wchar_t* Text>
const KVTSharedText& KVTSharedConstant()
{
    static const KVTSharedText held{KVTCore::KVTString(Text)};
    return held;
}

// The shared text of UTF-8 bytes, remembering the bytes asked for lately:
// the entries of a manifest read one after another mostly repeat a text
// just read, which then is neither decoded nor looked up. One per thread
// and field (thread_local); it keeps the last `KeptTexts` texts held, each
// no longer than `KeptBytes`, as a field's values often take turns (a
// section's descriptor and its preview). Allocation failures raise
// KVTMemoryException.
class KVTLastSharedText {
public:
    static constexpr std::size_t KeptBytes = 256;
    static constexpr std::size_t KeptTexts = 4;
    KVTLastSharedText() = default;
    KVTLastSharedText(const KVTLastSharedText&) = delete;
    KVTLastSharedText& operator=(const KVTLastSharedText&) = delete;
    ~KVTLastSharedText();
    // Zero-terminated bytes, decoded as the string decodes them; "" gives
    // the empty text.
    KVTSharedText take(const char* utf8);

private:
    // Holder counts taken ahead for a kept text, so that a repeat hands
    // one out without a locked step: the entry counts them as held until
    // they are handed out or given back.
    static constexpr std::size_t Ahead = 64;
    struct Kept {
        std::string bytes;
        KVTSharedText text;
        std::size_t ahead = 0;
        KVTSharedText take() noexcept;
        void forget() noexcept;
    };
    Kept _kept[KeptTexts];
    std::size_t _next = 0; // the slot the next text read replaces
};

} // namespace KVTToolkit
