#pragma once
// The drive stage of a channel strip: four saturation models on one shape,
// wet = (tanh(x * inGain + bias) - bias) * outGain, in single precision.
#include <cmath>

struct DriveShape {
    float inGain = 1.0f;
    float bias = 0.0f;
    float outGain = 1.0f;
};

// Per block: the shape of model fxType at drive amount d (0..1). Any model number other
// than 2, 3 or 4 is the plain drive.
DriveShape makeDriveShape(int fxType, float d);

inline float driveSample(const DriveShape& shape, float x) {
    return (std::tanh(x * shape.inGain + shape.bias) - shape.bias) * shape.outGain;
}
