// Sequences of ordinary commands, chatter, group markers, undo killers and
// undo and redo requests into the executing receiver, beside a model of
// its stacks: CanUndo and CanRedo match the model, notifications fire
// exactly on changes, every command is released once.

#include "EnsembleViewer/control/automation/DataChange.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "fuzz/FuzzBytes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The back of each vector is the top of that stack. Entries are only recorded here, never
// executed, so the model can be compared with the receiver after each command.
struct Model {
    struct Entry {
        bool chatter;
        LONG kind; // -1 ordinary, 2 and 3 markers
    };
    std::vector<Entry> undo, redo;

    // Chatter alone does not make a stack count as undoable. Group markers are pushed with chatter
    // false, so a lone marker does count.
    static bool Significant(const std::vector<Entry>& stack)
    {
        return std::any_of(stack.begin(), stack.end(), [](const Entry& e) { return !e.chatter; });
    }
    // Moves one whole step from the top of one stack to the other, which reverses its order. With
    // 2, A, 3 on the undo stack, undo pops 3 (depth 1), A (still 1) and 2 (depth 0, end), leaving
    // 3, A, 2 on redo. Redo then meets 2 first, so the roles of the markers swap.
    void unwind(std::vector<Entry>& from, std::vector<Entry>& to, bool redoing)
    {
        const LONG opens = redoing ? 2 : 3;
        const LONG closes = redoing ? 3 : 2;
        int depth = 0;
        while (!from.empty()) {
            const Entry top = from.back();
            if (top.kind == opens)
                ++depth;
            else if (top.kind == closes)
                --depth;
            // Chatter never ends a step: it travels with the significant entry below it, and a
            // stack of chatter only is drained. An unmatched closing marker takes depth to -1,
            // which also ends the step.
            const bool ends = depth < 1 && !top.chatter;
            from.pop_back();
            to.push_back(top);
            if (ends)
                break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes bytes(data, size);
    // Declared outside the block because the commands write to it through a pointer, some of them
    // as the receiver goes away.
    std::vector<std::wstring> log;
    int made = 0;
    {
        auto receiver = KVTComPtr<UndoableExecutingDataChangeCommandReceiver>::adopt(
            KVTComObject<IUnknown>::Create<UndoableExecutingDataChangeCommandReceiver>());
        auto sink = KVTComPtr<OvReceiverEventsStandIn>::adopt(KVTComObject<IUnknown>::Create<OvReceiverEventsStandIn>());
        KVTComPtr<IConnectionPoint> point;
        receiver->FindConnectionPoint(IID_IDataChangeCommandReceiverEvents, point.out());
        DWORD cookie = 0;
        point->Advise(sink.get(), &cookie);
        Model model;
        for (int step = 0; step < 200 && !bytes.empty(); ++step) {
            const unsigned op = bytes.next() % 8;
            // Both flags are read before the switch changes the model, since the notification
            // count below compares before with after.
            const bool canUndo = Model::Significant(model.undo);
            const bool canRedo = Model::Significant(model.redo);
            const std::size_t heard = sink->calls.size();
            auto* command = KVTComObject<IDataChangeCommand>::Create<OvScriptedCommandStandIn>(
                L"c" + std::to_wstring(made++), &log);
            HRESULT expected = S_OK;
            switch (op) {
            case 0:
            case 1:
                command->chatter = op == 1 ? VARIANT_TRUE : VARIANT_FALSE;
                model.undo.push_back({op == 1, -1});
                model.redo.clear();
                break;
            // The killer empties both stacks and is not pushed itself.
            case 2:
                command->undoKiller = VARIANT_TRUE;
                model.undo.clear();
                model.redo.clear();
                break;
            // Markers leave the redo stack alone, unlike ordinary commands. Nothing forces them to
            // pair up, so unbalanced groups occur too.
            case 3:
            case 4:
                command->kind = op == 3 ? 2 : 3;
                model.undo.push_back({false, command->kind});
                break;
            case 5:
                command->kind = 0;
                // Failure depends on emptiness, not on significance: with only chatter stacked,
                // CanUndo is false yet the request is expected to succeed.
                if (model.undo.empty())
                    expected = E_FAIL;
                else
                    model.unwind(model.undo, model.redo, false);
                break;
            case 6:
                command->kind = 1;
                if (model.redo.empty())
                    expected = E_FAIL;
                else
                    model.unwind(model.redo, model.undo, true);
                break;
            default:
                command->kind = 7; // a request of no known kind: nothing
                break;
            }
            FuzzCheck(receiver->Receive(command) == expected);
            // Drops the creation reference; from here on only the receiver can keep the command
            // alive.
            command->Release();
            VARIANT_BOOL undo = 0, redo = 0;
            receiver->get_CanUndo(&undo);
            receiver->get_CanRedo(&redo);
            const bool nowUndo = Model::Significant(model.undo);
            const bool nowRedo = Model::Significant(model.redo);
            FuzzCheck((undo == VARIANT_TRUE) == nowUndo && (redo == VARIANT_TRUE) == nowRedo);
            // Depths include chatter, so this catches differences that the two flags hide.
            FuzzCheck(receiver->undoDepth() == model.undo.size() && receiver->redoDepth() == model.redo.size());
            // An ordinary command sent after the only one was undone turns CanUndo on and CanRedo
            // off, so two notifications are due.
            const std::size_t changes = (canUndo != nowUndo ? 1u : 0u) + (canRedo != nowRedo ? 1u : 0u);
            FuzzCheck(sink->calls.size() == heard + changes);
        }
        point->Unadvise(cookie);
    }
    // Checked after the block, when the receiver has let go of the commands still stacked. A
    // missing release line fails as much as a repeated one.
    for (int id = 0; id < made; ++id)
        FuzzCheck(std::count(log.begin(), log.end(), L"Release c" + std::to_wstring(id)) == 1);
    return 0;
}
