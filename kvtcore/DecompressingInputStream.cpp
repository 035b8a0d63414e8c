/*
 * Inflates raw deflate data from a source stream as callers ask for it. read() inflates straight
 * into the caller's buffer; when that comes back full, output the inflater still holds goes into
 * an overflow block, which later reads empty first. available() cannot count without inflating, so
 * it fills that same block ahead of time. Both paths share _morePending, which tells whether to
 * ask the inflater again before taking new input, and _finished, which stops them once the deflate
 * stream has ended.
 */
#include "kvtcore/DecompressingInputStream.h"

#include "kvtcore/Exception.h"
#include "kvtcore/zip/FailedEntry.h"

#include <cstring>
#include <new>

#define KVT_SOURCE_UNIT L"kvtcore/DecompressingInputStream"

namespace KVTCore {

namespace {

// Raises zlib's result, noted: an archive's reader tells it as the zip
// layer does.
[[noreturn]] void throwInflateError(int result)
{
    const wchar_t* message = result == Z_STREAM_ERROR ? L"ZLIB stream error occured"
                             : result == Z_DATA_ERROR ? L"ZLIB data error occured"
                             : result == Z_MEM_ERROR  ? L"ZLIB memory error occured"
                             : result == Z_BUF_ERROR  ? L"ZLIB buffer error occured"
                                                      : L"Unexpected ZLIB error occured";
    const KVTIOException e(message, "KVTCore::KVTDecompressingInputStream::read", KVT_THROW_UNIT, __LINE__);
    KVTNoteFailedResult(e, result);
    throw e;
}

// zlib counts in 32 bits; one read never asks for more than this.
constexpr std::size_t MaximumRequest = 1u << 30;

} // namespace

KVTDecompressingInputStream::KVTDecompressingInputStream(KVTInputStream* source,
                                                         bool own) noexcept
    : _source(source, own)
{
    // Null zalloc, zfree and opaque make zlib use its default allocator, and next_in and avail_in
    // must be set before inflateInit2 looks at them.
    std::memset(&_inflater, 0, sizeof(_inflater));
    // Raw deflate: no zlib header, 32 KB window.
    _started = source != nullptr && inflateInit2(&_inflater, -MAX_WBITS) == Z_OK;
}

KVTDecompressingInputStream::~KVTDecompressingInputStream()
{
    if (_started)
        inflateEnd(&_inflater);
    delete[] _input;
    delete[] _overflow;
}

void KVTDecompressingInputStream::_requireStarted(const char* function) const
{
    if (!_started) {
        throw KVTIOException(L"Decompression stream failed to initialize", function,
                             KVT_THROW_UNIT, __LINE__);
    }
}

std::size_t KVTDecompressingInputStream::available()
{
    _requireStarted("KVTCore::KVTDecompressingInputStream::available");
    if (_overflowPending == 0 && !_finished)
        _lookAhead();
    // Only bytes already inflated are promised: a deflate stream may end in
    // blocks that hold nothing more.
    return _overflowPending;
}

void KVTDecompressingInputStream::_lookAhead()
{
    _allocateOverflow();
    std::size_t produced = 0;
    _morePending = _inflateSome(_overflow, OverflowBytes, produced);
    _overflowPending = static_cast<std::uint32_t>(produced);
    _overflowPosition = 0;
}

void KVTDecompressingInputStream::_readSource(std::size_t request)
{
    // A first request of 5000 allocates 5000 bytes, a later one of 6000 doubles that to 10000, and
    // one of 3 MB stops at MaximumInputBytes. Further large requests then find no greater capacity
    // and keep the block.
    if (_input == nullptr || _inputCapacity < request) {
        std::size_t capacity = 2 * static_cast<std::size_t>(_inputCapacity);
        if (capacity < MinimumInputBytes)
            capacity = MinimumInputBytes;
        if (capacity < request)
            capacity = request;
        if (capacity > MaximumInputBytes)
            capacity = MaximumInputBytes;
        if (_input == nullptr || capacity > _inputCapacity) {
            unsigned char* block = new (std::nothrow) unsigned char[capacity];
            if (block != nullptr) {
                // The old block goes only once the new one exists, so a failed growth reads on
                // with the smaller block. No unread input is lost, since _inflateSome comes here
                // only with avail_in at 0.
                delete[] _input;
                _input = block;
                _inputCapacity = static_cast<std::uint32_t>(capacity);
            } else if (_input == nullptr) {
                KVT_THROW(KVTMemoryException, L"Failed to allocate input buffer",
                          "KVTCore::KVTDecompressingInputStream::read");
            }
        }
    }
    std::size_t count = _source.get()->read(_input, _inputCapacity);
    // zlib would read past the block if the source reported more than it was asked for.
    if (count > _inputCapacity)
        count = _inputCapacity;
    _inflater.next_in = _input;
    _inflater.avail_in = static_cast<uInt>(count);
}

void KVTDecompressingInputStream::_allocateOverflow()
{
    if (_overflow == nullptr) {
        _overflow = new (std::nothrow) unsigned char[OverflowBytes];
        if (_overflow == nullptr) {
            KVT_THROW(KVTMemoryException, L"Failed to allocate buffer",
                      "KVTCore::KVTDecompressingInputStream::read");
        }
    }
}

// Called right after a full buffer for the caller. Finding nothing is normal here: inflate then
// gives Z_BUF_ERROR, avail_out stays at OverflowBytes and the pending count becomes 0.
void KVTDecompressingInputStream::_inflateOverflow()
{
    _allocateOverflow();
    _inflater.next_out = _overflow;
    _inflater.avail_out = OverflowBytes;
    // Any error shows on the next read, which inflates again.
    int result = inflate(&_inflater, Z_SYNC_FLUSH);
    if (result == Z_STREAM_END)
        _finished = true;
    else
        _morePending = _inflater.avail_out == 0;
    _overflowPending = OverflowBytes - _inflater.avail_out;
    _overflowPosition = 0;
}

bool KVTDecompressingInputStream::_inflateSome(unsigned char* out, std::size_t bytes, std::size_t& produced)
{
    // Returning 0 means the end, so go on until the inflater gives at least
    // one byte or the deflate stream ends.
    for (;;) {
        // New input overwrites the block from its start, so it is read only when the old is used
        // up. While _morePending is set the source is left alone, since held output may satisfy
        // the call without it.
        if (!_morePending && _inflater.avail_in == 0) {
            _readSource(bytes);
            if (_inflater.avail_in == 0) {
                KVT_THROW(KVTIOException, L"Compressed data is truncated",
                          "KVTCore::KVTDecompressingInputStream::read");
            }
        }

        _inflater.next_out = out;
        _inflater.avail_out = static_cast<uInt>(bytes);
        int result = inflate(&_inflater, Z_SYNC_FLUSH);
        if (result == Z_BUF_ERROR && _morePending && _inflater.avail_out == bytes) {
            // The output had come back exactly full and nothing more was
            // held: the inflater needs input.
            _morePending = false;
            continue;
        }
        if (result == Z_STREAM_END)
            _finished = true;
        else if (result != Z_OK)
            throwInflateError(result);

        produced = bytes - _inflater.avail_out;
        // Z_STREAM_END gives false even for a full buffer, as nothing can follow.
        if (produced != 0 || _finished)
            return result == Z_OK && _inflater.avail_out == 0;
        _morePending = false;
    }
}

std::size_t KVTDecompressingInputStream::read(void* buffer, std::size_t bytes)
{
    _requireStarted("KVTCore::KVTDecompressingInputStream::read");

    // Overflow goes out before _finished is looked at, since the stream may have ended while
    // filling it. The count may fall short of the request: with 100 bytes pending, a read of 500
    // returns 100.
    if (_overflowPending != 0) {
        std::size_t count = bytes < _overflowPending ? bytes : _overflowPending;
        std::memcpy(buffer, _overflow + _overflowPosition, count);
        _overflowPosition += static_cast<std::uint32_t>(count);
        _overflowPending -= static_cast<std::uint32_t>(count);
        return count;
    }
    if (_finished || bytes == 0)
        return 0;
    // Without the cap the cast to uInt would drop high bits: a request of 4294967296 bytes would
    // become 0. The caller gets a short count and reads on.
    if (bytes > MaximumRequest)
        bytes = MaximumRequest;

    std::size_t produced = 0;
    // A full buffer: the inflater may hold more output.
    if (_inflateSome(static_cast<unsigned char*>(buffer), bytes, produced))
        _inflateOverflow();
    else
        _morePending = false;
    return produced;
}

long KVTDecompressingInputStream::seek(int, long)
{
    KVT_THROW(KVTNotImplementedException, L"Seeking not permitted on this stream",
              "KVTCore::KVTDecompressingInputStream::seek");
}

} // namespace KVTCore
