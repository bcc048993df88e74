// The query words: each gathers a snapshot of engine state (the snapshot operations hold
// the engine mutex only while copying) and formats its reply with the mutex released.
// A reply is lines of '|'-separated fields ending in "END".
#include <cmath>
#include <cstdio>
#include <string>

#include "commands/CommandHandlers.h"
#include "engine/SamplerEngine.h"
#include "library/ManifestVoiceListing.h"

namespace veldrun {

namespace {

// A field never breaks the reply's framing: '|' and control bytes become blanks.
void appendField(std::string& out, const std::string& text) {
    // The separator goes in first, so an empty text still keeps its place in the line.
    out.push_back('|');
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would turn into blanks.
    for (const char c : text) out.push_back(c == '|' || (unsigned char)c < 0x20 ? ' ' : c);
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// A linear peak in dBFS with one decimal; silence is "-inf".
std::string dbfs(float peak) {
    // A peak of 0.5 gives 20 * log10(0.5), printed as -6.0. The test keeps zero out of log10, and
    // a NaN fails it too.
    return peak > 0.0f ? fixed(20.0 * std::log10(double(peak)), 1) : "-inf";
}

}  // namespace

std::string handleListVoices(SamplerEngine& engine, const CommandFields&) {
    // The shared pointer keeps this list alive while it is formatted without the mutex. A null
    // list gives a reply of END alone.
    const std::shared_ptr<const ManifestVoiceList> voices = engine.manifestVoiceSnapshot();
    std::string reply;
    if (voices) {
        for (const ManifestVoiceListing& voice : *voices) {
            reply += "VOICE";
            appendField(reply, voice.name);
            appendField(reply, voice.displayName);
            appendField(reply, readManifestCategory(voice.path));
            appendField(reply, voice.voiceType);
            reply.push_back('\n');
        }
    }
    return reply + "END\n";
}

std::string handleListPresets(SamplerEngine& engine, const CommandFields&) {
    const SoundFontPresetSnapshot snapshot = engine.soundFontPresetSnapshot();
    std::string reply;
    for (const Sf2PresetListing& preset : snapshot.presets) {
        reply += "PRESET|" + std::to_string(preset.bank) + "|" + std::to_string(preset.program);
        appendField(reply, preset.name.data());
        // A negative index becomes huge here, so the single size check covers both ends; a preset
        // whose font is not in the snapshot gets an empty last field.
        const auto font = std::size_t(preset.fontIndex);
        appendField(reply, font < snapshot.fonts.size() ? snapshot.fonts[font]->path : "");
        reply.push_back('\n');
    }
    return reply + "END\n";
}

std::string handleStatus(SamplerEngine& engine, const CommandFields&) {
    const EngineStatusSnapshot s = engine.statusSnapshot();
    std::string reply = "rate=" + std::to_string(int(std::lround(s.sampleRate)));
    reply += "|period=" + std::to_string(s.periodFrames);
    reply += "|audio=";
    // Blanks the same bytes as appendField, which can't be used here because it would put a '|'
    // between the key and its value.
    for (const char c : s.audioOutput) reply.push_back(c == '|' || (unsigned char)c < 0x20 ? ' ' : c);
    reply += "|voices=" + std::to_string(s.activeVoices);
    // Keeps the maximum from reading lower than the voices field just before it.
    reply += "|voices_max=" + std::to_string(std::max(s.meters.mostVoices, s.activeVoices));
    // Loads are fractions of a period: 0.2500 means rendering took a quarter of the time it had.
    reply += "|load_mean=" + fixed(s.meters.loadMean, 4);
    reply += "|load_worst=" + fixed(s.meters.loadWorst, 4);
    reply += "|late_periods=" + std::to_string(s.deviceLatePeriods);
    reply += "|overlong_renders=" + std::to_string(s.meters.latePeriods);
    // Whole microseconds, rounded down: 2999 ns reads 2.
    reply += "|period_worst_us=" + std::to_string(s.meters.longestPeriodNanos / 1000);
    reply += "|peak_left_dbfs=" + dbfs(s.meters.peakLeft);
    reply += "|peak_right_dbfs=" + dbfs(s.meters.peakRight);
    reply += "|limited_frames=" + std::to_string(s.meters.limitedFrames);
    reply += "|samples=" + std::to_string(s.samplesCached);
    reply += "|sample_bytes=" + std::to_string(s.sampleBytes);
    reply += "|fonts=" + std::to_string(s.fonts);
    reply += "|manifest_voices=" + std::to_string(s.manifestVoices);
    reply += std::string("|pattern=") + (s.patternPlaying ? "playing" : "stopped");
    // Rounded to whole ticks, so position 383.6 of 384 reads 384/384 just before the loop end.
    reply += "|pattern_tick=" + fixed(s.patternPositionTicks, 0) + "/" +
             fixed(s.patternLengthTicks, 0);
    reply += "|uptime=" + fixed(s.uptimeSeconds, 1);
    return reply + "\nEND\n";
}

}  // namespace veldrun
