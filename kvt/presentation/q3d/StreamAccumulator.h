#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Results of the record handlers and of the accumulator. Any other value is
// the stream toolkit's own (from Error or Tag) and is passed on unchanged.
namespace Q3DStatus {
constexpr int Done = 0;
constexpr int Failed = 1;
constexpr int NeedMore = 4;
} // namespace Q3DStatus

// The byte accumulator between the record handlers and the stream's blocks.
// Reading, it hands out bytes of the current input block (or bytes that an
// earlier short request already expanded); writing, it fills the current
// output block and keeps what does not fit as pending bytes. With
// compression on, the block side is zlib's standard format (deflateInit,
// inflateInit at the default level).
//
// One thread at a time; one direction at a time.
class Q3DStreamAccumulator {
public:
    Q3DStreamAccumulator();
    ~Q3DStreamAccumulator();
    Q3DStreamAccumulator(const Q3DStreamAccumulator&) = delete;
    Q3DStreamAccumulator& operator=(const Q3DStreamAccumulator&) = delete;

    // Record side: each transfers one whole item or reports NeedMore, in
    // which case the same request is repeated once the toolkit has supplied
    // a block; no byte is delivered or written twice.
    int PutBytes(const void* data, std::size_t count);
    int GetBytes(void* buffer, std::size_t count);

    // Block side, used by the toolkit.
    void setInput(const unsigned char* data, std::size_t size);
    void setOutput(unsigned char* block, std::size_t size);
    std::size_t remaining() const { return _remaining; }
    // Pending output goes out before anything else: Done when all of it is
    // in the block, NeedMore when the block filled first.
    int flushPending();
    std::size_t pendingCount() const { return _pendingCount; }
    // Bytes a short uncompressed read asked for; the toolkit gathers them.
    std::size_t neededCount() const { return _needed; }
    std::uint64_t totalWritten() const { return _totalWritten; }

    // Compression is switched on between records. Writing: startCompression
    // (after pending bytes are out) and finishCompression, which writes
    // zlib's trailer and answers NeedMore until it fits. Reading:
    // startExpansion; expansion ends by itself at the end of the compressed
    // data, and what follows is read uncompressed.
    int startCompression();
    int finishCompression();
    int startExpansion();
    bool compressing() const { return _compressionOn; }

private:
    enum class Direction { None, Deflating, Inflating };

    // Moves the pending bytes to the start of the holding buffer and makes
    // room for at least capacity bytes there.
    void _holdAtLeast(std::size_t capacity);
    void _keepPending(const unsigned char* data, std::size_t count);
    bool _deflate(const unsigned char* data, std::size_t count, std::size_t& consumed);
    int _expand(unsigned char* buffer, std::size_t count);
    void _endZlib();

    std::unique_ptr<unsigned char[]> _holding;
    std::size_t _holdingCapacity = 0;
    unsigned char* _pending = nullptr;
    std::size_t _pendingCount = 0;
    const unsigned char* _input = nullptr;
    unsigned char* _output = nullptr;
    std::size_t _remaining = 0;
    std::size_t _needed = 0;
    std::uint64_t _totalWritten = 0;
    z_stream _zlib;
    bool _compressionOn = false;
    Direction _direction = Direction::None;
};
