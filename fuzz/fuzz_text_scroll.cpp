// Bytes drive the text pane's scroll state beside a model of its edit:
// texts of any line count, client sizes and text heights (zero, huge),
// every scroll request with any tracking position, wheel turns, keys,
// presses and drags that scroll the edit to its caret behind the pane's
// back. After every step the position lies between the minimum and the
// last full page, the view is the position times the line height, and
// once applied the edit shows the view's line first.

#include "EnsembleViewer/panes/TextScrollState.h"
#include "platform/ui/ScrollBar.h"

#include "FuzzBytes.h"

#include <algorithm>

namespace {

// The edit as the pane sees it: its lines, the rows it shows whole (never
// more than the pane's, it loses its frame) and its first line.
struct ModelEdit {
    int lines = 1;
    int rows = 1;
    int first = 0;

    int lastFirst() const { return std::max(0, lines - rows); }
    void scrollBy(int delta)
    {
        first = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{first} + delta, 0, lastFirst()));
    }
    // EM_SCROLLCARET.
    void showLine(int line)
    {
        if (line < first)
            first = line;
        else if (line >= first + rows)
            first = line - rows + 1;
        first = std::clamp(first, 0, lastFirst());
    }
};

int Number(FuzzBytes& in, int bytes)
{
    int value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<int>(in.next());
    return value;
}

void Apply(OvPanes::OvTextScrollState& state, ModelEdit& edit)
{
    edit.scrollBy(state.apply(edit.first));
    FuzzCheck(edit.first == state.values().position);
    FuzzCheck(state.appliedOffset() == state.viewOffset());
}

void Resize(OvPanes::OvTextScrollState& state, ModelEdit& edit, FuzzBytes& in, bool newText)
{
    const LONG width = Number(in, 2) % 4000;
    const LONG height = Number(in, 2) % 4000;
    const unsigned pick = in.next();
    const int textHeight = pick == 0xFF ? 100000 : static_cast<int>(pick % 40) - 2;
    const int frame = static_cast<int>(in.next() % 8);
    edit.lines = 1 + Number(in, 3) % 100000;
    state.measure(RECT{0, 0, width, height}, textHeight, edit.lines);
    const int line = state.lineHeight();
    edit.rows = std::max(1, std::max(0, static_cast<int>(height) - frame) / line);
    if (newText) {
        edit.first = 0; // a new window text
        state.toTop();
    }
    state.setUp(edit.lines);
    Apply(state, edit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes in(data, size);
    OvPanes::OvTextScrollState state;
    ModelEdit edit;
    Resize(state, edit, in, true);
    for (int step = 0; step < 256 && !in.empty(); ++step) {
        const unsigned kind = in.next() % 8;
        switch (kind) {
        case 0: Resize(state, edit, in, false); break;
        case 1: Resize(state, edit, in, true); break;
        case 2: {
            const auto request = static_cast<WORD>(in.next() % 10);
            if (state.scroll(request, Number(in, 2)))
                Apply(state, edit);
            break;
        }
        case 3: {
            const WPARAM turn = MAKEWPARAM(0, static_cast<WORD>(Number(in, 2)));
            if (state.scroll(OvPanes::WheelScrollRequest(turn), 0))
                Apply(state, edit);
            break;
        }
        case 4: {
            const int request = OvPanes::KeyScrollRequest(in.next());
            if (request >= 0 && state.scroll(static_cast<WORD>(request), 0))
                Apply(state, edit);
            break;
        }
        case 5:
        case 6: {
            // A press (5) or a drag (6) puts the caret on a line and the edit
            // scrolls to it; a drag lets the view follow; the pane puts the
            // edit back on its view.
            const int line = Number(in, 3) % edit.lines;
            edit.showLine(line);
            if (kind == 6)
                state.follow(line);
            Apply(state, edit);
            break;
        }
        default: {
            const POINT at = OvPanes::ClampDragPoint(POINT{Number(in, 2) - 0x8000, Number(in, 2) - 0x8000},
                                                     state.clientRect(), state.needsScroll(), in.next());
            const RECT& client = state.clientRect();
            FuzzCheck(at.x >= client.left && at.y >= client.top);
            FuzzCheck(at.x <= std::max(client.left, client.right - 1));
            FuzzCheck(at.y <= std::max(client.top, client.bottom - 1));
            break;
        }
        }
        const OvPanes::OvScrollValues& values = state.values();
        FuzzCheck(values.position >= values.minimum && values.position <= state.lastPosition());
        FuzzCheck(state.lastPosition() <= std::max(values.minimum, values.maximum - 1));
        FuzzCheck(state.viewOffset() == std::int64_t{values.position} * state.lineHeight());
        FuzzCheck(edit.first == values.position);
    }
    return 0;
}
