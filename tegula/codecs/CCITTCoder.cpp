/*
 * Decodes and encodes two-level rows in the one- and two-dimensional Group 3 codes and in Group 4.
 * Both directions build their look-up tables once from the same lists of code words. The decoder
 * turns each row into alternating run lengths, white first, repairs them to the row width, paints
 * them as bits and, in the two-dimensional modes, keeps the changing positions as reference for
 * the next row. The encoder measures runs in the packed rows and gathers code bits into bytes in
 * the caller's buffer. On either side setup comes first, then attach, then the rows; finishCode
 * closes an encoded block.
 */
#include "tegula/codecs/CCITTCoder.h"

#include "tegula/DataBuffer.h"
#include "tegula/PixelWorkers.h"
#include "tegula/Warnings.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace Tegula {

namespace {

// ---- Code words (ITU-T T.4 tables 2 and 3, T.6 for the mode codes) ----

struct CodeWord {
    std::int32_t run;
    // The code word as text, in the order its bits are sent.
    const char* bits;
};

// Entry i must be the code for run i, because EncodeTables copies by position. The same holds for
// the black list.
constexpr CodeWord kWhiteTerminating[64] = {
    {0, "00110101"}, {1, "000111"},   {2, "0111"},     {3, "1000"},     {4, "1011"},     {5, "1100"},
    {6, "1110"},     {7, "1111"},     {8, "10011"},    {9, "10100"},    {10, "00111"},   {11, "01000"},
    {12, "001000"},  {13, "000011"},  {14, "110100"},  {15, "110101"},  {16, "101010"},  {17, "101011"},
    {18, "0100111"}, {19, "0001100"}, {20, "0001000"}, {21, "0010111"}, {22, "0000011"}, {23, "0000100"},
    {24, "0101000"}, {25, "0101011"}, {26, "0010011"}, {27, "0100100"}, {28, "0011000"}, {29, "00000010"},
    {30, "00000011"}, {31, "00011010"}, {32, "00011011"}, {33, "00010010"}, {34, "00010011"},
    {35, "00010100"}, {36, "00010101"}, {37, "00010110"}, {38, "00010111"}, {39, "00101000"},
    {40, "00101001"}, {41, "00101010"}, {42, "00101011"}, {43, "00101100"}, {44, "00101101"},
    {45, "00000100"}, {46, "00000101"}, {47, "00001010"}, {48, "00001011"}, {49, "01010010"},
    {50, "01010011"}, {51, "01010100"}, {52, "01010101"}, {53, "00100100"}, {54, "00100101"},
    {55, "01011000"}, {56, "01011001"}, {57, "01011010"}, {58, "01011011"}, {59, "01001010"},
    {60, "01001011"}, {61, "00110010"}, {62, "00110011"}, {63, "00110100"},
};

// Entry i stands for a run of 64 * (i + 1). _putRun computes its index from that spacing, so the
// order must not change.
constexpr CodeWord kWhiteMakeUp[27] = {
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},
    {384, "00110111"},   {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},
    {704, "011001100"},  {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},
    {1024, "011010101"}, {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"},
    {1664, "011000"},    {1728, "010011011"},
};

constexpr CodeWord kBlackTerminating[64] = {
    {0, "0000110111"},    {1, "010"},           {2, "11"},            {3, "10"},
    {4, "011"},           {5, "0011"},          {6, "0010"},          {7, "00011"},
    {8, "000101"},        {9, "000100"},        {10, "0000100"},      {11, "0000101"},
    {12, "0000111"},      {13, "00000100"},     {14, "00000111"},     {15, "000011000"},
    {16, "0000010111"},   {17, "0000011000"},   {18, "0000001000"},   {19, "00001100111"},
    {20, "00001101000"},  {21, "00001101100"},  {22, "00000110111"},  {23, "00000101000"},
    {24, "00000010111"},  {25, "00000011000"},  {26, "000011001010"}, {27, "000011001011"},
    {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"},
    {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"}, {35, "000011010011"},
    {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"}, {39, "000011010111"},
    {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"},
    {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"},
    {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"}, {55, "000000100111"},
    {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"}, {59, "000000101011"},
    {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
};

constexpr CodeWord kBlackMakeUp[27] = {
    {64, "0000001111"},     {128, "000011001000"},  {192, "000011001001"},  {256, "000001011011"},
    {320, "000000110011"},  {384, "000000110100"},  {448, "000000110101"},  {512, "0000001101100"},
    {576, "0000001101101"}, {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"},
    {832, "0000001001101"}, {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Make-up codes of 1792 to 2560, the same for both colours.
constexpr CodeWord kCommonMakeUp[13] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// The zeros that begin an EOL; its final 1 is taken by the synchronisation.
constexpr const char* kEolZeros = "00000000000";

// Decoder table states.
enum State : std::uint8_t {
    // Zero, so that a default Entry, one no code word has claimed, reads as invalid.
    Invalid = 0,
    Pass = 1,
    Horizontal = 2,
    Vertical0 = 3,
    VerticalRight = 4,
    VerticalLeft = 5,
    Extension = 6,
    WhiteTerminating = 7,
    BlackTerminating = 8,
    WhiteMakeUp = 9,
    BlackMakeUp = 10,
    CommonMakeUp = 11,
    EndOfLine = 12,
};

struct Entry {
    std::uint8_t state = Invalid;
    // Bits to drop once the entry is taken; the look-up itself sees more bits than the code word
    // has.
    std::uint8_t width = 0;
    // The run length for run codes, the distance from b1 for the vertical modes, otherwise 0.
    std::int32_t parameter = 0;
};

// Look-up tables indexed by the next n code bits, the first bit lowest.
struct DecodeTables {
    // Sized by the longest word each table has to tell apart: 7 bits for the modes, 12 for white
    // runs and 13 for black ones.
    Entry main[128];
    Entry white[4096];
    Entry black[8192];
    // Turns false when two code words claim the same pattern or a mode pattern is left without a
    // meaning. Decoder::setup refuses to work with such tables.
    bool consistent = true;

    DecodeTables()
    {
        struct Mode {
            State state;
            std::int32_t offset;
            const char* bits;
        };
        const Mode modes[] = {
            {Pass, 0, "0001"},         {Horizontal, 0, "001"},    {Vertical0, 0, "1"},
            {VerticalRight, 1, "011"}, {VerticalRight, 2, "000011"}, {VerticalRight, 3, "0000011"},
            {VerticalLeft, 1, "010"},  {VerticalLeft, 2, "000010"}, {VerticalLeft, 3, "0000010"},
            {Extension, 0, "0000001"}, {EndOfLine, 0, "0000000"},
        };
        for (const Mode& mode : modes)
            add(main, 7, mode.bits, mode.state, mode.offset);
        for (const CodeWord& code : kWhiteTerminating)
            add(white, 12, code.bits, WhiteTerminating, code.run);
        for (const CodeWord& code : kWhiteMakeUp)
            add(white, 12, code.bits, WhiteMakeUp, code.run);
        for (const CodeWord& code : kBlackTerminating)
            add(black, 13, code.bits, BlackTerminating, code.run);
        for (const CodeWord& code : kBlackMakeUp)
            add(black, 13, code.bits, BlackMakeUp, code.run);
        for (const CodeWord& code : kCommonMakeUp) {
            add(white, 12, code.bits, CommonMakeUp, code.run);
            add(black, 13, code.bits, CommonMakeUp, code.run);
        }
        // Eleven zeros begin no run code, so this entry cannot collide with one. The bits that
        // follow may be anything, which makes two entries in the white table and four in the black
        // one.
        add(white, 12, kEolZeros, EndOfLine, 0);
        add(black, 13, kEolZeros, EndOfLine, 0);
        // The modes fill all 128 patterns, so a gap there means a wrong list. The run tables do
        // have unused patterns, which _readRun reports as bad codes.
        for (const Entry& entry : main)
            consistent = consistent && entry.state != Invalid;
    }

    // Every pattern whose first bits are the code word.
    void add(Entry* table, int n, const char* bits, State state, std::int32_t parameter)
    {
        const int length = static_cast<int>(std::strlen(bits));
        // The first bit sent goes into bit 0, to match the way _refill stacks its bits: "011"
        // becomes 6.
        unsigned value = 0;
        for (int i = 0; i < length; ++i)
            value |= static_cast<unsigned>(bits[i] == '1') << i;
        // Bits beyond the word are free, so the entry is repeated for each of their values. In the
        // 7-bit table "011" fills 16 places: 6, 14, 22 and so on up to 126.
        for (unsigned high = 0; high < (1u << (n - length)); ++high) {
            Entry& entry = table[value | (high << length)];
            if (entry.state != Invalid)
                consistent = false;
            entry = {state, static_cast<std::uint8_t>(length), parameter};
        }
    }
};

const DecodeTables& decodeTables()
{
    // Built on first use; the language makes the initialisation of a local static happen once even
    // when several threads arrive together.
    static const DecodeTables tables;
    return tables;
}

// Encoder table entry: the code word in its low bits, first bit highest.
struct Code {
    std::uint16_t length;
    std::uint16_t code;
    std::int16_t run;
};

// The opposite bit order to DecodeTables::add: "011" becomes 3, because _put sends the highest bit
// first.
Code codeOf(const CodeWord& word)
{
    const int length = static_cast<int>(std::strlen(word.bits));
    unsigned value = 0;
    for (int i = 0; i < length; ++i)
        value = (value << 1) | static_cast<unsigned>(word.bits[i] == '1');
    return {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(value), static_cast<std::int16_t>(word.run)};
}

struct EncodeTables {
    // 64 terminating codes, 27 make-up codes per colour from index 64, and 13 common ones from
    // index 91, 104 in all. The last, at 103, is the code for 2560.
    Code colour[2][104]; // terminating 0..63, then make-up 64..2560
    Code vertical[7];    // VL3 .. VR3
    unsigned char zeroRun[256];
    unsigned char oneRun[256];

    EncodeTables()
    {
        for (int i = 0; i < 64; ++i) {
            colour[0][i] = codeOf(kWhiteTerminating[i]);
            colour[1][i] = codeOf(kBlackTerminating[i]);
        }
        for (int i = 0; i < 27; ++i) {
            colour[0][64 + i] = codeOf(kWhiteMakeUp[i]);
            colour[1][64 + i] = codeOf(kBlackMakeUp[i]);
        }
        for (int i = 0; i < 13; ++i)
            colour[0][91 + i] = colour[1][91 + i] = codeOf(kCommonMakeUp[i]);
        // Indexed by a1 - b1 + 3, so the single bit for "no shift" sits in the middle at index 3.
        const char* verticals[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
        for (int i = 0; i < 7; ++i)
            vertical[i] = codeOf({0, verticals[i]});
        // Counts the equal pixels at the left end of a byte, the highest bit being the leftmost
        // pixel: zeroRun[0x1F] is 3 and oneRun[0xE0] is 3.
        for (int b = 0; b < 256; ++b) {
            int zeros = 0;
            while (zeros < 8 && !(b & (0x80 >> zeros)))
                ++zeros;
            int ones = 0;
            while (ones < 8 && (b & (0x80 >> ones)))
                ++ones;
            zeroRun[b] = static_cast<unsigned char>(zeros);
            oneRun[b] = static_cast<unsigned char>(ones);
        }
    }
};

const EncodeTables& encodeTables()
{
    static const EncodeTables tables;
    return tables;
}

// The format must take an unsigned long and, when withWidth is set, an int after it. Longer text
// is cut to the buffer.
void report(const char* format, unsigned long position, int width, bool withWidth)
{
    char text[160];
    if (withWidth)
        std::snprintf(text, sizeof text, format, position, width);
    else
        std::snprintf(text, sizeof text, format, position);
    reportWarning(text);
}

void badCode(const char* table, std::int64_t position)
{
    char text[160];
    std::snprintf(text, sizeof text, "Bad code word in %s at scanline (x %lu)", table,
                  static_cast<unsigned long>(position));
    reportWarning(text);
}

// Make-up codes may follow one another without end in damaged data. Capping their sum at 2^30
// keeps a run within a 32-bit entry.
constexpr std::int64_t kRunCap = std::int64_t{1} << 30;

} // namespace

// ---------------------------------------------------------------- Decoder

bool Decoder::setup(int mode, int standardOrder, int width)
{
    _mode = mode;
    _standardOrder = standardOrder;
    _width = width;
    _twoD = mode == CCITTGroup3TwoD || mode == CCITTGroup4;
    _rowBytes = width > 0 ? static_cast<std::int32_t>((std::int64_t{width} + 7) / 8) : 0;
    // Stays false until both buffers exist, and decodeRows does nothing while it is false.
    _ready = false;
    _runs.clear();
    _reference.clear();
    if (width < 1)
        return false;
    // Room for the run list, with some to spare. At width 1728 the one-dimensional mode gets 2 *
    // 1728 + 3 = 3459 entries and the two-dimensional ones 2 * 3456 + 3 = 6915. Damaged rows can
    // still ask for more, so a failing _emit has to be handled wherever it is called.
    const std::int64_t n = _twoD ? 2 * ((std::int64_t{width} + 31) / 32 * 32) : std::int64_t{width};
    const std::int64_t entries = 2 * n + 3;
    if (entries * 4 > bufferLimit() || !decodeTables().consistent)
        return false;
    try {
        _runs.assign(static_cast<std::size_t>(entries), 0);
        // Three entries more than the run list, for the sentinels _decodeRow2D writes behind the
        // last change.
        _reference.assign(static_cast<std::size_t>(entries + 3), 0);
    } catch (const std::bad_alloc&) {
        _runs.clear();
        _reference.clear();
        return false;
    }
    _ready = true;
    return true;
}

// Lets go of the caller's memory before returning, so no pointer into the block outlives the call.
// The result is that of decodeRows, false when the code ended before the rows did.
bool Decoder::decodeBlock(const unsigned char* code, int length, unsigned char* rows, int size)
{
    attachBlock(code, length);
    const bool complete = decodeRows(rows, size);
    _memory = _memoryEnd = nullptr;
    return complete;
}

void Decoder::attachBlock(const unsigned char* code, int length)
{
    // Has to come first, since attach clears the memory pointers set below. With a null block both
    // stay null and reading finds no input.
    attach(nullptr);
    // A block in memory is read from memory directly, byte by byte as a
    // stream would hand it out.
    _memory = code;
    _memoryEnd = code && length > 0 ? code + length : code;
}

void Decoder::attach(DataStreamInterface* stream)
{
    // The tables want the first code bit lowest. Bytes that carry it highest are therefore
    // mirrored through libtiff's reversal table, the others pass through the identity table.
    _order = TIFFGetBitRevTable(_standardOrder ? 1 : 0);
    _bits = 0;
    _bitCount = 0;
    _eolSeen = false;
    _rowCounter = 0;
    _stream = stream;
    _memory = _memoryEnd = nullptr;
    _referenceCount = 0; // all white
}

// New bytes are stacked above the bits still waiting. At the end of the code it still succeeds
// while a single bit is left, because look-ups ask for the longest word and the last word may be
// shorter; it fails once nothing is left. At most 13 bits are requested here, so no more than 20
// are ever held and 32 suffice.
bool Decoder::_refill(int bits)
{
    while (_bitCount < bits) {
        unsigned char byte = 0;
        int got = 0;
        if (_memory) {
            if (_memory < _memoryEnd)
                byte = *_memory++, got = 1;
        } else if (_stream) {
            _stream->read(1, &byte, got);
        }
        if (got != 1)
            return _bitCount > 0; // the missing bits read as zeros
        _bits |= std::uint32_t{_order[byte]} << _bitCount;
        _bitCount += 8;
    }
    return true;
}


std::int64_t Decoder::_runsTotal() const
{
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < _runCount; ++i)
        total += _runs[static_cast<std::size_t>(i)];
    return total;
}

// The rest of the row as one run of the colour that comes next.
void Decoder::_restAsRun(std::int64_t position)
{
    // Pixels passed over but not yet emitted belong to the same run, so they are added. If the run
    // finds no room the list is emptied, and _repair makes the row white.
    const std::int64_t rest = _pending + std::max<std::int64_t>(0, _width - position);
    _pending = 0;
    if (!_emit(rest))
        _runCount = 0;
}

// Brings the runs to a sum of exactly the row width, whatever the code delivered, so that _fill
// and _takeAsReference can rely on it. A row that reached the width precisely is left as it is.
void Decoder::_repair(std::int64_t position)
{
    if (position != _width)
        report("BadLength: (x %lu) : %d", static_cast<unsigned long>(std::max<std::int64_t>(position, 0)), _width,
               true);
    // Runs add up to the position reached, but for the rows an EOL or an
    // extension ended, whose position stayed behind.
    std::int64_t total = position == _width && _runCount > 0 ? _width : _runsTotal();
    if (total == _width)
        return;
    // Too long: whole runs are taken off the end, then the gap is filled with white. With width
    // 100 the runs 40, 30, 50 lose the 50 and gain a white 30.
    while (total > _width && _runCount > 0)
        total -= _runs[static_cast<std::size_t>(--_runCount)];
    if (total > _width) {
        _runCount = 0;
        total = 0;
    }
    if (total < 0)
        total = 0;
    if (total < _width) {
        // With an odd count the next run would be black. An empty black run in between makes the
        // filler white: width 100 and runs 60, 70 end as 60, 0, 40.
        if ((_runCount & 1) && !_emit(0)) {
            _runCount = 0;
            total = 0;
        }
        if (!_emit(_width - total)) {
            // No room left: the row becomes one white run.
            _runCount = 0;
            _emit(_width);
        }
    }
}

void Decoder::_fill(unsigned char* row) const
{
    // White first, then the black runs; bits past the last pixel stay.
    std::memset(row, 0, static_cast<std::size_t>(_width / 8));
    // Clears the pixels of the last, partly used byte and keeps the rest of it: at width 10 the
    // low six bits survive.
    if (_width % 8)
        row[_width / 8] = static_cast<unsigned char>(row[_width / 8] & (0xFF >> (_width % 8)));
    std::int64_t x = 0;
    const std::int32_t* runs = _runs.data();
    for (std::int32_t i = 0; i < _runCount && x < _width; ++i) {
        const std::int64_t end = std::min<std::int64_t>(x + runs[i], _width);
        if ((i & 1) && end > x) {
            const std::int64_t first = x >> 3, last = (end - 1) >> 3;
            // Masks for the first and last byte of a run. For pixels 3 to 5 the head is 0x1F and
            // the tail 0xFC; both lie in one byte, so their common bits 0x1C are set.
            const unsigned head = 0xFFu >> (x & 7);
            const unsigned tail = (0xFF00u >> (((end - 1) & 7) + 1)) & 0xFFu;
            if (first == last) {
                row[first] = static_cast<unsigned char>(row[first] | (head & tail));
            } else {
                row[first] = static_cast<unsigned char>(row[first] | head);
                for (std::int64_t b = first + 1; b < last; ++b)
                    row[b] = 0xFF;
                row[last] = static_cast<unsigned char>(row[last] | tail);
            }
        }
        x = end;
    }
}

// The decoded row's changing positions, zero-length runs cancelled, become
// the reference of the next row.
void Decoder::_takeAsReference()
{
    // Even entries of the reference are changes to black and odd ones changes to white;
    // _decodeRow2D finds b1 by that parity. Changes at or past the width are left out, as the
    // sentinels stand for them.
    std::int64_t x = 0;
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < _runCount; ++i) {
        x += _runs[static_cast<std::size_t>(i)];
        if (x >= _width)
            break;
        // An empty run puts two changes at one place, and both must go to keep the parity. Runs 5,
        // 0, 3 give 5, then cancel it, and leave 8 as the first change to black. An empty white
        // run at the very start is kept as a change at 0.
        if (count > 0 && _reference[static_cast<std::size_t>(count - 1)] == x)
            --count;
        else
            _reference[static_cast<std::size_t>(count++)] = static_cast<std::int32_t>(x);
    }
    _referenceCount = count;
}

// Adds up make-up codes until a terminating code ends the run: 200 arrives as 192 and 8. A bad
// code is not dropped, so in Group 3 the search for the next EOL starts from it.
Decoder::RowEnd Decoder::_readRun(int colour, std::int64_t& run)
{
    const DecodeTables& tables = decodeTables();
    run = 0;
    for (;;) {
        if (!_need(colour ? 13 : 12))
            return RowEnd::Premature;
        const Entry& entry = colour ? tables.black[_bits & 0x1FFF] : tables.white[_bits & 0xFFF];
        switch (entry.state) {
        case WhiteTerminating:
        case BlackTerminating:
            _drop(entry.width);
            run = std::min(run + entry.parameter, kRunCap);
            return RowEnd::Normal;
        case WhiteMakeUp:
        case BlackMakeUp:
        case CommonMakeUp:
            _drop(entry.width);
            run = std::min(run + entry.parameter, kRunCap);
            break;
        case EndOfLine:
            // The eleven zeros are gone now. The flag tells _synchroniseEol not to look for them
            // again, otherwise it would run on to the EOL after this one and lose a row.
            _drop(entry.width);
            _eolSeen = true;
            return RowEnd::Eol;
        default:
            return RowEnd::Bad;
        }
    }
}

// Reads white and black runs in turn until the width is reached. _reached follows the sum, so the
// caller knows how far a broken row came; the last run may overshoot, which _repair corrects.
Decoder::RowEnd Decoder::_decodeRow1D()
{
    std::int64_t x = 0;
    _reached = 0;
    while (x < _width) {
        std::int64_t white = 0, black = 0;
        RowEnd end = _readRun(0, white);
        if (end == RowEnd::Bad)
            badCode("WhiteTable", x);
        if (end != RowEnd::Normal)
            return end;
        if (!_emit(white))
            return badCode("WhiteTable", x), RowEnd::Bad;
        x += white;
        _reached = x;
        if (x >= _width)
            break;
        end = _readRun(1, black);
        if (end == RowEnd::Bad)
            badCode("BlackTable", x);
        if (end != RowEnd::Normal)
            return end;
        // A pair of empty runs moves nothing. Taking back the white one keeps the colours
        // alternating and stops repeated pairs from filling the run list.
        if (white == 0 && black == 0) {
            --_runCount;
            continue;
        }
        if (!_emit(black))
            return badCode("BlackTable", x), RowEnd::Bad;
        x += black;
        _reached = x;
    }
    return RowEnd::Normal;
}

Decoder::RowEnd Decoder::_decodeRow2D()
{
    const DecodeTables& tables = decodeTables();
    const std::int32_t m = _referenceCount;
    // Sentinels: every change past the reference row lies at the width.
    for (int i = 0; i < 3; ++i)
        _reference[static_cast<std::size_t>(m + i)] = _width;
    // The look-ups below go no further than index m + 2: next is at most m, b1 may lie one after
    // it and b2 one after that. That is why three sentinels are enough.
    const std::int32_t* reference = _reference.data();

    std::int64_t a0 = 0;
    int colour = 0;
    // The row starts from an imaginary white pixel left of column 0, so a reference change at
    // column 0 itself still counts as lying to the right.
    bool atStart = true;
    std::int32_t next = 0; // first reference change right of a0
    _pending = 0;
    while (a0 < _width) {
        _reached = a0;
        if (!_need(7))
            return RowEnd::Premature;
        const Entry& entry = tables.main[_bits & 0x7F];
        // b1: the first change right of a0 to the other colour; b2 the one
        // after. The sentinels past m stand at the width.
        const std::int64_t from = atStart ? -1 : a0;
        // Moving forwards is enough, because a0 never goes back: a vertical code that would put a1
        // before a0 is refused below.
        while (next < m && reference[next] <= from)
            ++next;
        // Even entries change to black, so a white a0 needs an even index and a black one an odd
        // index. If the parity does not fit, the change after it does.
        const std::int32_t b1Index = (next & 1) == colour ? next : next + 1;
        const std::int64_t b1 = reference[b1Index];
        const std::int64_t b2 = reference[b1Index + 1];
        switch (entry.state) {
        case Pass:
            _drop(entry.width);
            // The colour goes on below b2, so no run is emitted yet. The length waits in _pending
            // and is added to the next run that is coded.
            _pending += b2 - a0;
            a0 = b2;
            break;
        case Horizontal: {
            _drop(entry.width);
            std::int64_t first = 0, second = 0;
            int failed = colour;
            // Two runs follow, the first in the current colour and the second in the other;
            // afterwards the colour is the same as before. The variable failed remembers which
            // table to name in the warning.
            RowEnd end = _readRun(colour, first);
            if (end == RowEnd::Normal) {
                failed = colour ^ 1;
                end = _readRun(colour ^ 1, second);
            }
            if (end == RowEnd::Bad) {
                badCode(failed ? "BlackTable" : "WhiteTable", a0);
                return RowEnd::Bad;
            }
            if (end == RowEnd::Eol) {
                // An EOL inside the pair drops a first run already read: the row is closed from a0
                // in the current colour.
                _restAsRun(a0);
                _eolSeen = true;
                return RowEnd::Eol;
            }
            if (end == RowEnd::Premature)
                return RowEnd::Premature;
            if (!_emit(_pending + first) || !_emit(second)) {
                badCode("MainTable", a0);
                return RowEnd::Bad;
            }
            _pending = 0;
            a0 += first + second;
            break;
        }
        case Vertical0:
        case VerticalRight:
        case VerticalLeft: {
            // The change lies up to three pixels beside b1: with b1 at 20, a right code of 2 gives
            // 22 and a left code of 3 gives 17.
            const std::int64_t a1 =
                b1 + (entry.state == VerticalRight ? entry.parameter : entry.state == VerticalLeft ? -entry.parameter : 0);
            if (a1 < (atStart ? 0 : a0)) {
                badCode("MainTable", a0);
                return RowEnd::Bad;
            }
            _drop(entry.width);
            if (!_emit(_pending + (a1 - a0))) {
                badCode("MainTable", a0);
                return RowEnd::Bad;
            }
            _pending = 0;
            a0 = a1;
            colour ^= 1;
            break;
        }
        case Extension:
            _drop(entry.width);
            // The rest of the row takes the current colour and the row ends as bad, since what
            // follows an extension code cannot be read here.
            report("Unsupported extentsion (x %lu)", static_cast<unsigned long>(a0), 0, false);
            _restAsRun(a0);
            return RowEnd::Bad;
        case EndOfLine:
            _drop(entry.width);
            // The mode table saw seven zeros and an EOL starts with eleven, so four more must
            // follow. The closing 1 is left for the caller.
            _need(4);
            if (_bits & 0xF) {
                badCode("EOL", a0);
                return RowEnd::Bad;
            }
            _drop(4);
            _restAsRun(a0);
            _eolSeen = true;
            return RowEnd::Eol;
        default:
            badCode("MainTable", a0);
            return RowEnd::Bad;
        }
        atStart = false;
    }
    if (_pending > 0) {
        // Pass-mode pixels that stop short of the width want a final V0.
        if (a0 < _width) {
            if (!_need(1) || !(_bits & 1)) {
                badCode("MainTable", a0);
                return RowEnd::Bad;
            }
            _drop(1);
        }
        // A row whose last code was a pass reached the width without emitting its run, so the run
        // is added here.
        if (!_emit(_pending))
            _runCount = 0;
    }
    _reached = a0;
    return RowEnd::Normal;
}

// Drops bits up to and including the EOL; false when the code ends first.
bool Decoder::_synchroniseEol(bool& ended)
{
    ended = false;
    // Moves on one bit at a time until eleven zeros lie ahead, which also skips what a damaged row
    // left behind. Nothing is searched when a row already ran into its EOL.
    for (; !_eolSeen;) {
        if (!_need(11))
            return ended = true, false;
        if ((_bits & 0x7FF) == 0)
            break;
        _drop(1);
    }
    _eolSeen = false;
    // More than eleven zeros may come before the 1, as fill bits do. They go in whole bytes while
    // possible, then singly until the 1 is taken.
    for (;;) {
        if (!_need(8))
            return ended = true, false;
        if ((_bits & 0xFF) != 0)
            break;
        _drop(8);
    }
    for (;;) {
        if (!_need(1))
            return ended = true, false;
        const bool one = _bits & 1;
        _drop(1);
        if (one)
            return true;
    }
}

// Decodes as many whole rows as byteCount holds. A damaged row is repaired and painted and
// decoding goes on, whereas the end of the code returns false after painting the current row; rows
// after it are not touched. The reference lasts between calls, so a block may be decoded in
// portions.
bool Decoder::decodeRows(unsigned char* rows, int byteCount)
{
    if (!_ready || !rows || byteCount < _rowBytes || _rowBytes < 1)
        return false;
    ++_rowCounter;
    const int rowCount = byteCount / _rowBytes;
    for (int r = 0; r < rowCount; ++r) {
        unsigned char* row = rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(_rowBytes);
        _runCount = 0;
        _pending = 0;
        RowEnd end = RowEnd::Normal;
        bool oneD = !_twoD;
        if (_mode != CCITTGroup4) {
            bool ended = false;
            if (!_synchroniseEol(ended)) {
                _repair(0);
                _fill(row);
                return false;
            }
            if (_mode == CCITTGroup3TwoD) {
                if (!_need(1)) {
                    _repair(0);
                    _fill(row);
                    return false;
                }
                // The bit after the EOL says how the row is coded: 1 for one dimension, 0 for two.
                oneD = _bits & 1;
                _drop(1);
            }
        }
        end = oneD ? _decodeRow1D() : _decodeRow2D();
        const std::int64_t position = _reached;
        if (end == RowEnd::Premature) {
            char text[64];
            std::snprintf(text, sizeof text, "PrematureEOF:: %d", static_cast<int>(position));
            reportWarning(text);
            _runCount = std::min(_runCount, static_cast<std::int32_t>(_runs.size()));
            _repair(position);
            _fill(row);
            return false;
        }
        _repair(position);
        _fill(row);
        // Taken after the repair, so the reference is the row as painted. One-dimensional rows of
        // the mixed mode become references as well.
        if (_twoD)
            _takeAsReference();
        if (_mode == CCITTGroup4 && end == RowEnd::Eol) {
            // The first half of EOFB: the code ends here.
            _need(13);
            // Eleven zeros of the first EOL are consumed; its closing 1 and the twelve bits of the
            // second EOL make the 13.
            _drop(13);
            return false;
        }
        if (r + 1 < rowCount)
            ++_rowCounter;
    }
    return true;
}

// ---------------------------------------------------------------- Encoder

std::int64_t Encoder::worstCaseRowBytes(int mode, int width)
{
    // Every pixel its own run: one terminating code of at most 13 bits,
    // plus a mode code each in two dimensions; an EOL, padding and EOFB.
    const std::int64_t pixels = std::max(width, 1);
    // At width 1728 Group 4 gets 1728 * 20 + 64 = 34624 bits, which comes to 4336 bytes with the
    // reserve of 8; the one-dimensional mode gets 2824.
    const std::int64_t bits = pixels * (mode == CCITTGroup3OneD ? 13 : 13 + 7) + 64;
    return (bits + 7) / 8 + 8;
}

bool Encoder::setup(int mode, int fillOrder, int options, int width)
{
    _mode = mode;
    _fillOrder = fillOrder;
    _width = width;
    _twoD = mode == CCITTGroup3TwoD || mode == CCITTGroup4;
    // Of the option bits, 0x1 makes _putEol fill up to a byte boundary, 0x10 or 0x100 aligns
    // one-dimensional rows, and 0x1000 leaves the EOLs out.
    _fillBits = options & 0x1;
    _byteAlign = false;
    _rowAlign = (options & 0x10) || (options & 0x100);
    _option100 = options & 0x100;
    _noEol = options & 0x1000;
    _rowBytes = width > 0 ? static_cast<std::int32_t>((std::int64_t{width} + 7) / 8) : 0;
    _referenceRow.clear();
    if (width < 1)
        return false;
    if (_twoD) {
        try {
            // Only the two-dimensional modes compare with an earlier row, so the others get no
            // reference buffer.
            _referenceRow.assign(static_cast<std::size_t>(_rowBytes), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

void Encoder::_reset()
{
    _pendingByte = 0;
    _freeBits = 8;
    _tag = 0;
    // The row above the first one counts as white.
    std::fill(_referenceRow.begin(), _referenceRow.end(), 0);
    // With 2 here and _k at 1, the mixed mode alternates: one row in one dimension, the next in
    // two.
    _bigK = _twoD ? 2 : 0;
    _k = _twoD ? 1 : 0;
}

// Starts a new code in the given buffer. It relies on setup having fixed the mode and sized the
// reference row. A negative capacity counts as none.
void Encoder::attach(unsigned char* out, int capacity)
{
    _out = out;
    _capacity = std::max(capacity, 0);
    _position = 0;
    _rowCounter = 0;
    _written = 0;
    _overflow = false;
    _reset();
}

// Lets the caller empty the buffer between calls and go on with the same code: the bits of an
// unfinished byte, the reference row and the row counter all stay.
void Encoder::rewindOutput()
{
    _position = 0;
    _written = 0;
}

void Encoder::_putByte(unsigned char byte)
{
    if (_overflow || !_out)
        return;
    // Tested before storing, so a code that fills the buffer exactly is no overflow; the first
    // byte beyond it is.
    if (_written >= _capacity) {
        // A full buffer is handed out as it stands and the code stops.
        if (_fillOrder != 1)
            TIFFReverseBits(_out, _capacity);
        _position = 0;
        _written = 0;
        _overflow = true;
        return;
    }
    _out[_position++] = byte;
    ++_written;
}

// Sends the low `length` bits, highest first, cut at byte boundaries. With 3 bits free, a 6-bit
// code puts its upper three into the current byte and the rest at the top of the next.
void Encoder::_put(std::uint32_t code, int length)
{
    while (length > 0) {
        const int n = std::min(_freeBits, length);
        const unsigned bits = (code >> (length - n)) & ((1u << n) - 1);
        _pendingByte |= bits << (_freeBits - n);
        _freeBits -= n;
        length -= n;
        if (_freeBits == 0) {
            _putByte(static_cast<unsigned char>(_pendingByte));
            _pendingByte = 0;
            _freeBits = 8;
        }
    }
}

// The free low bits of the last byte go out as zeros. On a byte boundary nothing is written.
void Encoder::_padToByte()
{
    if (_freeBits != 8) {
        _putByte(static_cast<unsigned char>(_pendingByte));
        _pendingByte = 0;
        _freeBits = 8;
    }
}

void Encoder::_putRun(std::int32_t run, int colour)
{
    const Code* table = encodeTables().colour[colour];
    // From 2624 on, more than one make-up code is needed. Below that, run / 64 is at most 40 and
    // the index 63 + run / 64 ends at 103, the last entry. A run of 3000 becomes 2560, 384 and 56.
    while (run >= 2624) {
        _put(table[103].code, table[103].length);
        run -= 2560;
    }
    if (run >= 64) {
        const Code& makeUp = table[63 + run / 64];
        _put(makeUp.code, makeUp.length);
        run -= makeUp.run;
    }
    // A terminating code closes the run even when nothing is left, so 64 is sent as the make-up
    // code and a 0.
    _put(table[run].code, table[run].length);
}

void Encoder::_putEol()
{
    // Eleven zeros and a 1, and in the mixed mode one more bit for the kind of row that follows.
    const int length = _mode == CCITTGroup3TwoD ? 13 : 12;
    if (_fillBits) {
        // Zeros so that the EOL ends on a byte boundary.
        const int wanted = length % 8 == 0 ? 8 : length % 8;
        // A 12-bit EOL ends on a boundary when 4 bits are free before it, a 13-bit one when 5 are.
        while (_freeBits != wanted)
            _put(0, 1);
    }
    if (_mode == CCITTGroup3TwoD)
        _put((1u << 1) | (_tag == 0 ? 1u : 0u), 13);
    else
        _put(1, 12);
}

namespace {

// Pixels of the colour from `from` on, up to `to`.
std::int32_t spanOf(const unsigned char* row, std::int32_t from, std::int32_t to, int colour)
{
    const EncodeTables& tables = encodeTables();
    const unsigned char* run = colour ? tables.oneRun : tables.zeroRun;
    std::int32_t bits = to - from;
    if (bits <= 0)
        return 0;
    std::int32_t count = 0;
    const unsigned char* p = row + (from >> 3);
    const int offset = from & 7;
    if (offset) {
        // Shifting brings the first wanted pixel to the top of the byte and zeros in at the
        // bottom. These would count as white pixels, hence the limit of 8 - offset.
        const int span = std::min(run[static_cast<unsigned char>(*p << offset)], static_cast<unsigned char>(8 - offset));
        if (span >= bits)
            return bits;
        if (span < 8 - offset)
            return span;
        bits -= span;
        count = span;
        ++p;
    }
    const std::uint64_t whole = colour ? ~std::uint64_t{0} : 0;
    while (bits >= 64) {
        std::uint64_t word;
        // Copied because p need not be aligned for a 64-bit read. The word is compared as a whole,
        // so byte order plays no part; the byte loop below finds the exact place of a change.
        std::memcpy(&word, p, 8);
        if (word != whole)
            break;
        count += 64;
        bits -= 64;
        p += 8;
    }
    const unsigned char full = colour ? 0xFF : 0x00;
    while (bits >= 8) {
        if (*p != full)
            return count + run[*p];
        count += 8;
        bits -= 8;
        ++p;
    }
    if (bits > 0)
        count += std::min<std::int32_t>(run[*p], bits);
    return count;
}

// Returns the width when there is no further change, and reads nothing when already there.
inline std::int32_t nextChange(const unsigned char* row, std::int32_t from, std::int32_t width, int colour)
{
    return from >= width ? width : from + spanOf(row, from, width, colour);
}

} // namespace

// The first run is always white, even when empty: the 8-pixel row 11100000 is sent as white 0,
// black 3, white 5.
void Encoder::_encode1D(const unsigned char* row)
{
    std::int32_t x = 0;
    int colour = 0;
    while (x < _width && !_overflow) {
        const std::int32_t span = spanOf(row, x, _width, colour);
        _putRun(span, colour);
        x += span;
        colour ^= 1;
    }
    // Fills the byte, then adds a zero byte if needed so that the position in the output is even
    // after the row.
    if (_rowAlign && !_overflow) {
        _padToByte();
        if (_position & 1)
            _putByte(0);
    }
}

// Codes the changes of the row by their place relative to the reference row: pass when the
// reference run from b1 to b2 ends before a1, vertical when a1 is within three pixels of b1,
// otherwise horizontal with two plain runs. The caller stores the row as the next reference
// afterwards.
void Encoder::_encode2D(const unsigned char* row, const unsigned char* reference)
{
    const EncodeTables& tables = encodeTables();
    const std::int32_t width = _width;
    std::int32_t a0 = 0;
    // The row is taken to begin with an imaginary white pixel, so a black first pixel is a change
    // at 0.
    std::int32_t a1 = bitSetAt(row, 0) ? 0 : nextChange(row, 0, width, 0);
    std::int32_t b1 = bitSetAt(reference, 0) ? 0 : nextChange(reference, 0, width, 0);
    bool atStart = true;
    while (!_overflow) {
        const std::int32_t b2 = b1 >= width ? width : nextChange(reference, b1, width, bitSetAt(reference, b1));
        if (b2 >= a1) {
            const std::int32_t d = a1 - b1;
            if (d >= -3 && d <= 3) {
                const Code& code = tables.vertical[d + 3];
                _put(code.code, code.length);
                a0 = a1;
            } else {
                // At the start a0 is that imaginary white pixel, whatever the first real one is. A
                // black first pixel then gives an empty white run, as the decoder expects.
                const int a0Colour = atStart ? 0 : bitSetAt(row, a0);
                const std::int32_t a2 = a1 >= width ? width : nextChange(row, a1, width, bitSetAt(row, a1));
                _put(1, 3);
                _putRun(a1 - a0, a0Colour);
                _putRun(a2 - a1, a0Colour ^ 1);
                a0 = a2;
            }
        } else {
            _put(1, 4);
            // The colour at a0 has not changed, so a1 is found again further down, with the run
            // still open.
            a0 = b2;
        }
        atStart = false;
        if (a0 >= width)
            break;
        const int colour = bitSetAt(row, a0);
        a1 = nextChange(row, a0, width, colour);
        // Two steps lead to b1: past pixels of the other colour, then past those of the current
        // one. With a0 at 10 on white and a reference black up to 14, white to 19 and black from
        // 20, the first gives 15 and the second 20.
        b1 = nextChange(reference, a0, width, colour ^ 1);
        b1 = nextChange(reference, b1, width, colour);
    }
}

void Encoder::_encode(const unsigned char* rows, int byteCount)
{
    if (_rowBytes < 1 || !rows)
        return;
    // Bytes at the end that make no whole row are left out.
    const int rowCount = byteCount / _rowBytes;
    for (int r = 0; r < rowCount && !_overflow; ++r) {
        const unsigned char* row = rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(_rowBytes);
        if (_mode == CCITTGroup4) {
            _encode2D(row, _referenceRow.data());
            std::memcpy(_referenceRow.data(), row, static_cast<std::size_t>(_rowBytes));
            continue;
        }
        if (!_noEol)
            _putEol();
        if (_mode != CCITTGroup3TwoD) {
            _encode1D(row);
            continue;
        }
        // With _tag at 0 the row is coded in one dimension and needs no reference, so an error in
        // decoding cannot carry on past it.
        if (_tag == 0) {
            _encode1D(row);
            _tag = 1;
        } else {
            _encode2D(row, _referenceRow.data());
            --_k;
        }
        // The next row starts a new group in one dimension, so copying this one as reference would
        // serve nothing.
        if (_k == 0) {
            _tag = 0;
            _k = _bigK - 1;
        } else {
            std::memcpy(_referenceRow.data(), row, static_cast<std::size_t>(_rowBytes));
        }
    }
}

// Encodes a whole block with its ending in one call. On overflow it returns false and produced is
// 0.
bool Encoder::encodeBlock(const unsigned char* rows, int byteCount, unsigned char* out, int capacity, int& produced)
{
    attach(out, capacity);
    _encode(rows, byteCount);
    int finished = 0;
    finishCode(finished);
    produced = _written;
    // finishCode reversed its own bytes; the rows' bytes are still in order.
    if (_fillOrder != 1 && !_overflow && produced > finished)
        TIFFReverseBits(_out, produced - finished);
    return !_overflow;
}

// Reports the whole bytes added by this call. Bits that do not fill a byte stay pending until the
// next call or finishCode, so produced can be 0 without an error. Only the new bytes are mirrored
// for the other fill order.
bool Encoder::encodeRows(const unsigned char* rows, int byteCount, int& produced)
{
    const std::int32_t before = _written;
    _encode(rows, byteCount);
    ++_rowCounter;
    produced = _overflow ? 0 : _written - before;
    if (_fillOrder != 1 && produced > 0)
        TIFFReverseBits(_out + (_position - produced), produced);
    return !_overflow;
}

// Writes out the pending bits, so it has to be the last call for a block. Further rows need attach
// first.
int Encoder::finishCode(int& produced)
{
    const std::int32_t before = _written;
    if (_mode == CCITTGroup4 && !_overflow) {
        // Two EOLs in a row end a Group 4 block; the decoder recognises the first of them and
        // stops.
        _put(1, 12);
        _put(1, 12);
    }
    _padToByte();
    produced = _overflow ? 0 : _written - before;
    if (_fillOrder != 1 && produced > 0)
        TIFFReverseBits(_out + (_position - produced), produced);
    return produced;
}

// ---------------------------------------------------------------- stream

void DecodeBlockStream::read(int count, void* buffer, int& countRead)
{
    // Stays 0 at the end of the block as well as for a stream whose mode was not set. Near the end
    // fewer bytes than asked for are delivered.
    countRead = 0;
    if (_mode != 1 || count < 0 || !buffer || !_data || _position >= _length)
        return;
    const std::int32_t n = std::min(count, _length - _position);
    std::memcpy(buffer, _data + _position, static_cast<std::size_t>(n));
    _position += n;
    countRead = n;
}

// Opens the stream for reading, the one mode it has. A second call is refused; rewind is the way
// back to the start.
bool DecodeBlockStream::setMode(int mode)
{
    if (mode != 1 || _mode != 0)
        return false;
    _position = 0;
    _mode = 1;
    return true;
}

bool DecodeBlockStream::rewind()
{
    if (_mode != 1)
        return false;
    _position = 0;
    return true;
}

} // namespace Tegula
