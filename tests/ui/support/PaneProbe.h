/*
 * Records what a mediator sends to a pane and, separately, collects bitmaps in one picture file.
 * The probe takes any class name, since the name decides which mediator accepts it; it then joins
 * that mediator, and its handlers note a word for each message along with the data a test may
 * check. The strip owns a memory device context with a white canvas, on which bitmaps are drawn
 * before it is written out.
 */
#pragma once

// A pane of any class name that records what its mediator sends it, and a
// strip of bitmaps drawn side by side and written as PNG.

#include "EnsembleViewer/ui/framework/UiFramework.h"
#include "platform/gdi/GdiRecord.h"
#include "tests/support/PngBytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KVTTest {

class PaneProbe : public OvUiFramework::OvUiControl,
                  public ContentClearMessage::Handler,
                  public ContentColorChangeMessage::Handler,
                  public ContentReplaceMessage::Handler,
                  public ContentLoadedMessage::Handler,
                  public ContentActivatedMessage::Handler,
                  public ContentShutdownMessage::Handler,
                  public ContentSelectedMessage::Handler,
                  public AppShutdownMessage::Handler,
                  public UiTreeReplaceMessage::Handler,
                  public UiTextReplaceMessage::Handler,
                  public PropertiesUpdatedMessage::Handler {
public:
    using Response = KVTApplicationFramework::KVTAppMessage::Response;

    explicit PaneProbe(const char* name) : _name(name) {}
    // Leaving here keeps the mediator's dispatcher from holding handlers of a dead pane. The
    // mediator must therefore outlive a joined pane.
    ~PaneProbe() { leave(); }
    const KVTCore::KVTString& className() const override { return _name; }

    // The pane's road: attach, register on its mediator, refresh.
    bool join(IEnsembleViewer* viewer)
    {
        // Without an accepting mediator nothing is registered and _joined stays null, so a later
        // leave has nothing to undo.
        if (!attach(viewer))
            return false;
        for (auto* handler : handlers())
            mediator()->dispatcher().registerMessageHandler(handler);
        // Kept apart from mediator() so that leave unregisters from the dispatcher that was really
        // used, even if the pane is attached elsewhere in the meantime.
        _joined = mediator();
        // The refresh has to come after the registration: what the mediator replays goes to its
        // dispatcher, and a pane not yet registered there would miss it.
        mediator()->refresh();
        return true;
    }
    void leave()
    {
        if (_joined != nullptr)
            for (auto* handler : handlers())
                _joined->dispatcher().unregisterMessageHandler(handler);
        // Clearing the pointer makes a second leave harmless, such as the one in the destructor
        // after a test has called it.
        _joined = nullptr;
    }
    // The vector is built anew on each call but holds the same base pointers, so the handlers
    // registered by join are the ones that leave takes off.
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> handlers()
    {
        return {static_cast<ContentClearMessage::Handler*>(this),   static_cast<ContentColorChangeMessage::Handler*>(this),
                static_cast<ContentReplaceMessage::Handler*>(this), static_cast<ContentLoadedMessage::Handler*>(this),
                static_cast<ContentActivatedMessage::Handler*>(this), static_cast<ContentShutdownMessage::Handler*>(this),
                static_cast<ContentSelectedMessage::Handler*>(this), static_cast<AppShutdownMessage::Handler*>(this),
                static_cast<UiTreeReplaceMessage::Handler*>(this),  static_cast<UiTextReplaceMessage::Handler*>(this),
                static_cast<PropertiesUpdatedMessage::Handler*>(this)};
    }

    Response* handle(ContentClearMessage&) override { return note("clear"); }
    Response* handle(ContentColorChangeMessage&) override { return note("colors"); }
    Response* handle(ContentReplaceMessage& m) override
    {
        // Only the pointers are kept, while the names are copied into rows. The rows can thus
        // still be read after the list has gone.
        lastItems = m.items();
        lastItem = m.item();
        lastComplete = m.complete();
        // What a pane reads while it draws: every entry of the list.
        rows.clear();
        // A null list leaves the rows empty, the same as a list without entries; lastItems tells
        // the two apart.
        if (m.items() != nullptr)
            for (const auto& [order, item] : *m.items())
                rows.push_back(item->name);
        return note(m.item() != nullptr ? "replace+item" : "replace");
    }
    Response* handle(ContentLoadedMessage&) override { return note("loaded"); }
    Response* handle(ContentActivatedMessage& m) override
    {
        activated = m.item();
        return note("activated");
    }
    Response* handle(ContentShutdownMessage&) override { return note("shutdown"); }
    Response* handle(ContentSelectedMessage&) override { return note("selected"); }
    Response* handle(AppShutdownMessage&) override { return note("app-shutdown"); }
    Response* handle(UiTreeReplaceMessage& m) override
    {
        tree = m.root();
        return note("tree");
    }
    Response* handle(UiTextReplaceMessage& m) override
    {
        // A wstring cannot be made from a null pointer, so null is written as a word of its own.
        // This also keeps it distinct from an empty text.
        text = m.text() != nullptr ? m.text() : L"(null)";
        return note("text");
    }
    Response* handle(PropertiesUpdatedMessage& m) override
    {
        properties = m.properties();
        seen.emplace_back(m.properties() != nullptr ? "properties" : "properties(null)");
        // The one handler that returns something other than null; the test that sets answer also
        // has to delete it.
        return answer;
    }

    std::vector<std::string> seen;
    std::vector<std::wstring> rows;
    const ContentBrowserItems* lastItems = nullptr;
    ContentBrowserItem* lastItem = nullptr;
    ContentBrowserItem* activated = nullptr;
    bool lastComplete = false;
    OvUiFramework::OvUiTreeNode* tree = nullptr;
    std::wstring text;
    // The last property list received (not held).
    IUnknown* properties = nullptr;
    Response* answer = nullptr;

private:
    Response* note(const char* what)
    {
        seen.emplace_back(what);
        return nullptr;
    }

    KVTCore::KVTString _name;
    OvUiFramework::OvUiMediator* _joined = nullptr;
};

// A white memory bitmap to draw bitmaps on, written as PNG.
class PictureStrip {
public:
    // The initialisers build on one another: the canvas needs the context, and _previous needs
    // both. The members are declared in that order, which is the order in which they are
    // initialised.
    PictureStrip(int width, int height)
        : _dc(CreateCompatibleDC(nullptr)), _canvas(CreateCompatibleBitmap(_dc, width, height)),
          _previous(SelectObject(_dc, _canvas))
    {
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        RECT all{0, 0, width, height};
        // A new bitmap has no defined contents, so the canvas is painted before anything is drawn
        // on it.
        FillRect(_dc, &all, white);
        DeleteObject(white);
    }
    ~PictureStrip()
    {
        // GDI does not delete a bitmap that is selected into a context, so the earlier object is
        // put back before the canvas is deleted.
        SelectObject(_dc, _previous);
        DeleteObject(_canvas);
        DeleteDC(_dc);
    }
    PictureStrip(const PictureStrip&) = delete;
    PictureStrip& operator=(const PictureStrip&) = delete;

    void draw(HBITMAP bitmap, int x, int y)
    {
        BITMAP header{};
        GetObjectW(bitmap, sizeof header, &header);
        HDC memory = CreateCompatibleDC(_dc);
        HGDIOBJ old = SelectObject(memory, bitmap);
        // Copies the pixels as they are, without blending, so an alpha channel in the source has
        // no effect on the strip.
        BitBlt(_dc, x, y, header.bmWidth, header.bmHeight, memory, 0, 0, SRCCOPY);
        // Deselecting the bitmap gives it back to the caller free of any context, so it can be
        // deleted right after draw returns.
        SelectObject(memory, old);
        DeleteDC(memory);
    }
    bool write(const std::wstring& path) { return KVTPlatform::WriteDcPng(_dc, path.c_str()) != FALSE; }

private:
    HDC _dc;
    HBITMAP _canvas;
    HGDIOBJ _previous;
};

} // namespace KVTTest
