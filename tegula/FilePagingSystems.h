#pragma once

#include "tegula/Geometry.h"
#include "tegula/PagingSystem.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace Tegula {

class DataBuffer;
class FileReadDescriptor;

// A frame that hands out its own tiles, one page each.
class DirectTileReadInterface {
public:
    virtual ~DirectTileReadInterface() = default;
    virtual void readTile(int tileRow, int tileColumn, void* buffer) = 0;
};

class DelayLoadPageTable;
class DirectReadPageTable;

// Pages of an image loaded from its file on first read, through the frame's
// sub-region row iterator; with keepLoaded, a loaded tile moves into a page
// set of the paging manager. The page set is the table's address; a table
// deletes itself with the last page released, and its old handle then
// reaches nothing.
class DelayLoadPageSystem : public PagingSystemInterface {
public:
    explicit DelayLoadPageSystem(PagingSystemInterface* manager) noexcept : _manager(manager) {}
    DelayLoadPageSystem(const DelayLoadPageSystem&) = delete;
    DelayLoadPageSystem& operator=(const DelayLoadPageSystem&) = delete;
    ~DelayLoadPageSystem() override;

    // The invalid page set when the frame cannot read regions or the grid
    // cannot be held.
    std::int64_t createFilePageSet(const FileReadDescriptor& descriptor, int tileClass, Size size, int dataType,
                                   bool keepLoaded);
    bool temporaryPageSet(std::int64_t pageSet, std::int64_t& handle);
    // Loads the tile when needed and hands its temporary page over to the
    // caller; the table lets go of the tile.
    void takeLoadedPage(std::int64_t pageSet, std::int64_t address, DataBuffer& work, std::int64_t& out);
    bool isLivePageSet(std::int64_t pageSet) const;
    // Region reads from files so far.
    int fileLoads() const noexcept { return _fileLoads.load(); }
    PagingSystemInterface* manager() const noexcept { return _manager; }

    bool isWritable(std::int64_t pageSet) override;
    std::int64_t invalidPageSet() override { return InvalidHandle; }
    bool isInvalidPageSet(std::int64_t pageSet) override { return pageSet == InvalidHandle; }
    std::int64_t createPageSet(int, int, int) override { return InvalidHandle; }
    std::int64_t pageAddress(std::int64_t pageSet, int tileRow, int tileColumn) override;
    void releasePage(std::int64_t pageSet, std::int64_t address) override;
    void readPage(std::int64_t pageSet, std::int64_t address, void* buffer) override;
    void readPages(std::int64_t pageSet, int count, const std::int64_t* addresses, void* buffer) override;
    void writePage(std::int64_t pageSet, std::int64_t address, const void* data) override;
    void writePages(std::int64_t pageSet, const std::int64_t* addresses, int count, const void* data) override;

private:
    friend class DelayLoadPageTable;
    DelayLoadPageTable* _find(std::int64_t pageSet) const;
    void _dropIfUnheld(DelayLoadPageTable* table);

    PagingSystemInterface* _manager;
    mutable std::mutex _tablesMutex;
    std::unordered_set<DelayLoadPageTable*> _tables;
    std::atomic<int> _fileLoads{0};
};

// Pages that the frame reads tile by tile; nothing is written.
class DirectReadPagingSystem : public PagingSystemInterface {
public:
    DirectReadPagingSystem() noexcept = default;
    DirectReadPagingSystem(const DirectReadPagingSystem&) = delete;
    DirectReadPagingSystem& operator=(const DirectReadPagingSystem&) = delete;
    ~DirectReadPagingSystem() override;

    // The invalid page set unless the frame reads tiles.
    std::int64_t createFilePageSet(const FileReadDescriptor& descriptor, int tileClass, Size size, int dataType);
    bool isLivePageSet(std::int64_t pageSet) const;

    bool isWritable(std::int64_t) override { return false; }
    std::int64_t invalidPageSet() override { return InvalidHandle; }
    bool isInvalidPageSet(std::int64_t pageSet) override { return pageSet == InvalidHandle; }
    std::int64_t createPageSet(int, int, int) override { return InvalidHandle; }
    std::int64_t pageAddress(std::int64_t pageSet, int tileRow, int tileColumn) override;
    void releasePage(std::int64_t pageSet, std::int64_t address) override;
    void readPage(std::int64_t pageSet, std::int64_t address, void* buffer) override;
    void readPages(std::int64_t pageSet, int count, const std::int64_t* addresses, void* buffer) override;
    void writePage(std::int64_t, std::int64_t, const void*) override {}
    void writePages(std::int64_t, const std::int64_t*, int, const void*) override {}

private:
    DirectReadPageTable* _find(std::int64_t pageSet) const;

    mutable std::mutex _tablesMutex;
    std::unordered_set<DirectReadPageTable*> _tables;
};

} // namespace Tegula
