#include "tools/cli/Convert.h"

#include "EnsembleViewer/documents/raster/Raster2KVT.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "platform/kernel/Files.h"
#include "platform/locale/Locale.h"
#include "tools/cli/Info.h"

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string_view>
#include <sys/stat.h>

namespace EnsembleCli {

namespace {

const char* const ConvertUsage = "usage: ensemble convert IMAGE OUT.kvt [--metric | --inch]\n"
                                 "  Writes the raster image IMAGE as a package of one sheet per page.\n"
                                 "  The paper is chosen in the user's measurement system unless forced.\n";

// 3 for a metric user, 2 otherwise (and when the locale does not say).
int localeMeasurement()
{
    wchar_t answer[2] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, answer, 2) == 0)
        return 2;
    return answer[0] == L'0' ? 3 : 2;
}

std::string meaningOf(int result)
{
    switch (result) {
    case RasterNotAnImage:
        return "not a recognised image file";
    case RasterDamaged:
        return "damaged image file";
    case RasterUnsupportedVariant:
        return "unsupported variant of its format";
    default:
        return "cannot open the image (code " + std::to_string(result) + ")";
    }
}

} // namespace

int runConvert(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    int mode = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--metric" || arg == "--inch") {
            mode = arg == "--metric" ? 3 : 2;
        } else if (arg == "--help" || arg == "-h") {
            out << ConvertUsage;
            return 0;
        } else if (files.size() < 2 && (arg.empty() || arg[0] != '-')) {
            files.emplace_back(arg);
        } else {
            err << "ensemble: unexpected argument '" << printable(arg) << "'\n" << ConvertUsage;
            return 2;
        }
    }
    if (files.size() != 2) {
        err << ConvertUsage;
        return 2;
    }
    const std::string& image = files[0];
    const std::string& target = files[1];
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0) {
        err << "ensemble: " << printable(target) << ": already exists\n";
        return 1;
    }
    if (mode == 0)
        mode = localeMeasurement();
    const char* author = std::getenv("USERNAME");
    if (!author)
        author = std::getenv("USER");
    const std::wstring authorText = author ? KVTPlatform::WidePath(author) : std::wstring();
    try {
        std::unique_ptr<CRaster2KVT> converter(CreateRaster2KVT(author ? authorText.c_str() : nullptr));
        if (!converter) {
            err << "ensemble: out of memory\n";
            return 1;
        }
        const int result = converter->Convert(KVTPlatform::WidePath(image).c_str(),
                                              KVTPlatform::WidePath(target).c_str(), mode);
        if (result != 0) {
            err << "ensemble: " << printable(image) << ": " << meaningOf(result) << "\n";
            return 1;
        }
        const PackageReport report = inspect(target);
        for (const SectionReport& section : report.manifest.sections) {
            if (section.global)
                continue;
            out << printable(section.title) << ": " << section.paperWidth << " x " << section.paperHeight << " "
                << (section.paperUnits == 1 ? "in" : "mm") << "\n";
        }
        out.flush();
        return out ? 0 : 1;
    } catch (const KVTCore::KVTException& e) {
        err << "ensemble: " << printable(image) << ": " << KVTCore::KVTStringToUTF8(KVTCore::KVTString(e.message()))
            << "\n";
    } catch (const std::exception& e) {
        err << "ensemble: " << printable(image) << ": " << e.what() << "\n";
    }
    return 1;
}

} // namespace EnsembleCli
