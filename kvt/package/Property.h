#pragma once

#include "kvt/package/XMLElement.h"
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
    const KVTCore::KVTString& value() const noexcept { return _value; }
    const KVTCore::KVTString& category() const noexcept { return _text(&_tKey::category); }
    const KVTCore::KVTString& type() const noexcept { return _text(&_tKey::type); }
    const KVTCore::KVTString& units() const noexcept { return _text(&_tKey::units); }

    // Property keys (name, category, type, units together) the process
    // holds now (for checks).
    static std::size_t HeldKeys();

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
        // Tells a key from a later one at the same address.
        std::uint64_t serial = 0;
        std::atomic<std::size_t> holders{1};
    };
    const KVTCore::KVTString& _text(KVTSharedText _tKey::*field) const noexcept
    {
        return _key ? (_key->*field).text() : _NoText();
    }
    static const KVTCore::KVTString& _NoText() noexcept;
    // The held record of these four (null when all are empty).
    static _tKey* _Retain(KVTSharedText&& name, KVTSharedText&& category, KVTSharedText&& type,
                          KVTSharedText&& units);
    // The held record of these attribute texts (name, category, type,
    // units; "" for one absent).
    static _tKey* _RetainRead(const char* const texts[4]);
    static void _RetainAgain(_tKey* key) noexcept;
    static void _Release(_tKey* key) noexcept;
    void _setKey(_tKey* key) noexcept;

    _tKey* _key = nullptr;
    KVTCore::KVTString _value;
};

} // namespace KVTToolkit
