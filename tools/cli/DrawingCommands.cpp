/*
 * Holds the constant records from which the five drawing commands are parsed and described. Each
 * gives, in order, the name, the usage line, the help text, the options, the least and the
 * greatest number of operands, and a null run function. runDrawing compares the same name fields,
 * so a renamed record is still found there. Commands.h has to be included: its extern declarations
 * give these constants external linkage, which a const at namespace scope would otherwise lack.
 */
#include "tools/cli/Commands.h"

// The drawing commands' records: the usage and the parser need them in the
// program; the commands themselves run by name (tools/cli/Drawing.h).

namespace EnsembleCli {

// The one option is a bare flag, and exactly one operand, FILE, is accepted.
const Command ImageInfoCommand{"image info",
                               "ensemble image info [--json] FILE\n",
                               "  Tells the format, size, pages, colour model and density of a\n"
                               "  raster image file. The size is the one it is shown at, turned\n"
                               "  upright by an Exif or TIFF orientation, which is told beside the\n"
                               "  stored size (JSON: width and height as stored, shownWidth and\n"
                               "  shownHeight as shown).\n",
                               {{"json"}},
                               1,
                               1,
                               nullptr};

// In an option entry the first true means that a value follows: --scale and --kernel take one,
// --force does not.
const Command ImageConvertCommand{
    "image convert",
    "ensemble image convert IN OUT [--scale F] [--kernel K] [--force]\n",
    "  Writes frame 0 of IN as the BMP or PNG file OUT (by its extension),\n"
    "  scaled by F (a number above 0) with the kernel K: nearest, triangle,\n"
    "  cubic, bell, bspline, lanczos3 (the default with --scale) or mitchell.\n"
    "  An existing OUT is refused unless --force.\n",
    {{"scale", true}, {"kernel", true}, {"force"}},
    2,
    2,
    nullptr};

// The list accepts --metric and --inch together; runConvert turns the pair down as a usage error.
// It also indexes both operands directly, so the counts must stay at 2.
const Command ConvertCommand{"convert",
                             "ensemble convert IMAGE OUT.kvt [--metric | --inch] [--force]\n",
                             "  Writes the raster image IMAGE as a package of one sheet per page and\n"
                             "  prints a line per sheet (title, paper, unit). The paper is chosen in\n"
                             "  the user's measurement system (the locale's) unless forced. An\n"
                             "  existing OUT.kvt is refused unless --force.\n",
                             {{"metric"}, {"inch"}, {"force"}},
                             2,
                             2,
                             nullptr};

// The second true on "command" lets it be given more than once, as the "..." in the usage shows;
// the entries without it are not marked so. The usage shows --snapshot outside brackets, but its
// entry looks like that of any optional one with a value, so the list alone does not express that
// it is needed.
const Command ViewCommand{
    "view",
    "ensemble view FILE [--section REF] [--command NAME ...] [--password TEXT | --password-file F]\n"
    "              [--size WxH] [--events] [--force] --snapshot OUT.png\n",
    "  Opens the package in a viewer control, shows REF (an identifier, a title,\n"
    "  a position or a \"?section=...\" text) when given, runs the commands in\n"
    "  order and writes what the control shows to OUT.png (\"-\": standard\n"
    "  output). A failure writes nothing; an existing OUT.png is refused unless\n"
    "  --force. --events prints the control's events (not with --snapshot -);\n"
    "  with --events or --verbose the texts of its dialogs go to stderr.\n",
    {{"section", true},
     {"command", true, true},
     {"password", true},
     {"password-file", true},
     {"size", true},
     {"events"},
     {"snapshot", true},
     {"force"}},
    1,
    1,
    nullptr};

// FILE may be absent because the --batch form names its packages in the job file, hence 0 to 1
// operands. The options of both forms share one list, so the list itself does not keep --batch
// apart from --pdf and the others.
const Command PrintCommand{
    "print",
    "ensemble print FILE --pdf OUT.pdf [--sections LIST] [--copies N]\n"
    "               [--password TEXT | --password-file F] [--force]\n"
    "ensemble print --batch JOB.xml\n",
    "  Opens the package in a viewer control and prints every section into\n"
    "  OUT.pdf, one page each, on the PDF printer. With --sections or --copies\n"
    "  the print dialog runs: LIST (section numbers and ranges in plot order,\n"
    "  such as 1-3,5) is typed as the listed sections, N (1 to 500) as the\n"
    "  copies. An existing OUT.pdf is refused unless --force; a failure leaves\n"
    "  no OUT.pdf. With --batch, prints the packages the job file names, each\n"
    "  with its settings, into '<package name>.pdf' in the current folder\n"
    "  (\" (2)\" added rather than replacing), and logs the run in JOB.log\n"
    "  beside the job file. The job is XML text, so it names only packages\n"
    "  whose paths are UTF-8: a byte that is not is refused with the job as\n"
    "  not well-formed, never read as another name.\n",
    {{"pdf", true},
     {"sections", true},
     {"copies", true},
     {"batch", true},
     {"password", true},
     {"password-file", true},
     {"force"}},
    0,
    1,
    nullptr};

} // namespace EnsembleCli
