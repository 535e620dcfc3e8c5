// Network connections: length-framed messages through each connection's send and receive rings,
// accept, receive, send and close driven by the socket events, and the per-pass pump. Socket
// and window calls go through network_os.h.
#include "quarn/network/network.h"

#include <cstdarg>
#include <cwchar>

#include "quarn/core/byte_order.h"
#include "quarn/network/network_os.h"

NetworkState g_network;

static FixedHandleTable<kNetworkConnectionSlots + 1> s_networkTable{kHandleTypeNetwork, kSlotFirstFree,
                                                                    kNetworkConnectionSlots};

HandleTable* NetworkTable() { return s_networkTable.get(); }

static const NetworkOsApi* s_os;

const NetworkOsApi* CurrentNetworkOsApi() { return s_os != nullptr ? s_os : SystemNetworkOsApi(); }

const NetworkOsApi* SetNetworkOsApi(const NetworkOsApi* api)
{
    const NetworkOsApi* previous = CurrentNetworkOsApi();
    s_os = api;
    return previous;
}

namespace {
const NetworkOsApi* Os() { return CurrentNetworkOsApi(); }

int32_t LogNetworkError(const wchar_t* format, ...)
{
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    const int n = vswprintf(text, 1024, format, args);
    va_end(args);
    if (n < 0) {
        text[1023] = L'\0';
    }
    return AppendLogFormat(L"ネットワークログ。%ls[%d]", text, Os()->lastError());
}

void EnsureChain()
{
    if (g_network.head.next == nullptr) {
        MakeEmptyHandleChain(&g_network.head, &g_network.tail);
    }
}

// A record of the wanted kind (0 stream, 1 any other) behind a handle of a started network.
NetworkHandleRecord* FindConnection(int32_t handle, bool stream)
{
    if (!g_network.ready) {
        return nullptr;
    }
    auto* record = FindHandleRecordAs<NetworkHandleRecord>(NetworkTable(), handle);
    if (record == nullptr || (record->kind == 0) != stream) {
        return nullptr;
    }
    return record;
}

void ReleaseConnection(NetworkHandleRecord* record, int32_t handle)
{
    UnlinkHandleChainNode(&record->node);
    RemoveHandleRecord(NetworkTable(), handle);
    FreeTrackedMemory(record);
}

// Length word of a frame in the byte order of the wire.
void PutLittleEndian(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Sends up to `left` bytes of a frame from the ring's read position: in two pieces when they
// run over the ring's end, the second one from the ring's start. Returns the bytes sent; -1
// when the first piece failed and nothing went. A short first piece ends the send; a failed
// second piece still counts the first.
int32_t SendFromRing(uintptr_t s, RingBuffer* ring, int32_t left)
{
    if (left <= 0) {
        return 0;  // an empty frame: the ring may not even have a block yet
    }
    int32_t& position = ring->readPos;
    const int32_t first = position + left > ring->size ? ring->size - position : left;
    const int got = Os()->send(s, ring->data + position, first);
    if (got < 0) {
        return -1;
    }
    if (got < first || first == left) {
        position += got;
        return got;
    }
    const int second = Os()->send(s, ring->data, left - first);
    if (second < 0) {
        position = 0;
        return first;
    }
    position = second;
    return first + second;
}

// The record is finished: the next closing walk drains what is left and frees it. One that
// finishes during a walk (in a message a drain pumps) waits for the next, so that the frames
// that came whole before its peer went can be taken in between.
void MarkFinished(NetworkHandleRecord* r) { r->finishedWalk = g_network.walk; }

// The peer has gone.
void MarkPeerClosed(NetworkHandleRecord* r)
{
    r->connected = 0;
    r->closeFlag = 1;
    MarkFinished(r);
}

// The connection failed; it reads and sends nothing more.
void MarkInError(NetworkHandleRecord* r)
{
    r->error = 1;
    MarkFinished(r);
}

// The stage a receive lands in when no shared one can be had: the length word and what
// follows it, copied to the ring from there. A floor's receive always fits in it.
constexpr uint32_t kStagedBytes = 4096;
static_assert(kReceiveFloor <= kStagedBytes, "a receive of the floor fits the stage on the stack");

uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

uint32_t ArrivedOfFrame(const NetworkHandleRecord* r)
{
    return r->receiveLeft != 0 ? r->receiveFrameLength - r->receiveLeft : 0;
}

// Takes the incomplete frame's bytes out of the ring and out of the total held for
// incomplete frames.
void DropIncompleteFrame(NetworkHandleRecord* r)
{
    const uint32_t arrived = ArrivedOfFrame(r);
    g_network.incompleteBytes -= arrived;
    RingBuffer& ring = r->receiveRing;
    if (arrived != 0) {
        ring.held -= static_cast<int32_t>(arrived);
        ring.writePos = static_cast<int32_t>((int64_t{ring.writePos} + ring.size - arrived) % ring.size);
    }
    r->receiveLeft = 0;
}

// An empty ring's positions go back to its start, so that a frame that fits in it is moved
// in one piece rather than two cut at its end.
void StartEmptyRingAtItsBeginning(RingBuffer* ring)
{
    if (ring->held == 0) {
        ring->readPos = 0;
        ring->writePos = 0;
    }
}

// Room in the ring for count more bytes of this receive's frames. 0, or -1 when the ring
// cannot grow (the connection is then in error, its incomplete frame dropped).
int32_t ReserveFrameRoom(NetworkHandleRecord* r, uint32_t count)
{
    StartEmptyRingAtItsBeginning(&r->receiveRing);
    if (ReserveRingBuffer(&r->receiveRing, static_cast<int32_t>(count)) == 0) {
        NormalizeRingBufferPositions(&r->receiveRing);
        return 0;
    }
    AppendLogFormat(L"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
                    static_cast<int>(r->receiveFrameLength));
    DropIncompleteFrame(r);
    MarkInError(r);
    return -1;
}

// count bytes of the current frame have landed at the ring's write position. 0, or -1 when
// they take the bytes of incomplete frames past their cap: this connection is then in error
// and its incomplete frame dropped, and no other connection is touched.
int32_t TakeFrameBytes(NetworkHandleRecord* r, uint32_t count)
{
    r->receiveRing.held += static_cast<int32_t>(count);
    r->receiveLeft -= count;
    if (r->receiveLeft == 0) {
        g_network.incompleteBytes -= r->receiveFrameLength - count;
        r->readableBytes += r->receiveFrameLength;
        return 0;
    }
    g_network.incompleteBytes += count;
    if (g_network.incompleteBytes <= kMaxIncompleteNetworkBytes) {
        return 0;
    }
    AppendLogFormat(L"受信途中のデータの合計が上限(%llu byte)を超えたので接続を閉じます(データサイズ %u byte)",
                    static_cast<unsigned long long>(kMaxIncompleteNetworkBytes), r->receiveFrameLength);
    DropIncompleteFrame(r);
    MarkInError(r);
    return -1;
}

// count staged bytes of the current frame into the ring, whose room was made for them. 0, or
// -1 when the frame was refused (the record is then in error).
int32_t PutFrameBytes(NetworkHandleRecord* r, const uint8_t* bytes, uint32_t count)
{
    RingBuffer& ring = r->receiveRing;
    const uint32_t toEnd = static_cast<uint32_t>(ring.size - ring.writePos);
    if (count < toEnd) {
        CopyBytes(ring.data + ring.writePos, bytes, count);
        ring.writePos += static_cast<int32_t>(count);
    } else {
        CopyBytes(ring.data + ring.writePos, bytes, toEnd);
        CopyBytes(ring.data, bytes + toEnd, count - toEnd);
        ring.writePos = static_cast<int32_t>(count - toEnd);
    }
    return TakeFrameBytes(r, count);
}

// What a receive's count says of the peer; whether bytes came. 0: the peer closed and all it
// sent has come, and the close is reported. Once the peer has gone, a receive that fails
// twice in a row finds nothing more (after a reset every receive fails once the bytes are
// read), and the close is reported then; one failure alone may be passing, and the bytes
// behind it are not given up for it.
bool NoteReceive(NetworkHandleRecord* r, int got)
{
    if (got > 0) {
        if (r->peerGone == 2) r->peerGone = 1;  // a failure alone is forgotten once bytes come
        return true;
    }
    if (got == 0 || r->peerGone == 2) {
        MarkPeerClosed(r);
    } else if (r->peerGone == 1) {
        r->peerGone = 2;
    }
    return false;
}

// The ring does not hold the most untaken frames: the connection's receives go on.
bool TakesMore(const NetworkHandleRecord* r) { return r->readableBytes < kMaxUntakenBytes; }

uint32_t BudgetOf(const NetworkHandleRecord* r)
{
    return r->receiveBudget != 0 ? r->receiveBudget : kFirstReceiveBudget;
}

// What the connection's next receive asks for: its budget, its share of the round's ceiling
// and what is left of the ceiling, but never less than the floor.
uint32_t AskOf(const NetworkHandleRecord* r)
{
    const uint32_t hungry = g_network.hungryBefore != 0 ? g_network.hungryBefore : 1;
    const uint64_t left = g_network.roundBytes < kRoundReceiveBytes ? kRoundReceiveBytes - g_network.roundBytes
                                                                    : uint64_t{0};
    uint32_t ask = Smaller(kRoundReceiveBytes / hungry, static_cast<uint32_t>(left));
    ask = ask > kReceiveFloor ? ask : kReceiveFloor;
    return Smaller(ask, BudgetOf(r));
}

// At a connection's first receive in a round: each round since its last receive in which it
// took under a quarter of its budget (none, for a round it received nothing in) halves the
// budget, down to the first; the peer sends slower than the connection takes.
void SettleBudget(NetworkHandleRecord* r)
{
    if (r->receivedRound == g_network.round) {
        return;
    }
    uint32_t rounds = g_network.round - r->receivedRound;
    for (uint32_t took = r->roundTook; rounds != 0 && BudgetOf(r) > kFirstReceiveBudget; --rounds, took = 0) {
        if (took >= BudgetOf(r) / 4) {
            continue;
        }
        r->receiveBudget = BudgetOf(r) / 2;
    }
    r->receivedRound = g_network.round;
    r->roundTook = 0;
}

// One receive of up to `asked` bytes into `at`, counted against the round. A receive that
// fills what it asked marks the connection as one that wants more, and doubles its budget
// when it asked for half of it or more: the peer sends faster than the connection took.
int ReceiveCounted(NetworkHandleRecord* r, uint8_t* at, uint32_t asked)
{
    const int got = Os()->receive(r->socket, at, static_cast<int>(asked));
    const uint32_t took = got > 0 ? static_cast<uint32_t>(got) : 0;
    g_network.roundBytes += took;
    g_network.roundReceives += 1;
    r->roundTook += took;
    r->receivedWalk = g_network.walk;
    r->heldBack = 0;
    if (took >= asked) {
        if (r->hungryRound != g_network.round) {
            r->hungryRound = g_network.round;
            ++g_network.hungry;
        }
        if (asked >= BudgetOf(r) / 2) {
            r->receiveBudget = Smaller(BudgetOf(r) * 2, kRoundReceiveBytes);
        }
    }
    return got;
}

// The shared stage, grown to at least size when it can be (what it holds is not kept); its
// size in *held, 0 when there is none.
uint8_t* SharedStage(uint32_t size, uint32_t* held)
{
    if (g_network.mostStaged < size) {
        g_network.mostStaged = size;
    }
    if (g_network.stageSize < size) {
        auto* grown = static_cast<uint8_t*>(AllocTrackedMemory(size, "", 0));
        if (grown != nullptr) {
            FreeTrackedMemory(g_network.stage);
            g_network.stage = grown;
            g_network.stageSize = size;
        }
    }
    *held = g_network.stageSize;
    return g_network.stage;
}

// One receive of up to `ask` bytes into the stage: the rest of the frame in progress, then
// every frame that came whole, and of the last frame the part that came, each copied to the
// ring, which grows once for what came; the bytes of a length word that came without the
// rest of it wait in the record. One stage serves every connection: a receive runs to its end
// without pumping. Without the memory for it, a small stage on the stack serves. 0, or -1 when
// a frame was refused (the record is then in error).
int32_t ReceiveStaged(NetworkHandleRecord* r, uint32_t ask)
{
    uint8_t small[kStagedBytes];
    uint8_t* stage = small;
    uint32_t capacity = kStagedBytes;
    if (ask > kStagedBytes) {
        uint32_t shared = 0;
        uint8_t* grown = SharedStage(ask, &shared);
        if (shared > capacity) {
            stage = grown;
            capacity = shared;
        }
    }
    capacity = Smaller(capacity, ask);
    const uint32_t kept = r->partialWordBytes;
    CopyBytes(stage, r->partialWord, kept);
    const int got = ReceiveCounted(r, stage + kept, capacity - kept);
    if (!NoteReceive(r, got)) {
        return 0;
    }
    const uint32_t total = kept + static_cast<uint32_t>(got);
    uint32_t at = 0;
    // The ring's room is made at the first payload byte, for all that came from there: no
    // more than the receive asked for, and nothing for a refused length word.
    bool roomMade = false;
    const auto put = [&](uint32_t count) {
        if (!roomMade) {
            if (ReserveFrameRoom(r, total - at) != 0) {
                return -1;
            }
            roomMade = true;
        }
        return PutFrameBytes(r, stage + at, count);
    };
    if (r->receiveLeft != 0) {
        const uint32_t take = Smaller(r->receiveLeft, total);
        if (put(take) != 0) {
            return -1;
        }
        at = take;
    }
    while (r->receiveLeft == 0 && total - at >= 4) {
        const uint32_t length = ReadLe32(stage + at);
        at += 4;
        r->receiveFrameLength = length;
        if (length > kMaxNetworkFrameBytes) {
            AppendLogFormat(L"受信データのサイズが上限を超えています(データサイズ %u byte)", length);
            r->partialWordBytes = 0;
            MarkInError(r);
            return -1;
        }
        r->receiveLeft = length;
        if (length == 0) {
            continue;  // an empty frame: nothing to hold, nothing readable added
        }
        const uint32_t take = Smaller(length, total - at);
        if (take != 0 && put(take) != 0) {
            r->partialWordBytes = 0;
            return -1;
        }
        at += take;
    }
    r->partialWordBytes = total - at;  // below 4: a frame that came in part took the rest
    CopyBytes(r->partialWord, stage + at, r->partialWordBytes);
    return 0;
}

// Inside a frame of at least what a receive asks for: its next bytes straight from the socket
// into the ring, in one receive of one piece: up to the ring's end, its room and the ask. The
// room grows with what has arrived of the frame, as much again at most (and at least a small
// stage's worth), so that a length word alone cannot make the library reserve what its peer
// never sends, not even over thousands of connections. 0, or -1 when the frame was refused
// (the record is then in error).
int32_t ReceiveFrameRest(NetworkHandleRecord* r, uint32_t ask)
{
    const uint32_t arrived = ArrivedOfFrame(r);
    const uint32_t ahead = arrived < kStagedBytes ? kStagedBytes : Smaller(arrived, ask);
    if (ReserveFrameRoom(r, Smaller(r->receiveLeft, ahead)) != 0) {
        return -1;
    }
    RingBuffer& ring = r->receiveRing;
    const uint32_t room = static_cast<uint32_t>(ring.size - ring.held);
    const uint32_t toEnd = static_cast<uint32_t>(ring.size - ring.writePos);
    const uint32_t want = Smaller(Smaller(r->receiveLeft, ask), Smaller(room, toEnd));
    const int got = ReceiveCounted(r, ring.data + ring.writePos, want);
    if (!NoteReceive(r, got)) {
        return 0;
    }
    ring.writePos += got;
    return TakeFrameBytes(r, static_cast<uint32_t>(got));
}
}  // namespace

int32_t RecvSocket(int32_t handle)
{
    NetworkHandleRecord* r = FindConnection(handle, true);
    if (r == nullptr || r->receiving == 1) {
        return -1;
    }
    r->receiving = 1;
    PumpNetworkMessages(0);
    if (r->valid == 0) {
        r->receiving = 0;
        return AppendLog(L"有効なネットワークハンドルではありません in RecvSocket\n");
    }
    if (r->error == 1) {
        r->receiving = 0;
        return AppendLog(L"このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
    }
    if (r->framed != 1) {
        r->receiving = 0;
        return 0;
    }
    // One receive a call. Each receive that leaves bytes behind makes WinSock post one more
    // read event: one receive per event keeps one event queued per connection, where reading
    // on would queue one for every receive, each to find the socket drained. What the ring
    // grew for and no longer holds is given back first, room for a budget's receive kept (the
    // ask may be cut to the floor for one receive, the budget follows the connection's rounds).
    SettleBudget(r);
    TrimRingBuffer(&r->receiveRing, static_cast<int32_t>(BudgetOf(r)));
    const uint32_t ask = AskOf(r);
    const int32_t result = r->receiveLeft >= ask ? ReceiveFrameRest(r, ask) : ReceiveStaged(r, ask);
    r->receiving = 0;
    return result;
}

int32_t SendSocket(int32_t handle)
{
    NetworkHandleRecord* r = FindConnection(handle, true);
    if (r == nullptr || r->sending == 1) {
        return -1;
    }
    r->sending = 1;
    PumpNetworkMessages(0);
    if (r->valid == 0) {
        r->sending = 0;
        return AppendLog(L"有効なネットワークハンドルではありません in SendSocket\n");
    }
    if (r->error == 1) {
        r->sending = 0;
        return AppendLog(L"このネットワークハンドルにはエラーが発生しています in SendSocket\n");
    }
    if (r->sendRing.held == 0 || r->framed != 1) {
        r->sending = 0;
        return 0;
    }
    // WinSock posts the next write event only after a send that would block: so a short send
    // is followed by another until one is refused, or the write events stop for good.
    const uintptr_t s = r->socket;
    for (;;) {
        uint8_t word[4];
        if (r->lengthWordLeft != 0) {
            PutLittleEndian(word, r->sendFrameLeft);
            const int k = static_cast<int>(r->lengthWordLeft);
            const int went = Os()->send(s, word + 4 - k, k);
            if (went < 0) {
                break;
            }
            r->lengthWordLeft -= static_cast<uint32_t>(went);
            if (r->lengthWordLeft != 0) {
                if (went == 0) {
                    break;
                }
                continue;
            }
        }
        RingBuffer& ring = r->sendRing;
        NormalizeRingBufferPositions(&ring);
        int32_t count = 0;
        bool staged = false;  // the frame went with its length word in one send
        if (r->sendFrameLeft == 0) {
            r->sendFrameLeft = static_cast<uint32_t>(ring.held);
            // A small frame goes with its length word in one send, copied together here.
            uint8_t stage[kStagedBytes];
            const int32_t payload = ring.held <= static_cast<int32_t>(kStagedBytes) - 4 ? ring.held : 0;
            PutLittleEndian(stage, r->sendFrameLeft);
            if (payload != 0) {
                ReadRingBuffer(&ring, stage + 4, payload, 1);
            }
            const int went = Os()->send(s, stage, 4 + payload);
            if (went < 0) {
                r->sendFrameLeft = 0;
                break;
            }
            if (went < 4) {
                r->lengthWordLeft = static_cast<uint32_t>(4 - went);
                if (went == 0) {
                    break;
                }
                continue;
            }
            count = went - 4;
            staged = payload != 0;
            ring.readPos = static_cast<int32_t>((int64_t{ring.readPos} + count) % ring.size);
        }
        if (!staged) {
            count = SendFromRing(s, &ring, static_cast<int32_t>(r->sendFrameLeft));
            if (count < 0) {
                break;
            }
        }
        ring.held -= count;
        r->sendFrameLeft -= static_cast<uint32_t>(count);
        StartEmptyRingAtItsBeginning(&ring);
        PumpNetworkMessages(0);
        if (r->valid == 0 || (count == 0 && !staged) || ring.held == 0) {
            break;
        }
    }
    r->sending = 0;
    return 0;
}

int32_t AcceptNetWork()
{
    if (!g_network.ready) {
        return -1;
    }
    PumpNetworkMessages(0);
    auto* listener = static_cast<NetworkHandleRecord*>(NetworkTable()->slots[kNetworkListenSlot].record);
    if (listener == nullptr) {
        return -1;
    }
    auto* r = static_cast<NetworkHandleRecord*>(AllocTrackedMemoryZeroed(sizeof(NetworkHandleRecord), "", 0));
    if (r == nullptr) {
        return AppendLog(L"ソケット用のメモリの確保に失敗しました\n");
    }
    HandleTable* table = NetworkTable();
    // Only an accepted connection uses up a check number.
    const int32_t check = table->nextCheck;
    const int32_t handle = AddHandleRecord(table, r);
    if (handle < 0) {
        FreeTrackedMemory(r);
        g_network.acceptRefused = 1;
        return AppendLog(L"空きソケットデータがなかったので accept を拒否しました \n");
    }
    r->kind = 0;
    r->valid = 1;
    r->connected = 1;
    r->word7 = 1;
    r->framed = g_network.unframed == 0 ? 1 : 0;
    r->autoClose = g_network.keepClosed == 0 ? 1 : 0;
    r->check = HandleCheckOf(handle);
    EnsureChain();
    r->node.handle = handle;
    r->node.data = r;
    r->node.previous = &g_network.head;
    r->node.next = g_network.head.next;
    g_network.head.next->previous = &r->node;
    g_network.head.next = &r->node;

    const uintptr_t s = Os()->accept(listener->socket, r->peerAddress, &r->peerPort);
    if (s == kNetworkNoSocket) {
        LogNetworkError(L"acceptに失敗しました");
        ReleaseConnection(r, handle);
        table->nextCheck = check;
        return -1;
    }
    r->socket = s;
    if (Os()->selectEvents(s, g_network.window, kSocketEventMessage,
                           kNetworkEventRead | kNetworkEventWrite | kNetworkEventClose) != 0) {
        LogNetworkError(L"WSAAsyncSelectのエラー in AcceptNetWork");
        Os()->closeSocket(s);
        ReleaseConnection(r, handle);
        table->nextCheck = check;
        return -1;
    }
    return 1;
}

namespace {
// Elapsed milliseconds on the 31-bit clock.
uint32_t MillisecondsSince(uint32_t start) { return ((Os()->milliseconds() & 0x7FFFFFFF) - start) & 0x7FFFFFFF; }
}  // namespace

namespace {

// Closes a stream connection: receives the frame in progress, sends what is queued, each for
// a second at most, then closes the socket and frees the record. The second runs from start
// when one is given, the same for every connection a shut-down closes, else from the start of
// each phase; each phase makes one attempt whatever the time.
int32_t DrainAndClose(int32_t handle, const uint32_t* start)
{
    NetworkHandleRecord* r = FindConnection(handle, true);
    if (r == nullptr || r->valid == 0 || r->closing == 1 || r->receiving == 1 || r->sending == 1) {
        return -1;  // closing, or a receive or send of it is under way further up the stack
    }
    // The drain pumps messages whose handlers may try to close this record again.
    r->closing = 1;
    // The drain receives and sends by itself: the socket's events would only come once it is
    // gone, one for each receive that left bytes behind.
    Os()->selectEvents(r->socket, g_network.window, 0, 0);
    PumpNetworkMessages(0);
    uint32_t since = start != nullptr ? *start : Os()->milliseconds() & 0x7FFFFFFF;
    for (bool first = true; r->receiveLeft != 0 && (first || MillisecondsSince(since) < 1000); first = false) {
        if (PumpNetworkMessages(0) != 0) {
            break;
        }
        const uint32_t left = r->receiveLeft;
        RecvSocket(handle);
        // From a peer that has gone nothing more comes: waiting out the second would let
        // each peer that leaves mid-frame hold the main thread up for it.
        if (r->connected == 0 && r->receiveLeft == left) {
            break;
        }
    }
    since = start != nullptr ? *start : Os()->milliseconds() & 0x7FFFFFFF;
    for (bool first = true; r->sendRing.held != 0 && (first || MillisecondsSince(since) < 1000); first = false) {
        if (PumpNetworkMessages(0) != 0) {
            break;
        }
        SendSocket(handle);
    }
    Os()->closeSocket(r->socket);
    r->socket = 0;
    DropIncompleteFrame(r);
    FreeRingBuffer(&r->receiveRing);
    FreeRingBuffer(&r->sendRing);
    r->valid = 0;
    r->connected = 0;
    r->word6 = 0;
    r->closeFlag = 1;
    ReleaseConnection(r, handle);
    return 0;
}

}  // namespace

int32_t DrainAndCloseConnection(int32_t handle) { return DrainAndClose(handle, nullptr); }

int32_t DeleteDatagramHandle(int32_t handle)
{
    NetworkHandleRecord* r = FindConnection(handle, false);
    if (r == nullptr) {
        return -1;
    }
    Os()->selectEvents(r->socket, g_network.window, 0, 0);
    Os()->closeSocket(r->socket);
    r->socket = 0;
    ReleaseConnection(r, handle);
    return 0;
}

namespace {
// Failed, or its peer gone, before this closing walk began.
bool IsFinished(const NetworkHandleRecord* r)
{
    return r->kind == 0 && r->valid == 1 && r->finishedWalk != g_network.walk &&
           (r->error == 1 || (r->connected == 0 && r->closeFlag == 1 && r->autoClose == 1));
}

// Closes every failed or finished connection. A drain pumps messages, and what they run may
// close or add records anywhere in the chain: so after each close the walk starts again
// from the head rather than trust a node it took before.
void CloseFinishedConnections()
{
    ++g_network.walk;
    HandleChainNode* node = g_network.head.next;
    while (g_network.ready && node != nullptr && node != &g_network.tail) {
        auto* r = static_cast<NetworkHandleRecord*>(node->data);
        // A record that is closing already, or receiving or sending further up the stack, is
        // refused by the close before it pumps, so its successor is still good.
        if (IsFinished(r) && DrainAndCloseConnection(node->handle) == 0) {
            node = g_network.head.next;
        } else {
            node = node->next;
        }
    }
}

// Over every connection, before the closing walk: one receive for each whose peer has gone
// and whose close is not reported yet, and for each whose receives were held back, since no
// read event comes for what their sockets still hold (unless the ring still holds the most
// untaken frames); and for each that received nothing since the last walk, what its ring grew
// for and no longer holds is given back, the application having taken its bytes in between.
// The receives pump the window without taking its messages, as an event's handling does.
void TendConnections()
{
    const uint32_t outer = g_network.handlingEvent;
    g_network.handlingEvent = 1;
    for (HandleChainNode* node = g_network.head.next; node != nullptr && node != &g_network.tail;) {
        HandleChainNode* next = node->next;
        auto* r = static_cast<NetworkHandleRecord*>(node->data);
        if (r->kind == 0 && r->valid == 1 && (r->peerGone != 0 || r->heldBack != 0) && r->connected == 1 &&
            r->error == 0 && TakesMore(r)) {
            RecvSocket(node->handle);
        } else if (r->kind == 0 && r->receivedWalk != g_network.walk) {
            TrimRingBuffer(&r->receiveRing, 0);
        }
        node = next;
    }
    g_network.handlingEvent = outer;
}

// The stage goes when no receive since the last closing pump needed half of it: a burst's
// stage does not stay for the trickle after it.
void TrimStage()
{
    if (g_network.stageSize / 2 > g_network.mostStaged) {
        FreeTrackedMemory(g_network.stage);
        g_network.stage = nullptr;
        g_network.stageSize = 0;
    }
    g_network.mostStaged = 0;
}

// A new receive round: its ceiling is shared among the connections that wanted more in the
// last round that received anything.
void BeginRound()
{
    ++g_network.round;
    if (g_network.roundReceives != 0) {
        g_network.hungryBefore = g_network.hungry;
    }
    g_network.hungry = 0;
    g_network.roundBytes = 0;
    g_network.roundReceives = 0;
}

int PassGoesOn() { return g_network.passOver == 0 ? 1 : 0; }

bool HasFreeConnectionSlot()
{
    const HandleTable* table = NetworkTable();
    const int32_t listening = table->slots[kNetworkListenSlot].record != nullptr ? 1 : 0;
    return table->liveCount - listening < kNetworkConnectionSlots;
}
}  // namespace

int32_t PumpNetworkMessages(uint32_t closeFinished)
{
    if (g_network.window == nullptr || !g_network.ready) {
        return 0;
    }
    if (g_network.pumping == 0 && g_network.handlingEvent == 0) {
        BeginRound();
    }
    ++g_network.pumping;
    if (closeFinished == 1) {
        TrimStage();
    }
    if (closeFinished == 1 && g_network.head.next != nullptr) {
        TendConnections();
        CloseFinishedConnections();
        if (g_network.acceptRefused == 1 && HasFreeConnectionSlot()) {
            g_network.acceptRefused = 0;
            AcceptNetWork();
        }
    }
    if (g_network.window != nullptr && g_network.handlingEvent == 0) {
        ++g_network.pass;
        g_network.passOver = 0;
        g_network.passAccepts = 0;
        Os()->pumpWindow(g_network.window, PassGoesOn);
    }
    // A shut-down inside the pump leaves the state cleared.
    if (g_network.pumping != 0) {
        --g_network.pumping;
    }
    return 0;
}

int32_t DispatchSocketEvent(uint32_t eventWord, uint32_t socket)
{
    NetworkHandleRecord* r = nullptr;
    for (HandleChainNode* node = g_network.head.next; node != nullptr && node != &g_network.tail; node = node->next) {
        auto* candidate = static_cast<NetworkHandleRecord*>(node->data);
        if (candidate->socket == socket) {
            r = candidate;
            break;
        }
    }
    if (r == nullptr) {
        AppendLog(L"通信エラー No.1\n");
        return 0;
    }
    const uint32_t event = eventWord & 0xFFFF;
    if (r->kind != 0) {
        if (event == kNetworkEventRead) {
            r->readReady = 1;
        } else if (event == kNetworkEventWrite) {
            r->writeReady = 1;
        }
        return 1;
    }
    // Restored rather than cleared: an event dispatched from inside another's handling (by a
    // caller's own loop) leaves the outer one still in hand.
    const uint32_t outer = g_network.handlingEvent;
    g_network.handlingEvent = 1;
    int32_t result = 1;
    switch (event) {
    case kNetworkEventRead:
        // Its turn came round again: every event queued before its last one has been handled.
        if (r->readPass == g_network.pass) {
            g_network.passOver = 1;
        }
        r->readPass = g_network.pass;
        if (!TakesMore(r)) {
            r->heldBack = 1;
            break;
        }
        RecvSocket(r->node.handle);
        break;
    case kNetworkEventWrite: SendSocket(r->node.handle); break;
    case kNetworkEventAccept:
        if (++g_network.passAccepts >= static_cast<uint32_t>(kNetworkConnectionSlots)) {
            g_network.passOver = 1;
        }
        result = AcceptNetWork();
        break;
    case kNetworkEventConnect:
        if ((eventWord >> 16) == 0) {
            r->connected = 1;
        }
        break;
    case kNetworkEventClose:
        // Closed or reset, the peer may have sent bytes the socket still holds (a frame cut
        // across the receives, frames behind it): they are read first, this one now and the
        // rest by the closing pumps, and what reads nothing reports the close. The library
        // reads no bytes of a connection without frames: its close is reported at once.
        if (r->framed != 1) {
            MarkPeerClosed(r);
            break;
        }
        r->peerGone = 1;
        if (TakesMore(r)) {
            RecvSocket(r->node.handle);
        }
        break;
    default: break;
    }
    g_network.handlingEvent = outer;
    return result;
}

int32_t ShutDownNetwork()
{
    if (!g_network.ready) {
        return 0;
    }
    AppendLog(L"ネットワーク関連の終了処理を行います \n");
    HandleTable* table = NetworkTable();
    // One deadline for every connection's drain: a second per peer holding half a frame, one
    // after another, would hold the program's end for as many seconds as it had such peers.
    const uint32_t start = Os()->milliseconds() & 0x7FFFFFFF;
    // A drain pumps messages, and an accept among them takes the first free slot, which may
    // lie behind the walk: so walk again until a walk finds nothing. The listener goes at the
    // end of the first walk, and with it every later accept.
    for (bool found = true; found;) {
        found = false;
        for (int32_t slot = 0; slot <= kNetworkListenSlot; ++slot) {
            const int32_t handle = HandleOfSlot(table, slot);
            if (handle < 0) {
                continue;
            }
            found = true;
            auto* r = static_cast<NetworkHandleRecord*>(table->slots[slot].record);
            if (r->kind != 0) {
                DeleteDatagramHandle(handle);
            } else if (DrainAndClose(handle, &start) != 0) {
                // A record that was already marked dead still owns its socket and memory.
                Os()->closeSocket(r->socket);
                FreeRingBuffer(&r->receiveRing);
                FreeRingBuffer(&r->sendRing);
                ReleaseConnection(r, handle);
            }
        }
    }
    if (g_network.window != nullptr) {
        Os()->postClose(g_network.window);
        if (g_network.windowGone == 0) {
            PumpNetworkMessages(0);
        }
    }
    ResetNetworkState();
    Os()->cleanup();
    AppendLog(L"ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

void ResetNetworkState()
{
    FreeTrackedMemory(g_network.stage);
    g_network = NetworkState{};
    NetworkTable()->nextCheck = 0;
}
