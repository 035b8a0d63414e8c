/*
 * Runs DocumentLoader on a pool thread, on the test's own thread and on a separate thread, and
 * checks the messages, thread state and completion call it leaves behind. Real packages show the
 * order of messages in a normal load. ScriptedDocument replaces open and load, so that a failure,
 * a cancel, a vanished document or a load that hangs can be staged at a known point. Recorders are
 * registered before begin, since the messages are sent while it runs.
 */
#include "tests/documents/support/DocumentFixture.h"

#include "EnsembleViewer/shell/Callbacks.h"
#include "kvt/package/Section.h"
#include "kvtcore/Exception.h"
#include "kvtcore/ThreadPool.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace OvTest;
using KVTApplicationFramework::KVTAppMessage;
using KVTTest::PackageBuilder;

namespace {

// The messages of one load, framework and module ones in one order.
struct LoadLog {
    explicit LoadLog(OvBaseDocumentImp& document)
    {
        // The lambda keeps `this`, so a LoadLog must stay where it was made. The document has to
        // outlive it too, as the destructor unregisters from it.
        framework.onMessage = [this](const KVTTest::Record& record) { lines.push_back(record.message); };
        framework.registerOn(document);
        module.registerOn(document);
        _document = &document;
    }
    ~LoadLog() { framework.unregisterFrom(*_document); }
    // Exact for the begin and the end. Another module line, such as an error, lands behind the
    // framework's lines wherever it really came.
    std::vector<std::string> all() const
    {
        // Module lines are kept apart; merge by taking the begin first and
        // the end last, as only they can come there.
        std::vector<std::string> out;
        for (const std::string& line : module.lines)
            if (line == "LoadBegin")
                out.push_back(line);
        out.insert(out.end(), lines.begin(), lines.end());
        for (const std::string& line : module.lines)
            if (line != "LoadBegin")
                out.push_back(line);
        return out;
    }
    KVTTest::RecordingHandler framework;
    ModuleRecorder module;
    std::vector<std::string> lines;

private:
    OvBaseDocumentImp* _document = nullptr;
};

// Lets a test wait for the completion or see that none came. A promise can be set once, so a
// second invoke would throw.
class Signal : public CCallback {
public:
    void invoke() override { done.set_value(); }
    std::promise<void> done;
};

// A document whose load a test scripts.
class ScriptedDocument : public OvDocumentImp {
public:
    ScriptedDocument() : OvDocumentImp(nullptr, false) {}
    KVTApplicationFramework::KVTAppLoaderConfig* open() override
    {
        opened = true;
        return nullptr;
    }
    bool load() override
    {
        // Noted before the action runs, so it holds even when the action throws.
        loaded = true;
        if (action)
            return action();
        return true;
    }
    std::function<bool()> action;
    bool opened = false;
    bool loaded = false;
};

std::atomic<int> sleeps{0};
// Takes the place of the loader's sleep and returns at once, so the wait is counted in calls and
// costs the test no time. Other lengths than 100 ms are not counted.
void CountSleep(DWORD milliseconds)
{
    if (milliseconds == 100)
        ++sleeps;
}

} // namespace

class Loader : public DocumentTest {};

TEST_F(Loader, APackageLoadsOnAPoolThreadBetweenBeginAndEnd)
{
    std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
    ASSERT_EQ(document->openFile(Wide(write(Sections()))), S_OK);
    LoadLog messages(*document);
    KVTCore::KVTThreadPool pool;
    pool.init(2);
    {
        DocumentLoader loader(document.get());
        Signal finished;
        loader.setCompletionCallback(&finished);
        std::unique_ptr<KVTCore::KVTThreadPool::Controller> running(pool.run(&loader));
        // Keeps the loader alive until the pool thread reports completion. When the block ends,
        // the controller is destroyed before the loader it was made for.
        finished.done.get_future().wait();
    }
    const std::vector<std::string> all = messages.all();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.front(), "LoadBegin");
    EXPECT_EQ(all[1], "DocumentAvailable");
    EXPECT_EQ(all.back(), "LoadEnd 0x00000000");
    EXPECT_EQ(all[all.size() - 2], "DocumentReady");
    for (const char* ready : {"LaminaSectionReady", "CorpusSectionReady", "DataSectionReady",
                              "LaminaGlobalSectionReady", "SectionReady"})
        EXPECT_NE(std::find(all.begin(), all.end(), ready), all.end()) << ready;
    // The two are sheets A and B. The five generic messages are those two, M, D and the global
    // section G.
    EXPECT_EQ(std::count(all.begin(), all.end(), "LaminaSectionReady"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "SectionReady"), 5) << "the generic form once per section";
    for (const char* id : {"A", "B", "M", "D"})
        EXPECT_NE(document->holdsSection(Wide(id)), nullptr) << id;
    // The sheets' global section is the framework's own kind, no sibling
    // section: it stands in the global table.
    std::unique_ptr<KVTCore::KVTKVIterator<const wchar_t*, KVTApplicationFramework::KVTAppGlobalSection*>> globals(
        document->getGlobalSections());
    ASSERT_TRUE(globals && globals->valid());
    EXPECT_EQ(Narrow(globals->value()->toolkitSection()->name()), "G");
    EXPECT_EQ(document->holdsSection(Wide("none")), nullptr);
}

TEST_F(Loader, AStreamLoadsWithProgressToTheEnd)
{
    struct Progress : IDocumentProgressCallback {
        void progress(std::int32_t percent) override { seen.push_back(percent); }
        std::vector<std::int32_t> seen;
    } progress;
    const std::string bytes = KVTTest::ReadFile(write(Sections()));
    std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(&progress, false));
    KVTMemoryStream* stream = KVTComObject<IStream>::Create<KVTMemoryStream>(bytes);
    // Progress is given in percent, which needs a total, so the length is set before the stream is
    // opened.
    document->setStreamLength(static_cast<std::uint32_t>(bytes.size()));
    ASSERT_EQ(document->openStream(stream), S_OK);
    // The test gives up its reference before the load, so the document has to keep the stream
    // alive by its own.
    stream->Release();
    LoadLog messages(*document);
    DocumentLoader loader(document.get());
    struct Callback : CCallback {
        // Called from within begin, so it reads the priority the load runs at, before the thread's
        // own is put back.
        void invoke() override { during = GetThreadPriority(GetCurrentThread()); }
        int during = 0;
    } callback;
    loader.setCompletionCallback(&callback);
    const int before = GetThreadPriority(GetCurrentThread());
    loader.begin();
    EXPECT_EQ(callback.during, THREAD_PRIORITY_BELOW_NORMAL) << "the load runs below normal";
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), before) << "and the thread leaves as it came";
    EXPECT_EQ(messages.module.lines.back(), "LoadEnd 0x00000000");
    ASSERT_FALSE(progress.seen.empty());
    EXPECT_EQ(progress.seen.back(), 100);
    // Repeated values pass, but a step back such as 40 then 30 fails.
    EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));
    EXPECT_NE(document->holdsSection(Wide("M")), nullptr);
}

TEST_F(Loader, FailuresCancellationAndAVanishedDocument)
{
    struct Case {
        const char* name;
        std::function<bool(ScriptedDocument&, DocumentLoader&)> load;
        bool cancelFirst;
        std::vector<std::string> lines;
        bool loaded;
    };
    // 0x80004005 is E_FAIL and 0x80004004 is E_ABORT. A failed load gives an error line and then
    // E_FAIL. A cancelled one ends with E_ABORT and no error line, even if load itself returned
    // false.
    const std::vector<Case> cases = {
        {"load false", [](ScriptedDocument&, DocumentLoader&) { return false; }, false,
         {"LoadBegin", "Error 2 1 8 1 : 8", "LoadEnd 0x80004005"}, true},
        {"toolkit failure",
         [](ScriptedDocument&, DocumentLoader&) -> bool {
             throw KVTCore::KVTIOException(L"broken", "test", L"test", 1);
         },
         // Its kind and its message: what went wrong, not only where.
         false, {"LoadBegin", "Error 2 1 9 1 : 9 : KVTIOException : broken", "LoadEnd 0x80004005"}, true},
        {"other failure", [](ScriptedDocument&, DocumentLoader&) -> bool { throw 42; }, false,
         {"LoadBegin", "Error 2 1 8 1 : 8", "LoadEnd 0x80004005"}, true},
        {"cancelled before", nullptr, true, {"LoadBegin", "LoadEnd 0x80004004"}, false},
        {"cancelled while failing",
         [](ScriptedDocument&, DocumentLoader& loader) {
             // Set from inside the load, so the loader has to look at the flag again after load
             // returns, and the cancel outranks the failure.
             loader.setCancel(true);
             return false;
         },
         false, {"LoadBegin", "LoadEnd 0x80004004"}, true},
        {"document gone",
         [](ScriptedDocument& document, DocumentLoader&) {
             // Announces the end of a document that is in fact still alive, so the recorder can
             // show what follows. No LoadEnd may come, as the loader must not send through a
             // document that is gone.
             DocumentDestructionMessage gone(&document);
             DispatchToHandlers(gone, document);
             return true;
         },
         false, {"LoadBegin", "Destruction"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDocument document;
        ModuleRecorder module;
        module.registerOn(document);
        DocumentLoader loader(&document);
        if (c.load)
            document.action = [&] { return c.load(document, loader); };
        if (c.cancelFirst)
            loader.setCancel(true);
        loader.begin();
        // True for the case cancelled beforehand as well, where `loaded` is false: open is still
        // called and the cancel takes effect before load.
        EXPECT_TRUE(document.opened);
        EXPECT_EQ(document.loaded, c.loaded);
        EXPECT_EQ(module.lines, c.lines);
        EXPECT_EQ(module.errors, loader.errors());
    }
}

TEST_F(Loader, ALoaderLetGoWhileItsBeginRunsWaitsOnlyAboutASecond)
{
    sleeps = 0;
    const DocumentLoader::Sleeper before = DocumentLoader::setSleeper(&CountSleep);
    ScriptedDocument document;
    ModuleRecorder module;
    module.registerOn(document);
    std::mutex gate;
    std::condition_variable opened;
    bool destroyed = false;
    bool loading = false;
    // Holds the load inside begin until the test sets `destroyed`. Waiting releases the gate, so
    // the test can take it meanwhile. One condition variable serves both directions, and the
    // predicates tell the wake-ups apart.
    document.action = [&] {
        std::unique_lock<std::mutex> hold(gate);
        loading = true;
        opened.notify_all();
        opened.wait(hold, [&] { return destroyed; });
        return true;
    };
    auto* loader = new DocumentLoader(&document);
    Signal finished;
    loader->setCompletionCallback(&finished);
    std::thread pool([loader] { loader->begin(); });
    {
        std::unique_lock<std::mutex> hold(gate);
        // Without this wait the delete could come before the thread had entered begin, and begin
        // would then be called on a deleted loader.
        opened.wait(hold, [&] { return loading; });
    }
    // The load cannot end yet, so the destructor has to use up its whole wait, ten sleeps of 100
    // ms or one second, and then give up.
    delete loader;
    EXPECT_EQ(sleeps.load(), 10) << "one try, then ten more 100 ms apart";
    {
        std::lock_guard<std::mutex> hold(gate);
        destroyed = true;
    }
    opened.notify_all();
    // Once joined, begin has returned, so the recorded lines can be read and no late completion
    // can still arrive. That is why a look with zero wait is enough below.
    pool.join();
    // The begin that outlived its loader ended its load on what it shared.
    EXPECT_EQ(module.lines.back(), "LoadEnd 0x00000000");
    EXPECT_EQ(finished.done.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "nobody is told of a completion the owner let go";
    // Puts back the sleeper that was in place before, so later loaders do not count into this
    // test.
    DocumentLoader::setSleeper(before);
}

TEST_F(Loader, TheLoadingThreadIsBelowNormalInItsOwnApartment)
{
    ScriptedDocument document;
    int priority = 0;
    HRESULT apartment = S_OK;
    document.action = [&] {
        priority = GetThreadPriority(GetCurrentThread());
        // Asks COM for the state of this thread: S_FALSE means it was already initialised. That
        // answer counts as a successful call too and needs its own CoUninitialize.
        apartment = CoInitialize(nullptr);
        CoUninitialize();
        return true;
    };
    DocumentLoader loader(&document);
    // A new thread starts without COM, so the S_OK after begin proves that the loader undid its
    // own initialisation. The test's main thread might have been initialised before.
    std::thread worker([&] {
        loader.begin();
        // The apartment was left: the next one is the first again.
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    });
    // The join also makes the plain variables written on the worker readable here.
    worker.join();
    EXPECT_EQ(priority, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(apartment, S_FALSE) << "already initialised by the loader";
}
