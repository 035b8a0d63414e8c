/*
 * Does the vector arithmetic that needs more than one expression. Methods returning a reference
 * change the components in place so that calls chain, while the const queries work on copies.
 * normalize and unitVector both finish in _snapAxes, and the direction tests compare the unit
 * vectors those two produce. relativeAngle is built from rotate and angle, so it takes on their
 * rounding to zero.
 */
#include "tegula/Vector2d.h"

#include <cmath>

namespace Tegula {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kThreeHalfPi = 4.71238898038469;
constexpr double kTwoPi = 6.283185307179586;
constexpr double t = Vector2d::Tolerance;

} // namespace

Vector2d& Vector2d::set(double x, double y)
{
    _x = x, _y = y;
    return *this;
}

Vector2d& Vector2d::set(const Vector2d& v)
{
    _x = v._x, _y = v._y;
    return *this;
}

// Multiplies by a row-major 3x3 matrix. The translation terms m[2] and m[5] are not read, because
// moving the plane does not change a displacement.
Vector2d& Vector2d::transform(const double m[9])
{
    const double x = m[0] * _x + m[1] * _y;
    const double y = m[3] * _x + m[4] * _y;
    if (m[6] == 0 && m[7] == 0 && m[8] == 1.0) {
        _x = x, _y = y;
    } else {
        const double w = m[6] * _x + m[7] * _y + m[8];
        _x = x * (1 / w), _y = y * (1 / w);
    }
    return *this;
}

Vector2d& Vector2d::rotate(double angle)
{
    if (angle == 0)
        return *this;
    const double c = std::cos(angle), s = std::sin(angle);
    const double x = _x * c - _y * s;
    const double y = _x * s + _y * c;
    // Rounding residue is cleared: turning (1, 0) by kHalfPi leaves x near 6e-17, which is stored
    // as 0.
    _x = std::fabs(x) < t ? 0.0 : x;
    _y = std::fabs(y) < t ? 0.0 : y;
    return *this;
}

double Vector2d::length() const
{
    return std::sqrt(_x * _x + _y * _y);
}

// Counter-clockwise angle from the x axis, from 0 up to kTwoPi. A zero vector gives kHalfPi
// through the first test.
double Vector2d::angle() const
{
    if (std::fabs(_x) <= t)
        return _y >= 0 ? kHalfPi : kThreeHalfPi;
    double a = std::atan(_y / _x);
    if (std::fabs(a) <= t)
        a = 0;
    // atan covers only the right half-plane, so the left half is shifted by kPi: (-1, -1) gives
    // kPi/4, then 5/4 kPi.
    if (_x < 0)
        a += kPi;
    if (a < 0)
        a += kTwoPi;
    return a;
}

double Vector2d::angleTo(const Vector2d& v) const
{
    const double c = dot(v) / (length() * v.length());
    // Rounding can push the cosine of parallel vectors just past 1, where acos would return NaN.
    if (c > 1)
        return 0;
    if (c < -1)
        return kPi;
    return std::acos(c);
}

// Counter-clockwise turn from this vector to v, unlike angleTo, which has no sign: from (0, 1) to
// (1, 0) gives kThreeHalfPi.
double Vector2d::relativeAngle(const Vector2d& v) const
{
    Vector2d copy(v);
    copy.rotate(-angle());
    return copy.angle();
}

// Expects a vector of unit length, since the component left over is set to exactly 1 or -1.
void Vector2d::_snapAxes()
{
    if (std::fabs(_x) <= t) {
        _x = 0;
        if (std::fabs(_y) > t)
            _y = _y > 0 ? 1 : -1;
    }
    if (std::fabs(_y) <= t) {
        _y = 0;
        if (std::fabs(_x) > t)
            _x = _x > 0 ? 1 : -1;
    }
}

Vector2d& Vector2d::normalize()
{
    const double l = length();
    // Vectors no longer than the tolerance keep their length here, whereas unitVector scales
    // anything but exact zero.
    if (l <= t)
        return *this;
    _x = _x * (1 / l), _y = _y * (1 / l);
    _snapAxes();
    return *this;
}

Vector2d Vector2d::unitVector() const
{
    // A zero vector stays zero rather than becoming NaN.
    Vector2d copy(*this);
    const double l = length();
    if (l == 0)
        return copy;
    copy._x = _x * (1 / l), copy._y = _y * (1 / l);
    copy._snapAxes();
    return copy;
}

Vector2d& Vector2d::negate()
{
    _x = -_x, _y = -_y;
    return *this;
}

bool Vector2d::isSameDirection(const Vector2d& v) const
{
    Vector2d a(*this), b(v);
    a.normalize();
    b.normalize();
    return (a - b).length() <= t;
}

bool Vector2d::isParallel(const Vector2d& v) const
{
    const Vector2d a = unitVector();
    Vector2d b = v.unitVector();
    // Opposite directions count as parallel, so b is flipped to a's side before the difference is
    // measured.
    if (a.dot(b) < 0)
        b.negate();
    return (a - b).length() <= t;
}

bool Vector2d::isEqualTo(const Vector2d& v) const
{
    return std::fabs(_x - v._x) <= t && std::fabs(_y - v._y) <= t;
}

// Keeps the length and takes the axis of the larger component; ties go to the x axis. (3, -4)
// gives (0, -5).
Vector2d Vector2d::axisAligned() const
{
    const double l = length();
    if (_x >= 0 && _y >= 0)
        return _x >= _y ? Vector2d(l, 0) : Vector2d(0, l);
    if (_x >= 0)
        return -_y <= _x ? Vector2d(l, 0) : Vector2d(0, -l);
    if (_y >= 0)
        return -_x >= _y ? Vector2d(-l, 0) : Vector2d(0, l);
    return -_y <= -_x ? Vector2d(-l, 0) : Vector2d(0, -l);
}

Vector2d& Vector2d::operator-=(const Vector2d& v)
{
    _x -= v._x, _y -= v._y;
    return *this;
}

Vector2d& Vector2d::operator+=(const Vector2d& v)
{
    _x += v._x, _y += v._y;
    return *this;
}

Vector2d& Vector2d::operator*=(const double& s)
{
    _x *= s, _y *= s;
    return *this;
}

Vector2d& Vector2d::operator/=(const double& s)
{
    _x /= s, _y /= s;
    return *this;
}

bool Vector2d::operator==(const Vector2d& v) const
{
    // Strict, so components exactly one tolerance apart differ here but pass isEqualTo.
    return std::fabs(_x - v._x) < t && std::fabs(_y - v._y) < t;
}

} // namespace Tegula
