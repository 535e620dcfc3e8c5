// Character input: the ring of typed UTF-16 units, and key-input editing (cursor, selection,
// insertion and deletion, control keys). Portable.
#include "quarn/system/charinput.h"

#include <cstring>

// Zeroing sets read and write both to 0, which is the empty ring; the units' old contents never
// matter because only slots between read and write are read.
void ClearCharRing(CharInputRing* ring) { std::memset(ring, 0, sizeof(*ring)); }

int CharRingHasRoom(const CharInputRing* ring)
{
    // Full is when advancing write would land on read: with read 0 and write 1024 the next slot
    // wraps to 0, so there is no room and 1,024 units are the most it holds.
    const int32_t next = ring->write + 1 == kCharRingSlots ? 0 : ring->write + 1;
    return next != ring->read ? 1 : 0;
}

int PushCharRing(CharInputRing* ring, uint16_t unit)
{
    if (!CharRingHasRoom(ring)) {
        return -1;
    }
    // The unit is stored before write moves past it, so a reader that sees read differ from write
    // finds the unit already in place.
    ring->units[ring->write] = unit;
    ring->write = ring->write + 1 == kCharRingSlots ? 0 : ring->write + 1;
    return 0;
}

namespace {
int32_t NextSlot(int32_t position) { return position + 1 == kCharRingSlots ? 0 : position + 1; }

bool IsHigh(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

bool IsLow(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
}  // namespace

int TakeCharRing(CharInputRing* ring, uint16_t out[2], int take)
{
    out[0] = 0;
    out[1] = 0;
    // The walk uses a local position, so with take 0 the ring is only looked at.
    int32_t position = ring->read;
    int count = 0;
    // Loops until one character is found, passing over stray halves on the way: with DC00 then 'A'
    // queued, the first pass skips DC00, the second gives 'A' with count 1, and a take moves read
    // two slots.
    while (position != ring->write && count == 0) {
        const uint16_t first = ring->units[position];
        const int32_t next = NextSlot(position);
        if (IsLow(first)) {
            position = next;  // half a pair without its first half is no character
        } else if (!IsHigh(first)) {
            out[0] = first;
            position = next;
            count = 1;
        } else if (next == ring->write) {
            // Position stays on the high half, so a take consumes only the stray units before it
            // and the high half is looked at again on the next call.
            break;  // the pair is not complete yet: the high half waits in the ring
        } else if (!IsLow(ring->units[next])) {
            // Only the high half is passed over; the unit after it is looked at on the next pass
            // as a character of its own.
            position = next;  // a high half the low one never followed is passed over
        } else {
            out[0] = first;
            out[1] = ring->units[next];
            position = NextSlot(next);
            count = 2;
        }
    }
    if (take) {
        // Read moves past every unit examined, skipped strays included; when only strays were
        // queued, read reaches write and 0 is returned.
        ring->read = position;
    }
    return count;
}

CharInputRing g_charInput;

namespace {
int32_t s_charInputOpen = 0;
}  // namespace

CharInputRing* LibraryCharRing() { return &g_charInput; }

void OpenCharInput(int32_t open) { s_charInputOpen = open ? 1 : 0; }

int IsCharInputOpen() { return s_charInputOpen; }

// A closed ring refuses the unit with the same -1 as a full one, so the caller cannot tell the two
// apart.
int PushCharInput(uint16_t unit) { return s_charInputOpen ? PushCharRing(&g_charInput, unit) : -1; }

int TakeCharInput(uint16_t out[2], int take) { return TakeCharRing(&g_charInput, out, take); }

int32_t PopCharInputUnit()
{
    // Unlike TakeCharInput, this neither pairs surrogates nor passes over stray halves.
    if (g_charInput.read == g_charInput.write) {
        return -1;
    }
    const uint16_t unit = g_charInput.units[g_charInput.read];
    g_charInput.read = NextSlot(g_charInput.read);
    return unit;
}

// Searched in order by both ControlCodeOfKey and IsControlCode, so a key or code missing from here
// is neither mapped nor recognised.
static const struct {
    int virtualKey;
    uint16_t code;
} kKeyToControl[] = {
    {0x2E, kCtrlDelete}, {0x25, kCtrlLeft}, {0x27, kCtrlRight},  {0x26, kCtrlUp},       {0x28, kCtrlDown},
    {0x24, kCtrlHome},   {0x23, kCtrlEnd},  {0x21, kCtrlPageUp}, {0x22, kCtrlPageDown},
};

int CharInputHasRoom() { return CharRingHasRoom(&g_charInput); }

int32_t CharInputUnitOfCode(uint32_t code)
{
    // A line feed becomes a carriage return, so both reach the editor as Enter.
    if (code == 10) {
        return 13;
    }
    if (code >= 32) {
        // A unit is 16 bits, so a code above 0xFFFF, such as 0x1F600, is dropped rather than cut
        // down.
        return code <= 0xFFFF ? static_cast<int32_t>(code) : -1;
    }
    switch (code) {
    case 1:
    case 3:
    case 8:
    case 9:
    case 13:
    case 16:
    case 22:
    case 24:
    case 27: return static_cast<int32_t>(code);
    default: return -1;
    }
}

int32_t ControlCodeOfKey(int32_t virtualKey)
{
    for (const auto& pair : kKeyToControl) {
        if (pair.virtualKey == virtualKey) {
            return pair.code;
        }
    }
    // No control code is 0, so 0 unambiguously means the key has none.
    return 0;
}

int IsControlCode(uint16_t unit)
{
    for (const auto& pair : kKeyToControl) {
        if (pair.code == unit) {
            return 1;
        }
    }
    return 0;
}

int CountCharacters(const uint16_t* text, int units)
{
    int characters = 0;
    for (int i = 0; i < units && text[i] != 0; ++i) {
        // A high half is paired only when its low half lies inside the count: for D83D, DE00, 'a',
        // units 3 gives 2 and units 1 gives 1.
        if (IsHigh(text[i]) && i + 1 < units && IsLow(text[i + 1])) {
            ++i;
        }
        ++characters;
    }
    return characters;
}

namespace {
// Units of the character that starts at position (2 for a surrogate pair).
int CharacterUnitsAt(const KeyInputRecord* record, int32_t position)
{
    // Checking the length first keeps the read of the next unit inside the text; a high half at
    // the end counts as one unit.
    if (position + 1 < record->length && IsHigh(record->text[position]) && IsLow(record->text[position + 1])) {
        return 2;
    }
    return 1;
}

// Units of the character that ends at position.
int CharacterUnitsBefore(const KeyInputRecord* record, int32_t position)
{
    if (position >= 2 && IsLow(record->text[position - 1]) && IsHigh(record->text[position - 2])) {
        return 2;
    }
    return 1;
}

void RemoveUnits(KeyInputRecord* record, int32_t from, int32_t count)
{
    // Requires from + count <= length; the units after the range move down, and the terminator is
    // written again below.
    std::memmove(record->text + from, record->text + from + count,
                 sizeof(uint16_t) * static_cast<size_t>(record->length - from - count));
    record->length -= count;
    record->text[record->length] = 0;
}

void EndSelection(KeyInputRecord* record)
{
    record->selectionStart = -1;
    record->selectionEnd = -1;
}
}  // namespace

int32_t SelectedRange(const KeyInputRecord* record, int32_t* from, int32_t* to)
{
    int32_t a = record->selectionStart;
    int32_t b = record->selectionEnd;
    // Either end negative means no selection and gives the empty range at 0.
    if (a < 0 || b < 0) {
        a = 0;
        b = 0;
    } else if (a > b) {
        const int32_t swap = a;
        a = b;
        b = swap;
    }
    // Ends are clipped to the text, so start 7 and end 2 over a length of 5 give from 2, to 5 and
    // 3 units.
    a = a > record->length ? record->length : a;
    b = b > record->length ? record->length : b;
    *from = a;
    *to = b;
    return b - a;
}

namespace {
bool HasSelection(const KeyInputRecord* record)
{
    int32_t from = 0;
    int32_t to = 0;
    return SelectedRange(record, &from, &to) > 0;
}
}  // namespace

int DeleteSelectedText(KeyInputRecord* record)
{
    int32_t from = 0;
    int32_t to = 0;
    if (SelectedRange(record, &from, &to) > 0) {
        RemoveUnits(record, from, to - from);
    }
    EndSelection(record);
    // The cursor moves only when it lies past the new end; callers that want it at the deleted
    // range's start set it themselves.
    if (record->cursor > record->length) {
        record->cursor = record->length;
    }
    return 0;
}

int InsertKeyInputText(KeyInputRecord* record, const uint16_t* units, int count)
{
    if (count <= 0) {
        return -1;
    }
    int32_t from = 0;
    int32_t to = 0;
    const int32_t selected = SelectedRange(record, &from, &to);
    // The check counts the length after the selection is gone and comes before any change: length
    // 10, maximum 10, 3 selected and 2 inserted gives 9, which is accepted.
    if (record->length - selected + count > record->maxLength) {
        return -1;
    }
    if (selected > 0) {
        DeleteSelectedText(record);
        record->cursor = from;
    }
    // Also ends a selection of zero units (start equal to end), which SelectedRange reported as
    // nothing.
    EndSelection(record);
    const int32_t at = record->cursor;
    // The tail moves right by count, and the terminator is written again below; text holds
    // maxLength + 1 units, so the terminator fits even at the maximum.
    std::memmove(record->text + at + count, record->text + at,
                 sizeof(uint16_t) * static_cast<size_t>(record->length - at));
    std::memcpy(record->text + at, units, sizeof(uint16_t) * static_cast<size_t>(count));
    record->length += count;
    record->text[record->length] = 0;
    record->cursor += count;
    return 0;
}

namespace {
// Deletes the selection, or the character on the given side of the cursor.
void DeleteAtCursor(KeyInputRecord* record, bool before)
{
    int32_t from = 0;
    int32_t to = 0;
    // A selection is deleted whichever side the key points to, and the cursor goes to its start.
    if (SelectedRange(record, &from, &to) > 0) {
        DeleteSelectedText(record);
        record->cursor = from;
        return;
    }
    EndSelection(record);
    if (before && record->cursor > 0) {
        // Steps back over both halves of a pair, so the cursor never ends up inside one.
        const int units = CharacterUnitsBefore(record, record->cursor);
        record->cursor -= units;
        RemoveUnits(record, record->cursor, units);
    } else if (!before && record->cursor < record->length) {
        RemoveUnits(record, record->cursor, CharacterUnitsAt(record, record->cursor));
    }
}
}  // namespace

KeyInputRequest ApplyKeyInputControl(KeyInputRecord* record, uint16_t code)
{
    switch (code) {
    case kCtrlLeft:
        EndSelection(record);
        if (record->cursor > 0) {
            record->cursor -= CharacterUnitsBefore(record, record->cursor);
        }
        break;
    case kCtrlRight:
        EndSelection(record);
        if (record->cursor < record->length) {
            record->cursor += CharacterUnitsAt(record, record->cursor);
        }
        break;
    case kCtrlHome:
        EndSelection(record);
        record->cursor = 0;
        break;
    case kCtrlEnd:
        EndSelection(record);
        record->cursor = record->length;
        break;
    case kCtrlDelete: DeleteAtCursor(record, false); break;
    case kCtrlBackspace: DeleteAtCursor(record, true); break;
    case kCtrlSelectAll:
        record->selectionStart = 0;
        record->selectionEnd = record->length;
        record->cursor = record->length;
        break;
    case kCtrlEnter: record->end = kKeyInputEntered; break;
    case kCtrlEscape:
        if (record->cancelAllowed) {
            record->end = kKeyInputCancelled;
        }
        break;
    // Copy and cut leave the record as it is; the caller acts on the request.
    case kCtrlCopy: return HasSelection(record) ? kKeyInputCopyRequest : kKeyInputNoRequest;
    case kCtrlCut: return HasSelection(record) ? kKeyInputCutRequest : kKeyInputNoRequest;
    case kCtrlPaste: return kKeyInputPasteRequest;
    default: break;  // Tab, Up, Down, Page Up and Page Down do nothing on one line
    }
    return kKeyInputNoRequest;
}
