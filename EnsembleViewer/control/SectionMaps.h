#pragma once

// The two maps of the open document's sections. Each is a lock and a map at
// once: a user locks the map itself around every read or change (loading
// threads fill and empty them). The sections are the document's.

#include "EnsembleViewer/shell/ModuleMessages.h"
#include "kvtcore/String.h"
#include "kvtcore/Synchronization.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

class OvSection;

// A map that counts its changes, so what is derived from it (places,
// counts) is kept until it changes instead of recounted per question.
// Every change goes through these members.
template <class Base>
class OvCountedMap : public Base {
public:
    template <class... Args>
    auto emplace(Args&&... args)
    {
        ++_changes;
        return Base::emplace(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto emplace_hint(Args&&... args)
    {
        ++_changes;
        return Base::emplace_hint(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto insert(Args&&... args)
    {
        ++_changes;
        return Base::insert(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto erase(Args&&... args)
    {
        ++_changes;
        ++_removals;
        return Base::erase(std::forward<Args>(args)...);
    }
    void clear() noexcept
    {
        ++_changes;
        ++_removals;
        Base::clear();
    }
    std::uint64_t changes() const noexcept { return _changes; }
    // Raised by every change that may take an entry out: an iterator kept
    // while it stands still points at its entry.
    std::uint64_t removals() const noexcept { return _removals; }

private:
    std::uint64_t _changes = 0;
    std::uint64_t _removals = 0;
};

// By the section's name.
class SectionMap : public KVTCore::KVTThreadMutex,
                   public OvCountedMap<std::map<KVTCore::KVTString, OvSection*>> {
public:
    // The graphic sections (type readable, not data): the script
    // collection's count. Under the map's lock.
    int graphicCount();
    // The entry of an identifier, end() for none. The panes look sections
    // up in the order they were made ready, mostly their names' order: the
    // entry after the one found last is tried first. Under the map's lock.
    iterator findNamed(const KVTCore::KVTString& id)
    {
        if (_foundAt == removals()) {
            const auto next = std::next(_found);
            if (next != end() && next->first == id)
                return _found = next;
        }
        const auto at = find(id);
        if (at != end()) {
            _found = at;
            _foundAt = removals();
        }
        return at;
    }
    // The entry after the one found last when it holds these units, else
    // end(): what findNamed tries first, asked before any key is made.
    iterator nextNamed(const wchar_t* units, std::size_t count)
    {
        if (_foundAt == removals()) {
            const auto next = std::next(_found);
            if (next != end() && next->first.holdsUnits(units, count))
                return _found = next;
        }
        return end();
    }

private:
    std::uint64_t _counted = ~std::uint64_t{0};
    int _graphics = 0;
    iterator _found{};
    std::uint64_t _foundAt = ~std::uint64_t{0};
};

// The first place of each section, sorted by the section: one block for
// every section of a document, made again whenever the document changes.
template <class Place>
class OvFirstPlaces {
public:
    void clear() noexcept { _rows.clear(); }
    void reserve(std::size_t count) { _rows.reserve(count); }
    // Places in the order they stand; seal() then keeps each section's first.
    void add(OvSection* section, Place place) { _rows.emplace_back(section, place); }
    void seal()
    {
        const auto bySection = [](const Row& a, const Row& b) { return std::less<OvSection*>()(a.first, b.first); };
        std::stable_sort(_rows.begin(), _rows.end(), bySection);
        _rows.erase(std::unique(_rows.begin(), _rows.end(),
                                [](const Row& a, const Row& b) { return a.first == b.first; }),
                    _rows.end());
    }
    const Place* find(OvSection* section) const noexcept
    {
        const auto at = std::lower_bound(_rows.begin(), _rows.end(), section, [](const Row& row, OvSection* one) {
            return std::less<OvSection*>()(row.first, one);
        });
        return at != _rows.end() && at->first == section ? &at->second : nullptr;
    }

private:
    using Row = std::pair<OvSection*, Place>;
    std::vector<Row> _rows;
};

// Where each section stands in display order among its kind: graphic
// (type readable, not data) or data; a section whose type cannot be read
// stands nowhere.
struct OvSectionPlaces {
    std::vector<OvSection*> graphics;
    std::vector<OvSection*> data;
    // The first place of each section: data or not, and its index.
    OvFirstPlaces<std::pair<bool, std::int32_t>> at;
};

// By plot order (ties in arrival order): the display order.
class OrderedSectionMap : public KVTCore::KVTThreadMutex,
                          public OvCountedMap<std::multimap<double, OvSection*, OvPlotOrderLess>> {
public:
    // Made again after a change only. Under the map's lock.
    const OvSectionPlaces& places();
    // The section at a position in display order, null past the end; and
    // the first position of a section, -1 for none. Both by index, made
    // again after a change only. Under the map's lock.
    OvSection* at(std::size_t position)
    {
        index();
        return position < _inOrder.size() ? _inOrder[position] : nullptr;
    }
    int positionOf(OvSection* section)
    {
        index();
        const int* found = _positions.find(section);
        return found != nullptr ? *found : -1;
    }

private:
    void index()
    {
        if (_indexed == changes())
            return;
        _inOrder.clear();
        _positions.clear();
        _inOrder.reserve(size());
        _positions.reserve(size());
        for (const auto& [order, one] : *this) {
            _positions.add(one, static_cast<int>(_inOrder.size()));
            _inOrder.push_back(one);
        }
        _positions.seal();
        _indexed = changes();
    }

    std::uint64_t _placed = ~std::uint64_t{0};
    OvSectionPlaces _places;
    std::uint64_t _indexed = ~std::uint64_t{0};
    std::vector<OvSection*> _inOrder;
    OvFirstPlaces<int> _positions;
};

// Holds a map's lock for a scope.
template <class Map>
class OvSectionMapLock {
public:
    explicit OvSectionMapLock(Map& map) : _map(map) { _map.lock(); }
    OvSectionMapLock(const OvSectionMapLock&) = delete;
    OvSectionMapLock& operator=(const OvSectionMapLock&) = delete;
    ~OvSectionMapLock() { _map.unlock(); }

private:
    Map& _map;
};
