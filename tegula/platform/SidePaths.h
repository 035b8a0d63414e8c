#pragma once

#include <string>

namespace Tegula::Platform {

// A path in parts: the drive is always empty here and '/' the only
// separator. The folder keeps its trailing '/', the extension its dot.
struct PathParts {
    std::string folder;
    std::string name;
    std::string extension;
};

PathParts splitPath(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name, const std::string& extension);
// True when the file exists and can be opened for reading.
bool readable(const std::string& path);

} // namespace Tegula::Platform
