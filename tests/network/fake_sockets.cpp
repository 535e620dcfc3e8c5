/*
 * Stands in for the operating system beneath the network code. InstallFakeNetwork points the
 * network's OS table at these functions, and they all read and change one FakeNetwork through a
 * global pointer. Tests play the peer with Connect, Arrive, Leave, the *Failed helpers and
 * WriteEvents, which queue sockets, bytes or events. Each PumpWindow call runs one scripted
 * action, then dispatches the posted events in order. A socket has at most one read event queued
 * until Receive or ReceiveFailed re-arms it.
 */
#include "tests/network/fake_sockets.h"

#include <algorithm>

#include "quarn/core/core.h"
#include "quarn/network/network.h"

namespace {

// The installed network; every function in this namespace dereferences it, so they run only after
// InstallFakeNetwork was given a non-null network.
FakeNetwork* g_fake;

// A read event in the window's queue, unless the socket's is spent until its next receive.
void PostReadEvent(uintptr_t socket, FakeSocket& s)
{
    // mostPosted records the largest the event queue has grown.
    if (g_fake->postsReadEvents && s.readEnabled && !s.gone && (s.events & kNetworkEventRead) != 0) {
        s.readEnabled = false;
        g_fake->posted.emplace_back(kNetworkEventRead, socket);
        g_fake->mostPosted = std::max(g_fake->mostPosted, g_fake->posted.size());
    }
}

int Receive(uintptr_t socket, uint8_t* at, int bytes)
{
    FakeSocket& s = g_fake->sockets[socket];
    ++s.receives;
    ++g_fake->receives;
    // Pulls from the stream until the request can be filled; an empty chunk ends the stream.
    // Example: 10 bytes asked, 4 buffered, chunks of 3 and 5 give 12, so 10 are returned and 2
    // stay buffered.
    while (s.stream && s.incoming.size() < static_cast<size_t>(bytes)) {
        const std::string more = s.stream();
        if (more.empty()) {
            s.stream = nullptr;
        }
        s.incoming += more;
    }
    // Re-armed before either return, so a failed receive also lets the next arrival post a read
    // event.
    s.readEnabled = true;
    if (s.incoming.empty()) {
        // 0 reports an orderly close by the peer; -1 is a failed receive, and LastError always
        // answers 10035 for it.
        return s.peerClosed ? 0 : -1;
    }
    const int n = std::min(bytes, static_cast<int>(s.incoming.size()));
    std::copy(s.incoming.begin(), s.incoming.begin() + n, at);
    s.incoming.erase(0, static_cast<size_t>(n));
    s.received += static_cast<uint64_t>(n);
    g_fake->received += static_cast<uint64_t>(n);
    // Data still buffered, or a stream still live, gets a fresh read event.
    if (!s.incoming.empty() || s.stream) {
        PostReadEvent(socket, s);
    }
    return n;
}

int Send(uintptr_t socket, const uint8_t* at, int bytes)
{
    FakeSocket& s = g_fake->sockets[socket];
    // A negative sendRoom is unlimited, zero is full, and a positive one is the remaining byte
    // budget; the flag lets WriteEvents post a write event later.
    s.sendBlocked = s.closed || s.sendRoom == 0;
    if (s.sendBlocked) {
        return -1;
    }
    // Example: sendRoom 5 and 8 bytes sends 5 and leaves the room at 0, so the next Send blocks.
    const int n = s.sendRoom < 0 ? bytes : std::min(bytes, s.sendRoom);
    if (s.sendRoom > 0) {
        s.sendRoom -= n;
    }
    s.outgoing.append(reinterpret_cast<const char*>(at), static_cast<size_t>(n));
    return n;
}

int CloseSocket(uintptr_t socket)
{
    g_fake->sockets[socket].closed = true;
    return 0;
}

uintptr_t Accept(uintptr_t, uint8_t address[4], uint32_t* port)
{
    if (g_fake->waiting.empty()) {
        return kNetworkNoSocket;
    }
    // Connections come out in the order Connect queued them.
    const uintptr_t s = g_fake->waiting.front();
    g_fake->waiting.pop_front();
    address[0] = 127;
    address[1] = address[2] = 0;
    address[3] = 1;
    *port = 0x3412;
    return s;
}

int SelectEvents(uintptr_t socket, void*, uint32_t, uint32_t events)
{
    g_fake->sockets[socket].events = events;
    return 0;
}

void PumpWindow(void*, int (*goOn)())
{
    ++g_fake->pumps;
    if (!g_fake->script.empty()) {
        auto action = std::move(g_fake->script.front());
        g_fake->script.pop_front();
        action();
    }
    // As a window's message loop: the posted events in order, the ones posted meanwhile
    // included, while the network asks for more.
    while (goOn() != 0 && !g_fake->posted.empty()) {
        const auto [event, socket] = g_fake->posted.front();
        g_fake->posted.pop_front();
        // The depth counts dispatches nested through a re-entrant pump.
        g_fake->maxDispatchDepth = std::max(g_fake->maxDispatchDepth, ++g_fake->dispatchDepth);
        DispatchSocketEvent(event, static_cast<uint32_t>(socket));
        --g_fake->dispatchDepth;
    }
}

void PostClose(void*) {}

// Each call moves the clock by clockStep; the mask keeps the result within 31 bits.
uint32_t Milliseconds() { return (g_fake->clock += g_fake->clockStep) & 0x7FFFFFFF; }

int LastError() { return 10035; }

void Cleanup() { ++g_fake->cleanups; }

const NetworkOsApi kFake = {
    .receive = Receive,
    .send = Send,
    .closeSocket = CloseSocket,
    .accept = Accept,
    .selectEvents = SelectEvents,
    .pumpWindow = PumpWindow,
    .postClose = PostClose,
    .milliseconds = Milliseconds,
    .lastError = LastError,
    .cleanup = Cleanup,
};

}  // namespace

uintptr_t FakeNetwork::Connect()
{
    // No accept event is posted; the test posts one or calls AcceptFailed.
    const uintptr_t s = nextSocket++;
    sockets[s] = FakeSocket{};
    waiting.push_back(s);
    return s;
}

void FakeNetwork::Arrive(uintptr_t socket, const std::string& bytes)
{
    FakeSocket& s = sockets[socket];
    s.incoming += bytes;
    if (!bytes.empty()) {
        PostReadEvent(socket, s);
    }
}

void FakeNetwork::Leave(uintptr_t socket, bool reset)
{
    FakeSocket& s = sockets[socket];
    // Only an orderly close makes Receive return 0 once the buffer drains; after a reset it
    // returns -1.
    s.peerClosed = !reset;
    s.gone = true;
    constexpr uint32_t kConnectionReset = 10054;
    // A reset carries its error code in the event's upper 16 bits.
    posted.emplace_back(kNetworkEventClose | (reset ? kConnectionReset << 16 : 0), socket);
}

void FakeNetwork::ReceiveFailed(uintptr_t socket)
{
    FakeSocket& s = sockets[socket];
    s.readEnabled = true;
    if (!s.incoming.empty()) {
        PostReadEvent(socket, s);
    }
}

void FakeNetwork::SendFailed(uintptr_t socket) { sockets[socket].sendBlocked = true; }

void FakeNetwork::AcceptFailed(uintptr_t listener)
{
    if (!waiting.empty()) {
        posted.emplace_back(kNetworkEventAccept, listener);
    }
}

void FakeNetwork::WriteEvents()
{
    for (auto& [socket, s] : sockets) {
        // Clearing the flag keeps a socket from getting a second write event before it blocks
        // again.
        if (s.sendBlocked && !s.closed && s.sendRoom != 0) {
            s.sendBlocked = false;
            posted.emplace_back(kNetworkEventWrite, socket);
        }
    }
}

void InstallFakeNetwork(FakeNetwork* network)
{
    g_fake = network;
    // Null uninstalls both the global and the table.
    SetNetworkOsApi(network != nullptr ? &kFake : nullptr);
}

void StartNetworkWithListener(FakeNetwork* network, uintptr_t listener)
{
    ResetNetworkState();
    MakeEmptyHandleChain(&g_network.head, &g_network.tail);
    g_network.window = network;  // any non-null window
    g_network.ready = 1;
    // The zeroed record is linked as the head's first node and placed in the listen slot of the
    // handle table.
    auto* record = static_cast<NetworkHandleRecord*>(AllocTrackedMemoryZeroed(sizeof(NetworkHandleRecord), "", 0));
    record->socket = listener;
    // A stream record, so that the accept event reaches the accept; it stays connected, so no
    // closing pump takes it, and shut-down closes it like a connection.
    record->valid = 1;
    record->connected = 1;
    NetworkTable()->slots[kNetworkListenSlot] = HandleSlot{record, 0};
    NetworkTable()->liveCount += 1;
    record->node = {MakeHandle(kHandleTypeNetwork, 0, kNetworkListenSlot), record, &g_network.head,
                    g_network.head.next};
    g_network.head.next->previous = &record->node;
    g_network.head.next = &record->node;
}
