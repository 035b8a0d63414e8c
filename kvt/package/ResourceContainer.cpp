#include "kvt/package/ResourceContainer.h"

#include "kvt/package/Resource.h"
#include "kvt/package/utility/SlotHash.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#define KVT_SOURCE_UNIT L"kvt/package/ResourceContainer"

using namespace KVTCore;

namespace KVTToolkit {

bool KVTResourceContainer::ResourceIterator::next()
{
    if (_current != _end)
        ++_current;
    return valid();
}

KVTResource*& KVTResourceContainer::ResourceIterator::get()
{
    if (_current == _end)
        KVT_THROW(KVTDoesNotExistException, L"No more elements",
                  "KVTToolkit::KVTResourceContainer::ResourceIterator::get");
    return *_current;
}

void KVTResourceContainer::ResourceKVIterator::reset()
{
    _group = _index.begin();
    _at = 0;
    _key = _group != _index.end() ? _group->first.c_str() : nullptr;
}

bool KVTResourceContainer::ResourceKVIterator::next()
{
    if (_group == _index.end())
        return false;
    if (++_at >= _group->second.size()) {
        ++_group;
        _at = 0;
        _key = _group != _index.end() ? _group->first.c_str() : nullptr;
    }
    return valid();
}

const wchar_t* const& KVTResourceContainer::ResourceKVIterator::key()
{
    if (_group == _index.end())
        KVT_THROW(KVTDoesNotExistException, L"No more elements",
                  "KVTToolkit::KVTResourceContainer::ResourceKVIterator::key");
    return _key;
}

KVTResource*& KVTResourceContainer::ResourceKVIterator::value()
{
    if (_group == _index.end())
        KVT_THROW(KVTDoesNotExistException, L"No more elements",
                  "KVTToolkit::KVTResourceContainer::ResourceKVIterator::value");
    return _group->second[_at];
}

bool KVTResourceContainer::HrefIterator::next()
{
    if (_at < _order.size())
        ++_at;
    return valid();
}

const wchar_t* const& KVTResourceContainer::HrefIterator::key()
{
    if (_at >= _order.size())
        KVT_THROW(KVTDoesNotExistException, L"No more elements",
                  "KVTToolkit::KVTResourceContainer::HrefIterator::key");
    _key = _order[_at]->href();
    return _key;
}

KVTResource*& KVTResourceContainer::HrefIterator::value()
{
    if (_at >= _order.size())
        KVT_THROW(KVTDoesNotExistException, L"No more elements",
                  "KVTToolkit::KVTResourceContainer::HrefIterator::value");
    return _order[_at];
}

namespace {

bool HrefBefore(const KVTResource* a, const KVTResource* b)
{
    return KVTCompareWideText(a->href(), b->href()) < 0;
}

} // namespace

void KVTResourceContainer::_sortHrefOrder()
{
    if (!_hrefOrderSorted)
        std::sort(_hrefOrder.begin(), _hrefOrder.end(), HrefBefore); // one entry per href
    _hrefOrderSorted = true;
}

std::vector<KVTResource*>::iterator KVTResourceContainer::_hrefOrderEntry(const KVTResource* resource)
{
    _sortHrefOrder();
    auto at = std::lower_bound(_hrefOrder.begin(), _hrefOrder.end(), resource, HrefBefore);
    return at != _hrefOrder.end() && *at == resource ? at : _hrefOrder.end();
}

KVTResourceContainer::KVTResourceContainer() : _serializer(this) {}

KVTResourceContainer::~KVTResourceContainer()
{
    // Every resource is in the role index, also one that lost its href to
    // another (added without replace).
    std::vector<KVTResource*> held;
    held.reserve(_held.size());
    for (auto& [role, group] : _byRole)
        held.insert(held.end(), group.begin(), group.end());
    // The indexes go first, so no deletion below can reach them.
    std::vector<KVTResource*>().swap(_hrefOrder);
    _hrefSlots.clear();
    _byObjectId.clear();
    _byRole.clear();
    _byMime.clear();
    _byParent.clear();
    _held.clear();
    for (KVTResource* resource : held) {
        if (resource->owner() == this)
            delete resource;
        else
            resource->removeObserver(*this);
    }
}

std::size_t KVTResourceContainer::_hashOf(const KVTResource* resource) noexcept
{
    return KVTSlotHash(resource);
}

KVTResource** KVTResourceContainer::_findByHref(const KVTString& href) noexcept
{
    return _findByHref(href, KVTSlotHash(href));
}

KVTResource** KVTResourceContainer::_findByHref(const KVTString& href, std::size_t hash) noexcept
{
    return _hrefSlots.find(hash, [&href](const KVTResource* held) { return held->href() == href; });
}

void KVTResourceContainer::_addTo(_TextIndex& index, const KVTString& key, KVTResource* resource)
{
    // A text at or after the last one held (most of a section's resources
    // share theirs) is found at the end at once.
    auto at = index.end();
    if (!index.empty()) {
        // The last text itself: one comparison of known lengths.
        const std::wstring& last = std::prev(at)->first;
        if (last.size() == key.unitCount() &&
            (last.empty() || std::wmemcmp(last.data(), static_cast<const wchar_t*>(key), last.size()) == 0)) {
            std::prev(at)->second.push_back(resource);
            return;
        }
    }
    const wchar_t* text = key;
    if (!index.empty() && !_TextLess()(std::prev(at)->first, text))
        at = std::prev(at);
    if (at == index.end() || _TextLess()(text, at->first))
        at = index.lower_bound(text);
    if (at == index.end() || _TextLess()(text, at->first))
        at = index.emplace_hint(at, std::wstring(text, key.unitCount()), _Group());
    at->second.push_back(resource);
}

bool KVTResourceContainer::_eraseFrom(_TextIndex& index, const wchar_t* key, KVTResource* resource)
{
    auto group = index.find(key);
    if (group == index.end())
        return false;
    _Group& held = group->second;
    // From the end: a section's resources mostly leave last first.
    auto at = std::find(held.rbegin(), held.rend(), resource);
    if (at == held.rend())
        return false;
    held.erase(std::next(at).base());
    if (held.empty())
        index.erase(group);
    return true;
}

KVTResource* KVTResourceContainer::addResource(KVTResource* resource, bool owns, bool replace,
                                               bool deleteReplaced, KVTResource* parent)
{
    if (!resource)
        return nullptr;
    // Already held here: entering it twice would delete it twice.
    if (holds(resource))
        return nullptr;
    // Room first: nothing below fails halfway for want of it.
    _held.reserve(_held.size() + 1);
    _hrefSlots.reserve(_hrefSlots.size() + 1);
    if (_hrefOrder.size() == _hrefOrder.capacity())
        _hrefOrder.reserve(std::max<std::size_t>(16, 2 * _hrefOrder.size())); // doubling: no copy per addition
    if (owns)
        resource->setOwner(*this);
    else
        resource->addObserver(*this);
    if (resource->href().unitCount() == 0)
        resource->_setHref(_uuid.next(true));

    const std::size_t hrefHash = KVTSlotHash(resource->href());
    KVTResource* replaced = nullptr;
    if (replace) {
        KVTResource** present = _findByHref(resource->href(), hrefHash);
        if (present && *present != resource)
            replaced = _removeResource(*present, deleteReplaced);
    }
    // A resource under its href already is this one (another was replaced
    // above) or stays, unreplaced.
    if (_findByHref(resource->href(), hrefHash) == nullptr) {
        _hrefSlots.insert(hrefHash, resource);
        if (_hrefOrderSorted && !_hrefOrder.empty() && !HrefBefore(_hrefOrder.back(), resource))
            _hrefOrderSorted = false;
        _hrefOrder.push_back(resource);
    }
    if (resource->objectId().unitCount() != 0)
        _byObjectId.insert(resource->objectId(), resource, replace);
    _held.insert(_hashOf(resource), resource);
    // Behind its equals.
    _addTo(_byRole, resource->role(), resource);
    _addTo(_byMime, resource->mime(), resource);
    if (parent)
        _byParent.emplace(parent, resource);
    return replaced;
}

KVTResource* KVTResourceContainer::removeResource(KVTResource* resource, bool deleteIfOwned)
{
    if (!resource)
        return nullptr;
    KVTResource** present = _findByHref(resource->href());
    if (!present)
        return nullptr;
    if (*present != resource)
        KVT_THROW(KVTTypeMismatchException,
                  L"Resource with matching HREF was found but was not the same object",
                  "KVTToolkit::KVTResourceContainer::removeResource");
    return _removeResource(resource, deleteIfOwned);
}

KVTResource* KVTResourceContainer::_removeResource(KVTResource* resource, bool deleteIfOwned)
{
    // Entries are erased only when they hold this very resource: another
    // one may be listed under the same text.
    KVTResource** byHref = _findByHref(resource->href());
    if (byHref && *byHref == resource) {
        if (auto entry = _hrefOrderEntry(resource); entry != _hrefOrder.end())
            _hrefOrder.erase(entry);
        _hrefSlots.remove(KVTSlotHash(resource->href()), [resource](const KVTResource* held) { return held == resource; });
    }
    if (resource->objectId().unitCount() != 0) {
        KVTResource** byId = _byObjectId.find(resource->objectId());
        if (byId && *byId == resource)
            _byObjectId.erase(resource->objectId());
    }
    _held.remove(_hashOf(resource), [resource](const KVTResource* held) { return held == resource; });
    _eraseFrom(_byRole, resource->role(), resource);
    _eraseFrom(_byMime, resource->mime(), resource);
    _byParent.erase(resource);
    for (auto at = _byParent.begin(); at != _byParent.end(); ++at) {
        if (at->second == resource) {
            _byParent.erase(at);
            break;
        }
    }
    if (resource->owner() == this) {
        if (deleteIfOwned) {
            delete resource;
            return nullptr;
        }
        resource->releaseOwner(*this, true);
    } else {
        resource->removeObserver(*this);
    }
    return resource;
}

void KVTResourceContainer::notifyOwnableDeletion(KVTOwnable& ownable)
{
    KVTResource* resource = dynamic_cast<KVTResource*>(&ownable);
    if (!resource)
        return;
    // Also a resource that another one displaced from the href index is
    // still listed by role and MIME type and must leave them.
    if (holds(resource))
        _removeResource(resource, false);
}

KVTIterator<KVTResource*>* KVTResourceContainer::removeResourcesByRole(const KVTString& role,
                                                                       bool deleteIfOwned)
{
    auto first = _byRole.lower_bound(static_cast<const wchar_t*>(role));
    if (first == _byRole.end())
        return nullptr;
    KVTPointer<KVTBasicIteratorImpl<KVTResource*>> removed(
        new (std::nothrow) KVTBasicIteratorImpl<KVTResource*>());
    if (!removed)
        KVT_THROW(KVTMemoryException, L"Failed to allocate memory",
                  "KVTToolkit::KVTResourceContainer::removeResourcesByRole");
    if (!_TextLess()(static_cast<const wchar_t*>(role), first->first))
        for (KVTResource* resource : first->second)
            removed->add(resource);
    std::vector<KVTResource*> doomed;
    for (removed->reset(); removed->valid(); removed->next())
        doomed.push_back(removed->get());
    for (KVTResource* resource : doomed)
        _removeResource(resource, deleteIfOwned);
    if (deleteIfOwned)
        return nullptr;
    removed->reset();
    return removed.release();
}

KVTResource* KVTResourceContainer::findResourceByHREF(const KVTString& href)
{
    KVTResource** found = _findByHref(href);
    return found ? *found : nullptr;
}

KVTResource* KVTResourceContainer::findResourceByObjectID(const KVTString& objectId)
{
    if (objectId.unitCount() == 0)
        return nullptr;
    KVTResource** found = _byObjectId.find(objectId);
    return found ? *found : nullptr;
}

std::size_t KVTResourceContainer::getResourceCount() const
{
    return _hrefOrder.size();
}

KVTKVIterator<const wchar_t*, KVTResource*>* KVTResourceContainer::getResourcesByHREF()
{
    _sortHrefOrder();
    return new (std::nothrow) HrefIterator(_hrefOrder);
}

KVTResourceContainer::ResourceKVIterator* KVTResourceContainer::getResourcesByRole()
{
    return new (std::nothrow) ResourceKVIterator(_byRole);
}

namespace {

template <class Index>
auto FindGroup(Index& index, const KVTString& text)
{
    static std::vector<KVTResource*> none;
    auto group = index.find(static_cast<const wchar_t*>(text));
    return group == index.end() ? std::pair(none.begin(), none.end())
                                : std::pair(group->second.begin(), group->second.end());
}

} // namespace

KVTResourceContainer::ResourceIterator* KVTResourceContainer::findResourcesByRole(
    const KVTString& role)
{
    auto [first, end] = FindGroup(_byRole, role);
    return new (std::nothrow) ResourceIterator(first, end);
}

KVTResourceContainer::ResourceIterator* KVTResourceContainer::findResourcesByMIME(
    const KVTString& mime)
{
    auto [first, end] = FindGroup(_byMime, mime);
    return new (std::nothrow) ResourceIterator(first, end);
}

void KVTResourceContainer::_serialize(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (flags & eManifest) {
        serializer.startElement(L"Toc", L"kvt:");
        for (auto& [role, group] : _byRole) {
            for (KVTResource* resource : group) {
                if (!(resource->role() == KVTResourceRole::Descriptor)) {
                    const bool hadObjectId = resource->objectId().unitCount() != 0;
                    resource->setPublishedIdentity(_pathPrefix, serializer.nextUUID(true));
                    // A resource given its object id just now can be found by it.
                    if (!hadObjectId && resource->objectId().unitCount() != 0)
                        _byObjectId.insert(resource->objectId(), resource, false);
                    auto children = _byParent.equal_range(resource);
                    for (auto child = children.first; child != children.second; ++child)
                        child->second->setParentResource(resource);
                }
                resource->serializeXML(serializer, flags);
            }
        }
        serializer.endElement();
        return;
    }
    if (!(flags & eDescriptor))
        return;
    if (_hrefOrder.empty())
        return;
    if (_hrefOrder.size() == 1 && _held.size() == 1 &&
        _byRole.begin()->second.front()->role() == KVTResourceRole::Descriptor)
        return;
    serializer.startElement(L"Resources", _serializer.namespaceXML(flags));
    for (auto& [role, group] : _byRole)
        for (KVTResource* resource : group)
            resource->serializeXML(serializer, flags);
    serializer.endElement();
}

} // namespace KVTToolkit
