#pragma once

#include "tools/cli/Commands.h"

// `ensemble convert` (ConvertCommand): the raster converter with the author
// from the environment and the user's measurement system unless forced; a
// line per sheet (title, paper, unit).
