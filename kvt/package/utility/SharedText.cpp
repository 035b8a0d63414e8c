#define KVT_SOURCE_UNIT L"kvt/package/utility/SharedText"

#include "kvt/package/utility/SharedText.h"

#include "kvtcore/Exception.h"
#include "kvtcore/HashSlots.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

using Entry = KVTSharedText::Entry;

// The held texts by their hash. A holder keeps its entry, so copying and
// releasing one hashes nothing, and a document of many distinct names
// (each held once) costs one probe and one entry per name.
struct Table {
    std::mutex lock;
    KVTHashSlots<Entry*> entries;
    // The slots' block as it last stood, read without the lock by hints
    // only (never dereferenced).
    std::atomic<const char*> block{nullptr};
    std::atomic<std::size_t> mask{0};

    void published() noexcept
    {
        block.store(static_cast<const char*>(entries.slotBlock()), std::memory_order_relaxed);
        mask.store(entries.slotMask(), std::memory_order_relaxed);
    }
};

// Never destroyed: holders in static objects may outlive any other static.
Table& table()
{
    static Table* const shared = new Table;
    return *shared;
}

// Under the table's lock.
Entry* retainLocked(Table& t, const KVTString& text, std::size_t hash)
{
    if (Entry** held = t.entries.find(hash, [&text](const Entry* e) { return e->text == text; })) {
        (*held)->holders.fetch_add(1, std::memory_order_relaxed);
        return *held;
    }
    try {
        std::unique_ptr<Entry> made(new Entry(text, hash));
        t.entries.insert(hash, made.get());
        t.published();
        return made.release();
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate shared text", "KVTToolkit::KVTSharedText");
    }
}

Entry* retain(const KVTString& text)
{
    if (text.unitCount() == 0)
        return nullptr;
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    return retainLocked(t, text, text.hash());
}

// Under the table's lock: count holders less; the entry when they were its
// last, taken out of the table.
Entry* releaseLocked(Entry* entry, std::size_t count) noexcept
{
    if (!entry || entry->holders.fetch_sub(count, std::memory_order_acq_rel) != count)
        return nullptr;
    table().entries.remove(entry->hash, [entry](const Entry* e) { return e == entry; });
    return entry;
}

void retainAgain(Entry* entry) noexcept
{
    if (entry)
        entry->holders.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

KVTSharedText::KVTSharedText(const KVTString& text) : _entry(retain(text)) {}

KVTSharedText::KVTSharedText(const KVTSharedText& other) noexcept : _entry(other._entry)
{
    retainAgain(_entry);
}

KVTSharedText& KVTSharedText::operator=(const KVTSharedText& other) noexcept
{
    if (_entry != other._entry) {
        retainAgain(other._entry);
        _release();
        _entry = other._entry;
    }
    return *this;
}

KVTSharedText& KVTSharedText::operator=(const KVTString& text)
{
    if (_entry && _entry->text == text)
        return *this;
    Entry* fresh = retain(text);
    _release();
    _entry = fresh;
    return *this;
}

const KVTString& KVTSharedText::_None() noexcept
{
    static const KVTString none;
    return none;
}

std::unique_lock<std::mutex> KVTSharedText::LockTable()
{
    return std::unique_lock<std::mutex>(table().lock);
}

KVTSharedText KVTSharedText::RetainLocked(const KVTString& text, std::size_t hash)
{
    KVTSharedText held;
    if (text.unitCount() != 0)
        held._entry = retainLocked(table(), text, hash);
    return held;
}

void KVTSharedText::Prefetch(std::size_t hash) noexcept
{
    const Table& t = table();
    if (const char* block = t.block.load(std::memory_order_relaxed))
        __builtin_prefetch(block + (hash & t.mask.load(std::memory_order_relaxed)) *
                                       KVTHashSlots<Entry*>::SlotBytes);
}

KVTSharedText::Entry* KVTSharedText::ReleaseLocked(Entry* entry) noexcept
{
    return releaseLocked(entry, 1);
}

std::size_t KVTSharedText::_NoneHash() noexcept
{
    static const std::size_t none = KVTString().hash();
    return none;
}

std::size_t KVTSharedText::Held()
{
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    return t.entries.size();
}

namespace {

thread_local KVTSharedText::ReleaseBatch* innermostBatch = nullptr;

} // namespace

void KVTSharedText::_release() noexcept
{
    Entry* entry = std::exchange(_entry, nullptr);
    if (!entry)
        return;
    if (ReleaseBatch* batch = innermostBatch)
        batch->_add(entry);
    else
        _releaseMany(entry, 1);
}

void KVTSharedText::_releaseMany(Entry* entry, std::size_t count) noexcept
{
    if (KVTReleasedUnlocked(entry->holders, count))
        return;
    {
        const std::lock_guard<std::mutex> hold(table().lock);
        entry = releaseLocked(entry, count);
    }
    Free(entry);
}

KVTSharedText::ReleaseBatch::ReleaseBatch() noexcept : _outer(innermostBatch)
{
    innermostBatch = this;
}

KVTSharedText::ReleaseBatch::~ReleaseBatch()
{
    for (std::size_t at = 0; at < Kept; ++at)
        if (_entries[at])
            _releaseMany(_entries[at], _counts[at]);
    innermostBatch = _outer;
}

void KVTSharedText::ReleaseBatch::_add(Entry* entry) noexcept
{
    for (std::size_t at = 0; at < Kept; ++at) {
        if (_entries[at] == entry) {
            ++_counts[at];
            return;
        }
    }
    const std::size_t at = _next;
    _next = (_next + 1) % Kept;
    if (_entries[at])
        _releaseMany(_entries[at], _counts[at]);
    _entries[at] = entry;
    _counts[at] = 1;
}

// The functions marked hot, the per-resource path of a manifest's read, are
// linked together; aligned to a page, this one gives their section a page's
// alignment, so their cache sets stay where they are whatever else changes
// (it need not be linked first: those before it are followed by a gap).
[[gnu::hot, gnu::aligned(4096)]] KVTSharedText KVTLastSharedText::take(const char* utf8)
{
    const std::size_t length = std::strlen(utf8);
    for (Kept& kept : _kept)
        if (length == kept.bytes.size() && std::memcmp(kept.bytes.data(), utf8, length) == 0)
            return kept.take();
    Kept& slot = _kept[_next];
    try {
        // A long text is made each time rather than kept: held here, a large
        // value read once would stay until the thread reads that field again.
        if (length > KeptBytes)
            return KVTSharedText{KVTString(utf8)};
        // Forgotten first: a failure below leaves no bytes standing for
        // another text.
        slot.forget();
        KVTSharedText made{KVTString(utf8)};
        slot.bytes.assign(utf8, length);
        slot.text = made;
        _next = (_next + 1) % KeptTexts;
        return made;
    } catch (const std::bad_alloc&) {
        // The slot was emptied before anything could fail, and a long text
        // never touches it.
        KVT_THROW(KVTMemoryException, L"Failed to allocate shared text", "KVTToolkit::KVTLastSharedText::take");
    }
}

[[gnu::hot]] KVTSharedText KVTLastSharedText::Kept::take() noexcept
{
    Entry* entry = text.entry();
    if (!entry)
        return KVTSharedText();
    KVTHoldFromBatch(entry->holders, ahead, Ahead);
    return KVTSharedText(entry, KVTSharedText::_Adopt{});
}

void KVTLastSharedText::Kept::forget() noexcept
{
    bytes.clear();
    if (Entry* entry = text.entry(); entry && ahead != 0)
        KVTSharedText::_releaseMany(entry, ahead);
    ahead = 0;
    text = KVTSharedText();
}

KVTLastSharedText::~KVTLastSharedText()
{
    for (Kept& kept : _kept)
        kept.forget();
}

} // namespace KVTToolkit
