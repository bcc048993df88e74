// RAW_MIDI and LIVE_CFG: the player's keyboard as a main part (channel 1) and a layer part
// (channel 2), with the sustain pedal and the all-notes-off and all-sound-off controllers.
#include "commands/LiveKeyboard.h"

#include <algorithm>
#include <cmath>

#include "base/Channels.h"
#include "commands/CommandHandlers.h"
#include "commands/StepFields.h"
#include "commands/VoiceRelease.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

namespace {

constexpr double kLiveNoteHoldSec = 3600.0;  // held until the note-off shortens it
constexpr int32_t kLowestLiveNote = 12;
constexpr int32_t kHighestLiveNote = 108;

// key + transpose + octaves, kept to the playable 12..108 (computed wide: no overflow).
int32_t partNote(int32_t key, int32_t transpose, int32_t octave) {
    const int64_t note = int64_t{key} + transpose + int64_t{12} * octave;
    return static_cast<int32_t>(std::clamp<int64_t>(note, kLowestLiveNote, kHighestLiveNote));
}

void setBothLiveStrips(SamplerEngine& engine, float ChannelDspState::*member, float value) {
    engine.render.channelStrips[kLiveMainChannel].*member = value;
    engine.render.channelStrips[kLiveLayerChannel].*member = value;
}

// What a note-on of key sounds under cfg: the curved velocity and each part's note.
struct LiveNoteOn {
    int32_t velocity = 0;
    float velocityGain = 0.0f;
    int32_t mainNote = 0;
    int32_t layerNote = 0;
    bool main = false;   // the main part sounds
    bool layer = false;  // the layer part sounds
};

LiveNoteOn liveNoteOn(const LiveKeyboardConfig& cfg, int32_t key, int32_t value) {
    LiveNoteOn on;
    on.velocity = liveCurveVelocity(cfg.velocityCurve, cfg.fixedVelocity, value);
    on.velocityGain = liveVelocityGain(on.velocity);
    on.mainNote = partNote(key, cfg.transpose, cfg.mainOctave);
    on.layerNote = partNote(key, cfg.transpose, cfg.layerOctave);
    on.main = cfg.mainEnabled && !cfg.mainVoice.empty();
    on.layer = cfg.layerEnabled && !cfg.layerVoice.empty();
    return on;
}

bool belowSplit(const LiveKeyboardConfig& cfg, int32_t key) {
    return cfg.splitEnabled && key <= cfg.splitPoint;
}

// The request of one part's note.
VoiceNoteRequest partRequest(int channel, const std::string& voice, int32_t note,
                             int32_t velocity, float velocityGain, float gain) {
    VoiceNoteRequest r;
    r.channel = channel;
    r.voiceName = voice;
    r.note = note;
    r.velocity = velocity;
    r.durationSec = kLiveNoteHoldSec;
    r.gain = gain;
    r.velocityGain = velocityGain;
    return r;
}

bool sameRequest(const VoiceNoteRequest& a, const VoiceNoteRequest& b) {
    return a.channel == b.channel && a.voiceName == b.voiceName && a.note == b.note &&
           a.velocity == b.velocity && a.gain == b.gain &&
           a.velocityGain == b.velocityGain;
}

// The notes of a note-on, under the settings of the moment.
struct PartRequests {
    bool main = false;
    bool layer = false;
    VoiceNoteRequest mainRequest;
    VoiceNoteRequest layerRequest;
};

PartRequests partRequests(const LiveKeyboardConfig& cfg, const LiveNoteOn& on) {
    PartRequests parts;
    parts.main = on.main;
    parts.layer = on.layer;
    // Each part's volume scales its note gain, so the two parts can be balanced.
    if (on.main)
        parts.mainRequest = partRequest(kLiveMainChannel, cfg.mainVoice.text, on.mainNote, on.velocity,
                                        on.velocityGain, cfg.mainVolume);
    if (on.layer)
        parts.layerRequest = partRequest(kLiveLayerChannel, cfg.layerVoice.text, on.layerNote,
                                         on.velocity, on.velocityGain, cfg.layerVolume);
    return parts;
}

// One part's note resolved before the key is handled, with its files read.
struct PreparedPart {
    bool resolved = false;  // request was resolved (voices may still be none)
    VoiceNoteRequest request;
    NoteVoices voices;
};

struct PreparedNoteOn {
    PreparedPart main;
    PreparedPart layer;
};

// Command or MIDI input thread, holding lock: resolves the notes a note-on of key would
// sound, reading what they need with the lock released.
PreparedNoteOn prepareNoteOn(SamplerEngine& engine, std::unique_lock<EngineMutex>& lock,
                             int32_t key, int32_t value) {
    PreparedNoteOn prepared;
    const LiveKeyboardConfig& cfg = engine.live.config;
    if (!cfg.enabled || belowSplit(cfg, key)) return prepared;
    // Copied: the settings may change while the lock is released.
    const PartRequests parts = partRequests(cfg, liveNoteOn(cfg, key, value));
    const VoiceName mainVoice = parts.main ? cfg.mainVoice : VoiceName{};
    const VoiceName layerVoice = parts.layer ? cfg.layerVoice : VoiceName{};
    const auto prepare = [&](bool sounds, const VoiceNoteRequest& request, const VoiceName& name,
                             PreparedPart& part) {
        if (!sounds) return;
        part.request = request;
        resolveVoiceNote(engine, lock, request, name, part.voices);
        part.resolved = true;
    };
    prepare(parts.main, parts.mainRequest, mainVoice, prepared.main);
    prepare(parts.layer, parts.layerRequest, layerVoice, prepared.layer);
    return prepared;
}

// Starts one part's note: its prepared voices when the settings still ask for that note,
// else the note resolved now from what is cached. An unresolvable voice stays silent.
void startPart(SamplerEngine& engine, const VoiceNoteRequest& request, const VoiceName& name,
               PreparedPart& prepared) {
    if (prepared.resolved && sameRequest(prepared.request, request)) {
        startNoteUnlocked(engine, prepared.voices);
        return;
    }
    VoiceNotePlan plan;
    NoteVoices voices;
    if (engine.planVoiceNoteUnlocked(request, name, plan) > 0 &&
        engine.voicesFromPlanUnlocked(plan, voices) > 0)
        startNoteUnlocked(engine, voices);
}

// Releases every voice a part of the live keyboard plays at (channel, note).
void releaseLiveNote(SamplerEngine& engine, int channel, int32_t note) {
    for (ActiveSampleVoice& v : engine.render.voices)
        if (v.active && !v.fadeOut && v.channel == channel && v.note == note)
            releaseVoiceNow(v, true);
}

// Releases what key's note-on started, as recorded, and forgets the record. False when the
// key has no record.
bool releaseRecordedKey(SamplerEngine& engine, int32_t key) {
    const int32_t mainNote = engine.live.mainSoundingNote[key];
    const int32_t layerNote = engine.live.layerSoundingNote[key];
    if (mainNote <= 0 && layerNote <= 0) return false;
    if (mainNote > 0) releaseLiveNote(engine, kLiveMainChannel, mainNote);
    if (layerNote > 0) releaseLiveNote(engine, kLiveLayerChannel, layerNote);
    engine.live.mainSoundingNote[key] = 0;
    engine.live.layerSoundingNote[key] = 0;
    return true;
}

void noteOnUnlocked(SamplerEngine& engine, int32_t key, int32_t value,
                    PreparedNoteOn& prepared) {
    const LiveKeyboardConfig& cfg = engine.live.config;
    if (belowSplit(cfg, key)) return;
    // A key pressed again while it sounds (its note-off lost, or the settings changed in
    // between) lets go of what its earlier press started, which would otherwise hang.
    releaseRecordedKey(engine, key);
    const LiveNoteOn on = liveNoteOn(cfg, key, value);
    // Recorded whether or not the parts sound, so the note-off finds what this key started.
    engine.live.mainSoundingNote[key] = on.mainNote;
    engine.live.layerSoundingNote[key] = on.layerNote;
    const PartRequests parts = partRequests(cfg, on);
    if (parts.main) startPart(engine, parts.mainRequest, cfg.mainVoice, prepared.main);
    if (parts.layer) startPart(engine, parts.layerRequest, cfg.layerVoice, prepared.layer);
}

// Releases exactly the notes this key's note-on started, whatever LIVE_CFG did since
// (turning the keyboard off included); without a record and with the keyboard on, the
// notes the key would start under the current settings.
void noteOffUnlocked(SamplerEngine& engine, int32_t key) {
    if (releaseRecordedKey(engine, key)) return;
    const LiveKeyboardConfig& cfg = engine.live.config;
    if (!cfg.enabled) return;
    releaseLiveNote(engine, kLiveMainChannel, partNote(key, cfg.transpose, cfg.mainOctave));
    releaseLiveNote(engine, kLiveLayerChannel, partNote(key, cfg.transpose, cfg.layerOctave));
}

// A key let go: released now, or kept sounding until the sustain pedal goes up.
void keyUpUnlocked(SamplerEngine& engine, int32_t key) {
    if (engine.live.sustainPedalDown) {
        engine.live.sustainedKeys[key] = true;
        return;
    }
    noteOffUnlocked(engine, key);
}

// A key pressed again while its earlier note still sounds under the pedal: that note is
// released first, so the key sounds once.
void keyDownUnlocked(SamplerEngine& engine, int32_t key, int32_t value,
                     PreparedNoteOn& prepared) {
    if (engine.live.sustainedKeys[key]) {
        engine.live.sustainedKeys[key] = false;
        noteOffUnlocked(engine, key);
    }
    noteOnUnlocked(engine, key, value, prepared);
}

void sustainPedalUnlocked(SamplerEngine& engine, bool down) {
    engine.live.sustainPedalDown = down;
    if (down) return;
    for (int32_t key = 0; key < 128; ++key) {
        if (!engine.live.sustainedKeys[key]) continue;
        engine.live.sustainedKeys[key] = false;
        noteOffUnlocked(engine, key);
    }
}

// Controller 123: every key still recorded as down is let go (the pedal still holds them,
// as a note-off would be held).
void allNotesOffUnlocked(SamplerEngine& engine) {
    for (int32_t key = 0; key < 128; ++key) {
        if (engine.live.keySounding(key) && !engine.live.sustainedKeys[key])
            keyUpUnlocked(engine, key);
    }
}

// Controller 120: every voice of the live channels fades out at once, pedal or not.
void allSoundOffUnlocked(SamplerEngine& engine) {
    for (ActiveSampleVoice& v : engine.render.voices)
        if (v.active && isLiveChannel(v.channel)) v.fadeOut = true;
    engine.live.forgetAllKeys();
}

// A part's voice name from LIVE_CFG, read once for every note the part plays. One over the
// cap resolves as unknown, so the part is kept silent (an empty name).
VoiceName liveVoiceName(SamplerEngine& engine, const std::string& text) {
    VoiceName name = readVoiceName(text);
    if (!name.overCap) return name;
    engine.reportProblem("live voice name of " + std::to_string(name.textBytes) +
                            " bytes not used: longer than " + std::to_string(kMaxVoiceNameBytes));
    return {};
}

}  // namespace

int32_t liveCurveVelocity(int32_t curve, int32_t fixedVelocity, int32_t value) {
    const auto curved = [value](double exponent) {
        const double v = std::round(127.0 * std::pow(value / 127.0, exponent));
        return static_cast<int32_t>(std::clamp(v, 1.0, 127.0));
    };
    switch (curve) {
        case 1: return curved(0.65);
        case 2: return curved(1.45);
        case 3: return std::clamp<int32_t>(fixedVelocity, 1, 127);
        default: return value;
    }
}

float liveVelocityGain(int32_t velocity) {
    const float g = std::pow(std::clamp(static_cast<float>(velocity) / 127.0f, 0.22f, 1.0f), 1.08f);
    return std::clamp(g * 1.05f, 0.22f, 1.28f);
}

// Command thread, takes the mutex for the whole line (several connections may play at once).
void handleRawMidi(SamplerEngine& engine, const CommandFields& f) {
    handleLiveMidiMessage(engine, intAt(f, 1), intAt(f, 2), intAt(f, 3));
}

// Command or MIDI input thread, takes the mutex for the whole message. A note-on whose
// voices are not loaded yet reads them with the mutex released first.
void handleLiveMidiMessage(SamplerEngine& engine, int32_t status, int32_t data1,
                           int32_t data2) {
    const int32_t kind = status & 0xF0;  // the MIDI channel nibble is ignored
    const int32_t key = std::clamp<int32_t>(data1, 0, 127);
    const int32_t value = std::clamp<int32_t>(data2, 0, 127);

    std::unique_lock<EngineMutex> lock(engine.engineMutex);
    if (kind == 0x90 && data2 > 0) {
        if (!engine.live.config.enabled && !engine.live.offReported) {
            // Told once until the next LIVE_CFG: a keyboard played before it is set up.
            engine.live.offReported = true;
            lock.unlock();
            engine.reportDiagnostic("RAW_MIDI note-ons are ignored while the live keyboard is "
                                    "off; LIVE_CFG with field 1 set to 1 turns it on");
            lock.lock();
        }
    }
    PreparedNoteOn prepared;
    if (kind == 0x90 && data2 > 0) prepared = prepareNoteOn(engine, lock, key, value);
    if (kind == 0xE0) {
        // 14-bit bend, centre 8192, spanning -2..+1.99976 semitones.
        const double bend = ((value & 0x7F) * 128 + key - 8192) / 8192.0 * 2.0;
        setBothLiveStrips(engine, &ChannelDspState::pitchBendSemis,
                          static_cast<float>(std::clamp(bend, -12.0, 12.0)));
    } else if (kind == 0xB0) {
        if (data1 == 1)
            setBothLiveStrips(engine, &ChannelDspState::modWheel,
                              std::clamp(value / 127.0f, 0.0f, 1.0f));
        else if (data1 == 64)
            sustainPedalUnlocked(engine, value >= 64);
        else if (data1 == 120)
            allSoundOffUnlocked(engine);
        else if (data1 == 123)
            allNotesOffUnlocked(engine);
    } else if (kind == 0x90 && data2 > 0) {
        if (engine.live.config.enabled) keyDownUnlocked(engine, key, value, prepared);
    } else if (kind == 0x80 || kind == 0x90) {
        keyUpUnlocked(engine, key);
    }
}

// Command thread, takes the mutex to store; sounding voices are left as they are.
void handleLiveCfg(SamplerEngine& engine, const CommandFields& f) {
    LiveKeyboardConfig cfg;
    cfg.enabled = flagAt(f, 1);
    cfg.splitEnabled = flagAt(f, 2);
    cfg.splitPoint = clampInt(intAt(f, 3), 0, 127);
    cfg.transpose = clampInt(intAt(f, 4), -24, 24);
    cfg.velocityCurve = clampInt(intAt(f, 5), 0, 3);
    cfg.fixedVelocity = clampInt(intAt(f, 6), 1, 127);
    cfg.mainEnabled = flagAt(f, 7);
    cfg.mainVoice = liveVoiceName(engine, f[8]);
    cfg.mainVolume = static_cast<float>(clampReal(realAt(f, 9), 0.0, 2.5));
    cfg.mainOctave = clampInt(intAt(f, 10), -4, 4);
    cfg.layerEnabled = flagAt(f, 11);
    cfg.layerVoice = liveVoiceName(engine, f[12]);
    cfg.layerVolume = static_cast<float>(clampReal(realAt(f, 13), 0.0, 2.5));
    cfg.layerOctave = clampInt(intAt(f, 14), -4, 4);

    // The parts' voices load in the background, so that their first notes read nothing.
    if (cfg.enabled && cfg.mainEnabled) engine.preloader.request(cfg.mainVoice.text);
    if (cfg.enabled && cfg.layerEnabled) engine.preloader.request(cfg.layerVoice.text);
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.live.config = std::move(cfg);
    engine.live.offReported = false;
}

}  // namespace veldrun
