/*
 * Declares a plain 2D point and a vector with virtual operations, both in double precision.
 * Operators with a Point2d operand yield a point, and those with a Vector2d or a scalar yield a
 * vector. The compound operators and the methods returning a reference modify the object, while
 * the rest return new values.
 */
#pragma once

namespace Tegula {

struct Point2d {
    double x = 0.0;
    double y = 0.0;
    Point2d() noexcept = default;
    Point2d(double px, double py) noexcept : x(px), y(py) {}
};

// A direction or displacement; every tolerance test uses 1e-10.
class Vector2d {
public:
    // Absolute, not scaled to the vector's length, so it is coarse for tiny vectors and very
    // strict for huge ones.
    static constexpr double Tolerance = 1e-10;

    // Not explicit: a single double converts silently to the vector (x, 0).
    Vector2d(double x = 0.0, double y = 0.0) noexcept : _x(x), _y(y) {}
    Vector2d(const Vector2d&) noexcept = default;
    Vector2d& operator=(const Vector2d&) noexcept = default;
    virtual ~Vector2d() = default;

    virtual Vector2d& set(double x, double y);
    virtual Vector2d& set(const Vector2d& v);
    // Reads m as nine values, row by row.
    virtual Vector2d& transform(const double m[9]);
    virtual Vector2d& rotate(double angle);
    virtual double length() const;
    virtual double angle() const;
    virtual double angleTo(const Vector2d& v) const;
    virtual double relativeAngle(const Vector2d& v) const;
    virtual Vector2d& normalize();
    virtual Vector2d unitVector() const;
    virtual Vector2d& negate();
    // A quarter turn counter-clockwise: (1, 0) becomes (0, 1).
    virtual Vector2d perpendicular() const { return Vector2d(-_y, _x); }
    virtual double dot(const Vector2d& v) const { return _x * v._x + _y * v._y; }
    virtual bool isSameDirection(const Vector2d& v) const;
    virtual bool isParallel(const Vector2d& v) const;
    virtual bool isEqualTo(const Vector2d& v) const;
    virtual Vector2d axisAligned() const;
    virtual Point2d operator-(const Point2d& p) const { return Point2d(_x - p.x, _y - p.y); }
    virtual Vector2d operator-(const Vector2d& v) const { return Vector2d(_x - v._x, _y - v._y); }
    virtual Vector2d operator-() const { return Vector2d(-_x, -_y); }
    virtual Vector2d& operator-=(const Vector2d& v);
    virtual Vector2d operator+(const Vector2d& v) const { return Vector2d(_x + v._x, _y + v._y); }
    virtual Point2d operator+(const Point2d& p) const { return Point2d(_x + p.x, _y + p.y); }
    virtual Vector2d& operator+=(const Vector2d& v);
    virtual Vector2d operator*(const double& s) const { return Vector2d(_x * s, _y * s); }
    virtual Vector2d& operator*=(const double& s);
    virtual Vector2d operator/(const double& s) const { return Vector2d(_x / s, _y / s); }
    virtual Vector2d& operator/=(const double& s);
    // Equality within a tolerance is not transitive: x values 0, 0.6e-10 and 1.2e-10 match
    // pairwise as neighbours, but the first and last differ.
    virtual bool operator==(const Vector2d& v) const;
    virtual bool operator!=(const Vector2d& v) const { return !(*this == v); }

    double x() const noexcept { return _x; }
    double y() const noexcept { return _y; }

private:
    // Call only after scaling to unit length.
    void _snapAxes();

    double _x;
    double _y;
};

} // namespace Tegula
