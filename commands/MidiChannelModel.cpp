/*
 * Keeps a state per MIDI channel and derives that channel's strip from it.
 * handleMidiChannelMessage takes the mutex and dispatches on the status; a controller goes into
 * the state through applyControlChange, whose answer picks the strip settings to recompute or the
 * voices to release. A note takes its voice from the program current when it is struck, and
 * key-up, pedal and sound-off later find it in engine.render.voices. The state must be updated
 * before the matching setStrip function runs, since that function reads the new values from it.
 */
#include "commands/MidiChannelModel.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/Limits.h"
#include "base/MidiChannelControl.h"
#include "commands/ProgramVoice.h"
#include "commands/StepFields.h"
#include "commands/VoiceRelease.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

namespace {

// A note lasts until its note-off shortens it (seconds).
constexpr double kHeldNoteSec = 3600.0;

// Indexed by the 1-based channel without a range check, so callers must pass 1..16.
MidiChannelState& channelState(SamplerEngine& engine, int channel) {
    return engine.render.midiChannels[std::size_t(channel)];
}

// The gmChannel flag, set on the requests made by noteOn, keeps these functions off other voices
// with the same channel number, such as those of the live keyboard.
bool channelVoice(const ActiveSampleVoice& v, int channel) {
    return v.active && v.gmChannel && v.channel == channel;
}

// The strip follows the channel's volume, expression and pan, and the note its velocity,
// unless SoundFont voices apply them through their own modulators.
bool stripCarriesControllers(const std::string& voiceName) {
    return !kSoundFontVoicesApplyChannelControllers || !isSoundFontVoiceName(voiceName);
}

void setStripMix(SamplerEngine& engine, int channel) {
    ChannelDspState& strip = engine.render.channelStrips[std::size_t(channel)];
    const MidiChannelState& s = channelState(engine, channel);
    // Depends on the current voice as well as on the controllers, so it has to run again after a
    // program change. When SoundFont voices apply volume and pan themselves, the strip stays at
    // unity and centre; otherwise both would count twice.
    const bool carries = stripCarriesControllers(voiceForProgramUnlocked(
        engine, presetBankFor(s, channel), s.program, channel == kMidiDrumChannel));
    strip.volume = carries ? channelControllerGain(s) : 1.0f;
    strip.pan = carries ? channelControllerPan(s) : 0.0f;
}

void setStripEffects(SamplerEngine& engine, int channel) {
    ChannelDspState& strip = engine.render.channelStrips[std::size_t(channel)];
    const MidiChannelState& s = channelState(engine, channel);
    strip.reverbSend = s.cc[midicc::kReverbSend] / 127.0f * kReverbSendAtFullController;
    strip.chorusDepth = s.cc[midicc::kChorusSend] / 127.0f;
}

void setStripPitch(SamplerEngine& engine, int channel) {
    ChannelDspState& strip = engine.render.channelStrips[std::size_t(channel)];
    const MidiChannelState& s = channelState(engine, channel);
    // Bend and tuning share one strip field, so a change to either recomputes the sum: a bend of
    // +2 on a tuning of -12 gives -10.
    const double semitones = s.bendSemitones() + s.tuningSemitones();
    strip.pitchBendSemis = float(std::clamp(semitones, -kMaxChannelPitchSemitones,
                                            kMaxChannelPitchSemitones));
}

void setStripModulation(SamplerEngine& engine, int channel) {
    engine.render.channelStrips[std::size_t(channel)].modWheel =
        channelState(engine, channel).cc[midicc::kModulation] / 127.0f;
}

int eventDelayUnlocked(const SamplerEngine& engine, const MidiEventTime& time) {
    return timedEventDelayFrames(time, engine.render.framesRendered,
                                 engine.output.periodFrames.load());
}

// Releases v delayFrames from the next frame rendered (a voice still waiting to start counts
// from its start), never earlier than a note-off's shortest gate.
void releaseVoiceAfter(SamplerEngine& engine, ActiveSampleVoice& v, int delayFrames) {
    // Frames the voice will have sounded by the release. A voice still waiting 200 frames to
    // start, released 680 frames from now, gets 480 frames of its own.
    const double afterStart = (delayFrames - v.startDelayFrames) / engine.sampleRate.load();
    const double cut = std::max(v.elapsedSec + afterStart, kMinNoteOffGateSec);
    // Only ever shortens: a voice already due to end sooner keeps its earlier end.
    if (v.durationSec > cut) v.durationSec = cut;
}

// The channel's key let go: every voice it sounds ends (delayFrames from now), or is left to
// the pedal.
void keyUpUnlocked(SamplerEngine& engine, int channel, int key, int delayFrames = 0) {
    const bool pedal = channelState(engine, channel).sustainDown();
    for (ActiveSampleVoice& v : engine.render.voices) {
        // A pedalHeld voice has had its key-up already, so a second note-off for the same key
        // leaves it to the pedal. A fading voice is ending anyway.
        if (!channelVoice(v, channel) || v.note != key || v.fadeOut || v.pedalHeld) continue;
        // With the pedal down the delay is dropped: the voice is only marked, and its end comes
        // from releasePedalHeldUnlocked.
        if (pedal) v.pedalHeld = true;
        else if (delayFrames > 0) releaseVoiceAfter(engine, v, delayFrames);
        else releaseVoiceNow(v, false);
    }
}

void releasePedalHeldUnlocked(SamplerEngine& engine, int channel) {
    for (ActiveSampleVoice& v : engine.render.voices) {
        if (!channelVoice(v, channel) || !v.pedalHeld) continue;
        // Cleared on fading voices too, though only those not yet fading need the release.
        v.pedalHeld = false;
        if (!v.fadeOut) releaseVoiceNow(v, false);
    }
}

void allNotesOffUnlocked(SamplerEngine& engine, int channel) {
    // Goes through keyUpUnlocked, so a pedal that is down still holds the notes, unlike
    // all-sound-off. The delay is left at 0, so the others are released at once.
    for (int key = 0; key < 128; ++key) keyUpUnlocked(engine, channel, key);
}

void allSoundOffUnlocked(SamplerEngine& engine, int channel) {
    for (ActiveSampleVoice& v : engine.render.voices)
        if (channelVoice(v, channel)) v.fadeOut = true;
}

// Called with lock held; resolveVoiceNote may release it while reading files. What the note needs
// from the channel state is therefore put in the request beforehand, and a program change arriving
// meanwhile does not alter this note.
void noteOn(SamplerEngine& engine, std::unique_lock<EngineMutex>& lock, int channel, int key,
            int velocity, const MidiEventTime& time) {
    const MidiChannelState& s = channelState(engine, channel);
    const bool drum = channel == kMidiDrumChannel;
    VoiceNoteRequest request;
    request.channel = channel;
    request.voiceName = voiceForProgramUnlocked(engine, presetBankFor(s, channel), s.program, drum);
    if (request.voiceName.empty()) return;
    request.note = key;
    request.velocity = velocity;
    request.durationSec = kHeldNoteSec;
    request.drum = drum;
    request.gmChannel = true;
    // Velocity as a General MIDI module hears it: 40*log10(v/127) dB.
    const float v = velocity / 127.0f;
    // Velocity 64 gives about 0.25, or -12 dB. SoundFont voices that apply velocity through their
    // own modulators get 1, so it is not applied twice.
    request.gain = stripCarriesControllers(request.voiceName) ? v * v : 1.0f;
    NoteVoices voices;
    if (resolveVoiceNote(engine, lock, request, voices) <= 0) return;
    // Placed after the files are read: the clock has moved on meanwhile.
    const int delay = eventDelayUnlocked(engine, time);
    // The same delay for each voice of the note, so that its layers start together.
    for (int i = 0; i < voices.count; ++i) voices.voices[std::size_t(i)].start.startDelayFrames = delay;
    startNoteUnlocked(engine, voices);
}

void controlChangeUnlocked(SamplerEngine& engine, int channel, int controller, int value) {
    MidiChannelState& s = channelState(engine, channel);
    // Read before applyControlChange modifies the state; the ControllersReset case needs to know
    // how the pedal stood before.
    const bool pedalWasDown = s.sustainDown();
    switch (applyControlChange(s, controller, value)) {
        case ChannelChange::Mix: setStripMix(engine, channel); return;
        case ChannelChange::Effects: setStripEffects(engine, channel); return;
        case ChannelChange::Pitch: setStripPitch(engine, channel); return;
        case ChannelChange::Modulation: setStripModulation(engine, channel); return;
        case ChannelChange::SustainReleased: releasePedalHeldUnlocked(engine, channel); return;
        case ChannelChange::AllSoundOff: allSoundOffUnlocked(engine, channel); return;
        case ChannelChange::AllNotesOff: allNotesOffUnlocked(engine, channel); return;
        case ChannelChange::ControllersReset:
            // Without this, voices waiting for the pedal would miss their release, as the reset is
            // reported as ControllersReset and not as SustainReleased.
            if (pedalWasDown) releasePedalHeldUnlocked(engine, channel);
            setStripMix(engine, channel);
            setStripPitch(engine, channel);
            setStripModulation(engine, channel);
            return;
        case ChannelChange::Program: setStripMix(engine, channel); return;
        case ChannelChange::None: return;
    }
}

}  // namespace

void resetMidiChannels(SamplerEngine& engine) {
    // Held across the whole loop, so no message is handled while some channels are reset and
    // others are not.
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    for (int c = 1; c <= kChannelCount; ++c) {
        // Comes first, because the setStrip calls below work from the state.
        resetToGeneralMidiDefaults(channelState(engine, c));
        allSoundOffUnlocked(engine, c);
        setStripMix(engine, c);
        setStripEffects(engine, c);
        setStripPitch(engine, c);
        setStripModulation(engine, c);
    }
}

int timedEventDelayFrames(const MidiEventTime& time, uint64_t framesRendered, int periodFrames) {
    // Returning on a period of 0 or less also keeps the upper bound of the clamp below from going
    // negative.
    if (!time.timed || periodFrames <= 0) return 0;
    // With a period starting at frame 1024, offset 100 and 256 frames per period, the event
    // belongs at 1380. If 1280 frames are rendered, the delay is 100; if 1400 are, it is -20 and
    // becomes 0. The arithmetic is signed so that a late event goes negative instead of wrapping.
    const int64_t at = int64_t(time.periodStartFrame + time.frameOffset) + periodFrames;
    const int64_t delay = at - int64_t(framesRendered);
    return int(std::clamp<int64_t>(delay, 0, std::min(2 * periodFrames, kMaxStartDelayFrames)));
}

void handleMidiChannelMessage(SamplerEngine& engine, uint8_t status, uint8_t data1,
                              uint8_t data2, const MidiEventTime& time) {
    // Turns away stray data bytes and system messages (0xF0 and up), whose low nibble is not a
    // channel.
    if (status < 0x80 || status > 0xEF) return;
    const int channel = (status & 0x0F) + 1;
    const int d1 = data1 & 0x7F;
    const int d2 = data2 & 0x7F;
    // A unique_lock, since noteOn passes it on to be released during file reads.
    std::unique_lock<EngineMutex> lock(engine.engineMutex);
    switch (status & 0xF0) {
        case 0x90:
            if (d2 > 0) {
                noteOn(engine, lock, channel, d1, d2, time);
                return;
            }
            // A note-on of velocity 0 is a note-off.
            keyUpUnlocked(engine, channel, d1, eventDelayUnlocked(engine, time));
            return;
        case 0x80: keyUpUnlocked(engine, channel, d1, eventDelayUnlocked(engine, time)); return;
        case 0xB0: controlChangeUnlocked(engine, channel, d1, d2); return;
        case 0xC0:
            applyProgramChange(channelState(engine, channel), d1);
            // The new program may differ from the old in whether its voice applies volume and pan
            // itself, so the strip mix is worked out again.
            setStripMix(engine, channel);
            return;
        // Only stored: no strip setting is recomputed from it here.
        case 0xD0: channelState(engine, channel).channelPressure = uint8_t(d1); return;
        case 0xE0:
            // The low seven bits come first, then the high seven.
            applyPitchBend(channelState(engine, channel), d1, d2);
            setStripPitch(engine, channel);
            return;
        default: return;  // polyphonic pressure: kept by no voice here
    }
}

}  // namespace veldrun
