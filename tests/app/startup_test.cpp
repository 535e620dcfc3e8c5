// The library's start-up, shut-down and fatal exit, in this process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <string>

#include "app/frame.h"
#include "app/qu.h"
#include "tests/core/alloc_sweep.h"
#include "tests/core/os_fault_sweep.h"

#include "quarn/core/core.h"
#include "quarn/core/screen_settings.h"
#include "quarn/quarn.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/runtime/runtime.h"
#include "quarn/font/font.h"
#include "quarn/font/font_os.h"
#include "quarn/graphics/lights.h"
#include "quarn/sound/sound_state.h"
#include "quarn/system/input.h"
#include "quarn/system/input_os.h"
#include "quarn/system/system.h"
#include "quarn/graphics/d3d9/d3d9_win.h"

namespace {

struct LogRecorder {
    std::wstring text;
    LogRecorder() { SetLogCapture(&LogRecorder::add, this); }
    ~LogRecorder() { SetLogCapture(nullptr, nullptr); }
    static void add(const wchar_t* t, void* user) { static_cast<LogRecorder*>(user)->text += t; }
    bool has(const wchar_t* line) const { return text.find(line) != std::wstring::npos; }
    std::size_t at(const wchar_t* line) const { return text.find(line); }
};

struct LibraryStartUp : ::testing::Test {
    void SetUp() override
    {
        EnableLogFile(0);
        ChangeWindowMode(1);
        AssignWindowTitle(L"QuarnStartUpTest");
    }
};

TEST_F(LibraryStartUp, ShutDownBeforeStartUpDoesNothing)
{
    LogRecorder log;
    g_system.started = 0;
    g_system.ending = 0;
    EXPECT_EQ(RunLibraryShutDown(), 0);
    EXPECT_EQ(g_system.ending, 0);
    EXPECT_EQ(log.text, L"");
}

TEST_F(LibraryStartUp, TwentyFourBitScreenIsRefused)
{
    LogRecorder log;
    g_screenSettings.colorBits = 24;
    EXPECT_EQ(InitializeLibrary(), -1);
    // The application's wrapper turns the refusal into its exception.
    try {
        qu::init();
        ADD_FAILURE() << "qu::init returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "qu.init, fail to init. Quarn");
    }
    g_screenSettings.colorBits = 0;
    EXPECT_TRUE(log.has(L"２４ビットカラーモードに対応していません\n"));
    EXPECT_EQ(g_system.started, 0);
    EXPECT_EQ(g_system.busy, 1);  // this refusal ends before anything else is done
    EXPECT_EQ(g_system.mainWindow, nullptr);
}

TEST_F(LibraryStartUp, StartsOnceAndShutsDown)
{
    LogRecorder log;
    // The software screen keeps the configured 16 bits; a windowed device takes the desktop's.
    ASSERT_EQ(RequestHardwareRendering(0), 0);
    ASSERT_EQ(InitializeLibrary(), 0);
    EXPECT_EQ(g_system.started, 1);
    EXPECT_EQ(g_system.busy, 0);
    const HWND window = g_system.mainWindow;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    wchar_t directory[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, directory);
    EXPECT_STREQ(g_system.savedDirectory, directory);
    // COM comes up before the window, the sound device after it.
    EXPECT_LT(log.at(L"ＣＯＭの初期化... "), log.at(L"二重起動"));
    ASSERT_TRUE(log.has(L"DirectSound の初期化は正常に終了しました\n"));
    EXPECT_LT(log.at(L"二重起動"), log.at(L"DirectSound の初期化を行います\n"));
    // Character input made its drawing colours in the screen's form: yellow and grey as the
    // 16-bit screen packs them, not as 0x00RRGGBB words.
    ASSERT_EQ(g_screenSettings.colorBits, 16);
    EXPECT_EQ(GetKeyInputColour(1), 0xFFE0u);
    EXPECT_EQ(GetKeyInputColour(14), PackScreenColor(128, 128, 128));
    EXPECT_NE(GetKeyInputColour(14), 0x808080u);

    // Started: a second call does nothing.
    const std::size_t logged = log.text.size();
    EXPECT_EQ(InitializeLibrary(), 0);
    EXPECT_EQ(log.text.size(), logged);

    // The shut-down ends the window and puts the working directory back.
    wchar_t elsewhere[MAX_PATH];
    GetTempPathW(MAX_PATH, elsewhere);
    SetCurrentDirectoryW(elsewhere);
    const bool com = g_system.comInitialised != 0;
    EXPECT_EQ(RunLibraryShutDown(), 0);
    EXPECT_EQ(g_system.started, 0);
    EXPECT_EQ(g_system.ending, 1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(log.has(L"ＣＯＭを終了... 完了\n"), com);
    // The sound device ends before the window.
    ASSERT_TRUE(log.has(L"DirectSound の終了処理は正常に終了しました\n"));
    EXPECT_LT(log.at(L"DirectSound の終了処理は正常に終了しました\n"),
              log.at(L"ウインドウが破棄されようとしています\n"));
    wchar_t after[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, after);
    EXPECT_STREQ(after, directory);

    // Once down, a second shut-down writes nothing.
    const std::size_t ended = log.text.size();
    EXPECT_EQ(RunLibraryShutDown(), 0);
    EXPECT_EQ(log.text.size(), ended);
}

// Vornik asks for no renderer, so its screen comes up on the Direct3D 9 device, and its frame
// runs there.
TEST_F(LibraryStartUp, VornikRunsOnTheDevice)
{
    ResetScreenSettings();  // as in a fresh process: nothing asked for the software screen
    configure_vornik();
    start_vornik();
    EXPECT_EQ(g_screenSettings.hardwareActive, 1);
    EXPECT_NE(g_graphicsDevice.device, nullptr);
    EXPECT_EQ(GetDrawTarget(), -2);
    VornikFrame frame = begin_vornik_frames();
    RunningTally tally;
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(run_vornik_frame(frame, tally));
    EXPECT_EQ(g_screenSettings.hardwareActive, 1);
    EXPECT_EQ(RunLibraryShutDown(), 0);
    AssignWindowIcon(0);  // the icon is Vornik's resource, which this program does not carry
}

// Times taken during start-up (the last vertical blank) must compare with those taken after
// it: the microsecond clock goes on without a jump when it turns to the processor clock, even
// when the processor's speed was measured high, as on a busy machine. Otherwise the first
// present waits until the new clock catches up, hours on a machine that has run for days.
TEST_F(LibraryStartUp, MicrosecondClockRunsOnWhenStartUpCompletes)
{
    ASSERT_EQ(InitializeLibrary(), 0);
    const uint64_t measured = g_systemCapability.processorClock;
    if (!g_systemCapability.timeStampCounterUsable || measured == 0) {
        RunLibraryShutDown();
        GTEST_SKIP() << "no time-stamp counter";
    }
    for (const uint64_t clock : {measured, measured + measured / 10, measured - measured / 10}) {
        g_systemCapability.processorClock = clock;
        NoteLibraryStartupComplete(0);
        const int64_t during = ReadMicrosecondClock(1);
        NoteLibraryStartupComplete(1);
        const int64_t after = ReadMicrosecondClock(1);
        EXPECT_GE(after, during) << clock;
        EXPECT_LT(after - during, 1000000) << clock;
    }
    g_systemCapability.processorClock = measured;
    EXPECT_EQ(RunLibraryShutDown(), 0);
}

// The application's frame looks at the message queue once: in its own pump call. Neither the
// keyboard poll of the pump's per-pass work nor the key test at the frame's end pumps again,
// while a key test with no pump call since its last look still serves the window.
TEST_F(LibraryStartUp, AFrameLooksAtTheMessageQueueOnce)
{
    SetRunWhileInactive(1);
    ASSERT_EQ(InitializeLibrary(), 0);
    // The keyboard as DirectInput reads it, the path that pumps before it reads.
    const int32_t osCode = g_systemCapability.osCode;
    g_systemCapability.osCode = kOsWinXP;
    ASSERT_NE(g_input.keyboard, nullptr);
    SelectDrawTarget(-2);
    for (int frame = 0; frame < 5; ++frame) {
        const uint32_t passes = g_system.pumpQueuePasses;
        ASSERT_EQ(PumpLibraryMessages(), 0);
        WipeDrawScreen(nullptr);
        PresentScreen();
        Sleep(2);  // a new millisecond: the key test reads the keyboard afresh
        TestKeyPressed(0x3F);
        EXPECT_EQ(g_system.pumpQueuePasses - passes, 1u) << "frame " << frame;
    }
    const uint32_t passes = g_system.pumpQueuePasses;
    for (uint32_t test = 1; test <= 3; ++test) {
        Sleep(2);
        TestKeyPressed(0x3F);
        EXPECT_EQ(g_system.pumpQueuePasses - passes, test);
    }
    g_systemCapability.osCode = osCode;
    SetRunWhileInactive(0);
    EXPECT_EQ(RunLibraryShutDown(), 0);
}

// Two slow steps run beside the others. The processor clock is measured over at least 100 ms:
// in the system report while the log is read, so that its line stands in its place, and
// otherwise beside the rest of the start-up; either way the result is the same clock. The
// DirectDraw object is made from the start on a thread of its own, and graphics start takes
// it, writing its lines where they always stood.
TEST_F(LibraryStartUp, SlowStepsRunBesideOthersAndKeepTheirPlaceInTheLog)
{
    uint64_t clocks[2] = {};
    for (int observed = 1; observed >= 0; --observed) {
        g_systemCapability.processorClock = 0;
        {
            LogRecorder log;
            if (!observed) SetLogCapture(nullptr, nullptr);
            ASSERT_EQ(InitializeLibrary(), 0);
            EXPECT_NE(GetDirectDrawObject(), nullptr);
            if (observed) {
                EXPECT_LT(log.at(L"ＯＳ  "), log.at(L"ＣＰＵ動作速度：大体"));
                EXPECT_LT(log.at(L"ＣＰＵ動作速度：大体"), log.at(L"ＣＯＭの初期化... "));
                EXPECT_LT(log.at(L"DirectInput関係初期化処理"),
                          log.at(L"DirectDraw オブジェクトの取得を行います....  成功\n"));
            }
        }
        clocks[observed] = g_systemCapability.processorClock;
        EXPECT_EQ(static_cast<uint64_t>(g_systemCapability.processorMhz), clocks[observed] / 1000000);
        EXPECT_EQ(RunLibraryShutDown(), 0);
    }
    if (!g_systemCapability.timeStampCounterUsable) GTEST_SKIP() << "no time-stamp counter";
    ASSERT_GT(clocks[1], 0u);
    const double ratio = static_cast<double>(clocks[0]) / static_cast<double>(clocks[1]);
    EXPECT_GT(ratio, 0.9);
    EXPECT_LT(ratio, 1.1);
}

// Full screen needs a display mode of the configured size; without one the window takes over.
TEST_F(LibraryStartUp, FullScreenWithoutSuchModeStartsWindowed)
{
    LogRecorder log;
    ChangeWindowMode(0);
    ConfigureScreenMode(123, 45, 32, 0);
    ASSERT_EQ(InitializeLibrary(), 0);
    EXPECT_EQ(g_system.windowed, 1);
    EXPECT_EQ(g_screenSettings.doubled, 0);
    RECT client{};
    GetClientRect(g_system.mainWindow, &client);
    EXPECT_EQ(client.right, 123);
    EXPECT_EQ(client.bottom, 45);
    EXPECT_EQ(RunLibraryShutDown(), 0);
    ConfigureScreenMode(640, 480, 16, 0);
}

// Graphs, fonts and key inputs are made only while the library runs: the start-up would leave
// a handle made before it dead, and the shut-down ends them all. Before and after, each entry
// refuses with its log line.
TEST_F(LibraryStartUp, HandlesAreMadeOnlyWhileTheLibraryRuns)
{
    ASSERT_EQ(RequestHardwareRendering(0), 0);
    struct Entry {
        const char* what;
        int (*make)();
        const wchar_t* refusal;
    };
    const Entry entries[] = {
        {"graph", [] { return CreateBlankGraph(8, 8); },
         L"グラフィックスが初期化されていないためグラフィックハンドルを作成できません\n"},
        {"font", [] { return CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1); },
         L"グラフィックスが初期化されていないためフォントハンドルを作成できません\n"},
        {"key input", [] { return CreateKeyInput(8, 0); },
         L"ライブラリが初期化されていないためキー入力ハンドルを作成できません\n"},
    };
    const auto expectRefused = [&](const char* when) {
        for (const Entry& e : entries) {
            LogRecorder log;
            EXPECT_EQ(e.make(), -1) << e.what << " " << when;
            EXPECT_TRUE(log.has(e.refusal)) << e.what << " " << when;
        }
    };
    expectRefused("before start-up");
    ASSERT_EQ(InitializeLibrary(), 0);
    for (const Entry& e : entries) {
        EXPECT_GE(e.make(), 0) << e.what;
    }
    EXPECT_EQ(RunLibraryShutDown(), 0);
    expectRefused("after the shut-down");
}

// The standard font's setters called before start-up store their settings, and the start makes
// the font with them, on either renderer; the end leaves the settings as a fresh process has
// them, so a start with no setters called makes the font of the defaults.
TEST_F(LibraryStartUp, StandardFontSettingsMadeBeforeStartUpAreKept)
{
    const struct {
        int hardware;
        bool set;  // the setters called before the start
        const wchar_t* face;
        int size, thickness, kind;
    } starts[] = {{0, true, L"Tahoma", 24, 2, 2}, {1, true, L"Tahoma", 24, 2, 2}, {0, false, L"", 16, 6, 0}};
    for (const auto& start : starts) {
        SCOPED_TRACE(testing::Message() << (start.hardware ? "device" : "software")
                                        << (start.set ? ", set before" : ", nothing set"));
        ASSERT_EQ(RequestHardwareRendering(start.hardware), 0);
        if (start.set) {
            EXPECT_EQ(SetStandardFontFace(start.face, -1), 0);
            EXPECT_EQ(SetStandardFontSize(start.size), 0);
            EXPECT_EQ(SetStandardFontThickness(start.thickness), 0);
            EXPECT_EQ(SetStandardFontKind(start.kind), 0);
        }
        ASSERT_EQ(InitializeLibrary(), 0);
        const FontRecord* font = GetFontRecord(GetStandardFontHandle());
        ASSERT_NE(font, nullptr);
        EXPECT_STREQ(font->face, start.face);
        EXPECT_EQ(font->size, start.size);
        EXPECT_EQ(font->thickness, start.thickness);
        EXPECT_EQ(font->kind, start.kind);
        EXPECT_EQ(font->charSetIndex, GetCharacterCodeFormat());
        EXPECT_EQ(RunLibraryShutDown(), 0);
    }
}

// The quit a test asks for, posted to the library's window as soon as it is made: it waits in
// the queue for the first pump of the start-up.
struct QuitOnCreate {
    UINT message;
    WPARAM wParam;
    const char* what;
};
QuitOnCreate s_quitOnCreate;

LRESULT CALLBACK PostQuitOnCreate(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        wchar_t name[64] = {};
        GetClassNameW(reinterpret_cast<HWND>(wParam), name, 64);
        if (std::wcscmp(name, L"QuarnStartUpTest") == 0) {
            PostMessageW(reinterpret_cast<HWND>(wParam), s_quitOnCreate.message, s_quitOnCreate.wParam, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void ExpectNothingUp(const char* when);

// A quit that reaches the window while the library starts (the close box, Alt+F4, another
// program's WM_CLOSE, the session's end) makes start-up fail as any failed step does, with
// nothing left up, and the process goes on; a start-up after it runs.
TEST_F(LibraryStartUp, QuitWhileStartingFailsTheStartUp)
{
    ASSERT_EQ(RequestHardwareRendering(0), 0);
    const QuitOnCreate quits[] = {
        {WM_CLOSE, 0, "WM_CLOSE"},
        {WM_SYSCOMMAND, SC_CLOSE, "Alt+F4"},
        {WM_ENDSESSION, TRUE, "the session's end"},
    };
    for (const QuitOnCreate& quit : quits) {
        SCOPED_TRACE(quit.what);
        LogRecorder log;
        s_quitOnCreate = quit;
        HHOOK hook = SetWindowsHookExW(WH_CBT, PostQuitOnCreate, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        const int result = InitializeLibrary();
        UnhookWindowsHookEx(hook);
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(log.has(L"起動中に終了が要求されたため起動を中止します\n"));
        EXPECT_EQ(g_system.busy, 0);
        ExpectNothingUp("after a quit while starting");
    }
    LogRecorder log;
    ASSERT_EQ(InitializeLibrary(), 0);
    EXPECT_EQ(PumpLibraryMessages(), 0);
    EXPECT_EQ(RunLibraryShutDown(), 0);
}

// Whatever allocation fails during start-up, start-up is refused and leaves nothing up (no
// window, sound device, graphics, font, COM or block), or it goes on without what could not be
// had (the draw state's default light); it never ends the program. Whatever allocation fails
// during shut-down, the library still goes down whole.
void ExpectNothingUp(const char* when)
{
    EXPECT_EQ(g_system.started, 0) << when;
    EXPECT_TRUE(g_system.mainWindow == nullptr || !IsWindow(g_system.mainWindow)) << when << ": the window stayed";
    EXPECT_EQ(FindWindowW(nullptr, L"QuarnStartUpTest"), nullptr) << when << ": a window of the library stayed";
    EXPECT_FALSE(IsSoundSystemStarted()) << when << ": the sound device stayed";
    EXPECT_EQ(g_screenSettings.started, 0) << when << ": graphics stayed";
    EXPECT_EQ(GetFontTable()->liveCount, 0) << when << ": a font stayed";
    EXPECT_EQ(g_system.comInitialised, 0) << when << ": COM stayed initialised";
}

// Failures of a run in its own process reach the test through the error output.
struct FailuresToErrorOutput : ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.failed())
            std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                         result.summary());
    }
};

// One run of the start-up sweep in a process of its own, so that a run that ends the program
// fails alone.
void RunStartUpInItsOwnProcess(const test::AllocationSweep& sweep, uint32_t n, int onward, uint32_t requests)
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailuresToErrorOutput);
    test::RunWithFailingAllocation(sweep, n, onward, requests);
    if (::testing::Test::HasFailure()) std::exit(1);
    std::fprintf(stderr, "%s\n", test::kSweepRunEnded);
    std::exit(0);
}

TEST_F(LibraryStartUp, StartUpAndShutDownWithAllocationsFailing)
{
    ASSERT_EQ(RequestHardwareRendering(0), 0);
    test::AllocationSweep startUp;
    startUp.name = "start-up";
    startUp.run = [] { return static_cast<int32_t>(InitializeLibrary()); };
    startUp.undo = [](int32_t) { EXPECT_EQ(RunLibraryShutDown(), 0); };
    // Start-up's steps have no line of their own for a shortage: the allocator's dump is
    // what the log shows.
    startUp.refusalLines = {L"Alloc memory dump"};
    startUp.nothingLeft = [] { ExpectNothingUp("after a refused start-up"); };
    // Each run's process starts this test from the top: it takes the count its parent
    // measured from the environment rather than starting the library twice more.
    uint32_t requests = 0;
    wchar_t inherited[16] = {};
    if (GetEnvironmentVariableW(L"QUARN_SWEEP_REQUESTS", inherited, 16) > 0) {
        requests = static_cast<uint32_t>(std::wcstoul(inherited, nullptr, 10));
    } else {
        requests = test::CountSweepRequests(startUp);
        SetEnvironmentVariableW(L"QUARN_SWEEP_REQUESTS", std::to_wstring(requests).c_str());
    }
    ASSERT_GT(requests, 0u);
    for (int onward : {0, 1}) {
        for (uint32_t n = 1; n <= requests + 1; ++n) {
            EXPECT_EXIT(RunStartUpInItsOwnProcess(startUp, n, onward, requests), ::testing::ExitedWithCode(0),
                        test::kSweepRunEnded)
                << "allocation " << n << (onward ? " and every later one" : "") << " of " << requests << " failing";
        }
    }
    SetEnvironmentVariableW(L"QUARN_SWEEP_REQUESTS", nullptr);

    test::AllocationSweep shutDown;
    shutDown.name = "shut-down";
    shutDown.canRefuse = false;
    shutDown.prepare = [] { ASSERT_EQ(InitializeLibrary(), 0); };
    shutDown.run = [] {
        EXPECT_EQ(RunLibraryShutDown(), 0);
        ExpectNothingUp("after a shut-down");
        return 0;
    };
    EXPECT_GT(test::SweepFailingAllocations(shutDown), 0u);
}

// What a started library is asked for and cannot have (its memory, the system's drawing
// context) is refused with its line, and the program goes on; the same request is met once
// the cause is gone. Nothing of it ends the process, whose fatal exit the start-up armed.
TEST_F(LibraryStartUp, WhatAStartedLibraryCannotHaveIsRefused)
{
    ASSERT_EQ(RequestHardwareRendering(0), 0);
    {
        // The default light of the draw state at graphics start: the start goes on without it,
        // and the next reset of the draw state makes it.
        LogRecorder log;
        GetAllocatorDebugSettings()->failSize = sizeof(LightRecord);
        const int started = InitializeLibrary();
        GetAllocatorDebugSettings()->failSize = 0;
        ASSERT_EQ(started, 0);
        EXPECT_TRUE(log.has(L"ライト用のメモリの確保に失敗しました\n"));
        EXPECT_EQ(g_lightState.defaultLight, -1);
        EXPECT_EQ(LightTable()->liveCount, 0);
        EXPECT_EQ(PumpLibraryMessages(), 0);
        ASSERT_EQ(ResetDrawSettings(), 0);
        EXPECT_NE(FindLightRecord(g_lightState.defaultLight), nullptr);
    }
    SelectDrawTarget(-2);
    const int source = CreateBlankGraph(16, 16);
    ASSERT_GE(source, 0);
    // A text of glyphs not yet cached, drawn with the standard font.
    const auto draw = [] {
        EXPECT_EQ(ClearGlyphCache(GetStandardFontHandle()), 0);
        return static_cast<int32_t>(DrawTextWithStandardFont(0, 0, L"Quarn 0123", 0xFFFFFF, 0));
    };
    struct Request {
        const char* what;
        std::function<int32_t()> ask;
        std::function<void(int32_t)> undo;
        std::vector<std::wstring> lines;
    };
    const Request requests[] = {
        {"a blank graph",
         [] { return static_cast<int32_t>(CreateBlankGraph(8, 8)); },
         [](int32_t graph) { EXPECT_EQ(DestroyGraph(graph), 0); },
         {L"メモリの確保に失敗しました\n", L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n",
          L"メモリイメージの作成に失敗しました\n", L"画像描画情報格納用メモリの確保に失敗しました\n"}},
        {"a sub-graph",
         [&] { return static_cast<int32_t>(CreateSubGraph(2, 2, 8, 8, source)); },
         [](int32_t graph) { EXPECT_EQ(DestroyGraph(graph), 0); },
         {L"メモリの確保に失敗しました\n", L"画像描画情報格納用メモリの確保に失敗しました\n"}},
        {"a text of new glyphs",
         draw,
         nullptr,
         {L"アンチエイリアス文字取得用バッファの確保に失敗しました\n", L"テキストキャッシュの作成に失敗しました"}},
    };
    for (const Request& request : requests) {
        SCOPED_TRACE(request.what);
        test::AllocationSweep sweep;
        sweep.name = request.what;
        sweep.run = request.ask;
        sweep.undo = request.undo;
        sweep.refusalLines = request.lines;
        EXPECT_GT(test::SweepFailingAllocations(sweep), 0u);
        EXPECT_EQ(PumpLibraryMessages(), 0);
    }
    {
        // No drawing context for the glyph cache: the text is refused.
        FontOsApi noContext = *SystemFontOsApi();
        noContext.openContext = [](void*) -> void* { return nullptr; };
        LogRecorder log;
        SetFontOsApi(&noContext);
        const int32_t refused = draw();
        SetFontOsApi(nullptr);
        EXPECT_EQ(refused, -1);
        EXPECT_TRUE(log.has(L"テキストキャッシュサーフェスのＤＣの取得に失敗しました\n"));
        EXPECT_EQ(draw(), 0);
    }
    EXPECT_EQ(PumpLibraryMessages(), 0);
    EXPECT_EQ(RunLibraryShutDown(), 0);
}

// The system's DirectInput, with a count of the objects and devices it made that are not yet
// released: what a start made in part must not outlive it.
struct LiveDirectInput {
    int objects = 0;
    int devices = 0;
};
LiveDirectInput s_liveDirectInput;

const DirectInputApi* CountingDirectInput()
{
    static const DirectInputApi table = [] {
        DirectInputApi counting = *RealDirectInputApi();
        counting.createObject = [](int version, void** object) {
            const HRESULT hr = RealDirectInputApi()->createObject(version, object);
            s_liveDirectInput.objects += SUCCEEDED(hr) && *object != nullptr ? 1 : 0;
            return hr;
        };
        counting.releaseObject = [](void* object, int version) {
            RealDirectInputApi()->releaseObject(object, version);
            s_liveDirectInput.objects -= 1;
        };
        counting.createDevice = [](void* object, int version, REFGUID kind, void** out) {
            const HRESULT hr = RealDirectInputApi()->createDevice(object, version, kind, out);
            s_liveDirectInput.devices += SUCCEEDED(hr) && *out != nullptr ? 1 : 0;
            return hr;
        };
        counting.releaseDevice = [](void* device, int version) {
            RealDirectInputApi()->releaseDevice(device, version);
            s_liveDirectInput.devices -= 1;
        };
        return counting;
    }();
    return &table;
}

void PressKey(WORD virtualKey, bool down)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
}

// Runs an application's frames (the pump, then the key test) until the key test of F5 says
// `wanted` or two seconds have passed; its last answer.
int WaitForF5(int wanted)
{
    int seen = -1;
    for (int i = 0; i < 200 && seen != wanted; ++i) {
        Sleep(10);
        PumpLibraryMessages();
        seen = TestKeyPressed(0x3F);
    }
    return seen;
}

// What input holds once started: a device DirectInput gave, or none, and nothing else of it.
void ExpectInputServes(const char* when)
{
    SCOPED_TRACE(when);
    ASSERT_NE(g_input.object, nullptr) << "input did not start";
    const bool directInput = g_input.object != kJoystickOnlyObject;
    EXPECT_EQ(s_liveDirectInput.objects, directInput ? 1 : 0);
    const int held = (g_input.mouse != nullptr ? 1 : 0) + (g_input.keyboard != nullptr ? 1 : 0) +
                     (directInput ? g_input.padCount : 0);
    EXPECT_EQ(s_liveDirectInput.devices, held) << "a device made in part was kept";
    if (g_input.keyboard == nullptr) {
        EXPECT_EQ(g_input.keyboardEvent, nullptr);
    }
    // F5 sent through the system's input is seen by the key test, through DirectInput or, with
    // the keyboard left out, through Windows' key state.
    SetForegroundWindow(g_system.mainWindow);
    PressKey(VK_F5, true);
    EXPECT_EQ(WaitForF5(1), 1);
    PressKey(VK_F5, false);
    EXPECT_EQ(WaitForF5(0), 0);
}

// Whatever DirectInput call fails, at start-up or at the key query that starts input again
// after a device restart ended it, the program goes on: the call returns, a device that could
// not be had is left out with its line and what was made of it released, and the keys are
// read, through Windows where the keyboard is left out. Only a keyboard whose event cannot be
// set up fails the start-up, which then leaves nothing up.
TEST_F(LibraryStartUp, EveryDirectInputCallFailingLeavesInputRunning)
{
    ASSERT_EQ(RequestHardwareRendering(0), 0);
    SetRunWhileInactive(1);
    const int32_t osCode = g_systemCapability.osCode;
    // What lives from the first start on is made before the sweep counts the blocks.
    ASSERT_EQ(InitializeLibrary(), 0);
    EXPECT_EQ(RunLibraryShutDown(), 0);

    test::OsFaultSweep<DirectInputApi> sweep;
    sweep.name = "DirectInput";
    sweep.inner = CountingDirectInput();
    sweep.install = SetDirectInputApi;
    // Every call whose result can say that it failed.
    sweep.calls = {
        test::Failing<&DirectInputApi::createObject>("createObject",
                                                     [](int, void** object) {
                                                         *object = nullptr;
                                                         return HRESULT{REGDB_E_CLASSNOTREG};
                                                     }),
        test::Failing<&DirectInputApi::initializeObject>("initializeObject",
                                                         [](void*, int, HINSTANCE) {
                                                             return HRESULT{DIERR_OLDDIRECTINPUTVERSION};
                                                         }),
        test::Failing<&DirectInputApi::createDevice>("createDevice",
                                                     [](void*, int, REFGUID, void** out) {
                                                         *out = nullptr;
                                                         return HRESULT{DIERR_DEVICENOTREG};
                                                     }),
        test::Failing<&DirectInputApi::enumGameControllers>("enumGameControllers",
                                                            [](void*, int, LPDIENUMDEVICESCALLBACKW, void*) {
                                                                return HRESULT{DIERR_GENERIC};
                                                            }),
        test::Failing<&DirectInputApi::getDeviceInfo>("getDeviceInfo",
                                                      [](void*, int, DIDEVICEINSTANCEW*) {
                                                          return HRESULT{DIERR_GENERIC};
                                                      }),
        test::Failing<&DirectInputApi::setDataFormat>("setDataFormat",
                                                      [](void*, int, const DIDATAFORMAT*) {
                                                          return HRESULT{DIERR_INVALIDPARAM};
                                                      }),
        test::Failing<&DirectInputApi::setCooperativeLevel>("setCooperativeLevel",
                                                            [](void*, int, HWND, DWORD) { return HRESULT{E_HANDLE}; }),
        test::Failing<&DirectInputApi::setProperty>("setProperty",
                                                    [](void*, int, REFGUID, const DIPROPHEADER*) {
                                                        return HRESULT{DIERR_UNSUPPORTED};
                                                    }),
        test::Failing<&DirectInputApi::setEventNotification>("setEventNotification",
                                                             [](void*, int, HANDLE) { return HRESULT{DIERR_GENERIC}; }),
        test::Failing<&DirectInputApi::acquire>("acquire", [](void*, int) { return HRESULT{DIERR_OTHERAPPHASPRIO}; }),
        test::Failing<&DirectInputApi::unacquire>("unacquire", [](void*, int) { return HRESULT{DIERR_GENERIC}; }),
        test::Failing<&DirectInputApi::poll>("poll", [](void*, int) { return HRESULT{DIERR_INPUTLOST}; }),
        test::Failing<&DirectInputApi::getDeviceState>("getDeviceState",
                                                       [](void*, int, DWORD, void*) {
                                                           return HRESULT{DIERR_INPUTLOST};
                                                       }),
        test::Failing<&DirectInputApi::createEffect>("createEffect",
                                                     [](void*, int, REFGUID, const DIEFFECT*, void** out) {
                                                         *out = nullptr;
                                                         return HRESULT{DIERR_UNSUPPORTED};
                                                     }),
    };
    sweep.run = [](const test::OsFault& fault) {
        LogRecorder log;
        s_liveDirectInput = LiveDirectInput{};
        const int started = InitializeLibrary();
        if (started != 0) {
            EXPECT_TRUE(fault.call != nullptr && std::string(fault.call) == "setEventNotification")
                << "start-up failed";
            EXPECT_TRUE(log.has(L"キーボードイベントのセットアップが失敗しました\n"));
            ExpectNothingUp("after a start-up whose keyboard had no event");
        } else {
            // The keyboard as DirectInput reads it, where it serves (the start-up's system
            // report has just read the system's code).
            g_systemCapability.osCode = kOsWinXP;
            ExpectInputServes("after start-up");
            // A device restart ends input; the next key query starts it again.
            ASSERT_EQ(RestartGraphicsDevice(0, -1, -1, -1, -1), 0);
            EXPECT_EQ(g_input.object, nullptr);
            EXPECT_EQ(s_liveDirectInput.devices, 0);
            EXPECT_EQ(TestKeyPressed(0x3F), 0);
            ExpectInputServes("after the key query's start");
            EXPECT_EQ(RunLibraryShutDown(), 0);
        }
        EXPECT_EQ(s_liveDirectInput.objects, 0);
        EXPECT_EQ(s_liveDirectInput.devices, 0);
    };
    EXPECT_GT(test::SweepFailingOsCalls(sweep), 0u);
    g_systemCapability.osCode = osCode;
    SetRunWhileInactive(0);
}

TEST(FatalExit, EndsTheProcessWithMinusOne)
{
    EXPECT_EXIT(FatalErrorExit(L"stop"), ::testing::ExitedWithCode(-1), "");
    EXPECT_EXIT(FatalErrorExitFormat(L"%ls %d", L"stop", 7), ::testing::ExitedWithCode(-1), "");
}

// The log as the dying process writes it, to its error output: ASCII as it is, line breaks as
// "<nl>", and the window's end as a marker.
void LogToErrorOutput(const wchar_t* text, void*)
{
    if (std::wstring(text) == L"ウインドウが破棄されようとしています\n") {
        std::fputs("WINDOW-ENDED", stderr);
        return;
    }
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (*p == L'\n') std::fputs("<nl>", stderr);
        else if (*p < 128) std::fputc(static_cast<char>(*p), stderr);
    }
}

void StartAndFail()
{
    EnableLogFile(0);
    ChangeWindowMode(1);
    AssignWindowTitle(L"QuarnFatalExitTest");
    if (InitializeLibrary() != 0) std::exit(3);
    SetLogCapture(LogToErrorOutput, nullptr);
    FatalErrorExitFormat(L"%ls %d", L"stop", 7);
}

// A fatal error writes its line, then takes the started library down before the process ends.
TEST(FatalExit, LogsAndShutsTheLibraryDown)
{
    EXPECT_EXIT(StartAndFail(), ::testing::ExitedWithCode(-1), "stop 7<nl>.*WINDOW-ENDED");
}

}  // namespace
