#pragma once

#include "kvtcore/CoreMemory.h"

#include <cstddef>
#include <utility>

namespace KVTCore {

// Owning pointer to one heap object or to a heap array: keeps a buffer or an
// object alive across a throw and releases it, with the matching form of
// delete, when it goes out of scope.
//
//   KVTPointer<wchar_t> buffer(new wchar_t[n], true);
//   KVTPointer<KVTInputStream> stream(resource.getInputStream(false));
template <class T>
class KVTPointer : public virtual KVTCoreMemory {
public:
    KVTPointer() noexcept = default;
    explicit KVTPointer(T* pointer, bool isArray = false) noexcept
        : _pointer(pointer), _isArray(isArray) {}

    KVTPointer(const KVTPointer&) = delete;
    KVTPointer& operator=(const KVTPointer&) = delete;

    KVTPointer(KVTPointer&& other) noexcept : _pointer(other._pointer), _isArray(other._isArray)
    {
        other._pointer = nullptr;
        other._isArray = false;
    }

    KVTPointer& operator=(KVTPointer&& other) noexcept
    {
        if (this != &other) {
            bool isArray = other._isArray;
            reset(other.release(), isArray);
        }
        return *this;
    }

    ~KVTPointer() override { _free(); }

    T* get() const noexcept { return _pointer; }
    bool isArray() const noexcept { return _isArray; }
    explicit operator bool() const noexcept { return _pointer != nullptr; }

    T* operator->() const noexcept { return _pointer; }
    T& operator*() const noexcept { return *_pointer; }
    T& operator[](std::size_t index) const noexcept { return _pointer[index]; }

    // Releases what is held, then holds the given pointer.
    void reset(T* pointer = nullptr, bool isArray = false) noexcept
    {
        if (pointer == _pointer) {
            _isArray = isArray;
            return;
        }
        _free();
        _pointer = pointer;
        _isArray = isArray;
    }

    // Hands the held pointer to the caller, who then owns it.
    T* release() noexcept
    {
        T* pointer = _pointer;
        _pointer = nullptr;
        _isArray = false;
        return pointer;
    }

private:
    void _free() noexcept
    {
        T* pointer = _pointer;
        _pointer = nullptr;
        if (_isArray)
            delete[] pointer;
        else
            delete pointer;
        _isArray = false;
    }

    T* _pointer = nullptr;
    bool _isArray = false;
};

} // namespace KVTCore
