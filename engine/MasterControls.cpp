#include "engine/MasterControls.h"

namespace veldrun {

MasterSnapshot MasterControls::snapshot() const {
    MasterSnapshot s;
    s.bus.dspEnabled = dspEnabled.load();
    s.bus.eqLowGain = eqLowGain.load();
    s.bus.eqMidGain = eqMidGain.load();
    s.bus.eqHighGain = eqHighGain.load();
    s.bus.compEnabled = compEnabled.load();
    s.bus.compThreshold = compThreshold.load();
    s.bus.compRatio = compRatio.load();
    s.bus.makeupGain = makeupGain.load();
    s.bus.width = width.load();
    s.bus.boost = boost.load();
    s.bus.limiterEnabled = limiterEnabled.load();
    s.bus.masterGain = gain.load();
    s.reverbLevel = reverbLevel.load();
    return s;
}

}  // namespace veldrun
