// Writes the sample package that `ensemble info` reads when it is given no
// file: a package of version 6.01 with a global section, two sheets and a
// model whose content, object definition and presentation are documents of
// their own, made with the toolkit's own zip writer.
// Usage: ensemble_make_sample OUTPUT
#include "kvt/package/InterfaceIds.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/zip.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace KVTCore;

namespace {

// One file of the package. The method is the zip format's number: 0 stores the data as it is, 8
// deflates it.
struct SampleEntry {
    std::string name;
    std::string data;
    int method;
};

// Meant for short text such as the interface ids, as the buffer holds 128 bytes. The returned
// count sets the length of the result.
std::string utf8(const wchar_t* text)
{
    KVTString string(text);
    char buffer[128];
    std::size_t count = string.getUTF8(buffer, sizeof buffer);
    return std::string(buffer, count);
}

// Put at the very start of each XML document, since XML allows nothing before its declaration.
const std::string Header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A resource element of a table of contents or a descriptor; the size it
// declares is that of the document it names.
std::string resource(const std::string& element, const std::string& role, const std::string& href,
                     const std::string& document, const std::string& extra = "")
{
    // The document is only measured, not embedded; its size is the byte count before compression.
    // Values go in without escaping, so callers must pass text that is valid inside an attribute.
    // The extra text must bring its own leading space.
    return "<" + element + " role=\"" + role + "\" mime=\"text/xml\" href=\"" + href + "\" size=\"" +
           std::to_string(document.size()) + "\"" + extra + "/>";
}

std::string section(const std::string& type, const std::string& name, const std::string& title,
                    const std::string& descriptor)
{
    // The section's name is also its folder, so entries() must hold an entry called name, a
    // backslash and descriptor.xml. The doubled backslash is a single one in the package.
    return "    <kvt:Section name=\"" + name + "\" type=\"" + type + "\" title=\"" + title +
           "\">\n      <kvt:Toc>" +
           resource("kvt:Resource", "descriptor", name + "\\descriptor.xml", descriptor) +
           "</kvt:Toc>\n    </kvt:Section>\n";
}

std::string sheet(const std::string& name, const char* width, const char* height)
{
    return Header + "<lamina:Page xmlns:lamina=\"http://www.orvane.com/kvt/lamina\" name=\"" + name +
           "\">\n  <lamina:Paper width=\"" + width + "\" height=\"" + height +
           "\" units=\"mm\"/>\n</lamina:Page>\n";
}

// Documents are built from the inside out, because each resource element states the size of the
// document it names. The model's parts come before the model, and the global section, sheets and
// model come before the manifest. Changing a document here therefore corrects its declared size by
// itself.
std::vector<SampleEntry> entries()
{
    const std::string lamina = utf8(KVTToolkit::KVTLaminaInterfaceId);
    const std::string corpus = utf8(KVTToolkit::KVTCorpusInterfaceId);

    const std::string global =
        Header +
        "<kvt:Global xmlns:kvt=\"http://www.orvane.com/kvt\" name=\"Sheet set\">\n"
        "  <kvt:Properties><kvt:Property category=\"Sheet set\" name=\"Project\" "
        "value=\"Sample\"/></kvt:Properties>\n"
        "  <kvt:Bookmark name=\"Sheets\"><kvt:Bookmark name=\"Sheet 1\"/>"
        "<kvt:Bookmark name=\"Sheet 2\"/></kvt:Bookmark>\n"
        "</kvt:Global>\n";
    // Paper sizes are text in millimetres: A4 and then A3, both landscape.
    const std::string sheet1 = sheet("Sheet 1", "297", "210");
    const std::string sheet2 = sheet("Sheet 2", "420", "297");

    const std::string content =
        Header +
        "<kvt:Content xmlns:kvt=\"http://www.orvane.com/kvt\" version=\"2.5\">\n"
        "  <kvt:Entities><kvt:Entity id=\"housing\"/></kvt:Entities>\n"
        "  <kvt:Objects><kvt:Object id=\"part1\" entityRef=\"housing\"/></kvt:Objects>\n"
        "</kvt:Content>\n";
    // The ids tie the documents together: instance1 refers to part1 in the content, which refers
    // to the entity housing. Renaming one means changing every place that refers to it.
    const std::string sectionContent =
        Header +
        "<kvt:SectionContent xmlns:kvt=\"http://www.orvane.com/kvt\">\n"
        "  <kvt:Instances><kvt:Instance id=\"instance1\" renderableRef=\"part1\"/></kvt:Instances>\n"
        "</kvt:SectionContent>\n";
    // The object takes the id of the instance, instance1, and not that of part1; this is how the
    // Material property is matched to what the model section shows.
    const std::string objects =
        Header +
        "<kvt:ObjectDefinition xmlns:kvt=\"http://www.orvane.com/kvt\" version=\"1.5\">\n"
        "  <kvt:Objects><kvt:Object id=\"instance1\"><kvt:Properties><kvt:Property "
        "name=\"Material\" value=\"Steel\"/></kvt:Properties></kvt:Object></kvt:Objects>\n"
        "</kvt:ObjectDefinition>\n";
    const std::string presentation =
        Header +
        "<ContentPresentation version=\"1.0\">\n"
        "  <Presentations><Presentation id=\"front\" label=\"Front\"/></Presentations>\n"
        "</ContentPresentation>\n";
    // The hrefs must equal the entry names in the list at the end of this function. The contentIds
    // value is the contentId under which the manifest lists sample.content.xml.
    const std::string model =
        Header +
        "<corpus:Space xmlns:corpus=\"http://www.orvane.com/kvt/corpus\" version=\"1\" "
        "name=\"Model\">\n  <corpus:Resources>\n    " +
        resource("corpus:ContentResource", "content definition", "sampleModel00000000000\\content.xml",
                 sectionContent, " objectId=\"sampleModelContent0000\" contentIds=\"sampleContent\"") +
        "\n    " +
        resource("corpus:Resource", "object definition", "sampleModel00000000000\\objects.xml", objects,
                 " objectId=\"sampleModelObjects0000\"") +
        "\n    " +
        resource("corpus:ContentPresentationResource", "content presentation",
                 "sampleModel00000000000\\presentation.xml", presentation,
                 " objectId=\"sampleModelViews000000\"") +
        "\n  </corpus:Resources>\n</corpus:Space>\n";

    // The interface ids come from the toolkit's constants, so the manifest and the name of the
    // first entry agree.
    const std::string manifest =
        Header +
        "<kvt:Manifest xmlns:kvt=\"http://www.orvane.com/kvt/manifest\" version=\"6.01\" "
        "objectId=\"sampleManifest00000000\">\n"
        "  <kvt:Interfaces>\n"
        "    <kvt:Interface name=\"lamina\" objectId=\"" + lamina + "\"/>\n"
        "    <kvt:Interface name=\"corpus\" objectId=\"" + corpus + "\"/>\n"
        "  </kvt:Interfaces>\n"
        "  <kvt:Properties><kvt:Property category=\"Package\" name=\"Title\" "
        "value=\"Sample package\"/></kvt:Properties>\n"
        "  <kvt:Contents><kvt:Content href=\"sample.content.xml\" contentId=\"sampleContent\"/>"
        "</kvt:Contents>\n"
        "  <kvt:Sections>\n" +
        section("com.orvane.kvt.laminaGlobal", "sampleGlobal0000000000", "Sheet set", global) +
        section("com.orvane.kvt.lamina", "sampleSheet00000000000", "Sheet 1", sheet1) +
        section("com.orvane.kvt.lamina", "sampleSheet20000000000", "Sheet 2", sheet2) +
        section("com.orvane.kvt.corpus", "sampleModel00000000000", "Model", model) +
        "  </kvt:Sections>\n"
        "</kvt:Manifest>\n";

    // The entries are written in this order. The first has no data, and its name alone carries the
    // lamina id and the suffix. The notes file is in the package without being named by a resource
    // element. Both stored and deflated entries occur, so a reader of the sample meets the two
    // kinds.
    return {
        {lamina + utf8(KVTToolkit::KVTTypeInfoSuffix), "", 0},
        {"manifest.xml", manifest, 8},
        {"sample.content.xml", content, 8},
        {"sampleGlobal0000000000\\descriptor.xml", global, 8},
        {"sampleSheet00000000000\\descriptor.xml", sheet1, 8},
        {"sampleSheet00000000000\\notes.txt", "A sample sheet written at build time.\n", 0},
        {"sampleSheet20000000000\\descriptor.xml", sheet2, 8},
        {"sampleModel00000000000\\descriptor.xml", model, 8},
        {"sampleModel00000000000\\content.xml", sectionContent, 8},
        {"sampleModel00000000000\\objects.xml", objects, 8},
        {"sampleModel00000000000\\presentation.xml", presentation, 0},
    };
}

// Returns false when the archive cannot be opened or when any later step fails; main() then
// removes what was written.
bool write(const char* path)
{
    zipArchive* archive = zipOpenPackage(KVTStringFromNativeName(path), 6, 1);
    if (!archive)
        return false;
    int result = ZipOk;
    // The list returned by entries() lives until the loop ends, so the reference is good
    // throughout.
    for (const SampleEntry& e : entries()) {
        // Each step runs only while the result is still good. After a failure the loop goes on
        // without touching the archive, and the first error is kept.
        if (result == ZipOk)
            result = zipOpenEntry(archive, KVTString(e.name.c_str()), nullptr, nullptr, 0, nullptr, 0,
                                  KVTString(), e.method, 9, KVTString());
        if (result == ZipOk)
            result = zipWriteEntry(archive, e.data.data(), e.data.size());
        if (result == ZipOk)
            result = zipCloseEntry(archive);
    }
    // The archive is closed after a failed entry too, which ends its use. The close has its own
    // result because a zip's central directory is written at the end, so it can fail after every
    // entry succeeded.
    int closed = zipCloseArchive(archive, nullptr);
    return result == ZipOk && closed == ZipOk;
}

} // namespace

int main(int argc, char** argv)
{
    const bool help = argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help");
    // An option is never taken for the file to write.
    if (argc != 2 || help || argv[1][0] == '-') {
        // Help that was asked for goes to standard output with code 0; a wrong call prints the
        // same line to standard error with code 2.
        std::fprintf(help ? stdout : stderr, "usage: ensemble_make_sample OUTPUT\n");
        return help ? 0 : 2;
    }
    try {
        if (write(argv[1]))
            return 0;
        std::fprintf(stderr, "ensemble_make_sample: the zip writer failed on %s\n", argv[1]);
    } catch (const KVTException& e) {
        // The exception's message is wide text, hence %ls.
        std::fprintf(stderr, "ensemble_make_sample: %ls\n", e.message());
    }
    // Reached after a false result and after an exception alike. Removing the file keeps a
    // half-written package from passing for a finished one; whether there was a file to remove
    // does not matter.
    std::remove(argv[1]);
    return 1;
}
