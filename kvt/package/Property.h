#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/package/utility/CompactText.h"
#include "kvt/package/utility/SharedText.h"
#include "kvtcore/Owner.h"
#include "kvtcore/String.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace KVTToolkit {

// One named text value with a category, a type and units, held by a property
// container. Nothing of it is interpreted here.
class KVTProperty : public KVTXMLBuildable, public KVTXMLSerializable, public KVTCore::KVTOwnable {
public:
    KVTProperty();
    KVTProperty(const KVTCore::KVTString& name, const KVTCore::KVTString& value,
                const KVTCore::KVTString& category, const KVTCore::KVTString& type,
                const KVTCore::KVTString& units);
    // A copy starts without owner or observers.
    KVTProperty(const KVTProperty& other);
    KVTProperty& operator=(const KVTProperty& other);
    // Tells the observing owners first.
    ~KVTProperty() override;

    using KVTXMLBuildable::parseAttributeList;
    // A null list changes nothing.
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    const KVTCore::KVTString& name() const noexcept { return _text(&_tKey::name); }
    // Held compactly; text() or a conversion gives the string.
    const KVTCompactText& value() const noexcept { return _value; }
    const KVTCore::KVTString& category() const noexcept { return _text(&_tKey::category); }
    const KVTCore::KVTString& type() const noexcept { return _text(&_tKey::type); }
    const KVTCore::KVTString& units() const noexcept { return _text(&_tKey::units); }

    // What a property container hashes this property's category and name
    // to (KVTPropertyContainer's key hash), kept with its key.
    std::size_t containerHash() const noexcept { return _key ? _key->containerHash : _NoKeyHash(); }

    // Whether no other property has this one's name: its key is held by it
    // alone, and the name's text by that key alone. Read without the lock:
    // only properties of other threads' graphs can change it meanwhile.
    bool nameUnique() const noexcept
    {
        return _key && _key->name.entry() && _key->holders.load(std::memory_order_relaxed) == 1 &&
               _key->name.entry()->holders.load(std::memory_order_relaxed) == 1;
    }

    // Hints for walks that delete many properties in a row: the key record,
    // then (once that is near) its texts, brought toward the cache ahead.
    void prefetchKey() const noexcept { __builtin_prefetch(_key); }
    void prefetchTexts() const noexcept
    {
        if (_key) {
            __builtin_prefetch(_key->name.identity());
            __builtin_prefetch(_key->category.identity());
        }
    }
    // Then the text table's slots of the name, which its last holder
    // empties.
    void prefetchTextSlots() const noexcept
    {
        if (_key && _key->name.entry() && _key->holders.load(std::memory_order_relaxed) == 1)
            KVTSharedText::Prefetch(_key->name.entry()->hash);
    }

    // Property keys (name, category, type, units together) the process
    // holds now (for checks).
    static std::size_t HeldKeys();

    // While one lives on a thread (a document's parse), the thread holds
    // the keys it read lately, so that the next property read with one
    // takes it as a copy does, without the text table's lock; the
    // outermost one lets them go.
    class ReadScope {
    public:
        ReadScope() noexcept;
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
        ~ReadScope();
    };

private:
    // Names, categories, types and units repeat across a document's
    // properties, and mostly in the same few combinations: one shared,
    // immutable record holds the four for every property of that
    // combination. Values mostly do not repeat.
    struct _tKey {
        KVTSharedText name;
        KVTSharedText category;
        KVTSharedText type;
        KVTSharedText units;
        std::size_t hash = 0;
        std::size_t containerHash = 0;
        // The next key of the same name on its entry's chain.
        _tKey* next = nullptr;
        bool chained = false;
        std::atomic<std::size_t> holders{1};
    };
    const KVTCore::KVTString& _text(KVTSharedText _tKey::*field) const noexcept
    {
        return _key ? (_key->*field).text() : _NoText();
    }
    static const KVTCore::KVTString& _NoText() noexcept;
    static std::size_t _NoKeyHash() noexcept;
    // The held record of these four (null when all are empty).
    static _tKey* _Retain(KVTSharedText&& name, KVTSharedText&& category, KVTSharedText&& type,
                          KVTSharedText&& units);
    // The same under the shared text table's lock; takes the texts only
    // when it makes the record.
    static _tKey* _RetainLocked(KVTSharedText& name, KVTSharedText& category, KVTSharedText& type,
                                KVTSharedText& units);
    // The held record of these attribute texts (name, category, type,
    // units; "" for one absent).
    static _tKey* _RetainRead(const char* const texts[4]);
    static void _RetainAgain(_tKey* key) noexcept;
    // Gives up count holds of key (a null key: nothing).
    static void _Release(_tKey* key, std::size_t count = 1) noexcept;
    void _setKey(_tKey* key) noexcept;

    _tKey* _key = nullptr;
    KVTCompactText _value;
};

} // namespace KVTToolkit
