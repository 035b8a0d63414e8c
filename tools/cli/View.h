#pragma once

#include "tools/cli/Commands.h"

// `ensemble view` (ViewCommand) opens FILE in a viewer control in a frame of
// the window stand-in (1024 x 768 unless --size) with the host and presenter
// stand-ins, waits for its load, shows REF, runs the commands and writes the
// control window as a PNG (OUT "-" is standard output); a failure writes
// nothing. `ensemble print` (PrintCommand) hosts the control as `view`
// does, points the PDF printer's output at OUT.pdf and prints every section
// through the control's ShellPrint or its print dialog, or runs a batch job.

#include <chrono>

namespace EnsembleCli {

// How long `view` waits for the control to settle before it gives up with an
// error (a shorter limit lets a test reach it).
extern std::chrono::milliseconds ViewSettleLimit;

} // namespace EnsembleCli
