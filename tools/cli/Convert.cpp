/*
 * Runs the convert command: it checks the options and both paths, settles the measurement system
 * and the author, and hands the work to CRaster2KVTImp. The finished package is then read back, so
 * the sheet lines show what was stored and not what was asked for. Failures come either as a
 * result code, worded by meaningOf, or as an exception, and both end in status 1.
 */
#include "tools/cli/Convert.h"
#include "tools/cli/Drawing.h"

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
    // Room for one digit and its terminator.
    wchar_t answer[2] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, answer, 2) == 0)
        return 2;
    // LOCALE_IMEASURE answers "0" for metric and "1" for the U.S. system, so "0" gives 3 and
    // anything else 2.
    return answer[0] == L'0' ? 3 : 2;
}

// The wording for a result that is neither a full nor a partial conversion. The reason is used
// only where a case below includes it; an unlisted code is shown as its number.
std::string meaningOf(int result, const std::wstring& reason)
{
    const std::string why = shownText(reason.c_str());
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

// Relies on the record's operand counts of 2 and 2: both operands are read without checking how
// many there are.
int runConvert(const Arguments& args, std::ostream& out, std::ostream& err)
{
    const std::string& image = args.operands[0];
    const std::string& target = args.operands[1];
    if (args.has("metric") && args.has("inch"))
        return usageError(ConvertCommand, "give --metric or --inch, not both", err);
    if (const std::optional<int> status = standardStreamRefused(ConvertCommand, args, err))
        return *status;
    // The target is not checked when the image cannot be read, so only the first problem is
    // reported.
    if (!readableFile(image, err) || !outputAllowed(args, target, err))
        return 1;
    // Forced: the table and the fallback for an oversize image both.
    const int mode = args.has("metric") ? 3 : args.has("inch") ? 2 : localeMeasurement();
    // Chosen leaves the table open when neither option is given; --metric gives mode 3 with the
    // Metric table, --inch mode 2 with the Inch table.
    const RasterPaperTable table = args.has("metric") ? RasterPaperTable::Metric
                                   : args.has("inch") ? RasterPaperTable::Inch
                                                      : RasterPaperTable::Chosen;
    const char* author = std::getenv("USERNAME");
    // USER is asked only when USERNAME is unset; a USERNAME that is set but empty still counts as
    // the author.
    if (!author)
        author = std::getenv("USER");
    const std::wstring authorText = author ? KVTPlatform::WidePath(author) : std::wstring();
    // Declared outside the try so that the handler can read failureReason; it is still null there
    // if the constructor threw.
    std::unique_ptr<CRaster2KVTImp> converter;
    try {
        converter = std::make_unique<CRaster2KVTImp>(author ? authorText.c_str() : nullptr);
        converter->paperTable = table;
        // Without --force what appears at OUT meanwhile stays.
        converter->replaceExisting = args.has("force");
        const int result = converter->Convert(KVTPlatform::WidePath(image).c_str(),
                                              KVTPlatform::WidePath(target).c_str(), mode);
        // Written before the result is judged, so page warnings appear for a failed conversion as
        // well.
        for (const std::wstring& warning : converter->pageWarnings)
            err << "ensemble: warning: " << printable(image) << ": "
                << shownText(warning.c_str()) << "\n";
        // Lost pages do not stop here: the package's sheets are still listed below, and the
        // command then ends with 1.
        if (result != RasterConverted && result != RasterPagesLost) {
            report(err, image, meaningOf(result, converter->failureReason));
            return 1;
        }
        const PackageReport report = inspect(target);
        for (const SectionReport& section : report.manifest.sections) {
            if (section.global)
                continue;
            out << printable(section.title) << ": " << section.paperWidth << " x " << section.paperHeight << " "
                << (section.paperUnits == 1 ? "in" : "mm") << "\n";
        }
        // Puts the sheet lines out ahead of the error line that may follow on the other stream.
        out.flush();
        if (result == RasterPagesLost) {
            // Qualified because the local variable report hides the function of that name. One
            // warning reads "1 page could not be stored", three read "3 pages could not be
            // stored".
            EnsembleCli::report(err, image,
                                std::to_string(converter->pageWarnings.size()) +
                                    (converter->pageWarnings.size() == 1 ? " page" : " pages") +
                                    " could not be stored");
            return 1;
        }
        return outputWritten(out, err);
    } catch (const KVTCore::KVTException& e) {
        // The converter's and the work file's messages name the file that
        // failed; the converter keeps the whole of a long one.
        if (converter && !converter->failureReason.empty())
            reportOutputFailure(err, converter->failureReason.c_str());
        else
            reportOutputFailure(err, e.message());
        if (args.verbose)
            trace(err, e);
    } catch (const std::exception& e) {
        report(err, image, e.what());
    }
    return 1;
}

} // namespace EnsembleCli
