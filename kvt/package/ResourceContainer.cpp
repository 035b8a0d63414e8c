#include "kvt/package/ResourceContainer.h"

#include "kvt/package/Resource.h"
#include "kvt/package/ResourcesEpoch.h"
#include "kvt/package/utility/SlotHash.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Compare.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <iterator>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#define KVT_SOURCE_UNIT L"kvt/package/ResourceContainer"

using namespace KVTCore;

namespace KVTToolkit {

namespace {

bool HrefBefore(const KVTResource* a, const KVTResource* b)
{
    return KVTCompareWideText(a->href(), b->href()) < 0;
}

// An empty text comes as a null pointer: it sorts as "".
const wchar_t* TextOf(const KVTString& text)
{
    const wchar_t* units = text;
    return units ? units : L"";
}

const wchar_t* TextOf(const KVTResource* resource, bool mime)
{
    return TextOf(mime ? resource->mime() : resource->role());
}

// The order of resources by one of their texts (role or MIME type), also
// beside a text alone.
struct TextLess {
    bool mime;
    bool operator()(const KVTResource* a, const KVTResource* b) const
    {
        return KVTCompareWideText(TextOf(a, mime), TextOf(b, mime)) < 0;
    }
    bool operator()(const KVTResource* a, const wchar_t* b) const
    {
        return KVTCompareWideText(TextOf(a, mime), b) < 0;
    }
    bool operator()(const wchar_t* a, const KVTResource* b) const
    {
        return KVTCompareWideText(a, TextOf(b, mime)) < 0;
    }
};

// Room for one more, doubling: no copy per addition.
[[gnu::hot]] void RoomForOne(std::vector<KVTResource*>& order)
{
    if (order.size() == order.capacity())
        order.reserve(std::max<std::size_t>(16, 2 * order.size()));
}

// The last place of the resource, from the end: a section's resources mostly
// leave last first.
void EraseLast(std::vector<KVTResource*>& order, const KVTResource* resource) noexcept
{
    auto at = std::find(order.rbegin(), order.rend(), resource);
    if (at != order.rend())
        order.erase(std::next(at).base());
}

} // namespace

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

bool KVTResourceContainer::ResourceKVIterator::next()
{
    if (_at < _order.size())
        ++_at;
    return valid();
}

// The text of the resource's role, "" when it has none.
const wchar_t* const& KVTResourceContainer::ResourceKVIterator::key()
{
    if (_at >= _order.size())
        KVT_THROW(KVTDoesNotExistException, L"No more elements",
                  "KVTToolkit::KVTResourceContainer::ResourceKVIterator::key");
    _key = TextOf(_order[_at], false);
    return _key;
}

KVTResource*& KVTResourceContainer::ResourceKVIterator::value()
{
    if (_at >= _order.size())
        KVT_THROW(KVTDoesNotExistException, L"No more elements",
                  "KVTToolkit::KVTResourceContainer::ResourceKVIterator::value");
    return _order[_at];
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

std::vector<KVTResource*>& KVTResourceContainer::_hrefList()
{
    if (_hrefOrderShared)
        return _added;
    _sortHrefOrder();
    return _hrefOrder;
}

void KVTResourceContainer::_unshareHrefOrder()
{
    _hrefOrder.assign(_added.begin(), _added.end());
    _hrefOrderSorted = true;
    _hrefOrderShared = false;
}

namespace {

std::atomic<std::uint64_t> ResourcesChanges{0};
// Set for good at the first look at the epoch. Until then nobody keeps an
// index by it and a change need not be counted: the count is a locked step
// at every resource made. A change an index must show touches a container
// the looker walks, and containers take no lock: the change is ordered with
// that walk (else it is a race already), and nothing orders anything between
// the walk and the look, so a change after the walk is after the look too
// and sees the flag set. A lock taken around the walk would end this.
std::atomic<bool> ResourcesWatched{false};

void ResourcesChanged() noexcept
{
    if (ResourcesWatched.load(std::memory_order_relaxed))
        ResourcesChanges.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

std::uint64_t ResourcesEpoch() noexcept
{
    if (!ResourcesWatched.load(std::memory_order_relaxed))
        ResourcesWatched.store(true, std::memory_order_relaxed);
    return ResourcesChanges.load(std::memory_order_relaxed);
}

KVTResourceContainer::KVTResourceContainer() : _serializer(this) {}

KVTResourceContainer::~KVTResourceContainer()
{
    if (!_added.empty())
        ResourcesChanged();
    // The indexes go first, so no deletion below can reach them.
    std::vector<KVTResource*> held;
    held.swap(_added);
    std::vector<KVTResource*>().swap(_hrefOrder);
    _hrefSlots.clear();
    _lastFound = nullptr;
    _lastFoundAt = NoPlace;
    _byObjectId.clear();
    for (_TextOrder* order : {&_byRole, &_byMime})
        _Group().swap(order->sorted);
    _byParent.clear();
    // Many resources mostly share their role and MIME type.
    std::optional<KVTSharedText::ReleaseBatch> releases;
    if (held.size() > FewHeld)
        releases.emplace();
    for (KVTResource* resource : held) {
        if (resource->owner() == this)
            delete resource;
        else
            resource->removeObserver(*this);
    }
}

bool KVTResourceContainer::holds(const KVTResource* resource) const
{
    return resource != nullptr && resource->isObservedBy(*this);
}

KVTResource** KVTResourceContainer::_findByHref(const KVTString& href) noexcept
{
    return _findByHref(href, KVTSlotHash(href));
}

[[gnu::hot]] KVTResource** KVTResourceContainer::_findByHref(const KVTString& href, std::size_t hash) noexcept
{
    return _hrefSlots.find(hash, [&href](const KVTResource* held) { return held->href() == href; });
}

KVTResourceContainer::_Group& KVTResourceContainer::_ordered(_TextOrder& order)
{
    if (order.inAddedOrder)
        return _added;
    if (!order.sortedMade) {
        try {
            order.sorted = _added;
        } catch (const std::bad_alloc&) {
            KVT_THROW(KVTMemoryException, L"Failed to allocate memory",
                      "KVTToolkit::KVTResourceContainer::_ordered");
        }
        std::stable_sort(order.sorted.begin(), order.sorted.end(), TextLess{order.mime});
        order.sortedMade = true;
    }
    return order.sorted;
}

// Room for it is made before: this does not fail.
[[gnu::hot]] void KVTResourceContainer::_addTo(_TextOrder& order, KVTResource* resource)
{
    const wchar_t* text = TextOf(resource, order.mime);
    if (order.inAddedOrder) {
        // _added ends with the resource already.
        if (_added.size() > 1 && TextLess{order.mime}(text, _added[_added.size() - 2]))
            order.inAddedOrder = false;
        return;
    }
    if (!order.sortedMade)
        return;
    // Behind its equals.
    order.sorted.insert(std::upper_bound(order.sorted.begin(), order.sorted.end(), text, TextLess{order.mime}),
                        resource);
}

void KVTResourceContainer::_eraseFrom(_TextOrder& order, KVTResource* resource) noexcept
{
    if (_added.empty()) {
        // Nothing held: the next additions start the order afresh.
        order.inAddedOrder = true;
        order.sortedMade = false;
        order.sorted.clear();
    } else if (!order.inAddedOrder && order.sortedMade) {
        EraseLast(order.sorted, resource);
    }
}

[[gnu::hot]] KVTResource* KVTResourceContainer::addResource(KVTResource* resource, bool owns, bool replace,
                                               bool deleteReplaced, KVTResource* parent)
{
    if (!resource)
        return nullptr;
    // Already held here: entering it twice would delete it twice.
    if (holds(resource))
        return nullptr;
    // Room first: nothing below fails halfway for want of it.
    _hrefSlots.reserve(_hrefSlots.size() + 1);
    // The order of addition stops being the href order when this one may
    // not come last in it (an href yet to be given may sort anywhere) or
    // stays out of it, another keeping its href.
    if (_hrefOrderShared && !_added.empty() &&
        (resource->href().unitCount() == 0 || !HrefBefore(_added.back(), resource) ||
         (!replace && _findByHref(resource->href()))))
        _unshareHrefOrder();
    if (!_hrefOrderShared)
        RoomForOne(_hrefOrder);
    RoomForOne(_added);
    for (_TextOrder* order : {&_byRole, &_byMime})
        if (!order->inAddedOrder && order->sortedMade)
            RoomForOne(order->sorted);
    // The indexes that allocate a node and the href come before the
    // ownership, which comes last: raising, the container holds nothing of
    // the resource, which stays its caller's.
    _Keyed keyed;
    if (resource->objectId().unitCount() != 0 || parent)
        keyed = _enterKeyed(resource, replace, parent);
    try {
        if (resource->href().unitCount() == 0)
            resource->_setHref(_uuid.next(true));
        if (owns)
            resource->setOwner(*this);
        else
            resource->addObserver(*this);
    } catch (...) {
        _leaveKeyed(resource, keyed);
        throw;
    }

    _lastFound = nullptr;
    _lastFoundAt = NoPlace;
    ResourcesChanged();
    const std::size_t hrefHash = KVTSlotHash(resource->href());
    KVTResource* replaced = nullptr;
    KVTResource** present = _findByHref(resource->href(), hrefHash);
    if (replace && present && *present != resource) {
        replaced = _removeResource(*present, deleteReplaced);
        present = _findByHref(resource->href(), hrefHash);
    }
    // A resource under its href already is this one (another was replaced
    // above) or stays, unreplaced.
    if (present == nullptr) {
        _hrefSlots.insert(hrefHash, resource);
        if (!_hrefOrderShared) {
            if (_hrefOrderSorted && !_hrefOrder.empty() && !HrefBefore(_hrefOrder.back(), resource))
                _hrefOrderSorted = false;
            _hrefOrder.push_back(resource);
        }
    }
    _added.push_back(resource);
    _addTo(_byRole, resource);
    _addTo(_byMime, resource);
    return replaced;
}

KVTResourceContainer::_Keyed KVTResourceContainer::_enterKeyed(KVTResource* resource, bool replace,
                                                               KVTResource* parent)
{
    _Keyed keyed;
    if (resource->objectId().unitCount() != 0) {
        keyed.idAdded = _byObjectId.insert(resource->objectId(), resource, false);
        // Taken over in place: no node to make.
        if (!keyed.idAdded && replace) {
            keyed.formerById = *_byObjectId.find(resource->objectId());
            _byObjectId.insert(resource->objectId(), resource, true);
        }
    }
    if (parent) {
        try {
            keyed.child = _byParent.emplace(parent, resource);
            keyed.childAdded = true;
        } catch (...) {
            _leaveKeyed(resource, keyed);
            throw;
        }
    }
    return keyed;
}

void KVTResourceContainer::_leaveKeyed(KVTResource* resource, const _Keyed& keyed) noexcept
{
    if (keyed.childAdded)
        _byParent.erase(keyed.child);
    if (keyed.idAdded)
        _byObjectId.erase(resource->objectId());
    else if (keyed.formerById)
        _byObjectId.insert(keyed.formerById->objectId(), keyed.formerById, true);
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
    _lastFound = nullptr;
    _lastFoundAt = NoPlace;
    ResourcesChanged();
    // Entries are erased only when they hold this very resource: another
    // one may be listed under the same text.
    KVTResource** byHref = _findByHref(resource->href());
    if (byHref && *byHref == resource) {
        if (!_hrefOrderShared)
            if (auto entry = _hrefOrderEntry(resource); entry != _hrefOrder.end())
                _hrefOrder.erase(entry);
        _hrefSlots.remove(KVTSlotHash(resource->href()), [resource](const KVTResource* held) { return held == resource; });
    }
    if (resource->objectId().unitCount() != 0) {
        KVTResource** byId = _byObjectId.find(resource->objectId());
        if (byId && *byId == resource)
            _byObjectId.erase(resource->objectId());
    }
    EraseLast(_added, resource);
    if (_added.empty()) {
        // Nothing held: the next additions start the orders afresh.
        _hrefOrder.clear();
        _hrefOrderSorted = true;
        _hrefOrderShared = true;
    }
    _eraseFrom(_byRole, resource);
    _eraseFrom(_byMime, resource);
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
    // Only a resource held here is observed, and it is off its observers
    // by now. Also one that another displaced from the href index is still
    // listed by role and MIME type and must leave them.
    _removeResource(resource, false);
}

KVTIterator<KVTResource*>* KVTResourceContainer::removeResourcesByRole(const KVTString& role,
                                                                       bool deleteIfOwned)
{
    const _Group& byRole = _ordered(_byRole);
    const wchar_t* text = TextOf(role);
    auto first = std::lower_bound(byRole.begin(), byRole.end(), text, TextLess{false});
    if (first == byRole.end())
        return nullptr;
    std::vector<KVTResource*> doomed;
    for (auto at = first; at != byRole.end() && !TextLess{false}(text, *at); ++at)
        doomed.push_back(*at);
    // Only a caller who keeps what was removed is given the list: a writer
    // replacing each section's descriptor makes none.
    KVTPointer<KVTBasicIteratorImpl<KVTResource*>> removed;
    if (!deleteIfOwned) {
        removed.reset(new (std::nothrow) KVTBasicIteratorImpl<KVTResource*>());
        if (!removed)
            KVT_THROW(KVTMemoryException, L"Failed to allocate memory",
                      "KVTToolkit::KVTResourceContainer::removeResourcesByRole");
        for (KVTResource* resource : doomed)
            removed->add(resource);
    }
    for (KVTResource* resource : doomed)
        _removeResource(resource, deleteIfOwned);
    if (deleteIfOwned)
        return nullptr;
    removed->reset();
    return removed.release();
}

KVTResource* KVTResourceContainer::findResourceByHREF(const KVTString& href)
{
    // A resource's found and available messages ask for the same href in a
    // row: the second compares the text instead of hashing it again.
    if (_lastFound && _lastFound->href() == href)
        return _lastFound;
    if (KVTResource* next = _nextInOrder(href))
        return next;
    return _findAndKeep(href, KVTSlotHash(href));
}

KVTResource* KVTResourceContainer::findResourceByHREF(const KVTString& href, std::size_t hash)
{
    if (_lastFound && _lastFound->href() == href)
        return _lastFound;
    if (KVTResource* next = _nextInOrder(href))
        return next;
    return _findAndKeep(href, hash);
}

KVTResource* KVTResourceContainer::_nextInOrder(const KVTString& href) noexcept
{
    if (_lastFoundAt == NoPlace)
        return nullptr;
    // Known only while the order is sorted and unchanged since.
    const std::vector<KVTResource*>& order = _hrefOrderShared ? _added : _hrefOrder;
    const std::size_t next = _lastFoundAt + 1;
    if (next >= order.size() || order[next]->href() != href)
        return nullptr;
    _lastFoundAt = next;
    _lastFound = order[next];
    return _lastFound;
}

KVTResource* KVTResourceContainer::_findAndKeep(const KVTString& href, std::size_t hash) noexcept
{
    KVTResource** found = _findByHref(href, hash);
    const std::size_t after = _lastFoundAt;
    _lastFound = found ? *found : nullptr;
    _lastFoundAt = NoPlace;
    // Its place, where a walk in href order would find it (the first, or
    // one past the next: a walk that left one out), when the order needs
    // no sorting; pointers compared only.
    if (_lastFound && (_hrefOrderShared || _hrefOrderSorted)) {
        const std::vector<KVTResource*>& order = _hrefOrderShared ? _added : _hrefOrder;
        if (!order.empty() && order.front() == _lastFound)
            _lastFoundAt = 0;
        else if (after != NoPlace && after + 2 < order.size() && order[after + 2] == _lastFound)
            _lastFoundAt = after + 2;
    }
    return _lastFound;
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
    return _hrefOrderShared ? _added.size() : _hrefOrder.size();
}

KVTKVIterator<const wchar_t*, KVTResource*>* KVTResourceContainer::getResourcesByHREF()
{
    return new (std::nothrow) HrefIterator(_hrefList());
}

void KVTResourceContainer::_noWalk()
{
    KVT_THROW(KVTMemoryException, L"Failed to allocate resource iterator",
              "KVTToolkit::KVTResourceContainer::wholeWalk");
}

KVTResourceContainer::ResourceKVIterator* KVTResourceContainer::getResourcesByRole()
{
    return new (std::nothrow) ResourceKVIterator(_ordered(_byRole));
}

namespace {

// The resources under that text: a range of the order by it.
auto FindGroup(std::vector<KVTResource*>& order, const KVTString& text, bool mime)
{
    return std::equal_range(order.begin(), order.end(), TextOf(text), TextLess{mime});
}

} // namespace

KVTResourceContainer::ResourceIterator* KVTResourceContainer::findResourcesByRole(
    const KVTString& role)
{
    auto [first, end] = FindGroup(_ordered(_byRole), role, false);
    return new (std::nothrow) ResourceIterator(first, end);
}

KVTResource* KVTResourceContainer::firstResourceByRole(const KVTString& role)
{
    auto [first, end] = FindGroup(_ordered(_byRole), role, false);
    return first == end ? nullptr : *first;
}

KVTResourceContainer::ResourceIterator* KVTResourceContainer::findResourcesByMIME(
    const KVTString& mime)
{
    auto [first, end] = FindGroup(_ordered(_byMime), mime, true);
    return new (std::nothrow) ResourceIterator(first, end);
}

void KVTResourceContainer::_serialize(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (flags & eManifest) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Toc"), KVTPackagePrefix());
        for (KVTResource* resource : _ordered(_byRole)) {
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
        serializer.endElement();
        return;
    }
    if (!(flags & eDescriptor))
        return;
    const std::vector<KVTResource*>& hrefs = _hrefList();
    if (hrefs.empty())
        return;
    if (hrefs.size() == 1 && _added.size() == 1 &&
        _added.front()->role() == KVTResourceRole::Descriptor)
        return;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Resources"), _serializer.namespaceXML(flags));
    for (KVTResource* resource : _ordered(_byRole))
        resource->serializeXML(serializer, flags);
    serializer.endElement();
}

} // namespace KVTToolkit
