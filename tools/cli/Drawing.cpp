/*
 * Maps a drawing command's name to the function that runs it, and offers run(), which handles a
 * whole command line with that lookup built in.
 */
#include "tools/cli/Drawing.h"

#include "tools/cli/Commands.h"
#include "tools/cli/Info.h"

#include <cstring>
#include <ostream>

namespace EnsembleCli {

int runDrawing(const char* name, const Arguments& args, std::ostream& out, std::ostream& err)
{
    // By their records, which name them once for the program and the module.
    static const struct {
        const Command* command;
        int (*run)(const Arguments&, std::ostream&, std::ostream&);
    } Runs[] = {{&ImageInfoCommand, &runImageInfoCommand},
                {&ImageConvertCommand, &runImageConvertCommand},
                {&ConvertCommand, &runConvert},
                {&ViewCommand, &runView},
                {&PrintCommand, &runPrint}};
    // The name must match a record's in full, so "image info" is found and "image" is not.
    for (const auto& run : Runs)
        if (std::strcmp(run.command->name, name) == 0)
            return run.run(args, out, err);
    // Reached only when no record in the table matches; nothing has run by then.
    err << "ensemble: '" << name << "' is not a drawing command\n";
    return 1;
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    return runCommandLine(argc, argv, out, err, &runDrawing);
}

} // namespace EnsembleCli
