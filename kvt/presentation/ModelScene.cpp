// Records changes to a model scene as a list of handler objects and writes them, in list order,
// inside one "ModelScene" element. A setter builds a change and passes it to _record, which makes
// the scene its observer, notifies it and gives up ownership; the get...Handler methods instead
// return an empty handler that observes to the same scene. Instance changes work as brackets: one
// with an id starts an instance, one with an empty id ends it, and the changes between them belong
// to that instance. _instanceOpen follows this while recording, and serializeXML follows it again
// while writing. The scene deletes the changes in its list.
#define KVT_SOURCE_UNIT L"kvt/presentation/ModelScene"

#include "kvt/presentation/ModelScene.h"

#include "kvt/package/Instance.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"

#include <memory>
#include <new>
#include <utility>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// Passed wherever the serializer takes a prefix, so that the scene's own elements and attributes
// share one empty string.
const KVTString noSceneText;

// Only 1 gives "on"; 0 and also 2 give "off". Callers filter out negative states first, since
// those mean that nothing was set.
const wchar_t* onOff(std::int32_t state)
{
    return state == 1 ? L"on" : L"off";
}

// Null for an unknown kind tells the caller to leave the attribute out.
const wchar_t* attributeKindName(std::int32_t kind)
{
    switch (kind) {
    case KVTModelScene::eColorAttribute: return L"Color";
    case KVTModelScene::eCuttingPlaneAttribute: return L"CuttingPlane";
    case KVTModelScene::eModellingMatrixAttribute: return L"ModellingMatrix";
    case KVTModelScene::eTextureMatrixAttribute: return L"TextureMatrix";
    case KVTModelScene::eVisibilityAttribute: return L"Visibility";
    default: return nullptr;
    }
}

// Handlers allocate through their class, which throws on failure.
template <class Change, class... Args>
Change* _make(Args&&... args)
{
    // Turns std::bad_alloc into the toolkit's own exception, also when a constructor argument or
    // member fails to allocate. The result is a raw pointer that the caller has to hand on or
    // delete.
    try {
        return new Change(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate handler",
                  "KVTToolkit::KVTModelScene::_make");
    }
}

void addFloat(KVTXMLSerializer& serializer, KVTXMLSerializer::Name name, float value)
{
    serializer.addAttribute(name, value, noSceneText);
}

} // namespace

KVTModelSceneChangeHandler::~KVTModelSceneChangeHandler()
{
    for (std::size_t i = 0; i < _userAttributes.size(); ++i)
        delete _userAttributes[i];
}

void KVTModelSceneChangeHandler::addUserAttribute(const KVTString& name, const KVTString& value,
                                                  const KVTString& prefix)
{
    if (name.unitCount() == 0 || value.unitCount() == 0 || prefix.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException,
                  L"The namespace, attribute and value must all be non null strings",
                  "KVTToolkit::KVTModelSceneChangeHandler::addUserAttribute");
    // The smart pointer frees the attribute if push_back throws; it lets go only once the list
    // holds the entry, which the destructor deletes.
    std::unique_ptr<UserAttribute> attribute(new UserAttribute{name, value, prefix});
    _userAttributes.push_back(attribute.get());
    attribute.release();
}

KVTIterator<KVTModelSceneChangeHandler::UserAttribute*>*
KVTModelSceneChangeHandler::getUserAttributes() const
{
    return _userAttributes.iterator();
}

// Derived handlers call this just before they end their own element, so "UserAttributes" becomes
// its last child. Without user attributes nothing is written, not even an empty element.
void KVTModelSceneChangeHandler::serializeXML(KVTXMLSerializer& serializer, std::uint32_t)
{
    if (_userAttributes.empty())
        return;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"UserAttributes"), noSceneText);
    for (std::size_t i = 0; i < _userAttributes.size(); ++i) {
        const UserAttribute& attribute = *_userAttributes[i];
        serializer.addAttribute(attribute.name, attribute.value, attribute.prefix);
    }
    serializer.endElement();
}

// Such a handler exists only to be listed and written as XML; a toolkit stream that tries to read
// or write it gets an exception.
int KVTModelScene::_Q3DXMLPseudoHandler::Read(Q3DStreamToolkit&)
{
    KVT_THROW(KVTUnexpectedException, L"This handler cannot be materialized into the scene graph",
              "KVTToolkit::KVTModelScene::_Q3DXMLPseudoHandler::Read");
}

int KVTModelScene::_Q3DXMLPseudoHandler::Write(Q3DStreamToolkit&)
{
    KVT_THROW(KVTUnexpectedException, L"This handler cannot be serialized from the scene graph",
              "KVTToolkit::KVTModelScene::_Q3DXMLPseudoHandler::Write");
}

// One object writes only half of an element: with an id it starts "InstanceAttributes" and leaves
// it open, with an empty id it ends it. Changes written between the two become children of that
// element, so calls must come in pairs, which KVTModelScene::serializeXML sees to.
void KVTModelScene::_Q3DInstance::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (_id.unitCount() != 0) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"InstanceAttributes"), noSceneText);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), _id, noSceneText);
        return;
    }
    KVTModelSceneChangeHandler::serializeXML(serializer, flags);
    serializer.endElement();
}

// The handler base is built afresh, so user attributes are not copied. Sharing their pointers
// would make both destructors delete the same objects.
KVTModelScene::_Q3DInstanceOptions::_Q3DInstanceOptions(const _Q3DInstanceOptions& other)
    : _Q3DXMLPseudoHandler(), visibility(other.visibility), transparency(other.transparency),
      variation(other.variation)
{
}

void KVTModelScene::_Q3DInstanceOptions::serializeXML(KVTXMLSerializer& serializer,
                                                      std::uint32_t flags)
{
    // A negative field is unset and writes nothing, and the three fields are tested separately.
    // Visibility 0, transparency -1 and variation 2 give "InstanceVisibility" with state "off" and
    // "GeometricVariation" with index 2. As there is no enclosing element, user attributes follow
    // as a sibling.
    if (visibility > -1) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"InstanceVisibility"), noSceneText);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"state"), onOff(visibility), noSceneText);
        serializer.endElement();
    }
    if (transparency > -1) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"InstanceTransparency"), noSceneText);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"state"), onOff(transparency), noSceneText);
        serializer.endElement();
    }
    if (variation > -1) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"GeometricVariation"), noSceneText);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"index"), variation, noSceneText);
        serializer.endElement();
    }
    KVTModelSceneChangeHandler::serializeXML(serializer, flags);
}

KVTModelScene::_Q3DAttributeLock::_Q3DAttributeLock(const _Q3DAttributeLock& other)
    : _Q3DXMLPseudoHandler(), lock(other.lock), kind(other.kind)
{
}

void KVTModelScene::_Q3DAttributeLock::serializeXML(KVTXMLSerializer& serializer,
                                                    std::uint32_t flags)
{
    serializer.startElement(lock ? KVTXMLSerializer::Name::Literal(L"AttributeLock")
                                 : KVTXMLSerializer::Name::Literal(L"AttributeUnlock"),
                            noSceneText);
    // An unknown kind still gives a lock or unlock element, but one without a type.
    if (const wchar_t* name = attributeKindName(kind))
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"type"), name, noSceneText);
    KVTModelSceneChangeHandler::serializeXML(serializer, flags);
    serializer.endElement();
}

KVTModelScene::_Q3DDisplayMode::_Q3DDisplayMode(const _Q3DDisplayMode& other)
    : _Q3DXMLPseudoHandler(), mode(other.mode)
{
}

void KVTModelScene::_Q3DDisplayMode::serializeXML(KVTXMLSerializer& serializer,
                                                  std::uint32_t flags)
{
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"DisplayMode"), noSceneText);
    // Any mode other than eShaded and eEdges is written as "ShadedWithEdges".
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"mode"),
                            mode == eShaded  ? L"Shaded"
                            : mode == eEdges ? L"Edges"
                                             : L"ShadedWithEdges",
                            noSceneText);
    KVTModelSceneChangeHandler::serializeXML(serializer, flags);
    serializer.endElement();
}

// Takes over the camera state and the transition flag; user attributes stay behind, as in the
// other copy constructors here.
KVTModelScene::_Q3DCamera::_Q3DCamera(const _Q3DCamera& other)
    : Q3DCamera(other), _Q3DXMLPseudoHandler(), smoothTransition(other.smoothTransition)
{
}

void KVTModelScene::_Q3DCamera::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // The slots pair with names by index: 0 to 2 position, 3 to 5 target, 6 to 8 up vector, 9 and
    // 10 field. Slot 4, for example, is written as "targetY". A new value needs its place in both
    // arrays and a larger loop bound.
    float values[11];
    getPosition(values[0], values[1], values[2]);
    getTarget(values[3], values[4], values[5]);
    getUpVector(values[6], values[7], values[8]);
    getField(values[9], values[10]);
    static constexpr KVTXMLSerializer::Name names[11] = {
        KVTXMLSerializer::Name::Literal(L"positionX"),
        KVTXMLSerializer::Name::Literal(L"positionY"),
        KVTXMLSerializer::Name::Literal(L"positionZ"),
        KVTXMLSerializer::Name::Literal(L"targetX"),
        KVTXMLSerializer::Name::Literal(L"targetY"),
        KVTXMLSerializer::Name::Literal(L"targetZ"),
        KVTXMLSerializer::Name::Literal(L"upVectorX"),
        KVTXMLSerializer::Name::Literal(L"upVectorY"),
        KVTXMLSerializer::Name::Literal(L"upVectorZ"),
        KVTXMLSerializer::Name::Literal(L"fieldWidth"),
        KVTXMLSerializer::Name::Literal(L"fieldHeight")};
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Camera"), noSceneText);
    for (int i = 0; i < 11; ++i)
        addFloat(serializer, names[i], values[i]);
    // Projection 0 is orthographic; every other value is written as "Perspective".
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"projectionType"), projection() != 0 ? L"Perspective" : L"Orthographic",
                            noSceneText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"smoothTransition"), smoothTransition ? L"true" : L"false", noSceneText);
    KVTModelSceneChangeHandler::serializeXML(serializer, flags);
    serializer.endElement();
}

void KVTModelScene::_Q3DColor::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Color"), noSceneText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"mask"), mask(), noSceneText);
    // Gloss and index are single numbers, so they become attributes of "Color" itself and have to
    // be added before "Channels" starts.
    if (channels() & GlossBit)
        addFloat(serializer, KVTXMLSerializer::Name::Literal(L"gloss"), gloss());
    if (channels() & IndexBit)
        addFloat(serializer, KVTXMLSerializer::Name::Literal(L"index"), index());
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Channels"), noSceneText);
    struct Named {
        Channel which;
        std::uint16_t bit;
        const wchar_t* name;
    };
    // Table order is the order in the document; a channel whose bit is not set in channels() is
    // skipped.
    static constexpr Named named[] = {
        {Diffuse, DiffuseBit, L"diffuse"},          {Specular, SpecularBit, L"specular"},
        {Mirror, MirrorBit, L"mirror"},             {Transmission, TransmissionBit, L"transmission"},
        {Emission, EmissionBit, L"emission"},       {Environment, EnvironmentBit, L"environment"},
        {Bump, BumpBit, L"bump"},
    };
    for (const Named& entry : named) {
        if (!(channels() & entry.bit))
            continue;
        const ChannelRecord& record = channel(entry.which);
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Channel"), noSceneText);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"type"), entry.name, noSceneText);
        // A channel is written either by name or by colour, never both. Diffuse without a name
        // gives red, green and blue, while Environment without one gives an empty name. The
        // comparison depends on the order of the Channel enum: channels from Environment upwards
        // never write a colour.
        if (record.name != nullptr || entry.which >= Environment) {
            serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"name"), KVTString(record.name ? record.name : ""), noSceneText);
        } else {
            addFloat(serializer, KVTXMLSerializer::Name::Literal(L"red"), record.rgb[0]);
            addFloat(serializer, KVTXMLSerializer::Name::Literal(L"green"), record.rgb[1]);
            addFloat(serializer, KVTXMLSerializer::Name::Literal(L"blue"), record.rgb[2]);
        }
        serializer.endElement();
    }
    serializer.endElement();
    // "Channels" is closed by now, so the user attributes land directly under "Color".
    KVTModelSceneChangeHandler::serializeXML(serializer, flags);
    serializer.endElement();
}

void KVTModelScene::_Q3DCuttingPlanes::serializeXML(KVTXMLSerializer& serializer,
                                                    std::uint32_t flags)
{
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"CuttingPlane"), noSceneText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"count"), count(), noSceneText);
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Planes"), noSceneText);
    // Each plane takes four consecutive floats, so plane 2 starts at float 8. With a null array
    // the count is still written but "Planes" stays empty.
    for (std::int32_t plane = 0; plane < count() && planes(); ++plane) {
        const float* at = planes() + 4 * static_cast<std::size_t>(plane);
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Plane"), noSceneText);
        addFloat(serializer, KVTXMLSerializer::Name::Literal(L"a"), at[0]);
        addFloat(serializer, KVTXMLSerializer::Name::Literal(L"b"), at[1]);
        addFloat(serializer, KVTXMLSerializer::Name::Literal(L"c"), at[2]);
        addFloat(serializer, KVTXMLSerializer::Name::Literal(L"d"), at[3]);
        serializer.endElement();
    }
    serializer.endElement();
    KVTModelSceneChangeHandler::serializeXML(serializer, flags);
    serializer.endElement();
}

void KVTModelScene::_Q3DTransform::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // One class serves both matrices; the opcode given at construction picks the element name, and
    // anything but ModellingOpcode counts as a texture matrix.
    serializer.startElement(opcode() == TK_Matrix::ModellingOpcode ? KVTXMLSerializer::Name::Literal(L"ModellingMatrix")
                                                                   : KVTXMLSerializer::Name::Literal(L"TextureMatrix"),
                            noSceneText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"elements"), matrix(), 16, noSceneText);
    KVTModelSceneChangeHandler::serializeXML(serializer, flags);
    serializer.endElement();
}

// Writes the mask and value of a handler such as getVisibilityHandler returns. The setVisibility
// method goes through _Q3DInstanceOptions and gives "InstanceVisibility" instead.
void KVTModelScene::_Q3DVisibility::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Visibility"), noSceneText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"mask"), mask(), noSceneText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"value"), value(), noSceneText);
    KVTModelSceneChangeHandler::serializeXML(serializer, flags);
    serializer.endElement();
}

KVTModelScene::~KVTModelScene()
{
    while (!_changes.empty()) {
        delete _changes.back();
        _changes.pop_back();
    }
}

// Makes the scene the observer before anyone can use the handler, but does not add it to _changes
// here. Being a template, it lets each concrete type convert to BBaseOpcodeHandler by itself.
template <class Change>
BBaseOpcodeHandler* KVTModelScene::_handler(Change* change)
{
    change->setObserver(this);
    return change;
}

BBaseOpcodeHandler* KVTModelScene::getColorHandler()
{
    return _handler(_make<_Q3DColor>());
}

BBaseOpcodeHandler* KVTModelScene::getModellingMatrixHandler()
{
    return _handler(_make<_Q3DTransform>(TK_Matrix::ModellingOpcode));
}

BBaseOpcodeHandler* KVTModelScene::getVisibilityHandler()
{
    return _handler(_make<_Q3DVisibility>());
}

BBaseOpcodeHandler* KVTModelScene::getCuttingPlaneHandler()
{
    return _handler(_make<_Q3DCuttingPlanes>());
}

BBaseOpcodeHandler* KVTModelScene::getTextureMatrixHandler()
{
    return _handler(_make<_Q3DTransform>(TK_Matrix::TextureOpcode));
}

// Takes ownership of the change: if the notification throws, the smart pointer deletes it, and
// only after a normal return does the scene keep it. A new change class must also derive from
// BBaseOpcodeHandler, because the cast result is used directly.
void KVTModelScene::_record(KVTModelSceneChangeHandler* change)
{
    std::unique_ptr<KVTModelSceneChangeHandler> owned(change);
    // Every change the scene makes is a handler.
    auto* handler = dynamic_cast<BBaseOpcodeHandler*>(change);
    handler->setObserver(this);
    handler->notifyObserver(nullptr);
    owned.release();
}

void KVTModelScene::_recordInstance(const KVTString& id)
{
    _record(_make<_Q3DInstance>(id));
}

void KVTModelScene::setCurrentInstance(const KVTInstance& instance)
{
    setCurrentInstanceID(instance.id());
}

void KVTModelScene::setCurrentInstanceID(const KVTString& id)
{
    // An empty id is what ends an instance: it opens none, or nothing after
    // it could be written inside it.
    if (id.unitCount() == 0) {
        close();
        return;
    }
    // Instances do not nest, so a new id first ends the one before. Ids "a" and "b" followed by
    // close() record "a", empty, "b", empty. Setting the same id twice also ends and restarts it.
    if (_instanceOpen) {
        _recordInstance(KVTString());
        // Cleared before the next id is recorded, so that the flag still matches the list if that
        // recording throws.
        _instanceOpen = false;
    }
    _recordInstance(id);
    _instanceOpen = true;
}

void KVTModelScene::setCamera(const Q3DCamera& camera, bool smoothTransition)
{
    _record(_make<_Q3DCamera>(camera, smoothTransition));
}

// A negative index is recorded as well, but no "GeometricVariation" element is written for it.
void KVTModelScene::setGeometricVariationIndex(int index)
{
    auto* options = _make<_Q3DInstanceOptions>();
    options->variation = index;
    _record(options);
}

void KVTModelScene::setVisibility(bool visible)
{
    // Only one field is set per change, so visibility and transparency set one after the other
    // become two entries in the list.
    auto* options = _make<_Q3DInstanceOptions>();
    options->visibility = visible ? 1 : 0;
    _record(options);
}

void KVTModelScene::setTransparency(bool transparent)
{
    auto* options = _make<_Q3DInstanceOptions>();
    options->transparency = transparent ? 1 : 0;
    _record(options);
}

void KVTModelScene::lockAttribute(std::int32_t kind)
{
    // The kind is not checked here; it matters only when the change is written.
    _record(_make<_Q3DAttributeLock>(true, kind));
}

void KVTModelScene::unlockAttribute(std::int32_t kind)
{
    _record(_make<_Q3DAttributeLock>(false, kind));
}

void KVTModelScene::setDisplayMode(std::int32_t mode)
{
    _record(_make<_Q3DDisplayMode>(mode));
}

// Has nothing to do: an instance starts with setCurrentInstanceID, and the scene element is
// written by serializeXML.
void KVTModelScene::open() {}

// May be called repeatedly: without an open instance it records nothing, so no second end enters
// the list.
void KVTModelScene::close()
{
    if (!_instanceOpen)
        return;
    _recordInstance(KVTString());
    _instanceOpen = false;
}

// An instance change closes only the "InstanceAttributes" element an earlier
// one opened, so whatever the list holds the elements stay balanced.
void KVTModelScene::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"ModelScene"), noSceneText);
    // Follows the elements written in this call. _instanceOpen cannot serve here, as it tells only
    // where recording stands after the last change.
    bool instanceElementOpen = false;
    for (KVTModelSceneChangeHandler* change : _changes) {
        if (auto* instance = dynamic_cast<_Q3DInstance*>(change)) {
            if (instance->id().unitCount() == 0) {
                // An end without a start is dropped; writing it would close "ModelScene" itself
                // and leave later changes outside.
                if (!instanceElementOpen)
                    continue;
                instanceElementOpen = false;
            } else {
                // A start while another instance is open closes that one first. For "a", "b",
                // empty the calls are: start a, end a, start b, end b.
                if (instanceElementOpen)
                    serializer.endElement();
                instanceElementOpen = true;
            }
        }
        // For an instance change this call writes the start or the end that the flag above already
        // accounts for.
        change->serializeXML(serializer, flags);
    }
    // Closes an instance whose end was never recorded, as when close() was not called, so that the
    // last endElement matches "ModelScene".
    if (instanceElementOpen)
        serializer.endElement();
    serializer.endElement();
}

} // namespace KVTToolkit
