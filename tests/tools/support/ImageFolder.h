/*
 * Gives image tests a temporary folder, made by SetUp and removed with its contents by TearDown,
 * with helpers to write inputs and read outputs.
 */
#pragma once

#include "tests/tegula/support/ImageFileBuilders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace EnsembleTest {

// A folder of its own per test for image files in and out.
class ImageFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart; tests of one process use
        // the name in turn.
        folder = std::filesystem::temp_directory_path() / ("ensemble-images-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string path(const std::string& name) const { return (folder / name).string(); }
    std::string file(const std::string& name, const TegulaTest::Bytes& bytes) const
    {
        EXPECT_TRUE(TegulaTest::writeFile(path(name), bytes));
        return path(name);
    }
    static TegulaTest::Bytes bytesOf(const std::string& p)
    {
        // A file that cannot be opened reads as no bytes.
        std::ifstream in(p, std::ios::binary);
        return TegulaTest::Bytes(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path folder;
};

} // namespace EnsembleTest
