#pragma once

#include "tools/cli/Commands.h"

// `ensemble load` (LoadCommand) loads the package through an application
// document and prints every framework message as it arrives, then "loaded"
// or "ended early" (JSON Lines with --json, the result line last whatever
// happened); with --stream, FILE "-" is standard input. `ensemble save`
// (SaveCommand) loads IN and writes it to OUT as a work file: a failed or
// interrupted save leaves no OUT, an OUT that was there as it was, and
// nothing beside it; OUT keeps its mode, and a link stays a link.
