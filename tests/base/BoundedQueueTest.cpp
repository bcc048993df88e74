// The bounded queue between the audio thread and the control side: values come out in the
// order they went in, a full queue refuses and counts, and once built it allocates nothing
// and the producer's side frees nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "base/BoundedQueue.h"
#include "support/AllocationCount.h"

using namespace veldrun;

namespace {

// Checks the queue from three sides: order and refusals on one thread, memory traffic on each end,
// and order between two real threads. Values go in through tryPush, which empties the caller's
// variable only when it succeeds, and come out through tryPop. The refusal count runs on for the
// life of a queue, so later checks build on earlier ones.
TEST(BoundedQueue, KeepsOrderAcrossManyWrapsAndRefusesWhenFull) {
    BoundedQueue<int, 8> queue;
    int next = 0;
    int expected = 0;
    // Fill to different depths so the indices wrap at every offset.
    for (int round = 0; round < 50; ++round) {
        // Depths run from 1 to 8 and start again, so 50 rounds send 219 values through 8 places,
        // and the last depth fills the queue completely.
        const int depth = 1 + round % 8;
        for (int i = 0; i < depth; ++i) {
            int v = next++;
            ASSERT_TRUE(queue.tryPush(v));
        }
        EXPECT_EQ(queue.size(), std::size_t(depth));
        int out = -1;
        for (int i = 0; i < depth; ++i) {
            ASSERT_TRUE(queue.tryPop(out));
            EXPECT_EQ(out, expected++);
        }
        EXPECT_FALSE(queue.tryPop(out)) << "empty after every round";
    }
    EXPECT_EQ(queue.refusals(), 0u);

    for (int i = 0; i < 8; ++i) {
        int v = 100 + i;
        ASSERT_TRUE(queue.tryPush(v));
    }
    EXPECT_TRUE(queue.full());
    int extra = 999;
    EXPECT_FALSE(queue.tryPush(extra));
    EXPECT_FALSE(queue.tryPush(extra));
    EXPECT_EQ(extra, 999) << "a refused value stays with the producer";
    EXPECT_EQ(queue.refusals(), 2u);
    int out = -1;
    ASSERT_TRUE(queue.tryPop(out));
    EXPECT_EQ(out, 100) << "the refused pushes displaced nothing";
    EXPECT_FALSE(queue.full());
    EXPECT_TRUE(queue.tryPush(extra));
    // Adds to the count without a push being tried. The push just before it succeeded and added
    // nothing, so the two earlier refusals become three.
    queue.countRefusal();
    EXPECT_EQ(queue.refusals(), 3u);
}

TEST(BoundedQueue, ProducerNeitherAllocatesNorFreesAndTheConsumerFrees) {
    BoundedQueue<std::shared_ptr<std::vector<float>>, 4> samples;
    BoundedQueue<std::vector<int>, 4> lists;
    // What the producer hands over, built before counting starts.
    std::vector<std::shared_ptr<std::vector<float>>> refs;
    std::vector<std::vector<int>> bodies;
    for (int i = 0; i < 6; ++i) {
        refs.push_back(std::make_shared<std::vector<float>>(1000, float(i)));
        bodies.emplace_back(100, i);
    }

    // Everything up to the matching false is counted, the passing checks included, so nothing that
    // allocates may be put in between.
    countingHere = true;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(samples.tryPush(refs[i]));
        EXPECT_TRUE(lists.tryPush(bodies[i]));
        EXPECT_EQ(refs[i], nullptr) << "the last reference went into the queue";
        EXPECT_TRUE(bodies[i].empty());
    }
    // Four places are taken, so the fifth item is refused. It must stay whole with the producer,
    // since dropping it here would free memory on the wrong side.
    EXPECT_FALSE(samples.tryPush(refs[4]));
    EXPECT_FALSE(lists.tryPush(bodies[4]));
    countingHere = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(frees.load(), 0);
    EXPECT_NE(refs[4], nullptr);
    EXPECT_EQ(bodies[4].size(), 100u);

    // The consumer's side is where the memory goes back.
    countingHere = true;
    for (int i = 0; i < 4; ++i) {
        // Declared inside the loop so that both are destroyed at the end of each turn, while
        // counting is still on.
        std::shared_ptr<std::vector<float>> ref;
        std::vector<int> body;
        ASSERT_TRUE(samples.tryPop(ref));
        ASSERT_TRUE(lists.tryPop(body));
        EXPECT_EQ((*ref)[0], float(i));
        EXPECT_EQ(body[0], i);
    }
    countingHere = false;
    EXPECT_EQ(allocations.load(), 0);
    // make_shared puts the vector object and its reference count in one block, and the floats have
    // a second. With the list's buffer that is 3 frees a turn, 12 in all.
    EXPECT_EQ(frees.load(), 4 * 3) << "each reference's buffer and block, each list's buffer";
}

TEST(BoundedQueue, AProducerAndAConsumerThreadKeepEveryValueInOrder) {
    BoundedQueue<std::uint64_t, 64> queue;
    constexpr std::uint64_t kCount = 200000;
    std::thread producer([&] {
        for (std::uint64_t v = 1; v <= kCount;) {
            // The push gets a copy, and v moves on only after success, so a refused value is tried
            // again and none is skipped.
            std::uint64_t value = v;
            if (queue.tryPush(value)) ++v;
        }
    });
    std::uint64_t expected = 1;
    std::uint64_t outOfOrder = 0;
    std::uint64_t out = 0;
    while (expected <= kCount) {
        if (!queue.tryPop(out)) continue;
        // Mismatches are counted rather than asserted: a fatal assertion would return before the
        // join, and destroying a thread that is still joinable ends the program.
        if (out != expected) ++outOfOrder;
        ++expected;
    }
    producer.join();
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
