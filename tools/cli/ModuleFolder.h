#pragma once

#include <string>

namespace EnsembleCli {

// The folder beside the program that holds file (a path relative to it):
// the installed module folder relative to the program's own file, else the
// build tree's beside the program's folder. Empty with `missing` set to the
// path to report when neither holds it.
std::string FolderBesideProgram(const char* file, std::string& missing);

// The viewer module's folder for `view` and `print`: $ENSEMBLE_MODULE_FOLDER,
// else the folder beside the program holding the English locale module.
// Empty with `missing` set to the path to report when there is none.
std::string FindModuleFolder(std::string& missing);

} // namespace EnsembleCli
