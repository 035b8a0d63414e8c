#pragma once

#include "tegula/RowProvider.h"

#include <cstdint>

namespace Tegula {

// Turns a source's alpha into a key colour for keyed pastes: every fully
// transparent pixel becomes one reserved key value, and a visible pixel that
// would carry that value is moved off it. The model is passed on unchanged.
class KeyColorMapper : public ImageFilter {
public:
    // Takes the source over.
    explicit KeyColorMapper(RowProviderInterface* source);

    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() const override { return _height - _delivered; }
    void convertPixel(ImagePixel& pixel) override;
    virtual ImagePixel keyColor() const { return _key; }

    bool isEnabled() const noexcept { return _enabled; }

    static constexpr std::uint32_t RgbKey = 0x00000100u;         // R 0, G 1, B 0, alpha 0
    static constexpr std::uint32_t RgbReplacement = 0xFF000000u; // opaque black

private:
    std::int32_t _height = 0;
    std::int32_t _width = 0;
    std::int32_t _delivered = 0;
    ImagePixel _key;
    ImagePixel _replacement;
    std::int32_t _modelKind = 0;
    unsigned char _levelMap[256] = {};
    bool _enabled = false;
};

} // namespace Tegula
