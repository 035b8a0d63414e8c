/*
 * Implements presentations and their views: identity, reading from XML attributes and writing back
 * as nested XML. Parsing sends values through the setters, so a parsed id or property set meets
 * the same checks as one set by code. Writing depends on the flags: with eContentPresentation an
 * object wraps its children in its own element, and without it the call just passes down to the
 * children. A missing id is generated during writing and stored, so writing can change the object.
 */
#include "kvt/presentation/ContentPresentation.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"

#include <cstring>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

const KVTString noPresentationText;

// The match is exact and case-sensitive: "TRUE" and "1" both count as false.
bool isTrue(const char* value)
{
    return std::strcmp(value, "true") == 0;
}

} // namespace

// An empty id is accepted here, unlike in setID; serializeXML fills it in later.
KVTContentPresentation::KVTContentPresentation(const KVTString& label, const KVTString& id)
    : _id(id), _label(label)
{
}

KVTContentPresentation::~KVTContentPresentation() = default;

void KVTContentPresentation::setID(const KVTString& id)
{
    // Must be worked out before the assignment: afterwards _id already equals id and the change
    // would go unnoticed.
    const bool held = _container && !(_id == id);
    KVTAssignPresentationId(_id, id, L"A null id cannot be assigned to a content presentation",
                            "KVTToolkit::KVTContentPresentation::setID",
                            L"kvt/presentation/ContentPresentation");
    if (held)
        KVTPresentationIdChanged();
}

void KVTContentPresentation::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTContentPresentation::parseAttributeList");
    KVTReadAttributes(
        attributes, {"id", "label"},
        [&](std::size_t index, const char* value) {
            if (index == 0)
                setID(KVTString(value));
            else
                setLabel(KVTString(value));
        },
        0);
}

void KVTContentPresentation::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (!(flags & eContentPresentation)) {
        containerSerializer().serializeXML(serializer, flags);
        return;
    }
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Presentation"), noPresentationText);
    // Going through setID keeps the generated id in the object, so a second write gives the same
    // id.
    if (_id.unitCount() == 0)
        setID(serializer.nextUUID(true));
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), _id, noPresentationText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"label"), _label, noPresentationText);
    containerSerializer().serializeXML(serializer, flags);
    serializer.endElement();
}

KVTContentPresentationView::KVTContentPresentationView(const KVTString& label, const KVTString& id)
    : _id(id), _label(label)
{
}

KVTContentPresentationView::~KVTContentPresentationView() = default;

void KVTContentPresentationView::setID(const KVTString& id)
{
    const bool held = _container && !(_id == id);
    KVTAssignPresentationId(_id, id, L"A null id cannot be assigned to a content presentation view",
                            "KVTToolkit::KVTContentPresentationView::setID",
                            L"kvt/presentation/ContentPresentationView");
    if (held)
        KVTPresentationIdChanged();
}

void KVTContentPresentationView::setPropertySetID(const KVTString& setId,
                                                  bool useDefaultPropertyIfMissing)
{
    static constexpr const wchar_t* kvtSourceUnit = L"kvt/presentation/ContentPresentationView";
    if (setId.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException, L"Property Set ID cannot be NULL",
                  "KVTToolkit::KVTContentPresentationView::setPropertySetID");
    // The new id is stored before the other is emptied, because the argument may be a reference to
    // _schemaId itself, as returned by propertySchemaID().
    _setId = setId;
    _schemaId.destroy();
    _useDefaultPropertyIfMissing = useDefaultPropertyIfMissing;
}

void KVTContentPresentationView::setPropertySchemaID(const KVTString& schemaId,
                                                     bool useDefaultPropertyIfMissing)
{
    static constexpr const wchar_t* kvtSourceUnit = L"kvt/presentation/ContentPresentationView";
    if (schemaId.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException, L"Property Schema ID cannot be NULL",
                  "KVTToolkit::KVTContentPresentationView::setPropertySchemaID");
    _schemaId = schemaId;
    _setId.destroy();
    _useDefaultPropertyIfMissing = useDefaultPropertyIfMissing;
}

void KVTContentPresentationView::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTContentPresentationView::parseAttributeList");
    KVTString setId, schemaId;
    // The two ids and the flag are only collected during the pass, since the setters need id and
    // flag together and the attributes can come in a different order.
    bool hasSetId = false, hasSchemaId = false, hasFlag = false, flag = false;
    KVTReadAttributes(
        attributes, {"id", "label", "hidden", "useDefaultPropertyIfMissing", "setId", "schemaId"},
        [&](std::size_t index, const char* value) {
            switch (index) {
            case 0: setID(KVTString(value)); break;
            case 1: setLabel(KVTString(value)); break;
            case 2: setHidden(isTrue(value)); break;
            case 3: hasFlag = true; flag = isTrue(value); break;
            case 4: hasSetId = true; setId.assign(value); break;
            default: hasSchemaId = true; schemaId.assign(value); break;
            }
        },
        0);
    // Without an explicit flag, a property set defaults to true and a schema to false. If both ids
    // are present the schema wins, because its setter runs second and empties the set id:
    // setId="a" schemaId="b" ends with only "b" and the flag false. An id attribute that is
    // present but empty makes the setter throw.
    if (hasSetId)
        setPropertySetID(setId, hasFlag ? flag : true);
    if (hasSchemaId)
        setPropertySchemaID(schemaId, hasFlag ? flag : false);
}

void KVTContentPresentationView::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (flags & eContentPresentation) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"View"), noPresentationText);
        if (_id.unitCount() == 0)
            setID(serializer.nextUUID(true));
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), _id, noPresentationText);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"label"), _label, noPresentationText);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"setId"), _setId, noPresentationText);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"schemaId"), _schemaId, noPresentationText);
        // Written as an explicit "true" or "false" because the default on reading differs between
        // set and schema. With neither id the flag has no meaning to a reader, which ignores it.
        if (_setId.unitCount() != 0 || _schemaId.unitCount() != 0)
            serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"useDefaultPropertyIfMissing"),
                                    _useDefaultPropertyIfMissing ? L"true" : L"false", noPresentationText);
        if (_hidden)
            serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"hidden"), L"true", noPresentationText);
    }
    // Children come after the view's attributes and before its end tag, property references ahead
    // of nodes; both are visited even when no View element is written.
    propertyReferencesSerializer().serializeXML(serializer, flags);
    nodesSerializer().serializeXML(serializer, flags);
    if (flags & eContentPresentation)
        serializer.endElement();
}

} // namespace KVTToolkit
