#define KVT_SOURCE_UNIT L"kvt/package/Property"

#include "kvt/package/Property.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/utility/SlotHash.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/HashSlots.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// The held property keys. A key hangs on its name's entry in the shared
// text table, on a short chain of the keys of that name: it is found from
// the entry its name lookup gave, with no table of its own to probe. Keys
// without a name, and those of a name that already has a full chain, are
// held by the identities of their four texts (a shared text has one while
// it is held) in the table below. Everything here is under the shared text
// table's lock. Never destroyed, as the text table: holders in static
// objects may outlive any other static.
template <class Key>
struct KeyTable {
    KVTHashSlots<Key*> keys;
    std::size_t held = 0;
    // Keys that lost their last holder so far: a thread's recent keys are
    // used only while no key has gone since it remembered them.
    std::uint64_t ended = 0;
};

template <class Key>
KeyTable<Key>& keyTable()
{
    static KeyTable<Key>* const shared = new KeyTable<Key>;
    return *shared;
}

// Keys a name's chain holds; further ones of that name go to the table, so
// a document of one name in many categories does not walk long chains.
constexpr std::size_t kChained = 8;
// Set in an entry's chain pointer once keys of its name are in the table.
constexpr std::uintptr_t kInTable = 1;

// The keys this thread read lately, by the attribute texts they were read
// from: a document names the same few combinations over and over, and a
// text found here is neither decoded nor looked up in the text table.
// Outside a read scope an entry holds no count: under the table's lock it
// is used only while no key has lost its last holder since it was
// remembered. Within one an entry found again there holds a count from
// then on (held), and is used as a copy is, with no lock; a key read once
// (a document of distinct names) is not held.
struct RecentKey {
    std::string texts[4];
    const void* key = nullptr;
    std::uint64_t ended = 0;
    bool held = false;
    // Counts a held entry took for the properties that take it next: a
    // lock-prefixed add for every property stalled the writes around it.
    std::uint32_t ahead = 0;
    // The entry used after this one, the last time.
    std::uint8_t following = 0;
};
constexpr std::size_t kRecentKeys = 8;
thread_local RecentKey recentKeys[kRecentKeys];
thread_local unsigned readScopes = 0;
// The entry used last. A document's properties come in the same order
// over and over (a name, a mass, a vendor), so within a read scope the
// entry that followed it last time is tried first, its texts compared in
// place, before any text is measured or hashed.
thread_local std::uint8_t lastRecent = 0;

// Whether the entry holds these attribute texts.
bool sameTexts(const RecentKey& recent, const char* const texts[4]) noexcept
{
    for (int i = 0; i < 4; ++i) {
        const char* text = texts[i];
        const std::string& held = recent.texts[i];
        const std::size_t length = held.size();
        // An attribute text holds no zero byte: a shorter one differs here.
        for (std::size_t c = 0; c < length; ++c)
            if (text[c] != held[c])
                return false;
        if (text[length] != 0)
            return false;
    }
    return true;
}

// The key an entry holds counts of and how many, taken from it (null when
// it holds none), for its holder to release.
template <class Key>
std::pair<Key*, std::size_t> takeHeld(RecentKey& recent) noexcept
{
    if (!recent.held)
        return {nullptr, 0};
    recent.held = false;
    return {static_cast<Key*>(const_cast<void*>(std::exchange(recent.key, nullptr))),
            1 + std::exchange(recent.ahead, 0)};
}

// A count of a held entry's key for one property, taken from those it took
// ahead.
template <class Key>
Key* takeCount(RecentKey& recent) noexcept
{
    constexpr std::uint32_t kAhead = 64;
    auto* key = static_cast<Key*>(const_cast<void*>(recent.key));
    KVTHoldFromBatch(key->holders, recent.ahead, kAhead);
    return key;
}

void usedRecent(std::size_t index) noexcept
{
    if (readScopes == 0)
        return;
    recentKeys[lastRecent].following = static_cast<std::uint8_t>(index);
    lastRecent = static_cast<std::uint8_t>(index);
}

// Also gives each text's length, so that none is measured again.
std::size_t textsHash(const char* const texts[4], std::size_t lengths[4]) noexcept
{
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (int i = 0; i < 4; ++i) {
        const char* c = texts[i];
        for (; *c; ++c)
            hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001B3ull;
        lengths[i] = static_cast<std::size_t>(c - texts[i]);
        hash = (hash ^ 0xFF) * 0x100000001B3ull;
    }
    return KVTSpreadHash(hash);
}

std::size_t keyHash(const KVTSharedText& name, const KVTSharedText& category,
                    const KVTSharedText& type, const KVTSharedText& units) noexcept
{
    std::size_t hash = 0;
    for (const KVTSharedText* text : {&name, &category, &type, &units})
        hash = KVTSpreadHash((hash * 0x9E3779B97F4A7C15ull) ^
                             reinterpret_cast<std::uintptr_t>(text->identity()));
    return hash;
}

[[noreturn, gnu::cold]] void NoRoomForKey()
{
    KVT_THROW(KVTMemoryException, L"Failed to allocate property key", "KVTToolkit::KVTProperty::_RetainLocked");
}

} // namespace

const KVTString& KVTProperty::_NoText() noexcept
{
    static const KVTString none;
    return none;
}

std::size_t KVTProperty::_NoKeyHash() noexcept
{
    static const std::size_t none = KVTPropertyKeyHash(KVTString().hash(), KVTString().hash());
    return none;
}

KVTProperty::_tKey* KVTProperty::_Retain(KVTSharedText&& name, KVTSharedText&& category,
                                         KVTSharedText&& type, KVTSharedText&& units)
{
    if (!name.identity() && !category.identity() && !type.identity() && !units.identity())
        return nullptr;
    const std::unique_lock<std::mutex> hold = KVTSharedText::LockTable();
    return _RetainLocked(name, category, type, units);
}

KVTProperty::_tKey* KVTProperty::_RetainLocked(KVTSharedText& name, KVTSharedText& category,
                                               KVTSharedText& type, KVTSharedText& units)
{
    auto same = [&](const _tKey* k) {
        return k->name.identity() == name.identity() &&
               k->category.identity() == category.identity() &&
               k->type.identity() == type.identity() && k->units.identity() == units.identity();
    };
    KeyTable<_tKey>& t = keyTable<_tKey>();
    KVTSharedText::Entry* const named = name.entry();
    std::size_t chained = kChained;
    bool inTable = true;
    if (named) {
        const auto link = reinterpret_cast<std::uintptr_t>(named->attached);
        chained = 0;
        for (_tKey* k = reinterpret_cast<_tKey*>(link & ~kInTable); k; k = k->next, ++chained) {
            if (same(k)) {
                k->holders.fetch_add(1, std::memory_order_relaxed);
                return k;
            }
        }
        inTable = link & kInTable;
    }
    const std::size_t hash = keyHash(name, category, type, units);
    if (inTable) {
        if (_tKey** held = t.keys.find(hash, same)) {
            (*held)->holders.fetch_add(1, std::memory_order_relaxed);
            return *held;
        }
    }
    std::unique_ptr<_tKey> made(new (std::nothrow) _tKey);
    if (!made)
        NoRoomForKey();
    made->hash = hash;
    made->containerHash = KVTPropertyKeyHash(category.textHash(), name.textHash());
    if (chained < kChained) {
        made->next = reinterpret_cast<_tKey*>(reinterpret_cast<std::uintptr_t>(named->attached) &
                                              ~kInTable);
        made->chained = true;
    } else {
        try {
            t.keys.insert(hash, made.get());
        } catch (const std::bad_alloc&) {
            NoRoomForKey();
        }
        if (named)
            named->attached = reinterpret_cast<void*>(
                reinterpret_cast<std::uintptr_t>(named->attached) | kInTable);
    }
    // Nothing below can fail.
    made->name = std::move(name);
    made->category = std::move(category);
    made->type = std::move(type);
    made->units = std::move(units);
    if (made->chained)
        named->attached = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(made.get()) |
                                                  (reinterpret_cast<std::uintptr_t>(named->attached) & kInTable));
    ++t.held;
    return made.release();
}

KVTProperty::_tKey* KVTProperty::_RetainRead(const char* const texts[4])
{
    if (readScopes > 0) {
        const std::uint8_t next = recentKeys[lastRecent].following;
        const RecentKey& predicted = recentKeys[next];
        if (predicted.held && sameTexts(predicted, texts)) {
            lastRecent = next;
            return takeCount<_tKey>(recentKeys[next]);
        }
    }
    std::size_t lengths[4];
    const std::size_t index = textsHash(texts, lengths) % kRecentKeys;
    RecentKey& recent = recentKeys[index];
    const bool remembered = recent.key != nullptr && sameTexts(recent, texts);
    KeyTable<_tKey>& t = keyTable<_tKey>();
    if (remembered) {
        usedRecent(index);
        if (recent.held)
            return takeCount<_tKey>(recent);
        auto* key = static_cast<_tKey*>(const_cast<void*>(recent.key));
        const std::unique_lock<std::mutex> hold = KVTSharedText::LockTable();
        if (t.ended == recent.ended) {
            // Within a read scope the entry holds a count from now on.
            key->holders.fetch_add(readScopes > 0 ? 2 : 1, std::memory_order_relaxed);
            recent.held = readScopes > 0;
            return key;
        }
    }
    // The entry is about to be another key's.
    const auto [former, formerCounts] = takeHeld<_tKey>(recent);
    _Release(former, formerCounts);
    KVTString decoded[4];
    std::size_t hashes[4] = {};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        if (lengths[i] != 0) {
            decoded[i].assign(texts[i], lengths[i]);
            hashes[i] = decoded[i].hash();
            // The name is most often new to the table: its slot is asked for
            // while the rest is decoded.
            KVTSharedText::Prefetch(hashes[i]);
            any = true;
        }
    }
    if (!any)
        return nullptr;
    // Released after the lock is let go: a last holder takes it.
    KVTSharedText shared[4];
    _tKey* key = nullptr;
    {
        const std::unique_lock<std::mutex> hold = KVTSharedText::LockTable();
        for (int i = 0; i < 4; ++i)
            if (lengths[i] != 0)
                shared[i] = KVTSharedText::RetainLocked(decoded[i], hashes[i]);
        key = _RetainLocked(shared[0], shared[1], shared[2], shared[3]);
        recent.key = nullptr;
        recent.ended = t.ended;
    }
    if (key) {
        try {
            for (int i = 0; i < 4; ++i)
                recent.texts[i].assign(texts[i], lengths[i]);
            recent.key = key;
            usedRecent(index);
        } catch (const std::bad_alloc&) {
            // Not remembered; the key is held all the same.
        }
    }
    return key;
}

KVTProperty::ReadScope::ReadScope() noexcept { ++readScopes; }

KVTProperty::ReadScope::~ReadScope()
{
    if (--readScopes > 0)
        return;
    for (RecentKey& recent : recentKeys) {
        const auto [key, counts] = takeHeld<_tKey>(recent);
        _Release(key, counts);
    }
}

void KVTProperty::_RetainAgain(_tKey* key) noexcept
{
    if (key)
        key->holders.fetch_add(1, std::memory_order_relaxed);
}

void KVTProperty::_Release(_tKey* key, std::size_t count) noexcept
{
    if (!key)
        return;
    // As for a shared text: only the last holder takes the lock.
    if (KVTReleasedUnlocked(key->holders, count))
        return;
    KVTSharedText::Entry* ended[4] = {};
    {
        const std::unique_lock<std::mutex> hold = KVTSharedText::LockTable();
        if (key->holders.fetch_sub(count, std::memory_order_acq_rel) != count)
            return;
        KeyTable<_tKey>& t = keyTable<_tKey>();
        if (key->chained) {
            KVTSharedText::Entry* named = key->name.entry();
            const std::uintptr_t mark = reinterpret_cast<std::uintptr_t>(named->attached) & kInTable;
            _tKey* first = reinterpret_cast<_tKey*>(reinterpret_cast<std::uintptr_t>(named->attached) & ~kInTable);
            if (first == key) {
                named->attached = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(key->next) | mark);
            } else {
                _tKey* before = first;
                while (before->next != key)
                    before = before->next;
                before->next = key->next;
            }
        } else {
            t.keys.remove(key->hash, [key](const _tKey* k) { return k == key; });
        }
        --t.held;
        ++t.ended;
        KVTSharedText* texts[] = {&key->name, &key->category, &key->type, &key->units};
        for (int i = 0; i < 4; ++i)
            ended[i] = KVTSharedText::ReleaseLocked(texts[i]->detach());
    }
    for (KVTSharedText::Entry* entry : ended)
        KVTSharedText::Free(entry);
    delete key;
}

void KVTProperty::_setKey(_tKey* key) noexcept
{
    _Release(std::exchange(_key, key));
}

std::size_t KVTProperty::HeldKeys()
{
    const std::unique_lock<std::mutex> hold = KVTSharedText::LockTable();
    return keyTable<_tKey>().held;
}

KVTProperty::KVTProperty() = default;

KVTProperty::KVTProperty(const KVTString& name, const KVTString& value, const KVTString& category,
                         const KVTString& type, const KVTString& units)
    : _key(_Retain(KVTSharedText(name), KVTSharedText(category), KVTSharedText(type),
                   KVTSharedText(units))),
      _value(value)
{
}

KVTProperty::KVTProperty(const KVTProperty& other)
    : KVTXMLBuildable(other), KVTXMLSerializable(other), KVTOwnable(other), _key(other._key),
      _value(other._value)
{
    _RetainAgain(_key);
}

KVTProperty& KVTProperty::operator=(const KVTProperty& other)
{
    if (this != &other) {
        _value = other._value;
        _RetainAgain(other._key);
        _setKey(other._key);
    }
    return *this;
}

KVTProperty::~KVTProperty()
{
    _notifyOwnersOfDeletion();
    _Release(_key);
}

void KVTProperty::parseAttributeList(const char** attributes)
{
    if (!attributes)
        return;
    // A new property: its key comes from the texts as they were read.
    if (!_key) {
        const char* texts[4] = {"", "", "", ""}; // name, category, type, units
        constexpr int at[] = {0, -1, 2, 3, 1};
        bool keyed = false;
        KVTReadAttributes(attributes, {"name", "value", "type", "units", "category"},
                          [&](std::size_t index, const char* text) {
                              if (at[index] < 0) {
                                  _value.assignUTF8(text);
                                  return;
                              }
                              texts[at[index]] = text;
                              keyed = true;
                          });
        if (keyed)
            _setKey(_RetainRead(texts));
        return;
    }
    // Only the attributes present change their field; a shared one is
    // looked up once, from its decoded text.
    KVTSharedText name(_key->name), category(_key->category), type(_key->type),
        units(_key->units);
    KVTSharedText* shared[] = {&name, nullptr, &type, &units, &category};
    bool keyed = false;
    KVTString decoded;
    KVTReadAttributes(attributes, {"name", "value", "type", "units", "category"},
                      [&](std::size_t index, const char* text) {
                          if (!shared[index]) {
                              _value.assignUTF8(text);
                              return;
                          }
                          decoded.assign(text);
                          *shared[index] = decoded;
                          keyed = true;
                      });
    if (keyed)
        _setKey(_Retain(std::move(name), std::move(category), std::move(type), std::move(units)));
}

void KVTProperty::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    const KVTString none;
    const KVTString& prefix = (flags & (eDescriptor | eAnyContent)) ? namespaceXML(flags)
                              : (flags & eManifest)                 ? KVTPackagePrefix()
                                                                    : none;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Property"), prefix);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"name"), name(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"value"), _value, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"category"), category(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"type"), type(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"units"), units(), none);
    serializer.endElement();
}

} // namespace KVTToolkit
