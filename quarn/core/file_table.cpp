// The library's file table and its forwarders, the two stream tables, and the plain
// directory operations.

#include "quarn/core/file_internal.h"
#include "quarn/core/file_os.h"
#include "quarn/core/files.h"

namespace {

// The default archive-aware set that `InstallFileFunctions(nullptr)` restores. The entries are
// listed in the member order of `FileFunctionTable`, because aggregate initialisation fills the
// slots by position.
constexpr FileFunctionTable kArchiveAwareFunctions = {
    OpenVirtualFile,
    CloseVirtualFile,
    TellVirtualFile,
    SeekVirtualFile,
    ReadVirtualFile,
    IsVirtualFileAtEnd,
    IsVirtualFileIdle,
    SetVirtualCurrentDirectory,
    GetVirtualCurrentDirectory,
    FindFirstVirtualFile,
    FindNextVirtualFile,
    CloseVirtualFind,
};

// These tables are zero at process start. A null `read` slot marks a table that has not been
// filled yet, which the getters below test for.
StreamFunctionTable s_fileStreamFunctions;
StreamFunctionTable s_memoryStreamFunctions;

// A null `info` skips the conversion, so callers may pass null. The name is cut to `kFilePathUnits
// - 1` units without splitting a surrogate pair, and the attribute bit tested below alone decides
// `directory`.
void ConvertFindDataToFileInfo(const FileOsFindData& data, FileInfoRecord* info)
{
    if (!info) return;
    CopyWideStringLimited(info->name, data.name, kFilePathUnits - 1);
    info->directory = (data.attributes & 0x10) ? 1 : 0;
    info->size = static_cast<int64_t>(data.size);
    FileOsFileTimeToDateTime(data.creationTime, &info->creationTime);
    FileOsFileTimeToDateTime(data.lastWriteTime, &info->lastWriteTime);
}

}  // namespace

FileFunctionTable g_fileFunctions = kArchiveAwareFunctions;

int RefuseLongPath() { return AppendLog(L"ファイルパスが長すぎます\n"); }

// Inverts `CharacterCodeFormatFromCodePage` for formats 1 to 4; for example, format 2 gives 949.
// Format 0, or any format outside 0 to 4, gives 0.
uint32_t LibraryCodePage()
{
    static const uint32_t kCodePages[] = {0, 932, 949, 950, 936};
    const int format = GetCharacterCodeFormat();
    return format >= 0 && format <= 4 ? kCodePages[format] : 0;
}

int InstallFileFunctions(const FileFunctionTable* table)
{
    // The table is copied by value, so the caller's table need not outlive this call.
    g_fileFunctions = table ? *table : kArchiveAwareFunctions;
    return 0;
}

FileHandle OpenFileThroughTable(const wchar_t* path, int readAhead, int loaderFlag, int asynchronous)
{
    // Each forwarder reads `g_fileFunctions` at every call, so a table installed later takes
    // effect on the next call.
    return g_fileFunctions.open(path, readAhead, loaderFlag, asynchronous);
}

int CloseFileThroughTable(FileHandle file) { return g_fileFunctions.close(file); }

int32_t TellFileThroughTable(FileHandle file) { return g_fileFunctions.tell(file); }

int SeekFileThroughTable(FileHandle file, int32_t offset, int origin)
{
    return g_fileFunctions.seek(file, offset, origin);
}

int32_t ReadFileThroughTable(void* buffer, uint32_t elementSize, uint32_t count, FileHandle file)
{
    return g_fileFunctions.read(buffer, elementSize, count, file);
}

int IsFileAtEndThroughTable(FileHandle file) { return g_fileFunctions.isAtEnd(file); }

int IsFileIdleThroughTable(FileHandle file) { return g_fileFunctions.isIdle(file); }

int SetCurrentDirectoryThroughTable(const wchar_t* path) { return g_fileFunctions.setCurrentDirectory(path); }

int GetCurrentDirectoryThroughTable(wchar_t* buffer) { return g_fileFunctions.getCurrentDirectory(buffer); }

int FillStreamFunctionTables()
{
    // The file stream table points at the forwarders rather than at the current slots, so streams
    // follow any table installed after this fill.
    s_fileStreamFunctions = {TellFileThroughTable,    SeekFileThroughTable,   ReadFileThroughTable,
                             IsFileAtEndThroughTable, IsFileIdleThroughTable, CloseFileThroughTable};
    s_memoryStreamFunctions = {TellMemoryStream,    SeekMemoryStream,   ReadMemoryStream,
                               IsMemoryStreamAtEnd, IsMemoryStreamIdle, CloseMemoryStream};
    return 0;
}

const StreamFunctionTable* GetFileStreamFunctions()
{
    // Either getter fills both tables at once, since `FillStreamFunctionTables` sets them
    // together.
    if (!s_fileStreamFunctions.read) FillStreamFunctionTables();
    return &s_fileStreamFunctions;
}

const StreamFunctionTable* GetMemoryStreamFunctions()
{
    if (!s_memoryStreamFunctions.read) FillStreamFunctionTables();
    return &s_memoryStreamFunctions;
}

// Measures by seeking to the end (origin 2), reading the position there, then seeking back to the
// saved position (origin 0). For example, a position of 100 and an end of 1000 give 900. A
// negative tell, a failed seek or an end before the position gives -1.
int64_t MeasureStreamLeft(const StreamFunctionTable* functions, StreamHandle stream)
{
    const int32_t here = functions->tell(stream);
    if (here < 0 || functions->seek(stream, 0, 2) != 0) return -1;
    const int32_t end = functions->tell(stream);
    if (functions->seek(stream, here, 0) != 0 || end < here) return -1;
    return int64_t(end) - here;
}

int SetPlainCurrentDirectory(const wchar_t* path) { return FileOsSetCurrentDirectory(path); }

int GetPlainCurrentDirectory(wchar_t* buffer)
{
    // The system's reported length is returned as an `int`; the buffer must hold `kFilePathUnits`
    // units.
    return static_cast<int>(FileOsGetCurrentDirectory(kFilePathUnits, buffer));
}

intptr_t FindFirstPlainFile(const wchar_t* pattern, FileInfoRecord* info)
{
    FileOsFindData data;
    // The system's find pointer becomes the handle, and a null pointer becomes -1.
    void* find = FileOsFindFirst(pattern, &data);
    if (!find) return -1;
    ConvertFindDataToFileInfo(data, info);
    return reinterpret_cast<intptr_t>(find);
}

int FindNextPlainFile(intptr_t find, FileInfoRecord* info)
{
    FileOsFindData data;
    // Any non-zero result from the system ends the listing with -1 and leaves `info` untouched.
    if (FileOsFindNext(reinterpret_cast<void*>(find), &data) != 0) return -1;
    ConvertFindDataToFileInfo(data, info);
    return 0;
}

int ClosePlainFind(intptr_t find) { return FileOsFindClose(reinterpret_cast<void*>(find)); }
