#pragma once

#include "kvtcore/String.h"

#include <atomic>
#include <cstddef>

namespace KVTToolkit {

// A text held once for every holder of the same value: property names,
// categories, types and units repeat across the elements of a document (and
// across documents), so each holder keeps a pointer and the table one copy.
// The copy lives while any holder does; the table is shared by every thread.
class KVTSharedText {
public:
    KVTSharedText() noexcept = default;
    explicit KVTSharedText(const KVTCore::KVTString& text);
    KVTSharedText(const KVTSharedText& other) noexcept;
    KVTSharedText(KVTSharedText&& other) noexcept : _entry(other._entry) { other._entry = nullptr; }
    KVTSharedText& operator=(const KVTSharedText& other) noexcept;
    KVTSharedText& operator=(KVTSharedText&& other) noexcept;
    KVTSharedText& operator=(const KVTCore::KVTString& text);
    ~KVTSharedText();

    // The empty string when none is held.
    const KVTCore::KVTString& text() const noexcept { return _entry ? _entry->text : _None(); }

    // The held entry (null for the empty text): equal texts share one, so
    // it stands for the text in comparisons and hashes.
    const void* identity() const noexcept { return _entry; }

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
    };

private:
    static const KVTCore::KVTString& _None() noexcept;
    void _release() noexcept;

    // In the table; null for the empty text.
    Entry* _entry = nullptr;
};

} // namespace KVTToolkit
