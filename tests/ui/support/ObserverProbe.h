/*
 * Turns the changed messages of a dispatcher into records that a test can compare or print. The
 * probe registers itself for seven message types when it is built and unregisters when it is
 * destroyed. Its handlers fill in a change and pass it to one recording step, which stores it and
 * then calls the test's callback, still inside the dispatch. The callback may therefore cause
 * further changes, which are recorded after the one that led to them.
 */
#pragma once

// A listener on an observer's dispatcher that writes down every changed
// message, with copies of the sets it carried, and may act on each one
// while it is being dispatched.

#include "EnsembleViewer/shell/ModuleMessages.h"
#include "kvtapp/MessageDispatcher.h"

#include <functional>
#include <string>
#include <vector>

namespace KVTTest {

// One record serves the different kinds of message, so fields that a message does not carry keep
// their defaults: a color change has on false and an empty selection.
struct ObserverChange {
    // "selection", "transparency", "visibility", "color", "matrix",
    // "texture", "variation".
    std::string message;
    // selected, transparent or visible.
    bool on = false;
    ObjectFramework::ObjectHandleSet selection;
    ObjectFramework::ObjectHandleSet objects;
    ObjectFramework::ViewHandle view = 0;
    bool flag = false;
    // Set for the color, matrix, texture and variation changes and null for the others. It is
    // compared by address, not by value.
    const ObjectFramework::OvObjectStateAttribute* attribute = nullptr;
    // The live sets the message pointed at.
    const ObjectFramework::ObjectHandleSet* objectsSent = nullptr;
    const ObjectFramework::ObjectHandleSet* selectionSent = nullptr;

    // The two sent pointers are left out on purpose of equality: records match when their sets
    // hold the same handles, wherever the live sets were. A test that cares which set was sent has
    // to compare the pointers itself.
    bool operator==(const ObserverChange& other) const
    {
        return message == other.message && on == other.on && selection == other.selection &&
               objects == other.objects && view == other.view && flag == other.flag &&
               attribute == other.attribute;
    }

    // Builds an expected record to compare with. Its sent pointers stay null, which equality does
    // not look at.
    static ObserverChange Selection(bool selected, const ObjectFramework::ObjectHandleSet& selection,
                                    const ObjectFramework::ObjectHandleSet& objects, ObjectFramework::ViewHandle view,
                                    bool flag)
    {
        return ObserverChange{.message = "selection", .on = selected, .selection = selection, .objects = objects,
                              .view = view, .flag = flag};
    }

    static std::string Set(const ObjectFramework::ObjectHandleSet& set)
    {
        std::string text = "{";
        // The text starts as the opening brace with size 1, so the first handle gets no comma. For
        // 2 and 3 it grows from "{" to "{2" to "{2,3", and an empty set gives "{}".
        for (ObjectFramework::ObjectHandle handle : set)
            text += (text.size() > 1 ? "," : "") + std::to_string(handle);
        return text + "}";
    }
    // "selection false {2,3} {1} 0 true", "hidden {1} 5" and the like.
    std::string text() const
    {
        // The on value is printed for every kind of message, so a color change of object 4 in view
        // 0 reads "color false {4} 0". The attribute is not printed, so two changes that differ
        // only in it give the same line.
        std::string line = message + (on ? " true " : " false ");
        if (message == "selection")
            line += Set(selection) + " ";
        line += Set(objects) + " " + std::to_string(view);
        if (message == "selection")
            line += flag ? " true" : " false";
        return line;
    }
};

class ObserverProbe : public ObjectsSelectionChangedMessage::Handler,
                      public ObjectsTransparencyChangedMessage::Handler,
                      public ObjectsVisibilityChangedMessage::Handler,
                      public ObjectColorChangedMessage::Handler,
                      public ObjectMatrixChangedMessage::Handler,
                      public ObjectTextureMatrixChangedMessage::Handler,
                      public ObjectGeometricVariationChangedMessage::Handler {
public:
    using Response = KVTApplicationFramework::KVTAppMessage::Response;

    // The dispatcher is held by reference and used again in the destructor, so it has to outlive
    // the probe.
    explicit ObserverProbe(KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher) : _dispatcher(dispatcher)
    {
        // The casts pick the handler base that is meant, since the probe has seven of them. The
        // destructor has to pass the same seven, or the dispatcher would keep a pointer into a
        // dead probe.
        _dispatcher.registerMessageHandler(static_cast<ObjectsSelectionChangedMessage::Handler*>(this));
        _dispatcher.registerMessageHandler(static_cast<ObjectsTransparencyChangedMessage::Handler*>(this));
        _dispatcher.registerMessageHandler(static_cast<ObjectsVisibilityChangedMessage::Handler*>(this));
        _dispatcher.registerMessageHandler(static_cast<ObjectColorChangedMessage::Handler*>(this));
        _dispatcher.registerMessageHandler(static_cast<ObjectMatrixChangedMessage::Handler*>(this));
        _dispatcher.registerMessageHandler(static_cast<ObjectTextureMatrixChangedMessage::Handler*>(this));
        _dispatcher.registerMessageHandler(static_cast<ObjectGeometricVariationChangedMessage::Handler*>(this));
    }
    // A copy would not be registered, yet its destructor would still unregister, so copying is
    // ruled out.
    ObserverProbe(const ObserverProbe&) = delete;
    ObserverProbe& operator=(const ObserverProbe&) = delete;
    ~ObserverProbe() override
    {
        _dispatcher.unregisterMessageHandler(static_cast<ObjectsSelectionChangedMessage::Handler*>(this));
        _dispatcher.unregisterMessageHandler(static_cast<ObjectsTransparencyChangedMessage::Handler*>(this));
        _dispatcher.unregisterMessageHandler(static_cast<ObjectsVisibilityChangedMessage::Handler*>(this));
        _dispatcher.unregisterMessageHandler(static_cast<ObjectColorChangedMessage::Handler*>(this));
        _dispatcher.unregisterMessageHandler(static_cast<ObjectMatrixChangedMessage::Handler*>(this));
        _dispatcher.unregisterMessageHandler(static_cast<ObjectTextureMatrixChangedMessage::Handler*>(this));
        _dispatcher.unregisterMessageHandler(static_cast<ObjectGeometricVariationChangedMessage::Handler*>(this));
    }

    std::vector<ObserverChange> changes;
    // Called with each change once it is written down, inside the dispatch.
    std::function<void(const ObserverChange&)> onChange;

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const ObserverChange& change : changes)
            out.push_back(change.text());
        return out;
    }
    // Empties the records only; the registrations and the callback stay, so recording goes on with
    // the next message.
    void clear() { changes.clear(); }

    Response* handle(ObjectsSelectionChangedMessage& message) override
    {
        ObserverChange change;
        change.message = "selection";
        change.on = message.selected();
        // The sets are copied because the message only points at them and their contents may
        // change after the dispatch. Both pointers are read without a check, so the message must
        // carry both sets.
        change.selection = *message.selection();
        change.objects = *message.objects();
        change.view = message.view();
        change.flag = message.flag();
        change.objectsSent = message.objects();
        change.selectionSent = message.selection();
        return _record(std::move(change));
    }
    Response* handle(ObjectsTransparencyChangedMessage& message) override
    {
        return _set("transparency", message.transparent(), message);
    }
    Response* handle(ObjectsVisibilityChangedMessage& message) override
    {
        return _set("visibility", message.visible(), message);
    }
    Response* handle(ObjectColorChangedMessage& message) override { return _value("color", message); }
    Response* handle(ObjectMatrixChangedMessage& message) override { return _value("matrix", message); }
    Response* handle(ObjectTextureMatrixChangedMessage& message) override { return _value("texture", message); }
    Response* handle(ObjectGeometricVariationChangedMessage& message) override
    {
        return _value("variation", message);
    }

private:
    // Shared by the messages that carry a state and a set of objects but no selection.
    template <class M>
    Response* _set(const char* name, bool on, M& message)
    {
        ObserverChange change;
        change.message = name;
        change.on = on;
        change.objects = *message.objects();
        change.view = message.view();
        change.objectsSent = message.objects();
        return _record(std::move(change));
    }
    template <class M>
    Response* _value(const char* name, M& message)
    {
        ObserverChange change;
        change.message = name;
        change.attribute = message.attribute();
        // The single object becomes a set of one, so these records compare and print like those
        // with many objects.
        change.objects = {message.object()};
        change.view = message.view();
        return _record(std::move(change));
    }
    Response* _record(ObserverChange change)
    {
        // Stored before the callback runs, so changes that the callback sets off come later in the
        // list than their cause.
        changes.push_back(std::move(change));
        if (onChange) {
            // The callback gets a copy because it may lead back into this method or call clear.
            // Either can invalidate a reference into the vector while the callback is still
            // reading it.
            const ObserverChange copy = changes.back();
            onChange(copy);
        }
        // A null response means that the probe listens without answering, so it adds no result to
        // the dispatch.
        return nullptr;
    }

    KVTApplicationFramework::KVTAppMessageDispatcher& _dispatcher;
};

} // namespace KVTTest
