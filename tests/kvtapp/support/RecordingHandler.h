#pragma once

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KVTCore {
class KVTInputStream;
}
namespace KVTToolkit {
class KVTManifestReader;
class KVTSectionDescriptorReader;
} // namespace KVTToolkit

// Every framework message class, X(Name) for each: the 18 generic ones, then
// the five per-kind forms of each kind.
#define KVT_TEST_KIND_MESSAGES(X, Kind)                                                      \
    X(KVTApp##Kind##SectionReadyMessage)                                                     \
    X(KVTApp##Kind##SectionDescriptorAvailableMessage)                                       \
    X(KVTApp##Kind##ResourceFoundMessage)                                                    \
    X(KVTApp##Kind##ResourceReadyMessage)                                                    \
    X(KVTApp##Kind##ResourceAvailableMessage)
#define KVT_TEST_FRAMEWORK_MESSAGES(X)                                                       \
    X(KVTAppDocumentAvailableMessage)                                                        \
    X(KVTAppVersionUpdateMessage)                                                            \
    X(KVTAppVersionClassicMessage)                                                           \
    X(KVTAppPackageEncryptedMessage)                                                         \
    X(KVTAppTypeInfoFoundMessage)                                                            \
    X(KVTAppManifestAvailableMessage)                                                        \
    X(KVTAppManifestReadyMessage)                                                            \
    X(KVTAppContentFoundMessage)                                                             \
    X(KVTAppContentAvailableMessage)                                                         \
    X(KVTAppSectionFoundMessage)                                                             \
    X(KVTAppSectionAvailableMessage)                                                         \
    X(KVTAppSectionDescriptorAvailableMessage)                                               \
    X(KVTAppSectionReadyMessage)                                                             \
    X(KVTAppResourceFoundMessage)                                                            \
    X(KVTAppResourceLoadingMessage)                                                          \
    X(KVTAppResourceReadyMessage)                                                            \
    X(KVTAppResourceAvailableMessage)                                                        \
    X(KVTAppDocumentReadyMessage)                                                            \
    KVT_TEST_KIND_MESSAGES(X, Data)                                                          \
    KVT_TEST_KIND_MESSAGES(X, Corpus)                                                        \
    KVT_TEST_KIND_MESSAGES(X, CorpusGlobal)                                                  \
    KVT_TEST_KIND_MESSAGES(X, Lamina)                                                        \
    KVT_TEST_KIND_MESSAGES(X, LaminaGlobal)

namespace KVTTest {

// A framework message's class name without "KVTApp" and "Message"
// ("ResourceFound", "LaminaSectionReady"); "" for a key of no framework
// message.
std::string MessageName(KVTApplicationFramework::MessageTypeKey key);
// Every framework message name, in the order of KVT_TEST_FRAMEWORK_MESSAGES.
const std::vector<std::string>& MessageNames();

// What a recording handler answers to one message.
struct Answer {
    // None: no response at all.
    std::optional<std::int32_t> status;
    KVTCore::KVTString password;                                   // PackageEncrypted
    KVTToolkit::KVTManifestReader* manifestFilter = nullptr;       // ManifestAvailable
    KVTToolkit::KVTSectionDescriptorReader* descriptorFilter = nullptr; // SectionDescriptorAvailable
    bool keepsStream = false;                                      // VersionClassic
    bool flag = false;                                             // ResourceAvailable
    // A response that is not of the message's own response class: only its
    // status can be read.
    bool foreign = false;

    static Answer None() { return {}; }
    static Answer Status(std::int32_t status)
    {
        Answer a;
        a.status = status;
        return a;
    }
    static Answer Password(const wchar_t* password, std::int32_t status = 2)
    {
        Answer a = Status(status);
        a.password = KVTCore::KVTString(password);
        return a;
    }
    static Answer Foreign(std::int32_t status)
    {
        Answer a = Status(status);
        a.foreign = true;
        return a;
    }
};

// One message as a recording handler saw it.
struct Record {
    std::string message; // MessageName
    std::string section; // the section's name, when the message names one
    std::string href;    // of the resource or content
    // SectionFound the type, VersionUpdate "kind major.minor", VersionClassic "major.minor" and
    // "handed over", TypeInfoFound the type, ContentAvailable the content's
    // id, ResourceLoading the byte count.
    std::string detail;
    // VersionClassic: every byte of the message's stream, read in handle.
    std::string bytes;
    // ResourceAvailable: what opens the resource's bytes.
    KVTApplicationFramework::KVTAppResourceAvailableMessage::Extractor extractor = nullptr;
    void* token = nullptr;
    // ContentAvailable: the content, while the message is handled.
    KVTToolkit::KVTContent* content = nullptr;

    // message, section, href and detail, blank-separated, empty ones left out.
    std::string text() const;
};

// A handler of every framework message: logs each, then answers from a
// script. One handler object per message class is registered, so the
// dispatcher walks it like any component's. Unregister before the handler
// goes when the dispatcher outlives it.
class RecordingHandler {
public:
    RecordingHandler();
    RecordingHandler(const RecordingHandler&) = delete;
    RecordingHandler& operator=(const RecordingHandler&) = delete;
    ~RecordingHandler();

    void registerOn(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher);
    void unregisterFrom(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher);

    // The answers to the next messages of that name, in order; once they
    // are used up the standing answer of the name (at first none).
    RecordingHandler& script(const std::string& message, std::vector<Answer> answers);
    RecordingHandler& always(const std::string& message, Answer answer);
    // The standing answer of every message not given one by always.
    RecordingHandler& otherwise(Answer answer);

    // The log as text lines, or only the names.
    std::vector<std::string> lines() const;
    std::vector<std::string> messages() const;
    std::size_t count(const std::string& message) const;
    // The records of one message name.
    std::vector<Record> of(const std::string& message) const;

    std::vector<Record> log;
    // Called inside handle with the new record, before the answer is made;
    // may throw.
    std::function<void(const Record&)> onMessage;
    // Streams of VersionClassic answered with keepsStream, now the handler's.
    std::vector<std::unique_ptr<KVTCore::KVTInputStream>> keptStreams;

    // The answer the per-class handlers give next to a message of that name.
    Answer _nextAnswer(const std::string& message);

private:
    std::vector<std::unique_ptr<KVTApplicationFramework::KVTAppMessage::Handler>> _handlers;
    std::map<std::string, std::vector<Answer>> _scripts;
    std::map<std::string, Answer> _standing;
    Answer _otherwise;
};

// Everything an extractor gives for href; "" when it gives no stream.
std::string Extracted(const Record& available);
// The rest of a stream's bytes.
std::string Drain(KVTCore::KVTInputStream& stream);

} // namespace KVTTest
