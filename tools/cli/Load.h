#pragma once

#include "tools/cli/Commands.h"

#include <cstdint>

// `ensemble load` (LoadCommand) loads the package through an application
// document and prints every framework message as it arrives, then "loaded"
// or "ended early" (JSON Lines with --json, the result line last whatever
// happened); with --stream, FILE "-" is standard input. `ensemble save`
// (SaveCommand) loads IN and writes it to OUT as a work file: a failed or
// interrupted save leaves no OUT, an OUT that was there as it was, and
// nothing beside it; OUT keeps its mode, and a link stays a link.

namespace EnsembleCli {

// How a file's load gets its resources' sizes and CRCs (a stream's always
// reads each itself): from a worker that checks the package's small plain
// entries ahead of the load, falling back to its own read (the default);
// by its own read alone; or, for tests, from the worker waited for first.
enum class EntriesChecked { Ahead, Inline, AheadAwaited };
void setEntriesChecked(EntriesChecked how) noexcept;
// The resources of the last load whose figures came from the worker.
std::uint32_t entriesTakenAhead() noexcept;

} // namespace EnsembleCli
