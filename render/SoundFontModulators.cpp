#include "render/SoundFontModulators.h"

#include <algorithm>
#include <cmath>

namespace veldrun {

namespace {

// Source operand fields.
constexpr uint16_t kIndexMask = 0x7F;
constexpr uint16_t kControllerFlag = 0x80;
constexpr uint16_t kNegativeFlag = 0x100;
constexpr uint16_t kBipolarFlag = 0x200;
enum Curve { kLinear = 0, kConcave = 1, kConvex = 2, kSwitch = 3 };
// General (non-controller) sources.
enum GeneralSource {
    kNoController = 0,
    kNoteOnVelocity = 2,
    kNoteOnKey = 3,
    kChannelPressure = 13,
    kPitchWheel = 14,
    kPitchWheelSensitivity = 16,
};
constexpr uint16_t kAbsoluteValueTransform = 2;

double applyCurve(int curve, double x) {
    switch (curve) {
        case kConcave: return concaveCurve(x);
        case kConvex: return convexCurve(x);
        case kSwitch: return x >= 0.5 ? 1.0 : 0.0;
        default: return x;
    }
}

// Controllers that are not continuous sources in the format (bank select, data entry,
// their fine parts, the (N)RPN numbers and the channel mode messages) read as 0.
bool illegalController(int cc) {
    return cc == 0 || cc == 6 || cc == 32 || cc == 38 || (cc >= 98 && cc <= 101) || cc >= 120;
}

}  // namespace

// The velocity and volume modulators (amount 960 cB) through the concave curve make
// amplitude follow the square of the value.
double concaveCurve(double x) {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    return std::min(1.0, -(20.0 / 96.0) * std::log10((1.0 - x) * (1.0 - x)));
}

double convexCurve(double x) { return 1.0 - concaveCurve(1.0 - x); }

double modulatorSourceValue(uint16_t source, int key, int velocity,
                            const MidiChannelState& channel) {
    const int index = source & kIndexMask;
    // The raw value, its centre and its top: 7-bit sources over 0..127 with 64 at the
    // centre, the 14-bit wheel over 0..16383 with 8192.
    double value = 0.0;
    double centre = 64.0;
    double top = 127.0;
    if (source & kControllerFlag) {
        value = illegalController(index) ? 0.0 : channel.cc[static_cast<size_t>(index)];
    } else {
        switch (index) {
            case kNoController: return 1.0;
            case kNoteOnVelocity: value = std::clamp(velocity, 0, 127); break;
            case kNoteOnKey: value = std::clamp(key, 0, 127); break;
            case kChannelPressure: value = channel.channelPressure; break;
            case kPitchWheel:
                value = kPitchBendCenter;
                centre = kPitchBendCenter;
                top = 16383.0;
                break;
            // The sensitivity in semitones over 127: 12700 cents of amount give 100 cents
            // per semitone of sensitivity.
            case kPitchWheelSensitivity:
                value = channel.bendRangeSemitones + channel.bendRangeCents / 100.0;
                break;
            default: return 0.0;  // poly pressure and links: not held, their default 0
        }
    }
    const bool negative = (source & kNegativeFlag) != 0;
    const int curve = (source >> 10) & 0x3F;
    if (!(source & kBipolarFlag)) {
        const double x = value / top;  // the top value is full scale
        return applyCurve(curve, negative ? 1.0 - x : x);
    }
    // Bipolar: the centre value is 0, each end is full scale on its side.
    double u = value >= centre ? (value - centre) / (top - centre) : (value - centre) / centre;
    if (negative) u = -u;
    return u < 0.0 ? -applyCurve(curve, -u) : applyCurve(curve, u);
}

void evaluateModulators(const SoundFontParams& params, int key, int velocity,
                        const MidiChannelState& channel,
                        std::array<float, kSoundFontGeneratorCount>& offsets) {
    offsets.fill(0.0f);
    const int count = std::clamp(params.modulatorCount, 0, kMaxSoundFontModulators);
    for (int i = 0; i < count; ++i) {
        const SoundFontModulator& m = params.modulators[static_cast<size_t>(i)];
        if (m.destination >= kSoundFontGeneratorCount || m.amount == 0) continue;
        const double primary = modulatorSourceValue(m.source, key, velocity, channel);
        const double secondary = modulatorSourceValue(m.amountSource, key, velocity, channel);
        double out = m.amount * primary * secondary;
        if (m.transform == kAbsoluteValueTransform) out = std::fabs(out);
        offsets[m.destination] += static_cast<float>(out);
    }
}

}  // namespace veldrun
