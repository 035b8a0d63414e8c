/*
 * Implements the observable wrappers, two filters that drop graphics from a set, and the collector
 * that keeps property copies. Ordering is delegated to ObservableUtility, so a set or lookup built
 * on lessThan treats all kinds by one rule.
 */
#include "EnsembleViewer/ui/observable/Observable.h"

#include "EnsembleViewer/ui/observable/ObservableUtility.h"

namespace ObjectFramework {

// Each class tells the observers first thing: they may still look at the
// whole object.
Observable::~Observable() { _notifyOwnersOfDeletion(); }

bool Observable::lessThan(const Observable* other) const { return ObservableUtility().lessThan(this, other); }

ObservableContentItem::~ObservableContentItem() { _notifyOwnersOfDeletion(); }

ObservableGraphics::ObservableGraphics(const KVTCore::KVTString& resourceID) : _resourceID(resourceID) {}

ObservableGraphics::~ObservableGraphics() { _notifyOwnersOfDeletion(); }

ObservableInstance::ObservableInstance(KVTToolkit::KVTInstance* instance, std::uint32_t libraryItem,
                                       const KVTCore::KVTString& resourceID)
    : ObservableGraphics(resourceID), ObservableContentLibraryItem(libraryItem), _instance(instance)
{
}

ObservableInstance::~ObservableInstance() { _notifyOwnersOfDeletion(); }

// The zero library item and the empty resource id play no part in the ordering: two instance
// observables are compared by their KVTInstance alone.
ObservableInstanceSurrogate::ObservableInstanceSurrogate(KVTToolkit::KVTInstance* instance)
    : ObservableInstance(instance, 0, KVTCore::KVTString())
{
}

ObservableInstanceSurrogate::~ObservableInstanceSurrogate() { _notifyOwnersOfDeletion(); }

void CollectNonGraphicsObservables(const ObservableSet& source, ObservableSet& destination)
{
    // The end position is only a hint. It makes inserts cheap when the ascending source values
    // land behind what destination holds, and the result is right in any case.
    for (Observable* observable : source)
        if (dynamic_cast<ObservableGraphics*>(observable) == nullptr)
            destination.insert(destination.end(), observable);
}

void CollectNonGraphicsObservables(const ObjectHandleSet& source, ObjectHandleSet& destination)
{
    // The cast reads the object behind the handle, so each one must still be alive here.
    for (ObjectHandle handle : source)
        if (dynamic_cast<ObservableGraphics*>(OvObservable(handle)) == nullptr)
            destination.insert(destination.end(), handle);
}

PropertiesCollector::PropertiesCollector() = default;
PropertiesCollector::~PropertiesCollector() = default;

void PropertiesCollector::add(const KVTToolkit::KVTProperty& property)
{
    _properties.push_back(property);
    // Stores a position, not a pointer, because the vector may move its elements as it grows. If
    // one pair arrives at positions 0 and 2, try_emplace leaves 0 in place and find returns that
    // copy.
    _index[property.category()].try_emplace(property.name(), _properties.size() - 1);
}

const KVTToolkit::KVTProperty* PropertiesCollector::find(const KVTCore::KVTString& name,
                                                         const KVTCore::KVTString& category) const
{
    auto names = _index.find(category);
    if (names == _index.end())
        return nullptr;
    auto position = names->second.find(name);
    if (position == names->second.end())
        return nullptr;
    // Points into the vector, so a later add may invalidate it.
    return &_properties.at(position->second);
}

} // namespace ObjectFramework
