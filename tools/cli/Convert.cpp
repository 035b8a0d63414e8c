#include "tools/cli/Convert.h"

#include "EnsembleViewer/documents/raster/Raster2KVT.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "platform/kernel/Files.h"
#include "platform/locale/Locale.h"
#include "tools/cli/Info.h"
#include "tools/cli/Options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>
#include <sys/stat.h>

namespace EnsembleCli {

namespace {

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

int runConvert(const Arguments& args, std::ostream& out, std::ostream& err)
{
    const std::string& image = args.operands[0];
    const std::string& target = args.operands[1];
    if (args.has("metric") && args.has("inch"))
        return usageError(ConvertCommand, "give --metric or --inch, not both", err);
    if (!readableFile(image, err) || !outputAllowed(args, target, err))
        return 1;
    const int mode = args.has("metric") ? 3 : args.has("inch") ? 2 : localeMeasurement();
    const char* author = std::getenv("USERNAME");
    if (!author)
        author = std::getenv("USER");
    const std::wstring authorText = author ? KVTPlatform::WidePath(author) : std::wstring();
    try {
        std::unique_ptr<CRaster2KVT> converter(CreateRaster2KVT(author ? authorText.c_str() : nullptr));
        if (!converter) {
            report(err, image, std::strerror(ENOMEM));
            return 1;
        }
        if (auto* implementation = dynamic_cast<CRaster2KVTImp*>(converter.get()))
            implementation->existing = outputRule(args);
        const int result = converter->Convert(KVTPlatform::WidePath(image).c_str(),
                                              KVTPlatform::WidePath(target).c_str(), mode);
        if (result != 0) {
            report(err, image, meaningOf(result));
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
        if (KVTCore::KVTWorkFile::Raised(e)) {
            reportOutputFailure(err, KVTCore::KVTStringToNativeName(KVTCore::KVTString(e.message())));
            if (args.verbose)
                trace(err, e);
        } else {
            reportException(err, image, e, args.verbose);
        }
    } catch (const std::exception& e) {
        report(err, image, e.what());
    }
    return 1;
}

} // namespace

const Command ConvertCommand{"convert",
                             "ensemble convert IMAGE OUT.kvt [--metric | --inch] [--force]\n",
                             "  Writes the raster image IMAGE as a package of one sheet per page and\n"
                             "  prints a line per sheet (title, paper, unit). The paper is chosen in\n"
                             "  the user's measurement system (the locale's) unless forced. An\n"
                             "  existing OUT.kvt is refused unless --force.\n",
                             {{"metric"}, {"inch"}, {"force"}},
                             2,
                             2,
                             &runConvert};

} // namespace EnsembleCli
