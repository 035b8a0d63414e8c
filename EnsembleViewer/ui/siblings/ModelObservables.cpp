/*
 * Ties observables to a registry that indexes them by raw pointer without owning them. Adding one
 * also makes the registry its observer, and removing one ends both. When an observable is
 * destroyed, its destructor notifies its owners and the registry drops the pointer.
 */
#include "EnsembleViewer/ui/siblings/ModelObservables.h"

#include <algorithm>

namespace ObjectFramework {

ObservableContentElement::ObservableContentElement(KVTToolkit::KVTContentManager* manager,
                                                   KVTToolkit::KVTContentElement* element) noexcept
    : _manager(manager), _element(element)
{
}

ObservableContentElement::~ObservableContentElement() { _notifyOwnersOfDeletion(); }

ObservableLegacyInstance::ObservableLegacyInstance(KVTToolkit::KVTDefinedObjectInstance* instance,
                                                   const KVTCore::KVTString& resourceID)
    : ObservableGraphics(resourceID), _instance(instance)
{
}

ObservableLegacyInstance::~ObservableLegacyInstance() { _notifyOwnersOfDeletion(); }

ObservableLegacyStoredInstance::ObservableLegacyStoredInstance(KVTToolkit::KVTDefinedObjectInstance* instance,
                                                               KVTToolkit::KVTObjectDefinition* definition,
                                                               const KVTCore::KVTString& resourceID)
    : ObservableLegacyInstance(instance, resourceID), _definition(definition)
{
}

// This body runs before the base class's destructor, which notifies again; the registry takes the
// repeat quietly because it erases only what it still finds.
ObservableLegacyStoredInstance::~ObservableLegacyStoredInstance() { _notifyOwnersOfDeletion(); }

OvObservableRegistry::~OvObservableRegistry()
{
    for (Observable* observable : _registered)
        observable->removeObserver(*this);
}

bool OvObservableRegistry::add(Observable* observable)
{
    // Null is turned away first because the set's order dereferences both pointers. An equal but
    // different object is refused too, and is then not observed.
    if (observable == nullptr || !_registered.insert(observable).second)
        return false;
    observable->addObserver(*this);
    return true;
}

void OvObservableRegistry::remove(Observable* observable)
{
    // By address: the order may not find an object that is half gone.
    auto found = std::find(_registered.begin(), _registered.end(), observable);
    if (found == _registered.end())
        return;
    _registered.erase(found);
    observable->removeObserver(*this);
}

Observable* OvObservableRegistry::lookup(const Observable& observable)
{
    // The search goes by lessThan, so the result may be a different object from the argument.
    auto found = _registered.find(const_cast<Observable*>(&observable));
    return found != _registered.end() ? *found : nullptr;
}

void OvObservableRegistry::notifyOwnableDeletion(KVTCore::KVTOwnable& ownable)
{
    // Compares addresses instead of calling lessThan, since the object is already being destroyed.
    auto found = std::find_if(_registered.begin(), _registered.end(),
                              [&](Observable* each) { return static_cast<KVTCore::KVTOwnable*>(each) == &ownable; });
    if (found != _registered.end())
        _registered.erase(found);
}

} // namespace ObjectFramework
