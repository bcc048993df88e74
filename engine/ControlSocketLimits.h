#pragma once
// The control socket's fixed capacities and time limits, and its default path.
#include <cstddef>

namespace veldrun {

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
constexpr const char* kDefaultSocketPath = "/tmp/Veldrun_Sampler";

}  // namespace veldrun
