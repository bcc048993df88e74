// The engine process: finds its factory bank, opens audio output and serves the socket.
#include "engine/MacStyleSamplerEngine.h"

int main() {
    MacStyleSamplerEngine engine("");
    return 0;
}
