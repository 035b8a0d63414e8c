#pragma once

#include <iosfwd>
#include <string>

namespace EnsembleCli {

// The viewer module's folder for `view` and `print`: $ENSEMBLE_MODULE_FOLDER,
// else the installed folder relative to the program's own file, else the
// build tree's beside the program's folder. Empty with `missing` set to the
// path to report when no such folder holds the English locale module.
std::string FindModuleFolder(std::string& missing);

// Makes the folder found the module folder of the process; when there is
// none, says which folder is missing on err and answers false.
bool UseModuleFolder(std::ostream& err);

} // namespace EnsembleCli
