#pragma once

#include <cstdint>

// A camera as the model scene records it: where it stands, what it looks
// at, which way is up, the field it shows and whether it is perspective.
class Q3DCamera {
public:
    Q3DCamera() = default;
    Q3DCamera(float positionX, float positionY, float positionZ, float targetX, float targetY,
              float targetZ, float upX, float upY, float upZ, float fieldWidth,
              float fieldHeight, std::int32_t projection);
    Q3DCamera(const Q3DCamera& other) = default;
    Q3DCamera& operator=(const Q3DCamera& other) = default;
    virtual ~Q3DCamera() = default;

    void getPosition(float& x, float& y, float& z) const;
    void getTarget(float& x, float& y, float& z) const;
    void getUpVector(float& x, float& y, float& z) const;
    void getField(float& width, float& height) const;
    // Non-zero for a perspective projection.
    std::int32_t projection() const { return _projection; }

private:
    float _position[3] = {0, 0, 0};
    float _target[3] = {0, 0, 0};
    float _up[3] = {0, 0, 0};
    float _fieldWidth = 0;
    float _fieldHeight = 0;
    std::int32_t _projection = 0;
};
