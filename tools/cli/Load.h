#pragma once

#include <iosfwd>

namespace EnsembleCli {

// `ensemble load [--json] [--stream] [--password TEXT] [FILE]`: loads the
// package through an application document and prints every framework
// message as it arrives, then "loaded" or "ended early"; with --stream, FILE
// "-" is standard input. argv[0] is "load". Returns 0 loaded, 1 ended early
// or failed (message on err), 2 bad usage.
int runLoad(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// `ensemble save IN OUT`: loads IN through an application document and
// writes it to OUT. A failed or interrupted save leaves no OUT, an OUT that
// was there as it was, and nothing beside it; OUT keeps its mode, and a
// link stays a link to the file replaced. argv[0] is "save". Returns 0 saved, 1 failed, 2 bad usage.
int runSave(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace EnsembleCli
