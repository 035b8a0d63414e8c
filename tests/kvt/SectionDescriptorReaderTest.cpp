/*
 * Small XML strings are run through the Data, Global, Corpus and Lamina section descriptor
 * readers, and the order and content of the provider hook calls are checked. Recorder subclasses
 * override the hooks and append one space-terminated entry per call to a log string, so a whole
 * parse can be compared with a single expected string. Read builds a recorder with given provider
 * flags, Parse feeds it a document, and the log is the result. Later tests build readers directly,
 * because they install filters, reuse a reader over two documents, or need a parse to fail.
 */
#include "kvt/package/Bookmark.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Units.h"
#include "kvt/package/reader/SectionDescriptorReader.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/BufferInputStream.h"
#include "tests/kvt/support/XMLSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Text;

namespace {

// Parses straight from the bytes of the string, which must outlive the call. The reader belongs to
// the caller and keeps its state afterwards, so a second Parse on the same reader continues with
// whatever the first one left in it.
void Parse(KVTXMLCallback& reader, const std::string& document)
{
    KVTBufferInputStream stream(document.data(), document.size());
    KVTXMLParseLoop::parse(reader, stream, true);
}

// The %g format drops trailing zeros, so 1.5 gives "1.5", 3 gives "3" and an infinite value gives
// "inf". It writes at most six significant digits, which keeps the text well inside the buffer.
std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Gives the href followed by "+name" for each property in order, so a resource with href a and
// property p1 becomes "a+p1". It only reads the resource; the calling hook still has to delete it.
std::string Describe(KVTResource* r)
{
    if (!r)
        return "null";
    std::string text = Text(r->href());
    // The iterator is owned here, hence the unique_ptr. The loop condition also accepts a null
    // iterator, which leaves just the href.
    std::unique_ptr<KVTIterator<KVTProperty*>> properties(r->getPropertiesInOrder(KVTString()));
    for (; properties && properties->valid(); properties->next())
        text += "+" + Text(properties->get()->name());
    return text;
}

// Each recorder logs every hook it receives and deletes what it is given.
#define KVT_RECORD_COMMON(Reader)                                                            \
    using Reader::Reader;                                                                    \
    std::string log;                                                                         \
    bool provideRootElement(const char* v) override                                          \
    {                                                                                        \
        log += std::string("root:") + v + " ";                                               \
        return true;                                                                         \
    }                                                                                        \
    const char* provideName(const char* v) override                                          \
    {                                                                                        \
        log += std::string("name:") + v + " ";                                               \
        return v;                                                                            \
    }                                                                                        \
    double provideVersion(double v) override                                                 \
    {                                                                                        \
        log += "version:" + Number(v) + " ";                                                 \
        return v;                                                                            \
    }                                                                                        \
    KVTProperty* provideProperty(KVTProperty* v) override                                    \
    {                                                                                        \
        log += "property:" + (v ? Text(v->name()) : std::string("null")) + " ";             \
        delete v;                                                                            \
        return nullptr;                                                                      \
    }                                                                                        \
    KVTResource* provideResource(KVTResource* v) override                                    \
    {                                                                                        \
        log += "resource:" + Describe(v) + " ";                                              \
        delete v;                                                                            \
        return nullptr;                                                                      \
    }

// Type has to be exactly the pointer type of the base hook or override will not compile, and it
// must convert to KVTResource for Describe. The description is taken before the delete, and null
// is returned so that no pointer to the deleted object leaves the hook.
#define KVT_RECORD_RESOURCE(Hook, Label, Type)                                               \
    Type* Hook(Type* v) override                                                             \
    {                                                                                        \
        log += std::string(Label) + ":" + Describe(v) + " ";                                 \
        delete v;                                                                            \
        return nullptr;                                                                      \
    }

// There is no graphic hook here, so the GraphicResource in the shared Resources text leaves no
// entry in a Data log, even with flags 0xFFF.
struct DataRecorder : KVTDataSectionDescriptorReader {
    KVT_RECORD_COMMON(KVTDataSectionDescriptorReader)
    const char* provideObjectID(const char* v) override
    {
        log += std::string("objectId:") + v + " ";
        return v;
    }
    double provideSectionPlotOrder(double v) override
    {
        log += "plotOrder:" + Number(v) + " ";
        return v;
    }
    KVT_RECORD_RESOURCE(provideFontResource, "font", KVTResource)
    KVT_RECORD_RESOURCE(provideImageResource, "image", KVTResource)
    KVT_RECORD_RESOURCE(provideContentPresentationResource, "presentation", KVTResource)
};

struct GlobalRecorder : KVTGlobalSectionDescriptorReader {
    KVT_RECORD_COMMON(KVTGlobalSectionDescriptorReader)
    KVT_RECORD_RESOURCE(provideFontResource, "font", KVTResource)
    KVT_RECORD_RESOURCE(provideGraphicResource, "graphic", KVTResource)
    KVT_RECORD_RESOURCE(provideImageResource, "image", KVTResource)
    KVTBookmark* provideBookmark(KVTBookmark* v) override
    {
        // The tree is written out before the delete, since deleting the root bookmark also ends
        // the life of the children that Tree walks.
        log += "bookmark:" + Tree(v) + " ";
        delete v;
        return nullptr;
    }
    // Writes a bookmark's name and then its children in parentheses, separated by commas. For r
    // with children a and b, where b holds c, the inner calls return "a" and "b(c)", and the
    // result is "r(a,b(c))". It uses one call per level, so it suits only shallow trees; the deep
    // bookmark test counts levels with a loop in its own reader instead.
    static std::string Tree(const KVTBookmark* b)
    {
        std::string text = Text(b->name());
        if (b->childCount()) {
            text += "(";
            for (std::size_t i = 0; i < b->childCount(); ++i)
                text += (i ? "," : "") + Tree(b->child(i));
            text += ")";
        }
        return text;
    }
};

// No object ID hook is overridden, which matches the objectId='ignored' attribute in
// CorpusDocument: the expected Corpus logs contain no entry for it.
struct CorpusRecorder : KVTCorpusSectionDescriptorReader {
    KVT_RECORD_COMMON(KVTCorpusSectionDescriptorReader)
    double provideSectionPlotOrder(double v) override
    {
        log += "plotOrder:" + Number(v) + " ";
        return v;
    }
    KVTUnits* provideUnits(KVTUnits* v) override
    {
        log += "units:" + Text(v->type()) + " ";
        delete v;
        return nullptr;
    }
    KVT_RECORD_RESOURCE(provideFontResource, "font", KVTResource)
    KVT_RECORD_RESOURCE(provideGraphicResource, "graphic", KVTResource)
    KVT_RECORD_RESOURCE(provideImageResource, "image", KVTResource)
    KVT_RECORD_RESOURCE(provideContentPresentationResource, "presentation", KVTResource)
};

struct LaminaRecorder : KVTLaminaSectionDescriptorReader {
    KVT_RECORD_COMMON(KVTLaminaSectionDescriptorReader)
    const char* provideObjectID(const char* v) override
    {
        log += std::string("objectId:") + v + " ";
        return v;
    }
    double provideSectionPlotOrder(double v) override
    {
        log += "plotOrder:" + Number(v) + " ";
        return v;
    }
    // Padding to six hex digits keeps leading zero components visible, so 0x0001FF is logged as
    // "0001FF" rather than "1FF". Even a full 32-bit value needs only eight digits and fits the
    // buffer.
    std::uint32_t provideColor(std::uint32_t v) override
    {
        char text[16];
        std::snprintf(text, sizeof text, "%06X", v);
        log += std::string("color:") + text + " ";
        return v;
    }
    // Only the width is logged, and it is read before the delete. The pointer is used without a
    // check, so this hook expects a real object, unlike the property and resource hooks, which can
    // log "null".
    KVTPaper* providePaper(KVTPaper* v) override
    {
        log += "paper:" + Number(v->width()) + " ";
        delete v;
        return nullptr;
    }
    // The Lamina hooks take the specific resource classes where the other three recorders take
    // KVTResource, which is why the macro has a Type parameter.
    KVT_RECORD_RESOURCE(provideFontResource, "font", KVTFontResource)
    KVT_RECORD_RESOURCE(provideGraphicResource, "graphic", KVTGraphicResource)
    KVT_RECORD_RESOURCE(provideImageResource, "image", KVTImageResource)
    KVT_RECORD_RESOURCE(provideContentPresentationResource, "presentation",
                        KVTContentPresentationResource)
};

// One resource of each sort, with a different href for each so that a log entry identifies its
// source. Property p2 sits inside an unknown element x, yet the expected logs show "i+p2": a
// property nested deeper within a resource still belongs to that resource.
const std::string Resources =
    "<Resources>"
    "<Resource role='descriptor' href='a'><Properties><Property name='p1' value='1'/>"
    "</Properties></Resource>"
    "<FontResource role='font' href='f'/>"
    "<GraphicResource role='preview' href='g'/>"
    "<ImageResource role='thumbnail' href='i'><x><Property name='p2' value='2'/></x>"
    "</ImageResource>"
    "<ContentPresentationResource role='content presentation' href='cp'/>"
    "</Resources>";
// Counterpart to the nested p2 above: a section property counts only directly under Properties.
// The one inside Deeper must not be reported, so the expected logs hold "property:q" and nothing
// for "lost".
const std::string Properties =
    "<Properties><Property name='q' value='1'/><Deeper><Property name='lost'/></Deeper>"
    "</Properties>";

// The document strings are built from Resources and Properties at start-up. Objects at namespace
// scope in one source file are initialised in order of definition, so those two must stay above
// the documents.
const std::string DataDocument = "<Data:Section version='1.5' name='D' plotOrder='3' "
                                 "objectId='O'>" + Properties + Resources + "</Data:Section>";
const std::string GlobalDocument = "<Global version='2' name='G'>" + Properties + Resources +
                                   "<Bookmark name='r'><Bookmark name='a'/><Bookmark name='b'>"
                                   "<Bookmark name='c'/></Bookmark></Bookmark></Global>";
const std::string CorpusDocument = "<corpus:Space version='1' name='C' plotOrder='2' "
                                   "objectId='ignored'><Units type='mm'/>" + Properties +
                                   Resources + "</corpus:Space>";
// The attributes stand in a different order from the other documents, and the expected log follows
// it, with objectId first. The colour 255 0 128 becomes FF0080.
const std::string LaminaDocument = "<lamina:Page objectId='O' name='L' version='1.2' "
                                   "plotOrder='4' color='255 0 128'><Paper width='210'/>" +
                                   Properties + Resources + "</lamina:Page>";

// Each call uses a fresh recorder, so neither log text nor changed provider flags carry over from
// one table row to the next.
template <class Recorder>
std::string Read(std::uint32_t flags, const std::string& document)
{
    Recorder reader(nullptr, flags);
    Parse(reader, document);
    return reader.log;
}

} // namespace

// Which provider bit selects which item, kind by kind.
TEST(SectionDescriptorReader, ProviderFlagTables)
{
    struct Case {
        const char* kind;
        std::uint32_t flags;
        std::string expected;
    };
    const std::string root = "root:";
    // Flag values have to be read per kind, as the same bit can select different things: 0x0040
    // gives resources for Data, bookmarks for Global, units for Corpus and properties for Lamina.
    // Resource rows combine the bit that opens the list with the bit for the item, as in Data
    // 0x0060, which is 0x0020 plus 0x0040. The root entry appears in every row, whatever the
    // flags.
    const Case cases[] = {
        {"Data", 0xFFF,
         "root:Data:Section version:1.5 name:D plotOrder:3 objectId:O property:q "
         "resource:a+p1 font:f image:i+p2 presentation:cp "},
        {"Data", 0x0001, "root:Data:Section name:D "},
        {"Data", 0x0008, "root:Data:Section objectId:O "},
        {"Data", 0x0010, "root:Data:Section property:q "},
        // The Resources list open, but no resource bit: nothing built.
        {"Data", 0x0020, "root:Data:Section "},
        {"Data", 0x0060, "root:Data:Section resource:a+p1 "},
        {"Data", 0x01A0, "root:Data:Section font:f image:i+p2 "},
        {"Global", 0xFFF,
         "root:Global version:2 name:G property:q resource:a+p1 font:f graphic:g image:i+p2 "
         "bookmark:r(a,b(c)) "},
        {"Global", 0x0040, "root:Global bookmark:r(a,b(c)) "},
        {"Global", 0x0220, "root:Global graphic:g "},
        {"Corpus", 0xFFFF,
         "root:corpus:Space version:1 name:C plotOrder:2 units:mm property:q resource:a+p1 "
         "font:f graphic:g image:i+p2 presentation:cp "},
        {"Corpus", 0x0040, "root:corpus:Space units:mm "},
        {"Corpus", 0x0800, "root:corpus:Space "},
        {"Corpus", 0x0420, "root:corpus:Space image:i+p2 "},
        {"Lamina", 0xFFFF,
         "root:lamina:Page objectId:O name:L version:1.2 plotOrder:4 color:FF0080 paper:210 "
         "property:q resource:a+p1 font:f graphic:g image:i+p2 presentation:cp "},
        {"Lamina", 0x0008, "root:lamina:Page color:FF0080 "},
        {"Lamina", 0x0020, "root:lamina:Page paper:210 "},
        {"Lamina", 0x0040, "root:lamina:Page property:q "},
        {"Lamina", 0x0480, "root:lamina:Page graphic:g "},
        {"Lamina", 0x1080, "root:lamina:Page presentation:cp "},
        {"Corpus", 0x1020, "root:corpus:Space presentation:cp "},
        {"Data", 0x0220, "root:Data:Section presentation:cp "},
    };
    // The kind string picks the recorder and its matching document together. The last branch takes
    // every other string, so a new kind needs its own branch or its rows will run as Lamina.
    for (const Case& c : cases) {
        std::string kind = c.kind, got;
        if (kind == "Data")
            got = Read<DataRecorder>(c.flags, DataDocument);
        else if (kind == "Global")
            got = Read<GlobalRecorder>(c.flags, GlobalDocument);
        else if (kind == "Corpus")
            got = Read<CorpusRecorder>(c.flags, CorpusDocument);
        else
            got = Read<LaminaRecorder>(c.flags, LaminaDocument);
        EXPECT_EQ(got, c.expected) << c.kind << " " << std::hex << c.flags;
    }
}

// A root of the wrong name gives its name and attributes, then silences the
// reader, also for later documents; prefixed roots read like bare ones.
TEST(SectionDescriptorReader, RootHandling)
{
    // The prefix kvt differs from the Data prefix in the main table but is accepted too. The root
    // hook still receives the name with its prefix.
    DataRecorder plain(nullptr, 0xFFF);
    Parse(plain, "<kvt:Section name='x'><Properties><Property name='p'/></Properties>"
                 "</kvt:Section>");
    EXPECT_EQ(plain.log, "root:kvt:Section name:x property:p ");

    DataRecorder wrong(nullptr, 0xFFF);
    Parse(wrong, "<Sheet name='s' version='2'><Properties><Property name='p'/></Properties>"
                 "</Sheet>");
    EXPECT_EQ(wrong.log, "root:Sheet name:s version:2 ");
    // Cleared provider flags are the lasting effect of the wrong root, and the next parse depends
    // on them: its root name is a right one, yet only the root hook reports anything.
    EXPECT_EQ(wrong.providerFlags(), 0u);
    wrong.log.clear();
    Parse(wrong, "<Section name='again'><Properties><Property name='p'/></Properties></Section>");
    EXPECT_EQ(wrong.log, "root:Section ");

    // A root filter that refuses the name keeps the reader's own hook out.
    struct Refusing : KVTSectionDescriptorReader {
        Refusing() : KVTSectionDescriptorReader(nullptr, 0xFF) {}
        bool provideRootElement(const char*) override { return false; }
    } refusing;
    // The filter is declared before the reader, so it is destroyed after it and stays valid for as
    // long as the reader can use it.
    LaminaRecorder filtered(nullptr, 0xFFFF);
    // The qualified call names the setFilter of KVTSectionDescriptorReader, the class that
    // Refusing derives from. KindFilterReplacesItems uses the plain call with a filter of the
    // kind's own class.
    filtered.KVTSectionDescriptorReader::setFilter(&refusing);
    Parse(filtered, "<Page name='n'/>");
    // The missing "root:" entry shows that the refusal kept the hook from being called, while the
    // name attribute was still provided.
    EXPECT_EQ(filtered.log, "name:n ");
}

// Attributes are provided in document order, each name once, the first
// occurrence (after its prefix is removed) winning.
TEST(SectionDescriptorReader, FirstOccurrenceOfRootAttributes)
{
    // Covers both attribute orders, repeated names under different prefixes, and odd numbers. Each
    // colour component keeps its low eight bits, so 256 1 -1 becomes 00 01 FF. An exponent too
    // large for a double gives infinity, and text that is no number gives 0.
    const struct {
        std::string root;
        std::string expected;
    } cases[] = {
        {"<Page objectId='o' name='n' version='1'/>", "objectId:o name:n version:1 "},
        {"<Page name='n' objectId='o'/>", "name:n objectId:o "},
        {"<Page name='first' kvt:name='second'/>", "name:first "},
        {"<Page lamina:name='first' name='second' corpus:name='odd'/>", "name:first "},
        {"<Page color='256 1 -1'/>", "color:0001FF "},
        {"<Page version='1e999999999' plotOrder='x'/>", "version:inf plotOrder:0 "},
    };
    for (const auto& c : cases) {
        LaminaRecorder reader(nullptr, 0xFFFF);
        Parse(reader, c.root);
        // Cuts off the root entry, which ends at the first space. If the log held no space, npos +
        // 1 would wrap to 0 and the whole log would be compared, giving a failed check rather than
        // an exception.
        EXPECT_EQ(reader.log.substr(reader.log.find(' ') + 1), c.expected) << c.root;
    }
}

// A short colour never reads past its text.
TEST(SectionDescriptorReader, ColourOfShortValues)
{
    // Missing components count as zero, so "9" sets only the top one and gives 0x090000. A fourth
    // number is ignored: "1 2 3 4" gives 0x010203. Empty, blank and non-numeric text all give 0.
    const struct {
        const char* value;
        std::uint32_t colour;
    } cases[] = {{"255 0 128", 0xFF0080}, {"256 1 -1", 0x0001FF}, {"9", 0x090000},
                 {"", 0}, {"   ", 0}, {"1 2 3 4", 0x010203}, {"x y z", 0}};
    for (const auto& c : cases) {
        std::string exact(c.value); // no slack after the text for ASan to miss
        // A heap block of exactly the text plus its terminator lets AddressSanitizer report a read
        // even one byte beyond it. The buffer inside a std::string may have spare room that would
        // hide such a read.
        std::unique_ptr<char[]> text(new char[exact.size() + 1]);
        std::copy(exact.c_str(), exact.c_str() + exact.size() + 1, text.get());
        EXPECT_EQ(KVTKindDescriptorReader::ParseColor(text.get()), c.colour) << c.value;
    }
}

// A kind filter sees every item first; what it returns is what the reader's
// own hook receives.
TEST(SectionDescriptorReader, KindFilterReplacesItems)
{
    // The filter takes ownership of each property it is handed: it deletes the original and
    // returns either a new object or null. The replacement then goes to the recorder's hook, which
    // deletes it in turn.
    struct Replacing : KVTCorpusSectionDescriptorReader {
        Replacing() : KVTCorpusSectionDescriptorReader(nullptr, 0xFFFF) {}
        bool drop = false;
        KVTProperty* provideProperty(KVTProperty* v) override
        {
            delete v;
            return drop ? nullptr : new KVTProperty(L"other", L"", L"", L"", L"");
        }
        // Returning a literal keeps the pointer valid after the call, so the recorder's hook can
        // read it.
        const char* provideName(const char*) override { return "filtered"; }
    };
    for (bool drop : {false, true}) {
        Replacing filter;
        filter.drop = drop;
        CorpusRecorder reader(nullptr, 0xFFFF);
        reader.setFilter(&filter);
        Parse(reader, "<Space name='n'><Properties><Property name='p'/></Properties></Space>");
        // Dropping an item does not skip the recorder's hook. It is called with null and logs
        // "property:null", so a hook behind a filter has to cope with a null property.
        EXPECT_EQ(reader.log, drop ? "root:Space name:filtered property:null "
                                   : "root:Space name:filtered property:other ");
    }
}

// Deep bookmark trees are read and deleted without recursion; a nested
// bookmark without an enclosing bookmark is dropped.
TEST(SectionDescriptorReader, DeepAndStrayBookmarks)
{
    struct Counting : KVTGlobalSectionDescriptorReader {
        Counting() : KVTGlobalSectionDescriptorReader(nullptr, 0xFFF) {}
        std::size_t depth = 0, calls = 0;
        KVTBookmark* provideBookmark(KVTBookmark* v) override
        {
            ++calls;
            depth = 0;
            // Follows the first child from each level down in a loop. Every bookmark in this
            // document has at most one child, so the count equals the number of nested levels, and
            // no stack frame is used per level.
            for (const KVTBookmark* b = v; b; b = b->childCount() ? b->child(0) : nullptr)
                ++depth;
            delete v;
            return nullptr;
        }
    } reader;
    // Deep enough that one stack frame per level, in reading or in deleting, would risk running
    // out of stack.
    const int levels = 100000;
    std::string document = "<Global>";
    for (int i = 0; i < levels; ++i)
        document += "<Bookmark name='b'>";
    for (int i = 0; i < levels; ++i)
        document += "</Bookmark>";
    // This bookmark sits under Properties, after the big tree has closed, so no bookmark is open
    // to take it as a child.
    document += "<Properties><Bookmark name='stray'/></Properties></Global>";
    Parse(reader, document);
    // One call means that nested bookmarks arrive inside their root rather than one by one, and
    // that the stray was not provided. Had it been, calls would be 2 and depth would have been
    // reset to 1.
    EXPECT_EQ(reader.calls, 1u);
    EXPECT_EQ(reader.depth, std::size_t(levels));
}

// A parse that stops midway leaves nothing leaked behind (ASan checks).
TEST(SectionDescriptorReader, StoppedParseLeavesNothingBehind)
{
    // Both documents end with elements still open: the first inside a resource that has already
    // met a property, the second two bookmarks deep. The objects begun so far have not reached a
    // hook that would delete them.
    for (const std::string& document :
         {std::string("<Global><Resources><Resource href='a'><p><Property name='x'/>"),
          std::string("<Global><Bookmark name='r'><Bookmark name='a'>")}) {
        // Declared inside the loop, so the reader is destroyed after each failed parse. Whatever
        // it still holds must be freed by then for the leak check to pass.
        GlobalRecorder reader(nullptr, 0xFFF);
        EXPECT_THROW(Parse(reader, document), KVTIOException) << document;
    }
}
