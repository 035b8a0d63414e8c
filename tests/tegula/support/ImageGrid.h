#pragma once

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/RowProvider.h"
#include "tests/tegula/support/MemoryRows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// Images as grids of pixel values and the plain reference of the image
// operations, for the tests and the fuzz targets.
namespace TegulaTest {

// An image as a grid of pixel values (any depth up to 64 bits), row by row.
struct Grid {
    int width = 0;
    int height = 0;
    int dataType = 1;
    std::vector<std::uint64_t> pixels;

    Grid() = default;
    Grid(int w, int h, int type) : width(w), height(h), dataType(type), pixels(std::size_t(w) * h) {}
    std::uint64_t& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    std::uint64_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    bool operator==(const Grid& other) const = default;

    // Pixels packed as a stored row of the data type (padded to 8 bytes).
    std::vector<unsigned char> packedRow(int y) const
    {
        std::vector<unsigned char> row(std::size_t(Tegula::DataModel::rowBytes(unsigned(width), dataType)));
        for (int x = 0; x < width; ++x)
            put(row.data(), x, at(x, y));
        return row;
    }
    void put(unsigned char* row, int x, std::uint64_t v) const
    {
        if (dataType == 0) {
            const auto mask = static_cast<unsigned char>(0x80u >> (x & 7));
            row[x / 8] = static_cast<unsigned char>(v ? row[x / 8] | mask : row[x / 8] & ~mask);
            return;
        }
        const int bytes = Tegula::DataModel::bitsPerPixelOf(dataType) / 8;
        std::memcpy(row + std::size_t(x) * bytes, &v, std::size_t(bytes));
    }
    static std::uint64_t get(const unsigned char* row, int x, int dataType)
    {
        if (dataType == 0)
            return (row[x / 8] >> (7 - (x & 7))) & 1;
        std::uint64_t v = 0;
        std::memcpy(&v, row + std::size_t(x) * (Tegula::DataModel::bitsPerPixelOf(dataType) / 8),
                    std::size_t(Tegula::DataModel::bitsPerPixelOf(dataType) / 8));
        return v;
    }
};

inline void PrintTo(const Grid& g, std::ostream* out)
{
    *out << g.width << " x " << g.height << " of type " << g.dataType;
}

// Where two grids differ first, or "" when they are equal.
inline std::string firstDifference(const Grid& actual, const Grid& expected)
{
    if (actual.width != expected.width || actual.height != expected.height)
        return std::to_string(actual.width) + " x " + std::to_string(actual.height) + " instead of " +
               std::to_string(expected.width) + " x " + std::to_string(expected.height);
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            if (actual.at(x, y) != expected.at(x, y))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       std::to_string(actual.at(x, y)) + " instead of " + std::to_string(expected.at(x, y));
    return "";
}

// Distinct-ish values that no symmetry maps onto themselves.
inline Grid pattern(int w, int h, int dataType, std::uint64_t seed = 1)
{
    Grid g(w, h, dataType);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 12345;
    for (auto& p : g.pixels) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        p = dataType == 0 ? (s & 1) : dataType == 4 ? s : s & ((1ull << Tegula::DataModel::bitsPerPixelOf(dataType)) - 1);
    }
    return g;
}

inline Tegula::RowProviderInterface* rowsOf(const Grid& g, const Tegula::DataModel& model)
{
    std::vector<std::vector<unsigned char>> rows;
    for (int y = 0; y < g.height; ++y)
        rows.push_back(g.packedRow(y));
    return new MemoryRows(model, g.width, std::move(rows));
}

// Everything a provider delivers, as a grid.
inline Grid gridOf(Tegula::RowProviderInterface& rows, int dataType)
{
    Tegula::Size size;
    rows.size(size);
    Grid g(size.width, size.height, dataType);
    Tegula::DataBuffer row(std::max(rows.rowBytes(), Tegula::DataModel::rowBytes(unsigned(size.width), dataType)));
    for (int y = 0; y < size.height && rows.rowsRemaining() > 0; ++y) {
        rows.getNextRow(row);
        for (int x = 0; x < size.width; ++x)
            g.at(x, y) = Grid::get(row.data(), x, dataType);
    }
    return g;
}

// Where pixel (x, y) of what construct (provider, orientation) stores lies
// in a source of w x h pixels.
inline void sourceOf(int orientation, int w, int h, int x, int y, int& sx, int& sy)
{
    switch (orientation) {
    case 0: sx = x, sy = y; break;
    case 1: sx = w - 1 - x, sy = y; break;
    case 2: sx = x, sy = h - 1 - y; break;
    case 3: sx = w - 1 - x, sy = h - 1 - y; break;
    case 4: sx = y, sy = x; break;
    case 5: sx = y, sy = h - 1 - x; break;
    case 6: sx = w - 1 - y, sy = x; break;
    default: sx = w - 1 - y, sy = h - 1 - x; break;
    }
}

// The read orientation's counterpart among the constructions.
inline int asConstructed(int readOrientation)
{
    static constexpr int kAsConstructed[8] = {4, 6, 5, 7, 0, 1, 2, 3};
    return kAsConstructed[readOrientation];
}

// What construct (provider, orientation) stores: 0 as given, 1 mirrored,
// 2 upside down, 3 half a turn; 4 transposed, 5 to 7 the transposed turns.
inline Grid constructed(const Grid& s, int orientation)
{
    const bool swap = orientation >= 4;
    Grid out(swap ? s.height : s.width, swap ? s.width : s.height, s.dataType);
    const int w = s.width, h = s.height;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = 0, sy = 0;
            sourceOf(orientation, w, h, x, y, sx, sy);
            out.at(x, y) = s.at(sx, sy);
        }
    return out;
}

// What read (region, orientation) delivers of an image.
inline Grid readBack(const Grid& s, int orientation)
{
    return constructed(s, asConstructed(orientation));
}

inline Grid region(const Grid& s, int x0, int y0, int w, int h)
{
    Grid out(w, h, s.dataType);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.at(x, y) = s.at(x0 + x, y0 + y);
    return out;
}

inline Tegula::DataModel* modelFor(int dataType)
{
    switch (dataType) {
    case 0: return new Tegula::BitonalModel;
    case 1: return new Tegula::RgbGrayModel;
    case 3: return new Tegula::RgbModel(32);
    default: return new Tegula::DataModel(0, 1, dataType);
    }
}

} // namespace TegulaTest
