/*
 * Pins down how numbers in presentation XML are parsed, clamped and written back. One helper
 * builds a small scene holding the same number as a camera width and as a matrix element, another
 * reads it into a resource and writes it out, and a third cuts the written value from the result.
 * The first two tests go through that path, for accepted and for refused numbers. The last calls
 * the number parser directly, where the limits are those of double and not of float.
 */
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

// Reads the document into a fresh resource and writes it again.
std::string RoundTrip(const std::string& document)
{
    KVTContentPresentationResource resource(nullptr);
    KVTBufferInputStream stream(document.data(), document.size());
    KVTXMLParseLoop::parse(resource, stream, false);
    return KVTTest::Drained(resource.getInputStream(false));
}

// One number as a camera's field width and as the first matrix element.
std::string SceneWith(const std::string& number)
{
    return "<ContentPresentation version=\"1.0\"><Presentations><Presentation id=\"P\"><Views>"
           "<View id=\"V\"><Nodes><ModelViewNode id=\"M\"><ModelScene>\n"
           "<Camera positionX=\"1\" fieldWidth=\"" + number + "\"/>\n"
           "<InstanceAttributes id=\"i\"><ModellingMatrix elements=\"" + number +
           " 0 0 0  0 1 0 0 0 0 1 0 0 0 0 1\"/></InstanceAttributes>"
           "</ModelScene></ModelViewNode></Nodes></View></Views></Presentation>"
           "</Presentations></ContentPresentation>";
}

// The text between name=" and the next quote (or blank) of the first
// attribute called name.
std::string FirstValue(const std::string& document, const std::string& name)
{
    const std::size_t at = document.find(name + "=\"");
    if (at == std::string::npos)
        return "(none)";
    const std::size_t start = at + name.size() + 2;
    // Stopping at a blank as well as a quote gives the first element of a matrix: elements="2.5 0
    // 0" yields 2.5.
    const std::size_t end = document.find_first_of("\" ", start);
    return document.substr(start, end - start);
}

} // namespace

TEST(PresentationNumbers, EveryWrittenNumberReadsBackAsWritten)
{
    char smallest[64], largest[64];
    // Nine significant digits are enough to tell any two floats apart. The buffers must be filled
    // before the table below, which copies them into strings.
    std::snprintf(smallest, sizeof smallest, "%.9g", std::numeric_limits<float>::denorm_min());
    std::snprintf(largest, sizeof largest, "%.9g", FLT_MAX);
    const std::string flt_max = "3.4028234663852886e+38";
    // Values beyond the float range are clamped to the largest float, but a spelled-out inf stays
    // infinite. Values too small become zero and keep their sign. A comma is accepted as the
    // decimal point and written as a dot.
    static const struct {
        std::string in;
        std::string written; // as the field width and the matrix element
    } cases[] = {
        {"1e40", flt_max},
        {"-1e999", "-" + flt_max},
        {"1e39", flt_max},
        {"inf", "inf"},
        {"-inf", "-inf"},
        {"nan", "nan"},
        {"1e-50", "0"},
        {"-1e-999", "-0"},
        {smallest, "1.4012984643248171e-45"},
        {largest, flt_max},
        {"1,25", "1.25"},
        {" 2.5 ", "2.5"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.in);
        const std::string first = RoundTrip(SceneWith(row.in));
        EXPECT_EQ(FirstValue(first, "fieldWidth"), row.written);
        EXPECT_EQ(FirstValue(first, "elements"), row.written);
        EXPECT_EQ(RoundTrip(first), first);
    }
}

TEST(PresentationNumbers, AMalformedNumberFailsTheReadWithItsElementsLine)
{
    // The camera precedes the matrix in the scene, so its field width is refused first and the
    // message does not name the matrix.
    static const struct {
        const char* in;
        const wchar_t* message;
    } cases[] = {
        {"0x10", L"The attribute \"fieldWidth\" of \"Camera\" is not a number [line: 2]"},
        {"1.5cm", L"The attribute \"fieldWidth\" of \"Camera\" is not a number [line: 2]"},
        {"", L"The attribute \"fieldWidth\" of \"Camera\" is not a number [line: 2]"},
        {"1.2.3", L"The attribute \"fieldWidth\" of \"Camera\" is not a number [line: 2]"},
        {"e5", L"The attribute \"fieldWidth\" of \"Camera\" is not a number [line: 2]"},
        {"1e", L"The attribute \"fieldWidth\" of \"Camera\" is not a number [line: 2]"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.in);
        EXPECT_TRUE(KVTTest::ThrowsKVT<KVTIOException>([&] { RoundTrip(SceneWith(row.in)); },
                                                      row.message));
    }
    // The matrix on the third line: only its value is refused.
    const std::string matrix =
        "<ContentPresentation><Presentations><Presentation id=\"P\"><Views>"
        "<View id=\"V\"><Nodes><ModelViewNode id=\"M\"><ModelScene>\n"
        "<InstanceAttributes id=\"i\">\n<ModellingMatrix elements=\"1 0 0x10 0\"/>"
        "</InstanceAttributes></ModelScene></ModelViewNode></Nodes></View></Views>"
        "</Presentation></Presentations></ContentPresentation>";
    // Having four elements is not the error, since a short matrix is filled up with zeros; 0x10
    // is.
    EXPECT_TRUE(KVTTest::ThrowsKVT<KVTIOException>(
        [&] { RoundTrip(matrix); },
        L"The attribute \"elements\" of \"ModellingMatrix\" is not a number [line: 3]"));
}

TEST(PresentationNumbers, ParseNumberTakesOnlyWholeNumbers)
{
    static const struct {
        const char* text;
        bool sound;
        double value;
    } cases[] = {
        {"0", true, 0.0},         {"-2.5e-002", true, -0.025}, {"+7", true, 7.0},
        {".5", true, 0.5},        {"5.", true, 5.0},          {"1e+005", true, 100000.0},
        {"INF", true, INFINITY},  {"-Infinity", true, -INFINITY},
        {"1e400", true, DBL_MAX}, {"-1e400", true, -DBL_MAX}, {"1e-400", true, 0.0},
        {"0x10", false, 0.0},     {"12abc", false, 0.0},      {"- 1", false, 0.0},
        {"1 2", false, 0.0},      {"", false, 0.0},           {".", false, 0.0},
        {"1e+", false, 0.0},      {"nan1", false, 0.0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        // The 42 shows that a refused text leaves the output variable untouched.
        double value = 42.0;
        EXPECT_EQ(KVTParseNumber(row.text, value), row.sound);
        EXPECT_EQ(value, row.sound ? row.value : 42.0);
    }
    // NaN compares unequal to itself, so it cannot be a row of the table.
    double nan = 0.0;
    EXPECT_TRUE(KVTParseNumber("-NaN", nan));
    EXPECT_TRUE(std::isnan(nan));
}
