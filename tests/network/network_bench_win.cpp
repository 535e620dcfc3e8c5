// Frames through SendSocket and RecvSocket on WinSock's loopback, beside plain blocking send
// and recv of the same bytes (the floor), for 64-byte and 64 KB frames. Both ends of one
// loopback connection are library connections, brought in through the accept event; their
// socket events arrive as window messages, as in a program. Then a connection served at a
// frame loop's pace, the network pumped every 16 ms, taking frames of 64 bytes, 4 KB and
// 64 KB from a peer that sends as fast as its socket takes them, beside a plain WinSock loop
// that reads until its socket would block every 16 ms from such a peer (the anchor). Last, 10,
// 100 and 1,000 peers that send 64 KB frames as fast as they can beside one that sends an
// 8-byte frame now and then, served every 16 ms: the longest pump, the slow peer's longest
// wait and the private bytes, beside a plain WinSock loop over the same peers that reads each
// socket until it would block or has taken its share of the same ceiling (the anchor).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/core/core.h"
#include "quarn/network/network.h"
#include "quarn/network/network_os.h"
#include "quarn/quarn.h"
#include "tests/bench_ratio.h"
#include "tests/network/loopback.h"
#include "tests/network/frame_bytes.h"
#include "tests/network/private_bytes.h"

namespace {

double Seconds()
{
    static LARGE_INTEGER frequency{};
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Frames per second of one transfer function, the median of five runs of at least 0.3 s each,
// after one run to warm up. A transfer that fails gives 0.
template <typename Transfer>
double FramesPerSecond(Transfer transfer)
{
    std::vector<double> rates;
    for (int run = 0; run < 6; ++run) {
        long frames = 0;
        const double start = Seconds();
        double elapsed = 0.0;
        do {
            for (int i = 0; i < 16; ++i, ++frames) {
                if (!transfer()) {
                    return 0.0;
                }
            }
            elapsed = Seconds() - start;
        } while (elapsed < 0.3);
        if (run > 0) {
            rates.push_back(static_cast<double>(frames) / elapsed);
        }
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

// The accept of the network's listener hands out the waiting client socket first, so that
// the client end of a loopback connection becomes a library connection as well.
SOCKET s_adopt = INVALID_SOCKET;

uintptr_t AcceptOrAdopt(uintptr_t listener, uint8_t address[4], uint32_t* port)
{
    if (s_adopt != INVALID_SOCKET) {
        const SOCKET s = s_adopt;
        s_adopt = INVALID_SOCKET;
        std::memset(address, 0, 4);
        *port = 0;
        return s;
    }
    return SystemNetworkOsApi()->accept(listener, address, port);
}

// The system's calls with that accept.
const NetworkOsApi* AdoptingCalls()
{
    static const NetworkOsApi calls = [] {
        NetworkOsApi adopting = *SystemNetworkOsApi();
        adopting.accept = AcceptOrAdopt;
        return adopting;
    }();
    return &calls;
}

// Two library connections, the ends of one loopback connection.
struct LibraryPair {
    loopback::Network network;
    NetworkHandleRecord* sender = nullptr;
    NetworkHandleRecord* receiver = nullptr;

    bool Start()
    {
        if (network.Start() != 0) {
            return false;
        }
        const SOCKET client = network.Connect();
        if (client == INVALID_SOCKET) {
            return false;
        }
        receiver = loopback::WaitForAccept();
        SetNetworkOsApi(AdoptingCalls());
        s_adopt = client;
        if (AcceptNetWork() != 1) {
            return false;
        }
        sender = static_cast<NetworkHandleRecord*>(g_network.head.next->data);
        return receiver != nullptr && sender->socket == client;
    }
    ~LibraryPair()
    {
        network.End();
        SetNetworkOsApi(nullptr);
    }
};

// One frame queued on the sender and taken out of the receiver's ring; the write and read
// events (and the calls here, for what the events leave) move it.
double Library(int32_t size)
{
    LibraryPair pair;
    if (!pair.Start()) {
        std::printf("the loopback connections could not be made\n");
        return 0.0;
    }
    std::vector<uint8_t> payload(static_cast<size_t>(size), 0x5A);
    std::vector<uint8_t> sink(static_cast<size_t>(size));
    return FramesPerSecond([&] {
        PutBytesInRing(&pair.sender->sendRing, payload.data(), size);
        // Bounded: a frame that makes no way in this many rounds is an error.
        for (int rounds = 0; pair.receiver->readableBytes < static_cast<uint32_t>(size); ++rounds) {
            if (rounds == 100000) {
                return false;
            }
            SendSocket(pair.sender->node.handle);
            RecvSocket(pair.receiver->node.handle);
        }
        if (ReadRingBuffer(&pair.receiver->receiveRing, sink.data(), size, 0) != 0) {
            return false;
        }
        pair.receiver->readableBytes -= static_cast<uint32_t>(size);
        return true;
    });
}

// The same bytes, length word included, by blocking send and recv on a loopback connection of
// its own: sent and taken in turns, so that a frame larger than the socket's buffer goes too.
double Plain(int32_t size)
{
    loopback::Network network;
    double rate = 0.0;
    if (network.Start() == 0) {
        const SOCKET sender = network.Connect();
        SOCKET receiver = accept(network.listener->socket, nullptr, nullptr);
        // The listener's accept events made its sockets non-blocking: this end blocks again.
        WSAAsyncSelect(receiver, static_cast<HWND>(g_network.window), 0, 0);
        u_long blocking = 0;
        ioctlsocket(receiver, FIONBIO, &blocking);
        std::vector<char> frame(static_cast<size_t>(size) + 4, 0x5A);
        std::memcpy(frame.data(), &size, 4);
        std::vector<char> sink(frame.size());
        const int total = static_cast<int>(frame.size());
        const int piece = 16 << 10;
        rate = FramesPerSecond([&] {
            int sent = 0;
            int got = 0;
            while (got < total) {
                if (sent < total) {
                    const int n = send(sender, frame.data() + sent, std::min(piece, total - sent), 0);
                    if (n <= 0) {
                        return false;
                    }
                    sent += n;
                }
                const int n = recv(receiver, sink.data() + got, total - got, 0);
                if (n <= 0) {
                    return false;
                }
                got += n;
            }
            return true;
        });
        closesocket(sender);
        closesocket(receiver);
    }
    network.End();
    return rate;
}

// A peer that sends frames of one size as fast as its blocking socket takes them, on a
// thread of its own, until told to stop.
struct FastPeer {
    SOCKET socket = INVALID_SOCKET;
    std::vector<char> frame;
    volatile LONG stop = 0;
    HANDLE thread = nullptr;

    static DWORD WINAPI Run(LPVOID raw)
    {
        auto* peer = static_cast<FastPeer*>(raw);
        while (peer->stop == 0) {
            if (send(peer->socket, peer->frame.data(), static_cast<int>(peer->frame.size()), 0) <= 0) {
                break;
            }
        }
        return 0;
    }
    void Start(SOCKET s, int32_t size)
    {
        socket = s;
        frame.assign(static_cast<size_t>(size) + 4, 0x5A);
        std::memcpy(frame.data(), &size, 4);
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    // Stops the thread, while the receiver goes on taking what was sent (a send may wait for
    // room), then closes the socket.
    template <typename Serve>
    void End(Serve serve)
    {
        InterlockedExchange(&stop, 1);
        for (int i = 0; i < 1000 && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; ++i) {
            serve();
            Sleep(1);
        }
        closesocket(socket);
        WaitForSingleObject(thread, 3000);
        CloseHandle(thread);
    }
};

constexpr double kPaceSeconds = 0.016;

// Bytes a second served every 16 ms: a quarter of a second to settle (the system's socket
// buffers grow to the pace of the reader), then one second measured.
template <typename Serve>
double PacedBytesPerSecond(Serve serve)
{
    double measured = 0.0;
    double bytes = 0.0;
    for (const double span : {0.25, 1.0}) {
        bytes = 0.0;
        const double start = Seconds();
        double next = start;
        while (Seconds() - start < span) {
            bytes += serve();
            next += kPaceSeconds;
            const double wait = next - Seconds();
            if (wait > 0) {
                Sleep(static_cast<DWORD>(wait * 1000));
            }
        }
        measured = Seconds() - start;
    }
    return bytes / measured;
}

// A library connection fed by a fast peer: each 16 ms the network is pumped and the frames
// that came whole are taken out of the ring. Bytes on the wire, length words included.
double PacedLibrary(int32_t size)
{
    loopback::Network network;
    if (network.Start() != 0) {
        return 0.0;
    }
    const SOCKET client = network.Connect();
    NetworkHandleRecord* r = loopback::WaitForAccept();
    if (client == INVALID_SOCKET || r == nullptr) {
        network.End();
        return 0.0;
    }
    std::vector<uint8_t> sink(1 << 20);
    const auto serve = [&] {
        PumpNetworkMessages(1);
        const uint32_t whole = r->readableBytes / static_cast<uint32_t>(size) * static_cast<uint32_t>(size);
        for (uint32_t left = whole; left > 0;) {
            const auto piece = static_cast<int32_t>(std::min<uint32_t>(left, static_cast<uint32_t>(sink.size())));
            ReadRingBuffer(&r->receiveRing, sink.data(), piece, 0);
            left -= static_cast<uint32_t>(piece);
        }
        r->readableBytes -= whole;
        return static_cast<double>(whole) / size * (size + 4);
    };
    FastPeer peer;
    peer.Start(client, size);
    const double rate = PacedBytesPerSecond(serve);
    peer.End(serve);
    network.End();
    return rate;
}

// A plain non-blocking socket fed by a fast peer: each 16 ms it reads until it would block.
double PacedPlain(int32_t size)
{
    loopback::Network network;
    if (network.Start() != 0) {
        return 0.0;
    }
    const SOCKET client = network.Connect();
    const SOCKET receiver = accept(network.listener->socket, nullptr, nullptr);
    WSAAsyncSelect(receiver, static_cast<HWND>(g_network.window), 0, 0);
    u_long nonBlocking = 1;
    ioctlsocket(receiver, FIONBIO, &nonBlocking);
    std::vector<char> sink(1 << 20);
    const auto serve = [&] {
        double bytes = 0.0;
        for (int n; (n = recv(receiver, sink.data(), static_cast<int>(sink.size()), 0)) > 0;) {
            bytes += n;
        }
        return bytes;
    };
    FastPeer peer;
    peer.Start(client, size);
    const double rate = PacedBytesPerSecond(serve);
    peer.End(serve);
    closesocket(receiver);
    network.End();
    return rate;
}

// Peers that send 64 KB frames as fast as their sockets take them, all from one thread: each
// non-blocking socket is given what it takes of its frame in turn, until told to stop.
struct FastPeers {
    std::vector<SOCKET> sockets;
    std::vector<size_t> at;  // where each stands in the frame
    std::vector<char> frame;
    volatile LONG stop = 0;
    HANDLE thread = nullptr;

    static DWORD WINAPI Run(LPVOID raw)
    {
        auto* peers = static_cast<FastPeers*>(raw);
        while (peers->stop == 0) {
            bool sent = false;
            for (size_t i = 0; i < peers->sockets.size(); ++i) {
                const size_t left = peers->frame.size() - peers->at[i];
                const int n = send(peers->sockets[i], peers->frame.data() + peers->at[i], static_cast<int>(left), 0);
                if (n > 0) {
                    peers->at[i] = (peers->at[i] + static_cast<size_t>(n)) % peers->frame.size();
                    sent = true;
                }
            }
            if (!sent) {
                Sleep(1);
            }
        }
        return 0;
    }
    void Start(const std::vector<SOCKET>& peers)
    {
        sockets = peers;
        at.assign(peers.size(), 0);
        const int32_t size = 64 << 10;
        frame.assign(static_cast<size_t>(size) + 4, 0x5A);
        std::memcpy(frame.data(), &size, 4);
        for (SOCKET s : sockets) {
            u_long nonBlocking = 1;
            ioctlsocket(s, FIONBIO, &nonBlocking);
        }
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    void End()
    {
        InterlockedExchange(&stop, 1);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        for (SOCKET s : sockets) {
            closesocket(s);
        }
    }
};

// One way of serving the peers, measured.
struct ServedPeers {
    bool measured = false;    // the peers came and were served
    double longestMs = 0.0;   // the longest pump (or pass)
    double slowWaitMs = 0.0;  // the slow peer's longest wait from its send to its frame's arrival
    double privateMb = 0.0;   // the process's private bytes at most, above those before the peers came
    double libraryMb = 0.0;   // of them, what the library's allocator held at most
};

// Every 16 ms for a quarter of a second (the sockets' buffers settle) and then 1.5 s measured:
// the slow peer sends an 8-byte frame whenever its last one has come and 100 ms have passed,
// then `serve` takes one pump's work and says whether the slow peer's frame came.
template <typename Serve>
ServedPeers ServeBesideASlowPeer(SOCKET slow, uint64_t privateBefore, int64_t libraryBefore, Serve serve)
{
    ServedPeers served;
    served.measured = true;
    const double start = Seconds();
    double next = start;
    double nextSlow = start;
    double slowSent = 0.0;
    bool slowWaits = false;
    while (Seconds() - start < 1.75) {
        const bool measured = Seconds() - start >= 0.25;
        if (!slowWaits && Seconds() >= nextSlow) {
            const std::string frame = Frame("slowpeer");
            send(slow, frame.data(), static_cast<int>(frame.size()), 0);
            slowSent = Seconds();
            slowWaits = true;
        }
        const double before = Seconds();
        const bool slowCame = serve();
        const double after = Seconds();
        if (measured) {
            served.longestMs = std::max(served.longestMs, (after - before) * 1000);
        }
        if (slowWaits && slowCame) {
            if (measured) {
                served.slowWaitMs = std::max(served.slowWaitMs, (after - slowSent) * 1000);
            }
            slowWaits = false;
            nextSlow = slowSent + 0.1;
        }
        served.privateMb = std::max(served.privateMb,
                                    (static_cast<double>(PrivateBytes()) - static_cast<double>(privateBefore)) / 1e6);
        served.libraryMb = std::max(served.libraryMb,
                                    static_cast<double>(GetAllocatorTotals().totalSize - libraryBefore) / 1e6);
        next += kPaceSeconds;
        const double wait = next - Seconds();
        if (wait > 0) {
            Sleep(static_cast<DWORD>(wait * 1000));
        }
    }
    return served;
}

// Connects a fast peers and a slow one (the last) to the listener; their client sockets, or
// none when one could not connect.
std::vector<SOCKET> ConnectPeers(const loopback::Network& network, int fast)
{
    std::vector<SOCKET> clients;
    for (int i = 0; i <= fast; ++i) {
        const SOCKET c = network.Connect();
        if (c == INVALID_SOCKET) {
            for (SOCKET made : clients) {
                closesocket(made);
            }
            return {};
        }
        clients.push_back(c);
    }
    return clients;
}

// The peers served by library connections: each pump, the frames that came whole are taken
// out of every ring.
ServedPeers PumpedPeers(int fast)
{
    const uint64_t privateBefore = PrivateBytes();
    const int64_t libraryBefore = GetAllocatorTotals().totalSize;
    loopback::Network network;
    if (network.Start(fast + 1) != 0) {
        network.End();
        return {};
    }
    std::vector<SOCKET> clients = ConnectPeers(network, fast);
    if (clients.empty() || !loopback::PumpUntil([fast] { return NetworkTable()->liveCount == fast + 2; }, 600000)) {
        network.End();
        return {};
    }
    // The slow peer's connection, by its port.
    sockaddr_in own{};
    int length = sizeof(own);
    getsockname(clients.back(), reinterpret_cast<sockaddr*>(&own), &length);
    std::vector<NetworkHandleRecord*> records;
    NetworkHandleRecord* slow = nullptr;
    for (HandleChainNode* n = g_network.head.next; n != &g_network.tail; n = n->next) {
        auto* r = static_cast<NetworkHandleRecord*>(n->data);
        if (r == network.listener) {
            continue;
        }
        if (r->peerPort == own.sin_port) {
            slow = r;
        } else {
            records.push_back(r);
        }
    }
    const SOCKET slowClient = clients.back();
    clients.pop_back();
    FastPeers peers;
    peers.Start(clients);
    std::vector<uint8_t> sink(1 << 20);
    const uint32_t frame = 64 << 10;
    const ServedPeers served = ServeBesideASlowPeer(slowClient, privateBefore, libraryBefore, [&] {
        PumpNetworkMessages(1);
        for (NetworkHandleRecord* r : records) {
            for (; r->readableBytes >= frame; r->readableBytes -= frame) {
                ReadRingBuffer(&r->receiveRing, sink.data(), static_cast<int32_t>(frame), 0);
            }
        }
        if (slow == nullptr || slow->readableBytes < 8) {
            return false;
        }
        ReadRingBuffer(&slow->receiveRing, sink.data(), 8, 0);
        slow->readableBytes -= 8;
        return true;
    });
    peers.End();
    closesocket(slowClient);
    network.End();
    return served;
}

// The same peers served by a plain loop of our own: each pass reads every socket until it
// would block or has taken its share of the library's round ceiling.
ServedPeers PlainPeers(int fast)
{
    const uint64_t privateBefore = PrivateBytes();
    const int64_t libraryBefore = GetAllocatorTotals().totalSize;
    loopback::Network network;
    std::vector<SOCKET> clients;
    std::vector<SOCKET> served;
    if (network.Start(fast + 1) == 0) {
        clients = ConnectPeers(network, fast);
    }
    // The listener's accept events made it non-blocking: a peer not yet queued is waited for.
    for (size_t i = 0; i < clients.size(); ++i) {
        SOCKET s = INVALID_SOCKET;
        for (int tries = 0; tries < 60000 && s == INVALID_SOCKET; ++tries) {
            s = accept(network.listener->socket, nullptr, nullptr);
            if (s == INVALID_SOCKET) {
                Sleep(1);
            }
        }
        if (s == INVALID_SOCKET) {
            break;
        }
        WSAAsyncSelect(s, static_cast<HWND>(g_network.window), 0, 0);
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        served.push_back(s);
    }
    ServedPeers result;
    if (!clients.empty() && served.size() == clients.size()) {
        // Accepted in the order they connected: the slow peer's is the last.
        const SOCKET slowClient = clients.back();
        clients.pop_back();
        const SOCKET slow = served.back();
        served.pop_back();
        FastPeers peers;
        peers.Start(clients);
        clients.clear();
        const int share = static_cast<int>(std::max(kReceiveFloor, kRoundReceiveBytes / static_cast<uint32_t>(fast)));
        std::vector<char> sink(static_cast<size_t>(share));
        result = ServeBesideASlowPeer(slowClient, privateBefore, libraryBefore, [&] {
            for (SOCKET s : served) {
                for (int took = 0, n; took < share && (n = recv(s, sink.data(), share - took, 0)) > 0;) {
                    took += n;
                }
            }
            int slowBytes = 0;
            for (int n; (n = recv(slow, sink.data(), static_cast<int>(sink.size()), 0)) > 0;) {
                slowBytes += n;
            }
            return slowBytes > 0;
        });
        peers.End();
        closesocket(slowClient);
        closesocket(slow);
    }
    for (SOCKET s : clients) {
        closesocket(s);
    }
    for (SOCKET s : served) {
        closesocket(s);
    }
    network.End();
    return result;
}

}  // namespace

int main()
{
    EnableLogFile(0);
    std::printf("network frames on WinSock loopback (median of 5 runs)\n");
    for (const int32_t size : {64, 64 << 10}) {
        const double framed = Library(size);
        const double plain = Plain(size);
        std::printf("\nframes of %d bytes\n", static_cast<int>(size));
        std::printf("  %-36s %12.0f frames/s %10.1f MB/s\n", "SendSocket / RecvSocket", framed, framed * size / 1e6);
        std::printf("  %-36s %12.0f frames/s %10.1f MB/s\n", "plain send / recv (the floor)", plain,
                    plain * size / 1e6);
        std::printf("  %-36s %12.2f\n", "library / floor", plain > 0 ? framed / plain : 0.0);
        // Named as the native program (bench_network) names its rows.
        const std::string what = "frames of " + std::to_string(size) + " bytes";
        RecordRatio(what.c_str(), "send/recv", plain > 0 ? framed / plain : 0.0);
    }
    std::printf(
        "\nserved every 16 ms from a peer that sends as fast as it can (1 s after 0.25 s; the median\n"
        "of three runs of each, taken in turns)\n");
    for (const int32_t size : {64, 4 << 10, 64 << 10}) {
        std::vector<double> pacedRuns;
        std::vector<double> plainRuns;
        for (int run = 0; run < 3; ++run) {
            pacedRuns.push_back(PacedLibrary(size));
            plainRuns.push_back(PacedPlain(size));
        }
        std::sort(pacedRuns.begin(), pacedRuns.end());
        std::sort(plainRuns.begin(), plainRuns.end());
        const double paced = pacedRuns[1];
        const double plain = plainRuns[1];
        std::printf("\nframes of %d bytes\n", static_cast<int>(size));
        std::printf("  %-36s %10.2f MB/s\n", "pumped connection", paced / 1e6);
        std::printf("  %-36s %10.2f MB/s\n", "plain loop until it would block", plain / 1e6);
        std::printf("  %-36s %10.2f   (goal: at least 0.5)\n", "pumped / plain loop", plain > 0 ? paced / plain : 0.0);
        const std::string what = "paced connection, frames of " + std::to_string(size) + " bytes";
        RecordRatio(what.c_str(), "WinSock loop", plain > 0 ? paced / plain : 0.0);
    }
    std::printf(
        "\nfast peers sending 64 KB frames as fast as they can beside a slow one sending 8-byte frames,\n"
        "served every 16 ms (1.5 s after 0.25 s): the longest pump, the slow peer's longest wait and the\n"
        "private bytes at most above those before the peers came\n");
    int result = 0;
    for (const int fast : {10, 100, 1000}) {
        const ServedPeers pumped = PumpedPeers(fast);
        const ServedPeers plain = PlainPeers(fast);
        if (!pumped.measured || !plain.measured) {
            std::printf("\n%d fast peers beside a slow one: the connections could not be made\n", fast);
            result = 1;
            continue;
        }
        std::printf("\n%d fast peers beside a slow one\n", fast);
        std::printf(
            "  %-22s longest pump %8.1f ms   slow peer waited %8.1f ms   private %7.1f MB (the library's %.1f MB)\n",
            "pumped connections", pumped.longestMs, pumped.slowWaitMs, pumped.privateMb, pumped.libraryMb);
        std::printf("  %-22s longest pass %8.1f ms   slow peer waited %8.1f ms   private %7.1f MB\n", "plain loop",
                    plain.longestMs, plain.slowWaitMs, plain.privateMb);
        const double ratio = pumped.longestMs > 0 ? plain.longestMs / pumped.longestMs : 0.0;
        std::printf("  %-36s %10.2f\n", "plain loop / pumped, longest pass", ratio);
        const std::string what = std::to_string(fast) + " fast peers beside a slow one, the longest pump";
        RecordRatio(what.c_str(), "WinSock loop", ratio);
    }
    return result;
}
