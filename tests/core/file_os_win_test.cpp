// The file layer's Windows calls, each as the portable code relies on it.
#include <windows.h>

#include "quarn/core/file_os.h"
#include "file_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <utility>

namespace {

class FileOsWindows : public ::testing::Test {
protected:
    FileOsWindows() : folder_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    TempFolder folder_;
};

TEST_F(FileOsWindows, OpensReadsSeeksAndRefusesFoldersAndMissingFiles)
{
    const std::vector<uint8_t> bytes = RandomBytes(5000, 1);
    folder_.Write("f.bin", bytes);
    CreateDirectoryW(folder_.Wide("sub").c_str(), nullptr);
    // Opening gives a null handle both for a path that does not exist and for a folder, so a
    // caller checks only for null.
    EXPECT_EQ(FileOsOpen(folder_.Wide("missing").c_str(), 1), nullptr);
    EXPECT_EQ(FileOsOpen(folder_.Wide("sub").c_str(), 1), nullptr);

    void* f = FileOsOpen(folder_.Wide("f.bin").c_str(), 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileOsSize(f), 5000u);
    // A second reader is let in only while the first shares the file.
    void* shared = FileOsOpen(folder_.Wide("f.bin").c_str(), 1);
    EXPECT_NE(shared, nullptr);
    // While the file is open twice with mode 1, an open with mode 0 is refused.
    EXPECT_EQ(FileOsOpen(folder_.Wide("f.bin").c_str(), 0), nullptr);
    EXPECT_EQ(FileOsClose(shared), 0);

    std::vector<uint8_t> buffer(6000);
    uint32_t got = 0;
    // Seeking to 4000 of 5000 leaves 1000 bytes, so a request for 2000 still returns 0 with got at
    // 1000: a short read at the end is a success, not an error.
    ASSERT_EQ(FileOsSeek(f, 4000), 0);
    ASSERT_EQ(FileOsRead(f, buffer.data(), 2000, &got), 0);
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 1000),
              std::vector<uint8_t>(bytes.begin() + 4000, bytes.end()));
    // At the end a read still succeeds and reports zero bytes, which is how the end shows.
    ASSERT_EQ(FileOsRead(f, buffer.data(), 10, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(FileOsClose(f), 0);
}

TEST_F(FileOsWindows, EventsAndThreads)
{
    void* event = FileOsCreateEvent(0);
    ASSERT_NE(event, nullptr);
    // A wait with timeout 0 only polls: 0 while the event is clear, 1 once it is set.
    EXPECT_EQ(FileOsWaitEvent(event, 0), 0);
    FileOsSetEvent(event);
    EXPECT_EQ(FileOsWaitEvent(event, 0), 1);
    EXPECT_EQ(FileOsWaitEvent(event, 0), 1) << "manual reset: it stays set";
    FileOsResetEvent(event);
    EXPECT_EQ(FileOsWaitEvent(event, 10), 0);

    // Static, so the lambda below can use it without capturing; a capturing lambda would not
    // convert to the thread function pointer.
    static std::atomic<int> ran{0};
    void* done = FileOsCreateEvent(0);
    struct Args {
        void* start;
        void* done;
    } args{event, done};
    uint32_t id = 0;
    // The thread blocks on the start event until the test sets it, so the active check below runs
    // while the thread is certainly alive.
    void* thread = FileOsStartThread(
        [](void* raw) -> uint32_t {
            Args* a = static_cast<Args*>(raw);
            FileOsWaitEvent(a->start, kFileOsWaitForever);
            ran = 1;
            FileOsSetEvent(a->done);
            return 0;
        },
        &args, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(FileOsIsThreadActive(thread), 1);
    FileOsSetEvent(event);
    EXPECT_EQ(FileOsWaitEvent(done, 5000), 1);
    while (FileOsIsThreadActive(thread)) FileOsSleep(0);
    EXPECT_EQ(ran.load(), 1);
    FileOsCloseThread(thread);
    FileOsCloseEvent(event);
    FileOsCloseEvent(done);
}

TEST_F(FileOsWindows, CurrentDirectoryAndFind)
{
    folder_.Write("a.png", {1});
    folder_.Write("b.PNG", {1, 2});
    folder_.Write("c.txt", {1});
    wchar_t current[MAX_PATH];
    // The count returned excludes the terminator, matching lstrlenW of what was written.
    const uint32_t n = FileOsGetCurrentDirectory(MAX_PATH, current);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(n, uint32_t(lstrlenW(current)));
    wchar_t tiny[2];
    // When the buffer is too small, the return is larger than the buffer: the size the caller must
    // supply.
    EXPECT_GT(FileOsGetCurrentDirectory(2, tiny), 2u) << "too small: the units needed";
    // A folder that cannot be entered gives 0.
    EXPECT_EQ(FileOsSetCurrentDirectory(L"no such folder"), 0);

    std::set<std::wstring> names;
    FileOsFindData data;
    // Matching ignores case: b.PNG matches *.png, while c.txt does not.
    void* find = FileOsFindFirst(L"*.png", &data);
    ASSERT_NE(find, nullptr);
    do {
        names.insert(data.name);
        EXPECT_EQ(data.attributes & 0x10, 0u);
        EXPECT_NE(data.lastWriteTime, 0u);
    } while (FileOsFindNext(find, &data) == 0);
    EXPECT_EQ(FileOsFindClose(find), 0);
    EXPECT_EQ(names, (std::set<std::wstring>{L"a.png", L"b.PNG"}));
    // A pattern with no match gives a null handle, not an empty listing.
    EXPECT_EQ(FileOsFindFirst(L"*.zip", &data), nullptr);
}

TEST(FileOsWindowsText, TimesAndCodePages)
{
    // The time is built as local time and turned into a UTC file time, so the fields expected back
    // are the local ones.
    SYSTEMTIME want{2021, 7, 0, 14, 9, 30, 15, 0};
    FILETIME local{}, utc{};
    SystemTimeToFileTime(&want, &local);
    LocalFileTimeToFileTime(&local, &utc);
    DateTimeRecord got{};
    FileOsFileTimeToDateTime((uint64_t(utc.dwHighDateTime) << 32) | utc.dwLowDateTime, &got);
    EXPECT_EQ(got.year, 2021);
    EXPECT_EQ(got.month, 7);
    EXPECT_EQ(got.day, 14);
    EXPECT_EQ(got.hour, 9);
    EXPECT_EQ(got.minute, 30);
    EXPECT_EQ(got.second, 15);

    wchar_t wide[8];
    // The result counts characters written without the terminator: 4 bytes in, 2 wide characters
    // out.
    ASSERT_EQ(FileOsCodePageToWide(932, "\x95\x5C\x8E\xA6", wide, 8), 2);
    EXPECT_EQ(std::wstring(wide), L"\u8868\u793A");
    char narrow[8];
    ASSERT_EQ(FileOsWideToCodePage(932, L"\u8868\u793A", narrow, 8), 4);
    EXPECT_EQ(std::string(narrow), "\x95\x5C\x8E\xA6");
    // The 4 bytes fit, but the terminator would need a fifth, so the call gives -1.
    EXPECT_EQ(FileOsWideToCodePage(932, L"\u8868\u793A", narrow, 4), -1) << "no room for the terminator";
    // No exact form: a look-alike, the default character, a lone surrogate in UTF-8.
    for (const auto& [codePage, text] : {std::pair<uint32_t, const wchar_t*>{932, L"\u00E9"},
                                         {932, L"a\U0001F600"},
                                         {1252, L"\u0107"},
                                         {65001, L"\xD800x"}}) {
        // Text with no exact form gives -2 rather than a substitute, and the output is left as an
        // empty string.
        EXPECT_EQ(FileOsWideToCodePage(codePage, text, narrow, 8), -2) << codePage;
        EXPECT_EQ(narrow[0], 0) << codePage;
    }
    EXPECT_EQ(FileOsWideToCodePage(1252, L"\u00E9t\u00E9", narrow, 8), 3);
    EXPECT_EQ(std::string(narrow), "\xE9t\xE9");
    // Both ways: text that does not fit, and a code page the system does not know.
    EXPECT_EQ(FileOsCodePageToWide(932, "\x95\x5C\x8E\xA6", wide, 2), -1);
    EXPECT_EQ(FileOsCodePageToWide(99, "abc", wide, 8), -2);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(FileOsWideToCodePage(99, L"abc", narrow, 8), -2);
    EXPECT_EQ(narrow[0], 0);
}

}  // namespace
