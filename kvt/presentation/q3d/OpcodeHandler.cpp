/*
 * Gives record handlers their shared services: a padded name for each opcode value, log output,
 * default answers for operations a handler does not override, and little-endian transfer of
 * integers and floats. The put and get helpers pass each item to the toolkit's accumulator in one
 * call and return its status, which lets runStages repeat a step that got NeedMore. PutOpcode ties
 * the parts together: it puts the byte, advances the toolkit's counters and then logs the opcode
 * through describeOpcode and the name table.
 */
#include "kvt/presentation/q3d/OpcodeHandler.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A longer name would be cut, since snprintf is bounded by the row of 21 bytes; the longest name
// below has 19 characters.
constexpr std::size_t NameWidth = 20;

struct NamedOpcode {
    std::uint8_t code;
    const char* name;
};

// Codes absent from this list keep the placeholder made by buildNames. The order is free, but of
// two entries with the same code the later would win.
constexpr NamedOpcode NamedOpcodes[] = {
    {0x00, "Termination"}, {0x01, "Pause"}, {0x07, "Callback"}, {0x08, "Color_By_Index"},
    {0x09, "Color_By_Index_16"}, {0x0A, "Color_By_FIndex"}, {0x0B, "Color_By_Value"},
    {0x0C, "Color_Map"}, {0x0D, "Edge_Pattern"}, {0x0E, "Edge_Weight"},
    {0x0F, "[Rsrv:Complex_Clip]"}, {0x10, "PolyPolyline"}, {0x12, "External_Reference"},
    {0x14, "Thumbnail"}, {0x15, "URL"}, {0x16, "Unicode_Options"}, {0x18, "XML"},
    {0x19, "LOD"}, {0x1A, "Sphere"}, {0x20, "Text_Spacing"}, {0x21, "Selectability"},
    {0x22, "Color"}, {0x23, "Window_Frame"}, {0x24, "Texture_Matrix"},
    {0x25, "Modelling_Matrix"}, {0x26, "Repeat_Object"}, {0x28, "Open_Segment"},
    {0x29, "Close_Segment"}, {0x2A, "Text_Alignment"}, {0x2B, "Marker_Size"},
    {0x2C, "<Streaming_Mode>"}, {0x2D, "Line_Pattern"}, {0x2E, "Local_Light"},
    {0x2F, "Cutting_Plane"}, {0x3A, "Geometry_Attibutes"}, {0x3B, "Comment"},
    {0x3C, "Include_Segment"}, {0x3D, "Line_Weight"}, {0x3E, "Camera"},
    {0x3F, "Conditional"}, {0x40, "Marker_Symbol"}, {0x41, "NURBS_Surface"},
    {0x42, "Bounding_Info"}, {0x43, "Circle"}, {0x44, "Dictionary"}, {0x45, "Ellipse"},
    {0x46, "Text_Font"}, {0x47, "Polygon"}, {0x48, "Heuristics"}, {0x49, "File_Info"},
    {0x4A, "Line Style"}, {0x4B, "Renumber_Key_Global"}, {0x4C, "Polyline"}, {0x4D, "Mesh"},
    {0x4E, "NURBS_Curve"}, {0x4F, "Clip_Region"}, {0x50, "Face_Pattern"},
    {0x51, "PolyCylinder"}, {0x52, "Rendering_Options"}, {0x53, "Shell"}, {0x54, "Text"},
    {0x55, "User_Options"}, {0x56, "Visibility"}, {0x57, "Window"}, {0x58, "Marker"},
    {0x59, "Cylinder"}, {0x5A, "Start_Compression"}, {0x5B, "Start_User_Data"},
    {0x5C, "Circular_Chord"}, {0x5D, "Stop_User_Data"}, {0x5E, "Spot_Light"},
    {0x5F, "Dictionary_Locater"}, {0x61, "Area_Light"}, {0x62, "Bounding"},
    {0x63, "Circular_Arc"}, {0x64, "Distant_Light"}, {0x65, "Elliprical_Arc"},
    {0x66, "Font"}, {0x67, "Grid"}, {0x68, "Handedness"}, {0x69, "Image"},
    {0x6A, "Glyph Definition"}, {0x6B, "Renumber_Key_Local"}, {0x6C, "Line"},
    {0x6E, "User_Index"}, {0x6F, "Clip_Rectangle"}, {0x70, "Window_Pattern"}, {0x71, "Tag"},
    {0x73, "Reopen_Segment"}, {0x74, "Texture"}, {0x76, "User_Value"},
    {0x77, "Circular_Wedge"}, {0x78, "Text_With_Encoding"}, {0x7A, "Stop_Compression"},
    {0x7B, "Style_Segment"}, {0x7C, "Text_Path"}, {0x7D, "View"}, {0x7E, "Color_RGB"},
    {0x7F, "Delete_Object"}, {0xE0, "Q3D_Image"}, {0xFE, "[Pseudo-Handler]"},
    {0xFF, "<Extended>"},
};

using NameTable = std::array<std::array<char, NameWidth + 1>, 256>;

// Every row gets a placeholder first and the listed ones are then overwritten, so a lookup needs
// no test for unknown codes. For 0x2F the placeholder "-- / --" gives way to "Cutting_Plane" and
// seven blanks.
NameTable buildNames()
{
    NameTable table{};
    for (unsigned code = 0; code < 256; ++code) {
        char text[NameWidth + 1];
        if (code >= 0xA0 && code <= 0xEF)
            std::snprintf(text, sizeof(text), "-< 0x%02X >-", code);
        else if (code >= 0x20 && code < 0x7F)
            std::snprintf(text, sizeof(text), "-- %c --", static_cast<char>(code));
        else
            std::snprintf(text, sizeof(text), "-- 0x%02X --", code);
        // The 20 in this format and in the one below has to change together with NameWidth.
        std::snprintf(table[code].data(), NameWidth + 1, "%-20s", text);
    }
    for (const NamedOpcode& named : NamedOpcodes)
        std::snprintf(table[named.code].data(), NameWidth + 1, "%-20s", named.name);
    return table;
}

template <class Int>
void encode(unsigned char* out, Int value, int bytes)
{
    // Going through an unsigned type gives negative values their two's complement bytes: -1
    // becomes FF FF FF FF, and 1305 (0x0519) becomes 19 05 00 00. At most four bytes may be asked
    // for, as a shift by 32 would be undefined.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::uint32_t decode(const unsigned char* in, int bytes)
{
    std::uint32_t value = 0;
    // Each byte is widened before the shift; left as a promoted int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

} // namespace

const char* Q3DOpcodeName(std::uint8_t opcode)
{
    // Built on the first call and kept until the program ends, so the returned pointers stay
    // valid. An 8-bit opcode cannot index past the 256 rows.
    static const NameTable names = buildNames();
    return names[opcode].data();
}

// _text is owned and has to come from new[]; the observer is only borrowed and is not deleted
// here.
BBaseOpcodeHandler::~BBaseOpcodeHandler()
{
    delete[] _text;
}

void BBaseOpcodeHandler::notifyObserver(void* userData)
{
    if (_observer != nullptr)
        _observer->notify(this, userData);
}

void BBaseOpcodeHandler::describeOpcode(std::uint8_t opcode, char (&text)[48])
{
    // Both forms put the name at column 12, so log lines align. With a 20-character name the text
    // takes 32 characters and its terminator, which fits the 48 bytes.
    if (opcode >= 32 && opcode < 127)
        std::snprintf(text, sizeof(text), "0x%02X (%c)    %s", opcode, static_cast<char>(opcode),
                      Q3DOpcodeName(opcode));
    else
        std::snprintf(text, sizeof(text), "0x%02X        %s", opcode, Q3DOpcodeName(opcode));
}

int BBaseOpcodeHandler::reportUnimplemented(Q3DStreamToolkit& toolkit, const char* what) const
{
    char opcode[48];
    describeOpcode(_opcode, opcode);
    char message[128];
    std::snprintf(message, sizeof(message), "%s function not implemented for opcode %s", what,
                  opcode);
    return toolkit.Error(message);
}

int BBaseOpcodeHandler::Execute(Q3DStreamToolkit& toolkit)
{
    // The current key is cleared before the option is tested, so this happens on the failing path
    // too. Bit 0x01 of the read options turns the silent default into an error.
    toolkit.setCurrentKey(-1);
    toolkit.setCurrentKeyCompanion(0);
    if ((toolkit.readOptions() & 0x01) != 0)
        return reportUnimplemented(toolkit, "Execute");
    return Q3DStatus::Done;
}

int BBaseOpcodeHandler::Interpret(Q3DStreamToolkit& toolkit, Q3DKey, const char*)
{
    return reportUnimplemented(toolkit, "Interpret(string)");
}

int BBaseOpcodeHandler::Interpret(Q3DStreamToolkit& toolkit, Q3DKey, int)
{
    return reportUnimplemented(toolkit, "Interpret");
}

int BBaseOpcodeHandler::Reset()
{
    // Brings a finished handler back from stage -1 to 0. The text buffer is emptied but kept for
    // reuse, and the observer stays attached.
    _stage = 0;
    _progress = 0;
    _secondProgress = 0;
    if (_text != nullptr)
        _text[0] = '\0';
    return Q3DStatus::Done;
}

bool BBaseOpcodeHandler::Query(Q3DStreamToolkit&, int) const
{
    return false;
}

int BBaseOpcodeHandler::Clone(Q3DStreamToolkit& toolkit, BBaseOpcodeHandler** handler) const
{
    // Cleared before the error is reported, so the caller is not left with a stale pointer.
    if (handler != nullptr)
        *handler = nullptr;
    return toolkit.Error(nullptr);
}

int BBaseOpcodeHandler::PutOpcode(Q3DStreamToolkit& toolkit, int count)
{
    toolkit.markRecordStart();
    // The counters move only after the byte is accepted: when this returns NeedMore the whole step
    // runs again, and counting earlier would count the opcode twice.
    if (const int status = putByte(toolkit, _opcode); status != Q3DStatus::Done)
        return status;
    toolkit.setOpcodeSequence(toolkit.opcodeSequence() + 1);
    toolkit.setObjectCount(toolkit.objectCount() + count);
    // The log's status is dropped on purpose of the retry rule: the byte is already out, and
    // returning a failure here would make a repeated step put it again.
    if (toolkit.logging())
        LogEntry(toolkit, toolkit.opcodeSequence(), _opcode);
    return Q3DStatus::Done;
}

int BBaseOpcodeHandler::LogEntry(Q3DStreamToolkit& toolkit, int sequence, std::uint8_t opcode)
{
    // An entry ends without a newline, so the next one starts by closing the line, unless the
    // column is already 0. LogText calls made in between therefore continue the entry's line.
    if (toolkit.logColumn() != 0) {
        if (const int status = LogText(toolkit, "\n"); status != Q3DStatus::Done)
            return status;
    }
    if ((toolkit.logOptions() & 0x01) != 0) {
        char number[16];
        std::snprintf(number, sizeof(number), "%6d: ", sequence);
        if (const int status = LogText(toolkit, number); status != Q3DStatus::Done)
            return status;
    }
    char text[48];
    describeOpcode(opcode, text);
    return LogText(toolkit, text);
}

int BBaseOpcodeHandler::LogText(Q3DStreamToolkit& toolkit, const char* text)
{
    if (!toolkit.logging())
        return Q3DStatus::Done;
    if (toolkit.logFile() == nullptr)
        return toolkit.Error("Log file not open");
    // Tracks the column that LogEntry tests: a newline sets it to 0 and any other character adds
    // one, so "\nab" leaves it at 2.
    for (const char* c = text; *c != '\0'; ++c)
        toolkit.setLogColumn(*c == '\n' ? 0 : toolkit.logColumn() + 1);
    // The text must not serve as the format itself, because it can hold a percent sign: opcode
    // 0x25 is described as "0x25 (%)". The flush below hands each piece to the system at once.
    std::fprintf(toolkit.logFile(), "%s", text);
    std::fflush(toolkit.logFile());
    return Q3DStatus::Done;
}

int BBaseOpcodeHandler::putByte(Q3DStreamToolkit& toolkit, std::uint8_t value)
{
    return toolkit.accumulator().PutBytes(&value, 1);
}

int BBaseOpcodeHandler::putInt16(Q3DStreamToolkit& toolkit, std::uint32_t value)
{
    unsigned char bytes[2];
    // Only the low 16 bits travel: 0x12345 is put as 45 23.
    encode(bytes, value, 2);
    return toolkit.accumulator().PutBytes(bytes, 2);
}

int BBaseOpcodeHandler::putInt32(Q3DStreamToolkit& toolkit, std::int32_t value)
{
    unsigned char bytes[4];
    encode(bytes, value, 4);
    return toolkit.accumulator().PutBytes(bytes, 4);
}

int BBaseOpcodeHandler::putFloats(Q3DStreamToolkit& toolkit, const float* values,
                                  std::size_t count)
{
    // A little-endian host already holds the floats in stream order and passes them as they are.
    // Other hosts swap into a copy, since the caller's array is const.
    if constexpr (std::endian::native == std::endian::little) {
        return toolkit.accumulator().PutBytes(values, count * sizeof(float));
    } else {
        std::vector<unsigned char> bytes(count * 4);
        for (std::size_t i = 0; i < count; ++i)
            encode(bytes.data() + 4 * i, std::bit_cast<std::uint32_t>(values[i]), 4);
        return toolkit.accumulator().PutBytes(bytes.data(), bytes.size());
    }
}

int BBaseOpcodeHandler::getByte(Q3DStreamToolkit& toolkit, std::uint8_t& value)
{
    return toolkit.accumulator().GetBytes(&value, 1);
}

int BBaseOpcodeHandler::getInt16(Q3DStreamToolkit& toolkit, std::uint32_t& value)
{
    unsigned char bytes[2];
    const int status = toolkit.accumulator().GetBytes(bytes, 2);
    // The result is zero-extended, so FF FF gives 65535 and not -1. On any other status value
    // keeps what it had.
    if (status == Q3DStatus::Done)
        value = decode(bytes, 2);
    return status;
}

int BBaseOpcodeHandler::getInt32(Q3DStreamToolkit& toolkit, std::int32_t& value)
{
    unsigned char bytes[4];
    const int status = toolkit.accumulator().GetBytes(bytes, 4);
    if (status == Q3DStatus::Done)
        value = static_cast<std::int32_t>(decode(bytes, 4));
    return status;
}

int BBaseOpcodeHandler::getFloats(Q3DStreamToolkit& toolkit, float* values, std::size_t count)
{
    const int status = toolkit.accumulator().GetBytes(values, count * sizeof(float));
    if constexpr (std::endian::native != std::endian::little) {
        // The swap happens in place and only on Done. After NeedMore the step fetches the whole
        // array again, so swapping earlier would work on incomplete data.
        if (status == Q3DStatus::Done) {
            for (std::size_t i = 0; i < count; ++i) {
                unsigned char bytes[4];
                std::memcpy(bytes, &values[i], 4);
                values[i] = std::bit_cast<float>(decode(bytes, 4));
            }
        }
    }
    return status;
}
