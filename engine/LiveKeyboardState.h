#pragma once
// The live keyboard: its settings and what its keys and sustain pedal are doing.
//
// Threads: LIVE_CFG and RAW_MIDI (connection threads) and the MIDI input thread; every
// member is guarded by the engine mutex. The audio thread never reads it.
#include <array>
#include <cstdint>

#include "engine/LiveKeyboardConfig.h"

namespace veldrun {

struct LiveKeyboardState {
    LiveKeyboardConfig config;
    // Per key, the note its latest note-on started on the main part (channel 1) and on the
    // layer part (channel 2); 0 when the key has no record.
    std::array<int32_t, 128> mainSoundingNote{};
    std::array<int32_t, 128> layerSoundingNote{};
    // A note-on while the live keyboard was off has been reported since the last LIVE_CFG.
    bool offReported = false;
    // Sustain pedal (controller 64), and the keys let go while it was down: their notes are
    // released when the pedal goes up.
    bool sustainPedalDown = false;
    std::array<bool, 128> sustainedKeys{};

    // key has a record of what its note-on started.
    bool keySounding(int32_t key) const {
        return mainSoundingNote[key] > 0 || layerSoundingNote[key] > 0;
    }
    // Forgets every key's record and every sustained key.
    void forgetAllKeys() {
        mainSoundingNote.fill(0);
        layerSoundingNote.fill(0);
        sustainedKeys.fill(false);
    }
};

}  // namespace veldrun
