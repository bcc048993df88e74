#include "engine/PatternSequencer.h"

#include <algorithm>
#include <cmath>

#include "base/Limits.h"

namespace veldrun {

namespace {

constexpr double kBarKeepFraction = 0.78;  // mode 2 restarts in the last 22 % of a bar

// Ticks are finite (the field readings see to it), so this is a strict weak ordering. Steps
// of one tick keep the order they were added in, and the zones of a step stay together in
// zone order: the voice start joins a further zone to the note of the zone before it.
void sortByTick(std::vector<PatternStep>& events) {
    std::sort(events.begin(), events.end(), [](const PatternStep& a, const PatternStep& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.stepSerial != b.stepSerial) return a.stepSerial < b.stepSerial;
        return a.start.zoneOfNote < b.start.zoneOfNote;
    });
}

}  // namespace

std::vector<PatternStep> PatternBuild::restart(bool queue, double lengthTicks) {
    std::vector<PatternStep> old;
    buildingQueue = queue;
    stepsRefused = false;
    if (queue) {
        old.swap(queuePendingEvents);
        queuePendingLengthTicks = lengthTicks;
    } else {
        old.swap(pendingEvents);
        pendingLengthTicks = lengthTicks;
    }
    return old;
}

StepAppend PatternSequencer::appendStep(double tick, VoiceToStart* voices, int count) {
    StepAppend result;
    if (count <= 0) return result;
    std::lock_guard<std::mutex> lock(buildMutex);
    std::vector<PatternStep>& list = build.buildingList();
    if (list.size() + static_cast<std::size_t>(count) > kMaxPatternSteps) {
        result.firstRefusal = !build.stepsRefused;
        result.held = list.size();
        build.stepsRefused = true;
        return result;
    }
    const uint64_t serial = ++build.lastStepSerial;
    for (int i = 0; i < count; ++i)
        list.push_back({tick, serial, std::move(voices[i].sample), voices[i].start});
    result.appended = true;
    return result;
}

std::vector<PatternStep> PatternSequencer::sortedCopy(bool queue, double& lengthTicks) {
    std::lock_guard<std::mutex> lock(buildMutex);
    std::vector<PatternStep>& list = queue ? build.queuePendingEvents : build.pendingEvents;
    sortByTick(list);
    lengthTicks = queue ? build.queuePendingLengthTicks : build.pendingLengthTicks;
    return list;
}

double PatternSequencer::commitPositionUnlocked(int32_t mode, double startTick,
                                                double len) const {
    if (startTick >= 0.0) return std::min(std::max(startTick, 0.0), std::max(len - 1.0, 0.0));
    if (!playing.load() || mode == 1) return 0.0;
    const double position = transport.playPositionTicks;
    if (mode == 2) {
        // Keep the place within the bar, unless the switch comes late in it.
        const double bar = std::max(std::min(len, barLengthTicks), kMinPatternLengthTicks);
        const double p = std::fmod(position, bar);
        return p < kBarKeepFraction * bar ? p : 0.0;
    }
    return position >= len ? std::fmod(position, len) : position;
}

}  // namespace veldrun
