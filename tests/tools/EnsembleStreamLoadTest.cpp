#include "tools/cli/Info.h"

#include "tests/tools/support/RunEnsemble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using EnsembleTest::ensemble;
using EnsembleTest::Result;

// The output's lines without ResourceLoading, sorted.
std::vector<std::string> sortedLines(const std::string& text, std::size_t* loading = nullptr)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ResourceLoading ", 0) == 0) {
            if (loading)
                ++*loading;
            continue;
        }
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Read as a stream the sample gives the file load's lines, sizes and CRCs,
// in archive order and with the progress of every copied entry. The
// sample's notes entry, which neither the manifest nor a descriptor lists,
// only the stream meets.
TEST(EnsembleStreamLoad, TheSampleGivesTheFileLoadsLines)
{
    Result file = ensemble({"load", EnsembleCli::samplePath()});
    Result stream = ensemble({"load", "--stream", EnsembleCli::samplePath()});
    ASSERT_EQ(file.code, 0) << file.err;
    ASSERT_EQ(stream.code, 0) << stream.err;
    EXPECT_EQ(stream.err, "");
    std::size_t loading = 0;
    std::vector<std::string> listed, unlisted;
    for (const std::string& line : sortedLines(stream.out, &loading))
        (line.find("sampleSheet00000000000\\notes.txt") == std::string::npos ? listed : unlisted).push_back(line);
    EXPECT_EQ(listed, sortedLines(file.out));
    EXPECT_EQ(unlisted, (std::vector<std::string>{
                            "LaminaResourceAvailable sampleSheet00000000000 com.orvane.kvt.lamina "
                            "sampleSheet00000000000\\notes.txt 38 5e4eb397",
                            "LaminaResourceFound sampleSheet00000000000 com.orvane.kvt.lamina "
                            "sampleSheet00000000000\\notes.txt",
                            "ResourceAvailable sampleSheet00000000000 com.orvane.kvt.lamina "
                            "sampleSheet00000000000\\notes.txt 38 5e4eb397",
                            "ResourceFound sampleSheet00000000000 com.orvane.kvt.lamina "
                            "sampleSheet00000000000\\notes.txt"}));
    EXPECT_GT(loading, 0u);
    EXPECT_NE(stream.out, file.out); // the archive's order is not the manifest's
    EXPECT_EQ(stream.out.substr(0, stream.out.find('\n')), "DocumentAvailable");
    // Progress carries the bytes copied: the global section's descriptor whole.
    EXPECT_NE(stream.out.find("ResourceLoading sampleGlobal0000000000 com.orvane.kvt.laminaGlobal "
                              "sampleGlobal0000000000\\descriptor.xml "),
              std::string::npos);

    Result json = ensemble({"load", "--json", "--stream", EnsembleCli::samplePath()});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find("{\"message\":\"ResourceLoading\""), std::string::npos);
    EXPECT_NE(json.out.find(",\"bytesRead\":"), std::string::npos);
}

TEST(EnsembleStreamLoad, ANonPackageEndsEarlyAndAMissingFileFails)
{
    Result missing = ensemble({"load", "--stream", "/nonexistent/p.kvt"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("ensemble: "), std::string::npos);
    EXPECT_EQ(ensemble({"load", "--stream", "--stream", "--bogus"}).code, 2);
}
