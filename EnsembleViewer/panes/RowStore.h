#pragma once

// The content browser panes' rows by section: entry k holds the item whose
// index is k, null where none has arrived. The items are the content
// browser's; the store never frees them.

#include <cstdint>
#include <vector>

struct ContentBrowserItem;

namespace OvPanes {

class OvRowStore {
public:
    struct Change {
        bool changed = false;                   // the item took its entry
        ContentBrowserItem* replaced = nullptr; // the entry's item before, whose row goes
    };

    // Files the item under its index, growing the store with empty entries.
    // The same item again changes nothing; an item not placed yet (a
    // negative index) is ignored.
    Change upsert(ContentBrowserItem* item);
    // The entry at `position`, null for none or out of range.
    ContentBrowserItem* at(std::int64_t position) const noexcept;
    // The first entry (null for none), whose processors serve the pane.
    ContentBrowserItem* first() const noexcept { return at(0); }
    bool empty() const noexcept { return _entries.empty(); }
    std::size_t size() const noexcept { return _entries.size(); }
    void clear() noexcept { _entries.clear(); }

private:
    std::vector<ContentBrowserItem*> _entries;
};

} // namespace OvPanes
