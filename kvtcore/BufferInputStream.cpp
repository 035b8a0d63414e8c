/*
 * Serves reads either from memory that stays the caller's or from a chained stream, and the
 * chained stream wins whenever one is set. In memory a single position drives everything: read
 * advances it, seek clamps it, and available is what remains behind it. When the memory is split
 * into pieces, the index and start of the current piece must move together with that position, so
 * read and seek both keep the three in step.
 */
#include "kvtcore/BufferInputStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace KVTCore {

KVTBufferInputStream::KVTBufferInputStream(const void* block, std::size_t bytes) noexcept
    : _block(static_cast<const unsigned char*>(block)), _size(block != nullptr ? bytes : 0)
{
}

KVTBufferInputStream::KVTBufferInputStream(std::vector<KVTBytePiece> pieces) noexcept
{
    // A lone piece becomes the plain block, leaving the piece list empty; read picks its
    // single-copy path by that emptiness.
    if (pieces.size() == 1) {
        _block = static_cast<const unsigned char*>(pieces[0].bytes);
        _size = _block != nullptr ? pieces[0].length : 0;
        return;
    }
    for (const KVTBytePiece& piece : pieces)
        _size += piece.length;
    _pieces = std::move(pieces);
}

KVTBufferInputStream::KVTBufferInputStream(KVTInputStream* source, bool own) noexcept
    : _chained(source, own)
{
}

void KVTBufferInputStream::attach(KVTInputStream* source, bool own)
{
    _chained.reset(source, own);
}

std::size_t KVTBufferInputStream::available()
{
    return _chained.get() != nullptr ? _chained.get()->available() : _size - _position;
}

std::size_t KVTBufferInputStream::read(void* buffer, std::size_t bytes)
{
    if (_chained.get() != nullptr)
        return _chained.get()->read(buffer, bytes);
    std::size_t left = _size - _position;
    std::size_t count = bytes < left ? bytes : left;
    if (count != 0 && _pieces.empty()) {
        std::memcpy(buffer, _block + _position, count);
        _position += count;
        return count;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t done = 0; done < count;) {
        const KVTBytePiece& piece = _pieces[_piece];
        const std::size_t at = _position - _pieceStart;
        const std::size_t n = std::min(piece.length - at, count - done);
        if (n != 0)
            std::memcpy(out + done, static_cast<const unsigned char*>(piece.bytes) + at, n);
        done += n;
        _position += n;
        // Moves on as soon as a piece is used up. An empty piece gives n = 0 and is passed here
        // too, so the loop still ends. The last piece is never left, which keeps the index valid
        // at the end.
        if (_position == _pieceStart + piece.length && _piece + 1 < _pieces.size()) {
            _pieceStart += piece.length;
            ++_piece;
        }
    }
    return count;
}

const KVTBytePiece* KVTBufferInputStream::piecesInPlace(std::size_t& count) noexcept
{
    count = 0;
    if (_chained.get() != nullptr || _position != 0 || (_block == nullptr && _pieces.empty()))
        return nullptr;
    // Handing out the pieces counts as reading them all, so available now gives 0 until a seek
    // back.
    _position = _size;
    if (!_pieces.empty()) {
        count = _pieces.size();
        return _pieces.data();
    }
    _whole = {_block, _size};
    count = 1;
    return &_whole;
}

long KVTBufferInputStream::seek(int origin, long offset)
{
    if (_chained.get() != nullptr)
        return _chained.get()->seek(origin, offset);
    long before = static_cast<long>(_position);
    long size = static_cast<long>(_size);
    // Clamped without forming a sum that could overflow.
    long position;
    // With size 10 and position 4, a relative offset of 20 exceeds 6 and lands on 10, and -7 is
    // below -4 and lands on 0.
    if (origin == KVTSeekSet)
        position = offset < 0 ? 0 : (offset > size ? size : offset);
    else if (origin == KVTSeekCur)
        position = offset > size - before ? size : (offset < -before ? 0 : before + offset);
    else
        position = offset > 0 ? size : (offset < -size ? 0 : size + offset);
    _position = static_cast<std::size_t>(position);
    // The piece it lies in: the last that starts at or before it, past the
    // empty ones.
    _piece = 0;
    _pieceStart = 0;
    // For lengths 3, 0, 5 and position 3 this stops at the third piece, starting at 3.
    while (_piece + 1 < _pieces.size() && _pieceStart + _pieces[_piece].length <= _position) {
        _pieceStart += _pieces[_piece].length;
        ++_piece;
    }
    return before;
}

} // namespace KVTCore
