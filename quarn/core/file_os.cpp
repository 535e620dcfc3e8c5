// The file layer's calls through the current table of system calls (file_os.h).
#include "quarn/core/file_os.h"

// Null, as it is before any SetFileOsApi call, stands for the system's table.
static const FileOsApi* s_os;

// Never null: without an installed table the system's calls are used.
const FileOsApi* CurrentFileOsApi() { return s_os != nullptr ? s_os : SystemFileOsApi(); }

const FileOsApi* SetFileOsApi(const FileOsApi* api)
{
    // The previous table is taken through CurrentFileOsApi, so it is never null: handing it back
    // to SetFileOsApi restores the system's calls just as null would.
    const FileOsApi* previous = CurrentFileOsApi();
    s_os = api;
    return previous;
}

namespace {
// Each wrapper reads the table anew on every call, so a swap takes effect at the next call, even
// for handles opened under the previous table.
const FileOsApi* Os() { return CurrentFileOsApi(); }
}  // namespace

// The wrappers check nothing: null handles and pointers reach the table's call unchanged.
void* FileOsOpen(const wchar_t* path, int shareRead) { return Os()->open(path, shareRead); }

int FileOsRead(void* file, void* buffer, uint32_t bytes, uint32_t* bytesRead)
{
    return Os()->read(file, buffer, bytes, bytesRead);
}

int FileOsSeek(void* file, uint32_t position) { return Os()->seek(file, position); }

uint32_t FileOsSize(void* file) { return Os()->size(file); }

int FileOsClose(void* file) { return Os()->close(file); }

void* FileOsCreateEvent(int signalled) { return Os()->createEvent(signalled); }

void FileOsSetEvent(void* event) { Os()->setEvent(event); }

void FileOsResetEvent(void* event) { Os()->resetEvent(event); }

int FileOsWaitEvent(void* event, uint32_t milliseconds) { return Os()->waitEvent(event, milliseconds); }

void FileOsCloseEvent(void* event) { Os()->closeEvent(event); }

void* FileOsStartThread(FileOsThreadFunction function, void* argument, uint32_t* threadId)
{
    return Os()->startThread(function, argument, threadId);
}

int FileOsIsThreadActive(void* thread) { return Os()->isThreadActive(thread); }

void FileOsCloseThread(void* thread) { Os()->closeThread(thread); }

void FileOsSleep(uint32_t milliseconds) { Os()->sleep(milliseconds); }

int FileOsSetCurrentDirectory(const wchar_t* path) { return Os()->setCurrentDirectory(path); }

// A result above units is the size needed, terminator included, not a length.
uint32_t FileOsGetCurrentDirectory(uint32_t units, wchar_t* buffer) { return Os()->getCurrentDirectory(units, buffer); }

void* FileOsFindFirst(const wchar_t* pattern, FileOsFindData* data) { return Os()->findFirst(pattern, data); }

int FileOsFindNext(void* find, FileOsFindData* data) { return Os()->findNext(find, data); }

int FileOsFindClose(void* find) { return Os()->findClose(find); }

void FileOsFileTimeToDateTime(uint64_t fileTime, DateTimeRecord* out) { Os()->fileTimeToDateTime(fileTime, out); }

int FileOsCodePageToWide(uint32_t codePage, const char* text, wchar_t* out, int outUnits)
{
    return Os()->codePageToWide(codePage, text, out, outUnits);
}

// The -1 and -2 results come straight from the table's call.
int FileOsWideToCodePage(uint32_t codePage, const wchar_t* text, char* out, int outBytes)
{
    return Os()->wideToCodePage(codePage, text, out, outBytes);
}
