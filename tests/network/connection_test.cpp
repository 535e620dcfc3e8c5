// The connection logic over a stand-in socket layer: framing through the rings, short writes,
// peer close and the closing pump, hostile length words, a flood of connections, events that
// arrive during a receive and a closing walk whose drains close other records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quarn/core/core.h"
#include "quarn/network/network.h"
#include "tests/core/log_capture.h"
#include "tests/core/os_fault_sweep.h"
#include "tests/network/fake_sockets.h"
#include "tests/network/frame_bytes.h"

namespace {

constexpr uintptr_t kListener = 7;

// A started network over the stand-in, with a listening record in its slot as a creator puts
// it there. Every case ends with the network shut down and the allocator back where it was.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptureLogInto(&log);
        InstallFakeNetwork(&net);
        before = GetAllocatorTotals();
        StartNetworkWithListener(&net, kListener);
    }
    void TearDown() override
    {
        EXPECT_TRUE(net.script.empty()) << "every scripted action ran";
        net.script.clear();  // its actions may hold the case's locals
        EXPECT_EQ(ShutDownNetwork(), 0);
        EXPECT_EQ(NetworkTable()->liveCount, 0);
        const AllocatorTotals after = GetAllocatorTotals();
        EXPECT_EQ(after.blockCount, before.blockCount) << "every record and ring is freed";
        EXPECT_EQ(after.totalSize, before.totalSize);
        InstallFakeNetwork(nullptr);
        SetLogCapture(nullptr, nullptr);
    }
    // A peer connects and the accept event is dispatched; returns its connection record.
    NetworkHandleRecord* Accept(uintptr_t* peer = nullptr)
    {
        const uintptr_t s = net.Connect();
        if (peer != nullptr) {
            *peer = s;
        }
        if (DispatchSocketEvent(kNetworkEventAccept, kListener) != 1) {
            return nullptr;
        }
        return static_cast<NetworkHandleRecord*>(g_network.head.next->data);
    }
    void Deliver(const NetworkHandleRecord* r, const std::string& bytes) { net.Arrive(r->socket, bytes); }
    int32_t Read(const NetworkHandleRecord* r)
    {
        return DispatchSocketEvent(kNetworkEventRead, static_cast<uint32_t>(r->socket));
    }
    // With the read events posted as WinSock posts them: pumps until none waits.
    void Settle()
    {
        for (int pump = 0; pump < 100000 && !net.posted.empty(); ++pump) {
            PumpNetworkMessages(1);
        }
        ASSERT_TRUE(net.posted.empty());
    }
    static void Queue(NetworkHandleRecord* r, const std::string& bytes) { ASSERT_TRUE(QueueSendBytes(r, bytes)); }
    bool Live(int32_t handle) { return FindHandleRecord(NetworkTable(), handle) != nullptr; }

    FakeNetwork net;
    std::wstring log;
    AllocatorTotals before{};
};

// Each read event takes one step; the read events posted while bytes wait take the rest.
TEST_F(ConnectionTest, FramesArriveInAnyPiecesAndTheReadEventsTakeThemAll)
{
    net.postsReadEvents = true;
    // Frames beside one another, one longer than a receive takes at a frame's start and one
    // longer than the room a frame is given at once.
    std::string large(70000, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 13);
    }
    const std::vector<std::string> payloads = {
        "abc", "", "defg", std::string(700, 'x'), "", "hij", std::string(5000, 'y'), large, "k"};
    std::string stream;
    std::string joined;
    for (const std::string& p : payloads) {
        stream += Frame(p);
        joined += p;
    }
    // One piece per event: a byte at a time, length words cut in two, three and a half
    // frames at once, and everything in one piece.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{9}, size_t{18}, stream.size()}) {
        SCOPED_TRACE(piece);
        NetworkHandleRecord* r = Accept();
        ASSERT_NE(r, nullptr);
        for (size_t at = 0; at < stream.size(); at += piece) {
            Deliver(r, stream.substr(at, piece));
            Settle();
        }
        EXPECT_EQ(r->readableBytes, joined.size());
        EXPECT_EQ(r->receiveLeft, 0u);
        EXPECT_EQ(Held(r->receiveRing), joined);
        EXPECT_TRUE(net.sockets[r->socket].incoming.empty()) << "nothing is left without an event";
        EXPECT_EQ(DrainAndCloseConnection(r->node.handle), 0);
    }
    EXPECT_EQ(log, L"");
}

TEST_F(ConnectionTest, ShortWritesGoOnWhereTheyStopped)
{
    uintptr_t peer = 0;
    NetworkHandleRecord* r = Accept(&peer);
    FakeSocket& s = net.sockets[peer];
    Queue(r, "hello");
    // Each stop must come from a send that would block: only that brings a write event.
    s.sendRoom = 2;  // half the length word
    EXPECT_EQ(SendSocket(r->node.handle), 0);
    EXPECT_EQ(r->lengthWordLeft, 2u);
    EXPECT_TRUE(s.sendBlocked);
    EXPECT_EQ(SendSocket(r->node.handle), 0);
    EXPECT_EQ(r->lengthWordLeft, 2u);
    s.sendRoom = 1;  // one more byte of the word
    EXPECT_EQ(DispatchSocketEvent(kNetworkEventWrite, static_cast<uint32_t>(peer)), 1);
    EXPECT_EQ(r->lengthWordLeft, 1u);
    EXPECT_TRUE(s.sendBlocked);
    s.sendRoom = 4;  // the last byte of the word and three payload bytes
    EXPECT_EQ(DispatchSocketEvent(kNetworkEventWrite, static_cast<uint32_t>(peer)), 1);
    EXPECT_EQ(r->lengthWordLeft, 0u);
    EXPECT_EQ(r->sendFrameLeft, 2u);
    EXPECT_TRUE(s.sendBlocked);
    s.sendRoom = 1;  // one byte of the payload
    EXPECT_EQ(DispatchSocketEvent(kNetworkEventWrite, static_cast<uint32_t>(peer)), 1);
    EXPECT_EQ(r->sendFrameLeft, 1u);
    EXPECT_TRUE(s.sendBlocked);
    Queue(r, "XY");  // queued meanwhile: its own frame after this one
    s.sendRoom = -1;
    s.sendBlocked = false;
    EXPECT_EQ(SendSocket(r->node.handle), 0);
    EXPECT_EQ(s.outgoing, Frame("hello") + Frame("XY"));
    EXPECT_EQ(r->sendRing.held, 0);
}

// A frame across the send ring's end whose second piece goes short: both pieces count, the
// read position stands behind what went, and the rest follows once the peer takes bytes.
TEST_F(ConnectionTest, ASecondPieceThatGoesShortCountsWhatWent)
{
    uintptr_t peer = 0;
    NetworkHandleRecord* r = Accept(&peer);
    FakeSocket& s = net.sockets[peer];
    std::string payload(5000, '\0');  // longer than a frame that goes with its length word
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 31);
    }
    ASSERT_EQ(ReserveRingBuffer(&r->sendRing, static_cast<int32_t>(payload.size())), 0);
    RingBuffer& ring = r->sendRing;
    ring.readPos = ring.size - 100;
    ring.writePos = ring.readPos;
    Queue(r, payload);
    s.sendRoom = 4 + 100 + 10;  // the word, the piece at the ring's end and ten bytes more
    EXPECT_EQ(SendSocket(r->node.handle), 0);
    EXPECT_EQ(ring.readPos, 10);
    EXPECT_EQ(ring.held, 4890);
    EXPECT_EQ(r->sendFrameLeft, 4890u);
    s.sendRoom = -1;
    EXPECT_EQ(SendSocket(r->node.handle), 0);
    EXPECT_EQ(s.outgoing, Frame(payload));
    EXPECT_EQ(ring.held, 0);
}

// The peer's close frees the connection at the next closing pump: its slot, socket and rings.
// Were the record kept, the table would fill after 8,192 closes and refuse every accept.
TEST_F(ConnectionTest, PeerCloseReleasesTheConnection)
{
    for (int round = 0; round < kNetworkConnectionSlots + 8; ++round) {
        uintptr_t peer = 0;
        NetworkHandleRecord* r = Accept(&peer);
        ASSERT_NE(r, nullptr) << "round " << round;
        const int32_t handle = r->node.handle;
        net.sockets[peer].peerClosed = true;
        if (round % 2 == 0) {
            Deliver(r, Frame("bye") + LengthWord(10) + "part");
            EXPECT_EQ(DispatchSocketEvent(kNetworkEventClose, static_cast<uint32_t>(peer)), 1);
        } else if (round % 4 == 1) {
            // No close event: the receive that finds the peer gone counts as one, between
            // frames or inside one.
            Deliver(r, Frame("bye"));
            EXPECT_EQ(Read(r), 1);
            EXPECT_EQ(Read(r), 1);
        } else {
            Deliver(r, Frame("bye") + LengthWord(10) + "part");
            EXPECT_EQ(Read(r), 1);
            EXPECT_EQ(Read(r), 1);
        }
        EXPECT_EQ(PumpNetworkMessages(1), 0);
        ASSERT_FALSE(Live(handle)) << "round " << round;
        ASSERT_TRUE(net.sockets[peer].closed);
        net.sockets.erase(peer);
    }
    EXPECT_EQ(NetworkTable()->liveCount, 1) << "only the listener";
    EXPECT_EQ(log, L"");
}

// A flood fills the table; the one past it is refused and stays queued; once the flood's
// peers go, their records go too and the queued peer is served.
TEST_F(ConnectionTest, AFloodFillsTheTableAndLeavesNothingBehind)
{
    std::vector<uintptr_t> peers;
    for (int i = 0; i < kNetworkConnectionSlots; ++i) {
        uintptr_t peer = 0;
        ASSERT_NE(Accept(&peer), nullptr) << i;
        peers.push_back(peer);
    }
    const uintptr_t late = net.Connect();
    EXPECT_EQ(DispatchSocketEvent(kNetworkEventAccept, kListener), -1);
    EXPECT_EQ(log, L"空きソケットデータがなかったので accept を拒否しました \n");
    EXPECT_EQ(net.waiting.size(), 1u);
    for (uintptr_t peer : peers) {
        net.sockets[peer].peerClosed = true;
        DispatchSocketEvent(kNetworkEventClose, static_cast<uint32_t>(peer));
    }
    // No accept event comes for the refused peer: the pump that freed the slots takes it.
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_EQ(NetworkTable()->liveCount, 2);
    auto* r = static_cast<NetworkHandleRecord*>(g_network.head.next->data);
    EXPECT_EQ(r->socket, late);
    Deliver(r, Frame("still here"));
    EXPECT_EQ(Read(r), 1);
    EXPECT_EQ(Held(r->receiveRing), "still here");
}

// A read event's one receive takes up to the connection's budget: many whole small frames, or
// a large piece of a big frame. A receive that fills the budget doubles it, up to the round's
// ceiling: a connection pumped at a frame loop's pace keeps up with a peer that sends as fast as
// it can (bench_network_wine measures it beside a plain WinSock loop). Once the peer slows, each
// receive that takes under a quarter of the budget halves it, and when the application has
// taken every byte and a closing pump finds that the connection received nothing since the one
// before, its ring and the stage are given back. The frames, small and larger than the budget,
// come whole and in order.
TEST_F(ConnectionTest, AReadEventTakesTheConnectionsBudget)
{
    uintptr_t peer = 0;
    NetworkHandleRecord* r = Accept(&peer);
    FakeSocket& socket = net.sockets[peer];
    const int64_t start = BytesBesideTheStage();
    const auto numbered = [](uint32_t n, uint32_t size) {
        std::string p(size, static_cast<char>('a' + n % 26));
        p.replace(0, 4, LengthWord(n));
        return p;
    };
    // 64 KB frames (length words included), made as the receives ask for them, until the
    // budget has reached the ceiling and stayed there.
    constexpr uint32_t kFrames = (8 * kRoundReceiveBytes) / 65536;
    uint32_t made = 0;
    uint64_t generated = 0;
    socket.stream = [&] {
        std::string more;
        for (int k = 0; k < 16 && made < kFrames; ++k) {
            more += Frame(numbered(made++, 65532));
        }
        generated += more.size();
        return more;
    };
    uint32_t taken = 0;
    const auto take = [&](uint32_t size) {
        for (; r->readableBytes >= size; ++taken) {
            std::string frame(size, '\0');
            ASSERT_EQ(ReadRingBuffer(&r->receiveRing, frame.data(), static_cast<int32_t>(size), 0), 0);
            r->readableBytes -= size;
            ASSERT_TRUE(frame == numbered(taken, size)) << taken;
        }
    };
    // Each read event in a round of its own, as the pump of a frame loop gives it.
    const auto read = [&] {
        EXPECT_EQ(PumpNetworkMessages(1), 0);
        EXPECT_EQ(Read(r), 1);
    };
    uint32_t budget = kFirstReceiveBudget;
    int roundsAtTheCeiling = 0;
    while (socket.stream) {
        const uint64_t before = generated - socket.incoming.size();
        read();
        const uint64_t took = generated - socket.incoming.size() - before;
        if (socket.stream) {
            ASSERT_EQ(took, budget) << "one receive of the budget";
            budget = std::min(budget * 2, kRoundReceiveBytes);
            ASSERT_EQ(r->receiveBudget, budget);
        }
        take(65532);
        if (took == kRoundReceiveBytes) {
            // A second read event in the round finds the ceiling spent and takes the floor; the
            // ring keeps its room for the budget's receive of the next round.
            const uint64_t first = generated - socket.incoming.size();
            EXPECT_EQ(Read(r), 1);
            EXPECT_LE(generated - socket.incoming.size() - first, kReceiveFloor);
            take(65532);
            EXPECT_GE(r->receiveRing.size, int32_t{kRoundReceiveBytes});
            ++roundsAtTheCeiling;
        }
        EXPECT_LE(r->receiveRing.size, int32_t{kRoundReceiveBytes} + 2 * 65536);
        EXPECT_LE(g_network.stageSize, kRoundReceiveBytes);
    }
    EXPECT_GT(roundsAtTheCeiling, 3);
    while (!socket.incoming.empty()) {
        read();
        take(65532);
    }
    EXPECT_EQ(taken, kFrames);
    // The peer slows to a small frame a round: after the round of the last fast receives, each
    // round halves the budget, down to the first.
    int slowRounds = 0;
    for (uint32_t n = 0; r->receiveBudget > kFirstReceiveBudget && slowRounds < 16; ++n, ++slowRounds) {
        const uint32_t was = r->receiveBudget;
        Deliver(r, Frame(numbered(n, 8)));
        read();
        if (slowRounds > 0) {
            EXPECT_EQ(r->receiveBudget, was / 2);
        }
        taken = n;
        take(8);
    }
    EXPECT_EQ(r->receiveBudget, kFirstReceiveBudget);
    EXPECT_LE(g_network.stageSize, 4 * kFirstReceiveBudget) << "the stage follows the receives";
    EXPECT_EQ(r->receiveRing.held, 0);
    EXPECT_NE(r->receiveRing.data, nullptr);
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_EQ(r->receiveRing.data, nullptr) << "a drained ring is given back";
    EXPECT_EQ(g_network.stage, nullptr) << "the stage no receive needed is given back";
    EXPECT_EQ(BytesBesideTheStage(), start);
    EXPECT_EQ(DrainAndCloseConnection(r->node.handle), 0);
    // A frame of a megabyte to a new connection comes in pieces that grow with its budget.
    r = Accept(&peer);
    const std::string big = numbered(0, (1 << 20) + 3);
    Deliver(r, Frame(big));
    int events = 0;
    for (; !net.sockets[peer].incoming.empty() && events < 100; ++events) {
        const size_t before = net.sockets[peer].incoming.size();
        const uint32_t budget = r->receiveBudget != 0 ? r->receiveBudget : kFirstReceiveBudget;
        read();
        EXPECT_LE(before - net.sockets[peer].incoming.size(), size_t{budget});
    }
    EXPECT_LE(events, 6);
    taken = 0;
    take(static_cast<uint32_t>(big.size()));
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(DrainAndCloseConnection(r->node.handle), 0);
    EXPECT_EQ(log, L"");
}

// Fast peers whose sockets fill every receive with numbered 64 KB frames, beside one slow peer
// that sends an 8-byte frame now and then, the application taking every frame that came whole
// between the pumps: 10, 100 and 1,000 of them. A pump's receives over all connections take
// at most the round's ceiling and, beyond it, the floor a receive; each fast connection takes
// about its share, and together they use the ceiling; the slow peer's frame is read in the
// first pump after it came. A ring holds what the application has not taken (it cannot take a
// frame in part) and about a share; the stage is no larger than the ceiling; once the peers
// stop and every frame is taken, the rings and the stage are given back. One receive of each
// connection's budget took 10 fast peers' 160 MB a pump, and their rings kept 20 MB each.
TEST_F(ConnectionTest, ARoundsReceivesHaveOneCeilingForAllConnections)
{
    net.postsReadEvents = true;
    constexpr uint32_t kPayload = 65532;
    constexpr int kPumps = 12;
    const auto numbered = [](uint32_t n) {
        std::string p(kPayload, static_cast<char>('a' + n % 26));
        p.replace(0, 4, LengthWord(n));
        return p;
    };
    struct Fast {
        NetworkHandleRecord* r = nullptr;
        uintptr_t socket = 0;
        uint32_t made = 0;
        uint32_t taken = 0;
        bool sending = true;
    };
    for (const int count : {10, 100, 1000}) {
        SCOPED_TRACE(testing::Message() << count << " fast peers");
        // Each held by its socket's stream too, which the shut-down may still ask after a failure.
        std::vector<std::shared_ptr<Fast>> fast;
        for (int i = 0; i < count; ++i) {
            auto f = std::make_shared<Fast>();
            f->r = Accept(&f->socket);
            net.sockets[f->socket].stream = [f, numbered] { return f->sending ? Frame(numbered(f->made++)) : ""; };
            fast.push_back(f);
        }
        // Whatever ends the case, the peers stop, so that the shut-down has an end to take.
        struct StopAtTheEnd {
            std::vector<std::shared_ptr<Fast>>* fast;
            ~StopAtTheEnd()
            {
                for (const std::shared_ptr<Fast>& f : *fast) {
                    f->sending = false;
                }
            }
        } stop{&fast};
        uintptr_t slowSocket = 0;
        NetworkHandleRecord* slow = Accept(&slowSocket);
        const int64_t records = BytesBesideTheStage();
        // Each fast peer's first bytes post its first read event.
        for (const std::shared_ptr<Fast>& f : fast) {
            net.Arrive(f->socket, Frame(numbered(f->made++)));
        }
        const uint32_t share = std::max(kReceiveFloor, kRoundReceiveBytes / static_cast<uint32_t>(count));
        const uint32_t ask = std::max(share, kFirstReceiveBudget);
        uint64_t mostBytes = 0;
        int64_t mostHeld = 0;
        uint32_t slowSent = 0;
        std::vector<uint64_t> before(fast.size());
        const auto takeWholeFrames = [&] {
            for (const std::shared_ptr<Fast>& f : fast) {
                for (; f->r->readableBytes >= kPayload; ++f->taken) {
                    std::string frame(kPayload, '\0');
                    ASSERT_EQ(ReadRingBuffer(&f->r->receiveRing, frame.data(), kPayload, 0), 0);
                    f->r->readableBytes -= kPayload;
                    ASSERT_TRUE(frame == numbered(f->taken)) << f->taken;
                }
            }
        };
        for (int pump = 0; pump < kPumps; ++pump) {
            SCOPED_TRACE(testing::Message() << "pump " << pump);
            const bool slowSends = pump % 3 == 1;
            if (slowSends) {
                char payload[9];
                std::snprintf(payload, sizeof(payload), "slow%04u", slowSent++);
                net.Arrive(slowSocket, Frame(payload));
            }
            for (size_t i = 0; i < fast.size(); ++i) {
                before[i] = net.sockets[fast[i]->socket].received;
            }
            const uint64_t bytes = net.received;
            const int receives = net.receives;
            EXPECT_EQ(PumpNetworkMessages(1), 0);
            const uint64_t took = net.received - bytes;
            mostBytes = std::max(mostBytes, took);
            ASSERT_LE(took,
                      kRoundReceiveBytes + uint64_t{kReceiveFloor} * static_cast<uint32_t>(net.receives - receives));
            if (pump >= kPumps - 4) {
                EXPECT_GE(took, kRoundReceiveBytes / 2) << "the ceiling is used";
            }
            EXPECT_EQ(slow->readableBytes, slowSends ? 8u : 0u) << "the slow peer's frame is read in the first pump";
            // One read event each; the one whose second read event ends the pass has two.
            for (size_t i = 0; i < fast.size(); ++i) {
                const uint64_t own = net.sockets[fast[i]->socket].received - before[i];
                ASSERT_LE(own, pump == 0 ? 3 * uint64_t{kFirstReceiveBudget} : 2 * uint64_t{share}) << "peer " << i;
                const RingBuffer& ring = fast[i]->r->receiveRing;
                ASSERT_LE(ring.size, 2 * (int64_t{ring.held} * 3 / 2 + ask + 1000)) << "peer " << i;
            }
            EXPECT_LE(g_network.stageSize, kRoundReceiveBytes);
            mostHeld = std::max(mostHeld, BytesBesideTheStage() + int64_t{g_network.stageSize} - records);
            takeWholeFrames();
            std::string taken(slow->readableBytes, '\0');
            ASSERT_EQ(ReadRingBuffer(&slow->receiveRing, taken.data(), static_cast<int32_t>(taken.size()), 0), 0);
            slow->readableBytes = 0;
        }
        std::printf("%d fast peers beside a slow one: %.1f MB in the largest pump, the library held %.1f MB at most\n",
                    count, static_cast<double>(mostBytes) / (1 << 20), static_cast<double>(mostHeld) / (1 << 20));
        // The peers stop; what they sent comes and is taken.
        for (const std::shared_ptr<Fast>& f : fast) {
            f->sending = false;
        }
        for (int pump = 0; pump < 100 && !net.posted.empty(); ++pump) {
            EXPECT_EQ(PumpNetworkMessages(1), 0);
            takeWholeFrames();
        }
        ASSERT_TRUE(net.posted.empty());
        for (const std::shared_ptr<Fast>& f : fast) {
            ASSERT_EQ(f->taken, f->made);
            ASSERT_EQ(f->r->receiveRing.held, 0);
        }
        EXPECT_EQ(PumpNetworkMessages(1), 0);
        EXPECT_EQ(PumpNetworkMessages(1), 0);
        for (const std::shared_ptr<Fast>& f : fast) {
            ASSERT_EQ(f->r->receiveRing.data, nullptr) << "a drained ring is given back";
        }
        EXPECT_EQ(g_network.stage, nullptr) << "the stage is given back";
        EXPECT_EQ(BytesBesideTheStage(), records + slow->receiveRing.size) << "a small ring stays";
        for (const std::shared_ptr<Fast>& f : fast) {
            EXPECT_EQ(DrainAndCloseConnection(f->r->node.handle), 0);
        }
        EXPECT_EQ(DrainAndCloseConnection(slow->node.handle), 0);
    }
    EXPECT_EQ(log, L"");
}

// Many connections at once, each sent frames of sizes from empty to 16 MB, among them lengths
// at the edges of what a receive asks for (the floor, the stage on the stack, the first budget
// and its doublings, the ceiling), in pieces of random sizes that arrive between pumps, length
// words cut wherever the pieces and the receives cut them; the application takes frames at
// random times. Every frame arrives once, whole and in order, on its own connection although
// their receives share one stage, and no pump takes more than the ceiling and, beyond it, the
// floor a receive.
TEST_F(ConnectionTest, RandomPiecesOfManyConnectionsArriveOnceAndInOrder)
{
    net.postsReadEvents = true;
    constexpr int kConnections = 64;
    std::vector<uint32_t> edges = {1, 2, 3, 4, 5};
    for (uint32_t receive : {kReceiveFloor, 4096u, kFirstReceiveBudget, 2 * kFirstReceiveBudget,
                             4 * kFirstReceiveBudget, 16 * kFirstReceiveBudget}) {
        for (uint32_t payload = receive - 9; payload <= receive + 1; ++payload) {
            edges.push_back(payload);
        }
    }
    // Each frame's payload its own, so that bytes of one in another show.
    const auto appendPayload = [](std::string* out, size_t connection, size_t frame, uint32_t length) {
        const size_t at = out->size();
        out->resize(at + length);
        for (uint32_t i = 0; i < length; ++i) {
            (*out)[at + i] = static_cast<char>(connection * 131 + frame * 31 + i + (i >> 8));
        }
    };
    struct Peer {
        NetworkHandleRecord* r = nullptr;
        uintptr_t socket = 0;
        std::vector<uint32_t> lengths;
        std::string wire;
        size_t sent = 0;
        size_t taken = 0;
    };
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const auto below = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
        std::vector<Peer> peers(kConnections);
        for (size_t c = 0; c < peers.size(); ++c) {
            Peer& p = peers[c];
            p.r = Accept(&p.socket);
            const size_t frames = 1 + below(10);
            for (size_t f = 0; f < frames; ++f) {
                uint32_t length = static_cast<uint32_t>(below(300));
                if (c == 0 && f == 0 && seed == 1) {
                    length = 16u << 20;
                } else if (c == 1 && f == 1 && seed != 1) {
                    length = kRoundReceiveBytes + static_cast<uint32_t>(below(9)) - 4;
                } else if (below(3) == 0) {
                    length = edges[below(edges.size())];
                }
                p.lengths.push_back(length);
                p.wire += LengthWord(length);
                appendPayload(&p.wire, c, f, length);
            }
        }
        const auto take = [&](Peer& p, size_t c) {
            while (p.taken < p.lengths.size() && p.r->readableBytes >= p.lengths[p.taken]) {
                const uint32_t length = p.lengths[p.taken];
                std::string frame(length, '\0');
                ASSERT_EQ(ReadRingBuffer(&p.r->receiveRing, frame.data(), static_cast<int32_t>(length), 0), 0);
                p.r->readableBytes -= length;
                std::string want;
                appendPayload(&want, c, p.taken, length);
                ASSERT_TRUE(frame == want) << "connection " << c << ", frame " << p.taken;
                ++p.taken;
            }
        };
        const auto piece = [&]() -> size_t {
            switch (below(4)) {
            case 0: return 1 + below(7);
            case 1: return 1 + below(300);
            case 2: return edges[below(edges.size())] + below(9);
            default: return 1 + below(4u << 20);
            }
        };
        bool sending = true;
        for (int step = 0; (sending || !net.posted.empty()) && step < 20000; ++step) {
            sending = false;
            for (Peer& p : peers) {
                if (p.sent < p.wire.size() && below(4) == 0) {
                    const size_t n = std::min(piece(), p.wire.size() - p.sent);
                    net.Arrive(p.socket, p.wire.substr(p.sent, n));
                    p.sent += n;
                }
                sending = sending || p.sent < p.wire.size();
            }
            const uint64_t bytes = net.received;
            const int receives = net.receives;
            ASSERT_EQ(PumpNetworkMessages(1), 0);
            ASSERT_LE(net.received - bytes,
                      kRoundReceiveBytes + uint64_t{kReceiveFloor} * static_cast<uint32_t>(net.receives - receives));
            for (size_t c = 0; c < peers.size(); ++c) {
                if (below(2) == 0) {
                    take(peers[c], c);
                }
            }
        }
        for (size_t c = 0; c < peers.size(); ++c) {
            SCOPED_TRACE(testing::Message() << "connection " << c);
            take(peers[c], c);
            EXPECT_EQ(peers[c].taken, peers[c].lengths.size());
            EXPECT_EQ(peers[c].r->readableBytes, 0u);
            EXPECT_EQ(peers[c].r->receiveRing.held, 0);
            EXPECT_EQ(DrainAndCloseConnection(peers[c].r->node.handle), 0);
        }
    }
    EXPECT_EQ(log, L"");
}

// An application that takes none of a fast peer's frames: once its ring holds the most
// untaken frames, the read events leave the peer's bytes in the socket, where they slow the
// peer, and the ring grows no further; once the application takes frames, the next closing pump
// receives again and the read events follow. A peer that closes meanwhile has its close
// reported only once all it sent was read. Every frame comes whole and in order. Unheld, the
// ring grew by a round's ceiling each pump for as long as the peer sent, each growth copying
// all it held.
TEST_F(ConnectionTest, AnApplicationThatTakesNothingHoldsItsPeerBack)
{
    net.postsReadEvents = true;
    constexpr uint32_t kPayload = 65532;
    constexpr uint32_t kFrames = 3 * kMaxUntakenBytes / (kPayload + 4);
    const auto numbered = [](uint32_t n) {
        std::string p(kPayload, static_cast<char>('a' + n % 26));
        p.replace(0, 4, LengthWord(n));
        return p;
    };
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "the peer closes" : "the peer stays");
        uintptr_t peer = 0;
        NetworkHandleRecord* r = Accept(&peer);
        const int32_t handle = r->node.handle;
        FakeSocket& socket = net.sockets[peer];
        uint32_t made = 0;
        if (closes) {
            std::string all;
            for (; made < kFrames; ++made) {
                all += Frame(numbered(made));
            }
            net.Arrive(peer, all);
            net.Leave(peer, false);
        } else {
            socket.stream = [&] { return made < kFrames ? Frame(numbered(made++)) : ""; };
            net.Arrive(peer, Frame(numbered(made++)));
        }
        int lastReceives = 0;
        for (int pump = 0; pump < 40; ++pump) {
            if (pump == 30) {
                lastReceives = socket.receives;
            }
            EXPECT_EQ(PumpNetworkMessages(1), 0);
            ASSERT_TRUE(Live(handle));
            ASSERT_LT(r->readableBytes, kMaxUntakenBytes + kRoundReceiveBytes);
            ASSERT_LE(r->receiveRing.size, 3 * int32_t{kMaxUntakenBytes});
        }
        EXPECT_EQ(socket.receives, lastReceives) << "no receive while the ring holds the most";
        EXPECT_TRUE(!socket.incoming.empty() || socket.stream) << "the rest waits in the socket";
        EXPECT_EQ(r->connected, 1) << "no close before what the peer sent is read";
        uint32_t taken = 0;
        for (int pump = 0; pump < 1000 && Live(handle) && taken < kFrames; ++pump) {
            for (; r->readableBytes >= kPayload; ++taken) {
                std::string frame(kPayload, '\0');
                ASSERT_EQ(ReadRingBuffer(&r->receiveRing, frame.data(), kPayload, 0), 0);
                r->readableBytes -= kPayload;
                ASSERT_TRUE(frame == numbered(taken)) << taken;
            }
            EXPECT_EQ(PumpNetworkMessages(1), 0);
        }
        EXPECT_EQ(taken, kFrames);
        if (closes) {
            EXPECT_EQ(PumpNetworkMessages(1), 0);
            EXPECT_FALSE(Live(handle)) << "the close is reported once all was read";
        } else {
            EXPECT_TRUE(socket.incoming.empty());
            EXPECT_FALSE(socket.stream);
            EXPECT_EQ(DrainAndCloseConnection(handle), 0);
        }
    }
    EXPECT_EQ(log, L"");
}

// A peer that sends and then closes or resets: what its socket still holds when the close
// event comes is read before the close is reported, a receive each closing pump, since no read
// event comes any more (Wine posts none after a reset). The application takes every frame
// between the pumps before the connection goes. The close used to be reported at once, and a
// frame longer than one receive was never completed.
TEST_F(ConnectionTest, APeersBytesAreReadBeforeItsCloseOrResetIsReported)
{
    net.postsReadEvents = true;
    std::string big(4 * kFirstReceiveBudget + 5000, 'b');
    for (size_t i = 0; i < big.size(); i += 4096) {
        big[i] = static_cast<char>(i / 4096);
    }
    std::vector<std::string> small;
    for (int i = 0; i < 3000; ++i) {
        small.push_back("small " + std::to_string(i));
    }
    struct Case {
        std::vector<std::string> payloads;
        bool reset;
    } cases[] = {
        {{"a", "", "bc", std::string(5000, 'x')}, false},
        {{std::string(5000, 'x')}, true},
        {{big, "tail"}, true},
        {{big}, false},
        {small, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.payloads.size() << " frames, " << (c.reset ? "reset" : "closed"));
        uintptr_t peer = 0;
        NetworkHandleRecord* r = Accept(&peer);
        const int32_t handle = r->node.handle;
        std::string stream;
        for (const std::string& p : c.payloads) {
            stream += Frame(p);
        }
        net.Arrive(peer, stream);
        net.Leave(peer, c.reset);
        std::vector<std::string> taken;
        for (int pump = 0; pump < 50 && Live(handle); ++pump) {
            EXPECT_EQ(PumpNetworkMessages(1), 0);
            while (Live(handle) && taken.size() < c.payloads.size() &&
                   r->readableBytes >= c.payloads[taken.size()].size()) {
                std::string p(c.payloads[taken.size()].size(), '\0');
                ASSERT_EQ(ReadRingBuffer(&r->receiveRing, p.data(), static_cast<int32_t>(p.size()), 0), 0);
                r->readableBytes -= static_cast<uint32_t>(p.size());
                taken.push_back(p);
            }
        }
        EXPECT_FALSE(Live(handle)) << "the close is reported and the connection goes";
        EXPECT_TRUE(taken == c.payloads) << taken.size() << " of " << c.payloads.size() << " frames taken";
        EXPECT_TRUE(net.posted.empty());
    }
    EXPECT_EQ(log, L"");
}

// Shut-down waits for the frames in progress and the queued bytes of all its connections
// together for a second at most: 20 peers holding half a frame each took 20 s, one after
// another (8,192, the table's size, would hold the program's end over two hours). Each
// connection still gets its attempt: what was queued for every peer goes out.
TEST_F(ConnectionTest, ShutDownHasOneDeadlineForAllPeers)
{
    std::vector<uintptr_t> peers;
    for (int i = 0; i < 20; ++i) {
        uintptr_t peer = 0;
        NetworkHandleRecord* r = Accept(&peer);
        Deliver(r, LengthWord(10) + "half");
        EXPECT_EQ(Read(r), 1);
        Queue(r, "reply " + std::to_string(i));
        peers.push_back(peer);
    }
    const uint32_t clock = net.clock;
    EXPECT_EQ(ShutDownNetwork(), 0);
    EXPECT_GE(net.clock - clock, 1000u);
    EXPECT_LT(net.clock - clock, 1300u);
    for (size_t i = 0; i < peers.size(); ++i) {
        EXPECT_EQ(net.sockets[peers[i]].outgoing, Frame("reply " + std::to_string(i)));
        EXPECT_TRUE(net.sockets[peers[i]].closed);
    }
}

FakeNetwork* s_swept = nullptr;  // the stand-in that the failing calls below tell

// Connections whose socket calls fail, once for every call of the socket table that can fail
// and every occurrence of it: peers that send frames in pieces and close, send a frame
// larger than a receive and reset, exchange frames with replies that go out in short sends,
// a dozen more that do as the first ones do at once, and one that stays with half a frame
// until the shut-down; for a few rounds each receive takes only the floor, as beside a full
// table of fast peers, and no pump takes more than the ceiling and, beyond it, the floor a
// receive. WinSock enables a failed
// receive's or accept's event again and brings a write event after a refused send, as the
// stand-in does here. Whatever fails, the frames of every peer reach the application whole and
// in order and its replies reach it; only a failed selection of a peer's events at its accept
// costs that peer, refused with its line. A failed accept says so, and the peer comes in with
// the next event. Everything is closed and every block given back.
TEST_F(ConnectionTest, EverySocketCallThatFailsCostsOnlyWhatItConcerns)
{
    const std::string big(2 * kFirstReceiveBudget + 20000, 'B');
    struct Peer {
        std::vector<std::string> frames;  // what it sends
        size_t piece;                     // bytes that arrive a step
        int leaves;                       // 0 stays, 1 closes, 2 resets once all arrived
        bool replies;                     // each frame taken is answered
    };
    std::vector<Peer> peers = {
        {{"a0", "", "a22", "a333", "a4444", "a5"}, 7, 1, false},
        {{big, "tail"}, big.size() + 12, 2, false},
        {{"c0", "c11", "c222", "c3333"}, 9, 0, true},
    };
    // Many more, in pieces of their own: answered ones that stay, and others that close or reset.
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        peers.push_back({{"m" + n, "", std::string(300 + static_cast<size_t>(i), static_cast<char>('m' + i)), "mm" + n},
                         static_cast<size_t>(20 + 3 * i),
                         i % 2 == 0 ? 0 : 1 + i / 2 % 2,
                         i % 2 == 0});
    }
    peers.push_back({{}, 0, 0, false});
    const std::string half = LengthWord(10) + "half";  // the last peer's, never finished
    ASSERT_EQ(ShutDownNetwork(), 0);                   // each run starts a network of its own
    test::OsFaultSweep<NetworkOsApi> sweep;
    sweep.name = "sockets";
    sweep.inner = CurrentNetworkOsApi();
    sweep.install = SetNetworkOsApi;
    s_swept = &net;
    sweep.calls = {
        test::Failing<&NetworkOsApi::receive>("receive",
                                              [](uintptr_t socket, uint8_t*, int) {
                                                  s_swept->ReceiveFailed(socket);
                                                  return -1;
                                              }),
        test::Failing<&NetworkOsApi::send>("send",
                                           [](uintptr_t socket, const uint8_t*, int) {
                                               s_swept->SendFailed(socket);
                                               return -1;
                                           }),
        test::Failing<&NetworkOsApi::closeSocket>("closeSocket",
                                                  [](uintptr_t socket) {
                                                      s_swept->sockets[socket].closed = true;
                                                      return -1;
                                                  }),
        test::Failing<&NetworkOsApi::accept>("accept",
                                             [](uintptr_t listener, uint8_t*, uint32_t*) {
                                                 s_swept->AcceptFailed(listener);
                                                 return kNetworkNoSocket;
                                             }),
        test::Failing<&NetworkOsApi::selectEvents>("selectEvents",
                                                   [](uintptr_t, void*, uint32_t, uint32_t) { return -1; }),
    };
    sweep.run = [&](const test::OsFault& fault) {
        net = FakeNetwork{};
        net.postsReadEvents = true;
        log.clear();
        StartNetworkWithListener(&net, kListener);
        std::vector<uintptr_t> sockets;
        std::vector<std::string> wire;
        for (const Peer& p : peers) {
            sockets.push_back(net.Connect());
            net.posted.emplace_back(kNetworkEventAccept, kListener);
            wire.emplace_back();
            for (const std::string& f : p.frames) {
                wire.back() += Frame(f);
            }
        }
        net.Arrive(sockets.back(), half);
        std::vector<std::vector<std::string>> taken(peers.size());
        std::vector<std::string> replies(peers.size());
        std::vector<bool> accepted(peers.size());
        std::vector<size_t> sent(peers.size());
        for (int step = 0; step < 40; ++step) {
            for (size_t i = 0; i < peers.size(); ++i) {
                FakeSocket& socket = net.sockets[sockets[i]];
                socket.sendRoom = step < 30 ? 5 : -1;  // short sends, then all it takes
                if (sent[i] < wire[i].size()) {
                    const size_t n = std::min(peers[i].piece, wire[i].size() - sent[i]);
                    net.Arrive(sockets[i], wire[i].substr(sent[i], n));
                    sent[i] += n;
                    if (sent[i] == wire[i].size() && peers[i].leaves != 0) {
                        net.Leave(sockets[i], peers[i].leaves == 2);
                    }
                }
            }
            net.WriteEvents();
            // For a few rounds the ceiling is shared as a full table of fast peers would leave
            // it: each receive takes the floor.
            const bool full = step >= 8 && step < 14;
            if (full) {
                g_network.hungry = kNetworkConnectionSlots;
            }
            const uint64_t bytes = net.received;
            const int receives = net.receives;
            EXPECT_EQ(PumpNetworkMessages(1), 0);
            EXPECT_LE(net.received - bytes,
                      (full ? 0 : kRoundReceiveBytes) +
                          uint64_t{kReceiveFloor} * static_cast<uint32_t>(net.receives - receives));
            // The application takes each frame that came whole, and answers some.
            for (HandleChainNode* node = g_network.head.next; node != &g_network.tail; node = node->next) {
                auto* r = static_cast<NetworkHandleRecord*>(node->data);
                const size_t i = static_cast<size_t>(std::find(sockets.begin(), sockets.end(), r->socket) -
                                                     sockets.begin());
                if (i == sockets.size()) {
                    continue;  // the listener
                }
                accepted[i] = true;
                while (taken[i].size() < peers[i].frames.size() &&
                       r->readableBytes >= peers[i].frames[taken[i].size()].size()) {
                    std::string frame(peers[i].frames[taken[i].size()].size(), '\0');
                    ASSERT_EQ(ReadRingBuffer(&r->receiveRing, frame.data(), static_cast<int32_t>(frame.size()), 0), 0);
                    r->readableBytes -= static_cast<uint32_t>(frame.size());
                    taken[i].push_back(frame);
                    if (peers[i].replies) {
                        replies[i] += "re " + frame;
                        Queue(r, "re " + frame);
                        EXPECT_EQ(SendSocket(node->handle), 0);
                    }
                }
            }
        }
        const std::wstring logged = log;
        EXPECT_EQ(ShutDownNetwork(), 0);
        for (size_t i = 0; i < peers.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "peer " << i);
            EXPECT_TRUE(net.sockets[sockets[i]].closed);
            if (!accepted[i]) {
                EXPECT_STREQ(fault.call, "selectEvents") << "a peer that never came in";
                EXPECT_NE(log.find(L"WSAAsyncSelectのエラー in AcceptNetWork"), std::wstring::npos);
                continue;
            }
            EXPECT_TRUE(taken[i] == peers[i].frames) << taken[i].size() << " of " << peers[i].frames.size();
            // The replies, in frames of what was queued whenever a frame began.
            std::string out = net.sockets[sockets[i]].outgoing;
            std::string payloads;
            while (out.size() >= 4) {
                const uint32_t n = static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8 |
                                   static_cast<uint8_t>(out[2]) << 16 |
                                   static_cast<uint32_t>(static_cast<uint8_t>(out[3])) << 24;
                ASSERT_LE(size_t{n}, out.size() - 4);
                payloads += out.substr(4, n);
                out.erase(0, 4 + n);
            }
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(payloads, replies[i]);
        }
        if (fault.call == nullptr) {
            EXPECT_EQ(logged, L"");
        } else if (std::string(fault.call) == "accept") {
            EXPECT_NE(logged.find(L"acceptに失敗しました"), std::wstring::npos);
        }
    };
    EXPECT_GT(test::SweepFailingOsCalls(sweep), 40u);
    s_swept = nullptr;
    net = FakeNetwork{};
    StartNetworkWithListener(&net, kListener);
}

// A length word above the cap is an error of that connection alone: no memory is reserved for
// it, the next closing pump frees it, and the other connection goes on.
TEST_F(ConnectionTest, HostileLengthWordsCloseOnlyTheirOwnConnection)
{
    NetworkHandleRecord* good = Accept();
    const int32_t goodHandle = good->node.handle;
    for (uint32_t length :
         {kMaxNetworkFrameBytes + 1, 0x20000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        log.clear();
        const int64_t start = BytesBesideTheStage();
        NetworkHandleRecord* hostile = Accept();
        const int32_t handle = hostile->node.handle;
        Deliver(hostile, LengthWord(length) + "payload");
        EXPECT_EQ(RecvSocket(handle), -1);
        EXPECT_EQ(hostile->error, 1);
        EXPECT_EQ(hostile->receiveRing.data, nullptr);
        EXPECT_LT(BytesBesideTheStage() - start, 4096);
        EXPECT_EQ(log, L"受信データのサイズが上限を超えています(データサイズ " + std::to_wstring(length) + L" byte)\n");
        EXPECT_EQ(RecvSocket(handle), -1) << "a connection in error reads nothing more";
        EXPECT_EQ(PumpNetworkMessages(1), 0);
        EXPECT_FALSE(Live(handle));
    }
    ASSERT_TRUE(Live(goodHandle));
    Deliver(good, Frame("fine"));
    EXPECT_EQ(Read(good), 1);
    EXPECT_EQ(Held(good->receiveRing), "fine");
}

// A length at the cap is taken; the peer then goes away mid-frame. The close waits for no
// more from it and frees everything.
TEST_F(ConnectionTest, APeerThatSendsALengthAndLeavesIsClosedInBoundedTime)
{
    uintptr_t peer = 0;
    NetworkHandleRecord* r = Accept(&peer);
    const int32_t handle = r->node.handle;
    Deliver(r, LengthWord(kMaxNetworkFrameBytes) + "abc");
    EXPECT_EQ(Read(r), 1);
    EXPECT_EQ(r->error, 0);
    EXPECT_EQ(r->receiveLeft, kMaxNetworkFrameBytes - 3);
    net.sockets[peer].peerClosed = true;
    EXPECT_EQ(DispatchSocketEvent(kNetworkEventClose, static_cast<uint32_t>(peer)), 1);
    const uint32_t clock = net.clock;
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_FALSE(Live(handle));
    EXPECT_LT(net.clock - clock, 100u) << "no wait for a frame whose peer has gone";
}

// Peers that announce the longest frame and send little of it: what the library holds for
// them grows with what they sent, not with what they announced. A length word alone holds a
// few KB (the table has room for 8,192 such peers); then the ring's own growth may leave room
// for half of what it holds again, and the frame up to as much as has arrived ahead.
TEST_F(ConnectionTest, MemoryForAFrameGrowsWithWhatArrived)
{
    net.postsReadEvents = true;
    std::vector<NetworkHandleRecord*> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(Accept());
    }
    const int64_t start = BytesBesideTheStage();
    uint32_t arrived = 0;
    bool first = true;
    for (uint32_t piece : {0u, 1u, 3u, 70000u, 300000u}) {
        SCOPED_TRACE(piece);
        for (NetworkHandleRecord* r : peers) {
            Deliver(r, (first ? LengthWord(kMaxNetworkFrameBytes) : "") + std::string(piece, 'p'));
        }
        Settle();
        first = false;
        arrived += piece;
        for (NetworkHandleRecord* r : peers) {
            EXPECT_EQ(r->receiveLeft, kMaxNetworkFrameBytes - arrived);
            EXPECT_EQ(r->receiveRing.held, static_cast<int32_t>(arrived));
        }
        const int64_t bound = int64_t{8} * (int64_t{arrived} * 5 / 2 + 8192);
        EXPECT_LE(BytesBesideTheStage() - start, bound);
    }
    EXPECT_EQ(log, L"");
}

// The bytes of incomplete frames over all connections have one cap, twice the longest frame:
// two peers each one byte short of the longest frame are within it; a third whose bytes take
// the total past it loses its own connection with one line, and the other two finish.
TEST_F(ConnectionTest, IncompleteFramesHaveOneCapOverAllConnections)
{
    net.postsReadEvents = true;
    NetworkHandleRecord* a = Accept();
    NetworkHandleRecord* b = Accept();
    const std::string chunk(1u << 20, 'c');
    for (NetworkHandleRecord* r : {a, b}) {
        Deliver(r, LengthWord(kMaxNetworkFrameBytes));
        for (uint32_t sent = 0; sent < kMaxNetworkFrameBytes - 1; sent += static_cast<uint32_t>(chunk.size())) {
            Deliver(r, chunk.substr(0, std::min<size_t>(chunk.size(), kMaxNetworkFrameBytes - 1 - sent)));
            Settle();
        }
        ASSERT_EQ(r->receiveLeft, 1u);
    }
    EXPECT_EQ(log, L"");

    uintptr_t peer = 0;
    NetworkHandleRecord* c = Accept(&peer);
    const int32_t handle = c->node.handle;
    Deliver(c, Frame("whole") + LengthWord(10) + "abc");
    EXPECT_EQ(RecvSocket(handle), -1);
    EXPECT_EQ(log, L"受信途中のデータの合計が上限(134217728 byte)を超えたので接続を閉じます(データサイズ 10 byte)\n");
    EXPECT_EQ(c->error, 1);
    EXPECT_EQ(Held(c->receiveRing), "whole") << "the frame that came whole stays; the cut one goes";
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_FALSE(Live(handle));
    EXPECT_TRUE(net.sockets[peer].closed);

    for (NetworkHandleRecord* r : {a, b}) {
        Deliver(r, "!");
        EXPECT_EQ(Read(r), 1);
        EXPECT_EQ(r->readableBytes, kMaxNetworkFrameBytes);
        EXPECT_EQ(r->receiveRing.data[(r->receiveRing.writePos + r->receiveRing.size - 1) % r->receiveRing.size], '!');
    }
    // With those complete, a new peer's frame in part is held again.
    NetworkHandleRecord* d = Accept();
    Deliver(d, LengthWord(10) + "abc");
    EXPECT_EQ(Read(d), 1);
    EXPECT_EQ(d->error, 0);
    EXPECT_EQ(d->receiveLeft, 7u);
    EXPECT_EQ(log, L"受信途中のデータの合計が上限(134217728 byte)を超えたので接続を閉じます(データサイズ 10 byte)\n");
}

// A connected peer that stops mid-frame is waited for a second at most, then closed.
TEST_F(ConnectionTest, AQuietPeersFrameIsWaitedForASecondAtMost)
{
    NetworkHandleRecord* r = Accept();
    const int32_t handle = r->node.handle;
    Deliver(r, LengthWord(6) + "abc");
    EXPECT_EQ(Read(r), 1);
    const uint32_t clock = net.clock;
    EXPECT_EQ(DrainAndCloseConnection(handle), 0);
    EXPECT_FALSE(Live(handle));
    EXPECT_GE(net.clock - clock, 1000u);
    EXPECT_LT(net.clock - clock, 1100u);
}

TEST_F(ConnectionTest, CloseDrainsTheFrameInProgressAndThePendingSend)
{
    uintptr_t peer = 0;
    NetworkHandleRecord* r = Accept(&peer);
    FakeSocket& s = net.sockets[peer];
    Deliver(r, LengthWord(6) + "abc");
    EXPECT_EQ(Read(r), 1);
    Queue(r, "out");
    s.sendRoom = 0;
    // The rest of the frame comes, and the peer's side takes bytes again, during the close.
    net.script.push_back([&] {
        s.incoming += "def";
        s.sendRoom = -1;
    });
    EXPECT_EQ(DrainAndCloseConnection(r->node.handle), 0);
    EXPECT_TRUE(s.incoming.empty());
    EXPECT_EQ(s.outgoing, Frame("out"));
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(s.events, 0u) << "notifications ended before the socket closed";
}

// Read events that the window dispatches while a receive pumps: another connection's is
// served at once; the receiving connection's own is refused, and the receive's own read
// enables the next, so nothing that came is left without an event.
TEST_F(ConnectionTest, ReadEventsDuringAReceiveAreNotLost)
{
    net.postsReadEvents = true;
    NetworkHandleRecord* a = Accept();
    NetworkHandleRecord* b = Accept();
    const std::string large(20000, 'L');  // several steps of a's
    // The pump at the start of a's receive finds a's read event, then b's.
    Deliver(a, LengthWord(8) + "1234");
    net.script.push_back([&] {
        Deliver(b, Frame("for b"));
        Deliver(a, "5678" + Frame(large) + Frame("next"));
    });
    EXPECT_EQ(RecvSocket(a->node.handle), 0);
    EXPECT_EQ(Held(b->receiveRing), "for b");
    EXPECT_EQ(a->receiving, 0u);
    EXPECT_EQ(b->receiving, 0u);
    Settle();
    EXPECT_EQ(Held(a->receiveRing), "12345678" + large + "next");
    EXPECT_EQ(a->readableBytes, 12u + large.size());
}

// A flood of peers whose events were all queued before the pump looked: each accept, receive
// and send is handled on its own, never inside another's handling, however many peers wait.
// Nested, every waiting peer would take one more level of the thread's stack. What each peer
// sent arrives in order, and what was queued for it goes out.
TEST_F(ConnectionTest, AFloodOfPeersIsServedOneEventAtATime)
{
    const auto flood = [&](uint32_t event, const std::vector<uintptr_t>& sockets) {
        net.maxDispatchDepth = 0;
        for (uintptr_t s : sockets) {
            net.posted.emplace_back(event, s);
        }
        EXPECT_EQ(PumpNetworkMessages(1), 0);
        EXPECT_TRUE(net.posted.empty());
        EXPECT_EQ(net.maxDispatchDepth, 1) << "events handled inside another's handling";
    };
    for (size_t peers : {size_t{2}, size_t{50}, size_t{1000}}) {
        SCOPED_TRACE(peers);
        std::vector<uintptr_t> sockets;
        for (size_t i = 0; i < peers; ++i) {
            sockets.push_back(net.Connect());
        }
        flood(kNetworkEventAccept, std::vector<uintptr_t>(peers, kListener));
        ASSERT_TRUE(net.waiting.empty());
        // The chain runs from the newest connection: the last peer's.
        std::vector<NetworkHandleRecord*> records;
        for (HandleChainNode* node = g_network.head.next; records.size() < peers; node = node->next) {
            records.insert(records.begin(), static_cast<NetworkHandleRecord*>(node->data));
        }
        for (size_t i = 0; i < peers; ++i) {
            ASSERT_EQ(records[i]->socket, sockets[i]);
            Deliver(records[i], Frame("first " + std::to_string(i)) + Frame("second " + std::to_string(i)));
            Queue(records[i], "reply " + std::to_string(i));
        }
        flood(kNetworkEventRead, sockets);
        flood(kNetworkEventWrite, sockets);
        for (size_t i = 0; i < peers; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(Held(records[i]->receiveRing), "first " + n + "second " + n);
            EXPECT_EQ(records[i]->readableBytes, 13 + 2 * n.size());
            EXPECT_EQ(net.sockets[sockets[i]].outgoing, Frame("reply " + n));
        }
    }
    EXPECT_EQ(log, L"");
}

// One peer that keeps sending, beside a thousand that send a frame each while it streams.
// Each pump call does a bounded amount of work, whatever the stream: each connection's read
// event is handled once, the streamer's twice at most. The others are served in the first
// pump after their frames came; no more than one read event waits for any connection; the
// stream's frames arrive whole and in order, and its ring stays small while the application
// takes them between pumps. The stream is long but has an end, so that a pump that reads
// until a socket is drained ends too, and fails here.
TEST_F(ConnectionTest, AStreamingPeerTakesItsTurnAndEveryPumpReturns)
{
    net.postsReadEvents = true;
    constexpr int kOthers = 1000;
    constexpr uint32_t kStreamBytes = 8u << 20;
    for (const uint32_t payload : {0u, 16u}) {
        SCOPED_TRACE(payload);
        uintptr_t streamer = 0;
        NetworkHandleRecord* s = Accept(&streamer);
        std::vector<NetworkHandleRecord*> others;
        for (int i = 0; i < kOthers; ++i) {
            others.push_back(Accept());
        }
        const uint32_t frames = kStreamBytes / (4 + payload);
        uint32_t sent = 0;
        // Frames numbered by their first four payload bytes.
        const auto numbered = [payload](uint32_t n) {
            return payload == 0 ? Frame("") : Frame(LengthWord(n) + std::string(payload - 4, 's'));
        };
        net.sockets[streamer].stream = [&] {
            std::string more;
            for (int k = 0; k < 512 && sent < frames; ++k) {
                more += numbered(sent++);
            }
            return more;
        };
        uint32_t taken = 0;  // the stream's frames the application took, in order
        const auto pump = [&] {
            const int work = net.receives;
            const int streamWork = net.sockets[streamer].receives;
            EXPECT_EQ(PumpNetworkMessages(1), 0);
            EXPECT_LE(net.sockets[streamer].receives - streamWork, 2);
            EXPECT_LE(net.receives - work, kOthers + 2);
            EXPECT_LE(std::count(net.posted.begin(), net.posted.end(),
                                 std::pair<uint32_t, uintptr_t>{kNetworkEventRead, streamer}),
                      1);
            EXPECT_LE(net.mostPosted, size_t{kOthers + 1}) << "one read event at most for each connection";
            for (; s->readableBytes >= payload && payload != 0; ++taken) {
                std::string frame(payload, '\0');
                ASSERT_EQ(ReadRingBuffer(&s->receiveRing, frame.data(), static_cast<int32_t>(payload), 0), 0);
                s->readableBytes -= payload;
                ASSERT_EQ(frame, numbered(taken).substr(4));
            }
        };
        net.Arrive(streamer, numbered(sent++));
        pump();
        pump();
        for (size_t i = 0; i < others.size(); ++i) {
            Deliver(others[i], Frame("peer " + std::to_string(i)));
        }
        pump();
        ASSERT_TRUE(net.sockets[streamer].stream) << "the stream goes on";
        for (size_t i = 0; i < others.size(); ++i) {
            ASSERT_EQ(Held(others[i]->receiveRing), "peer " + std::to_string(i));
        }
        for (int i = 0; i < 10000 && !net.posted.empty(); ++i) {
            pump();
        }
        EXPECT_TRUE(net.posted.empty());
        EXPECT_FALSE(net.sockets[streamer].stream) << "the whole stream came";
        EXPECT_TRUE(net.sockets[streamer].incoming.empty());
        EXPECT_EQ(s->receiveLeft, 0u);
        EXPECT_EQ(s->error, 0);
        EXPECT_EQ(taken, payload == 0 ? 0u : frames);
        EXPECT_LE(s->receiveRing.size, 3 * static_cast<int32_t>(s->receiveBudget));
        EXPECT_EQ(DrainAndCloseConnection(s->node.handle), 0);
        for (NetworkHandleRecord* r : others) {
            EXPECT_EQ(DrainAndCloseConnection(r->node.handle), 0);
        }
    }
    EXPECT_EQ(log, L"");
}

// Accept events come again while peers wait (and fail, for a peer gone before its accept):
// a pump takes as many as the table has slots, and leaves the rest for the next.
TEST_F(ConnectionTest, AcceptEventsEndAPumpAtTheTablesSize)
{
    for (int i = 0; i < kNetworkConnectionSlots + 100; ++i) {
        net.posted.emplace_back(kNetworkEventAccept, kListener);
    }
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_EQ(net.posted.size(), 100u);
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_TRUE(net.posted.empty());
}

// A closing pump that runs inside a receive (an application's own message loop, say) leaves
// the receiving connection alone; the next closing pump frees it.
TEST_F(ConnectionTest, AConnectionIsNotFreedUnderItsOwnReceive)
{
    uintptr_t peer = 0;
    NetworkHandleRecord* r = Accept(&peer);
    const int32_t handle = r->node.handle;
    Deliver(r, LengthWord(8) + "1234");
    net.script.push_back([&] {  // the pump at the start of the receive
        Deliver(r, "5678");
        Read(r);
        net.sockets[peer].peerClosed = true;
        DispatchSocketEvent(kNetworkEventClose, static_cast<uint32_t>(peer));
        EXPECT_EQ(PumpNetworkMessages(1), 0);
        EXPECT_EQ(DrainAndCloseConnection(handle), -1);
        EXPECT_TRUE(Live(handle));
    });
    EXPECT_EQ(RecvSocket(handle), 0);
    EXPECT_EQ(r->readableBytes, 8u);
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_FALSE(Live(handle));
}

// The closing walk's drains pump messages whose handlers close other records (the walk's
// next node among them), try to close the record being drained, and pump with 1 again.
TEST_F(ConnectionTest, TheClosingWalkSurvivesRecordsClosedUnderIt)
{
    std::vector<int32_t> handles;
    std::vector<uintptr_t> peers;
    for (int i = 0; i < 4; ++i) {
        uintptr_t peer = 0;
        handles.push_back(Accept(&peer)->node.handle);
        peers.push_back(peer);
    }
    // Newest first in the chain: the walk drains handles[3] first; handles[2] is its next.
    for (int i = 1; i < 4; ++i) {
        DispatchSocketEvent(kNetworkEventClose, static_cast<uint32_t>(peers[static_cast<size_t>(i)]));
    }
    int refused = 0;
    net.script.push_back([&] {
        refused += DrainAndCloseConnection(handles[3]) == -1;
        EXPECT_EQ(DrainAndCloseConnection(handles[2]), 0);
        EXPECT_EQ(PumpNetworkMessages(1), 0);
        EXPECT_EQ(DrainAndCloseConnection(handles[0]), 0) << "a live one, closed by its application";
    });
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_EQ(refused, 1) << "the record being drained is not closed twice";
    for (int32_t handle : handles) {
        EXPECT_FALSE(Live(handle));
    }
    EXPECT_EQ(NetworkTable()->liveCount, 1);
}

// A peer whose last frame and close come in a message that another connection's drain pumps
// is closed by the next closing pump, not by the walk under way: the application takes the
// frame in between. Closed by that walk, the frame went with the record.
TEST_F(ConnectionTest, APeerThatGoesDuringAClosingWalkIsClosedByTheNext)
{
    uintptr_t a = 0;
    uintptr_t b = 0;
    Accept(&a);
    NetworkHandleRecord* rb = Accept(&b);
    const int32_t handle = rb->node.handle;
    net.sockets[a].peerClosed = true;
    EXPECT_EQ(DispatchSocketEvent(kNetworkEventClose, static_cast<uint32_t>(a)), 1);
    net.script.push_back([&] {  // the pump of a's drain
        net.sockets[b].peerClosed = true;
        Deliver(rb, Frame("last"));
        EXPECT_EQ(Read(rb), 1);
        EXPECT_EQ(DispatchSocketEvent(kNetworkEventClose, static_cast<uint32_t>(b)), 1);
    });
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    ASSERT_TRUE(Live(handle));
    EXPECT_EQ(rb->connected, 0);
    EXPECT_EQ(Held(rb->receiveRing), "last");
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_FALSE(Live(handle));
    EXPECT_EQ(NetworkTable()->liveCount, 1);
}

// Shut-down's drains pump messages; a connection accepted among them takes the first free
// slot, which the walk has passed. Shut-down closes it too.
TEST_F(ConnectionTest, ShutDownClosesAConnectionAcceptedDuringItsWalk)
{
    NetworkHandleRecord* first = Accept();
    uintptr_t peer = 0;
    Accept(&peer);
    ASSERT_EQ(DrainAndCloseConnection(first->node.handle), 0);  // slot 0 is free again
    uintptr_t late = 0;
    net.script.push_back([&] {  // the pump of the first drain, in slot 1
        late = net.Connect();
        ASSERT_EQ(DispatchSocketEvent(kNetworkEventAccept, kListener), 1);
        EXPECT_EQ(HandleSlotOf(g_network.head.next->handle), 0);
    });
    EXPECT_EQ(ShutDownNetwork(), 0);
    EXPECT_EQ(NetworkTable()->liveCount, 0);
    EXPECT_TRUE(net.sockets[peer].closed);
    EXPECT_TRUE(net.sockets[late].closed);
    EXPECT_TRUE(net.sockets[kListener].closed);
}

}  // namespace
