#pragma once

// The two maps of the open document's sections. Each is a lock and a map at
// once: a user locks the map itself around every read or change (loading
// threads fill and empty them). The sections are the document's.

#include "kvtcore/String.h"
#include "kvtcore/Synchronization.h"

#include <cmath>
#include <map>

class OvSection;

// By the section's name.
class SectionMap : public KVTCore::KVTThreadMutex, public std::map<KVTCore::KVTString, OvSection*> {};

// Plot orders with every NaN after every number and equal to another NaN,
// so the order stays strict and ties keep arrival order.
struct OvPlotOrderLess {
    bool operator()(double a, double b) const noexcept
    {
        if (std::isnan(a))
            return false;
        return std::isnan(b) || a < b;
    }
};

// By plot order (ties in arrival order): the display order.
class OrderedSectionMap : public KVTCore::KVTThreadMutex,
                          public std::multimap<double, OvSection*, OvPlotOrderLess> {};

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
