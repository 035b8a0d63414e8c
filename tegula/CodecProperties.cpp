/*
 * Builds and copies the pieces of information that accompany an image. Constructors stamp a value
 * type and, for the specific properties, an id; clone() then makes an independent heap copy of the
 * concrete class. OwnedPropertyArray relies on that: it clones what it is given and deletes its
 * clones itself, so sets and iterators copy deeply and callers keep their own objects.
 * Transparency entries sit in one heap buffer described by a kind, a count and a byte size.
 */
#include "tegula/CodecProperties.h"

#include <cstring>
#include <new>

namespace Tegula {

FormatCodecDensity::FormatCodecDensity(const double& defaultX, const double& defaultY, int defaultUnit) noexcept
    : _defaultX(defaultX), _defaultY(defaultY), _defaultUnit(defaultUnit)
{
    _id = PropertyDensity;
    _valueType = 9;
    _secondInteger = 1;
}

void FormatCodecDensity::defaultResolution(double& x, double& y) const
{
    x = _defaultX, y = _defaultY;
}

bool FormatCodecDensity::setResolution(double x, double y)
{
    _x = x, _y = y;
    return true;
}

void FormatCodecDensity::resolution(double& x, double& y) const
{
    x = _x, y = _y;
}

int FormatCodecDensity::defaultUnit(int& out) const
{
    return out = _defaultUnit;
}

int FormatCodecDensity::unit(int& out) const
{
    return out = _unit;
}

bool FormatCodecDensity::setUnit(int unit)
{
    _unit = unit;
    return true;
}

FormatCodecCorrelation::FormatCodecCorrelation() noexcept
{
    _id = PropertyCorrelation;
    _valueType = 9;
    _firstInteger = 1;
    _secondInteger = 1;
}

void FormatCodecCorrelation::insertionPoint(double out[3]) const
{
    out[0] = _insertion[0], out[1] = _insertion[1], out[2] = _insertion[2];
}

void FormatCodecCorrelation::setInsertionPoint(const double in[3])
{
    _insertion[0] = in[0], _insertion[1] = in[1], _insertion[2] = in[2];
}

FormatCodecPropertyInterface* FormatCodecSampleFormatProperty::clone() const
{
    return new (std::nothrow) FormatCodecSampleFormatProperty(*this);
}


// Only reserves null slots; the count stays 0. A capacity of 0 or less allocates nothing, and the
// first add() then grows the array to 10.
OwnedPropertyArray::OwnedPropertyArray(int capacity)
{
    if (capacity > 0) {
        _members = new FormatCodecPropertyInterface*[static_cast<std::size_t>(capacity)]();
        _capacity = capacity;
    }
}

// Delegating first gives the same capacity, so each index below other._count has a slot. A clone
// that returns null leaves a null slot, which keeps later members at their old indices.
OwnedPropertyArray::OwnedPropertyArray(const OwnedPropertyArray& other) : OwnedPropertyArray(other._capacity)
{
    for (int i = 0; i < other._count; ++i)
        _members[i] = other._members[i] ? other._members[i]->clone() : nullptr;
    _count = other._count;
}

OwnedPropertyArray::~OwnedPropertyArray()
{
    for (int i = 0; i < _count; ++i)
        delete _members[i];
    delete[] _members;
}

void OwnedPropertyArray::_grow()
{
    // Allocated before the old array is freed, so the members are untouched if new throws. A
    // capacity of 4 becomes 14.
    auto* grown = new FormatCodecPropertyInterface*[static_cast<std::size_t>(_capacity) + 10]();
    for (int i = 0; i < _count; ++i)
        grown[i] = _members[i];
    delete[] _members;
    _members = grown;
    _capacity += 10;
}

void OwnedPropertyArray::add(const FormatCodecPropertyInterface* property)
{
    if (!property)
        return;
    if (_count == _capacity)
        _grow();
    if (FormatCodecPropertyInterface* copy = property->clone())
        _members[_count++] = copy;
}

void OwnedPropertyArray::setMember(int index, const FormatCodecPropertyInterface* property)
{
    // index may equal _count, which appends, but must lie below the capacity, as nothing grows
    // here. With capacity 4 and 2 members, index 2 appends and index 3 is ignored because it would
    // leave a gap.
    if (!property || index < 0 || index >= _capacity || index > _count)
        return;
    // Cloned before the old member is deleted, so a failed clone keeps the old one and the member
    // itself may be passed in.
    FormatCodecPropertyInterface* copy = property->clone();
    if (!copy)
        return;
    if (index < _count)
        delete _members[index];
    else
        ++_count;
    _members[index] = copy;
}

int FormatCodecPropertySetIterator::next()
{
    if (_position < _members.count())
        ++_position;
    return _position;
}

FormatCodecPropertyInterface* FormatCodecPropertySetIterator::find(int id) const
{
    // The null test is needed because a copied array can hold null slots. The first match wins,
    // and the cursor does not move.
    for (int i = 0; i < _members.count(); ++i)
        if (_members.at(i) && _members.at(i)->id() == id)
            return _members.at(i);
    return nullptr;
}

namespace {

// P is the static type of the argument, so a class must call this from its own clone() or the copy
// is cut down to its base. Null means no memory for the object itself; a copy constructor using
// plain new throws instead.
template <class P>
FormatCodecPropertyInterface* copyOf(const P& property)
{
    return new (std::nothrow) P(property);
}

} // namespace

FormatCodecBooleanProperty::FormatCodecBooleanProperty(bool value) noexcept : _default(value), _value(value)
{
    _valueType = 2;
    _secondInteger = 1;
}

FormatCodecPropertyInterface* FormatCodecBooleanProperty::clone() const
{
    return copyOf(*this);
}

FormatCodecIntProperty::FormatCodecIntProperty(int minimum, int maximum, int defaultValue) noexcept
    : _value(defaultValue), _default(defaultValue), _maximum(maximum), _minimum(minimum)
{
    _valueType = 3;
    _secondInteger = 1;
}

FormatCodecPropertyInterface* FormatCodecIntProperty::clone() const
{
    return copyOf(*this);
}

bool FormatCodecIntProperty::setValue(int v)
{
    // Both ends belong to the range: with 0 to 100, 100 is stored, while 101 returns false and
    // keeps the old value.
    if (v < _minimum || v > _maximum)
        return false;
    _value = v;
    return true;
}

FormatCodecDoubleProperty::FormatCodecDoubleProperty(const double& minimum, const double& maximum,
                                                     const double& defaultValue) noexcept
    : _default(defaultValue), _maximum(maximum), _minimum(minimum), _value(defaultValue)
{
    _valueType = 4;
    _secondInteger = 1;
}

FormatCodecPropertyInterface* FormatCodecDoubleProperty::clone() const
{
    return copyOf(*this);
}

bool FormatCodecDoubleProperty::setValue(const double& v)
{
    // Negated as a whole because comparisons with NaN are false; testing v < _minimum || v >
    // _maximum would let NaN through.
    if (!(v >= _minimum && v <= _maximum))
        return false;
    _value = v;
    return true;
}

FormatCodecStringProperty::FormatCodecStringProperty(const StringBuffer& text, int maximumLength) noexcept
    : _default(text), _text(text), _maxLength(maximumLength)
{
    _valueType = 5;
    _secondInteger = 1;
}

FormatCodecPropertyInterface* FormatCodecStringProperty::clone() const
{
    return copyOf(*this);
}

bool FormatCodecStringProperty::setValue(const StringBuffer& text)
{
    _text = text;
    return _text.data() != nullptr;
}

FormatCodecInclusivePropertySetInterface::FormatCodecInclusivePropertySetInterface() noexcept
{
    _valueType = 6;
    _secondInteger = 1;
}

FormatCodecInclusivePropertySetInterface::FormatCodecInclusivePropertySetInterface(int capacity) : _members(capacity)
{
    _valueType = 6;
    _secondInteger = 1;
}

FormatCodecPropertyInterface* FormatCodecInclusivePropertySetInterface::clone() const
{
    return copyOf(*this);
}

FormatCodecExclusivePropertySetInterface::FormatCodecExclusivePropertySetInterface() noexcept
{
    _valueType = 7;
}

// The base constructor runs first and sets type 6, which the body replaces; the second integer of
// 1 is kept from the base.
FormatCodecExclusivePropertySetInterface::FormatCodecExclusivePropertySetInterface(int capacity)
    : FormatCodecInclusivePropertySetInterface(capacity)
{
    _valueType = 7;
}

FormatCodecPropertyInterface* FormatCodecExclusivePropertySetInterface::clone() const
{
    return copyOf(*this);
}

FormatCodecTransparency::FormatCodecTransparency(int kind) noexcept : _kind(kind)
{
    _id = PropertyTransparency;
    _valueType = 9;
    _secondInteger = 1;
}

// The destructor frees _entries, so each copy needs a buffer of its own; a shared pointer would be
// freed twice.
FormatCodecTransparency::FormatCodecTransparency(const FormatCodecTransparency& other)
    : FormatCodecPropertyInterface(other), _kind(other._kind), _count(other._count), _size(other._size),
      _bits(other._bits)
{
    if (other._entries && _size > 0) {
        _entries = new unsigned char[static_cast<std::size_t>(_size)];
        std::memcpy(_entries, other._entries, static_cast<std::size_t>(_size));
    }
}

FormatCodecPropertyInterface* FormatCodecTransparency::clone() const
{
    return copyOf(*this);
}

bool FormatCodecTransparency::_keys(int bits, void* out) const
{
    // The width must be the one the keys were set with: after setKeys24, a 32-bit request returns
    // false and leaves out alone.
    if (_kind != 3 || _count < 1 || _bits != bits || !out || !_entries)
        return false;
    std::memcpy(out, _entries, static_cast<std::size_t>(_size));
    return true;
}

bool FormatCodecTransparency::keys24AsWords(std::uint32_t* out) const
{
    if (_kind != 3 || _bits != 24 || !out)
        return false;
    // With no keys stored the loop does not run and the result is still true, unlike _keys. Bytes
    // 0x11, 0x22, 0x33 give 0x332211.
    for (int i = 0; i < _count; ++i) {
        const unsigned char* key = _entries + 3 * i;
        out[i] = std::uint32_t{key[0]} | (std::uint32_t{key[1]} << 8) | (std::uint32_t{key[2]} << 16);
    }
    return true;
}

void FormatCodecTransparency::_setKeys(int count, const void* keys, int bits)
{
    if (_kind != 3)
        return;
    // The old keys go first, so an empty, null or oversized request clears the property and keeps
    // only the new bit width.
    delete[] _entries;
    _entries = nullptr;
    _count = 0;
    _size = 0;
    _bits = bits;
    if (count <= 0 || !keys || count > (1 << 20))
        return;
    // The limit of 1048576 keys keeps this within int: at 64 bits it is at most 8388608 bytes.
    // Five 24-bit keys take 15.
    _size = count * (bits / 8);
    _entries = new unsigned char[static_cast<std::size_t>(_size)];
    std::memcpy(_entries, keys, static_cast<std::size_t>(_size));
    _count = count;
}

bool FormatCodecTransparency::_alphas(int kind, unsigned char* out) const
{
    if (_kind != kind || !out || !_entries)
        return false;
    std::memcpy(out, _entries, static_cast<std::size_t>(_size));
    return true;
}

void FormatCodecTransparency::_setAlphas(int kind, const unsigned char* alphas)
{
    if (_kind != kind || !alphas)
        return;
    delete[] _entries;
    // The source must hold 256 bytes, however many entries the image uses.
    _entries = new unsigned char[256];
    std::memcpy(_entries, alphas, 256);
    _count = _size = 256;
}

FormatCodecColorProperty::FormatCodecColorProperty(int role) noexcept : _role(role)
{
    _id = PropertyColor;
    _valueType = 9;
    _secondInteger = 1;
}

FormatCodecPropertyInterface* FormatCodecColorProperty::clone() const
{
    return copyOf(*this);
}

bool FormatCodecColorProperty::setColor(ImagePixel colour, int role)
{
    _colour = colour;
    _role = role;
    return true;
}

} // namespace Tegula
