/*
 * Checks that a clipping wrapper passes on to an inner splitter only those parts of each requested
 * piece that lie inside the row's spans. run() uses SpanRows as the span source and Recorder as
 * the inner splitter, sends the row and then the pieces, and returns the recorded calls for
 * comparison. SpanRows only moves forward, so one run covers a single row, with its pieces in
 * rising order.
 */
#include "tegula/ClippedDraw.h"

#include "tests/tegula/support/MemoryRows.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace Tegula;

namespace {

// One row whose spans are given.
class SpanRows : public TegulaTest::MemoryRows {
public:
    explicit SpanRows(std::vector<std::pair<int, int>> spans)
        : MemoryRows(DataModel(0, 1, 1), 64, {std::vector<unsigned char>(64)}), _spans(std::move(spans))
    {
    }
    bool hasSpans() const override { return true; }
    int spanCount() const override { return static_cast<int>(_spans.size()); }
    // Returns whether another span follows, so the last span comes with false and is still valid:
    // two spans give true, then false. Nothing checks the bounds here, so a caller has to see a
    // spanCount() above zero first.
    bool nextSpan(int& first, int& count) override
    {
        first = _spans[_next].first;
        count = _spans[_next].second;
        ++_next;
        return _next < _spans.size();
    }
    std::size_t fetched() const { return _next; }

private:
    std::vector<std::pair<int, int>> _spans;
    std::size_t _next = 0;
};

// Records every split it is asked for.
class Recorder : public ColumnSplitter {
public:
    struct Call {
        int first, sourceStart, count;
        bool operator==(const Call&) const = default;
    };
    void setSource(const void* row, int length) override { rows.emplace_back(row, length); }
    void setTileColumn(int pixels, int column) override { columns.emplace_back(pixels, column); }
    void split(void*, int first, int sourceStart, int count) override { calls.push_back({first, sourceStart, count}); }
    void setPairSource(const void*, int) override {}

    std::vector<Call> calls;
    std::vector<std::pair<const void*, int>> rows;
    std::vector<std::pair<int, int>> columns;
};

using Calls = std::vector<Recorder::Call>;

// Every piece is drawn to the same offset first. Span 10..14 within piece 8..15 is therefore
// recorded at 100 + 10 - 8 = 102.
Calls run(std::vector<std::pair<int, int>> spans, const std::vector<std::pair<int, int>>& requests, int first = 100,
          bool mirrored = false, int width = 64)
{
    SpanRows source(std::move(spans));
    Recorder inner;
    ClippedDraw draw(&source, &inner, mirrored);
    const unsigned char row[1] = {};
    draw.setSource(row, width);
    for (const auto& [start, count] : requests)
        draw.split(nullptr, first, start, count);
    return inner.calls;
}

} // namespace

TEST(ClippedDraw, WritesOnlyTheSpansAtTheirPlaces)
{
    EXPECT_EQ(run({{2, 3}, {10, 5}}, {{0, 8}, {8, 8}}), (Calls{{102, 2, 3}, {102, 10, 5}}));
    EXPECT_EQ(run({{5, 20}}, {{0, 8}, {8, 8}, {16, 8}, {24, 8}}),
              (Calls{{105, 5, 3}, {100, 8, 8}, {100, 16, 8}, {100, 24, 1}}));
    // A piece starting inside a span, spans wholly before a piece, several
    // spans in one piece.
    EXPECT_EQ(run({{0, 2}, {4, 2}, {8, 10}}, {{6, 4}, {10, 20}}), (Calls{{102, 8, 2}, {100, 10, 8}}));
    EXPECT_EQ(run({{1, 1}, {3, 1}, {5, 1}}, {{0, 8}}), (Calls{{101, 1, 1}, {103, 3, 1}, {105, 5, 1}}));
}

// Spans count pixels, but sourceStart counts mirrored positions. In a row of 20, pixel p sits at
// position 19 - p, so pixels 2..4 take positions 17..15, and piece 8..15 gets only position 15, at
// 100 + 7.
TEST(ClippedDraw, AMirroringSplitterTakesThePiecesFromTheRowsEnd)
{
    // Positions 0..7 hold pixels 19..12, 8..15 pixels 11..4, 16..19 pixels 3..0.
    EXPECT_EQ(run({{2, 3}}, {{0, 8}, {8, 8}, {16, 4}}, 100, true, 20), (Calls{{107, 15, 1}, {100, 16, 2}}));
    EXPECT_EQ(run({{0, 20}}, {{0, 8}, {8, 12}}, 0, true, 20), (Calls{{0, 0, 8}, {0, 8, 12}}));
}

TEST(ClippedDraw, RowsWithoutSpansOrWithBrokenSpansWriteNothingFurther)
{
    // hasSpans() is still true for an empty list, so the row counts as fully clipped and not as
    // unclipped.
    EXPECT_EQ(run({}, {{0, 64}}), Calls{});
    // A span going back, or an empty one, ends the row's spans.
    EXPECT_EQ(run({{10, 2}, {4, 2}, {20, 2}}, {{0, 64}}), (Calls{{110, 10, 2}}));
    EXPECT_EQ(run({{10, 0}, {20, 2}}, {{0, 64}}), Calls{});
}

TEST(ClippedDraw, ColumnAndRowReachTheInnerSplitter)
{
    SpanRows source({{0, 4}});
    Recorder inner;
    ClippedColumnDraw draw(&source, &inner);
    // The wrapper has its own setTileColumn() without being a ColumnSplitter, so code that looks
    // for that interface by dynamic_cast does not find it here.
    EXPECT_EQ(dynamic_cast<ColumnSplitter*>(static_cast<RowSplitter*>(&draw)), nullptr);
    draw.setTileColumn(64, 7);
    const unsigned char row[1] = {};
    draw.setSource(row, 4);
    EXPECT_EQ(inner.columns, (std::vector<std::pair<int, int>>{{64, 7}}));
    ASSERT_EQ(inner.rows.size(), 1u);
    EXPECT_EQ(inner.rows[0].first, row);
    EXPECT_EQ(inner.rows[0].second, 4);
}
