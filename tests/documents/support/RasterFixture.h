#pragma once

#include "EnsembleViewer/documents/raster/PaperMatch.h"
#include "EnsembleViewer/documents/raster/Raster2KVT.h"
#include "tests/tegula/support/ImageFileBuilders.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace RasterTest {

using TegulaTest::Bytes;

// One sheet of a written package as the reader gives it back.
struct SheetReport {
    std::string title;
    double paperWidth = 0, paperHeight = 0;
    int paperUnits = -1; // 0 mm, 1 in
    std::vector<double> paperClip;
    std::map<std::string, std::string> properties;
    std::map<std::string, std::string> propertyTypes;
    std::size_t resources = 0;
    std::string role, mime;
    std::vector<double> transform;
    int colourDepth = -1;
    Bytes bytes;
};
std::vector<SheetReport> readSheets(const std::string& package);

std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);
// A path as a package's text holds it: a byte that is not UTF-8 is U+FFFD.
std::string shown(const std::string& path);

// Registry in memory, paper matching and hooks reset, a metric user locale;
// the environment as it was afterwards.
class RasterFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the image into the folder and converts it to "out.kvt" there.
    int convert(const Bytes& image, const std::string& name = "scan.png", int measurementMode = 3,
                const wchar_t* author = nullptr);
    int convertFile(const std::string& image, int measurementMode = 3, const wchar_t* author = nullptr);
    std::vector<SheetReport> sheets() { return readSheets(package); }
    // Sets a DWORD of "RasterConversion" (the key made on first use).
    void setSetting(const wchar_t* name, unsigned value);

    TegulaTest::TempFolder folder;
    std::string package;
    // What the last conversion said beyond its answer.
    std::vector<std::string> pageWarnings;
    std::string failureReason;
    // Forced on the next conversions.
    RasterPaperTable paperTable = RasterPaperTable::Chosen;

private:
    std::string _savedLang;
    bool _hadLang = false;
};

} // namespace RasterTest
