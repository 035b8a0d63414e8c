/*
 * Defines the properties a codec exchanges about an image: a common base that answers for id,
 * value type and naming, simple values with a default, sets of further properties, and specific
 * ones such as resolution, georeference and transparency. A producer fills a property through its
 * constructor and setters and adds it to a set or iterator, which stores a clone. A consumer walks
 * the iterator with reset(), atEnd(), current() and next(), or looks a property up by id, and
 * receives pointers that the set still owns.
 */
#pragma once

#include "tegula/DataModel.h"
#include "tegula/StringBuffer.h"
#include "tegula/Vector2d.h"

#include <cstdint>

namespace Tegula {

// Constructors store these in _id, and find() compares against it. 0 is also the base default, so
// the plain value and set classes share it, and find(PropertyNamed) returns the first of them.
enum PropertyId : int {
    PropertyNamed = 0,
    PropertyCompression = 2,
    PropertyDensity = 3,
    PropertyTransparency = 6,
    PropertyCorrelation = 7,
    PropertyColor = 8,
    PropertySampleFormat = 14,
};

// One piece of information about an image beyond its pixels. Handed over
// as new copies (clone) that the receiver owns.
class FormatCodecPropertyInterface {
public:
    FormatCodecPropertyInterface() noexcept = default;
    FormatCodecPropertyInterface(const FormatCodecPropertyInterface&) noexcept = default;
    // With assignment deleted, clone() is the way to copy through a base pointer.
    FormatCodecPropertyInterface& operator=(const FormatCodecPropertyInterface&) = delete;
    // Virtual because OwnedPropertyArray deletes its members through base pointers.
    virtual ~FormatCodecPropertyInterface() = default;
    // The caller must delete the result, which is null when memory for the object runs out. A
    // concrete class needs its own override, as an inherited one copies only the base part.
    virtual FormatCodecPropertyInterface* clone() const = 0;
    virtual int id() const { return _id; }
    virtual int valueType() const { return _valueType; }
    virtual bool firstFlag() const { return _firstFlag; }
    virtual bool secondFlag() const { return _secondFlag; }
    virtual const StringBuffer& description() const { return _description; }
    virtual const StringBuffer& name() const { return _name; }
    virtual int firstInteger() const { return _firstInteger; }
    virtual int secondInteger() const { return _secondInteger; }

protected:
    std::int32_t _id = 0;
    // Set by the constructors: 2 for a boolean, 3 an int, 4 a double, 5 a string, 6 an inclusive
    // set, 7 an exclusive set, 9 for density, correlation, transparency and colour.
    // FormatCodecSampleFormatProperty leaves it at 0.
    std::int32_t _valueType = 0;
    bool _firstFlag = false;
    bool _secondFlag = false;
    StringBuffer _name;
    StringBuffer _description;
    std::int32_t _firstInteger = -1;
    std::int32_t _secondInteger = -1;
};

// Owned copies of properties in a growing array (by 10 entries).
class OwnedPropertyArray {
public:
    OwnedPropertyArray() noexcept = default;
    explicit OwnedPropertyArray(int capacity);
    OwnedPropertyArray(const OwnedPropertyArray& other);
    OwnedPropertyArray& operator=(const OwnedPropertyArray&) = delete;
    ~OwnedPropertyArray();

    // Store clones; null and out-of-range requests are ignored.
    void add(const FormatCodecPropertyInterface* property);
    // Appends where index equals count(). Otherwise the old member is deleted, and earlier
    // pointers to it become invalid.
    void setMember(int index, const FormatCodecPropertyInterface* property);
    int count() const noexcept { return _count; }
    int capacity() const noexcept { return _capacity; }
    // The array keeps ownership of the result, which stays valid while others are added, since
    // growing moves only the pointers.
    FormatCodecPropertyInterface* at(int index) const noexcept
    {
        return index >= 0 && index < _count ? _members[index] : nullptr;
    }

private:
    void _grow();

    // Slots below _count are in use and the rest up to _capacity are null; _count never exceeds
    // _capacity. The pointer is null while the capacity is 0.
    FormatCodecPropertyInterface** _members = nullptr;
    std::int32_t _count = 0;
    std::int32_t _capacity = 0;
};

class FormatCodecBooleanProperty : public FormatCodecPropertyInterface {
public:
    explicit FormatCodecBooleanProperty(bool value) noexcept;
    FormatCodecPropertyInterface* clone() const override;
    // Changes the current value only; defaultValue() keeps what the constructor was given.
    void setValue(bool value) { _value = value; }
    void value(bool& out) const { out = _value; }
    void defaultValue(bool& out) const { out = _default; }

private:
    bool _default;
    bool _value;
};

class FormatCodecIntProperty : public FormatCodecPropertyInterface {
public:
    FormatCodecIntProperty(int minimum, int maximum, int defaultValue) noexcept;
    FormatCodecPropertyInterface* clone() const override;
    virtual int defaultValue(int& out) const { return out = _default; }
    virtual int value() const { return _value; }
    virtual bool setValue(int v);
    virtual void range(int& minimum, int& maximum) const { minimum = _minimum, maximum = _maximum; }

private:
    std::int32_t _value, _default, _maximum, _minimum;
};

class FormatCodecDoubleProperty : public FormatCodecPropertyInterface {
public:
    FormatCodecDoubleProperty(const double& minimum, const double& maximum, const double& defaultValue) noexcept;
    FormatCodecPropertyInterface* clone() const override;
    virtual void defaultValue(double& out) const { out = _default; }
    // Refuses values outside the range, NaN included.
    virtual bool setValue(const double& v);
    virtual void value(double& out) const { out = _value; }
    virtual void range(double& minimum, double& maximum) const { minimum = _minimum, maximum = _maximum; }

private:
    double _default, _maximum, _minimum, _value;
};

class FormatCodecStringProperty : public FormatCodecPropertyInterface {
public:
    FormatCodecStringProperty(const StringBuffer& text, int maximumLength) noexcept;
    FormatCodecPropertyInterface* clone() const override;
    virtual void defaultValue(StringBuffer& out) const { out = _default; }
    virtual void value(StringBuffer& out) const { out = _text; }
    // Returns false if the stored buffer has no data pointer afterwards; the old text is gone in
    // either case.
    virtual bool setValue(const StringBuffer& text);
    virtual int maxLength() const { return _maxLength; }
    virtual int stringOption() const { return 0; }

private:
    StringBuffer _default;
    StringBuffer _text;
    std::int32_t _maxLength;
};

// A property holding member properties (owned copies).
class FormatCodecInclusivePropertySetInterface : public FormatCodecPropertyInterface {
public:
    FormatCodecInclusivePropertySetInterface() noexcept;
    // The capacity bounds setMember, which does not grow the array; add() can go beyond it.
    explicit FormatCodecInclusivePropertySetInterface(int capacity);
    // Deep, because OwnedPropertyArray's copy constructor clones; a set within a set is copied all
    // the way down.
    FormatCodecInclusivePropertySetInterface(const FormatCodecInclusivePropertySetInterface& other) = default;
    FormatCodecPropertyInterface* clone() const override;
    virtual int count() const { return _members.count(); }
    virtual FormatCodecPropertyInterface* member(int index) const { return _members.at(index); }
    void add(const FormatCodecPropertyInterface* property) { _members.add(property); }
    void setMember(int index, const FormatCodecPropertyInterface* property) { _members.setMember(index, property); }

private:
    OwnedPropertyArray _members;
};

// One member is the choice.
class FormatCodecExclusivePropertySetInterface : public FormatCodecInclusivePropertySetInterface {
public:
    FormatCodecExclusivePropertySetInterface() noexcept;
    explicit FormatCodecExclusivePropertySetInterface(int capacity);
    // The inherited clone would build a FormatCodecInclusivePropertySetInterface and lose both
    // choice fields.
    FormatCodecPropertyInterface* clone() const override;
    virtual int defaultChoice() const { return _defaultChoice; }
    virtual int choice() const { return _choice; }
    // The index is stored as given; callers keep it within 0 to count() - 1, as member() returns
    // null for others.
    virtual void setChoice(int index) { _choice = index; }

protected:
    std::int32_t _defaultChoice = 0;
    std::int32_t _choice = 0;
};

// Transparency: 0 an alpha channel, 1 one alpha per palette index, 2 one
// alpha per grey level (256 bytes each), 3 colour keys of 16, 24, 32 or 64
// bits. Getters copy into the caller's buffer, which holds the byte size.
class FormatCodecTransparency : public FormatCodecPropertyInterface {
public:
    // The kind is fixed for the life of the object and decides which accessors act; on another
    // kind the getters return false and the setters do nothing.
    explicit FormatCodecTransparency(int kind) noexcept;
    FormatCodecTransparency(const FormatCodecTransparency& other);
    ~FormatCodecTransparency() override { delete[] _entries; }
    FormatCodecPropertyInterface* clone() const override;
    virtual int kind() const { return _kind; }
    virtual int entryCount() const { return _count; }
    virtual int bitsPerEntry() const { return _bits; }
    virtual bool keys64(std::uint64_t* out) const { return _keys(64, out); }
    virtual bool keys32(std::uint32_t* out) const { return _keys(32, out); }
    virtual bool keys16(std::uint16_t* out) const { return _keys(16, out); }
    // Widens each 3-byte key to a word with a zero top byte, so out needs 4 bytes a key rather
    // than 3.
    virtual bool keys24AsWords(std::uint32_t* out) const;
    virtual bool keys24(unsigned char* out) const { return _keys(24, out); }
    virtual void setKeys64(int count, const std::uint64_t* keys) { _setKeys(count, keys, 64); }
    virtual void setKeys32(int count, const std::uint32_t* keys) { _setKeys(count, keys, 32); }
    virtual void setKeys16(int count, const std::uint16_t* keys) { _setKeys(count, keys, 16); }
    virtual void setKeys24(int count, const unsigned char* keys) { _setKeys(count, keys, 24); }
    virtual bool paletteAlphas(unsigned char* out) const { return _alphas(1, out); }
    virtual void setPaletteAlphas(const unsigned char* alphas) { _setAlphas(1, alphas); }
    virtual bool greyAlphas(unsigned char* out) const { return _alphas(2, out); }
    virtual void setGreyAlphas(const unsigned char* alphas) { _setAlphas(2, alphas); }

protected:
    bool _keys(int bits, void* out) const;
    void _setKeys(int count, const void* keys, int bits);
    bool _alphas(int kind, unsigned char* out) const;
    void _setAlphas(int kind, const unsigned char* alphas);

    std::int32_t _kind;
    std::int32_t _count = 0;
    // Bytes in _entries: count times bits / 8 for keys, 256 for alphas. The getters copy this
    // many, so it must change with the buffer.
    std::int32_t _size = 0;
    // Stays 0 for the alpha kinds, since only _setKeys writes it.
    std::int32_t _bits = 0;
    unsigned char* _entries = nullptr;
};

// A colour: 1 foreground, 2 background.
class FormatCodecColorProperty : public FormatCodecPropertyInterface {
public:
    explicit FormatCodecColorProperty(int role) noexcept;
    FormatCodecPropertyInterface* clone() const override;
    virtual void color(ImagePixel& out) const { out = _colour; }
    virtual int role() const { return _role; }
    // Replaces the role given to the constructor as well as the colour.
    virtual bool setColor(ImagePixel colour, int role);

private:
    ImagePixel _colour{0};
    std::int32_t _role;
};

// Resolution: unit 0 none (aspect ratio only), 1 per centimetre, 2 per inch.
class FormatCodecDensity : public FormatCodecPropertyInterface {
public:
    FormatCodecDensity(const double& defaultX, const double& defaultY, int defaultUnit) noexcept;
    virtual void defaultResolution(double& x, double& y) const;
    virtual bool setResolution(double x, double y);
    virtual void resolution(double& x, double& y) const;
    virtual int defaultUnit(int& out) const;
    virtual int unit(int& out) const;
    virtual bool setUnit(int unit);
    virtual int unitChoices() const = 0;

protected:
    double _defaultX, _defaultY;
    // These start at 0 and are not filled from the defaults, so resolution() gives 0 by 0 until
    // setResolution is called.
    double _x = 0, _y = 0;
    std::int32_t _defaultUnit;
    std::int32_t _unit = 0;
};

// The georeference of an image: the world position of its outer lower-left
// corner, scale, rotation (radians, counter-clockwise), world units per
// pixel, units.
class FormatCodecCorrelation : public FormatCodecPropertyInterface {
public:
    FormatCodecCorrelation() noexcept;
    // The 3 in the parameter is not enforced by the language; out must have room for three
    // doubles.
    virtual void insertionPoint(double out[3]) const;
    virtual void setInsertionPoint(const double in[3]);
    virtual void scale(Vector2d& out) const { out = _scale; }
    // Scale and pixel size are stored independently; setting one does not recalculate the other.
    virtual void setScale(const Vector2d& value) { _scale = value; }
    virtual void rotation(double& out) const { out = _rotation; }
    virtual void setRotation(const double& value) { _rotation = value; }
    virtual void pixelSize(Vector2d& out) const { out = _pixelSize; }
    virtual void setPixelSize(const Vector2d& value) { _pixelSize = value; }
    virtual int units(int& out) const { return out = _units; }
    virtual void setUnits(int value) { _units = value; }
    virtual bool auxiliaryCorrelationQuery() const { return false; }
    virtual void referenceText(StringBuffer& out) const { out.set(1, "", EncodingAnsi); }
    // _valid starts true and no setter here changes it; a derived class can clear it.
    virtual bool isValid() const { return _valid; }

protected:
    double _insertion[3] = {0, 0, 0};
    Vector2d _scale{1, 1};
    double _rotation = 0;
    Vector2d _pixelSize{1, 1};
    std::int32_t _units = 0;
    bool _valid = true;
};

// The sample format of a plain frame: 0, 1 or 2.
class FormatCodecSampleFormatProperty : public FormatCodecPropertyInterface {
public:
    // There is no setter, so a different format needs a new property.
    explicit FormatCodecSampleFormatProperty(int value) noexcept : _value(value) { _id = PropertySampleFormat; }
    FormatCodecPropertyInterface* clone() const override;
    virtual int value() const { return _value; }

private:
    int _value;
};

// An ordered set of owned copies with a cursor; grows by 10 entries.
class FormatCodecPropertySetIterator {
public:
    FormatCodecPropertySetIterator() noexcept = default;
    explicit FormatCodecPropertySetIterator(int capacity) : _members(capacity) {}
    // Copies the members but not the position, so the copy starts at its first member.
    FormatCodecPropertySetIterator(const FormatCodecPropertySetIterator& other) : _members(other._members) {}
    FormatCodecPropertySetIterator& operator=(const FormatCodecPropertySetIterator&) = delete;
    virtual ~FormatCodecPropertySetIterator() = default;

    virtual void reset() { _position = 0; }
    // Returns the new position and stays at count() once there: with 3 members, repeated calls
    // give 1, 2, 3, 3.
    virtual int next();
    // True at once for an empty set. Adding a member while at the end makes this false again, with
    // the new member as current().
    virtual bool atEnd() const { return _position == _members.count(); }
    virtual int count() const { return _members.count(); }
    virtual FormatCodecPropertyInterface* find(int id) const;
    // Null at the end; otherwise the set still owns the result, so the caller must not delete it.
    virtual FormatCodecPropertyInterface* current() const { return _members.at(_position); }
    // Nothing to free, since current() hands over no ownership.
    virtual void releaseCurrent() {}

    void add(const FormatCodecPropertyInterface* property) { _members.add(property); }
    void setMember(int index, const FormatCodecPropertyInterface* property) { _members.setMember(index, property); }
    int capacity() const noexcept { return _members.capacity(); }

private:
    OwnedPropertyArray _members;
    std::int32_t _position = 0;
};

} // namespace Tegula
