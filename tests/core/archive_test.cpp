/*
 * Tests the archive library against images made by the quapack writer. The areas covered are the
 * byte cipher, round trips in every version and key, names the writer refuses, case-blind lookup
 * and directory changes, wildcard listing, member reads and seeks, damaged images, archives read
 * from a file (on demand or in the background), and the table of shared archives. Small helpers
 * build entries and images, read a member whole in chunks and collect the names a listing gives.
 * Each record is cleared with ClearArchiveRecord before it is opened, its members are closed
 * before CloseArchiveSource, and LogCapture scopes collect the log lines a case must or must not
 * produce.
 */
#include "quarn/core/archive.h"
#include "file_fixture.h"
#include "log_capture.h"
#include "qua_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

// "表示.txt" in code page 932: the first character's second byte is "\".
const std::string kJapaneseName = "\x95\x5C\x8E\xA6.txt";
// The wide text the listing is expected to give for kJapaneseName; listing tests compare names
// against it.
const std::wstring kJapaneseWide = L"\u8868\u793A.txt";

// Builds one file entry with fixed creation and write times, so listings can check the years. The
// tests pass -1 when they make no per-entry choice and 0 or 1 when they make one.
quapack::Entry File(const std::string& path, std::vector<uint8_t> data, int compress = -1)
{
    quapack::Entry e;
    e.path = path;
    e.data = std::move(data);
    e.compress = compress;
    e.creationTime = 132000000000000000ull;   // 2019
    e.lastWriteTime = 133000000000000000ull;  // 2022
    return e;
}

// The string's bytes without a terminator, so "hello" gives exactly 5 bytes of member data.
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// A tree of members of every kind: stored and compressed, empty, nested, and (in
// version 4) a name in code page 932.
std::vector<quapack::Entry> SampleEntries(int version)
{
    // "data\\a.b.png" uses a backslash where the others use "/", and the listing of "data\\*.png"
    // shows it landing in "data". "sub/file" is a file next to the directory "sub/deeper", so
    // lookups can try to walk through a file.
    std::vector<quapack::Entry> entries = {
        File("a.txt", Text("hello")),
        File("big.txt", TextLikeBytes(50000, 1)),
        File("empty.bin", {}),
        File("noise.bin", RandomBytes(5000, 2)),
        File("data/img/a.png", RandomBytes(3000, 3), 0),
        File("data/img/b.PNG", TextLikeBytes(4000, 4), 1),
        File("data/x.png", TextLikeBytes(700, 5)),
        File("data\\a.b.png", Text("dots")),
        File("sub/deeper/deepest/c.txt", TextLikeBytes(20000, 6)),
        File("sub/file", Text("a file, not a directory")),
    };
    // A directory entry carries no data. Every test that reads members skips entries whose
    // directory flag is set.
    quapack::Entry dir;
    dir.path = "emptydir";
    dir.directory = true;
    entries.push_back(dir);
    // The code-page name is added only from version 4, the first version whose record reports code
    // page 932 (see the round-trip test).
    if (version >= 4) entries.push_back(File(kJapaneseName, Text("japanese")));
    return entries;
}

// Uses EXPECT rather than ASSERT, because an ASSERT could not stop the calling test from inside a
// value-returning helper. On failure the writer's error text is printed, and the image returned
// may be empty; any later open of it then fails.
std::vector<uint8_t> BuildImage(const std::vector<quapack::Entry>& entries, const quapack::Options& options)
{
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_EQ(quapack::BuildArchive(entries, options, image, &error), 0) << error;
    return image;
}

// An image written with no enciphering at all. The round-trip test's key kind 2 sets the same
// flag.
quapack::Options Plain(int version = 4)
{
    quapack::Options o;
    o.version = version;
    o.plain = true;
    return o;
}

// Reads a member through 777-byte chunks until a read returns 0 or less. 777 is not a power of
// two, so the reads end at uneven offsets within the member. A failed open returns {0xEE, 0xEE}
// rather than an empty vector, so it can never equal the data of a member such as empty.bin.
std::vector<uint8_t> ReadMember(ArchiveRecord* record, const std::string& path)
{
    ArchiveMember m;
    std::vector<uint8_t> out;
    if (OpenArchiveMember(&m, record, path.c_str(), 0) != 0) return {0xEE, 0xEE};
    uint8_t chunk[777];
    for (int32_t got; (got = ReadArchiveMember(&m, chunk, sizeof chunk)) > 0;)
        out.insert(out.end(), chunk, chunk + got);
    // After the last read the member must report its end as -1. The member test shows 0 is
    // reported before the end.
    EXPECT_EQ(IsArchiveMemberAtEnd(&m), -1);
    CloseArchiveMember(&m);
    return out;
}

// Every name a listing of the pattern gives, "." and ".." included.
std::set<std::wstring> List(ArchiveRecord* record, const char* pattern,
                            std::map<std::wstring, FileInfoRecord>* infos = nullptr)
{
    // Collects names from FindFirstInArchive and then FillArchiveFindRecord, for as long as each
    // returns 0.
    std::set<std::wstring> names;
    ArchiveFindState state;
    FileInfoRecord info;
    for (int r = FindFirstInArchive(&state, record, pattern, &info); r == 0; r = FillArchiveFindRecord(&state, &info)) {
        // Names are kept in a set, so a name given twice would go unseen; insert's second field
        // flags it instead.
        EXPECT_TRUE(names.insert(info.name).second) << "listed twice";
        if (infos) (*infos)[info.name] = info;
        // Stops past 100 names, so a listing that never reports its end fails the comparison
        // instead of hanging the test.
        if (names.size() > 100) break;
    }
    return names;
}

// Checks that ScrambleArchiveBytes applied twice with the same key and offset restores the bytes,
// and that the result depends only on the key and on each byte's offset in the image.
TEST(ArchiveCipher, IsItsOwnInverseAndDependsOnlyOnKeyAndOffset)
{
    const std::vector<uint8_t> plain = RandomBytes(1000, 1);
    uint8_t defaultKey[kArchiveKeyBytes], textKey[kArchiveKeyBytes], fallback[kArchiveKeyBytes];
    // A null key text gives the default key; the round-trip test opens default-key images with
    // nullptr.
    DeriveArchiveKey(nullptr, defaultKey);
    DeriveArchiveKey("secret", textKey);
    BuildFallbackArchiveKey(fallback);
    EXPECT_NE(std::memcmp(defaultKey, textKey, kArchiveKeyBytes), 0);

    std::vector<uint8_t> whole = plain;
    // Scrambling 1000 random bytes should change almost all of them. Chance alone leaves about 4
    // of 1000 equal, so fewer than 20 allows for that.
    ScrambleArchiveBytes(defaultKey, whole.data(), uint32_t(whole.size()), 0);
    int unchanged = 0;
    for (size_t i = 0; i < plain.size(); ++i) unchanged += whole[i] == plain[i];
    EXPECT_LT(unchanged, 20);

    // Pieces at any offset give the same bytes as the whole, and come back.
    for (uint32_t start : {0u, 1u, 11u, 12u, 47u, 48u, 50u, 500u}) {
        for (uint32_t length : {1u, 5u, 48u, 97u, 400u}) {
            std::vector<uint8_t> piece(plain.begin() + start, plain.begin() + start + length);
            ScrambleArchiveBytes(defaultKey, piece.data(), length, start);
            ASSERT_EQ(0, std::memcmp(piece.data(), whole.data() + start, length)) << start << "+" << length;
            // A second pass at the same offset must give back the plain bytes.
            ScrambleArchiveBytes(defaultKey, piece.data(), length, start);
            ASSERT_EQ(0, std::memcmp(piece.data(), plain.data() + start, length));
        }
    }
    // The fallback key leaves bytes as they are, so an image under it reads like a plain one.
    std::vector<uint8_t> same = plain;
    ScrambleArchiveBytes(fallback, same.data(), uint32_t(same.size()), 0);
    EXPECT_EQ(same, plain);
}

// The writer's archives in every version, stored and compressed, under the default key, a
// key text and none, read back through the library byte for byte; the caller's image is
// as it was once the archive is closed.
TEST(ArchiveImage, WriterRoundTripInEveryVersionAndKey)
{
    // 5 versions × 3 key kinds × stored or compressed gives 30 archives. Key kind 0 is the default
    // key (empty key text, not plain), 1 is the key text "secret", and 2 is plain.
    for (int version = 0; version <= 4; ++version) {
        for (int keyKind = 0; keyKind < 3; ++keyKind) {
            for (bool compress : {false, true}) {
                SCOPED_TRACE("version " + std::to_string(version) + " key " + std::to_string(keyKind) +
                             (compress ? " compressed" : " stored"));
                BlockBalance balance;
                quapack::Options options;
                options.version = version;
                options.compress = compress;
                options.plain = keyKind == 2;
                options.keyText = keyKind == 1 ? "secret" : "";
                const std::vector<quapack::Entry> entries = SampleEntries(version);
                std::vector<uint8_t> image = BuildImage(entries, options);
                const std::vector<uint8_t> original = image;
                ArchiveRecord record;
                ClearArchiveRecord(&record);
                // Only the "secret" archive is opened with a key text; the default-key and plain
                // archives are both opened with nullptr.
                ASSERT_EQ(OpenArchiveImage(&record, image.data(), uint32_t(image.size()),
                                           keyKind == 1 ? "secret" : nullptr),
                          0);
                EXPECT_EQ(record.version, version);
                EXPECT_EQ(record.codePage, version >= 4 ? 932u : 0u);
                // Every file member, including empty.bin and the code-page name, must read back
                // equal to what was written.
                for (const auto& e : entries) {
                    if (!e.directory) {
                        EXPECT_EQ(ReadMember(&record, e.path), e.data) << e.path;
                    }
                }
                // Compressed members are stored as LZ blocks from version 2 on.
                uint32_t position = 0, stored = 0;
                // big.txt holds 50000 text-like bytes. Only version 2 and up with compression may
                // store it in fewer, and there it must take under 25000. Otherwise the stored size
                // must be all 50000.
                ASSERT_EQ(LocateArchiveEntry(&record, "big.txt", &position, &stored), 0);
                if (version >= 2 && compress) EXPECT_LT(stored, 25000u);
                else EXPECT_EQ(stored, 50000u);
                EXPECT_EQ(CloseArchiveSource(&record), 0);
                // The test requires that opening, reading and closing leave the caller's image
                // buffer byte for byte as it was, even though the image was enciphered.
                EXPECT_EQ(image, original);
            }
        }
    }
}

// Archives that a reader could not read as meant are not written.
TEST(ArchiveWriter, RefusesWhatNoReaderCouldFind)
{
    // Each case breaks one rule, and BuildArchive must return -1 with a non-empty error.
    // BuildArchiveSearchName accepts at most kArchiveSearchBytes - 1 bytes (see its test), so a
    // name of exactly kArchiveSearchBytes is one byte too long. A name of only a separator leaves
    // no element, and version 5 is past the highest version that opens.
    const struct {
        const char* name;
        std::vector<quapack::Entry> entries;
        int version;
    } cases[] = {
        {"names equal but for case", {File("a.txt", {}), File("A.TXT", {})}, 4},
        {"a file and a directory of one name", {File("x", {}), File("x/y", {})}, 4},
        {"a directory and a file of one name", {File("x/y", {}), File("X", {})}, 4},
        {"a dot element", {File("a/./b", {})}, 4},
        {"an empty name", {File("\\", {})}, 4},
        {"a name longer than a lookup takes", {File(std::string(kArchiveSearchBytes, 'n'), {})}, 4},
        {"version 5", {File("a", {})}, 5},
    };
    for (const auto& c : cases) {
        quapack::Options options;
        options.version = c.version;
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_EQ(quapack::BuildArchive(c.entries, options, image, &error), -1) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

// A wrong key text is reported with the same line as a wrong magic, and the caller's image is left
// untouched.
TEST(ArchiveImage, KeyTextMustMatch)
{
    quapack::Options options;
    options.keyText = "secret";
    std::vector<uint8_t> image = BuildImage(SampleEntries(4), options);
    const std::vector<uint8_t> original = image;
    ArchiveRecord record;
    ClearArchiveRecord(&record);
    LogCapture log;
    EXPECT_EQ(OpenArchiveImage(&record, image.data(), uint32_t(image.size()), "other"), -1);
    EXPECT_TRUE(log.Contains(L"ＱＵＡアーカイブではありません\n"));
    EXPECT_EQ(image, original);
}

// Opens the sample archive, written with default options, from memory with no key text. Each test
// starts at the root, and TearDown closes the record.
class ArchiveLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = BuildImage(SampleEntries(4), quapack::Options());
        ClearArchiveRecord(&record_);
        ASSERT_EQ(OpenArchiveImage(&record_, image_.data(), uint32_t(image_.size()), nullptr), 0);
    }
    void TearDown() override { CloseArchiveSource(&record_); }

    // True only when FindArchiveFileEntry returns 0.
    bool Finds(const char* path)
    {
        ArchiveFileEntry e;
        return FindArchiveFileEntry(path, &record_, &e) == 0;
    }

    std::vector<uint8_t> image_;
    ArchiveRecord record_;
};

TEST_F(ArchiveLookup, FindsMembersWhateverTheCaseAndOnlyFiles)
{
    // These cases test lookup rules. Both separators work, repeated and leading separators are
    // accepted, and "." and ".." are resolved, but ".." above the root fails. A trailing separator
    // or a directory name finds nothing, and a file cannot be walked through. Case is ignored,
    // including in the code-page name, while a different trail byte does not match.
    const struct {
        const char* path;
        bool found;
    } cases[] = {
        {"DATA\\img.PNG", false},  // "img" is a directory
        {"DATA\\img\\A.png", true},
        {"data/IMG/b.png", true},
        {"\\data\\x.png", true},
        {"data\\\\x.png", true},
        {"data\\.\\img\\..\\x.png", true},
        {"data", false},  // a directory names no member
        {"data\\img\\", false},
        {"sub\\file\\c.txt", false},  // through a file, not a directory
        {"sub\\missing\\file", false},
        {"missing\\a.txt", false},  // "a.txt" is in the root, but not in "missing"
        {"..\\a.txt", false},       // no parent above the root
        {"sub/deeper/deepest/C.TXT", true},
        {"\x95\x5C\x8E\xA6.TXT", true},  // "\" inside a double-byte character does not split
        {"\x95\x5C\x8E\xA7.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Finds(c.path), c.found) << c.path;
    // currentDirectory 0 is the root. Lookups move through directories and must leave it where it
    // was.
    EXPECT_EQ(record_.currentDirectory, 0u) << "lookups put the directory back";
}

TEST_F(ArchiveLookup, ChangesDirectoryUpDownAndBack)
{
    ArchiveSearchName last;
    // At the root ".." fails and the directory stays 0.
    EXPECT_EQ(ChangeArchiveDirectory(&record_, "..", 1, &last), -1);
    EXPECT_EQ(record_.currentDirectory, 0u);
    // The second argument asks for the old directory to be restored on failure. The last argument
    // receives the last element, upper-cased, which is "IMG" here.
    ASSERT_EQ(ChangeArchiveDirectory(&record_, "data\\img\\", 1, &last), 0);
    EXPECT_TRUE(Finds("a.png"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(last.name)), "IMG");
    ASSERT_EQ(ChangeArchiveDirectory(&record_, "..", 1, nullptr), 0);
    EXPECT_TRUE(Finds("x.png"));
    // Remembers the index of "data" so the failed changes below can be compared against it.
    const uint32_t data = record_.currentDirectory;
    EXPECT_EQ(ChangeArchiveDirectory(&record_, ".", 1, nullptr), 0);
    EXPECT_EQ(record_.currentDirectory, data);

    // An element that cannot be entered: back where it was with restore, else where the
    // walk stopped.
    EXPECT_EQ(ChangeArchiveDirectory(&record_, "\\sub\\deeper\\nothing\\x", 1, &last), -1);
    EXPECT_EQ(record_.currentDirectory, data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(last.name)), "NOTHING");
    // Without restore, the walk stays in "deeper", the last directory it entered, which is why the
    // relative "deepest\\c.txt" is then found.
    EXPECT_EQ(ChangeArchiveDirectory(&record_, "\\sub\\deeper\\nothing\\x", 0, &last), -1);
    EXPECT_TRUE(Finds("deepest\\c.txt"));
    EXPECT_EQ(ChangeArchiveDirectory(&record_, "/", 1, nullptr), 0);
    EXPECT_EQ(record_.currentDirectory, 0u);
}

// The position is an offset from GetArchiveImagePointer, and the 5 bytes there must read "hello".
// The pointer therefore gives the member's readable bytes for this stored member.
TEST_F(ArchiveLookup, LocatesAnEntryInsideTheImage)
{
    uint32_t position = 0, size = 0;
    ASSERT_EQ(LocateArchiveEntry(&record_, "a.txt", &position, &size), 0);
    ASSERT_EQ(size, 5u);
    EXPECT_EQ(std::memcmp(GetArchiveImagePointer(&record_) + position, "hello", 5), 0);
    EXPECT_EQ(LocateArchiveEntry(&record_, "nothing", &position, &size), -1);
}

// The root listing gives "." but not "..", since the root has no parent. Subdirectories appear by
// their own name only, not by their contents.
TEST_F(ArchiveLookup, ListsWithWildcardsAndEnds)
{
    std::map<std::wstring, FileInfoRecord> infos;
    EXPECT_EQ(List(&record_, "*", &infos),
              (std::set<std::wstring>{L".", L"a.txt", L"big.txt", L"empty.bin", L"noise.bin", L"data", L"sub",
                                      L"emptydir", kJapaneseWide}));
    // The listing reports size, a directory flag, and times turned into calendar fields from the
    // entries' fixed times.
    EXPECT_EQ(infos[L"big.txt"].size, 50000);
    EXPECT_EQ(infos[L"big.txt"].directory, 0);
    EXPECT_EQ(infos[L"data"].directory, 1);
    EXPECT_EQ(infos[L"."].directory, 1);
    EXPECT_EQ(infos[L"big.txt"].lastWriteTime.year, 2022);
    EXPECT_EQ(infos[L"big.txt"].creationTime.year, 2019);

    // Only direct children match. b.PNG and a.png sit in "data/img", which is why they are absent
    // here even though the pattern ignores case.
    EXPECT_EQ(List(&record_, "data\\*.png"), (std::set<std::wstring>{L"x.png", L"a.b.png"}));
    EXPECT_EQ(List(&record_, "DATA/IMG/*"), (std::set<std::wstring>{L".", L"..", L"a.png", L"b.PNG"}));
    // Six "?" match exactly six characters, so of "deeper" and "file" only "deeper" is listed.
    EXPECT_EQ(List(&record_, "\\sub\\??????"), (std::set<std::wstring>{L"deeper"}));
    EXPECT_EQ(List(&record_, "*.TXT"), (std::set<std::wstring>{L"a.txt", L"big.txt", kJapaneseWide}));
    // An empty directory still lists "." and "..".
    EXPECT_EQ(List(&record_, "emptydir\\*"), (std::set<std::wstring>{L".", L".."}));
    EXPECT_TRUE(List(&record_, "*.zip").empty());
    ArchiveFindState state;
    // A listing whose directory cannot be found returns -1 and leaves the current directory at the
    // root.
    EXPECT_EQ(FindFirstInArchive(&state, &record_, "missing\\*", nullptr), -1);
    EXPECT_EQ(record_.currentDirectory, 0u);
}

// MatchWildcardName returns 0 on a match and -1 otherwise. "*" must backtrack: "*A" on "BABA"
// first tries the inner "A", and "A*B*C" must reach the last "B". A lead and trail byte pair
// counts as one character, so "?" takes both bytes, and a "\\" in the pattern never matches a
// trail byte alone.
TEST(MatchWildcardName, MatchesByCharacterWithBacktracking)
{
    const struct {
        const char* pattern;
        const char* name;
        int result;
    } cases[] = {
        {"*.PNG", "A.PNG", 0},
        {"*.PNG", "A.B.PNG", 0},
        {"*A", "BAB", -1},
        {"*A", "BABA", 0},
        {"A*B*C", "AXXBYYBC", 0},
        {"A*B*C", "AXXBYYBCD", -1},
        {"?", "", -1},
        {"?", "X", 0},
        {"??", "X", -1},
        {"*", "", 0},
        {"", "", 0},
        {"", "X", -1},
        {"**X*", "ABXC", 0},
        {".", "..", -1},
        {"*.*", "ABC", -1},
        {"?", "\x95\x5C", 0},  // one double-byte character
        {"??", "\x95\x5C", -1},
        {"?\\", "\x95\x5C", -1},  // its second byte is no character of its own
        {"*\\", "\x95\x5C", -1},
        {"\x95\x5C*", "\x95\x5C\x8E\xA6.TXT", 0},
        {"*\x8E\xA6.TXT", "\x95\x5C\x8E\xA6.TXT", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcardName(c.pattern, c.name, 1), c.result) << c.pattern << " / " << c.name;
}

// Lowercase letters are upper-cased, the name stops at a separator, and checkSum is the sum of the
// kept bytes: 'A' + 'B' = 65 + 66 = 131. words counts 4-byte words including at least one zero
// byte. "AB" plus its terminator fits in 1 word, while "ABCD" needs a second word for the
// terminator.
TEST(ArchiveSearchName, UpperCasesSumsAndRefusesOverLongNames)
{
    ArchiveSearchName s;
    ASSERT_EQ(BuildArchiveSearchName("ab\\c", 1, &s), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.name)), "AB");
    EXPECT_EQ(s.words, 1);
    EXPECT_EQ(s.checkSum, 'A' + 'B');
    // The trail byte "\\" of the double-byte character is kept rather than ending the name, and
    // the following "z" becomes "Z".
    ASSERT_EQ(BuildArchiveSearchName("\x95\x5Cz", 1, &s), 0);  // the trail "\" is kept
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.name)), "\x95\x5CZ");
    EXPECT_EQ(s.words, 1);
    ASSERT_EQ(BuildArchiveSearchName("abcd", 1, &s), 0);
    EXPECT_EQ(s.words, 2);  // at least one zero byte follows the name

    LogCapture log;
    const std::string longest(kArchiveSearchBytes - 1, 'n');
    // kArchiveSearchBytes - 1 bytes plus one zero byte fill kArchiveSearchBytes / 4 words exactly.
    // The test expects no too-long line for it, while one byte more fails with that line.
    ASSERT_EQ(BuildArchiveSearchName(longest.c_str(), 1, &s), 0);
    EXPECT_EQ(s.words, kArchiveSearchBytes / 4);
    EXPECT_FALSE(log.Contains(L"ファイルパスが長すぎます"));
    EXPECT_EQ(BuildArchiveSearchName((longest + "n").c_str(), 1, &s), -1);
    EXPECT_TRUE(log.Contains(L"ファイルパスが長すぎます\n"));
}

// An over-long element is refused whether it comes first, sits in the middle of a path, or names
// the directory of a listing.
TEST_F(ArchiveLookup, RefusesOverLongPaths)
{
    LogCapture log;
    const std::string name(kArchiveSearchBytes + 50, 'x');
    EXPECT_FALSE(Finds(name.c_str()));
    EXPECT_FALSE(Finds(("data\\" + name + "\\a").c_str()));
    ArchiveFindState state;
    EXPECT_EQ(FindFirstInArchive(&state, &record_, (name + "\\*").c_str(), nullptr), -1);
    EXPECT_TRUE(log.Contains(L"ファイルパスが長すぎます\n"));
}

// A listed name that cannot be given in wide text is passed over with the line of its cause:
// one longer than a path, or one that is no text in the archive's code page (here a code
// page the system does not know), a fault of the table as much as a name without its end.
// The names beside it are listed.
TEST(ArchiveListing, ANameThatCannotBeGivenIsPassedOverWithItsCause)
{
    // Case 1 lists both names. In case 2 the 300-byte name is longer than a path, so it is skipped
    // with the too-long line and a.txt is still listed. In case 3 the unknown code page 99
    // converts no name, so each of the two names logs the table line once and only "." is left.
    const struct {
        uint32_t codePage;
        std::string name;
        std::set<std::wstring> listed;
        const wchar_t* line;
    } cases[] = {
        {932, "b.txt", {L".", L"a.txt", L"b.txt"}, L""},
        {932, std::string(300, 'n'), {L".", L"a.txt"}, L"ファイルパスが長すぎます\n"},
        {99, "b.txt", {L"."}, L"ＱＵＡアーカイブのファイルテーブルが壊れています\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        quapack::Options options;
        options.codePage = c.codePage;
        std::vector<uint8_t> image = BuildImage({File("a.txt", Text("a")), File(c.name, Text("b"))}, options);
        ArchiveRecord record;
        ClearArchiveRecord(&record);
        ASSERT_EQ(OpenArchiveImage(&record, image.data(), uint32_t(image.size()), nullptr), 0);
        LogCapture log;
        EXPECT_EQ(List(&record, "*"), c.listed);
        const std::wstring once = c.line;
        EXPECT_EQ(log.Joined(), c.codePage == 99 ? once + once : once);
        CloseArchiveSource(&record);
    }
}

// An empty member reports 0 for its end before a read. The read gives 0 bytes and then the end is
// -1.
TEST_F(ArchiveLookup, MembersReadSeekAndEnd)
{
    ArchiveMember m;
    ASSERT_EQ(OpenArchiveMember(&m, &record_, "empty.bin", 0), 0);
    uint8_t b[8];
    EXPECT_EQ(IsArchiveMemberAtEnd(&m), 0);
    EXPECT_EQ(ReadArchiveMember(&m, b, sizeof b), 0);
    EXPECT_EQ(IsArchiveMemberAtEnd(&m), -1);
    CloseArchiveMember(&m);

    const std::vector<uint8_t> big = TextLikeBytes(50000, 1);
    ASSERT_EQ(OpenArchiveMember(&m, &record_, "big.txt", 0), 0);
    const struct {
        int32_t offset;
        int origin;
        uint32_t position;
    } seeks[] = {{-5, 0, 0}, {60000, 0, 50000}, {-8, 2, 49992}, {100, 1, 50000}, {-49000, 1, 1000}};
    for (const auto& s : seeks) {
        EXPECT_EQ(SeekArchiveMember(&m, s.offset, s.origin), 0);
        EXPECT_EQ(TellArchiveMember(&m), int32_t(s.position));
        // Seeking, even to the very end, clears the end flag; only a read sets it.
        EXPECT_EQ(IsArchiveMemberAtEnd(&m), 0);
        if (s.position < 50000) {
            ASSERT_EQ(ReadArchiveMember(&m, b, sizeof b), 8);
            EXPECT_EQ(std::memcmp(b, big.data() + s.position, 8), 0);
            // Steps back over the 8 bytes just read, so the next relative seek starts from
            // s.position as the table expects.
            SeekArchiveMember(&m, -8, 1);
        }
    }
    CloseArchiveMember(&m);
    // A directory cannot be opened as a member.
    EXPECT_EQ(OpenArchiveMember(&m, &record_, "data", 0), -1);
}

// ---------------------------------------------------------------------------------------
// Damaged archives
// ---------------------------------------------------------------------------------------

void Put32(std::vector<uint8_t>& image, size_t at, uint32_t value)
{
    // Writes value little-endian at byte at; the damage cases use it to overwrite header and entry
    // fields.
    for (int k = 0; k < 4; ++k) image[at + k] = uint8_t(value >> (8 * k));
}

// Reads a little-endian 32-bit field, matching Put32.
uint32_t Get32(const std::vector<uint8_t>& image, size_t at)
{
    return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
           uint32_t(image[at + 3]) << 24;
}

// A small plain archive of version 4 whose fields the cases change: root entries a.txt,
// big.txt (compressed), sub; sub holding c.txt.
struct SmallArchive {
    std::vector<uint8_t> image;
    size_t table, files, directories;
    static constexpr size_t kEntry = 44;

    SmallArchive()
    {
        image = BuildImage({File("a.txt", Text("hello")), File("big.txt", TextLikeBytes(3000, 1), 1),
                            File("sub/c.txt", Text("c"))},
                           Plain());
        // The file and directory positions are stored relative to the table, so both add the
        // table's offset.
        table = Get32(image, 12);
        files = table + Get32(image, 16);
        directories = table + Get32(image, 20);
    }
    size_t Entry(int index) const { return files + kEntry * size_t(index); }
};

// Each case damages a copy of the small archive and is run both plain and enciphered with the
// default key, so the reader meets the same damage after deciphering. Cases marked "open" must
// fail to open, leaving record.image null and the caller's bytes as they were. Other cases must
// open but fail on their member, and every case must log its line.
TEST(DamagedArchive, IsRefusedWithItsLogLineAndTheImageKept)
{
    const SmallArchive base;
    const uint32_t size = uint32_t(base.image.size());
    const std::wstring kNotArchive = L"ＱＵＡアーカイブではありません\n";
    const std::wstring kVersion = L"対応していないバージョンのＱＵＡアーカイブです\n";
    const std::wstring kHeader = L"ＱＵＡアーカイブのヘッダが壊れています\n";
    const std::wstring kTable = L"ＱＵＡアーカイブのファイルテーブルが壊れています\n";
    const std::wstring kData = L"ＱＵＡアーカイブのファイルデータが壊れています\n";
    const std::wstring kLz = L"圧縮データが壊れています\n";
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&, const SmallArchive&)> damage;
        const char* failingStep;  // "open", or the member whose opening fails
        std::wstring line;
    } cases[] = {
        {"wrong magic", [](auto& i, auto&) { i[1] = 'V'; }, "open", kNotArchive},
        {"cut inside the magic", [](auto& i, auto&) { i.resize(5); }, "open", kNotArchive},
        {"version 5", [](auto& i, auto&) { i[2] = 5; }, "open", kVersion},
        {"cut inside the header", [](auto& i, auto&) { i.resize(26); }, "open", kHeader},
        {"table block past the end", [size](auto& i, auto&) { Put32(i, 12, size - 10); }, "open", kHeader},
        {"table size past the end", [](auto& i, auto&) { Put32(i, 4, 0xFFFFFFF0u); }, "open", kHeader},
        {"data start past the end", [size](auto& i, auto&) { Put32(i, 8, size + 1); }, "open", kHeader},
        {"file table outside the block", [](auto& i, auto&) { Put32(i, 16, Get32(i, 4) + 1); }, "open", kHeader},
        {"no room for the root", [](auto& i, auto&) { Put32(i, 20, Get32(i, 4) - 8); }, "open", kHeader},
        {"root's entries past the table", [](auto& i, auto& a) { Put32(i, a.directories + 8, 0x10000000); }, "open",
         kTable},
        {"root's first entry past the table", [](auto& i, auto& a) { Put32(i, a.directories + 12, 0xFFFFFFF0u); },
         "open", kTable},
        {"a subdirectory's record outside the table", [](auto& i, auto& a) { Put32(i, a.Entry(2) + 32, 0x7FFFFFF0); },
         "sub\\c.txt", kTable},
        {"a name record outside the table", [](auto& i, auto& a) { Put32(i, a.Entry(0) + 0, 0xFFFFFFFD); }, "a.txt",
         kTable},
        {"a name's length past the table",
         [](auto& i, auto& a) {
             i[a.table + 0] = 0xFF;
             i[a.table + 1] = 0xFF;
         },
         "a.txt", kTable},
        {"member data past the end", [](auto& i, auto& a) { Put32(i, a.Entry(0) + 36, 0x1000); }, "a.txt", kData},
        {"member offset past the end", [](auto& i, auto& a) { Put32(i, a.Entry(0) + 32, 0xFFFFFFFE); }, "a.txt", kData},
        {"compressed block past the end", [](auto& i, auto& a) { Put32(i, a.Entry(1) + 40, 0x100000); }, "big.txt",
         kData},
        {"a damaged LZ block",
         [](auto& i, auto& a) {
             // The member's LZ block starts at the data start plus the entry's offset. The field 4
             // bytes into the block is set one past the entry's compressed size.
             const size_t block = Get32(i, 8) + Get32(i, a.Entry(1) + 32);
             Put32(i, block + 4, Get32(i, a.Entry(1) + 40) + 1);  // says it runs past its bytes
         },
         "big.txt", kLz},
        {"an LZ block of another size than its entry", [](auto& i, auto& a) { Put32(i, a.Entry(1) + 36, 2999); },
         "big.txt", kData},
        {"an entry claiming more than its block can give",
         [](auto& i, auto& a) { Put32(i, a.Entry(1) + 36, 0xFFFFFF00u); }, "big.txt", kData},
    };
    for (bool enciphered : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (enciphered ? ", enciphered" : ", plain"));
            BlockBalance balance;
            std::vector<uint8_t> image = base.image;
            c.damage(image, base);
            if (enciphered) {
                uint8_t key[kArchiveKeyBytes];
                DeriveArchiveKey(nullptr, key);
                ScrambleArchiveBytes(key, image.data(), uint32_t(image.size()), 0);
            }
            const std::vector<uint8_t> before = image;
            ArchiveRecord record;
            ClearArchiveRecord(&record);
            LogCapture log;
            const int opened = OpenArchiveImage(&record, image.data(), uint32_t(image.size()), nullptr);
            if (std::string(c.failingStep) == "open") {
                EXPECT_EQ(opened, -1);
                EXPECT_EQ(image, before) << "the caller's image changed";
                EXPECT_EQ(record.image, nullptr);
            } else {
                ASSERT_EQ(opened, 0);
                ArchiveMember m;
                EXPECT_EQ(OpenArchiveMember(&m, &record, c.failingStep, 0), -1);
                CloseArchiveSource(&record);
                EXPECT_EQ(image, before);
            }
            // Prints only the log's length on failure; the log itself is not printed.
            EXPECT_TRUE(log.Contains(c.line)) << "log: " << log.Joined().size();
        }
    }
}

// A name record starts with a 16-bit word count. The 4 × words bytes after the first run of words
// are overwritten with 'z', leaving a.txt's name with no zero byte. The listing must skip that
// name with the table line and still give the others.
TEST(DamagedArchive, AListingSkipsAnUnterminatedName)
{
    SmallArchive a;
    // a.txt's written name fills its padded bytes without a terminator.
    const size_t name = a.table + Get32(a.image, a.Entry(0));
    const uint16_t words = uint16_t(a.image[name] | a.image[name + 1] << 8);
    std::memset(&a.image[name + 4 + 4 * words], 'z', 4 * words);
    ArchiveRecord record;
    ClearArchiveRecord(&record);
    ASSERT_EQ(OpenArchiveImage(&record, a.image.data(), uint32_t(a.image.size()), nullptr), 0);
    LogCapture log;
    EXPECT_EQ(List(&record, "*"), (std::set<std::wstring>{L".", L"big.txt", L"sub"}));
    EXPECT_TRUE(log.Contains(L"ＱＵＡアーカイブのファイルテーブルが壊れています\n"));
    CloseArchiveSource(&record);
}

// ---------------------------------------------------------------------------------------
// Archives read from a file
// ---------------------------------------------------------------------------------------

class ArchiveFile : public ::testing::Test {
protected:
    // Each test gets its own folder named after the test.
    ArchiveFile() : folder_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override
    {
        entries_ = SampleEntries(4);
        // Two 300000-byte members, one stored and one compressed, are large enough for background
        // reads to overlap synchronous ones.
        entries_.push_back(File("large.bin", RandomBytes(300000, 8), 0));
        entries_.push_back(File("large.txt", TextLikeBytes(300000, 9), 1));
        folder_.Write("a.QUA", BuildImage(entries_, quapack::Options()));
    }
    // Returns the written data for a path, or an empty vector if no entry has it.
    std::vector<uint8_t> DataOf(const std::string& path) const
    {
        for (const auto& e : entries_)
            if (e.path == path) return e.data;
        return {};
    }

    TempFolder folder_;
    BlockBalance balance_;
    std::vector<quapack::Entry> entries_;
};

TEST_F(ArchiveFile, ReadsMembersOnDemandAndWholeInMemory)
{
    // Way 0 reads the file on demand, way 1 loads it whole, and way 2 loads it whole in the
    // background. Every way must give every member byte for byte.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way == 0 ? "on demand" : way == 1 ? "loaded whole" : "loaded in the background");
        ArchiveRecord record;
        ClearArchiveRecord(&record);
        const std::wstring path = folder_.Wide("a.QUA");
        ASSERT_EQ(way == 0 ? OpenArchiveFileForReading(&record, path.c_str(), nullptr)
                           : LoadArchiveFileToMemory(&record, path.c_str(), nullptr, way == 2),
                  0);
        EXPECT_EQ(record.inMemory, way == 0 ? 0 : 1);
        for (const auto& e : entries_) {
            if (!e.directory) {
                EXPECT_EQ(ReadMember(&record, e.path), e.data) << e.path;
            }
        }
        // Only the on-demand record has no image pointer.
        EXPECT_NE(GetArchiveImagePointer(&record) != nullptr, way == 0);
        // The test expects 1 from every way once the members have been read, the background load
        // included.
        EXPECT_EQ(PollArchiveImageRead(&record), 1);
        CloseArchiveSource(&record);
    }
}

// A member read in the background: the read returns at once with its count, and the
// bytes are there (deciphered) once the member is idle. A synchronous read of another
// part of the same file meanwhile waits for the file-access thread before it reads, so
// that neither read moves the file's pointer under the other.
TEST_F(ArchiveFile, ReadsInTheBackgroundAndInTurn)
{
    ArchiveRecord record;
    ClearArchiveRecord(&record);
    ASSERT_EQ(OpenArchiveFileForReading(&record, folder_.Wide("a.QUA").c_str(), nullptr), 0);
    const std::vector<uint8_t> stored = DataOf("large.bin");
    const std::vector<uint8_t> text = DataOf("large.txt");
    const uint32_t half = uint32_t(stored.size() / 2);
    ArchiveMember background, compressed, plain;
    // The last argument is 1 for the background member and the compressed member, and 0 for the
    // synchronous member.
    ASSERT_EQ(OpenArchiveMember(&background, &record, "large.bin", 1), 0);
    ASSERT_EQ(OpenArchiveMember(&compressed, &record, "large.txt", 1), 0);
    ASSERT_EQ(OpenArchiveMember(&plain, &record, "large.bin", 0), 0);
    std::vector<uint8_t> a(stored.size()), b(text.size()), c(half);
    // Each round reads the first half in the background and the second half synchronously, 1500
    // bytes at a time. half is 150000, so each round makes exactly 100 reads, and the shorter
    // count in the check never applies here.
    for (int round = 0; round < 20; ++round) {
        SeekArchiveMember(&background, 0, 0);
        SeekArchiveMember(&plain, int32_t(half), 0);
        for (uint32_t done = 0; done < half;) {
            const int32_t n = ReadArchiveMember(&background, a.data() + done, 1500);
            ASSERT_EQ(n, 1500 < half - done ? 1500 : int32_t(half - done));
            // The synchronous read runs while the background read may still be pending, and its
            // bytes must still be right.
            ASSERT_EQ(ReadArchiveMember(&plain, c.data() + done, uint32_t(n)), n);
            ASSERT_EQ(std::memcmp(c.data() + done, stored.data() + half + done, size_t(n)), 0)
                << "round " << round << " at " << done;
            // The background bytes may be compared only once the member is idle.
            while (!IsArchiveMemberIdle(&background)) {
            }
            ASSERT_EQ(std::memcmp(a.data() + done, stored.data() + done, size_t(n)), 0)
                << "round " << round << " at " << done;
            done += uint32_t(n);
        }
    }
    // The compressed member opened for background reading must give its whole 300000 bytes in one
    // read.
    ASSERT_EQ(ReadArchiveMember(&compressed, b.data(), uint32_t(b.size())), int32_t(b.size()));
    EXPECT_EQ(b, text);
    CloseArchiveMember(&background);
    CloseArchiveMember(&compressed);
    CloseArchiveMember(&plain);
    CloseArchiveSource(&record);
}

// The archive file cut short under its reader: every way of reading a member gives the bytes
// that arrived and counts only those. A synchronous read returns them; a background read,
// which returned the count it was to deliver, leaves the position just after them and the
// end flag set once it is idle; a compressed member whose block did not arrive whole gives
// nothing. Nothing past what arrived is handed over as data, and the member then ends.
TEST_F(ArchiveFile, AMemberOfAFileCutShortGivesOnlyWhatArrived)
{
    ArchiveRecord record;
    ClearArchiveRecord(&record);
    const std::wstring path = folder_.Wide("a.QUA");
    ASSERT_EQ(OpenArchiveFileForReading(&record, path.c_str(), nullptr), 0);
    uint32_t storedAt = 0, storedSize = 0, textAt = 0, textSize = 0;
    ASSERT_EQ(LocateArchiveEntry(&record, "large.bin", &storedAt, &storedSize), 0);
    ASSERT_EQ(LocateArchiveEntry(&record, "large.txt", &textAt, &textSize), 0);
    // The file is cut so that only the first 1000 bytes of large.bin remain. The assertion makes
    // sure the cut also falls before the end of large.txt's block.
    const uint32_t arrives = 1000;
    ASSERT_LT(storedAt + arrives, textAt + textSize);
    std::error_code failure;
    std::filesystem::resize_file(folder_.Path("a.QUA"), storedAt + arrives, failure);
    // Some systems refuse to shrink a file that is open; the test is then skipped after closing
    // the record.
    if (failure) {
        CloseArchiveSource(&record);
        GTEST_SKIP() << "the system does not let an open file shrink";
    }
    const std::vector<uint8_t> stored = DataOf("large.bin");
    struct Way {
        const char* name;
        const char* member;
        int asynchronous;
        int opens;        // 0, or -1 when the open reads the whole block
        int32_t result;   // what the read returns
        uint32_t counts;  // the position after it, once idle
    };
    // A synchronous stored read returns the 1000 bytes. A background stored read returns its full
    // count at once but leaves the position at 1000. A compressed member gives nothing: its
    // synchronous open reads the whole block and fails, while its background open succeeds and its
    // read gives 0.
    const Way ways[] = {
        {"stored, synchronous", "large.bin", 0, 0, int32_t(arrives), arrives},
        {"stored, in the background", "large.bin", 1, 0, int32_t(stored.size()), arrives},
        {"compressed, synchronous", "large.txt", 0, -1, 0, 0},
        {"compressed, in the background", "large.txt", 1, 0, 0, 0},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        LogCapture log;
        ArchiveMember m;
        ASSERT_EQ(OpenArchiveMember(&m, &record, w.member, w.asynchronous), w.opens);
        if (w.opens == 0) {
            // The buffer is filled with 0xCD so the test can tell whether any byte past what
            // arrived was written.
            std::vector<uint8_t> buffer(stored.size(), 0xCD);
            EXPECT_EQ(ReadArchiveMember(&m, buffer.data(), uint32_t(buffer.size())), w.result);
            while (!IsArchiveMemberIdle(&m)) {
            }
            EXPECT_EQ(TellArchiveMember(&m), int32_t(w.counts));
            EXPECT_EQ(IsArchiveMemberAtEnd(&m), -1);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + w.counts, stored.begin()));
            EXPECT_EQ(std::count(buffer.begin() + w.counts, buffer.end(), 0xCD), ptrdiff_t(buffer.size() - w.counts))
                << "bytes that did not arrive were handed over";
            // Once the end is reached, a further read gives 0.
            EXPECT_EQ(ReadArchiveMember(&m, buffer.data(), 1), 0);
            CloseArchiveMember(&m);
        }
        // Each way logs the data line exactly once.
        EXPECT_EQ(log.Joined(), L"ＱＵＡアーカイブのファイルデータが壊れています\n");
    }
    CloseArchiveSource(&record);
}

TEST_F(ArchiveFile, SharedArchivesAreCountedAndClosedWhenIdle)
{
    const std::wstring path = folder_.Wide("a.QUA");
    // -1 asks for the archive by path. Passing an existing index, or the same path again, returns
    // the same index and adds a use, giving three uses in all; the failed open of a missing file
    // adds none.
    const int first = OpenSharedArchive(-1, path.c_str(), 0, 0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(OpenSharedArchive(first, path.c_str(), 0, 0), first);
    EXPECT_EQ(OpenSharedArchive(-1, path.c_str(), 0, 0), first);
    EXPECT_EQ(CountSharedArchives(), 1);
    EXPECT_EQ(OpenSharedArchive(-1, folder_.Wide("missing.QUA").c_str(), 0, 0), -1);
    ReleaseSharedArchiveUse(first);
    ReleaseSharedArchiveUse(first);
    // After two releases one use is left, so ReleaseIdleArchives closes nothing, returns 0, and
    // the archive still reads.
    EXPECT_EQ(ReleaseIdleArchives(), 0);
    EXPECT_EQ(CountSharedArchives(), 1) << "still in use";
    EXPECT_EQ(ReadMember(GetSharedArchive(first), "a.txt"), Text("hello"));
    ReleaseSharedArchiveUse(first);
    // With the last use released, the idle archive is closed, the count drops to 0, and its index
    // no longer gives a record.
    ReleaseIdleArchives();
    EXPECT_EQ(CountSharedArchives(), 0);
    EXPECT_EQ(GetSharedArchive(first), nullptr);
}

}  // namespace
