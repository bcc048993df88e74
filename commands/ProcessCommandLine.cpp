// Command framing and dispatch.
#include "engine/MacStyleSamplerEngine.h"

void MacStyleSamplerEngine::processCommandLine(const std::string& line) { (void)line; }
