#pragma once

namespace KVTCore {

// A pointer to another object (a chained stream, a descriptor, a monitor)
// with its "own" flag: an owned object is deleted when the link is pointed
// elsewhere and when the link goes; one not owned is only let go.
template <class T>
class KVTOwnedLink {
public:
    explicit KVTOwnedLink(T* object = nullptr, bool own = false) noexcept
        : _object(object), _own(object != nullptr && own)
    {
    }
    ~KVTOwnedLink() { reset(); }
    KVTOwnedLink(const KVTOwnedLink&) = delete;
    KVTOwnedLink& operator=(const KVTOwnedLink&) = delete;

    void reset(T* object = nullptr, bool own = false) noexcept
    {
        if (_own && _object != object)
            delete _object;
        _object = object;
        _own = object != nullptr && own;
    }

    T* get() const noexcept { return _object; }
    bool owned() const noexcept { return _own; }

private:
    T* _object;
    bool _own;
};

} // namespace KVTCore
