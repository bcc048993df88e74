#pragma once
// One control connection's conversation with the engine. By default the protocol is one-way:
// only the query words answer. A connection that sends "REPLIES|1" gets one answer for every
// line after it (blank lines are no lines): "OK", "ERR|reason", or a query's own reply;
// "REPLIES|0" turns that off.
#include <string>

#include "engine/ControlSocketServer.h"

namespace veldrun {

class SamplerEngine;

class ConnectionSession {
public:
    explicit ConnectionSession(SamplerEngine& engine) : engine_(&engine) {}

    // The connection's thread: carries out one line (without its line feed) and returns what
    // to send back, empty for nothing. A line that came too late is not carried out: with
    // answers on it is answered with an error, so the client's count of answers holds.
    std::string handleLine(const std::string& line, LineTiming timing = LineTiming::OnTime);

    bool repliesOn() const { return replies_; }

private:
    SamplerEngine* engine_;
    bool replies_ = false;
};

}  // namespace veldrun
