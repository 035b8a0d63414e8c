#pragma once

#include "kvt/package/XMLElement.h"

#include <cstdint>

namespace KVTToolkit {

// The paper of a sheet: size, units, colour (0x00RRGGBB) and clip.
class KVTPaper : public KVTXMLBuildable, public KVTXMLSerializable {
public:
    enum Units : std::uint32_t {
        Millimetres = 0,
        Inches = 1,
        // What a paper made without units holds; written as inches.
        UnitsUnset = 2,
    };

    KVTPaper() = default;
    // clip: 4 numbers or null (all zero).
    KVTPaper(double width, double height, Units units, std::uint32_t colour, const double* clip,
             bool show);
    KVTPaper(const KVTPaper& other) = default;

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    bool show() const noexcept { return _show; }
    double width() const noexcept { return _width; }
    double height() const noexcept { return _height; }
    std::uint32_t colour() const noexcept { return _colour; }
    const double* clip() const noexcept { return _clip; }
    Units units() const noexcept { return _units; }

private:
    bool _show = false;
    double _width = 0.0;
    double _height = 0.0;
    std::uint32_t _colour = 0xFFFFFF;
    double _clip[4] = {};
    Units _units = UnitsUnset;
};

} // namespace KVTToolkit
