// Bytes behind a classic 2D stream's or an old package's header, packed
// into a one-sheet package and loaded through a document: the load ends
// with success or a typed failure; on success the sheet carries the hidden
// classic mark and a graphic resource holding exactly the file; once the
// document is gone no temporary file is left.
#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/documents/DocumentLoader.h"
#include "fuzz/DocumentHarness.h"
#include "fuzz/InputFile.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "platform/kernel/Files.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The input's first byte picks one of two headers and the rest follows it into a file, which a
// document opens and loads. End takes the load's result from the document's message, so it is
// registered before the loader begins and unregistered while both it and the document still exist.
// A successful load is checked by reading the sheet's resource back against the file's bytes.
// Leftover files are counted only after the inner scope has destroyed the document.
struct End : DocumentLoadEndMessage::Handler {
    KVTApplicationFramework::KVTAppMessage::Response* handle(DocumentLoadEndMessage& message) override
    {
        result = message.result();
        return nullptr;
    }
    // Stays so if no end message arrives, and the run then aborts, as this is neither S_OK nor
    // E_FAIL.
    HRESULT result = E_UNEXPECTED;
};

std::string Drain(KVTCore::KVTInputStream& stream)
{
    std::string out;
    char block[4096];
    // A read of zero bytes ends the loop; a short block is appended at its own length.
    while (std::size_t n = stream.read(block, sizeof block))
        out.append(block, n);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KVTFuzz::DocumentLog();
    if (size == 0)
        return 0;
    // Either header is 12 characters, so an input of n bytes makes a file of n + 11: a single byte
    // gives the header alone.
    std::string bytes = data[0] & 1 ? "(KVT V05.50)" : "(Q2D V06.00)";
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string& path = KVTFuzz::WriteInputFile("fuzz_classic_package", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    {
        std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
        const std::wstring wide = KVTPlatform::WidePath(path);
        // Opening must succeed whatever follows the header; bad content may only show later, as a
        // failed load.
        if (document->openFile(wide.c_str()) != S_OK || !document->isClassic())
            std::abort();
        End end;
        document->registerMessageHandler(&end);
        {
            DocumentLoader loader(document.get());
            loader.begin();
        }
        document->unregisterMessageHandler(&end);
        if (end.result == S_OK) {
            std::unique_ptr<KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>> sections(
                document->getSections(false));
            if (!sections || !sections->valid())
                std::abort();
            KVTToolkit::KVTSection* sheet = sections->get()->toolkitSection();
            KVTToolkit::KVTProperty* mark =
                sheet->findProperty(KVTCore::KVTString(L"_From_Classic"), KVTCore::KVTString(L"hidden"));
            if (mark == nullptr || !(mark->value() == KVTCore::KVTString(L"true")))
                std::abort();
            std::unique_ptr<KVTCore::KVTIterator<KVTToolkit::KVTResource*>> graphics(
                sheet->findResourcesByMIME(KVTCore::KVTString(L"application/x-q2d")));
            if (!graphics || !graphics->valid())
                std::abort();
            KVTCore::KVTPointer<KVTCore::KVTInputStream> stream(graphics->get()->getInputStream(false));
            // The comparison covers the header too, since bytes holds the whole file as written.
            if (!stream || Drain(*stream) != bytes)
                std::abort();
        } else if (end.result != E_FAIL) {
            std::abort();
        }
    }
    if (KVTFuzz::FilesLeft(path) != 0)
        std::abort();
    return 0;
}
