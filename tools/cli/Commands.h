#pragma once

#include "tools/cli/Options.h"

namespace EnsembleCli {

// The subcommands of `ensemble`, each parsed by parseArguments and run with
// what it held. Each answers 0 on success, 1 on failure (said on err, and
// no output left), 2 on bad usage.
extern const Command InfoCommand;         // tools/cli/Info.cpp
extern const Command ImageInfoCommand;    // tools/cli/ImageInfo.cpp
extern const Command ImageConvertCommand; // tools/cli/ImageConvert.cpp
extern const Command LoadCommand;         // tools/cli/Load.cpp
extern const Command SaveCommand;         // tools/cli/Load.cpp
extern const Command ConvertCommand;      // tools/cli/Convert.cpp
extern const Command ViewCommand;         // tools/cli/View.cpp
extern const Command PrintCommand;        // tools/cli/View.cpp

} // namespace EnsembleCli
