// The one handle-table mechanism every object type uses: a handle's type, check number and slot
// validated against its table, slots taken and given back.
#include "quarn/core/handle.h"

namespace {

// The parts of a handle in the table's layout.
int32_t SlotIn(const HandleTable* table, int32_t handle) { return handle & ((1 << table->layout.slotBits) - 1); }
int32_t CheckIn(const HandleTable* table, int32_t handle)
{
    // Masking with `checkLimit - 1` keeps only the check bits, which holds because `checkLimit` is
    // a power of two.
    return (handle >> table->layout.slotBits) & (table->layout.checkLimit - 1);
}
int32_t HandleIn(const HandleTable* table, int32_t check, int32_t slot)
{
    // For example, type 1, check 5 and slot 3 in the typed layout give 0x08000000 | 0x00050000 | 3
    // = 0x08050003.
    return static_cast<int32_t>((static_cast<uint32_t>(table->type) << 27) |
                                (static_cast<uint32_t>(check) << table->layout.slotBits) | static_cast<uint32_t>(slot));
}

}  // namespace

void* FindHandleRecord(const HandleTable* table, int32_t handle)
{
    // A negative handle, or one whose type bits differ from the table's type, is refused before
    // its slot is read.
    if (handle < 0 || (handle & kHandleTypeBits) != (table->type << 27)) {
        return nullptr;
    }
    const int32_t slot = SlotIn(table, handle);
    // The test is against `capacity`, not `createLimit`, so records in reserved slots are still
    // found by handle.
    if (slot >= table->capacity) {
        return nullptr;
    }
    const HandleSlot& entry = table->slots[slot];
    if (entry.record == nullptr || entry.check != CheckIn(table, handle)) {
        return nullptr;
    }
    return entry.record;
}

namespace {
int32_t FirstFreeSlot(const HandleTable* table)
{
    // The scan stops at `createLimit`, so a reserved slot is never taken unless the caller imposes
    // it.
    for (int32_t slot = 0; slot < table->createLimit; ++slot) {
        if (table->slots[slot].record == nullptr) {
            return slot;
        }
    }
    return -1;
}
}  // namespace

int32_t AddHandleRecord(HandleTable* table, void* record) { return AddHandleRecordAt(table, record, -1, -1); }

int32_t AddHandleRecordAt(HandleTable* table, void* record, int32_t slot, int32_t check)
{
    // The live count is no test of room: it also counts records in reserved slots.
    if (record == nullptr) {
        return -1;
    }
    // Every argument is checked before anything is written, so a refused add leaves the table
    // unchanged.
    if (check < -1 || check >= table->layout.checkLimit) {
        return -1;
    }
    if (slot != -1) {
        if (slot < 0 || slot >= table->createLimit || table->slots[slot].record != nullptr) {
            return -1;
        }
    } else if (table->rule == kSlotHighWaterFirst && table->highWater < table->createLimit) {
        // The high-water rule takes the next untouched slot even while lower slots are free, and
        // falls back to a scan once the high-water mark reaches `createLimit`.
        slot = table->highWater;
    } else {
        slot = FirstFreeSlot(table);
    }
    if (slot < 0) {
        return -1;
    }
    // A per-slot table reuses the check number its slot kept from the last removal. A per-table
    // table takes `nextCheck` and advances it, wrapping at `checkLimit`.
    if (check == -1 && table->layout.checkRule == kCheckPerSlot) {
        check = table->slots[slot].check;
    } else if (check == -1) {
        check = table->nextCheck;
        table->nextCheck = (check + 1) % table->layout.checkLimit;
    }
    table->slots[slot].record = record;
    table->slots[slot].check = check;
    table->liveCount += 1;
    if (slot >= table->highWater) {
        table->highWater = slot + 1;
    }
    return HandleIn(table, check, slot);
}

void* RemoveHandleRecord(HandleTable* table, int32_t handle)
{
    void* record = FindHandleRecord(table, handle);
    if (record == nullptr) {
        return nullptr;
    }
    const int32_t slot = SlotIn(table, handle);
    HandleSlot& entry = table->slots[slot];
    entry.record = nullptr;
    // The per-slot check advances here, so the removed record's handle no longer validates. A
    // per-table slot stores 0, which the next add overwrites.
    entry.check = table->layout.checkRule == kCheckPerSlot ? (entry.check + 1) % table->layout.checkLimit : 0;
    table->liveCount -= 1;
    // When the top record goes, the mark drops below any run of free slots. For example, with
    // slots 0 and 2 live and a mark of 3, removing slot 2 walks past free slot 1 and sets the mark
    // to 1.
    if (slot == table->highWater - 1) {
        int32_t top = slot;
        while (top > 0 && table->slots[top - 1].record == nullptr) {
            --top;
        }
        table->highWater = table->liveCount == 0 ? 0 : top;
    }
    return record;
}

int32_t HandleOfSlot(const HandleTable* table, int32_t slot)
{
    // Accepts any slot below `capacity`, reserved ones included.
    if (slot < 0 || slot >= table->capacity || table->slots[slot].record == nullptr) {
        return -1;
    }
    return HandleIn(table, table->slots[slot].check, slot);
}
