// The state file on disk: the load step over real files and the replacing write.
#include "app/state_file.h"
#include "app/tally.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tests/app/vornik_process.h"

// This program's allocations through new: while armed, the one after the given number fails, and
// every one after it, as when memory has run out.
namespace {
long s_allocationsLeft = -1;  // -1: none fails
bool s_allocationFailed = false;
}  // namespace

void* operator new(std::size_t size)
{
    if (s_allocationsLeft == 0) {
        s_allocationFailed = true;
        throw std::bad_alloc();
    }
    if (s_allocationsLeft > 0) --s_allocationsLeft;
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

TEST(StateFile, LoadStep)
{
    struct Case {
        const char* bytes;  // null: no file
        StateLoad load;
        const wchar_t* tally;
    } const cases[] = {
        {nullptr, kStateLoaded, L"77"},  // the tally is left as it was
        {"5000\r\n1000", kStateLoaded, L"15000"}, {"5000\r\n1020", kStateLoaded, L"-5000"},
        {"5000", kStateLoaded, L"5000"},  // no time: none added
        {"5000\r\nsoon", kStateLoaded, L"5000"},  {"", kStateRefused, L"77"},
        {"x\r\n1000", kStateRefused, L"77"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        if (c.bytes != nullptr) folder.write(L"data.txt", c.bytes);
        lib::biginteger tally;
        tally.set_str(L"77");
        EXPECT_EQ(load_state(folder.file(L"data.txt").c_str(), 1010, tally), c.load) << (c.bytes ? c.bytes : "none");
        EXPECT_EQ(tally.to_str(), c.tally) << (c.bytes ? c.bytes : "none");
    }
}

TEST(StateFile, UnreadableFilesAreRefused)
{
    ScratchFolder folder;
    std::string bytes = "old";
    // A folder in the file's place.
    CreateDirectoryW(folder.file(L"dir.txt").c_str(), nullptr);
    EXPECT_EQ(read_state_file(folder.file(L"dir.txt").c_str(), bytes), -1);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(read_state_file(folder.file(L"none.txt").c_str(), bytes), 1);
    EXPECT_EQ(read_state_file((folder.path + L"\\no-folder\\data.txt").c_str(), bytes), 1);
}

// A tally saved longer than 4,096 bytes, as a tally from a file of that length is once its
// time away has carried it a digit further, loads again at the next start.
TEST(StateFile, WhatIsSavedLoadsAgain)
{
    ScratchFolder folder;
    const std::wstring path = folder.file(L"data.txt");
    folder.write(L"data.txt", std::string(4084, '9') + "\r\n1700000000");
    lib::biginteger tally;
    ASSERT_EQ(load_state(path.c_str(), 1700000010, tally), kStateLoaded);
    ASSERT_EQ(write_state_file(path.c_str(), format_state_file(tally, 1700000010)), 0);
    ASSERT_GT(folder.read(L"data.txt").size(), 4096u);
    lib::biginteger again;
    ASSERT_EQ(load_state(path.c_str(), 1700000010, again), kStateLoaded);
    EXPECT_TRUE(again == tally);
}

// Saving throws nothing, whichever of its allocations fails (the tally's digits, the bytes of the
// file, the temporary file's name): the file stays as it was and the save says it failed.
TEST(StateFile, SaveWithAllocationsFailingKeepsTheFile)
{
    ScratchFolder folder;
    const std::wstring path = folder.file(L"data.txt");
    const std::string before = "5000\r\n1700000000";
    folder.write(L"data.txt", before);
    lib::biginteger value;
    value.set_str(std::wstring(400, L'7'));
    RunningTally tally;
    set_running_tally(tally, value);
    const std::string saved = format_state_file(value, 1700000100);
    long failing = 0;
    for (;; ++failing) {
        s_allocationFailed = false;
        s_allocationsLeft = failing;
        const int result = save_state(path.c_str(), tally, 1700000100);
        s_allocationsLeft = -1;
        if (!s_allocationFailed) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(folder.read(L"data.txt"), saved);
            break;
        }
        EXPECT_EQ(result, -1) << "allocation " << failing;
        EXPECT_EQ(folder.read(L"data.txt"), before) << "allocation " << failing;
        EXPECT_EQ(folder.read(L"data.txt.new"), "<missing>") << "allocation " << failing;
    }
    EXPECT_GT(failing, 2) << "the save allocates";
}

TEST(StateFile, WriteReplacesWhole)
{
    ScratchFolder folder;
    const std::wstring path = folder.file(L"data.txt");
    ASSERT_EQ(write_state_file(path.c_str(), "1\r\n2"), 0);
    EXPECT_EQ(folder.read(L"data.txt"), "1\r\n2");
    folder.write(L"data.txt", std::string(200, '9'));
    ASSERT_EQ(write_state_file(path.c_str(), "-3\r\n4"), 0);
    EXPECT_EQ(folder.read(L"data.txt"), "-3\r\n4");
    EXPECT_EQ(folder.read(L"data.txt.new"), "<missing>");

    // A file that cannot be replaced stays as it was, and no temporary file is left.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(write_state_file(path.c_str(), "5\r\n6"), -1);
    CloseHandle(held);
    EXPECT_EQ(folder.read(L"data.txt"), "-3\r\n4");
    EXPECT_EQ(folder.read(L"data.txt.new"), "<missing>");
}

}  // namespace
