#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/String.h"
#include "kvtcore/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace KVTToolkit {

class KVTContent;
class KVTContentPresentation;
class KVTContentPresentationNode;
class KVTContentPresentationView;
class KVTPropertyReference;
class KVTXMLSerializer;

// What the four presentation containers share: elements owned in insertion
// order, an element whose id is already held replacing the held one in its
// place, and one wrapper element when written into a presentation document.
template <class T>
class KVTPresentationList {
public:
    KVTPresentationList(const KVTPresentationList&) = delete;
    KVTPresentationList& operator=(const KVTPresentationList&) = delete;
    // Deletes every element (nodes without recursion).
    virtual ~KVTPresentationList();

    std::size_t count() const noexcept { return _elements.size(); }
    // Writes the elements; inside the wrapper in a presentation document.
    KVTXMLSerializable& containerSerializer() noexcept { return _serializer; }

protected:
    explicit KVTPresentationList(const wchar_t* wrapper) : _serializer(this, wrapper) {}

    void _add(T* element, const wchar_t* nullMessage, const char* function,
              const wchar_t* sourceUnit);
    KVTCore::KVTIterator<T*>* _iterator() const;
    // Every occurrence; the element is deleted when asked, held or not.
    void _remove(T* element, bool destroy);
    // Sets the element's back pointer to this container.
    virtual void _adopt(T* element) = 0;
    // An element leaves (replaced or removed), before it may be deleted:
    // whatever indexes the elements drops it here.
    virtual void _leaving(T* element);

    KVTCore::KVTOrderedVector<T*> _elements;

private:
    // Lists longer than this find an id through _ids.
    static constexpr std::size_t kIndexedLength = 16;

    // The position of the first element holding id (whose hash is given), as
    // a walk would find it.
    bool _find(const KVTCore::KVTString& id, std::size_t hash, std::size_t& at);
    void _forgetIds() noexcept;
    void _indexAt(std::size_t at, std::size_t hash) noexcept;

    bool _indexSlot(std::uint64_t entry) noexcept;

    // Open addressing over the ids: each slot holds the low 32 bits of an
    // id's hash and 1 + the first position holding that id (0: empty), one
    // slot per id. Valid while changes is the count of id changes it was
    // built at. Only long lists have one.
    struct _IdIndex {
        std::vector<std::uint64_t> slots;
        std::size_t used = 0;
        std::uint64_t changes = 0;
    };
    std::unique_ptr<_IdIndex> _ids;

    class _Serializer : public KVTXMLSerializable {
    public:
        _Serializer(KVTPresentationList* list, const wchar_t* wrapper)
            : _list(list), _wrapper(wrapper) {}
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    private:
        KVTPresentationList* _list;
        const wchar_t* _wrapper;
    };

    _Serializer _serializer;
};

template <>
KVTPresentationList<KVTContentPresentationNode>::~KVTPresentationList();

// Keeps entries for views and nodes of a tree (the presentation resource's
// indexes). A view or node that names an index tells it when it leaves its
// container, replaced or removed, before it may be deleted; the index drops
// the object and everything below it.
class KVTPresentationIndex {
public:
    virtual void _viewLeaving(KVTContentPresentationView* view) = 0;
    virtual void _nodeLeaving(KVTContentPresentationNode* node) = 0;

protected:
    ~KVTPresentationIndex() = default;
};

// A presentation object that is (or was) in a container took another id:
// the containers' id indexes are rebuilt before they are next used.
void KVTPresentationIdChanged() noexcept;

// Presentation objects refuse an empty id: KVTInvalidArgumentException with
// the message, raised as function from sourceUnit.
void KVTAssignPresentationId(KVTCore::KVTString& target, const KVTCore::KVTString& id,
                             const wchar_t* message, const char* function,
                             const wchar_t* sourceUnit);

// The presentations of a content presentation resource.
class KVTContentPresentationContainer : public KVTPresentationList<KVTContentPresentation> {
public:
    KVTContentPresentationContainer();
    ~KVTContentPresentationContainer() override;
    virtual void addPresentation(KVTContentPresentation* presentation);
    virtual KVTCore::KVTIterator<KVTContentPresentation*>* getPresentations();
    virtual void removePresentation(KVTContentPresentation* presentation, bool destroy);
    // A reference node below names an element of this content; the
    // presentation resource lists the content's id. Nothing here.
    virtual void registerContent(KVTContent* content);

protected:
    void _adopt(KVTContentPresentation* presentation) override;
};

// The views of a presentation.
class KVTContentPresentationViewContainer : public KVTPresentationList<KVTContentPresentationView> {
public:
    KVTContentPresentationViewContainer();
    ~KVTContentPresentationViewContainer() override;
    virtual void addView(KVTContentPresentationView* view);
    virtual KVTCore::KVTIterator<KVTContentPresentationView*>* getViews();
    // Null does nothing; the view no longer names this container.
    virtual void removeView(KVTContentPresentationView* view, bool destroy);

protected:
    void _adopt(KVTContentPresentationView* view) override;
    void _leaving(KVTContentPresentationView* view) override;
};

// The top-level nodes of a view, or the children of a node.
class KVTContentPresentationNodeContainer : public KVTPresentationList<KVTContentPresentationNode> {
public:
    KVTContentPresentationNodeContainer();
    ~KVTContentPresentationNodeContainer() override;
    virtual void addNode(KVTContentPresentationNode* node);
    virtual KVTCore::KVTIterator<KVTContentPresentationNode*>* getNodes();
    virtual void removeNode(KVTContentPresentationNode* node, bool destroy);

protected:
    void _adopt(KVTContentPresentationNode* node) override;
    void _leaving(KVTContentPresentationNode* node) override;
};

// The property references of a view.
class KVTPropertyReferenceContainer : public KVTPresentationList<KVTPropertyReference> {
public:
    KVTPropertyReferenceContainer();
    ~KVTPropertyReferenceContainer() override;
    virtual void addPropertyReference(KVTPropertyReference* reference);
    virtual KVTCore::KVTIterator<KVTPropertyReference*>* getPropertyReferences();
    virtual void removePropertyReference(KVTPropertyReference* reference, bool destroy);

protected:
    void _adopt(KVTPropertyReference* reference) override;
};

} // namespace KVTToolkit
