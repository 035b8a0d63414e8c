#include "tools/cli/ModuleFolder.h"

#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <system_error>

namespace EnsembleCli {

namespace {

// Every resource load falls back to the English module, so a folder
// without it cannot show anything.
bool HoldsResources(const std::filesystem::path& folder)
{
    std::error_code failure;
    return std::filesystem::is_regular_file(folder / "ENU" / "EnsembleViewerRes.dll", failure);
}

} // namespace

std::string FindModuleFolder(std::string& missing)
{
    if (const char* given = std::getenv("ENSEMBLE_MODULE_FOLDER")) {
        if (HoldsResources(given))
            return given;
        missing = given;
        return {};
    }
    std::error_code failure;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        missing = "/proc/self/exe";
        return {};
    }
    const std::filesystem::path beside = program.parent_path();
    const std::filesystem::path installed = (beside / ENSEMBLE_MODULE_FROM_PROGRAM).lexically_normal();
    if (HoldsResources(installed))
        return installed.string();
    const std::filesystem::path built = (beside / ENSEMBLE_MODULE_FROM_BUILT_PROGRAM).lexically_normal();
    if (HoldsResources(built))
        return built.string();
    missing = installed.string();
    return {};
}

bool UseModuleFolder(std::ostream& err)
{
    std::string missing;
    const std::string folder = FindModuleFolder(missing);
    if (folder.empty()) {
        err << "ensemble: the viewer's resource folder is missing: " << missing << " (with ENU/EnsembleViewerRes.dll)\n";
        return false;
    }
    KVTPlatform::SetModuleFolder(KVTPlatform::WidePath(folder));
    return true;
}

} // namespace EnsembleCli
