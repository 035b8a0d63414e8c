// Counts a COM stream as two numbers, the position and the bytes still available, whose sum stays
// the length while reads and seeks move the border between them. attach sets both, and read and
// seek turn stream failures into exceptions. If the stream could not state its length, reads and
// seeks still work but are neither limited nor reported, and available throws the failure attach
// kept.
#define KVT_SOURCE_UNIT L"EnsembleViewer/documents/EnsembleIStreamInputStream"

#include "EnsembleViewer/documents/EnsembleIStreamInputStream.h"

#include "kvtcore/Exception.h"
#include "platform/com/ClassRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KVTCore {

EnsembleIStreamInputStream::EnsembleIStreamInputStream(bool lengthFromCaller,
                                                       IDocumentProgressCallback* progress) noexcept
    : _lengthFromCaller(lengthFromCaller), _progress(progress)
{
}

EnsembleIStreamInputStream::~EnsembleIStreamInputStream()
{
    if (_stream != nullptr)
        _stream->Release();
}

// Both refusals come before any change, so a refused attach leaves the earlier stream and its
// counts in place.
void EnsembleIStreamInputStream::attach(std::uint32_t length, IStream* stream)
{
    static constexpr const char* function = "KVTCore::EnsembleIStreamInputStream::attach";
    if (stream == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"No IStream provided", function);
    if (_lengthFromCaller && length == 0)
        KVT_THROW(KVTInvalidArgumentException, L"Stream length not provided", function);
    _position = 0;
    _available = 0;
    _statResult = S_OK;
    if (_lengthFromCaller) {
        _available = length;
    } else {
        STATSTG statistics{};
        // A failure is kept in _statResult instead of thrown: attach succeeds, and the error comes
        // out when available is asked.
        _statResult = stream->Stat(&statistics, STATFLAG_NONAME);
        if (statistics.pwcsName != nullptr)
            CoTaskMemFree(statistics.pwcsName);
        if (SUCCEEDED(_statResult))
            _available = static_cast<std::uint32_t>(statistics.cbSize.QuadPart & 0xFFFFFFFFu);
    }
    // The new reference is taken before the old one is dropped, so attaching the stream already
    // held cannot free it in between.
    stream->AddRef();
    if (_stream != nullptr)
        _stream->Release();
    _stream = stream;
    // Below every percentage, so that a first report of 0 still gets through.
    _reported = -1;
}

std::size_t EnsembleIStreamInputStream::available()
{
    static constexpr const char* function = "KVTCore::EnsembleIStreamInputStream::available";
    if (_stream == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"No stream currently attached", function);
    if (!_lengthFromCaller && FAILED(_statResult)) {
        if (_statResult == STG_E_INSUFFICIENTMEMORY)
            KVT_THROW(KVTMemoryException, L"Insufficient Memory", function);
        throw _hResultToException(_statResult);
    }
    return _available;
}

std::size_t EnsembleIStreamInputStream::read(void* buffer, std::size_t bytes)
{
    static constexpr const char* function = "KVTCore::EnsembleIStreamInputStream::read";
    if (_stream == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"No file currently attached", function);
    // Bytes past the stated length are not the package's.
    std::size_t asked = std::min<std::size_t>(bytes, std::numeric_limits<ULONG>::max());
    // With 100 bytes left, a request for 4096 asks the stream for 100.
    if (_counted())
        asked = std::min<std::size_t>(asked, _available);
    // At the end of the known length the stream is not called at all; the report makes an empty
    // stream show 100.
    if (asked == 0) {
        if (_counted())
            _report();
        return 0;
    }
    ULONG got = 0;
    const HRESULT hr = _stream->Read(buffer, static_cast<ULONG>(asked), &got);
    // S_FALSE counts as a failed read here, while S_OK with fewer bytes than asked is accepted and
    // counted as it is.
    if (hr == S_FALSE)
        KVT_THROW(KVTIOException, L"The data could not be read from the stream object", function);
    if (hr != S_OK)
        throw _hResultToException(hr);
    // Held to what was asked, so that the subtraction from _available cannot wrap below zero.
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(got, asked));
    if (_counted()) {
        _available -= count;
        _position += count;
        _report();
    }
    return count;
}

long EnsembleIStreamInputStream::seek(int origin, long offset)
{
    static constexpr const char* function = "KVTCore::EnsembleIStreamInputStream::seek";
    if (_stream == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"No stream is currently attached", function);
    const long before = static_cast<long>(_position);
    LARGE_INTEGER move{static_cast<LONGLONG>(offset)};
    ULARGE_INTEGER place{0};
    const HRESULT hr = _stream->Seek(move, static_cast<DWORD>(origin), &place);
    if (FAILED(hr)) {
        if (hr == STG_E_INVALIDFUNCTION)
            KVT_THROW(KVTInvalidArgumentException, L"Invalid offset specified", function);
        throw _hResultToException(hr);
    }
    // With position 30 and 70 available, a seek that lands at 250 gives position 100 and 0
    // available; one that lands at 10 gives 10 and 90.
    if (_counted()) {
        // The new place within the known length, wherever the stream says it is.
        const std::uint64_t length = static_cast<std::uint64_t>(_position) + _available;
        const std::uint64_t at = std::min<std::uint64_t>(place.QuadPart, length);
        _position = static_cast<std::uint32_t>(at);
        _available = static_cast<std::uint32_t>(length - at);
    } else {
        _position = static_cast<std::uint32_t>(std::min<ULONGLONG>(place.QuadPart, 0xFFFFFFFFu));
    }
    return before;
}

// Shares are rounded up: 1 byte of 1000 reports 1, and 991 of 1000 already reports 100. An equal
// percentage is reported again; a lower one, after a seek back, is dropped.
void EnsembleIStreamInputStream::_report() noexcept
{
    if (_progress == nullptr)
        return;
    const double total = static_cast<double>(_position) + static_cast<double>(_available);
    // Nothing at all to read counts as all of it read.
    const double share = total == 0 ? 100.0 : std::ceil(static_cast<double>(_position) / total * 100.0);
    const std::int32_t percent = std::clamp(static_cast<std::int32_t>(share), 0, 100);
    if (percent < _reported)
        return;
    _reported = percent;
    _progress->progress(percent);
}

// Returns the exception for the caller to throw. Codes without a case here keep the general
// message, so available tests for lack of memory before it calls this.
KVTIOException EnsembleIStreamInputStream::_hResultToException(HRESULT code) noexcept
{
    static constexpr const char* function = "KVTCore::EnsembleIStreamInputStream::_hResultToException";
    const wchar_t* message = L"Unknown error";
    switch (code) {
    case STG_E_INVALIDPOINTER:
    case STG_E_INVALIDFLAG:
    case STG_E_REVERTED:
    case STG_E_ACCESSDENIED: message = L"IStream error"; break;
    case E_PENDING:
        message = L"Asynchronous storage only: Part or all of the data to be read is currently unavailable";
        break;
    default: break;
    }
    return KVTIOException(message, function, KVT_THROW_UNIT, __LINE__);
}

} // namespace KVTCore
