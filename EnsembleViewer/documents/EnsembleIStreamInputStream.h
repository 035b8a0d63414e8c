#pragma once

// A package handed over as a COM stream, read by the package toolkit like
// any other input stream: its length comes from the caller or from the
// stream's statistics, each read reports the share read so far, and the
// stream's failure codes become the core library's exceptions.

#include "kvtcore/Exception.h"
#include "kvtcore/Stream.h"
#include "platform/com/Stream.h"

#include <cstdint>

// Told the percentage of a stream read so far; the control shows it.
class IDocumentProgressCallback {
public:
    virtual void progress(std::int32_t percent) = 0;

protected:
    ~IDocumentProgressCallback() = default;
};

namespace KVTCore {

// Used by one thread at a time, the loading thread; the callback is called
// there.
class EnsembleIStreamInputStream : public KVTInputStream {
public:
    EnsembleIStreamInputStream(bool lengthFromCaller, IDocumentProgressCallback* progress) noexcept;
    EnsembleIStreamInputStream(const EnsembleIStreamInputStream&) = delete;
    EnsembleIStreamInputStream& operator=(const EnsembleIStreamInputStream&) = delete;
    ~EnsembleIStreamInputStream() override;

    // Holds a reference to the stream. With the length from the caller a
    // length of 0 is refused.
    void attach(std::uint32_t length, IStream* stream);

    std::size_t available() override;
    // Never reads past the known length.
    std::size_t read(void* buffer, std::size_t bytes) override;
    // Origin 0 start, 1 current, 2 end; answers the position before the
    // move. Once the stream has moved, position and available are those of
    // its new place.
    long seek(int origin, long offset) override;

    std::uint32_t position() const noexcept { return _position; }

    static KVTIOException _hResultToException(HRESULT code) noexcept;

private:
    // The length is known: from the caller or from statistics that answered.
    bool _counted() const noexcept { return _lengthFromCaller || SUCCEEDED(_statResult); }
    void _report() noexcept;

    IStream* _stream = nullptr;
    std::uint32_t _available = 0;
    std::uint32_t _position = 0;
    HRESULT _statResult = S_OK;
    bool _lengthFromCaller;
    IDocumentProgressCallback* _progress;
    // The highest share reported: a seek back never makes it fall.
    std::int32_t _reported = -1;
};

} // namespace KVTCore
