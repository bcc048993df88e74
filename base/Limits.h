#pragma once
// The fixed capacities of the engine and the caps on what files and clients may make it
// hold, in one place on the ground floor (the audio path includes it).
#include <cstddef>
#include <cstdint>

namespace veldrun {

constexpr int kVoicePoolSize = 128;          // playing voices; a full pool steals
constexpr int kMaxZonesPerNote = 8;          // SoundFont zones one note sounds at once
constexpr int kChannelCount = 16;            // MIDI channels 1..16
constexpr int kChannelStripCount = 17;        // index 0 exists but carries nothing
constexpr int kMaxBlockFrames = 1024;        // longest block renderAudioBlock renders
constexpr int kCallbackSliceFrames = 512;
constexpr int kMaxStartDelayFrames = 2 * kMaxBlockFrames;  // a timed voice start's wait, at most    // the audio callback renders in slices of this
constexpr int kDevicePeriodFrames = 128;     // period asked of the audio device
constexpr double kDefaultSampleRate = 44100.0;
constexpr std::size_t kEchoRingFrames = 132300;   // 3 s at 44 100 Hz, fixed whatever the rate
constexpr std::size_t kChorusRingFrames = 4800;
constexpr std::size_t kMaxListedVoices = 4096;    // LIST_VOICES lines at most
constexpr std::size_t kMaxListedPresets = 8192;   // LIST_PRESETS lines at most
constexpr std::size_t kMaxListedFonts = 1024;     // fonts LIST_PRESETS can name
constexpr std::size_t kCacheWalkChunk = 256;      // cache entries STATUS sums per hold of the lock

// What files may make the engine hold. Each is checked before the memory is allocated; a
// file over a cap is refused (reported under --verbose) and the engine plays on.
constexpr uint64_t kMaxSampleFrames = 10ull * 60 * 192000;  // 10 minutes at 192 kHz; every
                                                           // frame is kept as two floats
constexpr uint64_t kMaxSampleMemoryBytes = 2ull << 30;     // all decoded samples held at once
// Zones one SoundFont flattens into (about 200 bytes each; a font that replaces another
// holds its table beside the old one until the swap).
constexpr std::size_t kMaxSf2ZonesPerFont = 1u << 19;
constexpr std::size_t kMaxManifestFileBytes = 16u << 20;   // a manifest or a bank index
// What reading a SoundFont's compressed-sample lengths (each from its stream's last page)
// may read: twice the font's sample data plus this. A font's own streams need the sample
// data once at most; headers that point at one stream many times over stop at the cap.
constexpr uint64_t kSf2StreamLengthReadSlackBytes = 1u << 20;
constexpr std::size_t kMaxScannedSoundFonts = 4096;  // fonts one folder scan reads at most

// What a Standard MIDI File may make the offline renderer hold. A stored event is 24 bytes
// and a note becomes one command line (about 100 bytes), so a file at the caps stays under
// 100 MB.
constexpr std::size_t kMaxMidiFileBytes = 16u << 20;   // larger files are refused unread
constexpr std::size_t kMaxMidiFileEvents = 1u << 20;   // events of every kind, all tracks
constexpr std::size_t kMaxMidiFileTracks = 16384;      // MTrk chunks
constexpr uint64_t kMaxMidiFileTicks = (1ull << 31) - 1;  // a track's delta times summed

// Client input that work under the engine mutex would otherwise grow with.
constexpr std::size_t kMaxVoiceNameBytes = 256;    // a longer voice name resolves as unknown
constexpr std::size_t kMaxSampleTextBytes = 4096;  // a longer sample text names no sample
constexpr std::size_t kMaxPatternSteps = 65536;    // per pattern list; more steps are refused
constexpr double kMaxTicksPerQuarter = 3840.0;     // SEQ_CLEAR's tick rate is clamped to it
// Pattern steps due in one block beyond this many: only the last ones start. More than the
// pool's worth of starts in one block would steal one another; the last ones win either way.
constexpr int kMaxPatternStartsPerWindow = 2 * kVoicePoolSize;
// What the audio thread hands back for the control side to free (base/BoundedQueue.h). Every
// voice start lets go of its slot's former sample reference: a block starts at most
// 2 * kMaxPatternStartsPerWindow pattern voices, so this holds 16 such blocks between two
// sweeps of the control side. A start that finds it full is refused and counted.
constexpr std::size_t kReturnedSampleSlots = 8192;
// Pattern lists a queued list replaced, one per loop end at most. When it is full the
// replaced list waits in the transport, and the next queued list for a later loop end.
constexpr std::size_t kReturnedPatternLists = 16;

}  // namespace veldrun
