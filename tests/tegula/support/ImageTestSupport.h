/*
 * Gives image tests a session over a scratch file, tiled images filled from grids, a grid
 * comparison and a progress monitor that can ask for a stop. A test's grid is packed into rows and
 * pasted into a tiled image, and pixels read back as a grid can then be checked against the
 * expected one.
 */
#pragma once

#include "tegula/PagingManager.h"
#include "tegula/Session.h"
#include "tegula/TiledImage.h"
#include "tests/tegula/support/ImageGrid.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace TegulaTest {

// Compares size and pixel values only, so grids whose data types alone differ count as the same.
inline ::testing::AssertionResult sameGrid(const Grid& actual, const Grid& expected)
{
    const std::string difference = firstDifference(actual, expected);
    if (difference.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
}

// A session over a scratch paging file.
class ImageSessionTest : public ::testing::Test {
protected:
    void SetUp() override { session = Tegula::getOrCreateSession(Tegula::localFile(folder.path("IMG.tmp")), 0); }
    void TearDown() override { Tegula::destroySession(); }
    // A tiled image holding the grid.
    std::unique_ptr<Tegula::TiledImage> filled(const Grid& g, const Tegula::DataModel& model, int tileClass)
    {
        auto image = std::make_unique<Tegula::TiledImage>();
        image->construct(Tegula::Size{g.width, g.height}, model, Tegula::ImagePixel(model.pixelType()), tileClass);
        image->paste(rowsOf(g, model), {0, 0}, false);
        return image;
    }
    // Lends jobs only this many kilobytes (16 KB blocks).
    void limitJobMemory(int kilobytes) { session->pagingManager()->setReadAheadMemory(kilobytes); }

    // As a member it outlives TearDown, so the session is destroyed before the folder.
    TempFolder folder;
    Tegula::TEGULASession* session = nullptr;
};

// Counts the monitor's calls and can stop at one.
class RecordingMonitor : public Tegula::ProgressMonitor {
public:
    explicit RecordingMonitor(int stopAt = -1) : _stopAt(stopAt) {}
    bool progress(int done, int total) override
    {
        calls.emplace_back(done, total);
        // The call is counted first: with 3, the third call returns false and later ones true
        // again; -1 never matches.
        return int(calls.size()) != _stopAt;
    }
    std::vector<std::pair<int, int>> calls;

private:
    int _stopAt;
};

} // namespace TegulaTest
