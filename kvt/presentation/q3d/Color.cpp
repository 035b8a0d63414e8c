/*
 * Holds a colour record and moves it to or from a stream as a fixed sequence of small steps, run
 * by runStages. The setters fill the channel values and the bits in _channels; Write and Read then
 * consult those bits, and the continuation bits in the mask, to decide which steps transfer
 * anything. Both use the same step numbers, so the order of the fields is defined in one place.
 * Each channel owns its name as a heap copy, which is replaced or freed whenever the channel is
 * renamed, reset or read again.
 */
#include "kvt/presentation/q3d/Color.h"

#include "kvtcore/Exception.h"

#include <cstring>

#define KVT_SOURCE_UNIT L"kvt/presentation/q3d/Color"

namespace {

// Write steps after the opcode, shared by Read (which starts behind the
// opcode, one step earlier).
enum Item {
    Opcode = 0,
    MaskLow = 1,
    MaskMiddle = 2,
    MaskHigh = 3,
    ChannelsLow = 4,
    ChannelsHigh = 5,
    FirstChannel = 6, // five channels, two steps each
    Gloss = 16,
    Index = 17,
    EnvironmentChannel = 18, // environment and bump, two steps each
    End = 22,
};

// Channels below Environment use the bit of their own number, while the later ones jump to the
// high byte: 5 gives 0x100 and 6 gives 0x200.
constexpr std::uint16_t channelBit(int which)
{
    return which < TK_Color::Environment ? static_cast<std::uint16_t>(1u << which)
                                         : static_cast<std::uint16_t>(0x100u << (which - 5));
}

// One byte per component: component x 255.999 toward zero, kept in range.
std::uint8_t componentByte(float component)
{
    // Written as a negated comparison so that NaN also ends up as 0, along with zero and negative
    // values.
    if (!(component > 0.0f))
        return 0;
    if (component >= 1.0f)
        return 255;
    // The range checks above keep this conversion defined. For example, 0.5 gives 127.9995 and is
    // cut to 127.
    return static_cast<std::uint8_t>(component * 255.999f);
}

// About 1/255. A byte b read back as b/255 and multiplied by 255.999 stays at or above b and below
// b + 1, so writing a colour that was read yields the same byte.
constexpr float ByteScale = 0.003921569f;

// The caller owns the copy and must release it with delete[]. The length excludes the terminator,
// which is added here.
char* copyText(const char* text, std::size_t length)
{
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

} // namespace

TK_Color::TK_Color() : BBaseOpcodeHandler(0x22) {}

// Builds a new base instead of copying the other one. Only channels whose bit is set are copied,
// each with its own name buffer, since both destructors free their names; a channel with a name
// does not bring its colour along.
TK_Color::TK_Color(const TK_Color& other) : BBaseOpcodeHandler(0x22)
{
    setMask(other._mask);
    _channels = other._channels;
    for (int which = 0; which < ChannelCount; ++which) {
        if ((other._channels & channelBit(which)) == 0)
            continue;
        const ChannelRecord& source = other._channel[which];
        if (source.name != nullptr)
            _channel[which].name = copyText(source.name, std::strlen(source.name));
        else
            std::memcpy(_channel[which].rgb, source.rgb, sizeof(source.rgb));
    }
    _gloss = other._gloss;
    _index = other._index;
    if ((_channels & 0xFF00) != 0)
        _channels |= ExtendedBit;
}

TK_Color::~TK_Color()
{
    for (ChannelRecord& record : _channel)
        delete[] record.name;
}

// Colours, gloss and index keep their old values, but with their bits cleared Write no longer
// sends them. The name pointers must become null, or the destructor would free them a second time.
int TK_Color::Reset()
{
    _mask = 0;
    _channels = 0;
    for (ChannelRecord& record : _channel) {
        delete[] record.name;
        record.name = nullptr;
    }
    return BBaseOpcodeHandler::Reset();
}

// Bit 0x80 announces a second mask byte and bit 0x8000 a third, so they are set here whenever
// higher bits need them. A mask of 0x100 becomes 0x180, and 0x10000 becomes 0x18080.
void TK_Color::setMask(std::int32_t mask)
{
    auto bits = static_cast<std::uint32_t>(mask);
    if ((bits & ~0xFFu) != 0)
        bits |= 0x80;
    if ((bits & ~0xFFFFu) != 0)
        bits |= 0x8000;
    _mask = static_cast<std::int32_t>(bits);
}

// A bit of -1 is allowed and means that the setter stores the value without touching _channels.
void TK_Color::_checkBit(int bit)
{
    if (bit < -1 || bit > 15) {
        KVT_THROW(KVTInvalidArgumentException, L"Channel bit out of range",
                  "TK_Color::_checkBit");
    }
}

// Write looks up a channel by channelBit(which), so the bit passed here has to match that value
// for the name to be sent. A null text removes the name and clears the bit.
void TK_Color::setChannelName(Channel which, const char* text, int bit)
{
    _checkBit(bit);
    ChannelRecord& record = _channel[which];
    if (text != nullptr) {
        const std::size_t length = std::strlen(text);
        // The length travels in a single byte, so a longer name could not be represented.
        if (length > MaxNameLength) {
            KVT_THROW(KVTInvalidArgumentException, L"Channel name longer than 255 bytes",
                      "TK_Color::setChannelName");
        }
        // Copied before the old name is freed: the text may be the channel's current name, and a
        // failed allocation leaves the record unchanged.
        char* copy = copyText(text, length);
        delete[] record.name;
        record.name = copy;
        if (bit >= 0)
            _channels |= static_cast<std::uint16_t>(1u << bit);
        if (bit == 8 || bit == 9)
            _channels |= ExtendedBit;
    } else {
        delete[] record.name;
        record.name = nullptr;
        if (bit >= 0)
            _channels &= static_cast<std::uint16_t>(~(1u << bit));
    }
}

// A name already stored stays in place, and _writeChannel prefers a non-empty name to the colour.
// To switch a named channel to a colour, remove the name first with a null text, then set the
// colour with its bit.
void TK_Color::setChannelRGB(Channel which, float red, float green, float blue, int bit)
{
    _checkBit(bit);
    ChannelRecord& record = _channel[which];
    record.rgb[0] = red;
    record.rgb[1] = green;
    record.rgb[2] = blue;
    if (bit >= 0)
        _channels |= static_cast<std::uint16_t>(1u << bit);
    // Without ExtendedBit the high byte of _channels is not written, and the reader would not
    // learn of this channel.
    if (bit >= 8)
        _channels |= ExtendedBit;
}

void TK_Color::setGloss(float gloss)
{
    _gloss = gloss;
    _channels |= GlossBit;
}

void TK_Color::setIndex(float index)
{
    _index = index;
    _channels |= IndexBit;
}

// The first five channels send a name or, without one (or with an empty one,
// which would read back as a colour), the three colour bytes; environment
// and bump always send a name.
int TK_Color::_writeChannel(Q3DStreamToolkit& toolkit, Channel which, bool colourOrName,
                            bool second)
{
    const ChannelRecord& record = _channel[which];
    // Worked out afresh in both steps, so the name must not change between sending the length byte
    // and sending the data.
    const std::size_t length = record.name != nullptr ? std::strlen(record.name) : 0;
    if (!second)
        return putByte(toolkit, static_cast<std::uint8_t>(length));
    if (length != 0 || !colourOrName)
        return toolkit.accumulator().PutBytes(record.name, length);
    const unsigned char rgb[3] = {componentByte(record.rgb[0]), componentByte(record.rgb[1]),
                                  componentByte(record.rgb[2])};
    return toolkit.accumulator().PutBytes(rgb, 3);
}

int TK_Color::_readChannel(Q3DStreamToolkit& toolkit, Channel which, bool colourOrName,
                           bool second)
{
    ChannelRecord& record = _channel[which];
    if (!second) {
        std::uint8_t length = 0;
        if (const int status = getByte(toolkit, length); status != Q3DStatus::Done)
            return status;
        // Kept in _progress because the second step runs as a separate call and needs the length
        // to know how much to read.
        _progress = length;
        delete[] record.name;
        record.name = nullptr;
        // For the first five channels a length of zero leaves the name null, which marks the
        // channel as a colour. Environment and bump get an empty string instead.
        if (length != 0 || !colourOrName) {
            record.name = new char[length + 1];
            record.name[length] = '\0';
        }
        return Q3DStatus::Done;
    }
    if (_progress != 0 || !colourOrName)
        return toolkit.accumulator().GetBytes(record.name, static_cast<std::size_t>(_progress));
    unsigned char rgb[3];
    const int status = toolkit.accumulator().GetBytes(rgb, 3);
    // The stored colour changes only once all three bytes have arrived.
    if (status == Q3DStatus::Done) {
        for (int i = 0; i < 3; ++i)
            record.rgb[i] = rgb[i] * ByteScale;
    }
    return status;
}

namespace {

// A channel step: the channel, whether it sends a colour when it has no
// name, and whether it is the step after the length byte.
struct ChannelStep {
    TK_Color::Channel which;
    bool colourOrName;
    bool second;
};

// Valid only for channel items, 6 to 15 and 18 to 21. Item 9 is (9 - 6) / 2 = 1 with remainder 1,
// the data step of the second channel; item 20 is the length step of the channel after
// Environment.
ChannelStep channelStep(int item)
{
    const bool firstFive = item < Gloss;
    const int first = firstFive ? FirstChannel : EnvironmentChannel;
    const int base = firstFive ? TK_Color::Diffuse : TK_Color::Environment;
    return {static_cast<TK_Color::Channel>(base + (item - first) / 2), firstFive,
            (item - first) % 2 != 0};
}

} // namespace

// A step whose bit is clear reports Done without output, so absent fields take no space in the
// stream.
int TK_Color::Write(Q3DStreamToolkit& toolkit)
{
    const auto mask = static_cast<std::uint32_t>(_mask);
    return runStages(toolkit, End, [&](int item) {
        switch (item) {
        case Opcode:
            return PutOpcode(toolkit, 1);
        case MaskLow:
            return putByte(toolkit, static_cast<std::uint8_t>(mask));
        case MaskMiddle:
            return (mask & 0x80) != 0 ? putByte(toolkit, static_cast<std::uint8_t>(mask >> 8))
                                      : Q3DStatus::Done;
        case MaskHigh:
            return (mask & 0x8000) != 0 ? putByte(toolkit, static_cast<std::uint8_t>(mask >> 16))
                                        : Q3DStatus::Done;
        case ChannelsLow:
            return putByte(toolkit, static_cast<std::uint8_t>(_channels));
        case ChannelsHigh:
            return (_channels & ExtendedBit) != 0
                       ? putByte(toolkit, static_cast<std::uint8_t>(_channels >> 8))
                       : Q3DStatus::Done;
        case Gloss:
            return (_channels & GlossBit) != 0 ? putFloats(toolkit, &_gloss, 1) : Q3DStatus::Done;
        case Index:
            return (_channels & IndexBit) != 0 ? putFloats(toolkit, &_index, 1) : Q3DStatus::Done;
        default: {
            const ChannelStep step = channelStep(item);
            return (_channels & channelBit(step.which)) != 0
                       ? _writeChannel(toolkit, step.which, step.colourOrName, step.second)
                       : Q3DStatus::Done;
        }
        }
    });
}

// Read has no opcode step: its stage is one behind the written item.
int TK_Color::Read(Q3DStreamToolkit& toolkit)
{
    return runStages(toolkit, End - 1, [&](int stage) {
        const int item = stage + 1;
        // Fetched anew in each step, since the earlier mask steps change _mask. The bytes 0x80 and
        // 0x01 build 0x80 and then 0x180; 0x8000 is clear, so no third byte is read.
        const auto mask = static_cast<std::uint32_t>(_mask);
        std::uint8_t byte = 0;
        int status = Q3DStatus::Done;
        switch (item) {
        case MaskLow:
            if ((status = getByte(toolkit, byte)) == Q3DStatus::Done)
                _mask = byte;
            break;
        case MaskMiddle:
            if ((mask & 0x80) != 0 && (status = getByte(toolkit, byte)) == Q3DStatus::Done)
                _mask = static_cast<std::int32_t>(mask | static_cast<std::uint32_t>(byte) << 8);
            break;
        case MaskHigh:
            if ((mask & 0x8000) != 0 && (status = getByte(toolkit, byte)) == Q3DStatus::Done)
                _mask = static_cast<std::int32_t>(mask | static_cast<std::uint32_t>(byte) << 16);
            break;
        case ChannelsLow:
            if ((status = getByte(toolkit, byte)) == Q3DStatus::Done)
                _channels = byte;
            break;
        case ChannelsHigh:
            // The low byte has to be read first, because its ExtendedBit tells whether a high byte
            // follows. If not, status stays Done and nothing is consumed.
            if ((_channels & ExtendedBit) != 0 && (status = getByte(toolkit, byte)) == Q3DStatus::Done)
                _channels = static_cast<std::uint16_t>(_channels | byte << 8);
            break;
        case Gloss:
            if ((_channels & GlossBit) != 0)
                status = getFloats(toolkit, &_gloss, 1);
            break;
        case Index:
            if ((_channels & IndexBit) != 0)
                status = getFloats(toolkit, &_index, 1);
            break;
        default: {
            const ChannelStep step = channelStep(item);
            if ((_channels & channelBit(step.which)) != 0)
                status = _readChannel(toolkit, step.which, step.colourOrName, step.second);
            break;
        }
        }
        return status;
    });
}
