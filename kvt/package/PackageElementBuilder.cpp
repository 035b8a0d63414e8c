// Turns one XML element's attribute list into a package record. Every method passes its record
// type to the shared Build template, which allocates the object, has it parse its own attributes
// and returns it as a raw pointer. The builder has no state of its own, so calls do not depend on
// each other.
static const wchar_t* const kvtSourceUnit = L"kvt/package/PackageElementBuilder";

#include "kvt/package/PackageElementBuilder.h"

#include "kvt/package/Bookmark.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Interface.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/Source.h"
#include "kvt/package/Units.h"
#include "kvtcore/Exception.h"

#include <memory>
#include <new>

namespace KVTToolkit {

namespace {

// Allocates, lets the object read the attributes and hands it over; an
// object whose attributes fail is deleted before the exception goes on.
template <class T, class... Args>
T* Build(const char** attributes, Args... args)
{
    // The nothrow form yields null when memory runs out, so the check below can raise the
    // toolkit's own exception.
    std::unique_ptr<T> object(new (std::nothrow) T(args...));
    if (!object)
        KVT_THROW(KVTMemoryException, L"Failed to allocate KVTXMLBuildable object", "_build");
    // Attribute rules, null lists included, belong to each record: KVTProperty returns at once on
    // null, while KVTPaper calls KVTRequireAttributes first.
    object->parseAttributeList(attributes);
    // Ownership leaves the smart pointer only after parsing succeeded.
    return object.release();
}

} // namespace

KVTResource* KVTPackageElementBuilder::buildResource(const char** a, KVTPackageReader* r)
{
    return Build<KVTResource>(a, r);
}

KVTFontResource* KVTPackageElementBuilder::buildFontResource(const char** a, KVTPackageReader* r)
{
    return Build<KVTFontResource>(a, r);
}

KVTImageResource* KVTPackageElementBuilder::buildImageResource(const char** a,
                                                               KVTPackageReader* r)
{
    return Build<KVTImageResource>(a, r);
}

KVTGraphicResource* KVTPackageElementBuilder::buildGraphicResource(const char** a,
                                                                   KVTPackageReader* r)
{
    return Build<KVTGraphicResource>(a, r);
}

KVTBookmark* KVTPackageElementBuilder::buildBookmark(const char** a)
{
    return Build<KVTBookmark>(a);
}

KVTDependency* KVTPackageElementBuilder::buildDependency(const char** a)
{
    // KVTDependency ignores its attributes, yet the caller still receives an object to delete.
    return Build<KVTDependency>(a);
}

KVTInterface* KVTPackageElementBuilder::buildInterface(const char** a)
{
    return Build<KVTInterface>(a);
}

KVTPaper* KVTPackageElementBuilder::buildPaper(const char** a) { return Build<KVTPaper>(a); }

KVTProperty* KVTPackageElementBuilder::buildProperty(const char** a)
{
    // A new property has no key yet, so its parse takes the key straight from the raw attribute
    // texts.
    return Build<KVTProperty>(a);
}

KVTSource* KVTPackageElementBuilder::buildSource(const char** a) { return Build<KVTSource>(a); }

KVTUnits* KVTPackageElementBuilder::buildUnits(const char** a) { return Build<KVTUnits>(a); }

} // namespace KVTToolkit
