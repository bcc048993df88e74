// Pattern sequencer commands: tempo, building the pending and queue-pending lists,
// committing, queueing and stopping.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "commands/CommandHandlers.h"
#include "commands/StepFields.h"
#include "engine/FileNeeds.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

namespace {

constexpr double kMinTempoBpm = 20.0;
constexpr double kMaxTempoBpm = 300.0;
constexpr double kMinTicksPerQuarter = 96.0;
constexpr int kFirstPatternChannel = 9;         // 9..16 belong to patterns

double clampTempo(double bpm) { return clampReal(bpm, kMinTempoBpm, kMaxTempoBpm); }

// Appends one step's events to the list being built; the first refusal since the last clear
// is reported.
void appendStep(SamplerEngine& engine, double tick, VoiceToStart* voices, int count) {
    const StepAppend result = engine.pattern.appendStep(tick, voices, count);
    if (result.firstRefusal)
        engine.reportProblem("pattern step refused: the list holds " +
                                std::to_string(result.held) + " of at most " +
                                std::to_string(kMaxPatternSteps) + " events");
}

// Fades out the pattern channels' voices, except on the channels marked kept.
void fadePatternChannelsUnlocked(SamplerEngine& engine,
                                 const std::array<bool, kChannelStripCount>& kept) {
    for (ActiveSampleVoice& v : engine.render.voices)
        if (v.active && v.channel >= kFirstPatternChannel && v.channel <= kChannelCount &&
            !kept[v.channel])
            v.fadeOut = true;
}

void clearList(SamplerEngine& engine, const CommandFields& f, bool queue) {
    // Lengths are stored unclamped above, so an infinity reads 0 like any non-number.
    const double length = std::max(finiteRealAt(f, 1), kMinPatternLengthTicks);
    const double tempo = clampTempo(realAt(f, 2));
    // Above the cap a block would cover so many ticks that every step fired every block.
    const double ticksPerQuarter =
        clampReal(finiteRealAt(f, 3), kMinTicksPerQuarter, kMaxTicksPerQuarter);
    const double barField = finiteRealAt(f, 4);
    const double bar =
        f.size() >= 5 && barField >= kMinPatternLengthTicks ? barField : 4.0 * ticksPerQuarter;

    PatternSequencer& pattern = engine.pattern;
    std::vector<PatternStep> old;  // the cleared list, freed once both locks are released
    std::lock_guard<std::mutex> build(pattern.buildMutex);
    old = pattern.build.restart(queue, length);
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    // The running transport takes the new tempo and tick rate at once, queued clear or not.
    pattern.tempoBpm.store(tempo);
    pattern.ticksPerQuarter.store(ticksPerQuarter);
    pattern.barLengthTicks = bar;
}

// A step's tick from field 1, at least 0. An infinite tick is never reached: false, and the
// step is not stored.
bool readStepTick(const CommandFields& f, double& tick) {
    const double value = realAt(f, 1);
    if (value == std::numeric_limits<double>::infinity()) return false;
    tick = std::max(value, 0.0);
    return true;
}

}  // namespace

// Command thread, no mutex: one atomic store, used from the next block.
void handleSeqTempo(SamplerEngine& engine, const CommandFields& f) {
    engine.pattern.tempoBpm.store(clampTempo(realAt(f, 1)));
}

// Command thread, takes the pattern lock and the mutex.
void handleSeqClear(SamplerEngine& engine, const CommandFields& f) {
    clearList(engine, f, false);
}

// Command thread, takes the pattern lock and the mutex.
void handleSeqQueueClear(SamplerEngine& engine, const CommandFields& f) {
    clearList(engine, f, true);
}

// Command thread, takes the mutex; a manifest or sample not cached yet is read with it
// released before the step is resolved under it. The step is stored under the pattern lock.
void handleSeqAdd(SamplerEngine& engine, const CommandFields& f) {
    double tick = 0.0;
    if (!readStepTick(f, tick)) return;
    const VoiceNoteRequest request = readVoiceStepFields(f, 2);
    const VoiceName name = readVoiceName(request.voiceName);
    if (!voiceNameWithinCap(engine, name)) return;
    NoteVoices voices;
    int count = 0;
    {
        std::unique_lock<EngineMutex> lock(engine.engineMutex);
        count = resolveVoiceNote(engine, lock, request, name, voices);
    }
    appendStep(engine, tick, voices.voices.data(), count);
}

// Command thread, takes the mutex; a sample not cached yet is decoded with it released.
void handleSeqZone(SamplerEngine& engine, const CommandFields& f) {
    VoiceToStart voice;
    double tick = 0.0;
    if (!readStepTick(f, tick)) return;
    const std::string& sampleText = readZoneStepFields(f, 2, voice.start);
    FileNeeds needs;
    needs.samples.push_back(sampleText);

    {
        std::unique_lock<EngineMutex> lock(engine.engineMutex);
        engine.fetchFilesReleasingLock(lock, needs);
        voice.sample = engine.cachedSampleUnlocked(sampleText);
    }
    if (voice.sample) appendStep(engine, tick, &voice, 1);
}

// Command thread. The pending list is kept, so it can be committed again. Its sorted copy is
// made under the pattern lock; the mutex is held only to swap it in, and the list it
// replaces is freed after the mutex is released.
void handleSeqCommit(SamplerEngine& engine, const CommandFields& f) {
    const int32_t mode = f.size() >= 2 ? intAt(f, 1) : 1;
    // A start that is not a number is no start: the mode decides, as when it is left out.
    const double startTick = realAtOr(f, 2, -1.0);

    double length = 0.0;
    std::vector<PatternStep> list = engine.pattern.sortedCopy(false, length);
    std::array<bool, kChannelStripCount> used{};
    for (const PatternStep& e : list) used[clampInt(e.start.channel, 1, kChannelCount)] = true;

    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    PatternSequencer& pattern = engine.pattern;
    pattern.transport.playingEvents.swap(list);
    pattern.transport.playingLengthTicks = length;
    pattern.transport.queuedReady = false;
    fadePatternChannelsUnlocked(engine, used);
    pattern.transport.playPositionTicks = pattern.commitPositionUnlocked(mode, startTick, length);
    pattern.playing.store(true);
}

// Command thread. Arms a copy to take over at the playing list's loop end; made and freed as
// handleSeqCommit's.
void handleSeqQueueCommit(SamplerEngine& engine, const CommandFields&) {
    double length = 0.0;
    std::vector<PatternStep> list = engine.pattern.sortedCopy(true, length);
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    PatternTransport& transport = engine.pattern.transport;
    transport.queuedEvents.swap(list);
    transport.queuedLengthTicks = length;
    transport.queuedReady = true;
}

// Command thread: the transport flag is cleared first (the next block already skips the
// pattern), then the mutex for the queued list and the fades. The queued list is freed
// after the mutex is released.
void handleSeqStop(SamplerEngine& engine, const CommandFields&) {
    engine.pattern.playing.store(false);
    std::vector<PatternStep> queued;
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.pattern.transport.queuedReady = false;
    queued.swap(engine.pattern.transport.queuedEvents);
    fadePatternChannelsUnlocked(engine, {});
}

}  // namespace veldrun
