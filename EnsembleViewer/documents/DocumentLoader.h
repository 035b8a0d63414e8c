#pragma once

// Runs the load of one document as a pool worker: the begin message, the
// document's open and load (every framework message is sent on that
// thread), an error message for a failed load, the end message with the
// result. Safe to destroy while a load runs, within a bounded wait.

#include "EnsembleViewer/shell/ModuleMessages.h"
#include "kvtcore/Thread.h"
#include "platform/Types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CCallback;
class ErrorProcess;
class OvBaseDocumentImp;

class DocumentLoader : public KVTCore::KVTThreadWorker, public DocumentDestructionMessage::Handler {
public:
    // Registers for the document's destruction; a null document loads nothing.
    explicit DocumentLoader(OvBaseDocumentImp* document);
    DocumentLoader(const DocumentLoader&) = delete;
    DocumentLoader& operator=(const DocumentLoader&) = delete;
    // Waits about a second at most for a running begin; what that begin
    // works on stays alive until it returns.
    ~DocumentLoader() override;

    // The work: on the thread that runs it (a pool thread, or the owner's),
    // in its own apartment, at below-normal priority. Nothing escapes.
    void begin() override;
    // The load itself (the print path calls it without begin).
    HRESULT load();

    KVTApplicationFramework::KVTAppMessage::Response* handle(DocumentDestructionMessage& message) override;

    // Any thread: the load stops at its next test.
    void setCancel(bool cancel) noexcept;
    bool cancelled() const noexcept;
    // Handed to the document's loader once it opens (before the load): a
    // random-access load asks it whether to walk the sections last to
    // first.
    void setSectionsLastFirst(std::function<bool()> ask);
    // Called at the end of begin, inside it; not owned.
    void setCompletionCallback(CCallback* callback) noexcept;
    ErrorProcess* errors() const noexcept;

    // What the destructor sleeps with between its tries (tests count them).
    using Sleeper = void (*)(DWORD milliseconds);
    static Sleeper setSleeper(Sleeper sleeper) noexcept;

private:
    // Everything begin works on, shared by the loader and a running begin.
    struct State {
        std::atomic<OvBaseDocumentImp*> document{nullptr};
        KVTApplicationFramework::KVTAppMessageDispatcher* dispatcher = nullptr;
        std::atomic<bool> cancel{false};
        std::atomic<CCallback*> callback{nullptr};
        std::unique_ptr<ErrorProcess> errors;
        std::mutex running;
        std::function<bool()> lastFirst;
    };

    static HRESULT _load(State& state);
    // The detail "1 : code", then " : " and each of the suffix and the
    // reason given.
    static void _report(State& state, std::uint32_t code, const wchar_t* suffix, const wchar_t* reason = nullptr);

    std::shared_ptr<State> _state;
};
