/*
 * Works out how an image divides into square tiles, and keeps the state of one tile: page binding,
 * reference count, blank flag, cached data and lock. An entry deletes its cached data and its lock
 * but does not give its page back, so the owner must release the page through binding() before
 * deleting the entry. The count and the blank flag are atomic; the other members are plain.
 */
#include "tegula/TileEntry.h"

#include "tegula/DataBuffer.h"
#include "tegula/DataModel.h"

namespace Tegula {

bool computeTileGrid(std::int32_t width, std::int32_t height, std::int32_t tileClass, std::int32_t dataType,
                     TileGrid& out) noexcept
{
    // A refused grid is all zeros, whatever out held before.
    out = TileGrid{};
    if (width < 1 || height < 1 || tileClass < 0 || tileClass > 4)
        return false;
    std::int32_t edge = 0, unused = 0;
    DataModel::tileEdge(tileClass, edge, unused);
    const std::int32_t rowBytes = DataModel::rowBytes(static_cast<std::uint32_t>(edge), dataType);
    // Rounds up in 64 bits: with an edge of 256, a width of 600 gives 855 / 256 = 3 columns.
    const std::int64_t columns = (std::int64_t{width} + edge - 1) / edge;
    const std::int64_t rows = (std::int64_t{height} + edge - 1) / edge;
    const std::int64_t count = columns * rows;
    const std::int64_t tileBytes = std::int64_t{rowBytes} * edge;
    if (rowBytes < 1 || count > 0x7FFFFFFF || tileBytes > 0x7FFFFFFF ||
        count * std::int64_t(sizeof(void*)) > bufferLimit())
        return false;
    out = TileGrid{edge, std::int32_t(rows), std::int32_t(columns), rowBytes, std::int32_t(tileBytes),
                   std::int32_t(count)};
    return true;
}

TileEntry::~TileEntry()
{
    deleteData();
    destroyLock();
}

void TileEntry::init(std::int32_t row, std::int32_t column) noexcept
{
    _row = row;
    _column = column;
    _references.store(1, std::memory_order_relaxed);
    _data = nullptr;
}

void TileEntry::bind(PagingSystemInterface* system, std::int64_t pageSet, std::int64_t address) noexcept
{
    _system = system;
    _pageSet = pageSet;
    _address = address;
}

void TileEntry::binding(PagingSystemInterface*& system, std::int64_t& pageSet, std::int64_t& address) const noexcept
{
    system = _system;
    pageSet = _pageSet;
    address = _address;
}

std::int32_t TileEntry::dropReference() noexcept
{
    std::int32_t count = _references.load(std::memory_order_acquire);
    // A failed exchange reloads count, so the loop tests the new value, and a count of 0 stays 0
    // where a plain subtraction would reach -1.
    while (count > 0 && !_references.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
    {
    }
    return count > 0 ? count - 1 : 0;
}

void TileEntry::setBlank(bool blank) noexcept
{
    // A shared tile ignores the call silently, so a writer must make the tile private first.
    if (referenceCount() <= 1)
        _blank.store(blank, std::memory_order_release);
}

bool TileEntry::loadIfNeeded(DataBuffer& buffer)
{
    if (isBlank() || !_system || !buffer.data())
        return false;
    _system->readPage(_pageSet, _address, buffer.data());
    return true;
}

void TileEntry::setData(TileData* data) noexcept
{
    // Storing the same pointer again must not delete it.
    if (data != _data)
        delete _data;
    _data = data;
}

void TileEntry::deleteData() noexcept
{
    delete _data;
    _data = nullptr;
}

void TileEntry::destroyLock() noexcept
{
    delete _lock;
    _lock = nullptr;
}

} // namespace Tegula
