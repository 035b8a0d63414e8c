// Bytes drive advising and unadvising sinks on the control's events, also
// from inside a sink's event, and firings, nested too. Checked against a
// model: a sink connected for a whole walk is called exactly once, none
// twice, none advised during the walk, none after it left; a sink whose
// last reference went is never called (ASan).
#include "EnsembleViewer/shell/HostStandIns.h"
#include "fuzz/ControlHarness.h"
#include "fuzz/FuzzBytes.h"
#include "platform/com/ClassRegistry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace {

// Runs a model of connected sinks beside the control's real connection point and compares them
// whenever an event is fired. World::step() advises, unadvises or fires; firing reaches Sink,
// which reports to World::heard(), and that may call step() again from inside the event. Each
// firing has its own Walk on a stack, so nested firings are judged separately. The control lives
// as long as the process, so run() must disconnect the sinks before the next input.
constexpr unsigned MaxDepth = 3;
constexpr std::size_t MaxSinks = 12;

using Bytes = FuzzBytes;

// What the model knows of one firing: ids connected when it began, ids advised or unadvised while
// it ran, and how often each sink was called.
struct Walk {
    std::set<int> start;
    std::set<int> joined;
    std::set<int> left;
    std::map<int, int> calls;
};

class World;

class Sink : public OvViewerEventSink {
public:
    Sink(World& world, int id) : _world(world), _id(id) {}
    HRESULT OnUpdateUiItem(BSTR, VARIANT, VARIANT) override;
    HRESULT OnEventGroup(VARIANT) override;

private:
    HRESULT _heard();
    World& _world;
    int _id;
};

class World {
public:
    World()
    {
        control = MakeFuzzControl();
        control->FindConnectionPoint(IID_IOvViewerEvents, &point);
    }

    void run(Bytes& bytes)
    {
        _bytes = &bytes;
        while (!bytes.empty())
            step(0);
        for (auto& [id, cookie] : connected)
            point->Unadvise(cookie);
        connected.clear();
        _bytes = nullptr;
    }

    void step(unsigned depth)
    {
        const unsigned op = _bytes->next();
        // Operations 2 and 3 fire the item event, 6 and 7 the group event. At MaxDepth a firing is
        // skipped, but its byte is already consumed, so the input still runs out.
        switch (op % 4) {
        case 0:
            advise();
            break;
        case 1:
            unadvise(_bytes->next());
            break;
        default:
            if (depth < MaxDepth)
                fire(op % 8 >= 4);
            break;
        }
    }

    void heard(int id)
    {
        FuzzCheck(!walks.empty());
        // The innermost firing is the one making this call. The reference must not be used once
        // step() runs below, because a nested fire() pushes onto walks and may move its elements.
        Walk& walk = walks.back();
        FuzzCheck(connected.count(id) == 1);
        FuzzCheck(walk.joined.count(id) == 0);
        FuzzCheck(walk.left.count(id) == 0);
        FuzzCheck(++walk.calls[id] == 1);
        // What the sink does inside the event.
        const unsigned actions = _bytes->next() % 3;
        for (unsigned i = 0; i < actions && !_bytes->empty(); ++i)
            step(static_cast<unsigned>(walks.size()));
    }

    COvEnsembleViewer* control = nullptr;
    IConnectionPoint* point = nullptr;
    std::map<int, DWORD> connected;
    std::vector<Walk> walks;

private:
    void advise()
    {
        if (connected.size() >= MaxSinks)
            return;
        const int id = _nextId++;
        auto* sink = KVTComObject<IOvViewerEvents>::Create<Sink>(*this, id);
        DWORD cookie = 0;
        FuzzCheck(point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie) == S_OK);
        sink->Release(); // the connection holds it now
        connected.emplace(id, cookie);
        // Outer firings are marked as well as the innermost, since none of them may call a sink
        // that joined after they began.
        for (Walk& walk : walks)
            walk.joined.insert(id);
    }

    void unadvise(unsigned pick)
    {
        if (connected.empty())
            return;
        auto at = connected.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(pick % connected.size()));
        const int id = at->first;
        FuzzCheck(point->Unadvise(at->second) == S_OK);
        connected.erase(at);
        for (Walk& walk : walks)
            walk.left.insert(id);
    }

    void fire(bool group)
    {
        Walk walk;
        for (const auto& [id, cookie] : connected)
            walk.start.insert(id);
        walks.push_back(walk);
        KVTVariant value;
        KVTBstr item(L"COMMAND");
        if (group)
            control->Fire_OnEventGroup(value);
        else
            control->Fire_OnUpdateUiItem(item, value, value);
        // The stacked copy holds the calls and changes noted by heard(), advise() and unadvise();
        // the local walk still shows the state at the start.
        const Walk done = walks.back();
        walks.pop_back();
        for (int id : done.start) {
            const auto calls = done.calls.count(id) != 0 ? done.calls.at(id) : 0;
            // A sink that left may have been called before leaving or not at all, so both 0 and 1
            // are right for it.
            if (done.left.count(id) == 0)
                FuzzCheck(calls == 1);
            else
                FuzzCheck(calls <= 1);
        }
        for (const auto& [id, calls] : done.calls)
            FuzzCheck(done.start.count(id) == 1);
    }

    Bytes* _bytes = nullptr;
    int _nextId = 0;
};

HRESULT Sink::OnUpdateUiItem(BSTR, VARIANT, VARIANT) { return _heard(); }
HRESULT Sink::OnEventGroup(VARIANT) { return _heard(); }

HRESULT Sink::_heard()
{
    _world.heard(_id);
    // Every third id reports failure, and the firing must still reach the sinks after it. _id is
    // read after heard(), which may have unadvised this very sink, so the caller has to hold a
    // reference across the call.
    return _id % 3 == 0 ? E_FAIL : S_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    Bytes bytes(data, size);
    world.run(bytes);
    return 0;
}
