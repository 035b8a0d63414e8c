/*
 * Opens a TIFF through libtiff's client interface, from bytes in memory or from an open
 * descriptor, with the procedures here answering its reads, seeks and size queries. Both
 * OpenTiffInput overloads first build options that bound allocations and send errors to the
 * caller's TiffMessages, then pass their source as the handle that the procedures cast back to its
 * type. Source and messages are held by raw pointer, so both must outlive the returned TIFF.
 */
#include "EnsembleViewer/shell/TiffInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace {

// ---- Client procedures. None lets an exception into libtiff. ----

tmsize_t inputRead(thandle_t handle, void* buffer, tmsize_t bytes)
{
    try {
        if (bytes <= 0)
            return 0;
        return static_cast<tmsize_t>(
            static_cast<TIFFBufferInputStream*>(handle)->read(buffer, static_cast<std::size_t>(bytes)));
    } catch (...) {
        // An exception turns into a count of zero, which libtiff takes for a short read.
        return 0;
    }
}

tmsize_t inputWrite(thandle_t, void*, tmsize_t) { return 0; }

// Where a seek lands in an input of `size` bytes, or -1 past either end.
std::int64_t seekTarget(std::uint64_t here, std::uint64_t size, toff_t offset, int whence)
{
    // The offset is unsigned for libtiff; from the current position or the
    // end it may stand for a negative move.
    const auto moved = static_cast<std::int64_t>(offset);
    std::int64_t target = 0;
    // An absolute offset past the end becomes size + 1 instead of being cast, as a huge one would
    // turn negative; the last line refuses it.
    if (whence == SEEK_SET)
        target = offset > size ? static_cast<std::int64_t>(size) + 1 : static_cast<std::int64_t>(offset);
    else if (whence == SEEK_CUR)
        target = static_cast<std::int64_t>(here) + moved;
    else
        target = static_cast<std::int64_t>(size) + moved;
    // Landing on size itself is allowed. With size 100 and here 40, an offset of 2^64 - 10 from
    // the current position counts as -10 and gives 30, while 61 gives 101 and so -1.
    return target < 0 || static_cast<std::uint64_t>(target) > size ? -1 : target;
}

toff_t inputSeek(thandle_t handle, toff_t offset, int whence)
{
    try {
        auto* stream = static_cast<TIFFBufferInputStream*>(handle);
        // A zero move from the current position reports where the stream stands; the stream itself
        // moves only once the target is known to lie inside the input.
        const std::int64_t target =
            seekTarget(static_cast<std::uint64_t>(stream->seek(1, 0)), stream->length(), offset, whence);
        if (target < 0)
            return static_cast<toff_t>(-1); // past either end: refused
        return static_cast<toff_t>(stream->seek(0, static_cast<long>(target)));
    } catch (...) {
        return 0;
    }
}

// Reads at the position kept in TiffFileInput, as pread neither uses nor moves the descriptor's
// own offset.
tmsize_t fileRead(thandle_t handle, void* buffer, tmsize_t bytes)
{
    auto* file = static_cast<TiffFileInput*>(handle);
    if (bytes <= 0)
        return 0;
    auto* at = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // One pread may give less than asked: with 100 bytes wanted and 60 got, the next round asks
    // for 40 at position + 60.
    while (done < static_cast<std::size_t>(bytes)) {
        const ssize_t got = ::pread(file->descriptor, at + done, static_cast<std::size_t>(bytes) - done,
                                    static_cast<off_t>(file->position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the end, or the disk's refusal: a short read libtiff reports
        done += static_cast<std::size_t>(got);
    }
    file->position += done;
    return static_cast<tmsize_t>(done);
}

toff_t fileSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<TiffFileInput*>(handle);
    const std::int64_t target = seekTarget(file->position, file->size, offset, whence);
    if (target < 0)
        return static_cast<toff_t>(-1);
    file->position = static_cast<std::uint64_t>(target);
    return static_cast<toff_t>(target);
}

toff_t fileSize(thandle_t handle) { return static_cast<TiffFileInput*>(handle)->size; }

int fileMap(thandle_t handle, void** base, toff_t* size)
{
    *base = nullptr;
    *size = static_cast<TiffFileInput*>(handle)->size;
    // Zero tells libtiff there is no mapping, so it falls back on the read and seek procedures.
    return 0;
}

// TIFFClose calls this, but the stream or descriptor stays the caller's to release.
int closeNothing(thandle_t) { return 0; }

toff_t inputSize(thandle_t handle) { return static_cast<TIFFBufferInputStream*>(handle)->length(); }

int inputMap(thandle_t handle, void** base, toff_t* size)
{
    *base = nullptr;
    *size = static_cast<TIFFBufferInputStream*>(handle)->length();
    return 0;
}

int inputMapBytes(thandle_t handle, void** base, toff_t* size)
{
    const auto* stream = static_cast<TIFFBufferInputStream*>(handle);
    *base = const_cast<unsigned char*>(stream->bytes()); // libtiff only reads a mapping opened for reading
    *size = stream->length();
    // One marks the mapping as valid. It is the stream's own memory, so unmapNothing has nothing
    // to free and the bytes must stay in place until TIFFClose.
    return 1;
}

void unmapNothing(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    try {
        char text[512];
        // Text beyond 511 characters is cut off; the terminator takes the last place.
        std::vsnprintf(text, sizeof text, format, arguments);
        static_cast<TiffMessages*>(user)->errors.push_back(std::string(module ? module : "") + ": " + text);
    } catch (...) {
    }
    return 1; // handled: nothing reaches libtiff's own handler
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A bound on each single allocation libtiff makes for this input: its
// tables are backed by the file's bytes, at most a few times over.
tmsize_t allocationLimit(std::uint64_t inputSize)
{
    // The floor of 1 MiB gives small files room: 1,000 bytes would allow only 8,000, while 1 MiB
    // of input allows 8 MiB.
    const std::uint64_t limit = std::max<std::uint64_t>(inputSize * 8, 1u << 20);
    return static_cast<tmsize_t>(std::min<std::uint64_t>(limit, std::numeric_limits<tmsize_t>::max()));
}

} // namespace

std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> OvTiffOpenOptions(std::uint64_t inputSize, TiffMessages& messages)
{
    std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (options) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), allocationLimit(inputSize));
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, nullptr);
    }
    return options;
}

long TIFFBufferInputStream::seek(int origin, long offset)
{
    KVTBufferInputStream::seek(origin, offset);
    // The base class's answer to the move is dropped; a zero move then yields the resulting
    // position, which inputSeek hands on to libtiff.
    return KVTBufferInputStream::seek(1, 0);
}

TIFF* OpenTiffInput(TIFFBufferInputStream& stream, TiffMessages& messages, bool mapped)
{
    auto options = OvTiffOpenOptions(stream.length(), messages);
    if (!options)
        return nullptr;
    // The options are freed on return, which is fine since libtiff copies their settings into the
    // TIFF while opening.
    return TIFFClientOpenExt("TiffRead", "r", &stream, inputRead, inputWrite, inputSeek, closeNothing, inputSize,
                             mapped ? inputMapBytes : inputMap, unmapNothing, options.get());
}

TIFF* OpenTiffInput(TiffFileInput& file, TiffMessages& messages)
{
    auto options = OvTiffOpenOptions(file.size, messages);
    if (!options)
        return nullptr;
    return TIFFClientOpenExt("TiffRead", "r", &file, fileRead, inputWrite, fileSeek, closeNothing, fileSize, fileMap,
                             unmapNothing, options.get());
}
