#pragma once

#include <iosfwd>

namespace EnsembleCli {

// `ensemble convert IMAGE OUT.kvt [--metric | --inch]`: the raster converter
// with the author from the environment and the user's measurement system
// unless forced; an existing OUT is refused. A line per sheet (title, paper,
// unit). Exit 0, 1 on failure (message on err), 2 for bad usage.
int runConvert(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace EnsembleCli
