// A stand-in socket layer for the connection logic: peers whose bytes arrive in the pieces a
// test delivers, send buffers that take only so many bytes, peers that close, a window whose
// pumping runs scripted actions (events that arrive during a receive) and dispatches the
// socket events posted to it, and a clock that moves on by itself so that timed loops end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "quarn/network/network_os.h"

struct FakeSocket {
    std::string incoming;  // delivered by the peer, not yet received
    // A peer that keeps sending: its next bytes, asked for whenever fewer wait than a
    // receive asks for; empty once it stops.
    std::function<std::string()> stream;
    bool readEnabled = true;  // as WinSock's: the next bytes post a read event
    int receives = 0;         // receive calls on this socket
    uint64_t received = 0;    // bytes they took
    bool peerClosed = false;  // receives give 0 once the bytes are taken
    // The peer has gone (Leave): its close event is posted and no read event comes any more,
    // as Wine has it after a reset, whatever the socket still holds.
    bool gone = false;
    std::string outgoing;      // what the library sent
    int sendRoom = -1;         // bytes the peer's side still takes; -1 without limit, 0 would block
    bool sendBlocked = false;  // the last send was refused: the system will post a write event
    bool closed = false;
    uint32_t events = 0;
};

struct FakeNetwork {
    std::map<uintptr_t, FakeSocket> sockets;
    std::deque<uintptr_t> waiting;  // connections queued on the listener
    uintptr_t nextSocket = 100;
    std::deque<std::function<void()>> script;  // one action per pump of the window
    // Socket events waiting in the window's queue, dispatched by a pump after its action:
    // the event and the socket.
    std::deque<std::pair<uint32_t, uintptr_t>> posted;
    size_t mostPosted = 0;     // the most events that waited at once
    int dispatchDepth = 0;     // posted events being dispatched, one inside another
    int maxDispatchDepth = 0;  // the most there were at once
    uint32_t clock = 0;
    uint32_t clockStep = 10;  // milliseconds each reading moves on
    int pumps = 0;
    int cleanups = 0;
    int receives = 0;       // receive calls on every socket
    uint64_t received = 0;  // bytes they took
    // Read events as WinSock posts them: when bytes arrive while the socket's read event is
    // enabled, and after each receive (which enables it again) that leaves bytes behind.
    bool postsReadEvents = false;

    // Queues a new peer on the listener and returns its socket.
    uintptr_t Connect();
    // Bytes from the peer arrive on the socket.
    void Arrive(uintptr_t socket, const std::string& bytes);
    // The peer closes (reset: resets) the connection after what it sent: the close event is
    // posted, with the reset's error, and no read event follows. Once the bytes are taken a
    // receive gives 0 after a close and fails after a reset.
    void Leave(uintptr_t socket, bool reset);
    // What WinSock does besides when a receive, send or accept fails: the receive and the
    // accept enable their event again (one is posted while bytes or peers wait); a send that
    // is refused brings a write event once the peer takes bytes again (WriteEvents).
    void ReceiveFailed(uintptr_t socket);
    void SendFailed(uintptr_t socket);
    void AcceptFailed(uintptr_t listener);
    // The write events of the sockets whose send was refused.
    void WriteEvents();
};

// Installs the stand-in (null restores the system's calls).
void InstallFakeNetwork(FakeNetwork* network);

// A started network over the stand-in, with a listening record on socket `listener` in its
// slot, as a creator puts it there.
void StartNetworkWithListener(FakeNetwork* network, uintptr_t listener);
