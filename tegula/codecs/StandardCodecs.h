#pragma once

#include "tegula/codecs/FormatCodecs.h"

namespace Tegula {

class TEGULASession;

// One object of each of the eleven codec classes, in the order the raster
// converter registers them. The session only borrows them.
struct StandardCodecs {
    static constexpr int Count = 11;

    BmpFormatCodec bmp;
    CalsFormatCodec cals;
    FlicFormatCodec flic;
    GifFormatCodec gif;
    Ig4FormatCodec ig4;
    JfifFormatCodec jfif;
    PcxFormatCodec pcx;
    PictFormatCodec pict;
    PngFormatCodec png;
    RlcFormatCodec rlc;
    TargaFormatCodec targa;
    ImageFormatCodec* const all[Count] = {&bmp, &cals, &flic, &gif, &ig4, &jfif, &pcx, &pict, &png, &rlc, &targa};

    StandardCodecs() noexcept = default;
    StandardCodecs(const StandardCodecs&) = delete;
    StandardCodecs& operator=(const StandardCodecs&) = delete;

    // Registers all of them, ignoring the answers, as the raster converter does.
    void registerWith(TEGULASession& session);
};

} // namespace Tegula
