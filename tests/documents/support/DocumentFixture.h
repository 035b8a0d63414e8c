#pragma once

#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/documents/DocumentLoader.h"
#include "EnsembleViewer/documents/RasterRoute.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/shell/errors/ErrorProcess.h"
#include "platform/com/ClassRegistry.h"
#include "platform/locale/Locale.h"
#include "platform/registry/Registry.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/kvtapp/support/RecordingHandler.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OvTest {

inline std::string Narrow(const KVTCore::KVTString& text)
{
    std::string out;
    for (const wchar_t* p = text; p != nullptr && *p != 0; ++p)
        out += *p < 0x80 ? static_cast<char>(*p) : '?';
    return out;
}

inline KVTCore::KVTString Wide(const std::string& text) { return KVTCore::KVTStringFromNativeName(text); }
// A path back to the bytes Wide took it from.
inline std::string Native(const KVTCore::KVTString& path) { return KVTCore::KVTStringToNativeName(path); }

// The module's load messages as a handler on the document sees them:
// "LoadBegin", "Error 2 1 8 1 : 8", "LoadEnd 0x80004005", "ClassicBegin",
// "ClassicEnd", "Destruction". Error details are kept (taken).
class ModuleRecorder : public DocumentLoadBeginMessage::Handler,
                       public DocumentLoadEndMessage::Handler,
                       public DocumentErrorMessage::Handler,
                       public ConvertClassicBeginMessage::Handler,
                       public ConvertClassicEndMessage::Handler,
                       public DocumentDestructionMessage::Handler {
public:
    using Response = KVTApplicationFramework::KVTAppMessage::Response;
    ModuleRecorder() = default;
    // The dispatcher is given pointers to this object's own bases. A copy would carry _on without
    // having been registered itself, and its destructor would then unregister handlers that were
    // never added.
    ModuleRecorder(const ModuleRecorder&) = delete;
    ModuleRecorder& operator=(const ModuleRecorder&) = delete;
    ~ModuleRecorder() override { unregister(); }
    // Clearing _on makes a second call do nothing, so a test can detach early and still let the
    // destructor run.
    void unregister()
    {
        if (_on == nullptr)
            return;
        // This list mirrors registerOn: a message type added there must be added here too, or the
        // dispatcher keeps a pointer to a dead recorder.
        for (KVTApplicationFramework::KVTAppMessage::Handler* handler :
             std::initializer_list<KVTApplicationFramework::KVTAppMessage::Handler*>{
                 static_cast<DocumentLoadBeginMessage::Handler*>(this),
                 static_cast<DocumentLoadEndMessage::Handler*>(this),
                 static_cast<DocumentErrorMessage::Handler*>(this),
                 static_cast<ConvertClassicBeginMessage::Handler*>(this),
                 static_cast<ConvertClassicEndMessage::Handler*>(this),
                 static_cast<DocumentDestructionMessage::Handler*>(this)})
            _on->unregisterMessageHandler(handler);
        _on = nullptr;
    }
    // Unregisters itself when it goes; the dispatcher must outlive it.
    void registerOn(KVTApplicationFramework::KVTAppMessageDispatcher& on)
    {
        // Only one dispatcher is remembered, so call unregister() before registering on another.
        _on = &on;
        // Each cast selects the base for one message type; a bare `this` could stand for any of
        // the six handler bases.
        on.registerMessageHandler(static_cast<DocumentLoadBeginMessage::Handler*>(this));
        on.registerMessageHandler(static_cast<DocumentLoadEndMessage::Handler*>(this));
        on.registerMessageHandler(static_cast<DocumentErrorMessage::Handler*>(this));
        on.registerMessageHandler(static_cast<ConvertClassicBeginMessage::Handler*>(this));
        on.registerMessageHandler(static_cast<ConvertClassicEndMessage::Handler*>(this));
        on.registerMessageHandler(static_cast<DocumentDestructionMessage::Handler*>(this));
    }
    Response* handle(DocumentLoadBeginMessage& m) override
    {
        errors = m.errors();
        lines.push_back("LoadBegin");
        // Runs after the line and `errors` are set, so the callback can use both while the load is
        // still at its beginning.
        if (onBegin)
            onBegin();
        return nullptr;
    }
    Response* handle(DocumentLoadEndMessage& m) override
    {
        char text[32];
        // The cast prints a failing, negative result as its bit pattern: -2147467259 appears as
        // 0x80004005. Success is padded to 0x00000000.
        std::snprintf(text, sizeof text, "LoadEnd 0x%08X", static_cast<unsigned>(m.result()));
        lines.push_back(text);
        return nullptr;
    }
    Response* handle(DocumentErrorMessage& m) override
    {
        // The recorder owns the taken detail and deletes it on return; only its formatted text
        // lives on in the line. In "Error 2 1 8 1 : 8" the kind is 2, the category 1, the code 8
        // and the detail text "1 : 8". Without a detail the text is "-".
        std::unique_ptr<ErrorDetail> detail(m.takeDetail());
        lines.push_back("Error " + std::to_string(m.kind()) + " " + std::to_string(m.category()) + " " +
                        std::to_string(m.code()) + " " + (detail ? Narrow(detail->format()) : std::string("-")));
        return nullptr;
    }
    Response* handle(ConvertClassicBeginMessage&) override
    {
        lines.push_back("ClassicBegin");
        return nullptr;
    }
    Response* handle(ConvertClassicEndMessage&) override
    {
        lines.push_back("ClassicEnd");
        return nullptr;
    }
    Response* handle(DocumentDestructionMessage&) override
    {
        lines.push_back("Destruction");
        return nullptr;
    }
    std::vector<std::string> lines;
    // Borrowed from the latest LoadBegin and not cleared at LoadEnd, so it must not be used once
    // its owner is gone.
    ErrorProcess* errors = nullptr;
    std::function<void()> onBegin;

private:
    KVTApplicationFramework::KVTAppMessageDispatcher* _on = nullptr;
};

// Every test: a scratch folder as the temporary folder, an apartment, the
// temporary-file manager, the sibling stand-ins writing to `log`, settings
// in memory; the editor, the thumbnail pool and the converter only where a
// test installs them.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The user's settings folder a registry on files would take, in the
        // scratch folder: it is to stay unmade.
        if (const char* was = std::getenv("XDG_CONFIG_HOME"))
            _configHome = was;
        ::setenv("XDG_CONFIG_HOME", folder.file("settings").c_str(), 1);
        KVTPlatform::RegistryUseMemory();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(OvRegisterTempFileMgrStandIn(), S_OK);
        OvSiblingStandIns().reset();
        OvSiblingStandIns().log = &log;
    }
    void TearDown() override
    {
        // These run whether or not the test installed anything, so nothing process-wide carries
        // over into the next test.
        RecordingDocumentEditor::Uninstall();
        RecordingThumbsThreadPool::Uninstall();
        OvSetRasterConverterMaker(nullptr);
        OvSiblingStandIns().reset();
        KVTPlatform::ClearUserLocaleItems();
        CoUninitialize();
        // Checked after the COM shutdown, so settings written during the cleanup above are caught
        // as well.
        EXPECT_FALSE(std::filesystem::exists(folder.file("settings"))) << "settings written to files";
        // An unset variable is removed again rather than left as an empty string, which is a
        // different state.
        if (_configHome)
            ::setenv("XDG_CONFIG_HOME", _configHome->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // Lines of the log that begin with prefix.
    std::vector<std::string> logged(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // Two packages in one test need different names, as the default leads both to the same path.
    std::string write(const KVTTest::PackageBuilder& package, const std::string& name = "p.kvt") const
    {
        const std::string path = folder.file(name);
        package.write(path);
        return path;
    }
    std::string writeBytes(const std::string& bytes, const std::string& name) const
    {
        const std::string path = folder.file(name);
        FILE* out = std::fopen(path.c_str(), "wb");
        // Writes by length in binary mode, so zero bytes and line ends reach the file unchanged,
        // which malformed packages may depend on.
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return path;
    }
    // Files in the temporary folder the documents made.
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> out;
        // Results are grouped by prefix in this order, not by when the files were made.
        for (const char* prefix : {"OVV", "OVR", "OVC", "ovt"})
            for (const std::string& name : folder.list(prefix))
                out.push_back(name);
        return out;
    }

    KVTTest::ScratchFolder folder;
    OvCallLog log;

private:
    std::optional<std::string> _configHome;
};

// Two sheets, a model, a data section and the sheets' global section.
inline KVTTest::PackageBuilder Sections(unsigned major = 6, unsigned minor = 20)
{
    // Sections() gives version 6.20; other arguments change the version alone and keep the same
    // five sections. A and B share a type, but only B's entry has the extra "thumbnail" string.
    return KVTTest::PackageBuilder()
        .version(major, minor)
        .section("G", KVTTest::LaminaGlobalType, {{"G\\g.bin"}})
        .section("A", KVTTest::LaminaType, {{"A\\a.bin"}})
        .section("B", KVTTest::LaminaType, {{"B\\b.bin", "thumbnail"}})
        .section("M", KVTTest::CorpusType, {{"M\\m.bin"}})
        .section("D", KVTTest::DataType, {{"D\\d.bin"}});
}

} // namespace OvTest
