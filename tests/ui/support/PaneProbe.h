#pragma once

// A pane of any class name that records what its mediator sends it, and
// PNG bytes made in memory for thumbnails.

#include "EnsembleViewer/ui/framework/UiFramework.h"

#include <png.h>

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
    ~PaneProbe() { leave(); }
    const KVTCore::KVTString& className() const override { return _name; }

    // The pane's road: attach, register on its mediator, refresh.
    bool join(IEnsembleViewer* viewer)
    {
        if (!attach(viewer))
            return false;
        for (auto* handler : handlers())
            mediator()->dispatcher().registerMessageHandler(handler);
        _joined = mediator();
        mediator()->refresh();
        return true;
    }
    void leave()
    {
        if (_joined != nullptr)
            for (auto* handler : handlers())
                _joined->dispatcher().unregisterMessageHandler(handler);
        _joined = nullptr;
    }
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
        lastItems = m.items();
        lastItem = m.item();
        lastComplete = m.complete();
        // What a pane reads while it draws: every entry of the list.
        rows.clear();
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
        text = m.text() != nullptr ? m.text() : L"(null)";
        return note("text");
    }
    Response* handle(PropertiesUpdatedMessage&) override { return answer; }

    std::vector<std::string> seen;
    std::vector<std::wstring> rows;
    const ContentBrowserItems* lastItems = nullptr;
    ContentBrowserItem* lastItem = nullptr;
    ContentBrowserItem* activated = nullptr;
    bool lastComplete = false;
    OvUiFramework::OvUiTreeNode* tree = nullptr;
    std::wstring text;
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

// A PNG of w x h whose pixels are `rgb`, in memory.
inline std::vector<std::uint8_t> MakePng(int w, int h, std::uint32_t rgb)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3)
        pixels[i] = (rgb >> 16) & 0xFF, pixels[i + 1] = (rgb >> 8) & 0xFF, pixels[i + 2] = rgb & 0xFF;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        out.clear();
    out.resize(size);
    return out;
}

} // namespace KVTTest
