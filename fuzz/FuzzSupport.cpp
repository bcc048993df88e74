/*
 * Gives the fuzz targets one reusable engine, sample data that needs no files, and a render that
 * aborts on a bad value. A target takes the engine from freshEngine, fills its caches, starts
 * notes or sends commands, and ends in renderChecked. The engine is a single static object, so
 * each call to freshEngine wipes what the previous input left in the members it copies.
 */
#include "FuzzSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace veldrun {

namespace fuzzing {

namespace {

// std::atomic cannot be copy-assigned, so the value goes across by a load and a store.
template <typename T>
void copyAtomic(std::atomic<T>& to, const std::atomic<T>& from) {
    to.store(from.load());
}

// Takes one whole snapshot and writes it back through update, so the settings change together and
// not one by one.
void copyMasterControls(MasterControls& to, const MasterControls& from) {
    const MasterSnapshot settings = from.current();
    to.update([&settings](MasterSnapshot& m) { m = settings; });
}

}  // namespace

// The pristine engine is const and only read. A member added to SamplerEngine that can change
// during a run has to be copied here too; otherwise it would carry over to the next input, and a
// crash might not repeat from its input alone.
SamplerEngine& freshEngine() {
    static const SamplerEngine pristine("");
    static SamplerEngine engine("");
    SamplerEngine& e = engine;
    const SamplerEngine& p = pristine;
    e.render = p.render;
    copyAtomic(e.sampleRate, p.sampleRate);
    copyMasterControls(e.master, p.master);
    copyAtomic(e.pattern.playing, p.pattern.playing);
    copyAtomic(e.pattern.tempoBpm, p.pattern.tempoBpm);
    copyAtomic(e.pattern.ticksPerQuarter, p.pattern.ticksPerQuarter);
    e.pattern.barLengthTicks = p.pattern.barLengthTicks;
    e.pattern.transport = p.pattern.transport;
    e.pattern.build = p.pattern.build;
    e.library.jsonDir = p.library.jsonDir;
    e.library.manifestPathByKey = p.library.manifestPathByKey;
    e.library.manifestKeys = p.library.manifestKeys;
    e.library.technicalTransposeByManifest = p.library.technicalTransposeByManifest;
    e.library.drumNoteOffsetByKey = p.library.drumNoteOffsetByKey;
    e.library.voiceZoneCache = p.library.voiceZoneCache;
    e.soundFonts.presetZones = p.soundFonts.presetZones;
    e.soundFonts.banks = p.soundFonts.banks;
    e.soundFonts.parsedFiles = p.soundFonts.parsedFiles;
    e.samples.cache = p.samples.cache;
    e.live = p.live;
    return e;
}

// frames must not be negative, since the cast to size_t would turn it into a huge length. The
// right channel is filled as well although channels is 1, so both vectors hold frames values.
SampleRef sineSample(int frames) {
    auto buffer = std::make_shared<DecodedSampleBuffer>();
    buffer->channels = 1;
    buffer->frames = frames;
    buffer->sampleRate = 44100.0;
    buffer->left.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        buffer->left[static_cast<size_t>(i)] =
            0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
    buffer->right = buffer->left;
    return buffer;
}

// A key that is already cached keeps its sample, and frames is then ignored.
void cacheSampleIfMissing(SamplerEngine& engine, const std::string& key, int frames) {
    if (!engine.samples.cache.count(key)) engine.samples.cache[key] = sineSample(frames);
}

void renderChecked(SamplerEngine& engine, int blocks, int frames,
                   std::string_view context) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (int b = 0; b < blocks; ++b) {
        engine.renderAudioBlock(out.data(), frames);
        // Read again for each block, because the bound of 0.99 applies only while the limiter is
        // on; with it off, a value of 3.0 passes but NaN or infinity still aborts.
        const bool limited = engine.master.current().bus.limiterEnabled;
        for (size_t i = 0; i < out.size(); ++i) {
            const float x = out[i];
            if (std::isfinite(x) && (!limited || std::fabs(x) <= 0.99f)) continue;
            // The index counts floats, two per frame, so 128 frames give 0 to 255. The context is
            // a view without a sure terminator, hence the printed length.
            std::fprintf(stderr, "output value %g at %zu of block %d (limiter %s) after: %.*s\n",
                         static_cast<double>(x), i, b, limited ? "on" : "off",
                         static_cast<int>(context.size()), context.data());
            std::abort();
        }
    }
}

// separator must not be empty, or from would never advance. "a\n\nb" cut at "\n" gives "a", "" and
// "b"; empty input gives one empty part, so callers may read parts[0] unchecked.
std::vector<std::string> splitInput(const uint8_t* data, size_t size, std::string_view separator) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        if (at == std::string_view::npos) break;
        parts.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    parts.emplace_back(text.substr(from));
    return parts;
}

void playNoteUnlocked(SamplerEngine& engine, const VoiceNoteRequest& request) {
    VoiceNotePlan plan;
    NoteVoices voices;
    // The plan has to be filled before voices are made from it; a zero from either step means
    // there is nothing to start, and the note is dropped silently.
    if (engine.planVoiceNoteUnlocked(request, readVoiceName(request.voiceName), plan) == 0 ||
        engine.voicesFromPlanUnlocked(plan, voices) == 0)
        return;
    for (int i = 0; i < voices.count; ++i)
        engine.startVoiceUnlocked(voices.voices[i].sample, voices.voices[i].start);
}

}  // namespace fuzzing

}  // namespace veldrun
