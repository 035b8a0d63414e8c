#pragma once

#include "kvtapp/Document.h"
#include "kvtcore/File.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/kvtapp/support/RecordingHandler.h"

#include <memory>
#include <string>

namespace KVTTest {

// A package written into a scratch folder and a document opened on it with
// a recording handler registered on the document. The document goes first,
// then the handler, the file and the folder.
struct DocumentRun {
    explicit DocumentRun(const PackageBuilder& package, const std::string& name = "p.kvt")
        : path(folder.file(name)), document(new KVTApplicationFramework::KVTAppDocument)
    {
        package.write(path);
        file = KVTCore::KVTFile(path.c_str());
        recorder.registerOn(*document);
        document->open(file);
    }
    ~DocumentRun() { document.reset(); }

    ScratchFolder folder;
    std::string path;
    KVTCore::KVTFile file;
    RecordingHandler recorder;
    std::unique_ptr<KVTApplicationFramework::KVTAppDocument> document;
};

// The sheets' global section G, sheets A and B, model M, data section D
// and section X of a type no builder serves, each with one resource.
inline PackageBuilder EveryKind()
{
    return PackageBuilder()
        .section("G", LaminaGlobalType, {{"G\\g.bin"}})
        .section("A", LaminaType, {{"A\\a.bin"}})
        .section("B", LaminaType, {{"B\\b.bin", "thumbnail"}})
        .section("M", CorpusType, {{"M\\m.bin"}})
        .section("D", DataType, {{"D\\d.bin"}})
        .section("X", PlainType, {{"X\\x.bin"}});
}

} // namespace KVTTest
