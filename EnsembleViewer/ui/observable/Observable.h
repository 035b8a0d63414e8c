#pragma once

// The wrappers behind object handles: small objects that stand for one thing
// a user can see and pick in a model (a content element, a placed instance,
// a defined-object instance), and the collectors that gatherings fill. An
// object handle is the address of an Observable; the observer only compares
// handles, the utility looks behind them.

#include "EnsembleViewer/shell/Handles.h"
#include "kvt/package/Property.h"
#include "kvtcore/Owner.h"
#include "kvtcore/String.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace KVTToolkit {
class KVTInstance;
class KVTRenderable;
} // namespace KVTToolkit

namespace ObjectFramework {

// One pickable thing. Owned by whoever made it; observers that registered
// with it are told when it goes.
class Observable : public KVTCore::KVTOwnable {
public:
    Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;
    ~Observable() override;
    // The order of ObservableUtility::lessThan, for every kind alike.
    virtual bool lessThan(const Observable* other) const;
};

class ObservableContentItem : public Observable {
public:
    ~ObservableContentItem() override;
};

// Something drawn by one graphics resource.
class ObservableGraphics : public ObservableContentItem {
public:
    explicit ObservableGraphics(const KVTCore::KVTString& resourceID);
    ~ObservableGraphics() override;
    // The object id of the graphics resource that draws it.
    const KVTCore::KVTString& resourceID() const noexcept { return _resourceID; }

private:
    KVTCore::KVTString _resourceID;
};

// An entry of the model's content library.
class ObservableContentLibraryItem {
public:
    explicit ObservableContentLibraryItem(std::uint32_t libraryItem) noexcept : _libraryItem(libraryItem) {}
    virtual ~ObservableContentLibraryItem() = default;
    std::uint32_t libraryItem() const noexcept { return _libraryItem; }

private:
    std::uint32_t _libraryItem;
};

// A placed instance of a renderable.
class ObservableInstance : public ObservableGraphics, public ObservableContentLibraryItem {
public:
    ObservableInstance(KVTToolkit::KVTInstance* instance, std::uint32_t libraryItem,
                       const KVTCore::KVTString& resourceID);
    ~ObservableInstance() override;
    KVTToolkit::KVTInstance* instance() const noexcept { return _instance; }

private:
    KVTToolkit::KVTInstance* _instance;
};

// An instance alone, to find the registered observable of that instance.
class ObservableInstanceSurrogate : public ObservableInstance {
public:
    explicit ObservableInstanceSurrogate(KVTToolkit::KVTInstance* instance);
    ~ObservableInstanceSurrogate() override;
};

// Handles are addresses of observables.
inline ObjectHandle OvObjectHandle(const Observable* observable) noexcept
{
    return reinterpret_cast<ObjectHandle>(observable);
}
inline Observable* OvObservable(ObjectHandle handle) noexcept { return reinterpret_cast<Observable*>(handle); }

using ObservableSet = std::set<Observable*>;

// Inserts into destination every observable of source that is not graphics.
void CollectNonGraphicsObservables(const ObservableSet& source, ObservableSet& destination);
// The same over handles; each handle must be the address of an observable.
void CollectNonGraphicsObservables(const ObjectHandleSet& source, ObjectHandleSet& destination);

// What the gatherings hand their findings to, one value at a time. Never
// deleted through these bases.
class ObservableResourceIDProvider {
public:
    virtual void add(const KVTCore::KVTString& resourceID) = 0;

protected:
    ~ObservableResourceIDProvider() = default;
};

class ObservableGraphicsIDProvider {
public:
    virtual void add(std::int32_t node) = 0;

protected:
    ~ObservableGraphicsIDProvider() = default;
};

class ObservableGraphicsProvider {
public:
    virtual void add(ObservableGraphics* graphics) = 0;

protected:
    ~ObservableGraphicsProvider() = default;
};

class ObservableInstanceProvider {
public:
    virtual void add(KVTToolkit::KVTInstance* instance) = 0;

protected:
    ~ObservableInstanceProvider() = default;
};

class ObservableRenderableProvider {
public:
    virtual void add(KVTToolkit::KVTRenderable* renderable) = 0;

protected:
    ~ObservableRenderableProvider() = default;
};

class ObservablePropertiesProvider {
public:
    // The provider keeps a copy if it keeps anything.
    virtual void add(const KVTToolkit::KVTProperty& property) = 0;

protected:
    ~ObservablePropertiesProvider() = default;
};

// Where findName puts the name it found.
class ObservableNameSink {
public:
    virtual void add(const KVTCore::KVTString& name) = 0;

protected:
    ~ObservableNameSink() = default;
};

// Finds the observable registered for one equal to the one asked (equal:
// neither orders before the other); null when none is registered.
class ObservableLookup {
public:
    virtual Observable* lookup(const Observable& observable) = 0;

protected:
    ~ObservableLookup() = default;
};

// A provider that keeps what it gets in arrival order. Built on the stack
// for one gathering.
template <class Provider, class Value, class Stored = Value>
class ObservableListCollector : public Provider {
public:
    void add(Value value) override { _values.push_back(value); }
    // Drops every value equal to the one before it; the list is not sorted.
    void unique() { _values.erase(std::unique(_values.begin(), _values.end()), _values.end()); }

    const std::vector<Stored>& values() const noexcept { return _values; }
    std::size_t size() const noexcept { return _values.size(); }
    bool empty() const noexcept { return _values.empty(); }
    auto begin() const noexcept { return _values.begin(); }
    auto end() const noexcept { return _values.end(); }

private:
    std::vector<Stored> _values;
};

using ResourceIDCollector =
    ObservableListCollector<ObservableResourceIDProvider, const KVTCore::KVTString&, KVTCore::KVTString>;
using GraphicsIDCollector = ObservableListCollector<ObservableGraphicsIDProvider, std::int32_t>;
using GraphicsCollector = ObservableListCollector<ObservableGraphicsProvider, ObservableGraphics*>;
using InstanceCollector = ObservableListCollector<ObservableInstanceProvider, KVTToolkit::KVTInstance*>;
using RenderableCollector = ObservableListCollector<ObservableRenderableProvider, KVTToolkit::KVTRenderable*>;

// Copies of properties in arrival order, found by (category, name): the
// first property of a pair is the one found, later ones are kept as well.
class PropertiesCollector : public ObservablePropertiesProvider {
public:
    PropertiesCollector();
    PropertiesCollector(const PropertiesCollector&) = delete;
    PropertiesCollector& operator=(const PropertiesCollector&) = delete;
    ~PropertiesCollector();

    void add(const KVTToolkit::KVTProperty& property) override;
    // The kept copy, or null.
    const KVTToolkit::KVTProperty* find(const KVTCore::KVTString& name, const KVTCore::KVTString& category) const;

    const std::vector<KVTToolkit::KVTProperty>& properties() const noexcept { return _properties; }

private:
    std::vector<KVTToolkit::KVTProperty> _properties;
    std::map<KVTCore::KVTString, std::map<KVTCore::KVTString, std::size_t>> _index;
};

} // namespace ObjectFramework
