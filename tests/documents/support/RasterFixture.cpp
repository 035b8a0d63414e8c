/*
 * Runs the raster converter on images in a temporary folder and reads the written package back
 * into plain values a test can compare. SetUp puts the registry, the converter's hooks and the
 * locale into a known state. The convert methods write to the one path in package and readSheets
 * opens that path anew, so a conversion has to come before a read. Warnings and the failure reason
 * are copied out as UTF-8, because the converter lives for a single call. TearDown resets the
 * hooks and the registry again and puts LANG back.
 */
#include "tests/documents/support/RasterFixture.h"

#include "EnsembleViewer/shell/RegistrySettings.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"
#include "platform/kernel/Files.h"

#include <cstdlib>
#include <memory>

using namespace KVTCore;
using namespace KVTToolkit;

namespace RasterTest {

std::string utf8(const std::wstring& text) { return KVTStringToUTF8(KVTString(text.c_str())); }

std::wstring wide(const std::string& text) { return KVTPlatform::WidePath(text); }

std::string shown(const std::string& path) { return utf8(wide(path)); }

namespace {

std::string text(const KVTString& value)
{
    // A std::wstring may not be built from a null pointer, so null is swapped for an empty
    // literal, which with a count of 0 gives an empty text.
    const wchar_t* units = value;
    return utf8(std::wstring(units ? units : L"", value.unitCount()));
}

Bytes drain(KVTInputStream* stream)
{
    // The stream gets its owner before the null check, so both returns leave through it.
    KVTPointer<KVTInputStream> owned(stream);
    Bytes bytes;
    if (!stream)
        return bytes;
    unsigned char buffer[65536];
    // A short read is not the end: the loop goes on until read answers 0.
    for (std::size_t got; (got = stream->read(buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

} // namespace

std::vector<SheetReport> readSheets(const std::string& package)
{
    std::vector<SheetReport> sheets;
    KVTPackageReader reader(KVTFile(package.c_str()), KVTString());
    KVTManifest* manifest = reader.getManifest();
    std::unique_ptr<KVTManifest::SectionIterator> sections(manifest->getSections());
    for (; sections->valid(); sections->next()) {
        KVTSection* section = sections->get();
        auto* sheet = dynamic_cast<KVTLaminaSection*>(section);
        // Sections of other kinds are left out, so an index into the result counts sheets, not
        // sections.
        if (!sheet)
            continue;
        sheet->readDescriptor(nullptr);
        SheetReport report;
        report.title = text(sheet->title());
        // Without a paper the report keeps its defaults: 0 by 0, units -1 and no clip.
        if (const KVTPaper* paper = sheet->paper()) {
            report.paperWidth = paper->width();
            report.paperHeight = paper->height();
            report.paperUnits = static_cast<int>(paper->units());
            report.paperClip.assign(paper->clip(), paper->clip() + 4);
        }
        KVTPointer<KVTIterator<KVTProperty*>> properties(sheet->getPropertiesInOrder(KVTString()));
        for (; properties && properties->valid(); properties->next()) {
            KVTProperty* property = properties->get();
            // Keyed by name alone: of two properties with one name in different categories, the
            // later one stays.
            report.properties[text(property->name())] = text(property->value());
            report.propertyTypes[text(property->name())] = text(property->type());
        }
        KVTPointer<KVTIterator<KVTResource*>> resources(sheet->findResourcesByRole(L"raster overlay"));
        for (; resources && resources->valid(); resources->next()) {
            KVTResource* resource = resources->get();
            // The count covers every overlay found, while role, mime and bytes are overwritten
            // each time and end up being the last one's. They are unambiguous when the count is 1.
            ++report.resources;
            report.role = text(resource->role());
            report.mime = text(resource->mime());
            if (auto* image = dynamic_cast<KVTImageResource*>(resource)) {
                report.transform.assign(image->transform(), image->transform() + 16);
                report.colourDepth = image->colorDepth();
            }
            report.bytes = drain(resource->getInputStream(false));
        }
        sheets.push_back(std::move(report));
    }
    return sheets;
}

void RasterFixture::SetUp()
{
    KVTPlatform::RegistryUseMemory();
    RasterConverterHooks::ResetPaperMatching();
    RasterConverterHooks::SetCodecHook({});
    RasterConverterHooks::SetSourceInfoFault(false);
    if (const char* lang = std::getenv("LANG")) {
        // Keeps an unset LANG apart from an empty one, so that TearDown knows whether to set or
        // unset it.
        _hadLang = true;
        _savedLang = lang;
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LC_MEASUREMENT");
    paperTable = RasterPaperTable::Chosen;
    ::setenv("LANG", "de_DE.UTF-8", 1);
    package = folder.path("out.kvt");
}

void RasterFixture::TearDown()
{
    RasterConverterHooks::ResetPaperMatching();
    RasterConverterHooks::SetCodecHook({});
    RasterConverterHooks::SetSourceInfoFault(false);
    KVTPlatform::RegistryUseMemory();
    if (_hadLang)
        ::setenv("LANG", _savedLang.c_str(), 1);
    else
        ::unsetenv("LANG");
}

int RasterFixture::convert(const Bytes& image, const std::string& name, int measurementMode, const wchar_t* author)
{
    return convertFile(folder.file(name, image), measurementMode, author);
}

int RasterFixture::convertFile(const std::string& image, int measurementMode, const wchar_t* author)
{
    CRaster2KVTImp converter(author);
    converter.paperTable = paperTable;
    pageWarnings.clear();
    failureReason.clear();
    const int result = converter.Convert(wide(image).c_str(), wide(package).c_str(), measurementMode);
    for (const std::wstring& warning : converter.pageWarnings)
        pageWarnings.push_back(utf8(warning));
    failureReason = utf8(converter.failureReason);
    return result;
}

void RasterFixture::setSetting(const wchar_t* name, unsigned value)
{
    OvRegistryKey preferences, key;
    // A failed ASSERT returns from this method only; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(OpenProductPreferencesKey(preferences, L"Revisor"), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(preferences.handle(), L"RasterConversion"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(name, value), ERROR_SUCCESS);
}

} // namespace RasterTest
