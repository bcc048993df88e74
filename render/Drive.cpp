#include "render/Drive.h"

namespace veldrun {

DriveShape makeDriveShape(int fxType, float d) {
    DriveShape s;
    switch (fxType) {
        case 2:  // warm tube: a small bias makes the curve asymmetric, removed after tanh
            s.inGain = 1.0f + 5.5f * d;
            s.bias = 0.08f * d;
            s.outGain = 1.0f / std::tanh(1.0f + 2.2f * d);
            break;
        case 3:  // distortion
            s.inGain = 1.0f + 18.0f * d;
            s.outGain = 1.0f / std::tanh(1.0f + 4.5f * d);
            break;
        case 4:  // clean boost: no normalisation, a gentle level rise
            s.inGain = (1.0f + 1.4f * d) * 1.15f;
            break;
        default:  // plain drive
            s.inGain = 1.0f + 10.0f * d;
            s.outGain = 1.0f / std::tanh(1.0f + 3.2f * d);
            break;
    }
    return s;
}

}  // namespace veldrun
