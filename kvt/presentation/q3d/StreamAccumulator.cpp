/*
 * Moves bytes between callers and the block given by setInput or setOutput, optionally through
 * zlib. PutBytes and GetBytes treat an item as a unit: NeedMore means that the same request has to
 * be repeated once there is a new block. The holding buffer bridges blocks, with _pending and
 * _pendingCount marking its unread part: output that did not fit when writing, expanded bytes
 * short of a request when reading. Both directions share _remaining, the zlib state and the
 * holding buffer, so one accumulator serves one direction at a time.
 */
#include "kvt/presentation/q3d/StreamAccumulator.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// zlib counts in 32 bits: longer spans go in slices.
uInt slice(std::size_t count)
{
    return static_cast<uInt>(std::min<std::size_t>(count, UINT_MAX));
}

// _expand's answer when the compressed data ended before the request was
// complete; never leaves the accumulator.
constexpr int EndedEarly = -1;

} // namespace

Q3DStreamAccumulator::Q3DStreamAccumulator()
{
    std::memset(&_zlib, 0, sizeof(_zlib));
}

Q3DStreamAccumulator::~Q3DStreamAccumulator()
{
    _endZlib();
}

// _direction records which zlib state is live, so each successful init is matched by one end and a
// second call here does nothing.
void Q3DStreamAccumulator::_endZlib()
{
    if (_direction == Direction::Deflating)
        deflateEnd(&_zlib);
    else if (_direction == Direction::Inflating)
        inflateEnd(&_zlib);
    _direction = Direction::None;
    _compressionOn = false;
}

void Q3DStreamAccumulator::setInput(const unsigned char* data, std::size_t size)
{
    // The block is borrowed, not copied, and replaces the old one together with any unread tail. A
    // null block counts as empty whatever its size.
    _input = data;
    _output = nullptr;
    _remaining = data != nullptr ? size : 0;
}

void Q3DStreamAccumulator::setOutput(unsigned char* block, std::size_t size)
{
    _output = block;
    _input = nullptr;
    _remaining = block != nullptr ? size : 0;
}

void Q3DStreamAccumulator::_holdAtLeast(std::size_t capacity)
{
    // Pending bytes go to the front first, because callers write or append by offset from the
    // start. The ranges may overlap, hence memmove.
    if (_pendingCount != 0 && _pending != _holding.get())
        std::memmove(_holding.get(), _pending, _pendingCount);
    if (_holdingCapacity < capacity) {
        // The extra 1024 bytes spare a reallocation when requests grow slowly: asking for 100
        // allocates 1124.
        const std::size_t grown = capacity + 1024;
        std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
        if (_pendingCount != 0)
            std::memcpy(bigger.get(), _holding.get(), _pendingCount);
        _holding = std::move(bigger);
        _holdingCapacity = grown;
    }
    _pending = _holding.get();
}

void Q3DStreamAccumulator::_keepPending(const unsigned char* data, std::size_t count)
{
    // Dropping the old count first stops _holdAtLeast from preserving bytes that are about to be
    // replaced. The data must lie outside the holding buffer, which may be reallocated before the
    // copy.
    _pendingCount = 0;
    if (count == 0)
        return;
    _holdAtLeast(count);
    std::memcpy(_holding.get(), data, count);
    _pendingCount = count;
}

// Deflates data into the output block until it is all taken in or the block
// is full; consumed counts what zlib took. False on a zlib error.
bool Q3DStreamAccumulator::_deflate(const unsigned char* data, std::size_t count,
                                    std::size_t& consumed)
{
    consumed = 0;
    // Input may be taken in with no output produced, as zlib buffers internally; finishCompression
    // drains that later. Input and output space are both non-zero on each pass, so deflate can
    // make progress and Z_OK is the expected result.
    while (consumed < count && _remaining != 0) {
        _zlib.next_in = const_cast<unsigned char*>(data + consumed);
        _zlib.avail_in = slice(count - consumed);
        _zlib.next_out = _output;
        _zlib.avail_out = slice(_remaining);
        const uInt before = _zlib.avail_out;
        if (deflate(&_zlib, Z_NO_FLUSH) != Z_OK)
            return false;
        const std::size_t produced = before - _zlib.avail_out;
        consumed = static_cast<std::size_t>(_zlib.next_in - data);
        _totalWritten += produced;
        _output += produced;
        _remaining -= produced;
    }
    return true;
}

int Q3DStreamAccumulator::flushPending()
{
    while (_pendingCount != 0) {
        if (_remaining == 0)
            return Q3DStatus::NeedMore;
        // While compressing, pending bytes are still uncompressed and have yet to pass through
        // zlib; otherwise they are copied as they stand.
        if (_compressionOn) {
            std::size_t consumed = 0;
            if (!_deflate(_pending, _pendingCount, consumed))
                return Q3DStatus::Failed;
            _pending += consumed;
            _pendingCount -= consumed;
        } else {
            // Already counted in the total when it was put.
            const std::size_t n = std::min(_pendingCount, _remaining);
            std::memcpy(_output, _pending, n);
            _output += n;
            _remaining -= n;
            _pending += n;
            _pendingCount -= n;
        }
    }
    return Q3DStatus::Done;
}

int Q3DStreamAccumulator::PutBytes(const void* data, std::size_t count)
{
    if (count == 0)
        return Q3DStatus::Done;
    // Bytes held back from an earlier item go out first, so the order holds
    // even when the toolkit did not flush them.
    if (const int status = flushPending(); status != Q3DStatus::Done)
        return status;
    // Nothing of this item has been taken yet, so the caller can repeat the whole call. Past this
    // point the item is accepted in full, and what does not fit is held back.
    if (_remaining == 0 || _output == nullptr)
        return Q3DStatus::NeedMore;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (_compressionOn) {
        std::size_t fed = 0;
        if (!_deflate(bytes, count, fed))
            return Q3DStatus::Failed;
        if (fed < count)
            _keepPending(bytes + fed, count - fed);
        return Q3DStatus::Done;
    }
    // The whole item is counted at once: with 10 bytes and room for 4, the total grows by 10, 4
    // are copied and 6 wait for flushPending. When compressing, the total counts zlib's output
    // instead.
    _totalWritten += count;
    const std::size_t n = std::min(count, _remaining);
    std::memcpy(_output, bytes, n);
    _output += n;
    _remaining -= n;
    if (n < count)
        _keepPending(bytes + n, count - n);
    return Q3DStatus::Done;
}

int Q3DStreamAccumulator::GetBytes(void* buffer, std::size_t count)
{
    if (count == 0)
        return Q3DStatus::Done;
    auto* out = static_cast<unsigned char*>(buffer);
    if (_pendingCount >= count) {
        std::memcpy(out, _pending, count);
        _pending += count;
        _pendingCount -= count;
        return Q3DStatus::Done;
    }
    if (_compressionOn) {
        // The end of the compressed data may cut a request in two: the rest
        // comes from the uncompressed input behind it.
        if (const int status = _expand(out, count); status != EndedEarly)
            return status;
    }
    const std::size_t input = _input != nullptr ? _remaining : 0;
    // Nothing is consumed when the bytes fall short, so the request can be repeated whole. With 3
    // pending and 4 in the block, a request for 8 records 8 in _needed.
    if (_pendingCount + input < count) {
        _needed = count;
        return Q3DStatus::NeedMore;
    }
    const std::size_t held = _pendingCount;
    if (held != 0)
        std::memcpy(out, _pending, held);
    std::memcpy(out + held, _input, count - held);
    _input += count - held;
    _remaining -= count - held;
    _pendingCount = 0;
    _pending = _holding.get();
    _needed = 0;
    return Q3DStatus::Done;
}

// Inflates toward one request: Done with the request complete; EndedEarly
// when the compressed data ended first (what it gave is pending, compression
// is off); NeedMore when the input ran out first.
int Q3DStreamAccumulator::_expand(unsigned char* buffer, std::size_t count)
{
    if (_input == nullptr || _remaining == 0)
        return Q3DStatus::NeedMore;
    const std::size_t held = _pendingCount;
    // Without pending bytes zlib writes straight into the caller's buffer;
    // with them, into the holding buffer behind them.
    unsigned char* target = buffer;
    // Pending bytes stay in the holding buffer until the request is complete, so that an
    // interrupted request loses nothing.
    if (held != 0) {
        _holdAtLeast(count);
        target = _holding.get() + held;
    }
    std::size_t produced = 0;
    bool ended = false;
    while (held + produced < count && _remaining != 0) {
        _zlib.next_in = const_cast<unsigned char*>(_input);
        _zlib.avail_in = slice(_remaining);
        _zlib.next_out = target + produced;
        // Output is capped at what the request still lacks; zlib keeps the rest of its state for
        // the next call.
        _zlib.avail_out = slice(count - held - produced);
        const uInt outBefore = _zlib.avail_out;
        const int result = inflate(&_zlib, Z_NO_FLUSH);
        const std::size_t consumed = static_cast<std::size_t>(_zlib.next_in - _input);
        _input += consumed;
        _remaining -= consumed;
        produced += outBefore - _zlib.avail_out;
        if (result == Z_STREAM_END) {
            ended = true;
            // Cleared before inflateEnd so that _endZlib will not end the same state again. Input
            // behind the compressed data stays unread in the block.
            _direction = Direction::None;
            _compressionOn = false;
            if (inflateEnd(&_zlib) != Z_OK)
                return Q3DStatus::Failed;
            break;
        }
        // A preset dictionary cannot be supplied: as bad as damaged data.
        if (result != Z_OK)
            return Q3DStatus::Failed;
    }
    // Tested before ended: a request completed by the last compressed bytes is simply Done.
    if (held + produced == count) {
        if (held != 0) {
            std::memcpy(buffer, _holding.get(), count);
            _pendingCount = 0;
            _pending = _holding.get();
        }
        return Q3DStatus::Done;
    }
    // The partial result is saved, because its input is already consumed. With 3 held and 2
    // produced for a request of 8, 5 stay pending and the next call inflates 3 more. The caller's
    // buffer may hold partial data until Done.
    if (held == 0)
        _keepPending(buffer, produced);
    else
        _pendingCount = held + produced;
    if (ended)
        return EndedEarly;
    return _remaining == 0 ? Q3DStatus::NeedMore : Q3DStatus::Failed;
}

int Q3DStreamAccumulator::startCompression()
{
    if (_compressionOn)
        return Q3DStatus::Done;
    // Bytes put before the switch must leave uncompressed; flushed after it, they would go through
    // deflate.
    if (const int status = flushPending(); status != Q3DStatus::Done)
        return status;
    _endZlib();
    // Zeroed allocator fields make zlib use its default memory functions.
    std::memset(&_zlib, 0, sizeof(_zlib));
    if (deflateInit(&_zlib, Z_DEFAULT_COMPRESSION) != Z_OK)
        return Q3DStatus::Failed;
    _direction = Direction::Deflating;
    _compressionOn = true;
    return Q3DStatus::Done;
}

int Q3DStreamAccumulator::finishCompression()
{
    if (!_compressionOn || _direction != Direction::Deflating)
        return Q3DStatus::Done;
    // Held-back input has to reach deflate before Z_FINISH, after which no more input may be
    // added.
    if (const int status = flushPending(); status != Q3DStatus::Done)
        return status;
    for (;;) {
        // Finishing can span several blocks: on NeedMore the zlib state stays live, and the next
        // call goes on with Z_FINISH until Z_STREAM_END.
        if (_remaining == 0 || _output == nullptr)
            return Q3DStatus::NeedMore;
        _zlib.next_in = nullptr;
        _zlib.avail_in = 0;
        _zlib.next_out = _output;
        _zlib.avail_out = slice(_remaining);
        const uInt before = _zlib.avail_out;
        const int result = deflate(&_zlib, Z_FINISH);
        const std::size_t produced = before - _zlib.avail_out;
        _totalWritten += produced;
        _output += produced;
        _remaining -= produced;
        if (result == Z_STREAM_END) {
            _endZlib();
            return Q3DStatus::Done;
        }
        // Z_OK and Z_BUF_ERROR mean here that the output space ran out, so the loop goes back to
        // the check for room.
        if (result != Z_OK && result != Z_BUF_ERROR)
            return Q3DStatus::Failed;
    }
}

int Q3DStreamAccumulator::startExpansion()
{
    if (_compressionOn)
        return Q3DStatus::Done;
    _endZlib();
    // As for deflate, the zeroed state selects the default allocators; it also tells inflateInit
    // that no input is available yet. GetBytes supplies it later through _expand.
    std::memset(&_zlib, 0, sizeof(_zlib));
    if (inflateInit(&_zlib) != Z_OK)
        return Q3DStatus::Failed;
    _direction = Direction::Inflating;
    _compressionOn = true;
    return Q3DStatus::Done;
}
