// What the network subsystem offers the rest of the library: connections over stream
// sockets whose events arrive as window messages. The connection logic needs no operating
// system: its socket and window calls go through network_os.h.
#pragma once

#include <cstdint>

#include "quarn/core/core.h"
#include "quarn/core/handle.h"

// The window message that WSAAsyncSelect posts for socket events.
constexpr uint32_t kSocketEventMessage = 0x0400 + 0x105;  // WM_USER + 0x105

// The longest frame a peer may announce. A longer length word is refused as an error of that
// connection, before any memory is reserved for it: one word must not be able to take the
// address space of the process.
constexpr uint32_t kMaxNetworkFrameBytes = 64u << 20;

constexpr int32_t kNetworkConnectionSlots = 8192;
constexpr int32_t kNetworkListenSlot = 8192;

// What the receives of one round take from all connections' sockets together, and each of
// them at least. A round runs from the start of one pump of the network to the start of the
// next (a pump run inside another, or inside a socket event's handling, is part of its round),
// so that one pump's work is bounded however many peers send and however fast. The ceiling is
// shared fairly: a receive takes at most the ceiling over the number of connections that
// wanted more than they got in the last round, and no more of it than is left. It is about
// what a system's socket buffers hold for one connection between two pumps 16 ms apart, so
// that a lone fast connection takes most of what a plain loop would. Each receive still takes
// the floor once the ceiling is spent, so that a slow peer's frame is served in the first pump
// after it came whatever the fast peers send: the ceiling over the table's size, so that the
// floors of a full table come to about one ceiling more.
constexpr uint32_t kRoundReceiveBytes = 4u << 20;
constexpr uint32_t kReceiveFloor = kRoundReceiveBytes / kNetworkConnectionSlots;

// What a connection's ring holds at most of whole frames the application has not taken before
// its receives stop: a read event that finds as much leaves the bytes in the socket, where
// they slow the peer as the system's buffers fill, and the closing pumps take up the
// connection's receives again once the application has taken some. An application that does
// not take a peer's frames costs no more than that, and no round grows its ring further. Twice
// the round's ceiling, so that one that takes its frames each pump never meets it.
constexpr uint32_t kMaxUntakenBytes = 2 * kRoundReceiveBytes;

// A connection's own budget: what its next receive asks for at most, many whole small frames
// or a large piece of a big one. It starts at the first budget; a receive that fills it
// doubles it, up to the round's ceiling, and each round in which the connection takes under a
// quarter of it halves it, so that a connection pumped at a frame loop's pace keeps up with a
// fast peer while the stage and the ring room its receives need follow what its traffic
// needs now. A frame's room in the receive ring grows with what has arrived of it, at most a
// receive ahead of its bytes; a length word alone reserves a few KB.
constexpr uint32_t kFirstReceiveBudget = 64u << 10;

// The payload bytes of incomplete frames, over all connections, that the library holds at
// most. The connection whose bytes take the total past it is closed as an error of its own.
// Twice the longest frame: one peer's largest frame always fits beside another's.
constexpr uint64_t kMaxIncompleteNetworkBytes = uint64_t{2} * kMaxNetworkFrameBytes;

struct NetworkHandleRecord {
    int32_t kind;  // 0 stream connection; other values carry only the two ready flags
    int32_t valid;
    int32_t error;  // a receive could not grow its ring; the next closing pump closes it
    int32_t connected;
    int32_t closeFlag;
    int32_t word6;
    int32_t word7;
    int32_t framed;     // messages carry a 4-byte length word
    int32_t autoClose;  // close once no longer connected
    int32_t check;
    uintptr_t socket;
    uint32_t receiveLeft;
    // The bytes of a length word that came without the rest of it.
    uint8_t partialWord[4];
    uint32_t partialWordBytes;
    RingBuffer receiveRing;
    uint32_t receiveFrameLength;
    uint32_t readableBytes;
    RingBuffer sendRing;
    uint32_t sendFrameLeft;
    uint32_t lengthWordLeft;
    uint8_t peerAddress[4];
    uint32_t peerPort;
    uint32_t readReady;
    uint32_t writeReady;
    // Guards of this connection's receive and send while they pump the window.
    uint32_t receiving;
    uint32_t sending;
    // The pass of the window's queue in which this connection's last read event was handled.
    uint32_t readPass;
    // The closing walk during which it failed or its peer went (it is closed by a later one).
    uint32_t finishedWalk;
    // What its next receive asks for at most (0: the first budget); the round of its last
    // receive and the bytes it took in that round.
    uint32_t receiveBudget;
    uint32_t receivedRound;
    uint32_t roundTook;
    // The round in which a receive of it filled what it asked (it wanted more), and the
    // closing walk that was last when it last received: a connection that received nothing
    // since the last walk gives back what its ring grew for once the application has taken
    // the ring's bytes.
    uint32_t hungryRound;
    uint32_t receivedWalk;
    // The peer closed or reset the connection (1; 2 while the last receive since failed). No
    // read event comes any more: what the socket still holds is read a receive each pump, and
    // only then is the close reported (connected 0), so that the frames sent before the close
    // are not lost with it.
    uint32_t peerGone;
    // DrainAndCloseConnection runs for it: no second close, no closing walk picks it.
    uint32_t closing;
    // A read event found its ring holding the most untaken frames and left the socket as it
    // was: no read event comes until a receive, which a closing pump makes once the
    // application has taken some.
    uint32_t heldBack;
    HandleChainNode node;
};

struct NetworkState {
    HandleChainNode head;
    HandleChainNode tail;
    uint32_t ready;
    void* window;  // HWND
    uint32_t unframed;
    uint32_t keepClosed;
    uint32_t windowGone;
    // An accept was refused at a full table. WinSock posts the next accept event only after
    // an accept, so the refused peer waits for the closing pump to free a slot and take it.
    uint32_t acceptRefused;
    // Payload bytes of incomplete frames held over all connections.
    uint64_t incompleteBytes;
    // A socket event is being handled. Its receive, send or accept pumps the window then
    // without taking its messages: were another connection's event handled in there, whose
    // handling pumps again, a flood of peers would nest one event per waiting peer and run the
    // thread out of stack. The messages stay queued for the loop that dispatched this event.
    uint32_t handlingEvent;
    // The passes of the pump over the window's queue. A read event takes one receive of its
    // connection's bytes, and WinSock posts the next one, behind every event queued meanwhile,
    // while more bytes wait. A pass ends when a connection's read event comes up a second
    // time, every event queued before it having had its turn, so that a peer that never stops
    // sending cannot keep the pump, or the loop that called it, from returning. Accepts end it
    // only past the table's size (each takes a slot, or fails).
    uint32_t pass;
    uint32_t passOver;
    uint32_t passAccepts;
    // The closing walks of the pump, counted.
    uint32_t walk;
    // Pumps running, one inside another; the outermost begins a round.
    uint32_t pumping;
    // The receive round (see kRoundReceiveBytes): its number, the bytes and receives taken in
    // it, and the connections whose receive in it filled what it asked; hungryBefore holds
    // that count of the last round that received, among which this round's ceiling is shared.
    uint32_t round;
    uint64_t roundBytes;
    uint32_t roundReceives;
    uint32_t hungry;
    uint32_t hungryBefore;
    // The stage a receive lands in, shared by all connections: as large as the largest receive
    // that needed it, at most the round's ceiling. Made and grown on need; a closing pump frees
    // it when no receive since the last one needed half of it.
    uint8_t* stage;
    uint32_t stageSize;
    uint32_t mostStaged;
};
extern NetworkState g_network;
HandleTable* NetworkTable();

// One step of the connection's incoming bytes: a single receive of up to its budget and its
// share of the round, of the frame in progress and the frames after it. WinSock posts the
// next read event while more waits, so each event does a bounded amount and one peer's stream
// takes its turn beside the others'.
int32_t RecvSocket(int32_t handle);
int32_t SendSocket(int32_t handle);
int32_t AcceptNetWork();
int32_t DrainAndCloseConnection(int32_t handle);
int32_t DeleteDatagramHandle(int32_t handle);
// Message-pump hook: with closeFinished 1 first gives each connection whose peer has gone one
// receive of what its socket still holds, gives back what idle connections' rings and the
// stage grew for, and closes failed and finished connections, then dispatches one pass of the
// network window's messages, unless a socket event is being handled (they then wait for the
// loop that dispatched it). The outermost pump begins a receive round. Always 0.
int32_t PumpNetworkMessages(uint32_t closeFinished);
// The window procedure's handler of kSocketEventMessage: 0 for an unknown socket, the
// accept result for FD_ACCEPT, else 1.
int32_t DispatchSocketEvent(uint32_t eventWord, uint32_t socket);
// Library shut-down: closes every connection and ends WinSock when the network was started.
// Each connection's frame in progress and queued bytes are waited for up to one deadline, a
// second from the start of the shut-down, for all of them together.
int32_t ShutDownNetwork();
// The state of a network that never started: no window, no connections, handle checks from 0,
// no stage. The network's end finishes with it; test fixtures start and end with it.
void ResetNetworkState();
