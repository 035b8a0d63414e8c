#pragma once

// Stand-ins of the model presenter module's observables: a content element
// of a package's content, a defined-object instance of a section's object
// definitions and one read from a stored definition, and the registry the
// presenter looks observables up in. They hold what the real ones hold and
// are told apart by class.

#include "EnsembleViewer/ui/observable/Observable.h"

#include <set>

namespace KVTToolkit {
class KVTContentElement;
class KVTContentManager;
class KVTDefinedObjectInstance;
class KVTObjectDefinition;
} // namespace KVTToolkit

namespace ObjectFramework {

class ObservableContentElement : public ObservableContentItem {
public:
    ObservableContentElement(KVTToolkit::KVTContentManager* manager, KVTToolkit::KVTContentElement* element) noexcept;
    ~ObservableContentElement() override;
    KVTToolkit::KVTContentManager* contentManager() const noexcept { return _manager; }
    KVTToolkit::KVTContentElement* element() const noexcept { return _element; }

private:
    KVTToolkit::KVTContentManager* _manager;
    KVTToolkit::KVTContentElement* _element;
};

class ObservableLegacyInstance : public ObservableGraphics {
public:
    ObservableLegacyInstance(KVTToolkit::KVTDefinedObjectInstance* instance, const KVTCore::KVTString& resourceID);
    ~ObservableLegacyInstance() override;
    KVTToolkit::KVTDefinedObjectInstance* definedObjectInstance() const noexcept { return _instance; }

private:
    KVTToolkit::KVTDefinedObjectInstance* _instance;
};

// A legacy instance with the object definition it was read from; the
// definition stays its maker's.
class ObservableLegacyStoredInstance : public ObservableLegacyInstance {
public:
    ObservableLegacyStoredInstance(KVTToolkit::KVTDefinedObjectInstance* instance,
                                   KVTToolkit::KVTObjectDefinition* definition, const KVTCore::KVTString& resourceID);
    ~ObservableLegacyStoredInstance() override;
    KVTToolkit::KVTObjectDefinition* objectDefinition() const noexcept { return _definition; }

private:
    KVTToolkit::KVTObjectDefinition* _definition;
};

// The presenter's registered observables in lessThan order; it observes
// them and forgets one when it is deleted.
class OvObservableRegistry : public ObservableLookup, public KVTCore::KVTOwner {
public:
    OvObservableRegistry() = default;
    OvObservableRegistry(const OvObservableRegistry&) = delete;
    OvObservableRegistry& operator=(const OvObservableRegistry&) = delete;
    ~OvObservableRegistry() override;

    // False when an equal one is registered already.
    bool add(Observable* observable);
    void remove(Observable* observable);
    Observable* lookup(const Observable& observable) override;
    std::size_t size() const noexcept { return _registered.size(); }

    void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;

private:
    struct _Order {
        bool operator()(const Observable* a, const Observable* b) const { return a->lessThan(b); }
    };
    std::set<Observable*, _Order> _registered;
};

} // namespace ObjectFramework
