#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/package/XMLElementBuilder.h"
#include "kvt/package/reader/XMLElementReader.h"
#include "kvt/package/utility/ElementArena.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace KVTToolkit {

class KVTPackageReader;
class KVTPropertyContainer;

// Reads a content document ("Content") and hands each class, feature, entity,
// object, group and property set to its provide hook at the element's end
// tag, inner elements first, each with the references its attributes named.
// The hooks' defaults return their argument; an element handed to a hook is
// the hook's. A filter, when set, sees every element first; it is cleared at
// the end of each document.
class KVTContentReader : public KVTXMLElementReader {
public:
    // Provider flags: which collections are read.
    static constexpr std::uint32_t eClasses = 0x001;
    static constexpr std::uint32_t eFeatures = 0x002;
    static constexpr std::uint32_t eEntities = 0x004;
    static constexpr std::uint32_t eObjects = 0x008;
    static constexpr std::uint32_t eGroups = 0x010;
    static constexpr std::uint32_t eSharedProperties = 0x020;
    static constexpr std::uint32_t eVersion = 0x100;
    static constexpr std::uint32_t eAll = 0xFFF;

    KVTContentReader(KVTPackageReader* reader, std::uint32_t providerFlags);
    // Deletes the elements begun and never provided.
    ~KVTContentReader() override;

    void notifyStartElement(const char* name, const char** attributes) override;
    void notifyEndElement(const char* name) override;

    virtual const char* provideVersion(const char* version);
    virtual KVTClass* provideClass(KVTClass* element, tUnresolvedList& unresolved);
    virtual KVTFeature* provideFeature(KVTFeature* element, tUnresolvedList& unresolved);
    virtual KVTEntity* provideEntity(KVTEntity* element, tUnresolvedList& unresolved);
    virtual KVTObject* provideObject(KVTObject* element, tUnresolvedList& unresolved);
    virtual KVTGroup* provideGroup(KVTGroup* element, tUnresolvedList& unresolved);
    virtual KVTPropertySet* provideSharedProperty(KVTPropertySet* element,
                                                  tUnresolvedList& unresolved);
    virtual KVTObject* provideChildObject(KVTObject* child, KVTObject* parent,
                                          tUnresolvedList& unresolved);
    virtual KVTPropertySet* providePropertySet(KVTPropertySet* set, KVTPropertyContainer* owner,
                                               tUnresolvedList& unresolved);
    // As each element begins (kind: the provider flag of its collection,
    // 0 for a nested set), with the references its attributes named: a
    // reader whose hooks look things up at the element's end may ask memory
    // for them now, well ahead. Does nothing here.
    virtual void notifyBegun(const KVTPropertyContainer& element, std::uint32_t kind,
                             const tUnresolvedList& unresolved);
    virtual void notifyEndOfClasses();
    virtual void notifyEndOfFeatures();
    virtual void notifyEndOfEntities();
    virtual void notifyEndOfObjects();
    virtual void notifyEndOfGroups();
    virtual void notifyEndOfDocument();

    void setFilter(KVTContentReader* filter) noexcept { _filter = filter; }
    KVTContentReader* filter() const noexcept { return _filter; }
    std::uint32_t providerFlags() const noexcept { return _providerFlags; }
    void setProviderFlags(std::uint32_t flags) noexcept { _providerFlags = flags; }
    void setBuilder(KVTXMLElementBuilder* builder) noexcept
    {
        _builder = builder ? builder : &_ownBuilder;
    }
    KVTPackageReader* packageReader() const noexcept { return _packageReader; }

    // Back to the state between documents after a parse that failed: the
    // elements begun and not provided are deleted (a child already provided
    // is let go of by its unprovided parent first), the depth and stacks
    // emptied, the flags and filter reset.
    void abandonDocument() noexcept;

private:
    enum class Collection { None, Classes, Features, Entities, Objects, Groups, SharedProperties };

    struct _Begun {
        KVTPropertyContainer* container;
        tUnresolvedList unresolved;
        // The kind the reader's own builder made it as, whose class is
        // known; -1 for another builder's, whose class is checked.
        int made = -1;
    };

    // A begun element taken off the stack. When it ends, its list's array
    // goes back to the reader for an element begun later: most elements
    // name a few references, and a list grown afresh for each costs
    // allocations on every one.
    struct _Taken {
        _Taken(KVTContentReader& reader, _Begun&& begun) noexcept
            : container(begun.container), unresolved(std::move(begun.unresolved)), _reader(reader)
        {
        }
        _Taken(const _Taken&) = delete;
        _Taken& operator=(const _Taken&) = delete;
        ~_Taken() { _reader._spare(unresolved); }

        KVTPropertyContainer* container;
        tUnresolvedList unresolved;

    private:
        KVTContentReader& _reader;
    };

    void _begin(const char** attributes, int kind);
    // The innermost begun element as T (begun as kind), refused when it is
    // another kind.
    template <class T>
    T* _top(const char* function, int kind);
    // The innermost begun set is an element, not a plain set.
    bool _topIsElement(int kind) const;
    // Takes the innermost begun element off the stack.
    _Taken _take();
    // Keeps an emptied list's array for the next element begun.
    void _spare(tUnresolvedList& list) noexcept;
    void _provideTop();
    void _provideChildObject();
    void _providePropertySet();
    void _dropBegun() noexcept;
    void _endDocument() noexcept;

    KVTPackageReader* _packageReader;
    // What the own builder makes for a document comes from here.
    KVTElementArena _arena;
    KVTArenaElementBuilder _ownBuilder{_arena};
    KVTXMLElementBuilder* _builder;
    Collection _collection = Collection::None;
    std::uint32_t _providerFlags;
    std::uint32_t _initialFlags;
    KVTContentReader* _filter = nullptr;
    std::deque<_Begun> _stack;
    std::vector<tUnresolvedList> _spareLists;
};

// Reads a section content document ("SectionContent" or "ContentResource"):
// the instances of one section's content resource, each handed to
// provideInstance with its "renderableRef" and the resource's object id.
class KVTContentResourceReader : public KVTXMLElementReader {
public:
    KVTContentResourceReader(KVTPackageReader* reader, std::uint32_t providerFlags);
    ~KVTContentResourceReader() override;

    void notifyStartElement(const char* name, const char** attributes) override;
    void notifyEndElement(const char* name) override;

    virtual const char* provideVersion(const char* version);
    virtual KVTInstance* provideInstance(KVTInstance* instance,
                                         const KVTCore::KVTString& renderableRef,
                                         const KVTCore::KVTString& objectId);
    virtual void notifyEndOfInstances();

    // Down the whole filter chain.
    void setObjectID(const KVTCore::KVTString& objectId);
    const KVTCore::KVTString& objectID() const noexcept { return _objectId; }
    void setFilter(KVTContentResourceReader* filter);
    KVTContentResourceReader* filter() const noexcept { return _filter; }
    // Back to the state between documents after a parse that failed; the
    // object id stays.
    void abandonDocument() noexcept;
    std::uint32_t providerFlags() const noexcept { return _providerFlags; }
    void setBuilder(KVTXMLElementBuilder* builder) noexcept
    {
        _builder = builder ? builder : &_ownBuilder;
    }
    KVTPackageReader* packageReader() const noexcept { return _packageReader; }

private:
    KVTInstance* _provideInstance(KVTInstance* instance);

    KVTPackageReader* _packageReader;
    KVTXMLElementBuilder _ownBuilder;
    KVTXMLElementBuilder* _builder;
    std::uint32_t _providerFlags;
    std::uint32_t _initialFlags;
    KVTInstance* _current = nullptr;
    KVTContentResourceReader* _filter = nullptr;
    KVTCore::KVTString _renderableRef;
    KVTCore::KVTString _objectId;
};

} // namespace KVTToolkit
