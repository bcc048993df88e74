#pragma once
// Every fixed capacity of the engine, in one place (the audio path includes it, so it
// lives on the ground floor).
#include <cstddef>
#include <cstdint>

namespace veldrun {

constexpr int kVoicePoolSize = 128;          // playing voices; a full pool steals
constexpr int kMaxZonesPerNote = 8;          // SoundFont zones one note sounds at once
constexpr int kChannelCount = 16;            // MIDI channels 1..16
constexpr int kChannelStripCount = 17;
constexpr int kRetiredSampleSlots = 2 * kVoicePoolSize;  // samples kept for a command thread to free       // index 0 exists but carries nothing
constexpr int kMaxBlockFrames = 1024;        // longest block renderAudioBlock renders
constexpr int kCallbackSliceFrames = 512;    // the audio callback renders in slices of this
constexpr int kDevicePeriodFrames = 128;     // period asked of the audio device
constexpr double kDefaultSampleRate = 44100.0;
constexpr std::size_t kEchoRingFrames = 132300;   // 3 s at 44 100 Hz, fixed whatever the rate
constexpr std::size_t kChorusRingFrames = 4800;
constexpr std::size_t kMaxCommandLineBytes = 1u << 20;  // longer lines are dropped
constexpr std::size_t kSocketReadBytes = 8192;
constexpr int kSocketBacklog = 16;
constexpr int kMaxControlConnections = 64;        // served at once; more wait in the backlog
constexpr int kConnectionIdleMs = 60000;          // a connection silent this long is closed
constexpr int kUnfinishedLineMs = 10000;          // a line left unfinished this long closes it
constexpr int kClientConnectTimeoutMs = 3000;     // veldrun-send gives up connecting after this
constexpr std::size_t kMaxReplyBacklogBytes = 1u << 20;  // unsent replies of one connection;
                                                        // beyond it the connection is closed
constexpr int kReplyFlushMs = 2000;               // a closing client gets its last replies this long
constexpr std::size_t kMaxListedVoices = 4096;    // LIST_VOICES lines at most
constexpr std::size_t kMaxListedPresets = 8192;   // LIST_PRESETS lines at most
constexpr std::size_t kMaxListedFonts = 1024;     // fonts LIST_PRESETS can name
constexpr std::size_t kCacheWalkChunk = 256;      // cache entries STATUS sums per hold of the lock
constexpr const char* kDefaultSocketPath = "/tmp/Veldrun_Sampler";

// What files may make the engine hold. Each is checked before the memory is allocated; a
// file over a cap is refused (reported under --verbose) and the engine plays on.
constexpr uint64_t kMaxSampleFrames = 10ull * 60 * 192000;  // 10 minutes at 192 kHz; every
                                                           // frame is kept as two floats
constexpr uint64_t kMaxSampleMemoryBytes = 2ull << 30;     // all decoded samples held at once
constexpr std::size_t kMaxSf2ZonesPerFont = 1u << 20;      // zones one SoundFont flattens into
constexpr std::size_t kMaxManifestFileBytes = 16u << 20;   // a manifest or a bank index

// Client input that work under the engine mutex would otherwise grow with.
constexpr std::size_t kMaxVoiceNameBytes = 256;    // a longer voice name resolves as unknown
constexpr std::size_t kMaxSampleTextBytes = 4096;  // a longer sample text names no sample
constexpr std::size_t kMaxPatternSteps = 65536;    // per pattern list; more steps are refused
constexpr double kMaxTicksPerQuarter = 3840.0;     // SEQ_CLEAR's tick rate is clamped to it
// Pattern steps due in one block beyond this many: only the last ones start. More than the
// pool's worth of starts in one block would steal one another; the last ones win either way.
constexpr int kMaxPatternStartsPerWindow = 2 * kVoicePoolSize;

}  // namespace veldrun
