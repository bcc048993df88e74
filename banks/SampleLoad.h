#pragma once
// Sample reading and the sample cache lookup (control side: file I/O and allocation).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/DecodedSampleBuffer.h"
#include "banks/Sf2Records.h"

namespace veldrun {

// The 16-bit mono data of sample header h of a SoundFont file, read straight from the file;
// for a compressed sample (kSf2CompressedSample), its Ogg Vorbis stream decoded.
// Empty (with the reason) when the header has fewer than 3 points or more than the frame
// cap, the file is not a regular file, the data runs past the end of the file, or the
// decoded-sample budget cannot hold it (all checked before anything is allocated), or a
// compressed stream is damaged.
SampleRef readSf2Sample(const std::string& path, int64_t sampleDataOffset, const Sf2Shdr& h,
                        std::string* reason = nullptr);

// A whole FLAC file as a buffer: mono in both channels, the first two channels otherwise.
// *damage receives what the decoder skipped over (see flacDamageSummary), or "". The
// values are charged to budget; a sample the budget cannot hold is refused.
SampleRef decodeFlacSample(const std::string& path, std::string* reason = nullptr,
                           std::string* damage = nullptr,
                           SampleMemoryBudget& budget = decodedSampleMemory());

// The cache key of a file sample: the file name after the last "/" or "\".
std::string fileSampleName(const std::string& sampleText);

// Where the data of a sample text lies, decided from the cache and the banks alone (under the
// engine mutex), so that the reading can run without it.
struct SamplePlan {
    enum class Kind { Cached, FlacFile, Sf2Sample, Unusable };
    Kind kind = Kind::Unusable;
    std::string key;                // cache key: the reference text, or the file name
    std::string path;               // the file to read
    int64_t sampleDataOffset = 0;   // SoundFont samples: where the file's "smpl" data starts
    Sf2Shdr header{};               // SoundFont samples: the sample's header
    SampleRef cached;               // Cached: the entry found
    std::string failure;            // Unusable: why, with where
};

// Looks sampleText up: "@SF2:<bank>:<sample>" references resolve against banks, anything
// else is a FLAC file in jsonDir + "/Samples/". No file is touched.
SamplePlan planSampleLoad(const std::string& sampleText, const std::string& jsonDir,
                          const std::vector<std::shared_ptr<Sf2BankFileEntry>>& banks,
                          const std::map<std::string, SampleRef>& cache);

// Reads and decodes what plan names (FlacFile or Sf2Sample); empty with the reason (and the
// path) in failure. A sample that decoded with damage comes with a note saying what was
// skipped (and the path) in *damage; else *damage is "". File I/O only: no engine state.
SampleRef readPlannedSample(const SamplePlan& plan, std::string* failure,
                            std::string* damage = nullptr);

// Stores a decoded sample under key unless an entry is there already (the same sample read
// twice at once), and returns the entry the cache keeps.
SampleRef publishSample(std::map<std::string, SampleRef>& cache, const std::string& key,
                        SampleRef sample);

// The one lookup of every sample text, planned, read and published in one go. Successes
// are cached under their key; a failure leaves the cache unchanged and says why in failure
// (with the path); damage as for readPlannedSample.
SampleRef loadOrGetSample(const std::string& sampleText, const std::string& jsonDir,
                          const std::vector<std::shared_ptr<Sf2BankFileEntry>>& banks,
                          std::map<std::string, SampleRef>& cache, std::string* failure,
                          std::string* damage = nullptr);

}  // namespace veldrun
