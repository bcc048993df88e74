#pragma once
// The state of one MIDI channel as a General MIDI module keeps it: bank and program, the 128
// controller values, pitch bend and its range, fine and coarse tuning, and which registered
// or non-registered parameter data entry addresses. A plain record: whoever receives channel
// messages writes it, the audio path reads it (SoundFont modulators take their sources from
// it). Sixteen live in the render state under the engine mutex, indexed by MIDI channel
// 1..16 like the channel strips (index 0 unused).
#include <array>
#include <cstdint>

namespace veldrun {

// Controller numbers the channel model acts on.
namespace midicc {
constexpr int kBankSelectMsb = 0;
constexpr int kModulation = 1;
constexpr int kDataEntryMsb = 6;
constexpr int kVolume = 7;
constexpr int kPan = 10;
constexpr int kExpression = 11;
constexpr int kBankSelectLsb = 32;
constexpr int kDataEntryLsb = 38;
constexpr int kSustain = 64;
constexpr int kReverbSend = 91;
constexpr int kChorusSend = 93;
constexpr int kDataIncrement = 96;
constexpr int kDataDecrement = 97;
constexpr int kNrpnLsb = 98;
constexpr int kNrpnMsb = 99;
constexpr int kRpnLsb = 100;
constexpr int kRpnMsb = 101;
constexpr int kAllSoundOff = 120;
constexpr int kResetAllControllers = 121;
constexpr int kAllNotesOff = 123;
}  // namespace midicc

// The General MIDI percussion channel (1-based); it plays the drum bank.
constexpr int kMidiDrumChannel = 10;
constexpr int kSoundFontDrumBank = 128;
constexpr int kPitchBendCenter = 8192;  // 14-bit wheel at rest
constexpr int kFineTuningCenter = 8192; // 14-bit RPN 1 value meaning 0 cents
constexpr int kCoarseTuningCenter = 64; // RPN 2 data MSB meaning 0 semitones

// What data entry (CC6/CC38/CC96/CC97) currently addresses.
enum class MidiParameterKind : uint8_t { None, Registered, NonRegistered };

struct MidiChannelState {
    uint8_t bankMsb = 0;  // CC0
    uint8_t bankLsb = 0;  // CC32
    uint8_t program = 0;  // 0..127, as sent in the program change
    // Every controller's last value (0..127), General MIDI defaults: CC7 100, CC10 64 (centre),
    // CC11 127, CC91 40 (the usual default reverb send), every other 0.
    std::array<uint8_t, 128> cc = defaultControllers();
    uint16_t pitchBend = kPitchBendCenter;  // 0..16383
    uint8_t channelPressure = 0;            // 0..127
    // RPN 0: the bend range at full wheel, semitones plus cents.
    uint8_t bendRangeSemitones = 2;
    uint8_t bendRangeCents = 0;
    uint16_t fineTuning = kFineTuningCenter;       // RPN 1, 14-bit: 0 = -100 cents, 16383 ~ +100
    uint8_t coarseTuning = kCoarseTuningCenter;    // RPN 2 MSB: semitones + 64
    // Data entry's target: the last RPN (CC101/CC100) or NRPN (CC99/CC98) selected. The
    // parameter numbers themselves are cc[kRpnMsb]/cc[kRpnLsb] or cc[kNrpnMsb]/cc[kNrpnLsb];
    // RPN 127/127 is the null parameter.
    MidiParameterKind parameterKind = MidiParameterKind::None;

    // The bend now, in semitones: the wheel's offset from centre times the range.
    double bendSemitones() const {
        double range = bendRangeSemitones + bendRangeCents / 100.0;
        return (int(pitchBend) - kPitchBendCenter) / double(kPitchBendCenter) * range;
    }
    // Fine plus coarse tuning, in semitones.
    double tuningSemitones() const {
        return (int(coarseTuning) - kCoarseTuningCenter) +
               (int(fineTuning) - kFineTuningCenter) / double(kFineTuningCenter);
    }
    bool sustainDown() const { return cc[midicc::kSustain] >= 64; }

    static constexpr std::array<uint8_t, 128> defaultControllers() {
        std::array<uint8_t, 128> values{};
        values[midicc::kVolume] = 100;
        values[midicc::kPan] = 64;
        values[midicc::kExpression] = 127;
        values[midicc::kReverbSend] = 40;
        values[midicc::kRpnMsb] = 127;
        values[midicc::kRpnLsb] = 127;
        values[midicc::kNrpnMsb] = 127;
        values[midicc::kNrpnLsb] = 127;
        return values;
    }
};

// The bank a channel's program is looked up in: the drum bank on channel 10, else the bank
// select MSB (CC32 is kept but, as in most GM modules, does not choose the bank).
constexpr int presetBankFor(const MidiChannelState& state, int midiChannel) {
    return midiChannel == kMidiDrumChannel ? kSoundFontDrumBank : state.bankMsb;
}

// Reset All Controllers (CC121) as the General MIDI recommended practice defines it:
// modulation, expression, sustain and the other pedals, pitch bend and pressure go back to
// their defaults and data entry addresses nothing. Bank, program, volume, pan, the effect
// sends, the bend range and the tunings stay as they were.
inline void resetAllControllers(MidiChannelState& state) {
    const auto defaults = MidiChannelState::defaultControllers();
    for (int c = 0; c < 128; ++c) {
        bool kept = c == midicc::kBankSelectMsb || c == midicc::kBankSelectLsb ||
                    c == midicc::kVolume || c == midicc::kPan || c == midicc::kVolume + 32 ||
                    c == midicc::kPan + 32 || (c >= 70 && c <= 79) /* sound controllers */ ||
                    (c >= 91 && c <= 95) /* effect depths */ || c >= 120 /* mode messages */;
        if (!kept) state.cc[c] = defaults[c];
    }
    state.pitchBend = kPitchBendCenter;
    state.channelPressure = 0;
    state.parameterKind = MidiParameterKind::None;
}

// Whether SoundFont voices apply the channel's volume (CC7), expression (CC11), pan (CC10)
// and note velocity themselves, through their modulators: they do, so the channel model
// leaves the strip's volume and pan and the note's gain alone for SoundFont presets and
// applies them to manifest voices only. The bend (with its range and the tunings) stays on
// the strip's pitch for every voice.
constexpr bool kSoundFontVoicesApplyChannelControllers = true;

// Everything back to how a module powers up (GM System On, or a new song).
inline void resetToGeneralMidiDefaults(MidiChannelState& state) { state = MidiChannelState{}; }

}  // namespace veldrun
