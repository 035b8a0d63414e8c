// Bytes as any file a document is asked to open: openFile, open and load
// through the document's routes (package in place, classic packing, the
// raster route). Only typed failures; nothing but the input is left once
// the document is gone.
#include "EnsembleViewer/documents/DocumentFactory.h"
#include "fuzz/DocumentHarness.h"
#include "fuzz/InputFile.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/Files.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KVTFuzz::DocumentLog();
    const std::string& path = KVTFuzz::WriteInputFile("fuzz_open_file", data, size);
    {
        std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
        const std::wstring wide = KVTPlatform::WidePath(path);
        try {
            if (SUCCEEDED(document->openFile(wide.c_str())) && document->open() != nullptr)
                document->load();
        } catch (const KVTCore::KVTException&) {
        }
    }
    if (KVTFuzz::FilesLeft(path) != 0)
        std::abort();
    return 0;
}
