#pragma once

#include "tegula/StringBuffer.h"

#include <cstdint>

namespace Tegula {

// Holds the pages behind the tiles of tiled images. A page set and a page
// address are 64-bit handles; the page set with all bits set is invalid.
class PagingSystemInterface {
public:
    static constexpr std::int64_t InvalidHandle = -1;

    virtual ~PagingSystemInterface() = default;
    // Pages of this page set may be written in place.
    virtual bool isWritable(std::int64_t pageSet) = 0;
    virtual std::int64_t invalidPageSet() = 0;
    virtual bool isInvalidPageSet(std::int64_t pageSet) = 0;
    virtual std::int64_t createPageSet(int tileRows, int tileColumns, int tileBytes) = 0;
    // The page of a tile; takes a reference on it.
    virtual std::int64_t pageAddress(std::int64_t pageSet, int tileRow, int tileColumn) = 0;
    virtual void releasePage(std::int64_t pageSet, std::int64_t address) = 0;
    virtual void readPage(std::int64_t pageSet, std::int64_t address, void* buffer) = 0;
    // Several pages back to back in the buffer, in the order of the array.
    virtual void readPages(std::int64_t pageSet, int count, const std::int64_t* addresses, void* buffer) = 0;
    virtual void writePage(std::int64_t pageSet, std::int64_t address, const void* data) = 0;
    virtual void writePages(std::int64_t pageSet, const std::int64_t* addresses, int count, const void* data) = 0;
};

// The client's source of further paging files.
class PagingFileProvider {
public:
    virtual ~PagingFileProvider() = default;
    // Names a further paging file and its size (0: three quarters of the
    // volume's free space) when it answers true.
    virtual bool provide(unsigned bytesNeeded, FileSpecifier& file, std::int64_t& size) = 0;
};

// A paging system over temporary paging files.
class TemporaryFilePagingSystemInterface : public PagingSystemInterface {
public:
    // Throws TemporaryFilePagingSystemException (see TemporaryPagingFile's
    // reasons) when the file cannot serve as a paging file.
    virtual bool addPagingFile(const FileSpecifier& file, std::int64_t size, int& index) = 0;
    virtual bool setPagingFileLimit(int index, std::int64_t size) = 0;
    virtual PagingFileProvider* setPagingFileProvider(PagingFileProvider* provider) = 0;
};

} // namespace Tegula
