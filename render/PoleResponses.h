#pragma once
// Audio path: the responses a two-pole recursion y[n] = p[n] - a1 y[n-1] - a2 y[n-2] needs
// to take several outputs at once. Each output of a group is the sum of the group's p values
// up to it weighted by the impulse response h, and of the two outputs before the group
// weighted by the free responses s1 (to y[n-1] = 1) and s2 (to y[n-2] = 1) with no input.
// All three follow r[i] = -a1 r[i-1] - a2 r[i-2].

namespace veldrun {

template <int N>
struct PoleResponses {
    float h[N], s1[N], s2[N];

    PoleResponses(float a1, float a2) {
        h[0] = 1.0f;
        h[1] = -a1;
        s1[0] = -a1;
        s2[0] = -a2;
        s1[1] = -a1 * s1[0] - a2;
        s2[1] = -a1 * s2[0];
        for (int i = 2; i < N; ++i) {
            h[i] = -a1 * h[i - 1] - a2 * h[i - 2];
            s1[i] = -a1 * s1[i - 1] - a2 * s1[i - 2];
            s2[i] = -a1 * s2[i - 1] - a2 * s2[i - 2];
        }
    }
};

}  // namespace veldrun
