#include "kvt/package/utility/SharedText.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

using namespace KVTCore;

namespace KVTToolkit {

struct KVTSharedText::Entry {
    Entry(const KVTString& from, std::size_t code) : text(from), hash(code) {}
    KVTString text;
    std::size_t hash;
    std::size_t holders = 1;
};

namespace {

using Entry = KVTSharedText::Entry;

// An open-addressed table (linear probing, at most half full) of the held
// texts. A slot keeps its entry's hash, so growing and removing read no
// text, and a holder keeps its entry, so copying and releasing one hash
// nothing: a document of many distinct names (each held once) costs one
// probe of the table and one entry per name.
struct Table {
    struct Slot {
        std::size_t hash = 0;
        Entry* entry = nullptr; // null: free
    };

    std::mutex lock;
    std::vector<Slot> slots; // a power of two long, or empty
    std::size_t used = 0;

    std::size_t mask() const noexcept { return slots.size() - 1; }

    // The slot holding text, or the free slot where it goes.
    Slot& probe(const KVTString& text, std::size_t hash) noexcept
    {
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            Slot& slot = slots[i];
            if (!slot.entry || (slot.hash == hash && slot.entry->text == text))
                return slot;
        }
    }

    // Room for one more.
    void reserve()
    {
        if (2 * (used + 1) <= slots.size())
            return;
        std::vector<Slot> grown(std::max<std::size_t>(64, 2 * slots.size()));
        grown.swap(slots);
        for (const Slot& slot : grown) {
            if (!slot.entry)
                continue;
            std::size_t i = slot.hash & mask();
            while (slots[i].entry)
                i = (i + 1) & mask();
            slots[i] = slot;
        }
    }

    // Takes entry's slot out, moving back the slots that probed past it.
    void remove(const Entry* entry) noexcept
    {
        std::size_t gap = entry->hash & mask();
        while (slots[gap].entry != entry)
            gap = (gap + 1) & mask();
        for (std::size_t next = (gap + 1) & mask(); slots[next].entry; next = (next + 1) & mask()) {
            const std::size_t home = slots[next].hash & mask();
            // It stays when its home lies after the gap, up to where it is.
            const bool stays = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
            if (!stays) {
                slots[gap] = slots[next];
                gap = next;
            }
        }
        slots[gap] = Slot{};
        --used;
    }
};

// Never destroyed: holders in static objects may outlive any other static.
Table& table()
{
    static Table* const shared = new Table;
    return *shared;
}

Entry* retain(const KVTString& text)
{
    if (text.unitCount() == 0)
        return nullptr;
    const std::size_t hash = text.hash();
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    t.reserve();
    Table::Slot& slot = t.probe(text, hash);
    if (slot.entry) {
        ++slot.entry->holders;
        return slot.entry;
    }
    slot.entry = new Entry(text, hash);
    slot.hash = hash;
    ++t.used;
    return slot.entry;
}

void retainAgain(Entry* entry) noexcept
{
    if (!entry)
        return;
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    ++entry->holders;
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

KVTSharedText::~KVTSharedText()
{
    _release();
}

const KVTString& KVTSharedText::text() const noexcept
{
    static const KVTString none;
    return _entry ? _entry->text : none;
}

std::size_t KVTSharedText::Held()
{
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    return t.used;
}

void KVTSharedText::_release() noexcept
{
    Entry* entry = std::exchange(_entry, nullptr);
    if (!entry)
        return;
    Table& t = table();
    {
        const std::lock_guard<std::mutex> hold(t.lock);
        if (--entry->holders != 0)
            return;
        t.remove(entry);
    }
    delete entry;
}

} // namespace KVTToolkit
