#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/RowProvider.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace TegulaTest {

// Rows held in memory, in a given model; counts the rows pulled. It may say
// the rows from one on are zero, as a reader past its data does.
class MemoryRows : public Tegula::RowProviderInterface {
public:
    MemoryRows(const Tegula::DataModel& model, int width, std::vector<std::vector<unsigned char>> rows,
               int* pulled = nullptr)
        : _model(model.clone()), _width(width), _rows(std::move(rows)), _pulled(pulled)
    {
    }

    void getNextRow(Tegula::DataBuffer& row) override
    {
        const auto& next = _rows[_next++];
        std::memcpy(row.data(), next.data(), std::min(next.size(), static_cast<std::size_t>(row.size())));
        if (_pulled)
            ++*_pulled;
    }
    int rowsRemaining() const override { return static_cast<int>(_rows.size()) - _next; }
    Tegula::Size& size(Tegula::Size& out) const override
    {
        out = {_width, static_cast<int>(_rows.size())};
        return out;
    }
    const Tegula::DataModel& dataModel() const override { return *_model; }
    bool hasSpans() const override { return false; }
    bool nextSpan(int& first, int& count) override { return first = 0, count = _width, true; }
    void resetSpans() override {}
    int spanCount() const override { return 1; }
    int rowBytes() const override
    {
        return Tegula::DataModel::rowBytes(static_cast<unsigned>(_width), _model->dataType());
    }
    bool isValid() const override { return true; }
    bool restIs(Tegula::RowFill fill) const override { return _fillFrom >= 0 && _next >= _fillFrom && fill == _fill; }
    // Says its rows from `row` on are `fill` (they are as given).
    void setFillFrom(int row, Tegula::RowFill fill = Tegula::RowFill::Zeros)
    {
        _fillFrom = row;
        _fill = fill;
    }

private:
    std::unique_ptr<Tegula::DataModel> _model;
    int _width;
    std::vector<std::vector<unsigned char>> _rows;
    int* _pulled;
    int _next = 0;
    int _fillFrom = -1;
    Tegula::RowFill _fill = Tegula::RowFill::Zeros;
};

// Every row a provider delivers, each cut to `bytes`.
inline std::vector<std::vector<unsigned char>> allRows(Tegula::RowProviderInterface& rows, std::size_t bytes)
{
    std::vector<std::vector<unsigned char>> out;
    Tegula::DataBuffer buffer(rows.rowBytes());
    while (rows.rowsRemaining() > 0) {
        rows.getNextRow(buffer);
        out.emplace_back(buffer.data(), buffer.data() + bytes);
    }
    return out;
}

} // namespace TegulaTest
