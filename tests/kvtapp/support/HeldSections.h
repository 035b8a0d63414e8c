#pragma once

#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvtapp/Document.h"
#include "kvtcore/Stream.h"
#include "kvtcore/String.h"
#include "tests/kvtapp/support/RecordingHandler.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace KVTTest {

// How a document's sections are read: as they are open, with every name,
// id and href; or as a written copy must keep them whatever names and ids
// the copy was given: each section's kind, title, properties and resource
// bytes, in no set order.
enum class HeldAs { Open, Written };

inline void HeldBySection(KVTToolkit::KVTSection& section, HeldAs as, std::vector<std::string>& held)
{
    using KVTCore::KVTStringToUTF8;
    std::vector<std::string> lines;
    if (as == HeldAs::Open)
        lines.push_back("section " + KVTStringToUTF8(section.name()) + " id " + KVTStringToUTF8(section.objectId()) +
                        " properties " + KVTStringToUTF8(section.KVTPropertyContainer::id()) + " label " +
                        KVTStringToUTF8(section.label()) + " icon " + KVTStringToUTF8(section.labelIconResourceID()) +
                        " uri " + KVTStringToUTF8(section.initialURI()) +
                        (section.holdsObjectIdIndex() ? " object id index" : " no object id index"));
    else
        lines.push_back("section " + KVTStringToUTF8(section.type()) + " " + KVTStringToUTF8(section.title()));
    std::unique_ptr<KVTCore::KVTIterator<KVTToolkit::KVTProperty*>> properties(
        section.getPropertiesInOrder(KVTCore::KVTString()));
    for (; properties && properties->valid(); properties->next()) {
        const KVTToolkit::KVTProperty& property = *properties->get();
        lines.push_back("property " + KVTStringToUTF8(property.category()) + " " + KVTStringToUTF8(property.name()) +
                        " = " + KVTStringToUTF8(property.value()));
    }
    std::unique_ptr<KVTToolkit::KVTSection::ResourceKVIterator> walk(section.getResourcesByRole());
    for (; walk && walk->valid(); walk->next()) {
        KVTToolkit::KVTResource& resource = *walk->value();
        std::unique_ptr<KVTCore::KVTInputStream> in(resource.getInputStream(false));
        const std::string bytes = in ? Drain(*in) : "unreadable";
        if (as == HeldAs::Open)
            lines.push_back(KVTStringToUTF8(resource.role()) + " " + KVTStringToUTF8(resource.href()) + " id " +
                            KVTStringToUTF8(resource.objectId()) + " published " +
                            KVTStringToUTF8(resource.publishedHref()) + " properties " +
                            KVTStringToUTF8(resource.KVTPropertyContainer::id()) + " (" +
                            std::to_string(resource.propertyCount()) + "): " + bytes);
        else if (resource.role() != KVTToolkit::KVTResourceRole::Descriptor) // written anew
            lines.push_back(KVTStringToUTF8(resource.role()) + " (" + std::to_string(resource.propertyCount()) +
                            " properties): " + bytes);
    }
    if (as == HeldAs::Written)
        std::sort(lines.begin() + 1, lines.end());
    held.insert(held.end(), lines.begin(), lines.end());
}

// What the document holds of each section, in document order, and of each
// global section.
inline std::vector<std::string> HeldByDocument(KVTApplicationFramework::KVTAppDocument& document,
                                               HeldAs as = HeldAs::Open)
{
    std::vector<std::string> held;
    std::unique_ptr<KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>> sections(document.getSections(false));
    for (; sections && sections->valid(); sections->next())
        if (KVTToolkit::KVTSection* toolkit = sections->get()->toolkitSection())
            HeldBySection(*toolkit, as, held);
        else
            held.push_back("no toolkit section");
    std::unique_ptr<KVTCore::KVTKVIterator<const wchar_t*, KVTApplicationFramework::KVTAppGlobalSection*>> globals(
        document.getGlobalSections());
    for (; globals && globals->valid(); globals->next())
        if (KVTToolkit::KVTSection* toolkit = globals->value()->toolkitSection())
            HeldBySection(*toolkit, as, held);
    return held;
}

} // namespace KVTTest
