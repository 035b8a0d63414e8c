/*
 * Keeps item pointers in a vector at the position given by each item's own index, so items may
 * arrive in any order, and reads them back with a range check.
 */
#include "EnsembleViewer/panes/RowStore.h"

#include "EnsembleViewer/shell/ContentBrowserItem.h"

namespace OvPanes {

OvRowStore::Change OvRowStore::upsert(ContentBrowserItem* item)
{
    Change change;
    if (item == nullptr || item->index < 0)
        return change;
    const auto position = static_cast<std::size_t>(item->index);
    // An item with index 5 arriving first makes six entries, 0 to 4 null until their items come.
    if (_entries.size() < position + 1)
        _entries.resize(position + 1, nullptr);
    ContentBrowserItem*& entry = _entries[position];
    if (entry == item)
        return change;
    change.replaced = entry;
    entry = item;
    change.changed = true;
    return change;
}

ContentBrowserItem* OvRowStore::at(std::int64_t position) const noexcept
{
    if (position < 0 || static_cast<std::uint64_t>(position) >= _entries.size())
        return nullptr;
    return _entries[static_cast<std::size_t>(position)];
}

} // namespace OvPanes
