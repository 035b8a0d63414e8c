#pragma once

#include "kvt/presentation/q3d/OpcodeHandler.h"

#include <cstdint>

// Colour and material record (opcode 0x22): which geometry kinds it applies
// to, and the channels present.
class TK_Color : public BBaseOpcodeHandler {
public:
    enum Channel { Diffuse, Specular, Mirror, Transmission, Emission, Environment, Bump };
    static constexpr int ChannelCount = 7;

    // Channel bits.
    static constexpr std::uint16_t DiffuseBit = 0x01, SpecularBit = 0x02, MirrorBit = 0x04,
                                   TransmissionBit = 0x08, EmissionBit = 0x10, GlossBit = 0x20,
                                   IndexBit = 0x40, ExtendedBit = 0x80, EnvironmentBit = 0x100,
                                   BumpBit = 0x200;
    // A name's length travels in one byte.
    static constexpr std::size_t MaxNameLength = 255;

    struct ChannelRecord {
        float rgb[3] = {0, 0, 0};
        char* name = nullptr;
    };

    TK_Color();
    TK_Color(const TK_Color& other);
    TK_Color& operator=(const TK_Color&) = delete;
    ~TK_Color() override;

    int Read(Q3DStreamToolkit& toolkit) override;
    int Write(Q3DStreamToolkit& toolkit) override;
    int Reset() override;

    std::int32_t mask() const { return _mask; }
    void setMask(std::int32_t mask);
    std::uint16_t channels() const { return _channels; }
    const ChannelRecord& channel(Channel which) const { return _channel[which]; }
    // A copy of text becomes the name and sets the bit; null deletes the name
    // and clears the bit. Bit -1 leaves the bits alone; bits 8 and 9 also set
    // the extended bit. Names over MaxNameLength bytes are refused.
    void setChannelName(Channel which, const char* text, int bit);
    void setChannelRGB(Channel which, float red, float green, float blue, int bit);
    float gloss() const { return _gloss; }
    void setGloss(float gloss);
    float index() const { return _index; }
    void setIndex(float index);

private:
    static void _checkBit(int bit);
    int _writeChannel(Q3DStreamToolkit& toolkit, Channel which, bool colourOrName, bool second);
    int _readChannel(Q3DStreamToolkit& toolkit, Channel which, bool colourOrName, bool second);

    std::int32_t _mask = 0;
    std::uint16_t _channels = 0;
    ChannelRecord _channel[ChannelCount];
    float _gloss = 0;
    float _index = 0;
};
