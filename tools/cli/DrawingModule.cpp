#include "tools/cli/Drawing.h"

#include "kvtcore/FreedMemory.h"
#include "tools/cli/Info.h"
#include "tools/cli/ModuleFolder.h"

#include <dlfcn.h>
#include <ostream>
#include <string>

namespace EnsembleCli {

namespace {

// Loaded at the first drawing command and kept to the process's end: the
// print's threads may outlive the command in its code.
int runFromModule(const char* name, const Arguments& args, std::ostream& out, std::ostream& err)
{
    std::string missing;
    const std::string folder = FolderBesideProgram(ENSEMBLE_DRAWING_MODULE, missing);
    if (folder.empty()) {
        err << "ensemble: the drawing commands' module is missing: "
            << printable(missing + "/" + ENSEMBLE_DRAWING_MODULE) << "\n";
        return 1;
    }
    const std::string file = folder + "/" + ENSEMBLE_DRAWING_MODULE;
    // Bound lazily, as the program's own libraries are: binding all of the
    // drawing libraries' calls at once cost a view of the sample 2.7 M
    // instructions more.
    void* module = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        err << "ensemble: the drawing commands' module does not load: " << printable(why ? why : file) << "\n";
        return 1;
    }
    auto* entry = reinterpret_cast<DrawingEntry*>(dlsym(module, DrawingEntryName));
    if (entry == nullptr) {
        err << "ensemble: " << printable(file) << " is not the drawing commands' module\n";
        return 1;
    }
    return entry(name, args, out, err, {endingWithItsCommand(), KVTCore::KVTCurrentFreedMemoryPolicy()});
}

} // namespace

int runLoadingDrawing(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    return runCommandLine(argc, argv, out, err, &runFromModule);
}

} // namespace EnsembleCli
