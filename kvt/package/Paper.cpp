/*
 * Reads a sheet's paper settings from XML attributes into plain fields and writes them back as a
 * Paper element. Attributes that are absent leave their fields as they were, so parsing into an
 * existing paper updates it rather than resetting it.
 */
#include "kvt/package/Paper.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"

#include <cstring>
#include <string>


using namespace KVTCore;

namespace KVTToolkit {

namespace {

// The paper accepts only "kvt:", "eCommon:" and "lamina:".
constexpr std::size_t PaperPrefixes = 3;

} // namespace

KVTPaper::KVTPaper(double width, double height, Units units, std::uint32_t colour,
                   const double* clip, bool show)
    : _show(show), _width(width), _height(height), _colour(colour), _units(units)
{
    // A null clip keeps the zeros of the member initializer; otherwise all four doubles are read
    // from the pointer.
    if (clip)
        std::memcpy(_clip, clip, sizeof _clip);
}

void KVTPaper::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTPaper::parseAttributeList");
    // The callback's index is the position in this name list, so the list and the case numbers
    // must change together.
    KVTReadAttributes(
        attributes, {"show", "units", "width", "height", "color", "clip"},
        [&](std::size_t index, const char* value) {
            switch (index) {
            case 0:
                // Only a true value acts; a false one does not clear a flag already set.
                if (KVTReadBoolean(value))
                    _show = true;
                break;
            case 1:
                // The first letter decides, in either case: "mm" gives Millimetres and "in" gives
                // Inches. Other text, even empty, keeps the current units.
                if (value[0] == 'm' || value[0] == 'M')
                    _units = Millimetres;
                else if (value[0] == 'i' || value[0] == 'I')
                    _units = Inches;
                break;
            case 2: _width = KVTString::StringToDouble(value); break;
            case 3: _height = KVTString::StringToDouble(value); break;
            // A part missing from the text keeps its old value.
            case 4: _colour = KVTReadColour(value, _colour); break;
            default: KVTReadNumbers(value, _clip, 4); break;
            }
        },
        PaperPrefixes);
}

void KVTPaper::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // These strings are allocated once and never destroyed, so they stay valid during static
    // destruction.
    static const KVTString& millimetres = *new KVTString(L"mm");
    static const KVTString& inches = *new KVTString(L"in");
    const KVTString none;
    // Only the element name can take a prefix; the attributes are always written with the empty
    // one.
    const KVTString& prefix = (flags & eDescriptor) ? namespaceXML(flags) : none;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Paper"), prefix);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"units"), _units == Millimetres ? millimetres : inches, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"width"), _width, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"height"), _height, none);
    // "%d %d %d", as a list of numbers is written.
    const std::int32_t colour[3] = {static_cast<std::int32_t>((_colour >> 16) & 0xFF),
                                    static_cast<std::int32_t>((_colour >> 8) & 0xFF),
                                    static_cast<std::int32_t>(_colour & 0xFF)};
    // The colour goes out as red, green, blue in decimal: 0x00FF8000 becomes 255, 128, 0.
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"color"), colour, 3, none);
    // An all-zero clip is left out, and a new paper that reads no clip has the same zeros.
    if (_clip[0] != 0.0 || _clip[1] != 0.0 || _clip[2] != 0.0 || _clip[3] != 0.0)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"clip"), _clip, 4, none);
    serializer.endElement();
}

} // namespace KVTToolkit
