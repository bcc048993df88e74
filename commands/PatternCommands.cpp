// Pattern sequencer commands: tempo, building the pending and queue-pending lists,
// committing, queueing and stopping.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "commands/CommandHandlers.h"
#include "commands/StepFields.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

namespace {

constexpr double kMinTempoBpm = 20.0;
constexpr double kMaxTempoBpm = 300.0;
constexpr double kMinLengthTicks = 240.0;       // shortest loop and bar
constexpr double kMinTicksPerQuarter = 96.0;
constexpr int kFirstPatternChannel = 9;         // 9..16 belong to patterns
constexpr double kBarKeepFraction = 0.78;       // mode 2 restarts in the last 22 % of a bar

double clampTempo(double bpm) { return clampReal(bpm, kMinTempoBpm, kMaxTempoBpm); }

// The list the step commands append to.
std::vector<SeqPatternEvent>& buildingList(SamplerEngine& engine) {
    return engine.buildingQueue ? engine.queuePendingEvents : engine.pendingEvents;
}

// Ticks are finite (the field readings see to it), so this is a strict weak ordering. Steps
// of one tick keep the order they were added in, and the zones of a step stay together in
// zone order: the voice start joins a further zone to the note of the zone before it.
void sortByTick(std::vector<SeqPatternEvent>& events) {
    std::sort(events.begin(), events.end(), [](const SeqPatternEvent& a, const SeqPatternEvent& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.stepSerial != b.stepSerial) return a.stepSerial < b.stepSerial;
        return a.zoneOfNote < b.zoneOfNote;
    });
}

// Appends one step's events (its zones) to the list being built, with its tick and a serial
// of its own, unless they would take the list past its cap. Only the pattern lock is held:
// a reallocation moves every step, which the audio thread must not wait for.
void appendStep(SamplerEngine& engine, double tick, SeqPatternEvent* events, int count) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> build(engine.patternBuildMutex);
    std::vector<SeqPatternEvent>& list = buildingList(engine);
    if (list.size() + static_cast<std::size_t>(count) > kMaxPatternSteps) {
        if (!engine.patternStepsRefused)
            engine.reportDiagnostic("pattern step refused: the list holds " +
                                    std::to_string(list.size()) + " of at most " +
                                    std::to_string(kMaxPatternSteps) + " events");
        engine.patternStepsRefused = true;
        return;
    }
    const uint64_t serial = ++engine.lastStepSerial;
    for (int i = 0; i < count; ++i) {
        events[i].tick = tick;
        events[i].stepSerial = serial;
        list.push_back(std::move(events[i]));
    }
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
    const double length = std::max(finiteRealAt(f, 1), kMinLengthTicks);
    const double tempo = clampTempo(realAt(f, 2));
    // Above the cap a block would cover so many ticks that every step fired every block.
    const double ticksPerQuarter =
        clampReal(finiteRealAt(f, 3), kMinTicksPerQuarter, kMaxTicksPerQuarter);
    const double barField = finiteRealAt(f, 4);
    const double bar =
        f.size() >= 5 && barField >= kMinLengthTicks ? barField : 4.0 * ticksPerQuarter;

    std::vector<SeqPatternEvent> old;  // the cleared list, freed once both locks are released
    std::lock_guard<std::mutex> build(engine.patternBuildMutex);
    engine.buildingQueue = queue;
    engine.patternStepsRefused = false;
    if (queue) {
        old.swap(engine.queuePendingEvents);
        engine.queuePendingLengthTicks = length;
    } else {
        old.swap(engine.pendingEvents);
        engine.pendingLengthTicks = length;
    }
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    // The running transport takes the new tempo and tick rate at once, queued clear or not.
    engine.tempoBpm.store(tempo);
    engine.ticksPerQuarter.store(ticksPerQuarter);
    engine.barLengthTicks = bar;
}

// A step's tick from field 1, at least 0. An infinite tick is never reached: false, and the
// step is not stored.
bool readStepTick(const CommandFields& f, double& tick) {
    const double value = realAt(f, 1);
    if (value == std::numeric_limits<double>::infinity()) return false;
    tick = std::max(value, 0.0);
    return true;
}

// A sorted copy of the pending list (or the queue-pending one) and its length in ticks, made
// under the pattern lock only. The list itself is sorted too, as it is kept for another commit.
std::vector<SeqPatternEvent> sortedCopy(SamplerEngine& engine, bool queue,
                                        double& length) {
    std::lock_guard<std::mutex> build(engine.patternBuildMutex);
    std::vector<SeqPatternEvent>& list = queue ? engine.queuePendingEvents : engine.pendingEvents;
    sortByTick(list);
    length = queue ? engine.queuePendingLengthTicks : engine.pendingLengthTicks;
    return list;
}

// The new position after a commit; len is the new loop length in ticks.
double commitPositionUnlocked(const SamplerEngine& engine, int32_t mode, double startTick,
                              double len) {
    if (startTick >= 0.0) return clampReal(startTick, 0.0, std::max(len - 1.0, 0.0));
    if (!engine.seqPlaying.load() || mode == 1) return 0.0;
    const double position = engine.playPositionTicks;
    if (mode == 2) {
        // Keep the place within the bar, unless the switch comes late in it.
        const double bar = std::max(std::min(len, engine.barLengthTicks), kMinLengthTicks);
        const double p = std::fmod(position, bar);
        return p < kBarKeepFraction * bar ? p : 0.0;
    }
    return position >= len ? std::fmod(position, len) : position;
}

}  // namespace

// Command thread, no mutex: one atomic store, used from the next block.
void handleSeqTempo(SamplerEngine& engine, const CommandFields& f) {
    engine.tempoBpm.store(clampTempo(realAt(f, 1)));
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
    const VoiceStepFields step = readVoiceStepFields(f, 2);
    NoteEvents events;
    int count = 0;
    {
        std::unique_lock<EngineMutex> lock(engine.engineMutex);
        count = resolveVoiceStep(engine, lock, step, events);
    }
    appendStep(engine, tick, events.events.data(), count);
}

// Command thread, takes the mutex; a sample not cached yet is decoded with it released.
void handleSeqZone(SamplerEngine& engine, const CommandFields& f) {
    SeqPatternEvent event;
    double tick = 0.0;
    if (!readStepTick(f, tick)) return;
    const std::string& sampleText = readZoneStepFields(f, 2, event);
    FileNeeds needs;
    needs.samples.push_back(sampleText);

    {
        std::unique_lock<EngineMutex> lock(engine.engineMutex);
        engine.fetchFilesReleasingLock(lock, needs);
        event.sample = engine.cachedSampleUnlocked(sampleText);
    }
    if (event.sample) appendStep(engine, tick, &event, 1);
}

// Command thread. The pending list is kept, so it can be committed again. Its sorted copy is
// made under the pattern lock; the mutex is held only to swap it in, and the list it
// replaces is freed after the mutex is released.
void handleSeqCommit(SamplerEngine& engine, const CommandFields& f) {
    const int32_t mode = f.size() >= 2 ? intAt(f, 1) : 1;
    // A start that is not a number is no start: the mode decides, as when it is left out.
    const double startTick = realAtOr(f, 2, -1.0);

    double length = 0.0;
    std::vector<SeqPatternEvent> list = sortedCopy(engine, false, length);
    std::array<bool, kChannelStripCount> used{};
    for (const SeqPatternEvent& e : list) used[clampInt(e.channel, 1, kChannelCount)] = true;

    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.playingEvents.swap(list);
    engine.playingLengthTicks = length;
    engine.queuedReady = false;
    fadePatternChannelsUnlocked(engine, used);
    engine.playPositionTicks = commitPositionUnlocked(engine, mode, startTick, length);
    engine.seqPlaying.store(true);
}

// Command thread. Arms a copy to take over at the playing list's loop end; made and freed as
// handleSeqCommit's.
void handleSeqQueueCommit(SamplerEngine& engine, const CommandFields&) {
    double length = 0.0;
    std::vector<SeqPatternEvent> list = sortedCopy(engine, true, length);
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.queuedEvents.swap(list);
    engine.queuedLengthTicks = length;
    engine.queuedReady = true;
}

// Command thread: the transport flag is cleared first (the next block already skips the
// pattern), then the mutex for the queued list and the fades. The queued list is freed
// after the mutex is released.
void handleSeqStop(SamplerEngine& engine, const CommandFields&) {
    engine.seqPlaying.store(false);
    std::vector<SeqPatternEvent> queued;
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.queuedReady = false;
    queued.swap(engine.queuedEvents);
    fadePatternChannelsUnlocked(engine, {});
}

}  // namespace veldrun
