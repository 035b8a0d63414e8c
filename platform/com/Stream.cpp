#include "platform/com/Stream.h"

#include "platform/com/ClassRegistry.h"

#include <algorithm>
#include <cstring>

KVTMemoryStream::KVTMemoryStream(std::string bytes) : _bytes(std::move(bytes)) {}

KVTMemoryStream::KVTMemoryStream(const void* bytes, std::size_t count) noexcept
    : _view(bytes != nullptr ? static_cast<const char*>(bytes) : ""), _viewSize(bytes != nullptr ? count : 0)
{
}

HRESULT KVTMemoryStream::Read(void* buffer, ULONG bytes, ULONG* read)
{
    if (read != nullptr)
        *read = 0;
    if (buffer == nullptr && bytes != 0)
        return STG_E_INVALIDPOINTER;
    const std::size_t left = _position < size() ? size() - _position : 0;
    const std::size_t count = std::min<std::size_t>(bytes, left);
    if (count != 0)
        std::memcpy(buffer, _data() + _position, count);
    _position += count;
    if (read != nullptr)
        *read = static_cast<ULONG>(count);
    return count < bytes ? S_FALSE : S_OK;
}

HRESULT KVTMemoryStream::Write(const void* buffer, ULONG bytes, ULONG* written)
{
    if (written != nullptr)
        *written = 0;
    if (_view != nullptr)
        return STG_E_ACCESSDENIED;
    if (buffer == nullptr && bytes != 0)
        return STG_E_INVALIDPOINTER;
    try {
        if (_bytes.size() < _position + bytes)
            _bytes.resize(_position + bytes);
    } catch (...) {
        return STG_E_MEDIUMFULL;
    }
    if (bytes != 0)
        std::memcpy(_bytes.data() + _position, buffer, bytes);
    _position += bytes;
    if (written != nullptr)
        *written = bytes;
    return S_OK;
}

HRESULT KVTMemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    LONGLONG base = 0;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(_position); break;
    case STREAM_SEEK_END: base = static_cast<LONGLONG>(size()); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG place = 0;
    if (__builtin_add_overflow(base, move.QuadPart, &place) || place < 0)
        return STG_E_INVALIDFUNCTION;
    _position = static_cast<std::size_t>(place);
    if (position != nullptr)
        position->QuadPart = static_cast<ULONGLONG>(place);
    return S_OK;
}

HRESULT KVTMemoryStream::SetSize(ULARGE_INTEGER size)
{
    if (_view != nullptr)
        return STG_E_ACCESSDENIED;
    try {
        _bytes.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (...) {
        return STG_E_MEDIUMFULL;
    }
    return S_OK;
}

HRESULT KVTMemoryStream::Stat(STATSTG* statistics, DWORD flags)
{
    if (statistics == nullptr)
        return STG_E_INVALIDPOINTER;
    if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME)
        return STG_E_INVALIDFLAG;
    *statistics = STATSTG{};
    statistics->type = STGTY_STREAM;
    statistics->cbSize.QuadPart = size();
    if (flags == STATFLAG_DEFAULT) {
        // A memory stream has no name: the empty one.
        statistics->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR)));
        if (statistics->pwcsName == nullptr)
            return STG_E_INSUFFICIENTMEMORY;
        statistics->pwcsName[0] = 0;
    }
    return S_OK;
}

HRESULT KVTMemoryStream::Clone(IStream** out)
{
    if (out == nullptr)
        return STG_E_INVALIDPOINTER;
    *out = nullptr;
    KVTMemoryStream* copy = nullptr;
    try {
        copy = KVTComObject<IStream>::Create<KVTMemoryStream>(std::string(_data(), size()));
    } catch (...) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    if (copy == nullptr)
        return STG_E_INSUFFICIENTMEMORY;
    copy->_position = _position;
    *out = copy;
    return S_OK;
}

HRESULT KVTScriptedStream::Read(void* buffer, ULONG bytes, ULONG* read)
{
    calls.push_back("Read " + std::to_string(bytes));
    if (reads.empty())
        return KVTMemoryStream::Read(buffer, bytes, read);
    const Step step = reads.front();
    reads.pop_front();
    if (read != nullptr)
        *read = 0;
    if (FAILED(step.result))
        return step.result;
    ULONG asked = std::min(bytes, step.limit);
    if (step.result == S_FALSE && asked == bytes && bytes != 0)
        --asked;
    ULONG got = 0;
    const HRESULT hr = KVTMemoryStream::Read(buffer, asked, &got);
    if (read != nullptr)
        *read = got;
    if (FAILED(hr))
        return hr;
    return got < bytes ? S_FALSE : S_OK;
}

HRESULT KVTScriptedStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    calls.push_back("Seek " + std::to_string(origin) + " " + std::to_string(move.QuadPart));
    if (!seeks.empty()) {
        const Step step = seeks.front();
        seeks.pop_front();
        if (FAILED(step.result))
            return step.result;
    }
    return KVTMemoryStream::Seek(move, origin, position);
}

HRESULT KVTScriptedStream::Stat(STATSTG* statistics, DWORD flags)
{
    calls.push_back("Stat");
    if (!stats.empty()) {
        const Step step = stats.front();
        stats.pop_front();
        if (FAILED(step.result))
            return step.result;
    }
    const HRESULT hr = KVTMemoryStream::Stat(statistics, flags);
    if (SUCCEEDED(hr) && reportsSize)
        statistics->cbSize.QuadPart = reportedSize;
    return hr;
}
