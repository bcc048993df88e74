/*
 * Stores a channel message in the MidiChannelState first and interprets it second, then returns
 * the one kind of change the caller has to act on. Data entry depends on the order of messages:
 * the parameter number controllers must come before the value, since they decide which field it
 * lands in. The two float functions only read the stored controllers and turn them into numbers
 * for mixing.
 */
#include "base/MidiChannelControl.h"

#include <algorithm>

namespace veldrun {

namespace {

constexpr int kRpnBendRange = 0;
constexpr int kRpnFineTuning = 1;
constexpr int kRpnCoarseTuning = 2;

// The registered parameter data entry addresses, or -1 (none, non-registered, or null).
int selectedRpn(const MidiChannelState& s) {
    // The registered numbers stay in cc after a non-registered parameter is selected, so the kind
    // has to be checked before they are trusted.
    if (s.parameterKind != MidiParameterKind::Registered) return -1;
    const int msb = s.cc[midicc::kRpnMsb];
    const int lsb = s.cc[midicc::kRpnLsb];
    if (msb == 127 && lsb == 127) return -1;  // the null parameter
    return msb == 0 ? lsb : -1;               // only 0/0..0/2 mean anything here
}

ChannelChange dataEntry(MidiChannelState& s, bool msb, int value) {
    switch (selectedRpn(s)) {
        case kRpnBendRange:
            if (msb) s.bendRangeSemitones = uint8_t(value);
            else s.bendRangeCents = uint8_t(std::min(value, 99));
            return ChannelChange::Pitch;
        case kRpnFineTuning:
            // Each half replaces its own seven bits and keeps the other: from 8192, MSB 65 gives
            // 65 << 7 = 8320, then LSB 5 gives 8325.
            s.fineTuning = msb ? uint16_t(value << 7 | (s.fineTuning & 0x7F))
                               : uint16_t((s.fineTuning & ~0x7F) | value);
            return ChannelChange::Pitch;
        case kRpnCoarseTuning:
            if (!msb) return ChannelChange::None;  // coarse tuning has no LSB
            s.coarseTuning = uint8_t(value);
            return ChannelChange::Pitch;
        default: return ChannelChange::None;
    }
}

}  // namespace

ChannelChange applyControlChange(MidiChannelState& s, int controller, int value) {
    if (controller < 0 || controller > 127) return ChannelChange::None;
    value = std::clamp(value, 0, 127);
    // Taken before the store below, because only the step from down to up counts: 100 then 20
    // reports a release, 20 then 0 does not.
    const bool pedalWasDown = s.sustainDown();
    s.cc[std::size_t(controller)] = uint8_t(value);
    switch (controller) {
        case midicc::kBankSelectMsb: s.bankMsb = uint8_t(value); return ChannelChange::Program;
        case midicc::kBankSelectLsb: s.bankLsb = uint8_t(value); return ChannelChange::Program;
        case midicc::kModulation: return ChannelChange::Modulation;
        case midicc::kVolume:
        case midicc::kPan:
        case midicc::kExpression: return ChannelChange::Mix;
        case midicc::kReverbSend:
        case midicc::kChorusSend: return ChannelChange::Effects;
        case midicc::kSustain:
            return pedalWasDown && !s.sustainDown() ? ChannelChange::SustainReleased
                                                    : ChannelChange::None;
        case midicc::kDataEntryMsb: return dataEntry(s, true, value);
        case midicc::kDataEntryLsb: return dataEntry(s, false, value);
        case midicc::kRpnMsb:
        case midicc::kRpnLsb: s.parameterKind = MidiParameterKind::Registered; return ChannelChange::None;
        case midicc::kNrpnMsb:
        case midicc::kNrpnLsb:
            s.parameterKind = MidiParameterKind::NonRegistered;
            return ChannelChange::None;
        case midicc::kAllSoundOff: return ChannelChange::AllSoundOff;
        case midicc::kResetAllControllers: {
            resetAllControllers(s);
            return ChannelChange::ControllersReset;
        }
        case midicc::kAllNotesOff: return ChannelChange::AllNotesOff;
        default: return ChannelChange::None;
    }
}

ChannelChange applyPitchBend(MidiChannelState& s, int lsb, int msb) {
    // The MSB carries the upper seven bits: 64 and 0 give 8192, the centre, and 127 and 127 give
    // 16383.
    s.pitchBend = uint16_t((std::clamp(msb, 0, 127) << 7) | std::clamp(lsb, 0, 127));
    return ChannelChange::Pitch;
}

ChannelChange applyProgramChange(MidiChannelState& s, int program) {
    s.program = uint8_t(std::clamp(program, 0, 127));
    return ChannelChange::Program;
}

float channelControllerGain(const MidiChannelState& s) {
    const float volume = s.cc[midicc::kVolume] / 127.0f;
    const float expression = s.cc[midicc::kExpression] / 127.0f;
    // At the default volume 100 and expression 127 this is (100/127)^2, about 0.62; either
    // controller at 0 silences the channel.
    return volume * volume * expression * expression;
}

float channelControllerPan(const MidiChannelState& s) {
    // Dividing by 63 makes 127 exactly +1; 0 then gives -64/63, which the clamp brings back to -1.
    return std::clamp((s.cc[midicc::kPan] - 64) / 63.0f, -1.0f, 1.0f);
}

}  // namespace veldrun
