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

std::string meaningOf(int result, const std::wstring& reason)
{
    const std::string why = KVTCore::KVTStringToUTF8(KVTCore::KVTString(reason.c_str()));
    switch (result) {
    case RasterNotAnImage:
        // A file that does not open says why; one that opens is no image.
        return why.empty() ? "not a recognised image file" : why;
    case RasterNotAFile:
        return "not a regular file";
    case RasterDamaged:
        return why.empty() ? "damaged image file" : "damaged image file: " + why;
    case RasterUnsupportedVariant:
        return "unsupported variant of its format";
    case RasterTooManyPages:
        return why;
    default:
        return "cannot open the image (code " + std::to_string(result) + ")";
    }
}

} // namespace

int runConvert(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    int mode = 0;
    RasterPaperTable table = RasterPaperTable::Chosen;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--metric" || arg == "--inch") {
            // Forced: the table and the fallback for an oversize image both.
            mode = arg == "--metric" ? 3 : 2;
            table = arg == "--metric" ? RasterPaperTable::Metric : RasterPaperTable::Inch;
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
        auto converter = std::make_unique<CRaster2KVTImp>(author ? authorText.c_str() : nullptr);
        converter->paperTable = table;
        converter->replaceExisting = false; // what appears at OUT meanwhile stays

        const int result = converter->Convert(KVTPlatform::WidePath(image).c_str(),
                                              KVTPlatform::WidePath(target).c_str(), mode);
        for (const std::wstring& warning : converter->pageWarnings)
            err << "ensemble: warning: " << printable(image) << ": "
                << printable(KVTCore::KVTStringToUTF8(KVTCore::KVTString(warning.c_str()))) << "\n";
        if (result != RasterConverted && result != RasterPagesLost) {
            err << "ensemble: " << printable(image) << ": "
                << printable(meaningOf(result, converter->failureReason)) << "\n";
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
        if (result == RasterPagesLost) {
            err << "ensemble: " << printable(image) << ": " << converter->pageWarnings.size()
                << (converter->pageWarnings.size() == 1 ? " page" : " pages") << " could not be stored\n";
            return 1;
        }
        return out ? 0 : 1;
    } catch (const KVTCore::KVTException& e) {
        // The converter's messages name the file that failed.
        err << "ensemble: " << printable(KVTCore::KVTStringToUTF8(KVTCore::KVTString(e.message()))) << "\n";
    } catch (const std::exception& e) {
        err << "ensemble: " << printable(image) << ": " << e.what() << "\n";
    }
    return 1;
}

} // namespace EnsembleCli
