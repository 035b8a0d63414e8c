// A document whose elements are built into the package, content and
// presentation objects by name (nesting as the readers nest them), then
// written back in every form. Hostile attribute values, repeated and missing
// attributes, deep nesting and reference cycles must end in typed
// exceptions or output, never in a crash or a hang.
#include "kvt/package/Bookmark.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Instance.h"
#include "kvt/package/Interface.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/PropertySet.h"
#include "kvt/package/Resource.h"
#include "kvt/package/ResourceContainer.h"
#include "kvt/package/Source.h"
#include "kvt/package/Units.h"
#include "kvt/package/reader/XMLCallback.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationNode.h"
#include "kvt/presentation/PropertyReference.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/BufferOutputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/UUID.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

// Elements past this count build nothing, but notifyStartElement still pushes an empty frame for
// each, so start and end tags stay paired. The 20000th element is built, the 20001st is not.
constexpr std::size_t MaxElements = 20000;

// What an open element built, for the elements nested in it.
struct Frame {
    // These pointers own nothing: the objects belong to Builder's lists and containers, or to the
    // parent they were nested in. _build fills at most one field, and a frame with none tells
    // nested elements that they have no parent here.
    KVTPropertySet* set = nullptr;
    KVTResource* resource = nullptr;
    KVTObject* object = nullptr;
    KVTContentPresentationNode* node = nullptr;
    KVTContentPresentationView* view = nullptr;
    KVTContentPresentation* presentation = nullptr;
    bool bookmark = false;
};

// Turns parser events into objects, then writes them out. _build makes the object for a start tag
// and _open remembers it, so that tags nested inside can find their parent; ownership sits in the
// members declared at the end.
class Builder : public KVTXMLCallback {
public:
    void notifyStartElement(const char* name, const char** attributes) override
    {
        Frame frame;
        if (++_elements <= MaxElements) {
            try {
                frame = _build(name, attributes);
            } catch (const KVTException&) {
            }
        }
        // Pushed even when _build threw or was skipped: without it the matching end tag would pop
        // the parent's frame, and later siblings would attach to the wrong object. It comes after
        // _build, which needs the back of _open to be the enclosing element.
        _open.push_back(frame);
    }
    void notifyEndElement(const char*) override
    {
        if (!_open.empty())
            _open.pop_back();
    }
    void notifyStartNamespace(const char*, const char*) override {}
    void notifyEndNamespace(const char*) override {}
    void notifyCharacterData(const char*, std::int32_t) override {}

    // Call this after parsing. Each form gets its own stream and serializer, so the output of one
    // form does not carry over into the next.
    void writeAll()
    {
        KVTUUID identifiers;
        const std::uint32_t forms[] = {eManifest, eDescriptor | eLamina, eDescriptor | eCorpus,
                                       eContent, eSectionContent, eContentPresentation,
                                       eContentPresentation | eDescriptor | eData, 0};
        // The closing 0 is not an end mark: the range loop visits it too, as a form with no flag
        // set.
        for (std::uint32_t flags : forms) {
            KVTBufferOutputStream out(1024, 0);
            KVTXMLSerializer serializer(identifiers);
            serializer.attach(out);
            auto write = [&](KVTXMLSerializable& object) {
                try {
                    object.serializeXML(serializer, flags);
                } catch (const KVTException&) {
                }
                // A failed write may leave elements open; close them.
                while (serializer.depth() != 0)
                    serializer.endElement();
            };
            for (auto& set : _sets) {
                auto properties = set->propertiesSerializer();
                write(properties);
            }
            write(_resources.resourcesSerializer());
            for (auto& record : _records)
                write(*record);
            for (auto& instance : _instances)
                write(*instance);
            write(_presentations.containerSerializer());
            if (_bookmarks.empty() == false) {
                // take hands the tree to this unique_ptr, so it is freed at the end of the block,
                // while the sets, records and instances stay for the next form.
                std::unique_ptr<KVTBookmark> tree(_bookmarks.take());
                if (tree)
                    write(*tree);
            }
            serializer.detach();
        }
    }

private:
    // Removes at most one prefix and returns a pointer into the same text: "corpus:View" gives
    // "View", while "kvt:Data:Node" gives "Data:Node", which _build does not know.
    static const char* strip(const char* name)
    {
        for (const char* prefix : {"kvt:", "lamina:", "corpus:", "Data:", "eCommon:"})
            if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
                return name + std::strlen(prefix);
        return name;
    }

    // The pointer goes into the vector's storage, so it holds only until _open is pushed or
    // popped; neither happens while _build runs.
    Frame* parent() { return _open.empty() ? nullptr : &_open.back(); }

    template <class Member>
    bool openFrame(Member member) const
    {
        for (const Frame& frame : _open)
            if (frame.*member)
                return true;
        return false;
    }

    // Takes ownership of the set: an enclosing set receives it, otherwise _sets keeps it. With A
    // enclosing B, A holds B and B references A, so two sets are already enough for a cycle.
    KVTPropertySet* _adoptSet(KVTPropertySet* set)
    {
        Frame* up = parent();
        if (up && up->set)
            up->set->addPropertySet(set);
        else
            _sets.emplace_back(set);
        // Every set also references the one read before it: cycles appear.
        if (_lastSet && _lastSet != set)
            set->referencePropertySet(_lastSet);
        _lastSet = set;
        return set;
    }

    template <class Element>
    Frame _element(const char** attributes)
    {
        // Until parsing succeeds the element belongs to the unique_ptr, so a throw frees it before
        // _sets or _lastSet has seen it. The unresolved list is dropped on return; nothing here
        // resolves it.
        std::unique_ptr<Element> element(new Element);
        tUnresolvedList unresolved;
        element->parseAttributeList(attributes, unresolved);
        Frame frame;
        frame.set = _adoptSet(element.release());
        return frame;
    }

    // The empty frame means a record is no parent: a Property directly inside a Paper finds
    // neither set nor resource and is freed.
    template <class Record>
    Frame _record(const char** attributes)
    {
        std::unique_ptr<Record> record(new Record);
        record->parseAttributeList(attributes);
        _records.emplace_back(record.release());
        return Frame();
    }

    template <class Kind>
    Frame _resource(const char** attributes)
    {
        std::unique_ptr<Kind> resource(new Kind(nullptr));
        resource->parseAttributeList(attributes);
        Frame frame;
        frame.resource = resource.get();
        Frame* up = parent();
        KVTResource* parentResource = up ? up->resource : nullptr;
        // An open resource must survive: nested ones never replace.
        const bool replace = !openFrame(&Frame::resource);
        // addResource takes over the new resource and returns the one it displaced, which is then
        // deleted. A frame still pointing to that one would dangle, so replace is true only when
        // no resource is open at any depth.
        KVTResource* replaced = _resources.addResource(resource.release(), true, replace,
                                                       replace, parentResource);
        delete replaced;
        return frame;
    }

    template <class Kind>
    Frame _node(const char** attributes)
    {
        std::unique_ptr<Kind> node(new Kind);
        node->parseAttributeList(attributes);
        Frame frame;
        frame.node = node.get();
        // Into the nearest open node or view: none of its children is open,
        // so a replacement by id never deletes an open frame's node.
        for (auto it = _open.rbegin(); it != _open.rend(); ++it) {
            // Frames with neither field are passed over: for a Node inside Properties inside a
            // View, the search skips the Properties frame and adds the node to the view.
            if (it->node) {
                it->node->addChildNode(node.release());
                return frame;
            }
            if (it->view) {
                it->view->addNode(node.release());
                return frame;
            }
        }
        _orphanNodes.addNode(node.release());
        return frame;
    }

    Frame _build(const char* qualified, const char** attributes)
    {
        const std::string name = strip(qualified);
        Frame* up = parent();
        if (name == "Properties")
            return _element<KVTPropertySet>(attributes);
        if (name == "Class")
            return _element<KVTClass>(attributes);
        if (name == "Feature")
            return _element<KVTFeature>(attributes);
        if (name == "Entity") {
            Frame frame = _element<KVTEntity>(attributes);
            // The cast holds because _element<KVTEntity> has just made this set. The previous
            // entity becomes a child even when it encloses this one.
            KVTEntity* entity = static_cast<KVTEntity*>(frame.set);
            if (_lastEntity)
                entity->addChildEntity(_lastEntity); // and cycles of entities
            _lastEntity = entity;
            return frame;
        }
        if (name == "Group")
            return _element<KVTGroup>(attributes);
        if (name == "Object") {
            std::unique_ptr<KVTObject> object(new KVTObject);
            tUnresolvedList unresolved;
            object->parseAttributeList(attributes, unresolved);
            object->setEntity(_lastEntity);
            Frame frame;
            frame.object = object.get();
            // The parent gets a plain pointer; _objects owns the objects of every depth in one
            // flat list.
            if (up && up->object)
                up->object->addChildObject(object.get());
            _objects.emplace_back(object.release());
            if (up && up->object)
                return frame;
            _topObjects.push_back(frame.object);
            return frame;
        }
        if (name == "Property") {
            std::unique_ptr<KVTProperty> property(new KVTProperty);
            property->parseAttributeList(attributes);
            if (up && up->set)
                up->set->addProperty(property.release(), true);
            else if (up && up->resource)
                up->resource->addProperty(property.release(), true);
            return Frame();
        }
        if (name == "Resource")
            return _resource<KVTResource>(attributes);
        if (name == "GraphicResource")
            return _resource<KVTGraphicResource>(attributes);
        if (name == "ImageResource")
            return _resource<KVTImageResource>(attributes);
        if (name == "FontResource")
            return _resource<KVTFontResource>(attributes);
        if (name == "Paper")
            return _record<KVTPaper>(attributes);
        if (name == "Source")
            return _record<KVTSource>(attributes);
        if (name == "Units")
            return _record<KVTUnits>(attributes);
        if (name == "Interface")
            return _record<KVTInterface>(attributes);
        if (name == "Instance") {
            std::unique_ptr<KVTInstance> instance(new KVTInstance);
            instance->parseAttributeList(attributes);
            // The instance points to the object read last, which need not enclose it; before the
            // first object it is left without a renderable.
            if (!_objects.empty())
                instance->setRenderable(_objects.back().get());
            _instances.emplace_back(instance.release());
            return Frame();
        }
        if (name == "Bookmark") {
            std::unique_ptr<KVTBookmark> bookmark(new KVTBookmark);
            bookmark->parseAttributeList(attributes);
            Frame frame;
            frame.bookmark = true;
            // Depth counted from the first bookmark element still open.
            std::size_t depth = 1;
            // Counts only an unbroken run: a Bookmark straight inside two others gets depth 3, but
            // one inside Properties inside a Bookmark gets depth 1 and goes to begin.
            for (auto it = _open.rbegin(); it != _open.rend() && it->bookmark; ++it)
                ++depth;
            if (depth == 1)
                _bookmarks.begin(bookmark.release());
            else
                _bookmarks.nest(depth, bookmark.release());
            return frame;
        }
        // Inside an open presentation this test fails and the name runs on to the final return, so
        // a nested Presentation builds nothing. View is guarded in the same way.
        if (name == "Presentation" && !openFrame(&Frame::presentation)) {
            std::unique_ptr<KVTContentPresentation> presentation(new KVTContentPresentation);
            presentation->parseAttributeList(attributes);
            Frame frame;
            frame.presentation = presentation.get();
            _presentations.addPresentation(presentation.release());
            return frame;
        }
        if (name == "View" && !openFrame(&Frame::view)) {
            std::unique_ptr<KVTContentPresentationView> view(new KVTContentPresentationView);
            view->parseAttributeList(attributes);
            Frame frame;
            frame.view = view.get();
            if (up && up->presentation)
                up->presentation->addView(view.release());
            else
                _orphanViews.addView(view.release());
            return frame;
        }
        if (name == "Node")
            return _node<KVTContentPresentationNode>(attributes);
        if (name == "ReferenceNode")
            return _node<KVTContentPresentationReferenceNode>(attributes);
        if (name == "PropertyReference") {
            std::unique_ptr<KVTPropertyReference> reference(new KVTPropertyReference);
            reference->parseAttributeList(attributes);
            if (up && up->view)
                up->view->addPropertyReference(reference.release());
            return Frame();
        }
        return Frame();
    }

    std::vector<Frame> _open;
    std::size_t _elements = 0;
    // Declared first, destroyed last: objects and sets refer to each other.
    std::vector<std::unique_ptr<KVTObject>> _objects;
    std::vector<KVTObject*> _topObjects;
    std::vector<std::unique_ptr<KVTPropertySet>> _sets;
    KVTPropertySet* _lastSet = nullptr;
    KVTEntity* _lastEntity = nullptr;
    std::vector<std::unique_ptr<KVTXMLSerializable>> _records;
    // Destroyed before _objects, since members go in reverse order of declaration, so no instance
    // outlives the object it was given.
    std::vector<std::unique_ptr<KVTInstance>> _instances;
    KVTResourceContainer _resources;
    KVTBookmarkStack _bookmarks;
    KVTContentPresentationContainer _presentations;
    KVTContentPresentationViewContainer _orphanViews;
    KVTContentPresentationNodeContainer _orphanNodes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Builder builder;
    KVTBufferInputStream stream(data, size);
    // A parse that throws part way leaves the objects built so far, and writeAll still writes
    // them. Frames left open do not matter, as writeAll does not read _open.
    try {
        KVTXMLParseLoop::parse(builder, stream, false);
    } catch (const KVTException&) {
    }
    builder.writeAll();
    return 0;
}
