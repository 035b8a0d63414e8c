#pragma once

#include "kvt/package/Section.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

#include <string>
#include <vector>

namespace KVTToolkit {

class KVTPackageReader;

// Turns section type texts into sections through the factories registered
// for them; a type no factory serves gives a plain section. The package
// reader owns one and makes it when first asked.
class KVTSectionBuilder {
public:
    KVTSectionBuilder() = default;
    KVTSectionBuilder(const KVTSectionBuilder&) = delete;
    KVTSectionBuilder& operator=(const KVTSectionBuilder&) = delete;
    // Deletes every registered factory.
    virtual ~KVTSectionBuilder();

    // Takes the factory over; returns the one registered for its type
    // before, handed back to the caller, or null.
    KVTSection::Factory* addFactory(KVTSection::Factory* factory);
    // A new section the caller owns.
    KVTSection* buildSection(const KVTCore::KVTString& type, const KVTCore::KVTString& name,
                             const KVTCore::KVTString& title, KVTPackageReader* reader);
    // From a "Section" element's attributes: the first "name", "type" and
    // "title", each with at most a "kvt:" prefix. A null list is empty.
    KVTSection* buildSection(const char** attributes, KVTPackageReader* reader);

    std::size_t factoryCount() const { return _registry.size(); }

private:
    // The factory whose type is exactly these UTF-8 bytes, or null.
    KVTSection::Factory* _factoryOfUTF8(const char* type) const noexcept;
    // The factory registered for a type, null for none or the empty type.
    KVTSection::Factory* _factoryOf(const KVTCore::KVTString& type) const;

    // Keyed by the text each factory holds.
    KVTCore::KVTWCharKeySkipList<KVTSection::Factory*> _registry;
    // The same factories by their types' UTF-8 bytes: a manifest names a
    // section's type in the bytes these hold, so most sections find their
    // factory without their type being made a string first.
    struct _Named {
        std::string utf8;
        KVTSection::Factory* factory;
    };
    std::vector<_Named> _byUTF8;
};

} // namespace KVTToolkit
