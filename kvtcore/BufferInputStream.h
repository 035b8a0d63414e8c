#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/OwnedLink.h"
#include "kvtcore/Stream.h"

#include <cstddef>
#include <vector>

namespace KVTCore {

// Reads a caller's memory block (never copied, never freed), or forwards
// every call to a chained input stream.
class KVTBufferInputStream : public KVTInputStream, public virtual KVTCoreMemory {
public:
    KVTBufferInputStream(const void* block, std::size_t bytes) noexcept;
    // The pieces end to end, read as one block (none of them copied).
    explicit KVTBufferInputStream(std::vector<KVTBytePiece> pieces) noexcept;
    // Chained form; the source may be given later through attach.
    KVTBufferInputStream(KVTInputStream* source, bool own) noexcept;
    ~KVTBufferInputStream() override = default;
    KVTBufferInputStream(const KVTBufferInputStream&) = delete;
    KVTBufferInputStream& operator=(const KVTBufferInputStream&) = delete;

    // Sets the chained stream; an owned previous one is deleted. A filter
    // that keeps state per source starts afresh here.
    virtual void attach(KVTInputStream* source, bool own);

    std::size_t available() override;
    std::size_t read(void* buffer, std::size_t bytes) override;
    // Without a chained stream the position stays within 0 and the size.
    long seek(int origin, long offset) override;
    // Every piece, whole, taken as read: null and 0 once anything has been
    // read, and in the chained form. A block is one piece.
    const KVTBytePiece* piecesInPlace(std::size_t& count) noexcept;

private:
    const unsigned char* _block = nullptr;
    std::size_t _position = 0;
    std::size_t _size = 0;
    // More than one piece: `_block` is then null, `_size` the whole's, and
    // `_piece` the piece `_position` lies in, which starts at `_pieceStart`.
    std::vector<KVTBytePiece> _pieces;
    std::size_t _piece = 0;
    std::size_t _pieceStart = 0;
    KVTBytePiece _whole{nullptr, 0};
    KVTOwnedLink<KVTInputStream> _chained;
};

} // namespace KVTCore
