/*
 * Serves a fixed set of rows through the row iterator interface. start() puts the cursor on row 0,
 * readRow() copies the row under it without moving on, and nextRow() advances it. The public
 * counters show how often an iteration was started and finished.
 */
#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace TegulaTest {

// A row iterator over rows held in memory, each `rowBytes` long.
class MemoryRowIterator : public Tegula::RowIteratorInterface {
public:
    MemoryRowIterator(int width, int rowBytes, std::vector<std::vector<unsigned char>> rows)
        : _width(width), _rowBytes(rowBytes), _rows(std::move(rows))
    {
    }
    int rowBytes() const override { return _rowBytes; }
    void readRow(Tegula::DataBuffer& row) override
    {
        const auto& r = _rows[static_cast<std::size_t>(_at)];
        // The shorter length wins, so a short row leaves the end of the buffer as it was.
        std::memcpy(row.data(), r.data(), std::min(r.size(), static_cast<std::size_t>(row.size())));
    }
    // With 3 rows, the calls after start() give true, true, false.
    bool nextRow() override { return ++_at < static_cast<int>(_rows.size()); }
    int height() const override { return static_cast<int>(_rows.size()); }
    int width() const override { return _width; }
    void start() override
    {
        _at = 0;
        ++started;
    }
    void finish() override { ++finished; }

    int started = 0;
    int finished = 0;

private:
    int _width;
    int _rowBytes;
    std::vector<std::vector<unsigned char>> _rows;
    int _at = 0;
};

} // namespace TegulaTest
