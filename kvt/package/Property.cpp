#include "kvt/package/Property.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"

using namespace KVTCore;

namespace KVTToolkit {

KVTProperty::KVTProperty() = default;

KVTProperty::KVTProperty(const KVTString& name, const KVTString& value, const KVTString& category,
                         const KVTString& type, const KVTString& units)
    : _name(name), _value(value), _category(category), _type(type), _units(units)
{
}

KVTProperty::KVTProperty(const KVTProperty& other)
    : KVTXMLBuildable(other), KVTXMLSerializable(other), KVTOwnable(other), _name(other._name),
      _value(other._value), _category(other._category), _type(other._type), _units(other._units)
{
}

KVTProperty& KVTProperty::operator=(const KVTProperty& other)
{
    if (this != &other) {
        _name = other._name;
        _value = other._value;
        _category = other._category;
        _type = other._type;
        _units = other._units;
    }
    return *this;
}

KVTProperty::~KVTProperty()
{
    _notifyOwnersOfDeletion();
}

void KVTProperty::parseAttributeList(const char** attributes)
{
    if (!attributes)
        return;
    // Only the attributes present change their field; a shared one is
    // looked up once, from its decoded text.
    KVTSharedText* shared[] = {&_name, nullptr, &_type, &_units, &_category};
    KVTString decoded;
    KVTReadAttributes(attributes, {"name", "value", "type", "units", "category"},
                      [&](std::size_t index, const char* text) {
                          if (!shared[index]) {
                              _value.assign(text);
                              return;
                          }
                          decoded.assign(text);
                          *shared[index] = decoded;
                      });
}

void KVTProperty::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    KVTString prefix;
    if (flags & (eDescriptor | eAnyContent))
        prefix = namespaceXML(flags);
    else if (flags & eManifest)
        prefix = L"kvt:";
    const KVTString none;
    serializer.startElement(L"Property", prefix);
    serializer.addAttribute(L"name", _name.text(), none);
    serializer.addAttribute(L"value", _value, none);
    serializer.addAttribute(L"category", _category.text(), none);
    serializer.addAttribute(L"type", _type.text(), none);
    serializer.addAttribute(L"units", _units.text(), none);
    serializer.endElement();
}

} // namespace KVTToolkit
