// Bytes as a package file: getPackageInfo, getManifest (twice: a failed read
// must read again, a kept one must be whole), then every section reads its
// descriptor, object definitions, presentations and content definitions;
// what was read is written again as a package and that package read back.
// Only the toolkit's exceptions may leave the toolkit.
#include "fuzz/InputFile.h"
#include "kvt/package/Content.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

void readDescriptors(KVTManifest& manifest, bool global)
{
    std::unique_ptr<KVTManifest::SectionIterator> sections(global ? manifest.getGlobalSections()
                                                                  : manifest.getSections());
    for (int i = 0; sections && sections->valid() && i < 64; sections->next(), ++i) {
        KVTSection* section = sections->get();
        try {
            section->readDescriptor(nullptr);
        } catch (const KVTException&) {
        }
        try {
            std::unique_ptr<KVTObjectDefinition> definition(section->getObjectDefinition());
        } catch (const KVTException&) {
        }
        try {
            section->readContentPresentations();
        } catch (const KVTException&) {
        }
        try {
            std::unique_ptr<KVTIterator<KVTContent*>> contents(
                section->getContentDefinition(nullptr, true));
        } catch (const KVTException&) {
        }
    }
}

// Writes every section the manifest holds, with its contents, as a new
// package, and reads that package's manifest.
void writeAgain(KVTManifest& manifest, const std::string& path)
{
    try {
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
        writer.attachContentManager(manifest.contentManager(), false);
        for (bool global : {true, false}) {
            std::unique_ptr<KVTManifest::SectionIterator> sections(
                global ? manifest.getGlobalSections() : manifest.getSections());
            for (int i = 0; sections && sections->valid() && i < 64; sections->next(), ++i) {
                try {
                    writer.addSection(sections->get(), nullptr);
                } catch (const KVTException&) {
                }
            }
        }
        writer.write(KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), 1);
    } catch (const KVTException&) {
        return;
    }
    try {
        KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
        reader.getManifest();
    } catch (const KVTException&) {
    }
    std::remove(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = KVTFuzz::WriteInputFile("fuzz_package", data, size);
    {
        KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
        try {
            KVTPackageReader::PackageInfo info;
            reader.getPackageInfo(info);
        } catch (const KVTException&) {
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                KVTManifest* manifest = reader.getManifest();
                readDescriptors(*manifest, true);
                readDescriptors(*manifest, false);
                writeAgain(*manifest, path + ".written");
                break;
            } catch (const KVTException&) {
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
