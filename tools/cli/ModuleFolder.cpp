/*
 * Finds a module folder by testing candidate paths for a file each must hold. When the environment
 * variable is set it decides alone, even if its folder fails the test; otherwise the search runs
 * beside the program, the installed place before the built one. Failure is an empty string with
 * `missing` filled in; success leaves `missing` untouched.
 */
#include "tools/cli/ModuleFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace EnsembleCli {

namespace {

// Every resource load falls back to the English module, so a folder
// without it cannot show anything.
constexpr const char* EnglishResources = "ENU/EnsembleViewerRes.dll";

bool Holds(const std::filesystem::path& folder, const char* file)
{
    std::error_code failure;
    return std::filesystem::is_regular_file(folder / file, failure);
}

} // namespace

std::string FolderBesideProgram(const char* file, std::string& missing)
{
    std::error_code failure;
    // The link resolves to the program's real file, so neither the working directory nor a symlink
    // used to start it shifts the relative paths.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        missing = "/proc/self/exe";
        return {};
    }
    const std::filesystem::path beside = program.parent_path();
    const std::filesystem::path installed = (beside / ENSEMBLE_MODULE_FROM_PROGRAM).lexically_normal();
    if (Holds(installed, file))
        return installed.string();
    const std::filesystem::path built = (beside / ENSEMBLE_MODULE_FROM_BUILT_PROGRAM).lexically_normal();
    if (Holds(built, file))
        return built.string();
    missing = installed.string();
    return {};
}

std::string FindModuleFolder(std::string& missing)
{
    if (const char* given = std::getenv("ENSEMBLE_MODULE_FOLDER")) {
        if (Holds(given, EnglishResources))
            return given;
        missing = given;
        return {};
    }
    return FolderBesideProgram(EnglishResources, missing);
}

} // namespace EnsembleCli
