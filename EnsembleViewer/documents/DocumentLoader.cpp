/*
 * Runs the loading of one document and tells its handlers how it went. begin() is the thread
 * entry: it sets up priority and COM, calls _load() and then invokes the completion callback,
 * while load() runs the same _load() directly and returns its result. Everything a run needs sits
 * in a shared State, so a run can outlast the loader. The document pointer in it is atomic and
 * becomes null when the document announces its destruction, which is why it is read afresh between
 * steps.
 */
#include "EnsembleViewer/documents/DocumentLoader.h"

#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/shell/Callbacks.h"
#include "EnsembleViewer/shell/errors/ErrorProcess.h"
#include "EnsembleViewer/shell/errors/Minidump.h"
#include "kvtcore/Exception.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Kernel.h"

#include <utility>
#include <cwchar>
#include <new>
#include <string>

using namespace KVTApplicationFramework;

namespace {
// The wait used by the destructor, exchangeable through setSleeper(), which hands back the former
// one so that a caller can restore it; null selects Sleep.
std::atomic<DocumentLoader::Sleeper> sleeper{&Sleep};
} // namespace

DocumentLoader::Sleeper DocumentLoader::setSleeper(Sleeper to) noexcept
{
    return sleeper.exchange(to != nullptr ? to : &Sleep);
}

DocumentLoader::DocumentLoader(OvBaseDocumentImp* document) : _state(std::make_shared<State>())
{
    // With a null document the dispatcher is null too, and _load() answers E_FAIL at once.
    _state->document.store(document);
    _state->dispatcher = document;
    _state->errors = std::make_unique<ErrorProcess>();
    if (document != nullptr)
        document->registerMessageHandler(static_cast<DocumentDestructionMessage::Handler*>(this));
}

DocumentLoader::~DocumentLoader()
{
    if (OvBaseDocumentImp* document = _state->document.load()) {
        try {
            document->unregisterMessageHandler(static_cast<DocumentDestructionMessage::Handler*>(this));
        } catch (const KVTCore::KVTException&) {
        }
    }
    // No completion is told once the owner let the loader go.
    _state->callback.store(nullptr);
    // The lock is held by begin() for its whole run, so getting it means no run is under way.
    // After the first try come up to ten more, 100 ms apart: about one second at most, then the
    // destructor goes on regardless.
    bool entered = _state->running.try_lock();
    for (int tries = 0; !entered && tries < 10; ++tries) {
        sleeper.load()(100);
        entered = _state->running.try_lock();
    }
    if (entered)
        _state->running.unlock();
    // A begin still running keeps the state alive through its own share.
}

// To be set before a run starts: _load() reads it without a lock, right after opening the
// document.
void DocumentLoader::setSectionsLastFirst(std::function<bool()> ask) { _state->lastFirst = std::move(ask); }

// Only sets a flag, which _load() reads before document->load() and again after it; false takes
// the request back.
void DocumentLoader::setCancel(bool cancel) noexcept
{
    _state->cancel.store(cancel);
}

bool DocumentLoader::cancelled() const noexcept
{
    return _state->cancel.load();
}

void DocumentLoader::setCompletionCallback(CCallback* callback) noexcept
{
    _state->callback.store(callback);
}

ErrorProcess* DocumentLoader::errors() const noexcept
{
    return _state->errors.get();
}

KVTAppMessage::Response* DocumentLoader::handle(DocumentDestructionMessage& message)
{
    // Taking the pointer out first means later steps of a run find null, and the destructor does
    // not unregister from this document again.
    OvBaseDocumentImp* document = _state->document.exchange(nullptr);
    // Nothing of the loader stays registered on a document that goes.
    if (KVTAppDocument* from = message.document(); from != nullptr && from == document) {
        try {
            from->unregisterMessageHandler(static_cast<DocumentDestructionMessage::Handler*>(this));
        } catch (const KVTCore::KVTException&) {
        }
    }
    return nullptr;
}

void DocumentLoader::begin()
{
    // From here on only the shared state is touched: the loader may go.
    std::shared_ptr<State> state = _state;
    // Declared ahead of the priority guard, so it is released last: the completion callback and
    // the return to the old priority both happen under it.
    std::lock_guard<std::mutex> hold(state->running);
    // The thread is a pool's or the caller's: it leaves at the priority it
    // came with, or the workers after this one would run below normal too.
    struct Priority {
        const int before = GetThreadPriority(GetCurrentThread());
        ~Priority()
        {
            // If the priority could not be read, there is no value to go back to and the thread is
            // left alone.
            if (before != THREAD_PRIORITY_ERROR_RETURN)
                SetThreadPriority(GetCurrentThread(), before);
        }
    } priority;
    // S_FALSE, for a thread already initialized, counts as success and needs its CoUninitialize; a
    // failure, such as another apartment model in place, must not be balanced.
    const HRESULT apartment = CoInitialize(nullptr);
    try {
        OvInstallExceptionTranslator();
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        // The result is dropped here; handlers learn it from the DocumentLoadEndMessage.
        _load(*state);
    } catch (const Minidump_Exception&) {
    } catch (...) {
    }
    if (SUCCEEDED(apartment))
        CoUninitialize();
    // Read only now, so a callback cleared by the destructor during the run is not invoked.
    if (CCallback* callback = state->callback.load()) {
        try {
            callback->invoke();
        } catch (...) {
        }
    }
}

HRESULT DocumentLoader::load()
{
    std::shared_ptr<State> state = _state;
    return _load(*state);
}

void DocumentLoader::_report(State& state, std::uint32_t code, const wchar_t* suffix, const wchar_t* reason)
{
    // Null or empty parts leave no separator: code 9 with suffix "Kind" and no reason gives "1 : 9
    // : Kind", code 8 alone gives "1 : 8".
    std::wstring text = L"1 : " + std::to_wstring(code);
    for (const wchar_t* part : {suffix, reason})
        if (part != nullptr && *part != L'\0')
            text.append(L" : ").append(part);
    DocumentErrorMessage error(2, 1, code, new ErrorDetail(text.c_str()));
    DispatchToHandlers(error, *state.dispatcher);
    // A detail no receiver kept goes with the message.
    delete error.takeDetail();
}

// The order is begin message, open, load, end message. Failures on the way to the end message
// become a result and an error report instead of leaving as exceptions.
HRESULT DocumentLoader::_load(State& state)
{
    if (state.dispatcher == nullptr)
        return E_FAIL;
    HRESULT result = S_OK;
    try {
        {
            OvBaseDocumentImp* document = state.document.load();
            DocumentLoadBeginMessage begin(document, state.errors.get());
            DispatchToHandlers(begin, *state.dispatcher);
        }
        // Read again, because a handler of the begin message may have led to the document's
        // destruction.
        OvBaseDocumentImp* document = state.document.load();
        if (document != nullptr) {
            KVTApplicationFramework::KVTAppLoaderConfig* config = document->open();
            if (config != nullptr && state.lastFirst)
                config->setSectionsLastFirst(state.lastFirst);
        }
        // A run cancelled by now skips the load with result still S_OK; the check further down
        // turns that into E_ABORT.
        if (!state.cancel.load()) {
            document = state.document.load();
            const bool whole = document != nullptr && document->load();
            if (!whole) {
                result = E_FAIL;
                // A load cut short by cancelling is no error to report.
                if (!state.cancel.load())
                    _report(state, 8, nullptr);
            }
        }
    } catch (const KVTCore::KVTException& failure) {
        result = E_FAIL;
        // Reporting runs handlers, which may throw in turn; that must not replace the failure
        // already noted in result.
        try {
            // The kind of failure, and what it says: which section name
            // the manifest gives twice, say.
            _report(state, 9, failure.type(), failure.message());
        } catch (...) {
        }
    } catch (...) {
        result = E_FAIL;
        try {
            _report(state, 8, nullptr);
        } catch (...) {
        }
    }
    // Cancelling outranks both success and failure, even when the document was loaded whole.
    if (state.cancel.load())
        result = E_ABORT;
    // Sent after failures and cancelling too, as long as the document is still there.
    if (OvBaseDocumentImp* document = state.document.load()) {
        DocumentLoadEndMessage end(document, state.errors.get(), result);
        DispatchToHandlers(end, *state.dispatcher);
    }
    return result;
}
