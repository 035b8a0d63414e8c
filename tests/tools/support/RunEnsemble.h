#pragma once

#include "tools/cli/Info.h"

#include <sstream>
#include <string>
#include <vector>

namespace EnsembleCli {

// The sample package the build writes.
inline std::string samplePath() { return KVT_SAMPLE_PACKAGE; }

} // namespace EnsembleCli

namespace EnsembleTest {

struct Result {
    int code;
    std::string out, err;
};

// `ensemble ARGS...` in this process.
inline Result ensemble(std::vector<std::string> args)
{
    args.insert(args.begin(), "ensemble");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    int code = EnsembleCli::run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
}

// A path as the program's messages show it (bytes that are not UTF-8 as \xNN).
inline std::string ShownPath(const std::string& path) { return EnsembleCli::printable(path); }

// The lines of a command's output.
inline std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace EnsembleTest
