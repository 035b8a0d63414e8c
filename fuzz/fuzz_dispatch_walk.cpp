// Bytes drive registrations, unregistrations, answers, throws and nested
// dispatches on one dispatcher, also from inside handlers while walks stand
// on the registry. Checked against a model of the registry: no handler runs
// after its unregistration, no entry runs twice in one walk or out of
// registration order, every entry that stays registered through a walk is
// reached unless an answer ended it, a handler only ever sees its own class,
// unregistration fails exactly when nothing is registered, and once the
// outermost walk is over no cleared entry is left.
#include "fuzz/FuzzBytes.h"
#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvtcore/Exception.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace KVTApplicationFramework;

namespace {

constexpr int KeyCount = 3;
constexpr int HandlerCount = 9; // handler i serves key i % KeyCount
constexpr unsigned MaxDepth = 4;

struct Thrown {};

struct Entry {
    int handler;
    unsigned generation; // which registration of the handler
    bool operator==(const Entry&) const = default;
};

struct Walk {
    int key;
    bool slot;
    std::vector<Entry> snapshot;
    std::vector<Entry> called;
    std::ptrdiff_t lastSnapshotIndex = -1;
    bool ended = false; // an answer with status 1 ended it
};

using Bytes = FuzzBytes;

class World;

template <class M>
class FuzzHandler : public M::Handler {
public:
    FuzzHandler(World& world, int id) : _world(world), _id(id) {}
    KVTAppMessage::Response* handle(M& message) override;

private:
    World& _world;
    int _id;
};

// Never registered for the per-kind message it narrows, so never called.
class GenericSentinel : public KVTAppSectionReadyMessage::Handler {
public:
    KVTAppMessage::Response* handle(KVTAppSectionReadyMessage&) override { std::abort(); }
};

class Answer : public KVTAppMessage::Response {
public:
    explicit Answer(std::int32_t status) { setStatus(status); }
    MessageTypeKey type() const noexcept override { return KVTAppDocumentAvailableMessage::classType(); }
};

class World {
public:
    explicit World(Bytes& bytes) : _bytes(bytes)
    {
        for (int i = 0; i < HandlerCount; ++i) {
            switch (i % KeyCount) {
            case 0: _handlers.push_back(new FuzzHandler<KVTAppDocumentAvailableMessage>(*this, i)); break;
            case 1: _handlers.push_back(new FuzzHandler<KVTAppDocumentReadyMessage>(*this, i)); break;
            default: _handlers.push_back(new FuzzHandler<KVTAppLaminaSectionReadyMessage>(*this, i)); break;
            }
        }
        _dispatcher.registerMessageHandler(&_sentinel);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World()
    {
        for (KVTAppMessage::Handler* handler : _handlers)
            delete handler;
    }

    void run()
    {
        while (!_bytes.empty()) {
            switch (_bytes.next() % 3) {
            case 0: registerHandler(_bytes.next() % HandlerCount); break;
            case 1: unregisterHandler(_bytes.next() % HandlerCount); break;
            default:
                try {
                    dispatch(_bytes.next() % KeyCount, _bytes.next() % 2 == 0);
                } catch (const Thrown&) {
                }
                break;
            }
            // Idle: every cleared entry is gone.
            if (_dispatcher.entryCount() != liveEntries() + 1)
                std::abort();
        }
    }

    KVTAppMessage::Response* onHandle(int id, int key)
    {
        if (_walks.empty())
            std::abort();
        Walk& walk = *_walks.back();
        if (key != walk.key || id % KeyCount != key)
            std::abort(); // a handler given another class's message
        if (!_registered[id])
            std::abort(); // runs after its unregistration
        Entry entry{id, _generation[id]};
        if (std::find(walk.called.begin(), walk.called.end(), entry) != walk.called.end())
            std::abort(); // one entry twice in one walk
        walk.called.push_back(entry);
        auto inSnapshot = std::find(walk.snapshot.begin(), walk.snapshot.end(), entry);
        if (inSnapshot != walk.snapshot.end()) {
            std::ptrdiff_t index = inSnapshot - walk.snapshot.begin();
            if (index <= walk.lastSnapshotIndex)
                std::abort(); // out of registration order
            walk.lastSnapshotIndex = index;
        }

        for (unsigned actions = _bytes.next() % 4; actions > 0; --actions) {
            switch (_bytes.next() % 5) {
            case 0: registerHandler(_bytes.next() % HandlerCount); break;
            case 1: unregisterHandler(_bytes.next() % HandlerCount); break;
            case 2:
                if (_walks.size() < MaxDepth) {
                    int nestedKey = static_cast<int>(_bytes.next() % KeyCount);
                    bool slot = _bytes.next() % 2 == 0;
                    bool catchIt = _bytes.next() % 2 == 0;
                    try {
                        dispatch(nestedKey, slot);
                    } catch (const Thrown&) {
                        if (!catchIt)
                            throw;
                    }
                }
                break;
            case 3:
                if (_bytes.next() % 4 == 0)
                    throw Thrown{};
                break;
            default: break;
            }
        }
        unsigned answer = _bytes.next() % 4;
        if (answer == 3)
            return nullptr;
        if (answer == KVTAppMessage::Response::EndsWalk && walk.slot)
            walk.ended = true;
        return new Answer(static_cast<std::int32_t>(answer));
    }

private:
    // Pops the walk record also when the dispatch throws.
    class WalkScope {
    public:
        WalkScope(std::vector<Walk*>& walks, Walk& walk) : _walks(walks) { _walks.push_back(&walk); }
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;
        ~WalkScope() { _walks.pop_back(); }

    private:
        std::vector<Walk*>& _walks;
    };

    void registerHandler(int id)
    {
        if (_registered[id])
            return; // one entry per handler keeps "twice in a walk" checkable
        _dispatcher.registerMessageHandler(_handlers[static_cast<std::size_t>(id)]);
        _registered[id] = true;
        ++_generation[id];
        _order[id % KeyCount].push_back({id, _generation[id]});
    }

    void unregisterHandler(int id)
    {
        bool refused = false;
        try {
            _dispatcher.unregisterMessageHandler(_handlers[static_cast<std::size_t>(id)]);
        } catch (const KVTCore::KVTDoesNotExistException&) {
            refused = true;
        }
        if (refused == _registered[id])
            std::abort();
        if (!refused) {
            _registered[id] = false;
            std::vector<Entry>& order = _order[id % KeyCount];
            order.erase(std::find(order.begin(), order.end(), Entry{id, _generation[id]}));
        }
    }

    void dispatch(int key, bool slot)
    {
        Walk walk{key, slot, _order[key], {}, -1, false};
        KVTAppMessage::Response* response = nullptr;
        {
            WalkScope scope(_walks, walk);
            try {
                send(key, slot ? &response : nullptr);
            } catch (...) {
                delete response;
                throw;
            }
        }
        delete response;
        if (walk.ended)
            return;
        // Every entry that stayed registered through the walk was reached.
        for (const Entry& entry : walk.snapshot) {
            bool stayed = _registered[entry.handler] && _generation[entry.handler] == entry.generation;
            if (stayed && std::find(walk.called.begin(), walk.called.end(), entry) == walk.called.end())
                std::abort();
        }
    }

    void send(int key, KVTAppMessage::Response** response)
    {
        switch (key) {
        case 0: {
            KVTAppDocumentAvailableMessage message;
            _dispatcher.dispatch(message, response);
            break;
        }
        case 1: {
            // The typed form of the walk, as the module's send uses it.
            KVTAppDocumentReadyMessage message;
            _dispatcher.walkHandlersOf(message, response);
            break;
        }
        default: {
            KVTAppLaminaSectionReadyMessage message(KVTAppSectionReadyMessage(nullptr));
            _dispatcher.dispatch(message, response);
            break;
        }
        }
    }

    std::size_t liveEntries() const
    {
        return _order[0].size() + _order[1].size() + _order[2].size();
    }

    Bytes& _bytes;
    KVTAppMessageDispatcher _dispatcher;
    GenericSentinel _sentinel;
    std::vector<KVTAppMessage::Handler*> _handlers;
    bool _registered[HandlerCount] = {};
    unsigned _generation[HandlerCount] = {};
    std::vector<Entry> _order[KeyCount];
    std::vector<Walk*> _walks;
};

template <class M>
KVTAppMessage::Response* FuzzHandler<M>::handle(M& message)
{
    int key = message.type() == KVTAppDocumentAvailableMessage::classType() ? 0
              : message.type() == KVTAppDocumentReadyMessage::classType()   ? 1
              : message.type() == KVTAppLaminaSectionReadyMessage::classType() ? 2
                                                                               : -1;
    return _world.onHandle(_id, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes bytes(data, size);
    World world(bytes);
    world.run();
    return 0;
}
