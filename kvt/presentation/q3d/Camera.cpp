/*
 * Stores the numbers of a camera unchanged and copies them out again, group by group, through
 * reference parameters.
 */
#include "kvt/presentation/q3d/Camera.h"

// Nothing is normalised or range-checked: a zero up vector or a negative field width is kept as
// given, so code that needs a unit vector must scale it itself.
Q3DCamera::Q3DCamera(float positionX, float positionY, float positionZ, float targetX,
                     float targetY, float targetZ, float upX, float upY, float upZ,
                     float fieldWidth, float fieldHeight, std::int32_t projection)
    : _position{positionX, positionY, positionZ}, _target{targetX, targetY, targetZ},
      _up{upX, upY, upZ}, _fieldWidth(fieldWidth), _fieldHeight(fieldHeight),
      _projection(projection)
{
}

void Q3DCamera::getPosition(float& x, float& y, float& z) const
{
    x = _position[0];
    y = _position[1];
    z = _position[2];
}

void Q3DCamera::getTarget(float& x, float& y, float& z) const
{
    x = _target[0];
    y = _target[1];
    z = _target[2];
}

void Q3DCamera::getUpVector(float& x, float& y, float& z) const
{
    x = _up[0];
    y = _up[1];
    z = _up[2];
}

void Q3DCamera::getField(float& width, float& height) const
{
    width = _fieldWidth;
    height = _fieldHeight;
}
