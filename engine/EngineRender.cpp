// Audio-path operations of the engine: thin adapters over render/.
#include "engine/MacStyleSamplerEngine.h"

void MacStyleSamplerEngine::renderAudioBlock(float* out, int frames) {
    (void)out;
    (void)frames;
}

void MacStyleSamplerEngine::triggerDecodedVoiceUnlocked(int channel, SampleRef sample,
                                                        double pitchRatio, int sampleStart,
                                                        int sampleEnd, int loopStart, int loopEnd,
                                                        double durationSec, double releaseSec,
                                                        float gain, float pan, int exclusiveGroup,
                                                        int note) {
    (void)channel; (void)sample; (void)pitchRatio; (void)sampleStart; (void)sampleEnd;
    (void)loopStart; (void)loopEnd; (void)durationSec; (void)releaseSec; (void)gain; (void)pan;
    (void)exclusiveGroup; (void)note;
}
