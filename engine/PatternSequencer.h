#pragma once
// The pattern sequencer: the transport the audio thread steps, its tempo, and the lists the
// step commands build until a commit hands them to the transport.
//
// Threads and locks, member by member below: the atomics are stored by command threads and
// loaded by the audio thread without a lock; the transport and the bar length are guarded
// by the engine mutex; the lists being built are touched by command threads only, under
// buildMutex (taken before the engine mutex when a thread holds both), so growing, sorting
// and copying them (up to kMaxPatternSteps steps each) keep the audio thread waiting for
// nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "base/VoiceStart.h"
#include "render/PatternStep.h"
#include "render/PatternTransport.h"

namespace veldrun {

// Shortest loop and bar, in ticks.
constexpr double kMinPatternLengthTicks = 240.0;

// What a step command appended to: guarded by PatternSequencer::buildMutex.
struct PatternBuild {
    std::vector<PatternStep> pendingEvents;       // SEQ_CLEAR's list, kept across commits
    double pendingLengthTicks = 1920.0;
    std::vector<PatternStep> queuePendingEvents;  // SEQ_QUEUE_CLEAR's list
    double queuePendingLengthTicks = 1920.0;
    bool buildingQueue = false;   // the steps go to queuePendingEvents
    bool stepsRefused = false;    // a step was refused since the last clear (reported once)
    uint64_t lastStepSerial = 0;  // the serial of the latest step appended to a list

    // The list the step commands append to.
    std::vector<PatternStep>& buildingList() {
        return buildingQueue ? queuePendingEvents : pendingEvents;
    }
    // Starts building the pending list (or the queue-pending one) anew, lengthTicks long;
    // returns the list it held, for the caller to free once its locks are released.
    std::vector<PatternStep> restart(bool queue, double lengthTicks);
};

// What PatternSequencer::appendStep did with a step.
struct StepAppend {
    bool appended = false;
    bool firstRefusal = false;  // refused, and the first refusal since the last clear
    std::size_t held = 0;       // events the list held when it refused
};

class PatternSequencer {
public:
    // Command thread, takes buildMutex: appends one step's voices (its zones) to the list
    // being built, with its tick and a serial of its own, unless they would take the list
    // past kMaxPatternSteps. Only this lock is held: a reallocation moves every step, which
    // the audio thread must not wait for.
    StepAppend appendStep(double tick, VoiceToStart* voices, int count);
    // Command thread, takes buildMutex: a sorted copy of the pending list (or the
    // queue-pending one) and its length in ticks. The list itself is sorted too, as it is
    // kept for another commit.
    std::vector<PatternStep> sortedCopy(bool queue, double& lengthTicks);
    // Under the engine mutex: where the transport goes on after a commit of a list len ticks
    // long. startTick >= 0 is the place asked for; otherwise mode 1 restarts, mode 2 keeps
    // the place within the bar (unless late in it), any other keeps the place in the loop.
    double commitPositionUnlocked(int32_t mode, double startTick, double len) const;

    // Audio thread, under the engine mutex: advances the transport by one block of frames at
    // sampleRate Hz and calls startEvent(event) for every event due in it; a replaced playing
    // list goes onto returned (see stepPatternTransport).
    template <class ReturnQueue, class StartEvent>
    void stepBlockUnlocked(int frames, double sampleRate, ReturnQueue& returned,
                           StartEvent&& startEvent) {
        const double advance =
            patternAdvanceTicks(frames, sampleRate, tempoBpm.load(), ticksPerQuarter.load());
        stepPatternTransport(transport, returned, playing.load(), advance,
                             std::forward<StartEvent>(startEvent));
    }

    // No lock: stored by command threads, loaded by the audio thread once per block.
    std::atomic<bool> playing{false};
    std::atomic<double> tempoBpm{120.0};
    std::atomic<double> ticksPerQuarter{480.0};
    // Engine mutex: the bar mode 2 commits keep their place in (ticks), and the transport.
    double barLengthTicks = 1920.0;
    PatternTransport transport;
    // Command threads only: guards build.
    std::mutex buildMutex;
    PatternBuild build;
};

}  // namespace veldrun
