#pragma once

#include "kvt/package/XMLElementBuilder.h"
#include "kvt/package/reader/XMLCallback.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace KVTToolkit {

class KVTContentPresentation;
class KVTContentPresentationModelViewNode;
class KVTContentPresentationNode;
class KVTContentPresentationNodeContainer;
class KVTContentPresentationReferenceNode;
class KVTContentPresentationView;
class KVTModelSceneChangeHandler;
class KVTPackageReader;
class KVTPropertyReference;

// Turns a content presentation document into presentations, views,
// property references, node trees and model-scene changes. Each finished
// object goes to its provide hook (first through the filter, when one is
// set); a subclass keeps them. Objects of elements still open belong to the
// reader, which frees them when it is destroyed or reset.
class KVTContentPresentationReader : public KVTXMLCallback {
public:
    // Element kinds the reader builds.
    static constexpr std::uint8_t eVersionElement = 0x01;
    static constexpr std::uint8_t ePresentationElements = 0x02;
    static constexpr std::uint8_t eViewElements = 0x04;
    static constexpr std::uint8_t ePropertyReferenceElements = 0x08;
    static constexpr std::uint8_t eNodeElements = 0x10;
    static constexpr std::uint8_t eReferenceNodeElements = 0x20;
    static constexpr std::uint8_t eModelViewNodeElements = 0x40;
    static constexpr std::uint8_t eAllElements = 0xFF;

    KVTContentPresentationReader(KVTPackageReader* reader, std::uint8_t elementKinds);
    ~KVTContentPresentationReader() override;

    void setFilter(KVTContentPresentationReader* filter) noexcept { _filter = filter; }
    KVTContentPresentationReader* filter() const noexcept { return _filter; }
    // Null goes back to the reader's own builder. Not owned.
    void setElementBuilder(KVTXMLElementBuilder* builder) noexcept;
    // Frees what an unfinished document left and starts again at depth 0.
    void resetReader();

    // The package the document comes from; the handlers do not use it.
    KVTPackageReader* documentPackage() const noexcept { return _packageReader; }

    void notifyStartElement(const char* name, const char** attributes) override;
    void notifyEndElement(const char* name) override;
    void notifyStartNamespace(const char*, const char*) override {}
    void notifyEndNamespace(const char*) override {}
    void notifyCharacterData(const char*, std::int32_t) override {}

    virtual double provideVersion(double version) { return version; }
    virtual KVTContentPresentation* provideContentPresentation(KVTContentPresentation* presentation)
    {
        return presentation;
    }
    virtual KVTContentPresentationView* provideView(KVTContentPresentationView* view) { return view; }
    virtual KVTPropertyReference* providePropertyReference(KVTPropertyReference* reference)
    {
        return reference;
    }
    virtual KVTContentPresentationNode* provideNode(KVTContentPresentationNode* node) { return node; }
    virtual KVTContentPresentationReferenceNode*
    provideReferenceNode(KVTContentPresentationReferenceNode* node)
    {
        return node;
    }
    virtual KVTContentPresentationModelViewNode*
    provideSceneNode(KVTContentPresentationModelViewNode* node)
    {
        return node;
    }


protected:
    // Frees every object of an unfinished document. A subclass that indexes
    // provided objects calls this in its own destructor.
    void _discardUnfinished();

private:
    enum class Frame : std::uint8_t { Other, View, Node, ReferenceNode, ModelViewNode };

    void _startDeep(const char* name, const char** attributes);
    void _startSceneElement(const char* name, const char** attributes,
                            KVTContentPresentationModelViewNode& node);
    void _endNode(Frame frame);
    void _endDeep(const char* name);
    void _setChange(KVTModelSceneChangeHandler* change);
    void _notifyChange();
    KVTContentPresentationNode* _currentNode() const;
    KVTContentPresentationModelViewNode* _currentSceneNode() const;
    static void _discardNode(KVTContentPresentationNode* node);

    KVTPackageReader* _packageReader;
    KVTXMLElementBuilder _ownBuilder;
    KVTXMLElementBuilder* _builder = &_ownBuilder;
    std::uint8_t _elementKinds;
    KVTContentPresentationReader* _filter = nullptr;
    // Owned until provided and attached.
    KVTContentPresentation* _presentation = nullptr;
    KVTContentPresentationView* _view = nullptr;
    KVTPropertyReference* _propertyReference = nullptr;
    // The containers of the open "View" and node elements; the nodes on it
    // are the reader's until their element ends.
    std::vector<KVTContentPresentationNodeContainer*> _containers;
    // What each open element started.
    std::vector<Frame> _frames;
    // The open "CuttingPlane": the planes its count allows, filled as
    // "Plane" elements arrive.
    std::int32_t _planeLimit = 0;
    std::vector<float> _planes;
    // Owned until its scene accepts it.
    KVTModelSceneChangeHandler* _change = nullptr;
};

} // namespace KVTToolkit
