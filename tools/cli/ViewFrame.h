#pragma once

// The container's window of `ensemble view`: the viewer control's canvas
// beside a docking strip on its left, where the container shows its
// navigation pane when the viewer asks for it ("NAVIGATIONPANE"). The pane
// stacks the bands whose panes this module has (content browser, markups,
// properties, views), each a title bar over its pane: the pane's registered
// class made in a control host and handed the viewer, the band's view mode
// choosing among them. The strip is made on the first show; until then the
// canvas fills the frame. The snapshot is of this window. User-interface
// thread.

#include "platform/com/Variant.h"
#include "platform/ui/Window.h"

#include <cstddef>
#include <string>
#include <vector>

namespace EnsembleCli {

class ViewFrame {
public:
    // Width of the strip at most; never more than half the frame.
    static constexpr int StripWidth = 240;
    static constexpr int TitleHeight = 18;

    ViewFrame() = default;
    ~ViewFrame();
    ViewFrame(const ViewFrame&) = delete;
    ViewFrame& operator=(const ViewFrame&) = delete;

    // The frame window; false when it cannot be made.
    bool make(const wchar_t* title, int width, int height);
    HWND window() const noexcept { return _frame; }
    // The control's window as the canvas, and the viewer its panes are
    // handed (one reference held until the frame goes).
    void dock(HWND canvas, IDispatch* viewer);

    // The viewer's events the container acts on: "NAVIGATIONPANE" shows or
    // hides the pane; "COMMAND" opens (3) or closes (4) a band, or, for a
    // view mode's name (3), gives its band that view.
    void onShowUiItem(const std::wstring& item, const VARIANT& state, const VARIANT& data);
    void onUpdateUiItem(const std::wstring& item, const VARIANT& state, const VARIANT& data);

    bool paneShown() const noexcept { return _shown; }

private:
    struct View {
        const wchar_t* mode;
        const wchar_t* progId;
        HWND host = nullptr;
    };
    struct Band {
        const wchar_t* command;
        const wchar_t* title;
        std::vector<View> views;
        std::size_t current = 0;
        bool open = true;
        RECT titleBar{};
    };

    static LRESULT stripProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void _paintStrip(HWND window);
    void _layout();
    HWND _host(View& view);

    HWND _frame = nullptr;
    HWND _canvas = nullptr;
    HWND _strip = nullptr;
    IDispatch* _viewer = nullptr;
    bool _shown = false;
    std::vector<Band> _bands;
};

} // namespace EnsembleCli
