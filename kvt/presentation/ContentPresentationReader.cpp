// Turns the start and end events of an XML document into a content presentation with its views,
// nodes, property references and scene changes. _frames grows by one entry per started element, so
// its size is the depth that decides which names are looked at, while _containers holds the open
// view and the open nodes. Start events build objects through the builder; end events run them
// through the optional filter and the provide methods, then hand them to their parent, so inner
// objects are finished before outer ones. What has not been handed on belongs to the reader, and
// _discardUnfinished frees it on reset or destruction.
#define KVT_SOURCE_UNIT L"kvt/presentation/ContentPresentationReader"

#include "kvt/presentation/ContentPresentationReader.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationModelViewNode.h"
#include "kvt/presentation/ContentPresentationNode.h"
#include "kvt/presentation/PropertyReference.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/String.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// The array alternates names and values and ends at a null name. A null value comes back as "", so
// a null result means that the attribute is absent, which callers rely on to tell absent from
// empty. The first of two equal names wins.
const char* find(const char** attributes, const char* name)
{
    for (const char** a = attributes; a && a[0]; a += 2)
        if (std::strcmp(a[0], name) == 0)
            return a[1] ? a[1] : "";
    return nullptr;
}

// Accepts a null value and answers false, so the result of find can be passed straight in without
// a check.
bool isValue(const char* value, const char* expected)
{
    return value && std::strcmp(value, expected) == 0;
}

// A float keeps what the writer can write: beyond the float range a number
// is the largest float of its sign; infinities and NaN stay what they are.
float toFloat(double value)
{
    // Casting a finite double beyond the float range is undefined in C++, hence the clamp first:
    // 1e300 gives FLT_MAX and -1e300 gives -FLT_MAX. NaN fails both comparisons and reaches the
    // cast.
    if (value > FLT_MAX && value != INFINITY)
        return FLT_MAX;
    if (value < -FLT_MAX && value != -INFINITY)
        return -FLT_MAX;
    return static_cast<float>(value);
}

// An attribute that should hold a number and holds something else ends the
// read: taking it as another number would write back a different document.
[[noreturn]] void malformedNumber(const char* element, const char* attribute,
                                  const KVTXMLCallback& reader)
{
    std::string message = "The attribute \"";
    message += attribute;
    message += "\" of \"";
    message += element;
    message += "\" is not a number [line: ";
    message += std::to_string(reader.currentLine());
    message += "]";
    KVT_THROW(KVTIOException, KVTString(message.c_str()),
              "KVTToolkit::KVTContentPresentationReader::notifyStartElement");
}

// The missing value stands in for an absent attribute alone. One that is present but does not
// parse throws through malformedNumber, so callers with optional attributes test find first when
// absence must leave a setting untouched.
double readNumber(const char** attributes, const char* element, const char* name,
                  const KVTXMLCallback& reader, double missing)
{
    const char* value = find(attributes, name);
    if (!value)
        return missing;
    double number = 0.0;
    if (!KVTParseNumber(value, number))
        malformedNumber(element, name, reader);
    return number;
}

// Returns 0 for a type not in the table; the caller takes 0 as "skip this element", so a kind
// added here has to be non-zero.
std::int32_t attributeKind(const char* type)
{
    static constexpr struct {
        const char* name;
        std::int32_t kind;
    } kinds[] = {{"Color", KVTModelScene::eColorAttribute},
                 {"CuttingPlane", KVTModelScene::eCuttingPlaneAttribute},
                 {"ModellingMatrix", KVTModelScene::eModellingMatrixAttribute},
                 {"TextureMatrix", KVTModelScene::eTextureMatrixAttribute},
                 {"Visibility", KVTModelScene::eVisibilityAttribute}};
    for (const auto& entry : kinds)
        if (std::strcmp(type, entry.name) == 0)
            return entry.kind;
    return 0;
}

// Views and nodes below objects about to go leave the index that holds them.
void releaseIndexed(KVTContentPresentationNodeContainer& top)
{
    // A work list instead of recursion, so a deeply nested tree does not use up the call stack.
    // The top itself is not checked for an index, just what lies below it.
    std::vector<KVTContentPresentationNodeContainer*> work{&top};
    while (!work.empty()) {
        KVTContentPresentationNodeContainer* container = work.back();
        work.pop_back();
        KVTPointer<KVTIterator<KVTContentPresentationNode*>> nodes(container->getNodes());
        for (; nodes && nodes->valid(); nodes->next()) {
            KVTContentPresentationNode* node = nodes->get();
            // For an indexed node the index is told and the walk stops there; children are visited
            // here only below nodes that no index holds.
            if (KVTPresentationIndex* index = node->indexedBy())
                index->_nodeLeaving(node);
            else
                work.push_back(node);
        }
    }
}

void releaseIndexed(KVTContentPresentationView& view)
{
    // The cast in the other branch picks the container overload. Without it the call would resolve
    // to this same function and recurse without end.
    if (KVTPresentationIndex* index = view.indexedBy())
        index->_viewLeaving(&view);
    else
        releaseIndexed(static_cast<KVTContentPresentationNodeContainer&>(view));
}

} // namespace

KVTContentPresentationReader::KVTContentPresentationReader(KVTPackageReader* reader,
                                                           std::uint8_t elementKinds)
    : _packageReader(reader), _elementKinds(elementKinds)
{
}

KVTContentPresentationReader::~KVTContentPresentationReader()
{
    _discardUnfinished();
}

void KVTContentPresentationReader::setElementBuilder(KVTXMLElementBuilder* builder) noexcept
{
    // Null goes back to the reader's own builder, so _builder is usable without a check after this
    // call. The previous builder is not deleted.
    _builder = builder ? builder : &_ownBuilder;
}

void KVTContentPresentationReader::_discardNode(KVTContentPresentationNode* node)
{
    // Has to come before the delete, because it walks the children that the node owns.
    releaseIndexed(*node);
    delete node;
}

void KVTContentPresentationReader::_discardUnfinished()
{
    // A pending change has not been taken by a scene yet, so it is deleted here, apart from the
    // nodes.
    delete _change;
    _change = nullptr;
    _planes.clear();
    _planeLimit = 0;
    delete _propertyReference;
    _propertyReference = nullptr;
    // Open nodes are nobody's yet: innermost first, each with what it holds.
    while (!_containers.empty()) {
        KVTContentPresentationNodeContainer* top = _containers.back();
        _containers.pop_back();
        // The open view is on this stack as well, but it is not a node: the cast skips it and the
        // block below deletes it through _view.
        if (auto* node = dynamic_cast<KVTContentPresentationNode*>(top))
            _discardNode(node);
    }
    if (_view) {
        releaseIndexed(*_view);
        delete _view;
        _view = nullptr;
    }
    // A view joins the presentation when its element ends, so the open view deleted above is not
    // among these. The views must leave their indexes while they still exist, before the
    // presentation goes.
    if (_presentation) {
        KVTPointer<KVTIterator<KVTContentPresentationView*>> views(_presentation->getViews());
        for (; views && views->valid(); views->next())
            releaseIndexed(*views->get());
        delete _presentation;
        _presentation = nullptr;
    }
    _frames.clear();
    _depth = 0;
}

void KVTContentPresentationReader::resetReader()
{
    // Drops half-read objects and returns the depth to 0, so the next start event is taken as a
    // root element. Builder, filter and element kinds stay as they were.
    _discardUnfinished();
}

KVTContentPresentationNode* KVTContentPresentationReader::_currentNode() const
{
    // Null when nothing is open and also when the innermost container is the view, so node content
    // placed directly under a view finds no node.
    return _containers.empty() ? nullptr
                               : dynamic_cast<KVTContentPresentationNode*>(_containers.back());
}

KVTContentPresentationModelViewNode* KVTContentPresentationReader::_currentSceneNode() const
{
    return dynamic_cast<KVTContentPresentationModelViewNode*>(_currentNode());
}

void KVTContentPresentationReader::_setChange(KVTModelSceneChangeHandler* change)
{
    // A change whose element never ended was never recorded.
    delete _change;
    _change = change;
}

void KVTContentPresentationReader::notifyStartElement(const char* name, const char** attributes)
{
    // Taken before the push, so the root has depth 0. Presentations are expected at depth 2 and
    // views at depth 4; the names of the elements between them, at depths 1 and 3, are not
    // checked.
    const std::size_t depth = _frames.size();
    // Pushed for ignored elements too, so that the end event can pop without knowing what was
    // skipped. The entry is changed later if a view or node is really built.
    _frames.push_back(Frame::Other);
    _depth = static_cast<std::uint32_t>(_frames.size());
    if (depth == 0) {
        if ((_elementKinds & eVersionElement) && isValue(name, "ContentPresentation")) {
            double value = readNumber(attributes, name, "version", *this, 0.0);
            if (_filter)
                value = _filter->provideVersion(value);
            provideVersion(value);
        }
        return;
    }
    if (depth == 2) {
        if ((_elementKinds & ePresentationElements) && isValue(name, "Presentation") && !_presentation)
            _presentation = _builder->buildContentPresentation(attributes);
        return;
    }
    if (depth == 4) {
        // A view needs an open presentation. When the element kinds leave presentations out,
        // _presentation stays null and no view is built either.
        if ((_elementKinds & eViewElements) && isValue(name, "View") && _presentation && !_view) {
            _view = _builder->buildContentPresentationView(attributes);
            _containers.push_back(_view);
            // Marks that a container was pushed with this element. The end event pops _containers
            // on the strength of this mark, which keeps the two stacks in step.
            _frames.back() = Frame::View;
        }
        return;
    }
    if (depth >= 5)
        _startDeep(name, attributes);
}

void KVTContentPresentationReader::_startDeep(const char* name, const char** attributes)
{
    if (isValue(name, "PropertyReference")) {
        if (_elementKinds & ePropertyReferenceElements) {
            // Built before the old one is deleted, so if the builder throws, _propertyReference
            // still points at a live object that the reader owns.
            KVTPropertyReference* reference = _builder->buildPropertyReference(attributes);
            delete _propertyReference;
            _propertyReference = reference;
        }
        return;
    }
    if (isValue(name, "Node")) {
        if ((_elementKinds & eNodeElements) && !_containers.empty()) {
            // Guards the node while push_back may throw; once it is on the stack, the stack's
            // clean-up is responsible and the guard lets go.
            std::unique_ptr<KVTContentPresentationNode> node(
                _builder->buildContentPresentationNode(attributes));
            _containers.push_back(node.get());
            node.release();
            _frames.back() = Frame::Node;
        }
        return;
    }
    // Unlike "Node", these are built even with no container open. _endNode discards such a node
    // when it finds no parent for it.
    if (isValue(name, "ReferenceNode") || isValue(name, "ModelViewNode")) {
        const bool scene = name[0] == 'M';
        if (!(_elementKinds & (scene ? eModelViewNodeElements : eReferenceNodeElements)))
            return;
        std::unique_ptr<KVTContentPresentationNode> node(
            scene ? _builder->buildContentPresentationModelViewNode(attributes)
                  : _builder->buildContentPresentationReferenceNode(attributes));
        _containers.push_back(node.get());
        node.release();
        _frames.back() = scene ? Frame::ModelViewNode : Frame::ReferenceNode;
        return;
    }
    // Applies to the innermost open node, and is passed over if that is not a reference node or if
    // either attribute is absent.
    if (isValue(name, "PropertyReferenceURI")) {
        auto* node = dynamic_cast<KVTContentPresentationReferenceNode*>(_currentNode());
        const char* id = find(attributes, "propertyReferenceID");
        const char* uri = find(attributes, "uri");
        if (node && id && uri)
            node->setPropertyReferenceURI(KVTString(id), KVTString(uri));
        return;
    }
    // The scene is found through the container stack, not through the direct parent element, so
    // elements nested more deeply inside a model view node still reach it.
    if (KVTContentPresentationModelViewNode* node = _currentSceneNode())
        _startSceneElement(name, attributes, *node);
}

void KVTContentPresentationReader::_startSceneElement(const char* name, const char** attributes,
                                                      KVTContentPresentationModelViewNode& scene)
{
    if (isValue(name, "Camera")) {
        // positionX serves as the sign that a camera is given at all. Once it is there, any of the
        // other ten numbers may be absent and reads as 0.
        if (!find(attributes, "positionX"))
            return;
        // The order must match the constructor arguments below: v[0] to v[2] position, v[3] to
        // v[5] target, v[6] to v[8] up vector, v[9] and v[10] field size.
        static const char* const names[11] = {"positionX", "positionY", "positionZ",
                                              "targetX",   "targetY",   "targetZ",
                                              "upVectorX", "upVectorY", "upVectorZ",
                                              "fieldWidth", "fieldHeight"};
        float v[11];
        for (int i = 0; i < 11; ++i)
            v[i] = toFloat(readNumber(attributes, name, names[i], *this, 0.0));
        const Q3DCamera camera(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                               isValue(find(attributes, "projectionType"), "Perspective") ? 1 : 0);
        scene.setCamera(camera, isValue(find(attributes, "smoothTransition"), "true"));
    } else if (isValue(name, "InstanceAttributes")) {
        const char* id = find(attributes, "id");
        scene.setCurrentInstanceID(KVTString(id ? id : ""));
    } else if (isValue(name, "ModellingMatrix") || isValue(name, "TextureMatrix")) {
        const char* elements = find(attributes, "elements");
        if (!elements)
            return;
        BBaseOpcodeHandler* handler = name[0] == 'M' ? scene.getModellingMatrixHandler()
                                                     : scene.getTextureMatrixHandler();
        auto* change = dynamic_cast<KVTModelScene::_Q3DTransform*>(handler);
        // Stored before the numbers are parsed, so the change has an owner from here on, whatever
        // fails later.
        _setChange(change);
        // Numbers the value does not give are 0.
        double numbers[16] = {};
        if (!KVTParseNumbers(elements, numbers, 16)) {
            _setChange(nullptr);
            malformedNumber(name, "elements", *this);
        }
        float matrix[16];
        for (int i = 0; i < 16; ++i)
            matrix[i] = toFloat(numbers[i]);
        change->setMatrix(matrix);
    } else if (isValue(name, "Visibility")) {
        const char* mask = find(attributes, "mask");
        const char* value = find(attributes, "value");
        // Checked before a handler is fetched, so an incomplete element creates no pending change.
        if (!mask || !value)
            return;
        auto* change = dynamic_cast<KVTModelScene::_Q3DVisibility*>(scene.getVisibilityHandler());
        _setChange(change);
        change->setMask(KVTReadInteger(mask));
        change->setValue(KVTReadInteger(value));
    } else if (isValue(name, "InstanceVisibility")) {
        scene.setVisibility(isValue(find(attributes, "state"), "on"));
    } else if (isValue(name, "InstanceTransparency")) {
        scene.setTransparency(isValue(find(attributes, "state"), "on"));
    } else if (isValue(name, "GeometricVariation")) {
        if (const char* index = find(attributes, "index"))
            scene.setGeometricVariationIndex(KVTReadInteger(index));
    } else if (isValue(name, "Color")) {
        auto* change = dynamic_cast<KVTModelScene::_Q3DColor*>(scene.getColorHandler());
        // Held by the reader before the numbers are read: if a malformed gloss or index throws,
        // _discardUnfinished still frees the change. Absent attributes leave the change's own
        // settings alone.
        _setChange(change);
        if (const char* mask = find(attributes, "mask"))
            change->setMask(KVTReadInteger(mask));
        if (find(attributes, "gloss"))
            change->setGloss(toFloat(readNumber(attributes, name, "gloss", *this, 0.0)));
        if (find(attributes, "index"))
            change->setIndex(toFloat(readNumber(attributes, name, "index", *this, 0.0)));
    } else if (isValue(name, "Channel")) {
        // With no change pending the channel is passed over, but inside a change of another type,
        // such as a visibility, it ends the read with an exception.
        if (!_change)
            return;
        auto* colour = dynamic_cast<KVTModelScene::_Q3DColor*>(_change);
        if (!colour)
            KVT_THROW(KVTTypeMismatchException, L"A channel belongs to a colour change only",
                      "KVTToolkit::KVTContentPresentationReader::notifyStartElement");
        const char* type = find(attributes, "type");
        const char* text = find(attributes, "name");
        // An empty name is written as no attribute at all, so a channel that
        // gives neither a name nor a colour is one of an empty name.
        if (!text && !find(attributes, "red") && !find(attributes, "green") && !find(attributes, "blue"))
            text = "";
        // These two take a name and no colour, so red, green and blue are ignored here. "emission"
        // also starts with an e, but it cannot get into this branch, which makes the first-letter
        // test sufficient.
        if (isValue(type, "environment") || isValue(type, "bump")) {
            if (text)
                colour->setChannelName(type[0] == 'e' ? TK_Color::Environment : TK_Color::Bump,
                                       text, type[0] == 'e' ? 8 : 9);
            return;
        }
        // The position in this list is cast to the channel number, so the order has to follow
        // TK_Color::Channel: "mirror" is at index 2 and becomes channel 2.
        static const char* const channels[5] = {"diffuse", "specular", "mirror", "transmission",
                                                "emission"};
        for (int which = 0; which < 5; ++which) {
            if (!isValue(type, channels[which]))
                continue;
            const auto channel = static_cast<TK_Color::Channel>(which);
            // A colour counts when all three parts are there. With red alone and no name, nothing
            // is set.
            if (find(attributes, "red") && find(attributes, "green") && find(attributes, "blue"))
                colour->setChannelRGB(channel,
                                      toFloat(readNumber(attributes, name, "red", *this, 0.0)),
                                      toFloat(readNumber(attributes, name, "green", *this, 0.0)),
                                      toFloat(readNumber(attributes, name, "blue", *this, 0.0)),
                                      which);
            if (text)
                colour->setChannelName(channel, text, which);
        }
    } else if (isValue(name, "CuttingPlane")) {
        _setChange(dynamic_cast<KVTModelScene::_Q3DCuttingPlanes*>(scene.getCuttingPlaneHandler()));
        // The buffer grows as planes arrive; the count only caps it.
        _planes.clear();
        const char* count = find(attributes, "count");
        const std::int32_t declared = count ? KVTReadInteger(count) : 0;
        // A count of 3 allows three planes; an absent, zero or negative count allows none, and a
        // count above MaxPlanes is cut to MaxPlanes.
        _planeLimit = declared > 0 ? std::min(declared, TK_Cutting_Plane::MaxPlanes) : 0;
    } else if (isValue(name, "Plane")) {
        // Four floats are stored per plane. With a limit of 2, the third plane finds 8 / 4 = 2 and
        // is dropped. Outside a "CuttingPlane" the limit is 0, so a stray plane is dropped too.
        if (!find(attributes, "a") || _planes.size() / 4 >= static_cast<std::size_t>(_planeLimit))
            return;
        // Filled completely before it is appended, so a malformed coefficient that throws cannot
        // leave part of a plane in _planes, whose size stays a multiple of four.
        float plane[4];
        int at = 0;
        for (const char* coefficient : {"a", "b", "c", "d"})
            plane[at++] = toFloat(readNumber(attributes, name, coefficient, *this, 0.0));
        _planes.insert(_planes.end(), plane, plane + 4);
    } else if (isValue(name, "AttributeLock") || isValue(name, "AttributeUnlock")) {
        const char* type = find(attributes, "type");
        if (!type)
            return;
        if (const std::int32_t kind = attributeKind(type)) {
            // Index 9 is the first letter after "Attribute": 'L' in "AttributeLock", 'U' in
            // "AttributeUnlock".
            if (name[9] == 'L')
                scene.lockAttribute(kind);
            else
                scene.unlockAttribute(kind);
        }
    } else if (isValue(name, "DisplayMode")) {
        const char* mode = find(attributes, "mode");
        if (isValue(mode, "Shaded"))
            scene.setDisplayMode(KVTModelScene::eShaded);
        else if (isValue(mode, "Edges"))
            scene.setDisplayMode(KVTModelScene::eEdges);
        else if (isValue(mode, "ShadedWithEdges"))
            scene.setDisplayMode(KVTModelScene::eShadedWithEdges);
    } else if (isValue(name, "UserAttributes")) {
        // The attributes go onto the pending change, so this element has to come before the end of
        // the change's own element, which records it.
        if (!_change)
            return;
        // "prefix:name"; one without a prefix, a name or a value could not be
        // written back, so it is passed over.
        for (const char** a = attributes; a && a[0]; a += 2) {
            const char* colon = std::strchr(a[0], ':');
            if (!colon || colon == a[0] || colon[1] == '\0' || !a[1] || a[1][0] == '\0')
                continue;
            KVTString prefix;
            // The prefix keeps its colon: "app:size" gives the prefix "app:" and the name "size".
            // The first colon splits, so "a:b:c" becomes "a:" and "b:c".
            prefix.assign(a[0], static_cast<std::size_t>(colon + 1 - a[0]));
            _change->addUserAttribute(KVTString(colon + 1), KVTString(a[1]), prefix);
        }
    }
}

void KVTContentPresentationReader::notifyEndElement(const char* name)
{
    // An end event with nothing open, for example one that follows a reset, is ignored.
    if (_frames.empty())
        return;
    const Frame frame = _frames.back();
    _frames.pop_back();
    _depth = static_cast<std::uint32_t>(_frames.size());
    // Measured after the pop, so it equals the depth that the matching start event saw.
    const std::size_t depth = _frames.size();
    if (depth == 2) {
        if (isValue(name, "Presentation") && _presentation) {
            KVTContentPresentation* presentation = _presentation;
            if (_filter)
                presentation = _filter->provideContentPresentation(presentation);
            // Cleared before the hand-over, so the reader will not delete the presentation once
            // provideContentPresentation has been given it.
            _presentation = nullptr;
            provideContentPresentation(presentation);
        }
        return;
    }
    if (depth == 4) {
        if (frame == Frame::View) {
            KVTContentPresentationView* view = _view;
            if (_filter)
                view = _filter->provideView(view);
            view = provideView(view);
            // The frames of inner nodes have already ended and popped their containers, so the
            // view is on top here. If provideView returned null, the reader neither adds nor
            // deletes the view.
            _containers.pop_back();
            _view = nullptr;
            if (view)
                _presentation->addView(view);
        }
        return;
    }
    if (depth < 5)
        return;
    if (frame == Frame::Node || frame == Frame::ReferenceNode || frame == Frame::ModelViewNode) {
        _endNode(frame);
        return;
    }
    _endDeep(name);
}

void KVTContentPresentationReader::_endNode(Frame frame)
{
    auto* node = dynamic_cast<KVTContentPresentationNode*>(_containers.back());
    // An instance left open inside is ended with the node.
    if (frame == Frame::ModelViewNode)
        if (auto* scene = dynamic_cast<KVTContentPresentationModelViewNode*>(node))
            scene->close();
    // Reached by a reference or model view node built with no view or node around it.
    if (_containers.size() < 2) {
        // Outside any view or node: nowhere to go.
        _containers.pop_back();
        _discardNode(node);
        return;
    }
    KVTContentPresentationNodeContainer* parent = _containers[_containers.size() - 2];
    KVTContentPresentationNode* result = node;
    if (frame == Frame::ModelViewNode) {
        // The cast relies on the frame: it is set to ModelViewNode just where the model view
        // builder made the node. The reference branch rests on the same rule.
        auto* scene = static_cast<KVTContentPresentationModelViewNode*>(node);
        if (_filter)
            scene = _filter->provideSceneNode(scene);
        result = provideSceneNode(scene);
    } else if (frame == Frame::ReferenceNode) {
        auto* reference = static_cast<KVTContentPresentationReferenceNode*>(node);
        if (_filter)
            reference = _filter->provideReferenceNode(reference);
        result = provideReferenceNode(reference);
    } else {
        if (_filter)
            result = _filter->provideNode(result);
        result = provideNode(result);
    }
    // The node stays on the stack until the hooks have returned, and joins its parent afterwards.
    // A null result means that the parent gets nothing.
    _containers.pop_back();
    if (result)
        parent->addNode(result);
}

void KVTContentPresentationReader::_endDeep(const char* name)
{
    if (isValue(name, "PropertyReference")) {
        if (!(_elementKinds & ePropertyReferenceElements) || !_propertyReference)
            return;
        // Owns the reference while the filter and provide hooks run, so an exception or the early
        // return below frees it. It is released after both have returned, when the result goes to
        // the view.
        std::unique_ptr<KVTPropertyReference> reference(_propertyReference);
        _propertyReference = nullptr;
        // Only a view keeps property references.
        if (!_view)
            return;
        KVTPropertyReference* result = reference.get();
        if (_filter)
            result = _filter->providePropertyReference(result);
        result = providePropertyReference(result);
        reference.release();
        if (result)
            _view->addPropertyReference(result);
        return;
    }
    if (!_change)
        return;
    // Planes are recorded at the end of the element because their numbers arrive in child
    // elements. A pending change of another type is dropped instead.
    if (isValue(name, "CuttingPlane")) {
        if (auto* planes = dynamic_cast<KVTModelScene::_Q3DCuttingPlanes*>(_change)) {
            // Declared planes no "Plane" element gave are not recorded.
            planes->setPlanes(static_cast<std::int32_t>(_planes.size() / 4),
                              _planes.empty() ? nullptr : _planes.data());
            _notifyChange();
        } else {
            _setChange(nullptr);
        }
        _planes.clear();
        _planeLimit = 0;
        return;
    }
    const bool matrix = isValue(name, "ModellingMatrix") || isValue(name, "TextureMatrix");
    // The pending change must fit the element that ends, or it is dropped. A "Color" inside a
    // "ModellingMatrix" replaces the matrix change and is recorded at its own end; the matrix then
    // ends with nothing pending and records nothing.
    if ((matrix && dynamic_cast<KVTModelScene::_Q3DTransform*>(_change)) ||
        (isValue(name, "Visibility") && dynamic_cast<KVTModelScene::_Q3DVisibility*>(_change)) ||
        (isValue(name, "Color") && dynamic_cast<KVTModelScene::_Q3DColor*>(_change)))
        _notifyChange();
    else if (matrix || isValue(name, "Visibility") || isValue(name, "Color"))
        _setChange(nullptr);
}

void KVTContentPresentationReader::_notifyChange()
{
    // Refused by the scene, the change is still the reader's.
    auto* handler = dynamic_cast<BBaseOpcodeHandler*>(_change);
    handler->notifyObserver(nullptr);
    // Forgotten without a delete, since the change is no longer the reader's once notifyObserver
    // has returned normally.
    _change = nullptr;
}

} // namespace KVTToolkit
