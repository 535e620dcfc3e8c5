// Listing an archive's directories and reading its member files.

#include "quarn/core/archive.h"
#include "quarn/core/archive_internal.h"
#include "quarn/core/file_internal.h"
#include "quarn/core/file_os.h"

#include <cstring>

namespace {

// The zero-terminated text in at most bytes bytes, or null when it has no terminator.
const char* TerminatedText(const uint8_t* p, uint32_t bytes)
{
    // memchr looks for the zero only within the given field, so a name that fills all of its 4L
    // bytes with no terminator is refused rather than read past its record.
    return std::memchr(p, 0, bytes) ? reinterpret_cast<const char*>(p) : nullptr;
}

void FillDotRecord(const char* name, FileInfoRecord* info)
{
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    // Only "." and ".." come here, so widening each byte as it stands gives the same text in wide
    // characters.
    for (int i = 0; name[i] != 0; ++i) info->name[i] = static_cast<wchar_t>(name[i]);
    info->directory = 1;
}

// Fills info from an entry. false (logged) when its name cannot be given in wide text: too
// long for a path, or no text in the archive's code page, which is a table fault as much as
// a name without its end.
bool FillEntryRecord(const ArchiveRecord* r, const ArchiveFileEntry* e, const char* writtenName, FileInfoRecord* info)
{
    if (!info) return true;
    const uint32_t codePage = r->codePage ? r->codePage : LibraryCodePage();
    const int units = FileOsCodePageToWide(codePage, writtenName, info->name, kFilePathUnits);
    // -1 from the conversion means the wide name would not fit a path; any other negative value
    // means the bytes are no text in that code page, so that case is logged as a table fault
    // instead.
    if (units < 0) {
        if (units == -1) RefuseLongPath();
        else RefuseArchiveTable();
        return false;
    }
    info->directory = (e->attributes & kArchiveDirectoryAttribute) ? 1 : 0;
    info->size = e->size;
    FileOsFileTimeToDateTime(e->creationTime, &info->creationTime);
    FileOsFileTimeToDateTime(e->lastWriteTime, &info->lastWriteTime);
    return true;
}

bool IsStoredMember(const ArchiveRecord* r, const ArchiveFileEntry* e)
{
    // Entries before version 2 have no compressed-size field, so every member of such an archive
    // is stored, whatever compressedSize holds.
    return r->version < 2 || e->compressedSize == kArchiveStored;
}

// Decompresses a member's LZ block into a buffer of the entry's size, allocated once the
// block's head says that size. A block that does not give exactly the entry's size leaves
// the member marked damaged.
void Decompress(ArchiveMember* m, const uint8_t* block, uint32_t blockBytes)
{
    // With a null destination, only the head is checked. Its stated size must equal the entry's
    // size before anything is allocated: an entry of 100 bytes whose block states 120 is marked
    // damaged here.
    const int64_t stated = DecompressArchiveData(block, blockBytes, nullptr, 0);
    if (stated >= 0 && stated != int64_t(m->entry.size)) {
        AppendLog(L"ＱＵＡアーカイブのファイルデータが壊れています\n");
        m->damaged = 1;
        return;
    }
    // A zero-size member still gets a 1-byte buffer, so a null result means only that allocation
    // failed. A non-null data also tells ReadArchiveMember to read from this buffer.
    if (stated >= 0) m->data = static_cast<uint8_t*>(AllocTrackedMemory(m->entry.size ? m->entry.size : 1, "", 0));
    if (stated >= 0 && !m->data) {
        AppendLog(L"ＱＵＡアーカイブのファイルを展開するメモリの確保に失敗しました\n");
        m->damaged = 1;
        return;
    }
    // A refused head (stated < 0) also lands here and marks the member damaged. The full decode
    // must produce exactly the stated size, or the buffer is dropped.
    if (stated < 0 || DecompressArchiveData(block, blockBytes, m->data, m->entry.size) != stated) {
        FreeTrackedMemory(m->data);
        m->data = nullptr;
        m->damaged = 1;
    }
}

// The member's file is shorter than when it was opened: what did not arrive is never
// given as data, and later reads give nothing.
void MarkCutShort(ArchiveMember* m)
{
    AppendLog(L"ＱＵＡアーカイブのファイルデータが壊れています\n");
    m->damaged = 1;
}

// Waits until nothing of the member is pending.
void WaitForMember(ArchiveMember* m)
{
    while (!IsArchiveMemberIdle(m)) WaitForServedFile(m->record->file);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------------------

int FindFirstInArchive(ArchiveFindState* state, ArchiveRecord* record, const char* pattern, FileInfoRecord* info)
{
    char directory[kArchiveSearchBytes];
    std::memset(state, 0, sizeof *state);
    if (SplitPathLastElement(record, directory, state->pattern, pattern) != 0) return -1;
    UpperCaseArchiveName(directory, record->codeFormat);
    UpperCaseArchiveName(state->pattern, record->codeFormat);
    const uint32_t saved = record->currentDirectory;
    if (directory[0] != 0 && ChangeArchiveDirectory(record, directory, 1, nullptr) != 0) return -1;
    state->record = record;
    state->directory = record->currentDirectory;
    state->next = 0;
    record->currentDirectory = saved;
    return FillArchiveFindRecord(state, info);
}

int FillArchiveFindRecord(ArchiveFindState* state, FileInfoRecord* info)
{
    const ArchiveRecord* r = state->record;
    ArchiveDirectory d;
    // The state keeps only the directory's offset, so each call reads and checks its record again.
    if (!r || ReadArchiveDirectory(r, state->directory, &d) != 0) return -1;
    for (;;) {
        const int32_t index = state->next;
        // next runs 0 ".", 1 "..", then entries 2 to count + 1: a directory of 3 entries ends when
        // next is 5. The 64-bit sum cannot wrap for a count of 0xFFFFFFFF.
        if (index < 0 || uint64_t(index) >= uint64_t(d.count) + 2) return -1;
        state->next = index + 1;
        if (index < 2) {
            const char* dots = index == 0 ? "." : "..";
            // ".." is left out at the root (offset 0). Either dot is also left out when the
            // pattern does not match it; "*.TXT", for example, matches neither.
            if ((index == 1 && state->directory == 0) || MatchWildcardName(state->pattern, dots, r->codeFormat) != 0)
                continue;
            FillDotRecord(dots, info);
            return 0;
        }
        ArchiveFileEntry e;
        ReadArchiveEntry(r, &d, uint32_t(index - 2), &e);
        uint16_t words = 0;
        const uint8_t* name = ArchiveNameRecord(r, e.nameOffset, &words);
        // A name record outside the table block is skipped, and it was already logged, so the
        // listing goes on with the next entry.
        if (!name) continue;
        // The +4 skips the u16 L and the check sum. The upper-cased name then takes 4L bytes, and
        // the written name takes the next 4L.
        const char* upper = TerminatedText(name + 4, uint32_t(words) * 4);
        const char* written = TerminatedText(name + 4 + uint32_t(words) * 4, uint32_t(words) * 4);
        if (!upper || !written) {
            RefuseArchiveTable();
            continue;
        }
        // Both the pattern and this name are upper-cased, which makes matching case-insensitive.
        // The written name is what the listing reports.
        if (MatchWildcardName(state->pattern, upper, r->codeFormat) != 0) continue;
        if (FillEntryRecord(r, &e, written, info)) return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------------------

int OpenArchiveMember(ArchiveMember* member, ArchiveRecord* record, const char* path, int asynchronous)
{
    // Zeroing first leaves record null on every early failure, so CloseArchiveMember then has
    // nothing to wait for.
    std::memset(member, 0, sizeof *member);
    ArchiveFileEntry e;
    uint32_t start = 0;
    uint32_t stored = 0;
    if (FindArchiveMember(record, path, &e, &start, &stored) != 0) return -1;
    member->record = record;
    member->entry = e;
    member->asynchronous = asynchronous ? 1 : 0;
    if (IsStoredMember(record, &e)) {
        member->entry.compressedSize = kArchiveStored;
        return 0;
    }
    if (record->inMemory) {
        // The image is already deciphered, and FindArchiveMember checked that start and stored lie
        // inside it.
        Decompress(member, record->image + start, stored);
    } else {
        member->compressed = static_cast<uint8_t*>(AllocTrackedMemory(stored ? stored : 1, "", 0));
        if (!member->compressed) return AppendLog(L"ＱＵＡアーカイブのファイルを展開するメモリの確保に失敗しました\n");
        if (member->asynchronous) {
            // An asynchronous open returns at once. IsArchiveMemberIdle later deciphers and
            // decompresses the block, and every read, seek, tell or end check waits for that
            // first.
            StartArchiveRead(record, start, member->compressed, stored, &member->pendingDelivered);
            member->pendingKind = 1;
            member->pendingOffset = start;
            member->pendingLength = stored;
            return 0;
        }
        // Fewer bytes than stored means the file is now shorter than when it was opened.
        if (ReadArchiveBytesDeciphered(record, start, member->compressed, stored) == stored)
            Decompress(member, member->compressed, stored);
        else MarkCutShort(member);
        FreeTrackedMemory(member->compressed);
        member->compressed = nullptr;
    }
    // A member that cannot be decompressed is zeroed and refused, so the caller never reads from
    // it.
    if (member->damaged) {
        std::memset(member, 0, sizeof *member);
        return -1;
    }
    return 0;
}

int IsArchiveMemberIdle(ArchiveMember* member)
{
    if (member->pendingKind == 0) return 1;
    // pendingDelivered is final only once the file-access thread is idle.
    if (!IsServedFileIdle(member->record->file)) return 0;
    // Only the bytes that arrived are deciphered and counted.
    const uint32_t arrived = member->pendingDelivered;
    // The cipher depends on position, so the bytes are deciphered at pendingOffset, their offset
    // in the archive.
    ScrambleArchiveBytes(member->record->key, member->pendingKind == 1 ? member->compressed : member->pendingBuffer,
                         arrived, member->pendingOffset);
    if (arrived < member->pendingLength) {
        MarkCutShort(member);
        if (member->pendingKind == 2) {
            // The read returned the count it was to deliver: the position and the end flag
            // now tell the caller how much came.
            member->position -= member->pendingLength - arrived;
            member->endFlag = 1;
        }
    } else if (member->pendingKind == 1) {
        // Only a compressed block that arrived whole is decompressed; a stored read (kind 2) needs
        // nothing more.
        Decompress(member, member->compressed, member->pendingLength);
    }
    FreeTrackedMemory(member->compressed);
    member->compressed = nullptr;
    member->pendingKind = 0;
    return 1;
}

int CloseArchiveMember(ArchiveMember* member)
{
    // The wait comes first, so no background read can still be filling compressed or the caller's
    // buffer once they are freed.
    if (member->record) WaitForMember(member);
    FreeTrackedMemory(member->data);
    FreeTrackedMemory(member->compressed);
    std::memset(member, 0, sizeof *member);
    return 0;
}

int32_t ReadArchiveMember(ArchiveMember* member, void* buffer, uint32_t bytes)
{
    WaitForMember(member);
    if (member->damaged || member->position >= member->entry.size) {
        member->endFlag = 1;
        return 0;
    }
    uint32_t n = member->entry.size - member->position;
    if (bytes < n) n = bytes;
    // The cap keeps the int32 result non-negative.
    if (n > uint32_t(INT32_MAX)) n = INT32_MAX;
    ArchiveRecord* r = member->record;
    // The data start plus the member's offset plus the position locate a stored member's next
    // byte; for an image, this is an offset into the deciphered bytes.
    const uint32_t offset = r->dataStart + member->entry.dataOffset + member->position;
    if (member->data) {
        CopyBytes(buffer, member->data + member->position, n);
    } else if (r->inMemory) {
        CopyBytes(buffer, r->image + offset, n);
    } else if (member->asynchronous) {
        // position is advanced below before these bytes arrive; IsArchiveMemberIdle takes it back
        // if fewer come.
        StartArchiveRead(r, offset, buffer, n, &member->pendingDelivered);
        member->pendingKind = 2;
        member->pendingOffset = offset;
        member->pendingBuffer = static_cast<uint8_t*>(buffer);
        member->pendingLength = n;
    } else {
        const uint32_t got = ReadArchiveBytesDeciphered(r, offset, buffer, n);
        if (got < n) {
            MarkCutShort(member);
            n = got;
        }
    }
    member->position += n;
    // Reaching the member's size exactly does not set the flag; the next read, which gives 0,
    // does.
    member->endFlag = member->damaged;  // a read cut short ends the member
    return static_cast<int32_t>(n);
}

int SeekArchiveMember(ArchiveMember* member, int32_t offset, int origin)
{
    WaitForMember(member);
    // The 64-bit sum cannot wrap before clamping: offset -10 from the end of a 4-byte member gives
    // position 0.
    int64_t target = offset;
    if (origin == 1) target += member->position;
    else if (origin == 2) target += member->entry.size;
    if (target < 0) target = 0;
    if (target > int64_t(member->entry.size)) target = member->entry.size;
    member->position = static_cast<uint32_t>(target);
    // Any seek clears the end flag, even one to the end.
    member->endFlag = 0;
    return 0;
}

int32_t TellArchiveMember(ArchiveMember* member)
{
    // Waiting first lets a cut-short asynchronous read correct position before it is given.
    WaitForMember(member);
    return static_cast<int32_t>(member->position);
}

int IsArchiveMemberAtEnd(ArchiveMember* member)
{
    // A pending read that was cut short sets the end flag only once it finishes, so this waits for
    // it first.
    WaitForMember(member);
    return member->endFlag ? -1 : 0;
}
