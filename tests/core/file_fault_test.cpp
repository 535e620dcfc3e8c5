// The file layer under failing system calls: plain files read directly, through their
// file-access thread and in the background, and archive members, stored and compressed, run
// once for every call of the file seam that can fail and every occurrence of it, with that
// one call failing. Whatever fails, a read reports no byte that did not arrive and the bytes
// it reports are the file's at the position it reports; a seek, an open or a close that
// fails says so; every file, thread and block is given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "quarn/core/file_os.h"
#include "quarn/core/files.h"
#include "tests/core/log_capture.h"
#include "tests/core/os_fault_sweep.h"

namespace {

// Clamped into the file, as the layer clamps a seek.
uint32_t SeekTarget(uint32_t position, uint32_t size, int32_t offset, int origin)
{
    int64_t target = offset + (origin == 1 ? int64_t(position) : origin == 2 ? int64_t(size) : 0);
    return static_cast<uint32_t>(std::clamp<int64_t>(target, 0, size));
}

// Plays one script of reads and seeks on a file through the file table and holds every
// result to the file's bytes. clean: nothing failed, so every read gives all it asked for
// up to the end. The bytes read, in the order the script read them.
struct FileScript {
    const std::vector<uint8_t>& data;
    bool clean;

    void Run(const std::wstring& path, int readAhead, int asynchronous)
    {
        const FileHandle h = OpenFileThroughTable(path.c_str(), readAhead, 1, asynchronous);
        if (clean) {
            ASSERT_NE(h, 0);
        }
        if (h == 0) return;  // the refusal is the report
        const uint32_t size = static_cast<uint32_t>(data.size());
        uint32_t position = 0;
        struct Step {
            bool seek;
            int32_t a;  // read: element size; seek: offset
            int32_t b;  // read: count; seek: origin
        };
        const Step steps[] = {
            {false, 1, 1000},  {false, 7, 300},  {true, 5000, 0},   {false, 1, 4000},
            {true, -100, 2},   {false, 1, 1000}, {false, 1, 10},    {true, 0, 0},
            {false, 4, 40000}, {true, 3, 1},     {false, 1, 70000}, {false, 1, 1 << 18},
        };
        std::vector<uint8_t> buffer(1 << 18);
        for (const Step& step : steps) {
            if (step.seek) {
                const int result = SeekFileThroughTable(h, step.a, step.b);
                const int32_t told = TellFileThroughTable(h);
                if (result == 0) {
                    EXPECT_EQ(told, int32_t(SeekTarget(position, size, step.a, step.b)));
                } else {
                    EXPECT_FALSE(clean);
                    EXPECT_EQ(result, -1);
                    EXPECT_EQ(told, int32_t(position)) << "a seek that failed moved the file";
                }
                position = static_cast<uint32_t>(told);
                continue;
            }
            const uint32_t asked = uint32_t(step.a) * uint32_t(step.b);
            std::memset(buffer.data(), 0xEE, asked);
            const int32_t n = ReadFileThroughTable(buffer.data(), uint32_t(step.a), uint32_t(step.b), h);
            while (IsFileIdleThroughTable(h) != 1) {
            }
            const int32_t told = TellFileThroughTable(h);
            ASSERT_GE(n, 0);
            ASSERT_GE(told, int32_t(position));
            const uint32_t arrived = uint32_t(told) - position;
            ASSERT_LE(arrived, asked);
            ASSERT_LE(position + arrived, size);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + arrived, data.begin() + position))
                << "the bytes reported are the file's at the position reported";
            const uint32_t counted = uint32_t(n) * uint32_t(step.a);
            if (counted > arrived) {
                // Only a background read counts what it was to deliver; once idle, the end
                // flag tells that less came.
                EXPECT_EQ(asynchronous, 1) << "a read counted bytes that did not arrive";
                EXPECT_EQ(IsFileAtEndThroughTable(h), -1);
            }
            if (clean) {
                const uint32_t whole = std::min(asked, size - position) / uint32_t(step.a) * uint32_t(step.a);
                EXPECT_GE(arrived, whole);
            }
            position = uint32_t(told);
        }
        const int closed = CloseFileThroughTable(h);
        EXPECT_TRUE(closed == 0 || (closed == -1 && !clean));
    }
};

class FileFaultTest : public ::testing::Test {
protected:
    FileFaultTest() : folder_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override
    {
        InstallFileFunctions(nullptr);
        ForgetArchivePathCache();
    }
    void TearDown() override
    {
        EXPECT_EQ(CountOpenVirtualFiles(), 0);
        ReleaseIdleArchives();
        ForgetArchivePathCache();
    }
    TempFolder folder_;
};

TEST_F(FileFaultTest, EveryFileCallThatFailsCostsOnlyWhatItConcerns)
{
    const std::vector<uint8_t> plain = RandomBytes(300000, 61);  // more than the read-ahead cache
    const std::vector<uint8_t> stored = RandomBytes(50000, 62);
    const std::vector<uint8_t> text = TextLikeBytes(60000, 63);
    folder_.Write("plain.bin", plain);
    folder_.Write("pack.QUA", ArchiveImage({ArchiveEntry("m.bin", stored), ArchiveEntry("t.txt", text)}));

    test::OsFaultSweep<FileOsApi> sweep;
    sweep.name = "files";
    sweep.inner = SystemFileOsApi();
    sweep.install = SetFileOsApi;
    // Every call whose result can say that it failed. A failed close, find close or read
    // is still a call the system made: the handle goes, the bytes read are none.
    sweep.calls = {
        test::Failing<&FileOsApi::open>("open", [](const wchar_t*, int) -> void* { return nullptr; }),
        test::Failing<&FileOsApi::read>("read",
                                        [](void*, void*, uint32_t, uint32_t* read) {
                                            *read = 0;
                                            return -1;
                                        }),
        test::Failing<&FileOsApi::seek>("seek", [](void*, uint32_t) { return -1; }),
        test::Failing<&FileOsApi::close>("close",
                                         [](void* file) {
                                             SystemFileOsApi()->close(file);
                                             return -1;
                                         }),
        test::Failing<&FileOsApi::createEvent>("createEvent", [](int) -> void* { return nullptr; }),
        test::Failing<&FileOsApi::startThread>("startThread",
                                               [](FileOsThreadFunction, void*, uint32_t*) -> void* { return nullptr; }),
        test::Failing<&FileOsApi::setCurrentDirectory>("setCurrentDirectory", [](const wchar_t*) { return 0; }),
        test::Failing<&FileOsApi::getCurrentDirectory>("getCurrentDirectory", [](uint32_t, wchar_t*) { return 0u; }),
        test::Failing<&FileOsApi::findFirst>("findFirst",
                                             [](const wchar_t*, FileOsFindData*) -> void* { return nullptr; }),
        test::Failing<&FileOsApi::findNext>("findNext", [](void*, FileOsFindData*) { return -1; }),
        test::Failing<&FileOsApi::findClose>("findClose",
                                             [](void* find) {
                                                 SystemFileOsApi()->findClose(find);
                                                 return -1;
                                             }),
        test::Failing<&FileOsApi::codePageToWide>("codePageToWide",
                                                  [](uint32_t, const char*, wchar_t* out, int) {
                                                      out[0] = 0;
                                                      return -2;
                                                  }),
        test::Failing<&FileOsApi::wideToCodePage>("wideToCodePage",
                                                  [](uint32_t, const wchar_t*, char* out, int) {
                                                      out[0] = 0;
                                                      return -2;
                                                  }),
    };
    sweep.run = [&](const test::OsFault& fault) {
        const bool clean = fault.call == nullptr;
        std::wstring log;
        CaptureLogInto(&log);
        // A plain file in every mode; members of an archive file read directly and in the
        // background (their archive file is a plain file of the same served kind).
        for (int readAhead : {0, 1}) {
            for (int asynchronous : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "read-ahead " << readAhead << ", asynchronous " << asynchronous);
                FileScript{plain, clean}.Run(L"plain.bin", readAhead, asynchronous);
            }
        }
        for (int asynchronous : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "members, asynchronous " << asynchronous);
            FileScript{stored, clean}.Run(L"pack\\m.bin", 0, asynchronous);
            FileScript{text, clean}.Run(L"pack\\t.txt", 0, asynchronous);
        }
        // A listing in the archive and one of the folder.
        FileInfoRecord info;
        for (const wchar_t* pattern : {L"pack\\*.*", L"*.bin"}) {
            const intptr_t find = g_fileFunctions.findFirst(pattern, &info);
            if (clean) {
                EXPECT_NE(find, -1) << pattern;
            }
            if (find == -1) continue;
            while (g_fileFunctions.findNext(find, &info) == 0) {
            }
            const int closed = g_fileFunctions.findClose(find);
            EXPECT_TRUE(closed == 0 || (closed == -1 && !clean));
        }
        SetLogCapture(nullptr, nullptr);
        if (clean) {
            EXPECT_EQ(log, L"");
        }
        EXPECT_EQ(CountOpenVirtualFiles(), 0);
        ReleaseIdleArchives();
        ForgetArchivePathCache();
    };
    EXPECT_GT(test::SweepFailingOsCalls(sweep), 100u);
}

}  // namespace
