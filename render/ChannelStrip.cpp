#include "base/MathConstants.h"
#include "render/ChannelStrip.h"

#include <algorithm>
#include <cmath>

#include "render/Chorus.h"
#include "render/Drive.h"
#include "render/Echo.h"
#include "render/StripFilters.h"
#include "render/StripRest.h"

namespace veldrun {

namespace {

constexpr float kOnThreshold = 0.005f;       // echo mix, chorus depth, drive amount
constexpr float kHighpassOffBelowHz = 24.0f;  // at or below: no high-pass
constexpr float kLowpassOffAboveHz = 15500.0f;  // at or above: no low-pass
constexpr double kMaxHighpassCoeff = 0.45;
constexpr double kMaxLowpassCutoffRatio = 0.42;  // of the sample rate
constexpr double kMaxLowpassF = 0.85;
constexpr double kLowpassPi = 3.14159265;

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
    // The filter stages pass the signal unchanged: no high-pass, low-pass or compressor, and
    // every EQ band at unity. They are then skipped, with the EQ states held at rest. (Not
    // with the drive on: its shapes may turn silence into an offset, which the strip keeps
    // playing while the EQ states are not at rest.)
    bool filtersPass = false;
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
    b.filtersPass = b.active && !b.highpassOn && !b.lowpassOn && !b.compOn && !b.driveOn &&
                    b.eqLowG == 0.0f && b.eqMidG == 0.0f && b.eqHighG == 0.0f;
    if (b.chorusOn) b.chorus = makeChorusBlock(s.chorusDepth, b.m, sr);
    b.echoMixGain = s.delayMix * b.m;
    // Linear balance: panning right only lowers the left, and the other way round.
    const float p = std::clamp(s.pan, -1.0f, 1.0f);
    b.gainLeft = s.volume * (p > 0.0f ? 1.0f - p : 1.0f);
    b.gainRight = s.volume * (p < 0.0f ? 1.0f + p : 1.0f);
    b.sendGain = s.reverbSend * b.m;  // post-fader; nothing when bypassed
    return b;
}

strip::FilterCoeffs filterCoeffs(const ChannelDspState& s, const StripBlock& b) {
    return {b.hp,      b.lpF,           b.lpQ,       b.eqLowG, b.eqMidG,
            b.eqHighG, s.compThreshold, b.compSlope, b.makeup};
}

int filterKind(const StripBlock& b) { return strip::filterKind(b.highpassOn, b.lowpassOn, b.compOn); }

void driveStage(const StripBlock& b, float* l, float* r, int m) {
    if (!b.driveOn) return;
    for (int i = 0; i < m; ++i) l[i] = l[i] * b.dry + driveSample(b.drive, l[i]) * b.m;
    for (int i = 0; i < m; ++i) r[i] = r[i] * b.dry + driveSample(b.drive, r[i]) * b.m;
}

void chorusStage(ChannelDspState& s, const StripBlock& b, ChorusOscillators& osc, float* l,
                 float* r, int m) {
    if (!b.chorusOn) return;
    ChorusRun chorus(s, b.chorus, osc);
    chorus::TapPlan plan;
    for (int base = 0; base < m; base += chorus::kPlanFrames) {
        const int len = std::min(chorus::kPlanFrames, m - base);
        chorus.plan(plan, len);
        for (int i = 0; i < len; ++i) chorus.stepPlanned(plan, i, l[base + i], r[base + i]);
    }
    chorus.store(s, osc);
}

// The echo's state depends only on its own input, so it follows the chorus over the whole
// run: short loops keep their state in registers, where one long one spilled.
void echoStage(ChannelDspState& s, const StripBlock& b, float* l, float* r, int m) {
    if (!b.echoOn) return;
    EchoRun echo(s, s.delayFeedback, b.echoMixGain);
    for (int i = 0; i < m; ++i) echo.step(l[i], r[i]);
    echo.store(s);
}

// Two echoes in one loop: each is a chain of one-frame feedback (its glide and its tone
// filter), so two run in about the time of one. Each computes exactly what echoStage does.
void echoPair(ChannelDspState& sa, const StripBlock& ba, float* la, float* ra,
              ChannelDspState& sb, const StripBlock& bb, float* lb, float* rb, int m) {
    EchoRun a(sa, sa.delayFeedback, ba.echoMixGain);
    EchoRun b(sb, sb.delayFeedback, bb.echoMixGain);
    for (int i = 0; i < m; ++i) {
        a.step(la[i], ra[i]);
        b.step(lb[i], rb[i]);
    }
    a.store(sa);
    b.store(sb);
}

// Runs the enabled stages over m frames of (l, r) in place: the filters side by side in
// one loop, the drive in a loop of its own that vectorises, then the chorus and the echo.
void runStages(ChannelDspState& s, const StripBlock& b, ChorusOscillators& osc, float* l,
               float* r, int m) {
    if (b.filtersPass)
        strip::restEq(s);
    else
        strip::filter(s, filterCoeffs(s, b), b.highpassOn, b.lowpassOn, b.compOn, l, r, m);
    driveStage(b, l, r, m);
    chorusStage(s, b, osc, l, r, m);
    echoStage(s, b, l, r, m);
}

bool finiteGains(const StripBlock& b) {
    return std::isfinite(b.gainLeft) && std::isfinite(b.gainRight) && std::isfinite(b.sendGain);
}

// Adds m processed frames to the bus frames at[j]; frames that came out silent add nothing.
void addPacked(const StripBlock& b, const float* pl, const float* pr, const int* at, int m,
               float* mixLeft, float* mixRight, float* sendLeft, float* sendRight) {
    for (int j = 0; j < m; ++j) {
        const int i = at[j];
        const float outL = pl[j] * b.gainLeft;
        const float outR = pr[j] * b.gainRight;
        if (outL != 0.0f || outR != 0.0f) {
            sendLeft[i] += outL * b.sendGain;
            sendRight[i] += outR * b.sendGain;
            mixLeft[i] += outL;
            mixRight[i] += outR;
        }
    }
}

// Adds len processed frames in a row, starting at bus frame base.
void addRun(const StripBlock& b, const float* l, const float* r, int base, int len,
            float* mixLeft, float* mixRight, float* sendLeft, float* sendRight) {
    if (finiteGains(b)) {
        // Adding 0 * a finite gain leaves a sum as it was (the sums never hold -0), so the
        // silent-frame test of the packed path is not needed here.
        for (int j = 0; j < len; ++j) {
            const float outL = l[j] * b.gainLeft;
            const float outR = r[j] * b.gainRight;
            sendLeft[base + j] += outL * b.sendGain;
            sendRight[base + j] += outR * b.sendGain;
            mixLeft[base + j] += outL;
            mixRight[base + j] += outR;
        }
        return;
    }
    int at[veldrun::kMaxBlockFrames];
    for (int j = 0; j < len; ++j) at[j] = base + j;
    addPacked(b, l, r, at, len, mixLeft, mixRight, sendLeft, sendRight);
}

bool atRest(const ChannelDspState& s, const StripBlock& b) {
    return !b.active || strip::filtersAtRest(s, b.highpassOn, b.lowpassOn, b.compOn);
}

// After the filters ran over a run of frames whose last input frame (l, r) was silent.
void settleAfterSilence(ChannelDspState& s, const StripBlock& b, float lastL, float lastR) {
    if (b.active && lastL == 0.0f && lastR == 0.0f)
        strip::settleFilters(s, b.highpassOn, b.lowpassOn, b.compOn);
}

void processStrip(ChannelDspState& s, const StripBlock& b, const float* busLeft,
                  const float* busRight, int n, float* mixLeft, float* mixRight,
                  float* sendLeft, float* sendRight) {
    const bool tailRunning = b.echoOn || b.chorusOn;
    ChorusOscillators osc;
    if (b.chorusOn) osc = startChorusOscillators(s);

    // Working copies of the frames to process, at most one renderer block at a time.
    constexpr int kChunk = veldrun::kMaxBlockFrames;
    float l[kChunk];
    float r[kChunk];
    for (int base = 0; base < n; base += kChunk) {
        const int len = std::min(kChunk, n - base);
        const float* inL = busLeft + base;
        const float* inR = busRight + base;
        // Silence into stages at rest, with no tail effect running, comes out silent and
        // changes no state: it is skipped up to the first sounding frame. From there every
        // frame runs, the silent ones too, since the states are no longer at rest.
        int first = 0;
        if (!tailRunning && atRest(s, b)) {
            while (first < len && inL[first] == 0.0f && inR[first] == 0.0f) ++first;
            if (first == len) continue;
        }
        const int m = len - first;
        std::copy(inL + first, inL + len, l);
        std::copy(inR + first, inR + len, r);
        if (b.active) {
            runStages(s, b, osc, l, r, m);
            settleAfterSilence(s, b, inL[len - 1], inR[len - 1]);
        }
        addRun(b, l, r, base + first, m, mixLeft, mixRight, sendLeft, sendRight);
    }
}

bool anySilentFrame(const float* l, const float* r, int n) {
    bool silent = false;
    for (int i = 0; i < n; ++i) silent |= (l[i] == 0.0f) & (r[i] == 0.0f);
    return silent;
}

// The filter stages of the strips listed in which[0..count), all with the same stages on,
// in groups of four and two, over n frames of their buses in place.
void filterStrips(ChannelDspState* const strips[], const StripBlock* blocks,
                  float* const busLeft[], float* const busRight[], const int* which, int count,
                  int n) {
    const int kind = filterKind(blocks[which[0]]);
    strip::FilterRun runs[4];
    strip::FilterCoeffs coeffs[4];
    strip::FilterRun* f[4];
    const strip::FilterCoeffs* k[4];
    float* l[4];
    float* r[4];
    int at = 0;
    while (at < count) {
        const int take = std::min(count - at, 4);
        for (int g = 0; g < take; ++g) {
            const int c = which[at + g];
            runs[g] = strip::FilterRun(*strips[c]);
            coeffs[g] = filterCoeffs(*strips[c], blocks[c]);
            l[g] = busLeft[c];
            r[g] = busRight[c];
            f[g] = &runs[g];
            k[g] = &coeffs[g];
        }
        // Three strips fill the fourth slot with a settled, silent one.
        float spareL[veldrun::kMaxBlockFrames];
        float spareR[veldrun::kMaxBlockFrames];
        if (take == 3) {
            runs[3] = strip::FilterRun();
            coeffs[3] = coeffs[0];
            std::fill(spareL, spareL + n, 0.0f);
            std::fill(spareR, spareR + n, 0.0f);
            l[3] = spareL;
            r[3] = spareR;
            f[3] = &runs[3];
            k[3] = &coeffs[3];
        }
        if (take >= 3) {
            strip::filterGroup<2>(kind, f, k, l, r, n);
        } else if (take == 2) {
            strip::filterGroup<1>(kind, f, k, l, r, n);
        } else {
            const StripBlock& b = blocks[which[at]];
            strip::filter(*strips[which[at]], coeffs[0], b.highpassOn, b.lowpassOn, b.compOn,
                          l[0], r[0], n);
        }
        if (take >= 2) {
            for (int g = 0; g < take; ++g) runs[g].store(*strips[which[at + g]]);
        }
        at += take;
    }
}

}  // namespace

// Audio thread, under the engine mutex.
void processChannelStrip(ChannelDspState& s, const float* busLeft, const float* busRight, int n,
                         double sampleRate, float* mixLeft, float* mixRight, float* sendLeft,
                         float* sendRight) {
    processStrip(s, makeStripBlock(s, sampleRate), busLeft, busRight, n, mixLeft, mixRight,
                 sendLeft, sendRight);
}

// Audio thread, under the engine mutex (called from renderAudioBlock for channels 1..16).
// Strips that run every frame of the block (a tail effect on, filter states not at rest, or
// no silent frame) and have the same filter stages on run their filters in groups, and
// their echoes in pairs; the others run alone. Each strip computes exactly what
// processChannelStrip computes, and the strips add into the mix and the send in the order
// given.
void processChannelStrips(ChannelDspState* const strips[], float* const busLeft[],
                          float* const busRight[], int count, int n, double sampleRate,
                          float* mixLeft, float* mixRight, float* sendLeft, float* sendRight) {
    constexpr int kMaxStrips = veldrun::kChannelCount;
    if (n > veldrun::kMaxBlockFrames || count > kMaxStrips) {
        for (int c = 0; c < count; ++c)
            processChannelStrip(*strips[c], busLeft[c], busRight[c], n, sampleRate, mixLeft,
                                mixRight, sendLeft, sendRight);
        return;
    }
    StripBlock blocks[kMaxStrips];
    bool whole[kMaxStrips];
    bool endsSilent[kMaxStrips];  // the bus's last frame, read before the filters overwrite it
    for (int c = 0; c < count; ++c) {
        blocks[c] = makeStripBlock(*strips[c], sampleRate);
        const StripBlock& b = blocks[c];
        whole[c] = b.active && (b.echoOn || b.chorusOn || !atRest(*strips[c], b) ||
                                !anySilentFrame(busLeft[c], busRight[c], n));
        endsSilent[c] = n > 0 && busLeft[c][n - 1] == 0.0f && busRight[c][n - 1] == 0.0f;
    }

    // Filters, grouped by the stages they have on.
    for (int kind = 0; kind < 8; ++kind) {
        int which[kMaxStrips];
        int found = 0;
        for (int c = 0; c < count; ++c)
            if (whole[c] && !blocks[c].filtersPass && filterKind(blocks[c]) == kind)
                which[found++] = c;
        if (found > 0) filterStrips(strips, blocks, busLeft, busRight, which, found, n);
    }
    for (int c = 0; c < count; ++c) {
        if (whole[c] && blocks[c].filtersPass) strip::restEq(*strips[c]);
        if (whole[c] && endsSilent[c]) settleAfterSilence(*strips[c], blocks[c], 0.0f, 0.0f);
    }
    // Drive and chorus, one strip at a time; then the echoes, two at a time.
    int echoes[kMaxStrips];
    int echoCount = 0;
    for (int c = 0; c < count; ++c) {
        if (!whole[c]) continue;
        ChannelDspState& s = *strips[c];
        driveStage(blocks[c], busLeft[c], busRight[c], n);
        if (blocks[c].chorusOn) {
            ChorusOscillators osc = startChorusOscillators(s);
            chorusStage(s, blocks[c], osc, busLeft[c], busRight[c], n);
        }
        if (blocks[c].echoOn) echoes[echoCount++] = c;
    }
    int e = 0;
    for (; e + 1 < echoCount; e += 2) {
        const int a = echoes[e], b = echoes[e + 1];
        echoPair(*strips[a], blocks[a], busLeft[a], busRight[a], *strips[b], blocks[b],
                 busLeft[b], busRight[b], n);
    }
    if (e < echoCount) {
        const int a = echoes[e];
        echoStage(*strips[a], blocks[a], busLeft[a], busRight[a], n);
    }

    for (int c = 0; c < count; ++c) {
        if (whole[c]) {
            addRun(blocks[c], busLeft[c], busRight[c], 0, n, mixLeft, mixRight, sendLeft,
                   sendRight);
        } else {
            processStrip(*strips[c], blocks[c], busLeft[c], busRight[c], n, mixLeft, mixRight,
                         sendLeft, sendRight);
        }
    }
}

}  // namespace veldrun
