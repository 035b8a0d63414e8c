#include "kvtcore/UUID.h"

#include "kvtcore/Exception.h"

#include <new>

#define KVT_SOURCE_UNIT L"kvtcore/UUID"

namespace KVTCore {

void KVTUUIDImpl::Squeeze(const std::uint8_t bytes[16], KVTString& text)
{
    char squeezed[23] = {};
    std::size_t count = KVTString::EncodeBase64(bytes, 16, squeezed, 22, false);
    squeezed[count] = '\0';
    text.assign(squeezed);
}

KVTUUID::~KVTUUID()
{
    delete _impl;
}

template <class Operation>
const KVTString& KVTUUID::_call(const char* function, Operation operation)
{
    if (_impl == nullptr) {
        _impl = new (std::nothrow) KVTUUIDImpl_Win32();
        if (_impl == nullptr)
            throw KVTMemoryException(L"Failed to initialize object", function, KVT_THROW_UNIT, __LINE__);
    }
    try {
        return operation(*_impl);
    } catch (const KVTNotImplementedException&) {
        delete _impl;
        _impl = nullptr;
        _impl = new (std::nothrow) KVTUUIDImpl_ANSI();
        if (_impl == nullptr)
            throw KVTMemoryException(L"Failed to initialize object", function, KVT_THROW_UNIT, __LINE__);
    }
    return operation(*_impl);
}

const KVTString& KVTUUID::uuid(bool squeezed)
{
    return _call("KVTCore::KVTUUID::uuid",
                 [squeezed](KVTUUIDImpl& impl) -> const KVTString& { return impl.uuid(squeezed); });
}

const KVTString& KVTUUID::next(bool squeezed)
{
    return _call("KVTCore::KVTUUID::next",
                 [squeezed](KVTUUIDImpl& impl) -> const KVTString& { return impl.next(squeezed); });
}

} // namespace KVTCore
