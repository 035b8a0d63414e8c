#pragma once

#include "kvtcore/FreedMemory.h"
#include "tools/cli/Options.h"

#include <iosfwd>

// The commands that draw (image info, image convert, convert, view, print)
// need the imaging and drawing libraries: cairo, fontconfig, fribidi,
// libpng, libjpeg, libtiff and theirs, 25 of the 34 shared libraries the
// program would map and bind at its start. Their records (Commands.h) have no run
// function; they are run by name. run() has them built in (ensemble_cli);
// the program (runLoadingDrawing) loads them from the drawing module, built
// of ensemble_cli, only when one of them runs.

namespace EnsembleCli {

// Runs the drawing command of that name.
using DrawingRun = int (*)(const char* name, const Arguments& args, std::ostream& out, std::ostream& err);

// The whole command line, as run() takes it, with the drawing commands run
// through drawing.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err, DrawingRun drawing);

// The drawing commands of this process (ensemble_cli).
int runDrawing(const char* name, const Arguments& args, std::ostream& out, std::ostream& err);
int runImageInfoCommand(const Arguments& args, std::ostream& out, std::ostream& err);
int runImageConvertCommand(const Arguments& args, std::ostream& out, std::ostream& err);
int runConvert(const Arguments& args, std::ostream& out, std::ostream& err);
int runView(const Arguments& args, std::ostream& out, std::ostream& err);
int runPrint(const Arguments& args, std::ostream& out, std::ostream& err);

// What the program set in its own copy of the libraries, which the module's
// copy is told before the command runs.
struct DrawingSetup {
    bool endsWithItsCommand = false;
    KVTCore::KVTFreedMemoryPolicy freedMemory;
};

// The module's one exported function: runDrawing in the module after the setup.
using DrawingEntry = int(const char* name, const Arguments& args, std::ostream& out, std::ostream& err,
                         const DrawingSetup& setup);
inline constexpr const char* DrawingEntryName = "ensemble_run_drawing";

} // namespace EnsembleCli
