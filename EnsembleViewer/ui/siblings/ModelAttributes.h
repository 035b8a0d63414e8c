#pragma once

// Stand-ins of the model presenter module's attribute kinds: a colour, a
// transform, a texture transform and a geometric variation override. The
// observer reads only their kind and isReset; the value travels to the
// listeners untouched.

#include "EnsembleViewer/shell/Handles.h"

#include <array>
#include <cstdint>
#include <new>

namespace ObjectFramework {

// A kind with one value. Made from a value it asks for an override; made
// without one (Reset) it asks to drop the recorded override.
template <class Derived, class Value>
class OvValueObjectAttribute : public OvObjectStateAttribute {
public:
    using ValueType = Value;

    explicit OvValueObjectAttribute(const Value& value) : _value(value), _reset(false) {}
    static Derived Reset()
    {
        Derived reset{Value{}};
        reset._reset = true;
        return reset;
    }

    const Value& value() const noexcept { return _value; }
    bool isReset() const noexcept { return _reset; }

    KVTApplicationFramework::MessageTypeKey type() const noexcept override { return Derived::classType(); }
    OvObjectStateAttribute* clone() const override
    {
        return new (std::nothrow) Derived(static_cast<const Derived&>(*this));
    }

private:
    Value _value;
    bool _reset;
};

#define OV_VALUE_OBJECT_ATTRIBUTE(Name, Value)                                                   \
    class Name : public OvValueObjectAttribute<Name, Value> {                                    \
    public:                                                                                      \
        using OvValueObjectAttribute::OvValueObjectAttribute;                                    \
        static constexpr KVTApplicationFramework::MessageTypeKey classType() noexcept           \
        {                                                                                        \
            return KVTApplicationFramework::KVTAppMessageTypeKey(#Name);                         \
        }                                                                                        \
    };

// Red, green, blue and alpha, 0 to 1.
using OvColor = std::array<float, 4>;
// A row-major 4x4 matrix.
using OvMatrix = std::array<double, 16>;

OV_VALUE_OBJECT_ATTRIBUTE(ColorObjectAttribute, OvColor)
OV_VALUE_OBJECT_ATTRIBUTE(MatrixObjectAttribute, OvMatrix)
OV_VALUE_OBJECT_ATTRIBUTE(TextureMatrixObjectAttribute, OvMatrix)
// The index of the variation shown.
OV_VALUE_OBJECT_ATTRIBUTE(GeometricVariationObjectAttribute, std::int32_t)

#undef OV_VALUE_OBJECT_ATTRIBUTE

} // namespace ObjectFramework
