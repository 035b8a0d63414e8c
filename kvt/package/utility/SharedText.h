#pragma once

#include "kvtcore/String.h"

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
    KVTSharedText& operator=(const KVTSharedText& other) noexcept;
    KVTSharedText& operator=(const KVTCore::KVTString& text);
    ~KVTSharedText();

    // The empty string when none is held.
    const KVTCore::KVTString& text() const noexcept;

    // Texts the table holds now (for checks).
    static std::size_t Held();

    // A text of the table with the number of its holders.
    struct Entry;

private:
    void _release() noexcept;

    // In the table; null for the empty text.
    Entry* _entry = nullptr;
};

} // namespace KVTToolkit
