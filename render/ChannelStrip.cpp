#include "render/ChannelStrip.h"

#include <algorithm>
#include <cmath>

#include "render/Chorus.h"
#include "render/Drive.h"
#include "render/Echo.h"
#include "render/StripFilters.h"

namespace {

constexpr float kOnThreshold = 0.005f;       // echo mix, chorus depth, drive amount
constexpr float kHighpassOffBelowHz = 24.0f;  // at or below: no high-pass
constexpr float kLowpassOffAboveHz = 15500.0f;  // at or above: no low-pass
constexpr double kMaxHighpassCoeff = 0.45;
constexpr double kMaxLowpassCutoffRatio = 0.42;  // of the sample rate
constexpr double kMaxLowpassF = 0.85;
constexpr double kLowpassPi = 3.14159265;
constexpr double kTwoPi = 6.283185307179586;

// The strip's values for one block: settings change in steps at block boundaries.
struct StripBlock {
    bool active = true;
    float m = 0.0f;    // effect mix, 0 when bypassed
    float dry = 1.0f;
    bool echoOn = false;
    bool chorusOn = false;
    bool highpassOn = false;
    float hp = 0.0f;
    bool lowpassOn = false;
    float lpF = 0.0f;
    float lpQ = 1.0f;
    float eqLowG = 0.0f, eqMidG = 0.0f, eqHighG = 0.0f;  // band gains minus 1
    bool compOn = false;
    float compSlope = 0.0f;
    float makeup = 1.0f;
    bool driveOn = false;
    DriveShape drive;
    ChorusBlock chorus;
    float echoMixGain = 0.0f;
    float gainLeft = 1.0f, gainRight = 1.0f;
    float sendGain = 0.0f;
};

StripBlock makeStripBlock(const ChannelDspState& s, double sr) {
    StripBlock b;
    b.active = !s.bypass;
    b.m = b.active ? std::clamp(s.fxMix, 0.0f, 1.0f) : 0.0f;
    b.dry = 1.0f - b.m;
    b.echoOn = b.active && s.delayMix > kOnThreshold;
    b.chorusOn = b.active && s.chorusDepth > kOnThreshold;
    b.highpassOn = b.active && s.highpassHz > kHighpassOffBelowHz;
    if (b.highpassOn) b.hp = static_cast<float>(std::min(kTwoPi * s.highpassHz / sr, kMaxHighpassCoeff));
    b.lowpassOn = b.active && s.lowpassHz < kLowpassOffAboveHz;
    if (b.lowpassOn) {
        const double cutoff = std::min(static_cast<double>(s.lowpassHz), kMaxLowpassCutoffRatio * sr);
        b.lpF = static_cast<float>(std::min(2.0 * std::sin(kLowpassPi * cutoff / sr), kMaxLowpassF));
        b.lpQ = 1.0f / std::max(s.lowpassQ, 0.5f);
    }
    b.eqLowG = s.eqLowGain - 1.0f;
    b.eqMidG = s.eqMidGain - 1.0f;
    b.eqHighG = s.eqHighGain - 1.0f;
    b.compOn = b.active && s.compEnabled;
    b.compSlope = s.compRatio - 1.0f;
    b.makeup = strip::compMakeup(s.compThreshold, s.compRatio);
    b.driveOn = b.active && s.drive > kOnThreshold && s.fxType != 0;
    if (b.driveOn) b.drive = makeDriveShape(s.fxType, s.drive);
    if (b.chorusOn) b.chorus = makeChorusBlock(s.chorusDepth, b.m, sr);
    b.echoMixGain = s.delayMix * b.m;
    // Linear balance: panning right only lowers the left, and the other way round.
    const float p = std::clamp(s.pan, -1.0f, 1.0f);
    b.gainLeft = s.volume * (p > 0.0f ? 1.0f - p : 1.0f);
    b.gainRight = s.volume * (p < 0.0f ? 1.0f + p : 1.0f);
    b.sendGain = s.reverbSend * b.m;  // post-fader; nothing when bypassed
    return b;
}

// Runs the enabled stages over m frames of (l, r) in place. The filters run side by side
// in one loop, the drive in a loop of its own that vectorises, then the chorus and the echo.
void runStages(ChannelDspState& s, const StripBlock& b, ChorusOscillators& osc, float* l,
               float* r, int m) {
    const strip::FilterCoeffs k{b.hp,      b.lpF,           b.lpQ,       b.eqLowG, b.eqMidG,
                                b.eqHighG, s.compThreshold, b.compSlope, b.makeup};
    strip::filter(s, k, b.highpassOn, b.lowpassOn, b.compOn, l, r, m);
    if (b.driveOn) {
        for (int i = 0; i < m; ++i) l[i] = l[i] * b.dry + driveSample(b.drive, l[i]) * b.m;
        for (int i = 0; i < m; ++i) r[i] = r[i] * b.dry + driveSample(b.drive, r[i]) * b.m;
    }
    if (b.chorusOn) {
        ChorusRun chorus(s, b.chorus, osc);
        chorus::TapPlan plan;
        for (int base = 0; base < m; base += chorus::kPlanFrames) {
            const int len = std::min(chorus::kPlanFrames, m - base);
            chorus.plan(plan, len);
            for (int i = 0; i < len; ++i) chorus.stepPlanned(plan, i, l[base + i], r[base + i]);
        }
        chorus.store(s, osc);
    }
    // The echo's state depends only on its own input, so it follows the chorus over the
    // whole run: two short loops keep their state in registers, where one long one spilled.
    if (b.echoOn) {
        EchoRun echo(s, s.delayFeedback, b.echoMixGain);
        for (int i = 0; i < m; ++i) echo.step(l[i], r[i]);
        echo.store(s);
    }
}

}  // namespace

// Audio thread, under the engine mutex (called from renderAudioBlock for channels 1..16).
void processChannelStrip(ChannelDspState& s, const float* busLeft, const float* busRight, int n,
                         double sampleRate, float* mixLeft, float* mixRight, float* sendLeft,
                         float* sendRight) {
    const StripBlock b = makeStripBlock(s, sampleRate);
    const bool tailRunning = b.echoOn || b.chorusOn;
    ChorusOscillators osc;
    if (b.chorusOn) osc = startChorusOscillators(s);

    // Working copies of the frames to process, at most one renderer block at a time.
    constexpr int kChunk = veldrun::kMaxBlockFrames;
    float l[kChunk];
    float r[kChunk];
    int at[kChunk];  // the bus frame of each packed frame
    // Adds m processed frames to the bus frames at[j]; frames that came out silent add nothing.
    const auto addToBus = [&](const float* pl, const float* pr, const int* where, int m) {
        for (int j = 0; j < m; ++j) {
            const int i = where[j];
            const float outL = pl[j] * b.gainLeft;
            const float outR = pr[j] * b.gainRight;
            if (outL != 0.0f || outR != 0.0f) {
                sendLeft[i] += outL * b.sendGain;
                sendRight[i] += outR * b.sendGain;
                mixLeft[i] += outL;
                mixRight[i] += outR;
            }
        }
    };
    const bool finiteGains =
        std::isfinite(b.gainLeft) && std::isfinite(b.gainRight) && std::isfinite(b.sendGain);
    for (int base = 0; base < n; base += kChunk) {
        const int len = std::min(kChunk, n - base);
        const float* inL = busLeft + base;
        const float* inR = busRight + base;
        if (tailRunning) {
            // Every frame runs: no packing, and the sums go straight to the bus frames.
            std::copy(inL, inL + len, l);
            std::copy(inR, inR + len, r);
            runStages(s, b, osc, l, r, len);
            if (finiteGains) {
                // Adding 0 * a finite gain leaves a sum as it was (the sums never hold -0),
                // so the silent-frame test of the packed path is not needed here.
                for (int j = 0; j < len; ++j) {
                    const float outL = l[j] * b.gainLeft;
                    const float outR = r[j] * b.gainRight;
                    sendLeft[base + j] += outL * b.sendGain;
                    sendRight[base + j] += outR * b.sendGain;
                    mixLeft[base + j] += outL;
                    mixRight[base + j] += outR;
                }
                continue;
            }
            for (int j = 0; j < len; ++j) at[j] = base + j;
            addToBus(l, r, at, len);
            continue;
        }
        // Silence with no tail effect running freezes every state and adds nothing: such
        // frames are left out, and the rest packed together.
        int m = 0;
        for (int i = 0; i < len; ++i) {
            if (inL[i] == 0.0f && inR[i] == 0.0f) continue;
            at[m] = base + i;
            l[m] = inL[i];
            r[m] = inR[i];
            ++m;
        }
        if (m == 0) continue;

        if (b.active) runStages(s, b, osc, l, r, m);
        addToBus(l, r, at, m);
    }
}
