#pragma once
// The control socket's fixed capacities and time limits, and its default path.
#include <cstddef>

namespace veldrun {

constexpr std::size_t kMaxCommandLineBytes = 1u << 20;  // longer lines are dropped
constexpr std::size_t kSocketReadBytes = 8192;
constexpr int kSocketBacklog = 16;
constexpr int kMaxControlConnections = 64;        // served at once; see kEvictableIdleMs
// At the cap a newcomer takes the place of the connection idle longest, if one has sent no
// command line (a blank line does not count) for this long and runs none; with none such,
// the newcomer is told "ERR|busy" and closed at once.
constexpr int kEvictableIdleMs = 1000;
constexpr int kMaxLineWaitMs = 1000;              // a line not run this long after it came is dropped
constexpr int kConnectionStopMs = 1500;           // connections finishing at shutdown, at most
constexpr int kConnectionIdleMs = 60000;          // a connection silent this long is closed
constexpr int kUnfinishedLineMs = 10000;          // a line left unfinished this long closes it
constexpr int kClientConnectTimeoutMs = 3000;     // veldrun-send gives up connecting after this
constexpr std::size_t kMaxReplyBacklogBytes = 1u << 20;  // unsent replies of one connection;
                                                        // beyond it the connection is closed
constexpr int kReplyFlushMs = 2000;               // a closing client gets its last replies this long
constexpr const char* kDefaultSocketPath = "/tmp/Veldrun_Sampler";

}  // namespace veldrun
