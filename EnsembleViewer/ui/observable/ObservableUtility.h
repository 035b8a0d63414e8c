#pragma once

// What every processor does with observables: orders them, walks the content
// model from one to what lies behind it (renderables, instances, graphics,
// resource ids, node numbers, properties), finds its name and attaches
// properties to it. Stateless; built on the stack for each use. Observables
// of a kind an operation does not serve are passed over.

#include "EnsembleViewer/ui/observable/Observable.h"

#include <cstdint>
#include <vector>

namespace KVTToolkit {
class KVTContent;
class KVTContentElement;
class KVTProperty;
class KVTSection;
} // namespace KVTToolkit

namespace ObjectFramework {

class ObservableUtility {
public:
    ObservableUtility() = default;
    virtual ~ObservableUtility() = default;

    // Legacy instances by their defined-object instance, content elements by
    // identifier when the identifiers are of equal length, instances by
    // identifier likewise, anything else by address.
    virtual bool lessThan(const Observable* a, const Observable* b) const;
    // The objects and features behind a content element, in its manager's
    // primary content; an instance's renderable.
    virtual void gatherRenderables(Observable* observable, ObservableRenderableProvider& provider) const;
    // The registered graphics that show the observable.
    virtual void gatherGraphics(Observable* observable, ObservableLookup& lookup,
                                ObservableGraphicsProvider& provider, KVTToolkit::KVTSection* section) const;
    virtual void gatherProperties(Observable* observable, ObservablePropertiesProvider& provider) const;
    // The ids of the graphics resources that draw the observable.
    virtual void gatherResourceIDs(Observable* observable, ObservableLookup& lookup,
                                   ObservableResourceIDProvider& provider, KVTToolkit::KVTSection* section) const;
    // The placed instances of the observable in the section's content
    // definitions; a content not loaded yet is loaded.
    virtual void gatherInstances(Observable* observable, ObservableInstanceProvider& provider,
                                 KVTToolkit::KVTSection* section) const;
    // The graphics node numbers of the instances, else of a legacy
    // instance's "nodes" text.
    virtual void gatherGraphicsIDs(Observable* observable, ObservableGraphicsIDProvider& provider,
                                   KVTToolkit::KVTSection* section) const;
    // The first non-empty value of a property named "name", "_name" or
    // "Name"; a null sink does nothing.
    virtual void findName(Observable* observable, ObservableNameSink* sink) const;
    // Adds the property to the container behind the observable; for other
    // observables nothing happens and the property stays the caller's.
    virtual void attachProperty(Observable* observable, KVTToolkit::KVTProperty* property, bool own) const;

    // The instances of one element in one content, under one section's
    // resource id. Each group is walked once.
    static void GatherElementInstances(KVTToolkit::KVTContentElement* element, KVTToolkit::KVTContent& content,
                                       const KVTCore::KVTString& resourceObjectId,
                                       ObservableInstanceProvider& provider);
    // The numbers of a "nodes" text: the first token ends at a space, later
    // ones at a space, comma, tab or line feed; empty tokens are skipped.
    // Each is a decimal number saturated to 32 bits, 0 without digits.
    static std::vector<std::int32_t> SplitNodes(const KVTCore::KVTString& nodes);
};

} // namespace ObjectFramework
