/*
 * Takes paths apart and puts them together as plain text, and probes whether a file can be opened;
 * joining the parts of a split path gives the same path back.
 */
#include "tegula/platform/SidePaths.h"

#include "tegula/platform/CodecFile.h"

#include <unistd.h>

namespace Tegula::Platform {

PathParts splitPath(const std::string& path)
{
    PathParts parts;
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    parts.folder = path.substr(0, nameStart);
    const std::string file = path.substr(nameStart);
    // Searching only the file name keeps a dotted folder from supplying the extension:
    // "a.d/b.tar.gz" splits into "a.d/", "b.tar" and ".gz".
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos) {
        parts.name = file;
    } else {
        parts.name = file.substr(0, dot);
        parts.extension = file.substr(dot);
    }
    return parts;
}

std::string joinPath(const std::string& folder, const std::string& name, const std::string& extension)
{
    std::string path = folder;
    // An empty folder gets no '/', or a relative name would become absolute.
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    if (!extension.empty() && extension[0] != '.')
        path += '.';
    return path + extension;
}

bool readable(const std::string& path)
{
    // A FIFO or a device is no side file: it is neither waited for nor read.
    const int descriptor = openRegularFile(path);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

} // namespace Tegula::Platform
