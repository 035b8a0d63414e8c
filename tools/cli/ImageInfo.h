#pragma once

#include "tools/cli/Options.h"

#include <iosfwd>
#include <string>

namespace EnsembleCli {

// What `ensemble image info` tells about one raster file.
struct ImageReport {
    std::string file;
    std::string format;       // the recognising codec's format
    int identification = 0;   // 0 readable, 3 damaged
    int width = 0;            // as stored
    int height = 0;
    int shownWidth = 0;       // as shown, turned upright
    int shownHeight = 0;
    int orientation = 0;      // the Exif orientation (2 to 8), 0 when upright or none
    int pages = 0;
    std::string colourModel;  // RGB, palette, grey, bitonal or plain
    int paletteEntries = 0;
    int bitsUsed = 0;
    std::string storedColourSpace; // what the file holds, when the model is another
    bool hasDensity = false;
    double densityX = 0;
    double densityY = 0;
    int densityUnit = 0;      // 0 none, 1 per centimetre, 2 per inch
};

// Identifies and opens the file through a session of its own. Throws
// std::runtime_error with the message to show.
ImageReport inspectImage(const std::string& path);

std::string formatImageText(const ImageReport& report);
std::string formatImageJSON(const ImageReport& report);

// What the commands say of an image whose size passes the imaging
// library's limit.
std::string beyondTheLimit(double width, double height);

// The kernel kind of a kernel name; -1 for none.
int kernelKind(const std::string& name);

// Runs an imaging command, no exception pointer of the imaging library
// leaving it.
int runImagingCommand(int (*command)(const Arguments&, std::ostream&, std::ostream&), const Arguments& args,
                      std::ostream& out, std::ostream& err);

} // namespace EnsembleCli
