#pragma once

namespace KVTCore {

// Empty common base of every concrete core class. Every class derives from it
// virtually, so a class with several core bases still has exactly one.
class KVTCoreMemory {
public:
    virtual ~KVTCoreMemory() = default;
};

} // namespace KVTCore
