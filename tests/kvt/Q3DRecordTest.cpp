/*
 * Pins the exact bytes of colour, visibility, matrix and cutting plane records and the behaviour
 * of their handlers. The table from records() pairs a factory for a handler with a stream version
 * and the expected bytes; written() and readBack() carry a handler to bytes and back, and several
 * tests run over the whole table. A handler moves through stages, from 0 when fresh to -1 when
 * finished, and has to be reset or copied before it can be used again. Further tests cover
 * interrupted writes, tagging, error reports, copies, setters and observers.
 */
#include "kvt/presentation/q3d/Color.h"
#include "kvt/presentation/q3d/CuttingPlane.h"
#include "kvt/presentation/q3d/Matrix.h"
#include "kvt/presentation/q3d/Visibility.h"
#include "tests/kvt/support/Q3DDriver.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace KVTTest;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Builds the expected float bytes, lowest byte first, from the bit pattern, so the table does not
// depend on the byte order of the machine: 1.0f is 0x3F800000 and gives 00 00 80 3F.
Bytes floats(std::initializer_list<float> values)
{
    Bytes out;
    for (float value : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    }
    return out;
}

Bytes text(const char* characters)
{
    return Bytes(characters, characters + std::strlen(characters));
}

// One table row. The bytes begin with the opcode, and make() builds a new handler on each call,
// because writing uses a handler up.
struct Record {
    const char* name;
    int version;
    std::function<std::unique_ptr<BBaseOpcodeHandler>()> make;
    Bytes bytes;
};

// Wraps a setup function into a factory. The setup is captured by value, so the factory can
// outlive the call that made it, and it runs on a fresh handler every time.
template <class Handler, class Fill>
std::function<std::unique_ptr<BBaseOpcodeHandler>()> filled(Fill fill)
{
    return [fill] {
        auto handler = std::make_unique<Handler>();
        fill(*handler);
        return std::unique_ptr<BBaseOpcodeHandler>(std::move(handler));
    };
}

// Elements run from 1 to 16, each equal to its position plus one, so the table shows which are
// left out of the record: 4, 8, 12 and 16, the last of each row.
std::function<std::unique_ptr<BBaseOpcodeHandler>()> matrix(std::uint8_t opcode)
{
    return [opcode] {
        auto handler = std::make_unique<TK_Matrix>(opcode);
        float elements[16];
        for (int i = 0; i < 16; ++i)
            elements[i] = static_cast<float>(i + 1);
        handler->setMatrix(elements);
        return std::unique_ptr<BBaseOpcodeHandler>(std::move(handler));
    };
}

// Two planes of four coefficients: (1, 0, 0, -2.5) and (0, 0.5, 1, 3).
const float TwoPlanes[8] = {1, 0, 0, -2.5f, 0, 0.5f, 1, 3};

const std::vector<Record>& records()
{
    // Masks and channel bits go out lowest byte first, and bit 7 of a byte says that another
    // follows. Mask 0x100 is therefore held as 0x180 and written 80 01, while 0x10000 becomes
    // 0x18080 and is written 80 80 01. In the colour rows the channel bits follow the mask in the
    // same form, and 00 stands for no channel.
    static const std::vector<Record> table = {
        {"colour mask 0x100", 1305, filled<TK_Color>([](TK_Color& c) { c.setMask(0x100); }),
         {0x22, 0x80, 0x01, 0x00}},
        {"colour mask 0x10000", 1305, filled<TK_Color>([](TK_Color& c) { c.setMask(0x10000); }),
         {0x22, 0x80, 0x80, 0x01, 0x00}},
        {"diffuse (1, 0.5, 0)", 1305,
         filled<TK_Color>([](TK_Color& c) {
             // A colour channel starts with the length of its name. Length 0 means that three
             // colour bytes follow, so this channel is 00 FF 7F 00, with 0.5 stored as 127.
             c.setMask(1);
             c.setChannelRGB(TK_Color::Diffuse, 1.0f, 0.5f, 0.0f, 0);
         }),
         {0x22, 0x01, 0x01, 0x00, 255, 127, 0}},
        {"bump name only", 1305,
         filled<TK_Color>([](TK_Color& c) {
             // Bit 9 is 0x200, and the continuation bit makes it 0x280, written 80 02. The name
             // follows behind its length.
             c.setMask(1);
             c.setChannelName(TK_Color::Bump, "b", 9);
         }),
         {0x22, 0x01, 0x80, 0x02, 0x01, 'b'}},
        {"environment named, extended channels", 1305,
         filled<TK_Color>([](TK_Color& c) {
             c.setMask(4);
             c.setChannelName(TK_Color::Environment, "env", 8);
         }),
         {0x22, 0x04, 0x80, 0x01, 0x03, 'e', 'n', 'v'}},
        {"every channel", 1305,
         filled<TK_Color>([](TK_Color& c) {
             // Five channels take bits 0 to 4, gloss and index take 5 and 6, bit 7 announces the
             // second byte, and environment and bump take 8 and 9: FF 03. Values outside 0 to 1
             // are clamped, so 2.0 gives 255 and -1.0 gives 0. Note that 0.999 already gives 255,
             // although 0.999 * 255 is below that.
             c.setMask(0x7FFFFF);
             c.setChannelRGB(TK_Color::Diffuse, 0, 0.25f, 2.0f, 0);
             c.setChannelName(TK_Color::Specular, "shin.png", 1);
             c.setChannelRGB(TK_Color::Mirror, 0.1f, 0.2f, 0.3f, 2);
             c.setChannelRGB(TK_Color::Transmission, -1.0f, 0.999f, 1.0f, 3);
             // An empty name counts as no name, so emission falls back to its colour, 0, 0, 0.
             // Bump with an empty name is a lone 00, as no colour follows there.
             c.setChannelName(TK_Color::Emission, "", 4);
             c.setGloss(12.5f);
             c.setIndex(1.5f);
             c.setChannelName(TK_Color::Environment, "sky", 8);
             c.setChannelName(TK_Color::Bump, "", 9);
         }),
         join({{0x22, 0xFF, 0xFF, 0x7F, 0xFF, 0x03},
               {0x00, 0, 63, 255},
               {0x08},
               text("shin.png"),
               {0x00, 25, 51, 76},
               {0x00, 0, 255, 255},
               {0x00, 0, 0, 0},
               floats({12.5f, 1.5f}),
               {0x03},
               text("sky"),
               {0x00}})},
        {"visibility 1/1", 1305,
         filled<TK_Visibility>([](TK_Visibility& v) {
             v.setMask(0x01);
             v.setValue(0x01);
         }),
         {0x56, 0x01, 0x01}},
        {"visibility 0x181/0", 1305,
         filled<TK_Visibility>([](TK_Visibility& v) { v.setMask(0x181); }),
         {0x56, 0x81, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"visibility all 32 bits", 1305,
         filled<TK_Visibility>([](TK_Visibility& v) {
             // Mask and value alternate in groups of one, two and one bytes. The mask is held as
             // 0x81800081, which gives 81 and value 56, then 00 80 and value 34 12, then 81 and
             // value F0. With 0x181 the third mask byte has no bit 7, so the record ends after the
             // second group.
             v.setMask(static_cast<std::int32_t>(0x81000001u));
             v.setValue(static_cast<std::int32_t>(0xF0123456u));
         }),
         {0x56, 0x81, 0x56, 0x00, 0x80, 0x34, 0x12, 0x81, 0xF0}},
        {"modelling matrix", 1305, matrix(TK_Matrix::ModellingOpcode),
         join({{0x25}, floats({1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15})})},
        {"texture matrix", 1305, matrix(TK_Matrix::TextureOpcode),
         join({{0x24}, floats({1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15})})},
        {"two planes at 1300", 1300,
         filled<TK_Cutting_Plane>([](TK_Cutting_Plane& p) { p.setPlanes(2, TwoPlanes); }),
         join({{0x2F}, floats({1, 0, 0, -2.5f})})},
        {"two planes at 1305", 1305,
         filled<TK_Cutting_Plane>([](TK_Cutting_Plane& p) { p.setPlanes(2, TwoPlanes); }),
         join({{0x2F, 2, 0, 0, 0}, floats({1, 0, 0, -2.5f, 0, 0.5f, 1, 3})})},
        {"no plane at 1305", 1305, filled<TK_Cutting_Plane>([](TK_Cutting_Plane&) {}),
         {0x2F, 0, 0, 0, 0}},
    };
    // The table is built at the first call and shared by all tests. One test picks the row for two
    // planes at 1300 by index 11, so a row inserted before it would shift that index.
    return table;
}

// Writes the handler itself when it is fresh, which leaves it finished, and otherwise a copy,
// which starts at stage 0 and so ends the recursion after one step. Callers that look at the
// handler's state afterwards depend on which of the two happened.
Bytes written(BBaseOpcodeHandler& handler, int version, std::size_t window = 4096)
{
    if (handler.stage() != 0)
        return written(*CopyHandler(handler), version, window);
    Q3DStreamToolkit toolkit;
    toolkit.setWriteVersion(version);
    Bytes out;
    EXPECT_EQ(WriteThrough(toolkit, window, out, handler), Q3DStatus::Done);
    return out;
}

// Reads a record (its opcode first) into a fresh handler, in chunks.
std::unique_ptr<BBaseOpcodeHandler> readBack(const Bytes& record, int version, std::size_t chunk)
{
    // An empty record makes at() throw, and the opcode must be one that BlankHandler knows, since
    // the result is used unchecked.
    auto handler = BlankHandler(record.at(0));
    Q3DStreamToolkit toolkit;
    toolkit.setReadVersion(version);
    // The handler was chosen by the opcode, so its Read gets only the bytes behind it.
    const Bytes body(record.begin() + 1, record.end());
    EXPECT_EQ(ReadInChunks(toolkit, *handler, body, chunk), Q3DStatus::Done);
    EXPECT_EQ(toolkit.unconsumed(), 0u);
    return handler;
}

} // namespace

TEST(Q3DRecords, WriteTheirBytesAndReadBackToTheSameRecord)
{
    for (const Record& record : records()) {
        SCOPED_TRACE(record.name);
        auto handler = record.make();
        EXPECT_EQ(written(*handler, record.version), record.bytes);
        auto again = readBack(record.bytes, record.version, 4096);
        EXPECT_EQ(again->stage(), -1);
        // The handler is finished after reading, so this goes through a copy and also checks that
        // copying loses nothing.
        EXPECT_EQ(written(*again, record.version), record.bytes);
    }
}

TEST(Q3DRecords, EveryWindowSizeGivesTheSameBytes)
{
    for (const Record& record : records()) {
        SCOPED_TRACE(record.name);
        // Runs one past the record's length, so that windows too small, exactly full and with room
        // to spare are all met.
        for (std::size_t window = 1; window <= record.bytes.size() + 1; ++window) {
            SCOPED_TRACE(window);
            auto handler = record.make();
            EXPECT_EQ(written(*handler, record.version, window), record.bytes);
            auto again = readBack(record.bytes, record.version, window);
            EXPECT_EQ(written(*again, record.version), record.bytes);
        }
    }
}

TEST(Q3DRecords, ValuesReadBackAsTheRecordGivesThem)
{
    auto colour = readBack({0x22, 0x01, 0x01, 0x00, 255, 127, 0}, 1305, 1);
    const TK_Color::ChannelRecord& diffuse =
        static_cast<TK_Color&>(*colour).channel(TK_Color::Diffuse);
    EXPECT_EQ(diffuse.rgb[0], 1.0f);
    // The byte 127 comes back as about 127 / 255, not as 0.5. The comparison is exact, so a
    // different rounding of that division can fail here.
    EXPECT_EQ(diffuse.rgb[1], 0.498039246f);
    EXPECT_EQ(diffuse.rgb[2], 0.0f);
    EXPECT_EQ(diffuse.name, nullptr);

    // Whatever the matrix held, the implicit column comes back as 0, 0, 0, 1.
    TK_Matrix matrixHandler(TK_Matrix::ModellingOpcode);
    float sevens[16];
    std::fill(sevens, sevens + 16, 7.0f);
    matrixHandler.setMatrix(sevens);
    const Bytes record = written(matrixHandler, 1305);
    // One opcode byte and 12 floats: 1 + 12 * 4 = 49.
    ASSERT_EQ(record.size(), 49u);
    auto read = readBack(record, 1305, 5);
    const float* m = static_cast<TK_Matrix&>(*read).matrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], i == 15 ? 1.0f : (i % 4 == 3 ? 0.0f : 7.0f)) << i;

    // Without a count in the stream, a record at 1300 holds exactly one plane, so the second of
    // the two set is not in it.
    auto planes = readBack(records()[11].bytes, 1300, 3);
    EXPECT_EQ(static_cast<TK_Cutting_Plane&>(*planes).count(), 1);
}

TEST(Q3DRecords, AnInterruptedWriteGoesOnWithTheNextItem)
{
    // The whole record is eight bytes, 22 80 01 01 00 FF FF FF, which a block of three cuts after
    // the mask and again inside the colour.
    TK_Color colour;
    colour.setMask(0x100);
    colour.setChannelRGB(TK_Color::Diffuse, 1, 1, 1, 0);
    Q3DStreamToolkit toolkit;
    unsigned char block[3];
    toolkit.setOutput(block, sizeof(block));
    EXPECT_EQ(colour.Write(toolkit), Q3DStatus::NeedMore);
    EXPECT_EQ(Bytes(block, block + 3), (Bytes{0x22, 0x80, 0x01}));
    EXPECT_EQ(colour.stage(), 4);
    // The rest of the colour bytes wait as pending bytes.
    toolkit.setOutput(block, sizeof(block));
    // Done means the handler has handed over everything, not that all of it fitted: 3 + 3 bytes
    // are out and the last two wait in the accumulator, where the caller still has to collect
    // them.
    EXPECT_EQ(colour.Write(toolkit), Q3DStatus::Done);
    EXPECT_EQ(Bytes(block, block + 3), (Bytes{0x01, 0x00, 255}));
    EXPECT_EQ(toolkit.accumulator().pendingCount(), 2u);
}

TEST(Q3DRecords, AFinishedHandlerAnswersTheToolkitsErrorUntilReset)
{
    for (const Record& record : records()) {
        SCOPED_TRACE(record.name);
        auto handler = record.make();
        Q3DStreamToolkit toolkit;
        toolkit.setWriteVersion(record.version);
        Bytes out;
        ASSERT_EQ(WriteThrough(toolkit, 64, out, *handler), Q3DStatus::Done);
        // Room for output, and input further down, are provided so that both failures can come
        // only from the finished stage.
        toolkit.setOutput(out.data(), out.size());
        EXPECT_EQ(handler->Write(toolkit), Q3DStatus::Failed);
        toolkit.supply(out.data(), out.size());
        EXPECT_EQ(handler->Read(toolkit), Q3DStatus::Failed);
        EXPECT_EQ(toolkit.errorCount(), 2);
        // The refused read takes nothing from the input.
        EXPECT_EQ(toolkit.unconsumed(), out.size());
        EXPECT_EQ(handler->Reset(), Q3DStatus::Done);
        EXPECT_EQ(handler->stage(), 0);
    }
}

TEST(Q3DRecords, CuttingPlanesNeedTheirVersionAndAPlane)
{
    TK_Cutting_Plane planes;
    planes.setPlanes(2, TwoPlanes);
    written(planes, 1300);
    EXPECT_EQ(planes.neededVersion(), 0u);
    // Without the reset, written() would write a copy, and the needed version would not be updated
    // on this handler.
    planes.Reset();
    planes.setPlanes(2, TwoPlanes);
    written(planes, 1305);
    // The needed version is set by writing: 1305 when the count and both planes go out, 0 for the
    // single plane at 1300.
    EXPECT_EQ(planes.neededVersion(), 1305u);

    // A stream without counts cannot carry a record without a plane.
    TK_Cutting_Plane none;
    Q3DStreamToolkit toolkit;
    toolkit.setWriteVersion(1300);
    unsigned char block[32];
    toolkit.setOutput(block, sizeof(block));
    EXPECT_EQ(none.Write(toolkit), Q3DStatus::Failed);
    EXPECT_EQ(toolkit.lastError(), "No cutting plane to write");
    // The check comes before the opcode, so a refused record leaves no stray byte in the stream.
    EXPECT_EQ(toolkit.outputUsed(), 0u);
}

TEST(Q3DRecords, CuttingPlanesAreTaggedWhenTheWriteOptionsAsk)
{
    Q3DStreamToolkit toolkit;
    toolkit.setWriteVersion(1300);
    // Bit 0x20 turns on the tagging checked below.
    toolkit.setWriteOptions(0x20);
    toolkit.setCurrentKey(42);
    Bytes out;
    for (int i = 0; i < 2; ++i) {
        TK_Cutting_Plane planes;
        planes.setPlanes(1, TwoPlanes);
        ASSERT_EQ(WriteThrough(toolkit, 5, out, planes), Q3DStatus::Done);
    }
    ASSERT_EQ(toolkit.tags().size(), 2u);
    EXPECT_EQ(toolkit.tags()[0].key, 42);
    EXPECT_EQ(toolkit.tags()[0].offset, 0u);
    // The offset is where the record starts in the whole stream, not in the current block of five
    // bytes: 1 + 16 = 17 bytes for the first record.
    EXPECT_EQ(toolkit.tags()[1].offset, 17u);

    // Without a key the tag fails, and the record is finished all the same.
    toolkit.setCurrentKey(-1);
    TK_Cutting_Plane planes;
    planes.setPlanes(1, TwoPlanes);
    // The tag is made after the bytes are out, so a failure here still leaves 3 * 17 = 51 bytes in
    // the stream. Writing the record again would put it there twice.
    EXPECT_EQ(WriteThrough(toolkit, 64, out, planes), Q3DStatus::Failed);
    EXPECT_EQ(toolkit.lastError(), "No key to tag the record with");
    EXPECT_EQ(planes.stage(), -1);
    EXPECT_EQ(out.size(), 51u);
}

TEST(Q3DHandlers, UnimplementedOperationsReportThroughTheToolkit)
{
    TK_Color colour;
    TK_Matrix matrixHandler(TK_Matrix::ModellingOpcode);
    Q3DStreamToolkit toolkit;
    toolkit.setCurrentKey(7);
    toolkit.setCurrentKeyCompanion(3);
    // By default Execute only clears the current key and its companion, to -1 and 0, and succeeds.
    // With read option 0x01 set it reports an error instead.
    EXPECT_EQ(colour.Execute(toolkit), Q3DStatus::Done);
    EXPECT_EQ(toolkit.currentKey(), -1);
    EXPECT_EQ(toolkit.currentKeyCompanion(), 0);
    EXPECT_EQ(toolkit.errorCount(), 0);

    toolkit.setReadOptions(0x01);
    EXPECT_EQ(colour.Execute(toolkit), Q3DStatus::Failed);
    EXPECT_EQ(toolkit.lastError(),
              "Execute function not implemented for opcode 0x22 (\")    Color               ");
    EXPECT_EQ(matrixHandler.Interpret(toolkit, 1, "x"), Q3DStatus::Failed);
    EXPECT_EQ(toolkit.lastError(), "Interpret(string) function not implemented for opcode "
                                   "0x25 (%)    Modelling_Matrix    ");
    // A literal 0 could also convert to a null string, but the message without "(string)" shows
    // that the integer overload is taken.
    EXPECT_EQ(matrixHandler.Interpret(toolkit, 1, 0), Q3DStatus::Failed);
    EXPECT_EQ(toolkit.lastError(), "Interpret function not implemented for opcode 0x25 (%)    "
                                   "Modelling_Matrix    ");
    // Starts out non-null, so the check below proves that a failed Clone clears the caller's
    // pointer.
    BBaseOpcodeHandler* clone = &colour;
    EXPECT_EQ(colour.Clone(toolkit, &clone), Q3DStatus::Failed);
    EXPECT_EQ(clone, nullptr);
    // The failure carries an empty text, which replaces the message of the Interpret call before
    // it.
    EXPECT_EQ(toolkit.lastError(), "");
    EXPECT_FALSE(colour.Query(toolkit, 0));
}

TEST(Q3DHandlers, OpcodeNamesAreTwentyCharactersWide)
{
    // Codes without a name show their character if it is printable and their hex value if not. The
    // brackets change at the edges: 0x9F and 0xF0 have dashes on the outside and inside, 0xA0 and
    // 0xEF have angle marks.
    const struct {
        unsigned code;
        const char* name;
    } cases[] = {
        {0x00, "Termination"},  {0x02, "-- 0x02 --"}, {0x1F, "-- 0x1F --"},
        {0x22, "Color"},        {0x27, "-- ' --"},     {0x30, "-- 0 --"},
        {0x60, "-- ` --"},      {0x7F, "Delete_Object"}, {0x80, "-- 0x80 --"},
        {0x9F, "-- 0x9F --"},   {0xA0, "-< 0xA0 >-"}, {0xE0, "Q3D_Image"},
        {0xEF, "-< 0xEF >-"},   {0xF0, "-- 0xF0 --"}, {0xFD, "-- 0xFD --"},
        {0xFE, "[Pseudo-Handler]"}, {0xFF, "<Extended>"},
    };
    for (const auto& c : cases) {
        std::string expected = c.name;
        // Pads with spaces: "Color" gets 15 of them. The log relies on this fixed width for its
        // columns.
        expected.resize(20, ' ');
        EXPECT_EQ(Q3DOpcodeName(static_cast<std::uint8_t>(c.code)), expected) << c.code;
    }
}

TEST(Q3DHandlers, CopiesNormaliseAsTheSettersDo)
{
    TK_Color colour;
    colour.setMask(0x10000);
    colour.setChannelName(TK_Color::Diffuse, "wood", 0);
    colour.setChannelRGB(TK_Color::Specular, 0.5f, 0.25f, 1, 1);
    colour.setChannelName(TK_Color::Bump, "b", 9);
    colour.setGloss(3);
    const TK_Color copy(colour);
    // Setting bit 16 also sets bits 7 and 15, the continuation bits of the two bytes below it, and
    // the copy has the same form.
    EXPECT_EQ(copy.mask(), 0x18080);
    EXPECT_EQ(copy.channels(), colour.channels());
    EXPECT_STREQ(copy.channel(TK_Color::Diffuse).name, "wood");
    // Each handler has its own copy of the name, so one can change or go away without touching the
    // other's.
    EXPECT_NE(copy.channel(TK_Color::Diffuse).name, colour.channel(TK_Color::Diffuse).name);
    EXPECT_EQ(copy.channel(TK_Color::Specular).rgb[1], 0.25f);
    EXPECT_STREQ(copy.channel(TK_Color::Bump).name, "b");
    EXPECT_EQ(copy.gloss(), 3.0f);
    EXPECT_EQ(written(*CopyHandler(copy), 1305), written(colour, 1305));

    TK_Visibility visibility;
    visibility.setMask(0x01000000);
    // Bit 24 lies in the last group, so bit 7 and bit 23 are set to lead a reader there. Bit 15
    // stays clear, because the middle two bytes form one group.
    EXPECT_EQ(visibility.mask(), 0x01800080);
    EXPECT_EQ(TK_Visibility(visibility).mask(), 0x01800080);

    TK_Cutting_Plane planes;
    planes.setPlanes(2, TwoPlanes);
    const TK_Cutting_Plane planesCopy(planes);
    EXPECT_EQ(planesCopy.count(), 2);
    EXPECT_EQ(planesCopy.planes()[7], 3.0f);
    EXPECT_EQ(TK_Cutting_Plane(TK_Cutting_Plane()).planes(), nullptr);

    TK_Matrix texture(TK_Matrix::TextureOpcode);
    // One class serves both matrix opcodes, so a copy has to take the opcode along.
    EXPECT_EQ(TK_Matrix(texture).opcode(), TK_Matrix::TextureOpcode);
}

TEST(Q3DHandlers, ColourSettersKeepTheChannelBits)
{
    TK_Color colour;
    colour.setChannelName(TK_Color::Mirror, "m", 2);
    EXPECT_EQ(colour.channels(), 0x04);
    // A null name with bit -1 clears the name but leaves the channel bits alone; with a real bit
    // number, as below, that bit is cleared too.
    colour.setChannelName(TK_Color::Mirror, nullptr, -1);
    EXPECT_EQ(colour.channels(), 0x04);
    EXPECT_EQ(colour.channel(TK_Color::Mirror).name, nullptr);
    colour.setChannelName(TK_Color::Mirror, nullptr, 2);
    EXPECT_EQ(colour.channels(), 0x00);
    colour.setChannelRGB(TK_Color::Environment, 1, 1, 1, 8);
    // Bit 8 lies in the second byte, so bit 7 comes on with it: 0x100 + 0x80.
    EXPECT_EQ(colour.channels(), 0x180);
    colour.Reset();
    EXPECT_EQ(colour.channels(), 0);
    EXPECT_EQ(colour.mask(), 0);

    // The length is stored in one byte, so 255 characters is the most a name can have and 256 is
    // the first length refused.
    const std::string tooLong(256, 'n');
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>(
        [&] { colour.setChannelName(TK_Color::Bump, tooLong.c_str(), 9); },
        L"Channel name longer than 255 bytes"));
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>(
        [&] { colour.setChannelRGB(TK_Color::Diffuse, 0, 0, 0, 16); },
        L"Channel bit out of range"));
    // Both refused calls leave the channel bits as they were.
    EXPECT_EQ(colour.channels(), 0);
}

TEST(Q3DHandlers, NotifyObserverHandsOverTheHandler)
{
    struct Observer : BaseOpcodeHandlerObserver {
        BBaseOpcodeHandler* seen = nullptr;
        void* data = nullptr;
        void notify(BBaseOpcodeHandler* handler, void* userData) override
        {
            seen = handler;
            data = userData;
        }
    } observer;
    TK_Visibility visibility;
    // With no observer set, the call has to pass without effect.
    visibility.notifyObserver(nullptr);
    // The handler gets a plain pointer; the observer is declared first and therefore outlives it.
    visibility.setObserver(&observer);
    int token = 0;
    visibility.notifyObserver(&token);
    EXPECT_EQ(observer.seen, &visibility);
    EXPECT_EQ(observer.data, &token);
}
