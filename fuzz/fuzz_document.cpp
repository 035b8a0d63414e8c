// Bytes as a package file loaded through an application document: every
// load message goes through the document and its sections of every kind;
// each section then reads its object definitions, and what was loaded is
// saved once. Only the toolkit's exceptions may leave the framework.
#include "fuzz/InputFile.h"
#include "kvtapp/Document.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

using namespace KVTApplicationFramework;
using namespace KVTCore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = KVTFuzz::WriteInputFile("fuzz_document", data, size);
    const std::string saved = path + ".saved";
    {
        KVTFile file(path.c_str());
        KVTAppDocument document;
        bool loaded = false;
        try {
            document.open(file);
            loaded = document.load();
        } catch (const KVTException&) {
        }
        std::unique_ptr<KVTIterator<KVTAppSection*>> sections(document.getSections(false));
        for (int i = 0; sections && sections->valid() && i < 64; sections->next(), ++i) {
            try {
                std::unique_ptr<KVTToolkit::KVTObjectDefinition> definition(sections->get()->getObjectDefinition());
            } catch (const KVTException&) {
            }
        }
        if (loaded) {
            try {
                document.save(KVTFile(saved.c_str()), KVTString(), KVTString(), KVTString(), KVTString(),
                              KVTString(), KVTString(), 1, 0);
            } catch (const KVTException&) {
            }
        }
    }
    std::remove(saved.c_str());
    return 0;
}
