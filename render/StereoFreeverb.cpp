#include "render/StereoFreeverb.h"

void StereoFreeverb::setSampleRate(double rate) { (void)rate; updateCoeffs(); }

void StereoFreeverb::updateCoeffs() {}

void StereoFreeverb::processStereo(float* left, float* right, int n) {
    (void)left;
    (void)right;
    (void)n;
}
