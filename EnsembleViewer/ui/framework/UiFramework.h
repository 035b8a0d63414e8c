#pragma once

// The UI framework's base: mediators stand between a processor (the
// document side) and one kind of pane, keep the last content they saw and
// send it on; panes find their mediator by class name and listen on its
// dispatcher; tree panes draw and pick what a processor built through
// OvUiTreeNode. All delivery is synchronous on the sender's thread. A
// mediator's lock is re-entrant and guards the content it holds.

#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/shell/ContentBrowserItem.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/ViewerEventReceiver.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <initializer_list>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace OvUiFramework {

class OvUiControl;

class OvUiMediator {
public:
    virtual ~OvUiMediator() = default;
    // True when this mediator feeds panes of the pane's class name.
    virtual bool accepts(OvUiControl* pane) = 0;
    virtual KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher() = 0;
    // Sends the content held, as a fresh message, on its own dispatcher.
    virtual void refresh() = 0;
    // Every handler of the mediator on the source dispatcher, and off again
    // in the same order.
    virtual void registerHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& source) = 0;
    virtual void unregisterHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& source) = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// The pane side: every pane with a mediator derives from it.
class OvUiControl {
public:
    // Keeps the viewer and pairs with the first mediator of its list that
    // accepts this pane; a null viewer changes nothing. Answers whether a
    // mediator is held (a pane no mediator accepts keeps its old one).
    virtual bool attach(IEnsembleViewer* viewer);
    virtual OvUiMediator*& mediator() { return _mediator; }
    virtual IEnsembleViewer*& viewer() { return _viewer; }
    virtual const KVTCore::KVTString& className() const = 0;

protected:
    OvUiControl() = default;
    ~OvUiControl() = default;

private:
    IEnsembleViewer* _viewer = nullptr;
    OvUiMediator* _mediator = nullptr;
};

// The document side: what it produces goes out on its own dispatcher.
class OvPresentationProcessor {
public:
    virtual ~OvPresentationProcessor() = default;
    virtual KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher() = 0;
};

class OvUiPickProcessor;

class OvUiPickable {
public:
    virtual ~OvUiPickable() = default;
    // Null when picking this item does nothing.
    virtual OvUiPickProcessor* pickProcessor() = 0;
};

class OvUiPickProcessor {
public:
    virtual ~OvUiPickProcessor() = default;
    // Acts on the pick set the pane filled.
    virtual bool processPicks() = 0;
    // Whether the processor answers picks made through a context menu; no
    // processor does.
    virtual bool processContextPicks() { return false; }
    virtual std::list<OvUiPickable*>& pickSet() = 0;
};

// One node of a tree a processor builds and a tree pane draws. A node owns
// its children: destroying it destroys them first.
class OvUiTreeNode : public OvUiPickable {
public:
    static constexpr std::uint32_t Expanded = 1;
    static constexpr std::uint32_t Selected = 2;
    static constexpr std::uint32_t LastChild = 8;

    OvUiTreeNode() = default;
    OvUiTreeNode(const OvUiTreeNode&) = delete;
    OvUiTreeNode& operator=(const OvUiTreeNode&) = delete;
    // Children are destroyed without recursion on the stack.
    ~OvUiTreeNode() override;

    OvUiPickProcessor* pickProcessor() override { return nullptr; }
    // The index-th image of the row, or null.
    virtual OvUiBitmap* image(std::uint32_t index) = 0;
    // The row's text, or null for none.
    virtual const wchar_t* label() = 0;
    virtual std::uint32_t& flags() { return _flags; }
    virtual std::int32_t& nodeX() { return _nodeX; }
    virtual std::int32_t& labelX() { return _labelX; }
    virtual OvUiTreeNode*& parent() { return _parent; }
    virtual std::vector<OvUiTreeNode*>& children() { return _children; }
    virtual std::uint32_t& imageCount() { return _imageCount; }
    // Deletes the node and its subtree; on null does nothing.
    static void destroy(OvUiTreeNode* node) noexcept;

private:
    std::int32_t _labelX = 0;
    std::int32_t _nodeX = 0;
    std::uint32_t _flags = 0;
    std::uint32_t _imageCount = 0;
    OvUiTreeNode* _parent = nullptr;
    std::vector<OvUiTreeNode*> _children;
};

// Bitmap `id` of a resource module as a record that owns its pixels; null
// for a missing resource or when memory runs out.
OvUiBitmap* LoadUiBitmap(HMODULE module, UINT id);

// What every concrete mediator shares: its dispatcher, its re-entrant lock,
// pairing by class names, and relaying.
class OvUiMediatorBase : public OvUiMediator {
public:
    KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher() override { return _dispatcher; }
    void registerHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& source) override;
    void unregisterHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& source) override;
    void lock() override { _lock.lock(); }
    void unlock() override { _lock.unlock(); }

protected:
    // The pane's class name is one of the names (the first tried first).
    static bool _named(OvUiControl* pane, std::initializer_list<const char*> names);
    // The handlers in registration order.
    virtual std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> _handlers() = 0;
    // The same message sent on to the pane; the pane's answer is this
    // handler's answer.
    template <class M>
    KVTApplicationFramework::KVTAppMessage::Response* _relay(M& message)
    {
        KVTApplicationFramework::KVTAppMessage::Response* response = nullptr;
        DispatchToHandlers(message, _dispatcher, &response);
        return response;
    }
    template <class M>
    void _send(M& message)
    {
        DispatchToHandlers(message, _dispatcher);
    }

private:
    KVTApplicationFramework::KVTAppMessageDispatcher _dispatcher;
    std::recursive_mutex _lock;
};

// A mediator's lock held for a scope.
class OvMediatorLock {
public:
    explicit OvMediatorLock(OvUiMediator* mediator) : _mediator(mediator)
    {
        if (_mediator != nullptr)
            _mediator->lock();
    }
    ~OvMediatorLock() { release(); }
    // Unlocks before the scope ends.
    void release() noexcept
    {
        if (_mediator != nullptr)
            _mediator->unlock();
        _mediator = nullptr;
    }
    OvMediatorLock(const OvMediatorLock&) = delete;
    OvMediatorLock& operator=(const OvMediatorLock&) = delete;

private:
    OvUiMediator* _mediator;
};

// The processor protocol: set the viewer, connect (mediators found by
// type, the object observer and the processor's own handlers registered,
// the viewer's events hooked), disconnect, and detach when the viewer
// unloads. Subclasses fill the steps.
class OvProcessorBase : public OvPresentationProcessor, public ViewerEventReceiver {
public:
    ~OvProcessorBase() override;
    KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher() override { return _dispatcher; }

    // Stores the viewer, connects and does the first work; answers whether
    // a mediator is known (a null viewer only answers).
    virtual bool setViewer(IEnsembleViewer* viewer);
    IEnsembleViewer* viewer() const noexcept { return _viewer; }
    IOvEnsembleViewer* ovViewer() const noexcept { return _ovViewer.get(); }

protected:
    // Finds the processor's mediators in the list where none is known yet.
    virtual void _findMediators(std::vector<OvUiMediator*>& list) = 0;
    virtual bool _mediatorKnown() const = 0;
    virtual void _forgetMediators() = 0;
    // Registers the mediators' handlers on this dispatcher, and off again.
    virtual void _registerMediators() = 0;
    virtual void _unregisterMediators() = 0;
    // ViewerEventReceiver bits.
    virtual std::uint32_t _hookedEvents() const = 0;
    // Whether the object observer hears what this processor sends, and its
    // handler of the observer's selection changes (null: none).
    virtual bool _followsObserver() const { return true; }
    virtual KVTApplicationFramework::KVTAppMessage::Handler* _selectionHandler() { return nullptr; }
    // Handlers of the processor on other dispatchers.
    virtual void _registerFurther() {}
    virtual void _unregisterFurther() {}
    // Whether disconnecting sends AppShutdownMessage first.
    virtual bool _shutdownOnDisconnect() const { return true; }
    virtual void _firstWork() {}
    // Clears what the processor holds (its panes clear too).
    virtual void _clearContent() {}

    // A member of the viewer's automation called by name (E_NOINTERFACE
    // without it), and the viewer's command state of one command set.
    HRESULT _callViewer(const wchar_t* name, WORD access, std::initializer_list<VARIANT> arguments, VARIANT* result);
    HRESULT _setCommandState(const wchar_t* command, LONG state);
    // The viewer's state word (0 when it hands out no record);
    // E_NOINTERFACE without its private interface, its failures as they come.
    HRESULT _viewerStateWord(std::uint32_t& word);
    // For a classic document: true, with the document's file name without
    // folder and extension.
    bool _classicDocumentTitle(std::wstring& title);

    void _connect();
    void _disconnect();
    // For OnUnloadItem "VIEWER": clear, disconnect, forget the mediators,
    // release the viewer's interface and forget the viewer.
    void _detach();
    // Destroying a processor: AppShutdownMessage, then disconnect, then the
    // viewer let go. The most derived destructor runs it first, while its
    // parts still live; once only.
    void _shutdown();

    KVTApplicationFramework::KVTAppMessageDispatcher _dispatcher;

private:
    IEnsembleViewer* _viewer = nullptr;
    KVTComPtr<IOvEnsembleViewer> _ovViewer;
    bool _shutDown = false;
};

} // namespace OvUiFramework
