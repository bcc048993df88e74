#pragma once
// The channels with a role of their own.

namespace veldrun {

constexpr int kLiveMainChannel = 1;   // the live keyboard's main part
constexpr int kLiveLayerChannel = 2;  // the live keyboard's layer part

// The live keyboard's channels: their voices trim the onset, fade a repeated key and release
// quickly, and their notes curve velocity.
constexpr bool isLiveChannel(int channel) {
    return channel == kLiveMainChannel || channel == kLiveLayerChannel;
}

}  // namespace veldrun
