// Keeps an ordered list of scene changes for a node, and can replay it into another scene, append
// another node's list to it, or write it as XML. New changes arrive through notify, which first
// lets _preProcessHandler fit them to the instance state and then stores them. That state is the
// open flag, the current id and the suspended id, and it has to match the end of the list at all
// times. Appending runs the same check on each copied change.
#define KVT_SOURCE_UNIT L"kvt/presentation/ContentPresentationModelViewNode"

#include "kvt/presentation/ContentPresentationModelViewNode.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"

#include <memory>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

const KVTString noViewNodeText;

} // namespace

KVTContentPresentationModelViewNode::KVTContentPresentationModelViewNode(const KVTString& label,
                                                                         const KVTString& id)
    : KVTContentPresentationReferenceNode(label, id)
{
}

KVTContentPresentationModelViewNode::~KVTContentPresentationModelViewNode() = default;

void KVTContentPresentationModelViewNode::addNamespace(const KVTString& prefix, const KVTString& uri)
{
    _namespaces.add(prefix, uri, "KVTToolkit::KVTContentPresentationModelViewNode::addNamespace",
                    KVT_THROW_UNIT);
}

void KVTContentPresentationModelViewNode::parseAttributeList(const char** attributes)
{
    KVTContentPresentationReferenceNode::parseAttributeList(attributes);
    KVTReadAttributes(
        attributes, {"resetFlags"},
        [&](std::size_t, const char* value) { setResetFlags(KVTReadInteger(value)); }, 0);
}

// Clears flag and id together, so a leftover id cannot be resumed later.
void KVTContentPresentationModelViewNode::_endSuspension()
{
    _suspended = false;
    _suspendedId.destroy();
}

// Runs before the change is stored, so instance records added here land ahead of it. Example:
// instance "A", a visibility change, a camera and a transparency change are kept as "A",
// visibility, empty instance, camera, "A", transparency.
void KVTContentPresentationModelViewNode::_preProcessHandler(KVTModelSceneChangeHandler* change)
{
    if (auto* instance = dynamic_cast<KVTModelScene::_Q3DInstance*>(change)) {
        // While an instance is open the current id is left alone here; otherwise this id becomes
        // the current one, and a non-empty id also drops the suspension.
        if (!_instanceOpen) {
            _currentInstanceId = instance->id();
            if (instance->id().unitCount() != 0)
                _endSuspension();
        }
        return;
    }
    if (change->isInstanceScoped()) {
        if (_suspended) {
            // A copy is needed because _endSuspension empties _suspendedId before the id is
            // recorded again.
            const KVTString resumed = _suspendedId;
            _endSuspension();
            _recordInstance(resumed);
            _instanceOpen = true;
        }
        if (!_instanceOpen)
            KVT_THROW(KVTIllegalStateException,
                      L"There is no currently instance to receive this change",
                      "KVTToolkit::KVTContentPresentationModelViewNode::_preProcessHandler");
        return;
    }
    // A second scene-wide change in a row finds no open instance and adds no further record.
    if (_instanceOpen) {
        _suspended = true;
        // The id is saved before the empty instance change is recorded, as it is what the next
        // instance-scoped change resumes.
        _suspendedId = _currentInstanceId;
        _recordInstance(KVTString());
        _instanceOpen = false;
    }
}

void KVTContentPresentationModelViewNode::notify(BBaseOpcodeHandler* handler, void*)
{
    auto* change = dynamic_cast<KVTModelSceneChangeHandler*>(handler);
    if (!change)
        KVT_THROW(KVTTypeMismatchException,
                  L"Bad handler observed - this handler cannot modify the scene.",
                  "KVTToolkit::KVTContentPresentationModelViewNode::notify");
    // If this throws, the change has not joined the list and the caller still owns it.
    _preProcessHandler(change);
    _changes.push_back(change);
}

void KVTContentPresentationModelViewNode::close()
{
    KVTModelScene::close();
    // Without this, an instance-scoped change after closing could reopen an instance from the
    // finished session.
    _endSuspension();
}

void KVTContentPresentationModelViewNode::getModelSceneChanges(KVTModelScene& target)
{
    target.open();
    const std::size_t count = _changes.size();
    for (std::size_t i = 0; i < count; ++i) {
        KVTModelSceneChangeHandler* change = _changes[i];
        // These records are replayed through the target's own setters instead of being cloned, so
        // a new class derived from _Q3DXMLPseudoHandler needs a branch here or the replay throws.
        if (dynamic_cast<_Q3DXMLPseudoHandler*>(change)) {
            if (auto* camera = dynamic_cast<_Q3DCamera*>(change)) {
                target.setCamera(*camera, camera->smoothTransition);
            } else if (auto* instance = dynamic_cast<_Q3DInstance*>(change)) {
                // Empty ids only mark the end or suspension of an instance in this list and are
                // not replayed.
                if (instance->id().unitCount() != 0)
                    target.setCurrentInstanceID(instance->id());
            } else if (auto* lock = dynamic_cast<_Q3DAttributeLock*>(change)) {
                if (lock->lock)
                    target.lockAttribute(lock->kind);
                else
                    target.unlockAttribute(lock->kind);
            } else if (auto* options = dynamic_cast<_Q3DInstanceOptions*>(change)) {
                if (options->visibility >= 0)
                    target.setVisibility(options->visibility == 1);
                if (options->transparency >= 0)
                    target.setTransparency(options->transparency == 1);
                if (options->variation >= 0)
                    target.setGeometricVariationIndex(options->variation);
            } else if (auto* mode = dynamic_cast<_Q3DDisplayMode*>(change)) {
                target.setDisplayMode(mode->mode);
            } else {
                KVT_THROW(KVTTypeMismatchException,
                          L"An unknown specialized handler class made it's way onto the change "
                          L"stack.",
                          "KVTToolkit::KVTContentPresentationModelViewNode::getModelSceneChanges");
            }
            continue;
        }
        if (!dynamic_cast<BBaseOpcodeHandler*>(change))
            KVT_THROW(KVTTypeMismatchException,
                      L"An unknown handler class made it's way onto the change stack.",
                      "KVTToolkit::KVTContentPresentationModelViewNode::getModelSceneChanges");
        // A copy: whatever target keeps is its own, and this node keeps its list.
        std::unique_ptr<KVTModelSceneChangeHandler> copy(change->clone());
        auto* handler = dynamic_cast<BBaseOpcodeHandler*>(copy.get());
        handler->setObserver(&target);
        target.notify(handler, nullptr);
        // Ownership is given up only after notify has returned; if target refuses by throwing, the
        // unique_ptr still deletes the copy.
        copy.release();
    }
    target.close();
}

void KVTContentPresentationModelViewNode::insertSceneChanges(
    const KVTContentPresentationModelViewNode& other)
{
    setResetFlags(other.resetFlags() | resetFlags());
    // An open instance is ended first, so the copied changes do not fall into it.
    if (_instanceOpen) {
        _recordInstance(KVTString());
        _instanceOpen = false;
    }
    _endSuspension();
    // The count is read once, so the loop ends even when other is this same node and the list
    // grows while it is copied.
    const std::size_t count = other.changeCount();
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_ptr<KVTModelSceneChangeHandler> copy(other.change(i)->clone());
        if (auto* handler = dynamic_cast<BBaseOpcodeHandler*>(copy.get()))
            handler->setObserver(this);
        _preProcessHandler(copy.get());
        _changes.push_back(copy.get());
        // The list holds the pointer by now, so the unique_ptr lets go; a copied instance change
        // then sets the open flag, with an empty id closing the instance.
        if (auto* instance = dynamic_cast<_Q3DInstance*>(copy.release()))
            _instanceOpen = instance->id().unitCount() != 0;
    }
}

void KVTContentPresentationModelViewNode::serializeXML(KVTXMLSerializer& serializer,
                                                       std::uint32_t flags)
{
    if (!(flags & eContentPresentation)) {
        KVTContentPresentationReferenceNode::serializeXML(serializer, flags);
        return;
    }
    const bool open = flags & eElementOpen;
    if (!open)
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"ModelViewNode"), noViewNodeText);
    // Namespaces and reset flags are attributes of the element just opened, so they must be
    // written before the base class call, which goes on to write child nodes.
    _namespaces.serialize(serializer);
    if (_resetFlags != 0)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"resetFlags"), _resetFlags, noViewNodeText);
    // The flag tells the base class to add its attributes to this element rather than open and
    // close one of its own. It is cleared again for the scene, which follows as content.
    KVTContentPresentationReferenceNode::serializeXML(serializer, flags | eElementOpen);
    KVTModelScene::serializeXML(serializer, flags & ~eElementOpen);
    if (!open)
        serializer.endElement();
}

} // namespace KVTToolkit
