/*
 * Plays scripted scenarios against the ring buffer's reserve, read, peek, trim and free calls.
 * Each step is checked against a deque that models the held bytes, and against the exact buffer
 * size the growth and trim rules give. The ring only reserves room, so the test's Write fills it
 * the way a user would: it stores at writePos and then raises held. Separate tests cover how a
 * fitting reservation normalises positions, a trim whose allocation fails, the log line of a
 * refused size, and unlinking from a handle chain.
 */
#include "quarn/core/core.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace {

// One step of a ring-buffer scenario.
struct Step {
    char op;  // 'R' reserve, 'W' write (reserve, then append), 'G' read, 'P' peek, 'T' trim
    int32_t count;
    int result;    // expected result
    int32_t size;  // expected buffer size afterwards
};

// Appends count bytes like a ring's user does: at the write position, wrapping at the size.
int Write(RingBuffer& ring, int32_t count, uint8_t& next, std::deque<uint8_t>& model)
{
    // Reserving first guarantees room for all count bytes, so the loop never overruns size. Each
    // byte also goes into the model so that later reads can be checked.
    if (ReserveRingBuffer(&ring, count) != 0) return -1;
    for (int32_t i = 0; i < count; ++i) {
        // The wrap is tested before each store, so writePos can be left equal to size after the
        // last byte and is folded back to 0 on the next write.
        if (ring.writePos == ring.size) ring.writePos = 0;
        ring.data[ring.writePos++] = next;
        model.push_back(next++);
    }
    // held is raised once at the end, matching how the model grew.
    ring.held += count;
    return 0;
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

TEST(RingBuffer, ScenariosOfGrowthWrapPeekAndRefusal)
{
    // Growth example: after 1010 bytes are held in a 1010-byte buffer, one more gives 1010 * 3 / 2
    // + 1 + 1000 = 2516. Trim example: 1600 bytes held in 9000 give 1600 * 3 / 2 + 0 + 1000 =
    // 3400. A drained 6000-byte ring trimmed with no room is freed to size 0.
    const Scenario scenarios[] = {
        {"first reservation allocates need + 1000", {{'R', 10, 0, 1010}}},
        {"a reservation that fits keeps the buffer", {{'W', 500, 0, 1500}, {'R', 1000, 0, 1500}, {'R', 0, 0, 1500}}},
        {"growth is held * 3 / 2 + need + 1000",
         {{'W', 10, 0, 1010}, {'W', 1000, 0, 1010}, {'W', 1, 0, 1010 * 3 / 2 + 1 + 1000}}},
        {"reading exactly what is held, then one byte more",
         {{'W', 30, 0, 1030}, {'G', 30, 0, 1030}, {'G', 1, -1, 1030}, {'P', 1, -1, 1030}}},
        {"a peek returns the same bytes as the read after it",
         {{'W', 20, 0, 1020}, {'P', 12, 0, 1020}, {'P', 12, 0, 1020}, {'G', 12, 0, 1020}, {'G', 8, 0, 1020}}},
        {"writes and reads wrap around the end in order",
         {{'W', 1000, 0, 2000}, {'G', 900, 0, 2000}, {'W', 1500, 0, 2000}, {'G', 1600, 0, 2000}}},
        {"growth while wrapped re-lays the bytes in order",
         {{'W', 800, 0, 1800},
          {'G', 700, 0, 1800},
          {'W', 1500, 0, 1800},
          {'W', 500, 0, 2400 + 500 + 1000},
          {'G', 2100, 0, 3900}}},
        {"a read that ends exactly at the buffer's end wraps the position",
         {{'W', 10, 0, 1010},
          {'G', 10, 0, 1010},
          {'W', 1000, 0, 1010},
          {'G', 1000, 0, 1010},
          {'W', 5, 0, 1010},
          {'G', 5, 0, 1010}}},
        {"negative requests are refused", {{'W', 10, 0, 1010}, {'R', -1, -1, 1010}, {'G', -1, -1, 1010}}},
        {"a request past 2^31 - 1 bytes is refused and keeps the bytes",
         {{'W', 100, 0, 1100}, {'R', INT32_MAX, -1, 1100}, {'R', INT32_MAX - 1000, -1, 1100}, {'G', 100, 0, 1100}}},
        {"a drained ring gives back its block", {{'W', 5000, 0, 6000}, {'G', 5000, 0, 6000}, {'T', 0, 0, 0}}},
        {"a trim keeps a ring within twice what growth would make",
         {{'W', 10, 0, 1010}, {'G', 10, 0, 1010}, {'T', 0, 0, 1010}, {'W', 3000, 0, 4000}, {'T', 400, 0, 4000}}},
        {"a trim re-lays the held bytes, wrapped, at held * 3 / 2 + room + 1000",
         {{'W', 8000, 0, 9000},
          {'G', 7900, 0, 9000},
          {'W', 1500, 0, 9000},
          {'T', 0, 0, 1600 * 3 / 2 + 1000},
          {'W', 1000, 0, 3400},
          {'G', 2600, 0, 3400}}},
        {"a drained ring trimmed for room keeps just that room",
         {{'W', 8000, 0, 9000}, {'G', 8000, 0, 9000}, {'T', 2000, 0, 3000}, {'W', 2000, 0, 3000}}},
        {"a negative room is refused", {{'W', 8000, 0, 9000}, {'G', 8000, 0, 9000}, {'T', -1, -1, 9000}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        RingBuffer ring{};
        std::deque<uint8_t> model;
        uint8_t next = 1;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << " " << step.op << step.count);
            // The state is copied so that a refused step can be shown to have changed nothing.
            const RingBuffer before = ring;
            int result = 0;
            // The vector is sized only for positive read or peek counts, so a negative count
            // passes an empty buffer.
            std::vector<uint8_t> got((step.op == 'G' || step.op == 'P') && step.count > 0 ? step.count : 0);
            switch (step.op) {
            case 'R': result = ReserveRingBuffer(&ring, step.count); break;
            case 'T': result = TrimRingBuffer(&ring, step.count); break;
            case 'W': result = Write(ring, step.count, next, model); break;
            case 'G':
            case 'P': result = ReadRingBuffer(&ring, got.data(), step.count, step.op == 'P'); break;
            }
            // This is an assert because later steps depend on this one's outcome.
            ASSERT_EQ(result, step.result);
            EXPECT_EQ(ring.size, step.size);
            if (result != 0) {
                EXPECT_EQ(ring.data, before.data);
                EXPECT_EQ(ring.held, before.held);
                // Positions are compared modulo size, since a position equal to size and 0 name
                // the same slot.
                EXPECT_EQ(ring.readPos % (ring.size ? ring.size : 1), before.readPos % (ring.size ? ring.size : 1));
            }
            if (result == 0 && (step.op == 'G' || step.op == 'P')) {
                const std::vector<uint8_t> want(model.begin(), model.begin() + step.count);
                EXPECT_EQ(got, want);
                // A peek leaves the model as it was, while a read removes what it returned.
                if (step.op == 'G') model.erase(model.begin(), model.begin() + step.count);
            }
            ASSERT_EQ(ring.held, static_cast<int32_t>(model.size()));
            ASSERT_GE(ring.size, ring.held);
        }
        // Freeing must succeed and clear both data and size.
        EXPECT_EQ(FreeRingBuffer(&ring), 0);
        EXPECT_EQ(ring.data, nullptr);
        EXPECT_EQ(ring.size, 0);
    }
}

TEST(RingBuffer, FittingReservationOnlyNormalisesPositions)
{
    RingBuffer ring{};
    ASSERT_EQ(ReserveRingBuffer(&ring, 10), 0);
    uint8_t* data = ring.data;
    ring.readPos = ring.size;
    ring.writePos = ring.size;
    // The ring already has room, so the block stays where it is and only the end-of-buffer
    // positions fold to 0.
    EXPECT_EQ(ReserveRingBuffer(&ring, 5), 0);
    EXPECT_EQ(ring.data, data);
    EXPECT_EQ(ring.readPos, 0);
    EXPECT_EQ(ring.writePos, 0);
    FreeRingBuffer(&ring);
}

// A trim that cannot have its smaller block leaves the ring as it was, bytes and all.
TEST(RingBuffer, ATrimWithoutMemoryKeepsTheRing)
{
    RingBuffer ring{};
    ASSERT_EQ(ReserveRingBuffer(&ring, 9000), 0);
    // Three bytes are held across the end: two in the last slots and one at 0.
    ring.readPos = ring.size - 2;
    ring.data[ring.readPos] = 1;
    ring.data[ring.readPos + 1] = 2;
    ring.data[0] = 3;
    ring.writePos = 1;
    ring.held = 3;
    const RingBuffer before = ring;
    AllocatorDebugSettings* debug = GetAllocatorDebugSettings();
    // Armed so that the trim's allocation fails, as the -1 below shows; it is reset right after so
    // later allocations succeed.
    debug->failCountdown = 1;
    EXPECT_EQ(TrimRingBuffer(&ring, 0), -1);
    debug->failCountdown = 0;
    EXPECT_EQ(ring.data, before.data);
    EXPECT_EQ(ring.size, before.size);
    EXPECT_EQ(ring.readPos, before.readPos);
    EXPECT_EQ(ring.writePos, before.writePos);
    EXPECT_EQ(ring.held, 3);
    EXPECT_EQ(TrimRingBuffer(&ring, 0), 0);
    // 3 * 3 / 2 + 1000 = 4 + 1000, with integer division.
    EXPECT_EQ(ring.size, 3 * 3 / 2 + 1000);
    uint8_t bytes[3] = {};
    EXPECT_EQ(ReadRingBuffer(&ring, bytes, 3, 0), 0);
    // The wrapped bytes come back in order after the re-lay.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{1, 2, 3}));
    FreeRingBuffer(&ring);
}

TEST(RingBuffer, RefusalWritesItsLogLine)
{
    RingBuffer ring{};
    LogCapture log;
    EXPECT_EQ(ReserveRingBuffer(&ring, INT32_MAX), -1);
    // The logged size is 2147483647 + 1000, so it is reported as need plus 1000 even past the
    // int32 range.
    EXPECT_TRUE(log.Contains(L"リングバッファの再確保に失敗しました(確保しようとしたサイズ 2147484647 byte)"));
}

#if defined(_WIN32) && !defined(_WIN64)
TEST(RingBuffer, FailedAllocationKeepsTheRing)
{
    RingBuffer ring{};
    ASSERT_EQ(ReserveRingBuffer(&ring, 3), 0);
    ring.data[0] = 9;
    ring.held = 1;
    ring.writePos = 1;
    const RingBuffer before = ring;
    // The largest size allowed, which a 32-bit process cannot get in one piece.
    EXPECT_EQ(ReserveRingBuffer(&ring, INT32_MAX - 1001), -1);
    EXPECT_EQ(ring.data, before.data);
    EXPECT_EQ(ring.size, before.size);
    EXPECT_EQ(ring.held, 1);
    EXPECT_EQ(ring.data[0], 9);
    FreeRingBuffer(&ring);
}
#endif

TEST(HandleChain, EmptyChainLinksAndUnlinks)
{
    HandleChainNode head, tail, a{5, nullptr, nullptr, nullptr}, b{6, nullptr, nullptr, nullptr};
    // The sentinels are marked with handle -1 and linked only to each other.
    EXPECT_EQ(MakeEmptyHandleChain(&head, &tail), 0);
    EXPECT_EQ(head.handle, -1);
    EXPECT_EQ(tail.handle, -1);
    EXPECT_EQ(head.previous, nullptr);
    EXPECT_EQ(head.next, &tail);
    EXPECT_EQ(tail.previous, &head);
    EXPECT_EQ(tail.next, nullptr);

    // Users insert nodes themselves: head, a, b, tail.
    a.previous = &head;
    a.next = &b;
    b.previous = &a;
    b.next = &tail;
    head.next = &a;
    tail.previous = &b;

    EXPECT_EQ(UnlinkHandleChainNode(&a), 0);
    EXPECT_EQ(head.next, &b);
    EXPECT_EQ(b.previous, &head);
    // Unlinking patches only the neighbours; the removed node keeps its stale links.
    EXPECT_EQ(a.next, &b);  // the node itself is left as it was
    std::vector<int> walked;
    // The walk stops at the tail sentinel's -1 handle instead of a null next.
    for (HandleChainNode* n = head.next; n->handle != -1; n = n->next) walked.push_back(n->handle);
    EXPECT_EQ(walked, std::vector<int>{6});
    UnlinkHandleChainNode(&b);
    EXPECT_EQ(head.next, &tail);
    EXPECT_EQ(tail.previous, &head);
}

}  // namespace
