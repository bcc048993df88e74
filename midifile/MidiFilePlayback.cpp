/*
 * Walks the event list and the sample frames together: messages due at the current frame go to the
 * channel model, then a piece is rendered up to the next message or the block limit and handed to
 * write. Events must come in time order, since only the next one is looked at. The block is
 * reused, so write must consume the frames before it returns.
 */
#include "midifile/MidiFilePlayback.h"

#include <algorithm>
#include <cmath>

#include "base/MidiChannelState.h"
#include "commands/MidiChannelModel.h"
#include "engine/SamplerEngine.h"
#include "render/DenormalGuard.h"

namespace veldrun {

int64_t midiEventFrame(double seconds, double sampleRate) {
    return std::max<int64_t>(0, std::llround(seconds * sampleRate));
}

bool playMidiEvents(SamplerEngine& engine, const std::vector<MidiFileEvent>& events,
                    const MidiPlaybackOptions& opts,
                    const std::function<bool(const float* frames, int count)>& write) {
    resetMidiChannels(engine);
    float block[2 * kMidiPlaybackBlockFrames];
    std::size_t next = 0;
    for (int64_t frame = 0; frame < opts.totalFrames;) {
        for (; next < events.size() && midiEventFrame(events[next].seconds, opts.sampleRate) <= frame;
             ++next) {
            const MidiFileEvent& e = events[next];
            const bool chorusSend = (e.status & 0xF0) == 0xB0 && e.data1 == midicc::kChorusSend;
            if (chorusSend && !opts.chorus) continue;
            handleMidiChannelMessage(engine, e.status, e.data1, e.data2);
        }
        int64_t end = std::min(frame + kMidiPlaybackBlockFrames, opts.totalFrames);
        // The loop above leaves only events later than frame, so n is at least 1. With the next
        // event at frame 300, the pieces from 0 are 128, 128 and 44 frames.
        if (next < events.size())
            end = std::min(end, midiEventFrame(events[next].seconds, opts.sampleRate));
        const int n = int(end - frame);
        {
            DenormalGuard guard;
            engine.renderAudioBlock(block, n);
        }
        engine.freeRetired();
        if (!write(block, n)) return false;
        frame = end;
    }
    return true;
}

}  // namespace veldrun
