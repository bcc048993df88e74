/*
 * Turns a sample reference text into a buffer of left and right floats. Planning picks the source
 * from the cache and the loaded banks, reading does the file I/O and decoding, and publishing
 * stores the result; loadOrGetSample runs the three in that order. The cache map belongs to the
 * caller and only planning and publishing touch it, so the slow middle step needs neither the map
 * nor the banks. A reader that fails returns an empty SampleRef and puts the cause in the caller's
 * string.
 */
#include "banks/SampleLoad.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "banks/FlacDecode.h"
#include "banks/VorbisDecode.h"
#include "base/RegularFile.h"
#include "base/SoundFontKeys.h"
#include "base/Text.h"
#include "base/Limits.h"

namespace veldrun {

namespace {

bool fail(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}

}  // namespace

namespace {

// A compressed sample: its Ogg Vorbis stream decoded, mono in both channels.
SampleRef readCompressedSf2Sample(const std::string& path, int64_t sampleDataOffset,
                                  const Sf2Shdr& h, std::string* reason) {
    // For a compressed sample streamStart and streamEnd are byte offsets, while dwStart and dwEnd
    // have been rewritten to 0 and the decoded length in frames. Passing this test also makes the
    // byte count below positive.
    if (h.streamEnd <= h.streamStart) {
        fail(reason, "empty Ogg Vorbis stream");
        return {};
    }
    // The parser stores the marker in dwEnd with dwStart at 0, so the difference equals it
    // exactly. It has to be caught before the difference is handed to the decoder as a frame
    // count.
    if (h.dwEnd - h.dwStart == kSf2UnknownStreamFrames) {
        fail(reason, "Ogg Vorbis stream of unknown length: its last page is missing or cut, "
                     "or the font's headers read more stream tails than allowed");
        return {};
    }
    std::string why;
    int64_t fileSize = 0;
    std::FILE* f = openRegularFile(path, why, &fileSize);
    if (!f) {
        fail(reason, "cannot open the SoundFont file (" + why + ")");
        return {};
    }
    FileCloser closer{f};
    // streamStart already counts bytes, so it is not doubled as the 16-bit path doubles dwStart.
    const int64_t start = sampleDataOffset + int64_t{h.streamStart};
    const int64_t bytes = int64_t{h.streamEnd} - h.streamStart;
    if (start < 0 || start + bytes > fileSize) {
        fail(reason, "sample data runs past the end of the SoundFont file");
        return {};
    }
    DecodedVorbisStream s;
    // The one channel is kept twice (left and right): both copies are charged up front.
    const VorbisDecodeLimits limits{veldrun::kMaxSampleFrames, &decodedSampleMemory(), 2};
    if (!decodeVorbisStream(f, start, bytes, uint64_t{h.dwEnd} - h.dwStart, s, limits, reason))
        return {};
    // Tests what was really decoded, not the length the header gives.
    if (s.values.size() < 3) {
        fail(reason, "sample has fewer than 3 points");
        return {};
    }
    auto buf = std::make_shared<DecodedSampleBuffer>();
    buf->channels = 1;
    buf->frames = static_cast<int32_t>(s.values.size());  // within kMaxSampleFrames
    // The header's rate wins, then the stream's own, then 44100: a header of 0 over a 48000 Hz
    // stream gives 48000.
    buf->sampleRate = h.dwSampleRate != 0 ? static_cast<double>(h.dwSampleRate)
                      : s.sampleRate != 0 ? static_cast<double>(s.sampleRate)
                                          : 44100.0;
    // The copy must come before the move: the other way round, right would be copied from a vector
    // already emptied into left.
    buf->right = s.values;
    buf->left = std::move(s.values);
    buf->memory = std::move(s.memory);
    return buf;
}

}  // namespace

SampleRef readSf2Sample(const std::string& path, int64_t sampleDataOffset, const Sf2Shdr& h,
                        std::string* reason) {
    // Has to be decided first, since the code below takes dwStart and dwEnd as positions in the
    // 16-bit data, which they are not for a compressed sample.
    if (h.sfSampleType & kSf2CompressedSample)
        return readCompressedSf2Sample(path, sampleDataOffset, h, reason);
    // Point counts in 64 bits: a header cannot pass the length check by wrapping around.
    const uint64_t n = uint64_t{h.dwEnd} - h.dwStart;
    // Start 100 with end 102 is refused, end 103 passes with 3 points. An end before the start is
    // refused here too; n has wrapped to a huge value in that case and means nothing until this
    // test is passed.
    if (uint64_t{h.dwEnd} <= uint64_t{h.dwStart} + 2) {
        fail(reason, "sample has fewer than 3 points");
        return {};
    }
    if (n > veldrun::kMaxSampleFrames) {
        fail(reason, "longer than " + std::to_string(veldrun::kMaxSampleFrames) + " frames");
        return {};
    }
    std::string why;
    int64_t fileSize = 0;
    std::FILE* f = openRegularFile(path, why, &fileSize);
    if (!f) {
        fail(reason, "cannot open the SoundFont file (" + why + ")");
        return {};
    }
    FileCloser closer{f};
    // dwStart counts 16-bit points: 1000 means 2000 bytes into the sample data.
    const int64_t start = sampleDataOffset + 2 * int64_t{h.dwStart};
    // The sign is tested before the casts, which would turn a negative start into a huge one. Data
    // ending exactly at the end of the file is accepted.
    if (start < 0 || static_cast<uint64_t>(start) + 2 * n > static_cast<uint64_t>(fileSize)) {
        fail(reason, "sample data runs past the end of the SoundFont file");
        return {};
    }
    // Left and right each hold n floats.
    SampleMemoryCharge memory;
    // 1000 points are charged as 8000 bytes. The raw file bytes read below are temporary and not
    // part of the charge.
    if (!memory.add(decodedSampleMemory(), 2 * n * sizeof(float))) {
        fail(reason, "decoded samples would pass their memory cap of " +
                         std::to_string(decodedSampleMemory().limitBytes()) + " bytes");
        return {};
    }
    std::vector<unsigned char> raw(static_cast<size_t>(2 * n));
    // A short read is an error even after the size check, as the file may have shrunk since; the
    // rest of raw would otherwise play as zeros.
    if (::fseeko(f, static_cast<off_t>(start), SEEK_SET) != 0 ||
        std::fread(raw.data(), 1, raw.size(), f) != raw.size()) {
        fail(reason, "cannot read the sample data");
        return {};
    }
    auto buf = std::make_shared<DecodedSampleBuffer>();
    buf->channels = 1;
    buf->frames = static_cast<int32_t>(n);
    buf->sampleRate = h.dwSampleRate == 0 ? 44100.0 : static_cast<double>(h.dwSampleRate);
    buf->left.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < buf->left.size(); ++i) {
        // Low byte first, whatever the host's byte order; the cast restores the sign. Bytes 00 80
        // give -32768 and so -1.0, FF 7F give 32767, just under 1.0.
        const auto v = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
        buf->left[i] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
    buf->right = buf->left;
    buf->memory = std::move(memory);
    return buf;
}

SampleRef decodeFlacSample(const std::string& path, std::string* reason, std::string* damage,
                           SampleMemoryBudget& budget) {
    DecodedFlacStream s;
    FlacDecodeLimits limits = defaultFlacDecodeLimits();
    limits.keptChannels = 2;  // any further channels are dropped
    limits.budget = &budget;
    if (!decodeFlacFile(path, s, reason, limits)) return {};
    // Guards the narrowing of frames to int32_t below.
    if (s.frames > static_cast<uint64_t>(INT32_MAX)) {
        fail(reason, "too many frames");
        return {};
    }
    // A mono source plays the same values on both sides: a second copy, charged as well.
    if (s.channelValues.size() == 1 && !s.memory.add(budget, s.frames * sizeof(float))) {
        fail(reason, "decoded samples would pass their memory cap of " +
                         std::to_string(budget.limitBytes()) + " bytes");
        return {};
    }
    // Written only once nothing can be refused any more; an earlier return leaves *damage as it
    // was.
    if (damage) *damage = flacDamageSummary(s);
    auto buf = std::make_shared<DecodedSampleBuffer>();
    // The stream's own count: a six-channel file gives 6 here although only its first two channels
    // are held.
    buf->channels = s.channels;
    buf->frames = static_cast<int32_t>(s.frames);
    buf->sampleRate = static_cast<double>(s.sampleRate);
    buf->left = std::move(s.channelValues[0]);
    // Mono copies from buf->left because channelValues[0] has just been moved from.
    buf->right = s.channelValues.size() > 1 ? std::move(s.channelValues[1]) : buf->left;
    buf->memory = std::move(s.memory);
    return buf;
}

// "Kits\kick.flac" and "Other/kick.flac" both give "kick.flac" and so share one cache entry. A
// text ending in a separator gives an empty name.
std::string fileSampleName(const std::string& sampleText) {
    std::string name = sampleText;
    for (char& c : name)
        if (c == '\\') c = '/';
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

SamplePlan planSampleLoad(const std::string& sampleText, const std::string& jsonDir,
                          const std::vector<std::shared_ptr<Sf2BankFileEntry>>& banks,
                          const std::map<std::string, SampleRef>& cache) {
    SamplePlan plan;
    const bool sf2 = isSf2SampleText(sampleText);
    plan.key = sf2 ? sampleText : fileSampleName(sampleText);
    // A hit returns before the banks are looked at, so a cached reference needs no bank lookup.
    if (auto hit = cache.find(plan.key); hit != cache.end()) {
        plan.kind = SamplePlan::Kind::Cached;
        plan.cached = hit->second;
        return plan;
    }
    if (!sf2) {
        plan.kind = SamplePlan::Kind::FlacFile;
        plan.path = jsonDir + "/Samples/" + plan.key;
        return plan;
    }
    int32_t b = 0;
    int32_t s = 0;
    if (!readSf2SampleText(sampleText, b, s)) {
        plan.failure = "malformed SoundFont sample reference: " + sampleText;
        return plan;
    }
    // With two banks, 0 and 1 pass. The early returns here leave kind at its default, Unusable,
    // which is what marks the plan as failed.
    if (b < 0 || b >= static_cast<int64_t>(banks.size())) {
        plan.failure = "no SoundFont with that bank index: " + sampleText;
        return plan;
    }
    const Sf2BankFileEntry& e = *banks[static_cast<size_t>(b)];
    if (s < 0 || s >= static_cast<int64_t>(e.samples.size())) {
        plan.failure = "no sample header with that index: " + sampleText + " in " + e.path;
        return plan;
    }
    plan.kind = SamplePlan::Kind::Sf2Sample;
    plan.path = e.path;
    plan.sampleDataOffset = e.sampleDataOffset;
    // Path, offset and header are copied into the plan, so reading it later does not depend on
    // banks staying unchanged.
    plan.header = e.samples[static_cast<size_t>(s)];
    return plan;
}

SampleRef readPlannedSample(const SamplePlan& plan, std::string* failure, std::string* damage) {
    std::string why;
    std::string skipped;
    SampleRef buf;
    std::string where = plan.path;
    if (damage) damage->clear();
    if (plan.kind == SamplePlan::Kind::FlacFile) {
        buf = decodeFlacSample(plan.path, &why, &skipped);
        if (damage && buf && !skipped.empty()) *damage = where + " (" + skipped + ")";
    } else if (plan.kind == SamplePlan::Kind::Sf2Sample) {
        where = plan.key + " in " + plan.path;
        buf = readSf2Sample(plan.path, plan.sampleDataOffset, plan.header, &why);
    } else if (plan.kind == SamplePlan::Kind::Cached) {
        return plan.cached;
    } else {
        // The planner's text already names the reference, so nothing is appended.
        if (failure) *failure = plan.failure;
        return {};
    }
    // Gives for example "cannot read the sample data: @SF2:0:5 in " and the font's path.
    if (!buf && failure) *failure = why + ": " + where;
    return buf;
}

// try_emplace neither overwrites an entry nor moves from sample when the key exists. If two loads
// of one sample overlap, the later buffer is dropped and both callers get the first.
SampleRef publishSample(std::map<std::string, SampleRef>& cache, const std::string& key,
                        SampleRef sample) {
    return cache.try_emplace(key, std::move(sample)).first->second;
}

SampleRef loadOrGetSample(const std::string& sampleText, const std::string& jsonDir,
                          const std::vector<std::shared_ptr<Sf2BankFileEntry>>& banks,
                          std::map<std::string, SampleRef>& cache, std::string* failure,
                          std::string* damage) {
    // Needed here as well, because a cache hit returns before readPlannedSample could clear it.
    if (damage) damage->clear();
    const SamplePlan plan = planSampleLoad(sampleText, jsonDir, banks, cache);
    if (plan.kind == SamplePlan::Kind::Cached) return plan.cached;
    SampleRef buf = readPlannedSample(plan, failure, damage);
    // Failures are not cached, so the next lookup tries the file again. *failure is not cleared on
    // success: judge by the returned reference.
    return buf ? publishSample(cache, plan.key, std::move(buf)) : SampleRef{};
}

}  // namespace veldrun
