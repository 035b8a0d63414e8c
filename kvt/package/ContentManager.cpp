// Keeps a package's contents in a list by id, tracks which one is primary and settles who deletes
// them. Contents enter through _adopt, which lists, owns and binds them, and leave through _letGo,
// which gives up the ownership or observation and the binding; one deleted elsewhere reports
// through notifyOwnableDeletion. A content can have an owner other than this manager, so the owner
// is checked before a delete. The primary pointer must change together with the list, because
// lookup by empty id and serialization both raise when contents exist without a primary.
#define KVT_SOURCE_UNIT L"kvt/package/ContentManager"

#include "kvt/package/ContentManager.h"

#include "kvt/package/Content.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/UUID.h"

#include <memory>
#include <new>
#include <vector>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

KVTContent* held(const KVTStringKeySkipList<KVTContent*>& contents, const KVTString& id)
{
    KVTContent* const* found = contents.find(id);
    return found ? *found : nullptr;
}

} // namespace

KVTContentManager::KVTContentManager(KVTPackageReader* reader)
    : _pIDProvider(nullptr), _pPackageReader(reader)
{
    // The destructor does not run when this raises.
    std::unique_ptr<KVTUUID> provider(new (std::nothrow) KVTUUID());
    if (!provider)
        KVT_THROW(KVTMemoryException, L"Failed to allocate identifier provider",
                  "KVTToolkit::KVTContentManager::KVTContentManager");
    provider->uuid(true);
    _pIDProvider = provider.release();
}

KVTContentManager::~KVTContentManager()
{
    _notifyOwnersOfDeletion();
    // Deleting contents below can call back into notifyOwnableDeletion; the flag makes that return
    // at once, so it neither touches the list nor picks a new primary.
    _destroying = true;
    delete _pIDProvider;
    _pIDProvider = nullptr;
    std::vector<KVTContent*> contents;
    KVTForEachValue(_contents, [&](KVTContent* content) { contents.push_back(content); });
    _contents.clear();
    _primaryContent = nullptr;
    for (KVTContent* content : contents) {
        // A content without an owner is deleted too; one with another owner outlives the manager,
        // which just stops observing it.
        if (content->owner() == this || !content->owner())
            delete content;
        else
            content->removeObserver(*this);
    }
}

void KVTContentManager::_adopt(KVTContent* content)
{
    // Listed first, owned after: raising, the content is neither listed
    // nor taken from its owner.
    _contents.insert(content->id(), content, true);
    try {
        content->setOwner(*this);
    } catch (...) {
        _contents.erase(content->id());
        throw;
    }
    content->setContentManager(this);
    // The first content to arrive becomes primary and later ones leave that alone: with "b"
    // adopted first and "a" second, "b" stays primary although "a" sorts lower.
    if (_contents.size() == 1)
        _primaryContent = content;
}

void KVTContentManager::_choosePrimary()
{
    _primaryContent = _contents.size() == 0 ? nullptr : _contents.value(0);
}

KVTContent* KVTContentManager::getContent(const KVTString& id)
{
    // A non-empty id is a plain lookup that gives null on a miss; only an empty id can create a
    // content.
    if (id.unitCount() != 0)
        return held(_contents, id);
    if (_primaryContent)
        return _primaryContent;
    if (_contents.size() == 0)
        return addContent(KVTString(), nullptr);
    KVT_THROW(KVTUnexpectedException, L"PrimaryContent should not be NULL if a content exists",
              "KVTToolkit::KVTContentManager::getContent");
}

KVTContent* KVTContentManager::getContentByHREF(const KVTString& href)
{
    KVTContent* match = nullptr;
    KVTForEachValue(_contents, [&](KVTContent* content) {
        if (!match && content->href() == href)
            match = content;
    });
    return match;
}

KVTContent* KVTContentManager::addContent(const KVTString& id, KVTPackageReader* reader)
{
    if (id.unitCount() != 0)
        if (KVTContent* existing = held(_contents, id))
            return existing;
    std::unique_ptr<KVTContent> content(reader ? new KVTContent(reader, id)
                                               : new KVTContent(this, id));
    // Until _adopt succeeds the local pointer is the sole holder, so a failure there deletes the
    // new content.
    _adopt(content.get());
    return content.release();
}

void KVTContentManager::insertContent(KVTContent* content)
{
    if (!content)
        KVT_THROW(KVTNullPointerException, L"No content to insert",
                  "KVTToolkit::KVTContentManager::insertContent");
    // When the id is taken, ownership does not pass and the caller still holds the content.
    if (_contents.find(content->id()))
        return;
    _adopt(content);
}

bool KVTContentManager::_release(KVTContent* content)
{
    _contents.erase(content->id());
    return _letGo(content);
}

bool KVTContentManager::_letGo(KVTContent* content)
{
    // Read before the ownership is given up, since removeContent deletes only what was owned here.
    const bool owned = content->owner() == this;
    if (owned)
        content->releaseOwner(*this, true);
    else
        content->removeObserver(*this);
    if (content->contentManager() == this)
        content->setContentManager(nullptr);
    return owned;
}

KVTContent* KVTContentManager::exchangeContent(KVTContent* content)
{
    if (!content)
        KVT_THROW(KVTNullPointerException, L"No content to insert",
                  "KVTToolkit::KVTContentManager::exchangeContent");
    KVTContent** entry = _contents.find(content->id());
    KVTContent* before = entry ? *entry : nullptr;
    // Null tells the caller that nothing was displaced, whether content was held already or,
    // below, is newly added.
    if (before == content)
        return nullptr;
    if (!before) {
        _adopt(content);
        return nullptr;
    }
    // Into the entry of the one it replaces, which allocates nothing: only
    // taking the ownership can fail, and that changes nothing.
    content->setOwner(*this);
    *entry = content;
    content->setContentManager(this);
    if (before == _primaryContent)
        _primaryContent = content;
    // Not _release: the entry under this id now holds the replacement, and erasing by id would
    // take that out.
    _letGo(before);
    return before;
}

KVTContent* KVTContentManager::removeContent(const KVTString& id, const KVTString& newPrimaryId,
                                             bool deleteIt)
{
    KVTContent* content = held(_contents, id);
    if (!content)
        return nullptr;
    // Checked first, so that a refused removal loses nothing.
    if (content == _primaryContent && newPrimaryId.unitCount() != 0 &&
        (newPrimaryId == id || !held(_contents, newPrimaryId)))
        KVT_THROW(KVTUnexpectedException,
                  L"Could not set primary content since the requested content was not found",
                  "KVTToolkit::KVTContentManager::removeContent");
    const bool owned = _release(content);
    if (content == _primaryContent) {
        // With "a", "b" and "c" held and "a" primary, removing "a" picks "b"; if newPrimaryId is
        // "c", that pick is then replaced by "c". Removing a content that is not primary ignores
        // newPrimaryId.
        _choosePrimary();
        if (newPrimaryId.unitCount() != 0)
            _primaryContent = held(_contents, newPrimaryId);
    }
    // A content owned elsewhere is returned even with deleteIt set.
    if (owned && deleteIt) {
        delete content;
        return nullptr;
    }
    return content;
}

void KVTContentManager::notifyOwnableDeletion(KVTOwnable& ownable)
{
    if (_destroying)
        return;
    auto* content = dynamic_cast<KVTContent*>(&ownable);
    if (!content)
        return;
    // After exchangeContent the entry under this id can hold a different content, so it is erased
    // only when it is this very one.
    if (held(_contents, content->id()) == content)
        _contents.erase(content->id());
    if (content == _primaryContent)
        _choosePrimary();
}

void KVTContentManager::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (!(flags & eManifest) || _contents.size() == 0)
        return;
    if (!_primaryContent)
        KVT_THROW(KVTIllegalStateException,
                  L"The content manager has content, but the primary content was not set",
                  "KVTToolkit::KVTContentManager::serializeXML");
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Contents"), L"kvt:");
    // The primary content goes first and is skipped in the walk below, so it is written once.
    _primaryContent->serializeXML(serializer, flags);
    KVTForEachValue(_contents, [&](KVTContent* content) {
        if (content != _primaryContent)
            content->serializeXML(serializer, flags);
    });
    serializer.endElement();
}

} // namespace KVTToolkit
