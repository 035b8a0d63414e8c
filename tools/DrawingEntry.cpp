#include "tools/cli/Drawing.h"
#include "tools/cli/Info.h"

// The drawing module's one exported function, of the type the program
// calls it as.
extern "C" [[gnu::visibility("default")]] EnsembleCli::DrawingEntry ensemble_run_drawing;

// The module's own copy of the libraries is told what the program set in
// its copy, then the command runs.
int ensemble_run_drawing(const char* name, const EnsembleCli::Arguments& args, std::ostream& out,
                         std::ostream& err, const EnsembleCli::DrawingSetup& setup)
{
    KVTCore::KVTSetFreedMemoryPolicy(setup.freedMemory);
    if (setup.endsWithItsCommand)
        EnsembleCli::endsWithItsCommand();
    return EnsembleCli::runDrawing(name, args, out, err);
}
