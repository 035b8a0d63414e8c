/*
 * Converts graphic, image and font resources to and from their descriptor elements. Each
 * parseAttributeList runs its base class first and then picks its own attributes out of the same
 * list. Each serializeXML writes a descriptor element only when flags has eDescriptor without
 * eManifest; in other cases KVTResource does the writing. An image opens its own element and has
 * _serializeGraphicAttributes add the shared attributes to it, with eElementOpen marking that the
 * element is already started. Many graphic and image attributes are left out at their default
 * value, while a font passes on all of its own.
 */
#include "kvt/package/GraphicResource.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"

#include <cstring>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// Decides whether an array is worth writing: {0, 0, 0, 5} is, four zeros are not. Negative zero
// compares equal to 0.0 and counts as zero, while a NaN counts as non-zero.
bool anyNonZero(const double* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (values[i] != 0.0)
            return true;
    return false;
}

// The index of value among texts (exact), or -1.
int match(const char* value, std::initializer_list<const char*> texts)
{
    // The position matters to the callers, which add 1 to it to get an enumerator, so their word
    // lists must stay in enumerator order.
    int index = 0;
    for (const char* text : texts) {
        if (std::strcmp(value, text) == 0)
            return index;
        ++index;
    }
    return -1;
}

const KVTString noGraphicText;

} // namespace

KVTGraphicResource::KVTGraphicResource(KVTPackageReader* reader) : KVTResource(reader) {}

// Placement, visibility and the other values that are not strings keep their in-class defaults
// until configureGraphic or parsing sets them.
KVTGraphicResource::KVTGraphicResource(const KVTString& title, const KVTString& role,
                                       const KVTString& mime, const KVTString& author,
                                       const KVTString& description,
                                       const KVTString& creationTime,
                                       const KVTString& modificationTime)
    : KVTResource(title, role, mime, KVTString()), _author(author), _description(description),
      _creationTime(creationTime), _modificationTime(modificationTime)
{
}

// A null array keeps the numbers already held, but the four scalar values are overwritten on every
// call, so a caller that wants to change one must pass the current values of the others. A given
// array must have the full 16 or 4 doubles, because the copy size is that of the member.
void KVTGraphicResource::configureGraphic(const double* transform, const double* extents,
                                          const double* clip, bool show, std::int32_t zOrder,
                                          std::int32_t effectiveResolution,
                                          Orientation orientation)
{
    if (transform)
        std::memcpy(_transform, transform, sizeof _transform);
    if (extents)
        std::memcpy(_extents, extents, sizeof _extents);
    if (clip)
        std::memcpy(_clip, clip, sizeof _clip);
    _show = show;
    _zOrder = zOrder;
    _effectiveResolution = effectiveResolution;
    _orientation = orientation;
}

void KVTGraphicResource::parseAttributeList(const char** attributes)
{
    KVTResource::parseAttributeList(attributes);
    _parseGraphic(attributes);
}

void KVTGraphicResource::_parseGraphic(const char** attributes)
{
    // These follow the order of the last four names below. Index 7, "author", maps to strings[0]
    // and index 10, "modificationTime", to strings[3]; a name inserted before "author" means
    // changing the 7 and the case numbers after it.
    KVTString* strings[] = {&_author, &_description, &_creationTime, &_modificationTime};
    KVTReadAttributes(attributes,
                      {"show", "zOrder", "extents", "transform", "clip", "effectiveResolution",
                       "orientation", "author", "description", "creationTime",
                       "modificationTime"},
                      [&](std::size_t index, const char* value) {
                          switch (index) {
                          case 0: _show = KVTReadBoolean(value); break;
                          case 1: _zOrder = KVTReadInteger(value); break;
                          // The count passed with each array is its full size, here 4 and for the
                          // transform 16.
                          case 2: KVTReadNumbers(value, _extents, 4); break;
                          case 3: KVTReadNumbers(value, _transform, 16); break;
                          case 4: KVTReadNumbers(value, _clip, 4); break;
                          case 5: _effectiveResolution = KVTReadInteger(value); break;
                          case 6: {
                              int found = match(value,
                                                {"alwaysInSync", "alwaysDifferent", "decoupled"});
                              // An unknown word gives -1 and leaves the orientation as it was.
                              // "decoupled" is at position 2 and becomes 3, Decoupled; the shift
                              // by one keeps 0 free for OrientationNone.
                              if (found >= 0)
                                  _orientation = static_cast<Orientation>(found + 1);
                              break;
                          }
                          default: strings[index - 7]->assign(value); break;
                          }
                      });
}

// Only adds attributes, so the caller must have started an element and must end it. The attributes
// common to all resources go first, through _serializeAttributes.
void KVTGraphicResource::_serializeGraphicAttributes(KVTXMLSerializer& serializer,
                                                     std::uint32_t flags)
{
    _serializeAttributes(serializer, flags);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"author"), _author, noGraphicText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"description"), _description, noGraphicText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"creationTime"), _creationTime, noGraphicText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"modificationTime"), _modificationTime, noGraphicText);
    // OrientationNone has no word and is left out here, which is why the last branch can stand for
    // Decoupled.
    if (_orientation != OrientationNone)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"orientation"),
                                _orientation == AlwaysInSync      ? L"alwaysInSync"
                                : _orientation == AlwaysDifferent ? L"alwaysDifferent"
                                                                  : L"decoupled",
                                noGraphicText);
    // Visible is the default, so only "false" needs writing; a new object that reads no "show"
    // stays visible.
    if (!_show)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"show"), L"false", noGraphicText);
    if (_zOrder != 0)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"zOrder"), _zOrder, noGraphicText);
    // Four zeros are also the initial state, so an explicit all-zero clip is left out and reads
    // back the same in a new object. The extents follow the same rule.
    if (anyNonZero(_clip, 4))
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"clip"), _clip, 4, noGraphicText);
    if (anyNonZero(_extents, 4))
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"extents"), _extents, 4, noGraphicText);
    // Passed on without a test, so an identity transform is handled like any other.
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"transform"), _transform, 16, noGraphicText);
    if (_effectiveResolution != 0)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"effectiveResolution"), _effectiveResolution, noGraphicText);
}

void KVTGraphicResource::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // A manifest entry, or any call without eDescriptor, needs none of the graphic attributes and
    // is left to the base class. eManifest wins when both flags are set.
    if (!(flags & eDescriptor) || (flags & eManifest)) {
        KVTResource::serializeXML(serializer, flags);
        return;
    }
    // With eElementOpen the element belongs to the caller: this call adds the attributes and
    // returns, leaving the properties and the end of the element to the caller. Ending it here
    // would close the caller's element too early.
    const bool open = flags & eElementOpen;
    if (!open)
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"GraphicResource"), _elementPrefix(flags));
    _serializeGraphicAttributes(serializer, flags | eElementOpen);
    if (open)
        return;
    propertiesSerializer().serializeXML(serializer, flags);
    serializer.endElement();
}

KVTImageResource::KVTImageResource(KVTPackageReader* reader) : KVTGraphicResource(reader) {}

KVTImageResource::KVTImageResource(const KVTString& title, const KVTString& role,
                                   const KVTString& mime, const KVTString& author,
                                   const KVTString& description, const KVTString& creationTime,
                                   const KVTString& modificationTime)
    : KVTGraphicResource(title, role, mime, author, description, creationTime, modificationTime)
{
}

// The four scalars are replaced on every call, while a null originalExtents keeps the present
// numbers. A non-null one must point to four doubles.
void KVTImageResource::configureImage(std::uint8_t colorDepth, bool invertColors, bool scanned,
                                      std::int32_t scannedResolution,
                                      const double* originalExtents)
{
    _colorDepth = colorDepth;
    _invertColors = invertColors;
    _scanned = scanned;
    _scannedResolution = scannedResolution;
    if (originalExtents)
        std::memcpy(_originalExtents, originalExtents, sizeof _originalExtents);
}

void KVTImageResource::parseAttributeList(const char** attributes)
{
    // The base call covers the common and the graphic attributes; the second pass over the same
    // list looks only for the image's five.
    KVTGraphicResource::parseAttributeList(attributes);
    KVTReadAttributes(attributes,
                      {"invertColors", "scanned", "colorDepth", "scannedResolution",
                       "originalExtents"},
                      [&](std::size_t index, const char* value) {
                          switch (index) {
                          case 0: _invertColors = KVTReadBoolean(value); break;
                          case 1: _scanned = KVTReadBoolean(value); break;
                          case 2:
                              // Keeps the low eight bits: 24 stays 24, 256 becomes 0 and -1
                              // becomes 255. The cast to unsigned comes first so that the mask
                              // works on a defined bit pattern for negative input.
                              _colorDepth = static_cast<std::uint8_t>(
                                  static_cast<std::uint32_t>(KVTReadInteger(value)) & 0xFF);
                              break;
                          case 3: _scannedResolution = KVTReadInteger(value); break;
                          default: KVTReadNumbers(value, _originalExtents, 4); break;
                          }
                      });
}

void KVTImageResource::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // Goes straight to KVTResource, which is where KVTGraphicResource would send the same flags.
    if (!(flags & eDescriptor) || (flags & eManifest)) {
        KVTResource::serializeXML(serializer, flags);
        return;
    }
    // Starts an ImageResource element without testing eElementOpen, unlike the graphic version, so
    // this method also ends what it starts.
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"ImageResource"), _elementPrefix(flags));
    _serializeGraphicAttributes(serializer, flags | eElementOpen);
    // Both switches default to false, so only "true" is written and a missing attribute reads back
    // as false in a new object.
    if (_scanned)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"scanned"), L"true", noGraphicText);
    if (_invertColors)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"invertColors"), L"true", noGraphicText);
    // Zero and negative values are both left out, whereas effectiveResolution is left out only at
    // 0.
    if (_scannedResolution > 0)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"scannedResolution"), _scannedResolution, noGraphicText);
    // The cast makes this an integer argument; std::uint8_t is normally a character type and could
    // pick another overload.
    if (_colorDepth != 0)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"colorDepth"), static_cast<std::int32_t>(_colorDepth), noGraphicText);
    if (anyNonZero(_originalExtents, 4))
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"originalExtents"), _originalExtents, 4, noGraphicText);
    propertiesSerializer().serializeXML(serializer, flags | eElementOpen);
    serializer.endElement();
}

KVTFontResource::KVTFontResource(KVTPackageReader* reader) : KVTResource(reader) {}

void KVTFontResource::parseAttributeList(const char** attributes)
{
    KVTResource::parseAttributeList(attributes);
    // Words that match nothing leave privilege or characterCode unchanged, which in a new object
    // means NoEmbedding and Unicode.
    KVTReadAttributes(attributes,
                      {"canonicalName", "logfontName", "request", "privilege", "characterCode"},
                      [&](std::size_t index, const char* value) {
                          switch (index) {
                          case 0: _canonicalName.assign(value); break;
                          case 1: _logfontName.assign(value); break;
                          case 2: _request = KVTReadInteger(value); break;
                          case 3: {
                              int found = match(value, {"previewPrint", "editable", "installable",
                                                        "noEmbedding"});
                              // The words follow the Privilege enumerators, which start at 1:
                              // "installable" is at position 2 and becomes 3.
                              if (found >= 0)
                                  _privilege = static_cast<Privilege>(found + 1);
                              break;
                          }
                          // Index 4, "characterCode", is the only one that gets here; a name added
                          // to the list needs a case of its own.
                          default: {
                              int found = match(value, {"unicode", "symbol", "glyphIdx"});
                              if (found >= 0)
                                  _characterCode = static_cast<CharacterCode>(found + 1);
                              break;
                          }
                          }
                      });
}

void KVTFontResource::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (!(flags & eDescriptor) || (flags & eManifest)) {
        KVTResource::serializeXML(serializer, flags);
        return;
    }
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"FontResource"), _elementPrefix(flags));
    _serializeAttributes(serializer, flags | eElementOpen);
    // The font's attributes are passed on without a test for defaults, so privilege and
    // characterCode are spelled out even when nothing has set them.
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"request"), _request, noGraphicText);
    // The last branch covers NoEmbedding and any value without a branch of its own, so a new
    // enumerator would be written as "noEmbedding" until it gets one. The character code falls
    // back to "glyphIdx" in the same way.
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"privilege"),
                            _privilege == PreviewPrint  ? L"previewPrint"
                            : _privilege == Editable    ? L"editable"
                            : _privilege == Installable ? L"installable"
                                                        : L"noEmbedding",
                            noGraphicText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"characterCode"),
                            _characterCode == Unicode  ? L"unicode"
                            : _characterCode == Symbol ? L"symbol"
                                                       : L"glyphIdx",
                            noGraphicText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"logfontName"), _logfontName, noGraphicText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"canonicalName"), _canonicalName, noGraphicText);
    propertiesSerializer().serializeXML(serializer, flags | eElementOpen);
    serializer.endElement();
}

} // namespace KVTToolkit
