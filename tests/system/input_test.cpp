#include "tests/system/fake_input.h"

#include "quarn/core/core.h"
#include "quarn/quarn.h"
#include "quarn/system/system.h"
#include "tests/core/log_capture.h"
#include "tests/system/input_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Log text captured for the tests. Logged searches it for a substring, so a line counts wherever
// it appears.
std::wstring g_log;

// Each test starts with input ended, the log captured and its own stand-in devices.
struct InputTest : ::testing::Test {
    // Replaced in SetUp and again on each pass of the fault table. Its fields hold the scripted
    // failures and the device records the tests read back.
    FakeDirectInput* fake = nullptr;

    void SetUp() override
    {
        ShutDownInput();
        ResetInputState();
        ResetWindowState(nullptr);
        g_systemCapability.osCode = kOsWinXP;
        CaptureLogInto(&g_log);
        fake = InstallFakeDirectInput();
        SetJoystickApi(&kFakeJoystickApi);
        // The joystick table outlives each test. Every slot is reset to its default so presence
        // flags set by one test do not reach the next.
        for (FakeJoystick& joystick : g_fakeJoysticks) {
            joystick = FakeJoystick{};
        }
    }
    void TearDown() override
    {
        ShutDownInput();
        ResetInputState();
        RemoveFakeDirectInput();
        SetJoystickApi(nullptr);
        SetLogCapture(nullptr, nullptr);
    }
    bool Logged(const wchar_t* text) const { return g_log.find(text) != std::wstring::npos; }
    // Each listed virtual key gets the 0x80 bit that marks it down, and every other entry stays
    // zero (up). For example, {VK_F5} sets only state[VK_F5]. An empty list releases every key.
    static void SetThreadKeys(std::initializer_list<int> downVirtualKeys)
    {
        BYTE state[256] = {};
        for (int vk : downVirtualKeys) {
            state[vk] = 0x80;
        }
        SetKeyboardState(state);
    }
};

TEST_F(InputTest, DirectInput7SetsUpMouseKeyboardAndPads)
{
    // Two pads are offered; each should get two effects and an exclusive, foreground cooperative
    // level.
    fake->pads = {FakePadSetup{L"Left pad"}, FakePadSetup{L"Right pad"}};
    ASSERT_EQ(StartInput(), 0);
    EXPECT_EQ(fake->createdVersion, 7);
    EXPECT_EQ(g_input.directInput8, 0);
    ASSERT_NE(fake->keyboard, nullptr);
    ASSERT_NE(fake->mouse, nullptr);
    EXPECT_TRUE(fake->keyboard->acquired);
    EXPECT_NE(fake->keyboard->event, nullptr);
    EXPECT_EQ(fake->keyboard->cooperativeLevel, static_cast<DWORD>(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
    EXPECT_EQ(QueryPadCount(), 2);
    EXPECT_EQ(fake->padDevices[0]->effects.size(), 2u);  // sine and constant force
    EXPECT_EQ(fake->padDevices[0]->cooperativeLevel, static_cast<DWORD>(DISCL_EXCLUSIVE | DISCL_FOREGROUND));
    // The device names come from the wide device record.
    EXPECT_STREQ(g_input.pads[1].instanceName, L"Right pad");
    EXPECT_TRUE(Logged(L"デバイスの製品登録名:Left pad product"));
    EXPECT_TRUE(Logged(L"DirectInput 関連の初期化は正常に終了しました"));
    EXPECT_EQ(g_input.keyMap[0][0].firstKey, 0x50);
    EXPECT_EQ(g_inputServed, 1) << "the window and the pump serve input once it has started";

    // After shutdown the fake should hold no live device or effect, the DirectInput object should
    // be released and g_input.object cleared.
    ShutDownInput();
    EXPECT_EQ(fake->LiveDevices(), 0);
    EXPECT_EQ(fake->LiveEffects(), 0);
    EXPECT_TRUE(fake->objectReleased);
    EXPECT_EQ(g_input.object, nullptr);
}

TEST_F(InputTest, FallsBackToDirectInput8WhenVersion7Fails)
{
    // The version-7 object is obtained but its initialisation fails, which is a different path
    // from fail7, where creation itself fails.
    fake->failInit7 = true;
    ASSERT_EQ(StartInput(), 0);
    EXPECT_EQ(fake->createdVersion, 8);
    EXPECT_EQ(g_input.directInput8, 1);
    // The failure and the next attempt share one line.
    EXPECT_TRUE(Logged(L"DirectInput7 の取得中... 成功\n"));
    EXPECT_TRUE(Logged(L"引き続き初期化処理... 初期化に失敗。DirectInput8 の取得を試みます...成功\n"));
}

TEST_F(InputTest, WithoutDirectInputServesWinMMJoysticksAndWindowsKeyboard)
{
    // With both versions failing, pads come from the WinMM joystick table and keys come from the
    // thread's Windows key state.
    fake->fail7 = true;
    fake->fail8 = true;
    g_fakeJoysticks[0].present = true;
    g_fakeJoysticks[0].caps = JOYCAPS_HASZ | JOYCAPS_HASR;
    g_fakeJoysticks[1].present = true;
    g_fakeJoysticks[3].present = true;  // after a gap: not looked at
    ASSERT_EQ(StartInput(), 0);
    EXPECT_TRUE(Logged(L"DirectInput7 の取得中... 取得に失敗。"));
    EXPECT_TRUE(Logged(L"DirectInput8 の取得を試みます...取得に失敗。"));
    EXPECT_TRUE(Logged(L"DirectInput を使用しません。"));
    EXPECT_TRUE(Logged(L"パッドの数は 2 個です"));
    EXPECT_EQ(g_input.noDirectInput, 1);
    // Only the joystick whose caps report both Z and R is expected to get secondStick.
    EXPECT_EQ(g_input.pads[0].secondStick, 1);
    EXPECT_EQ(g_input.pads[1].secondStick, 0);
    EXPECT_EQ(g_input.padCount, 16);  // every joystick ID is served
    EXPECT_EQ(QueryPadCount(), 2);

    // Pad numbers count from 1, so joystick slot 1 is pad 2.
    g_fakeJoysticks[1].x = 0;          // full left
    g_fakeJoysticks[1].y = 65535;      // full down
    g_fakeJoysticks[1].buttons = 0x5;  // buttons 0 and 2
    EXPECT_EQ(QueryPadInputState(2), kPadLeft | kPadDown | kPadButton0 | (kPadButton0 << 2));
    int x = 1;
    int y = 1;
    // The raw range 0..65535 maps to -1000..1000: x of 0 gives -1000 and y of 65535 gives 1000.
    ASSERT_EQ(QueryPadAnalogInput(&x, &y, 2), 0);
    EXPECT_EQ(x, -1000);
    EXPECT_EQ(y, 1000);
    EXPECT_EQ(QueryPadAnalogInput(&x, &y, 3), -1);  // nothing plugged in there
    // The failing call still writes 0 to x, replacing the -1000 left by the previous read.
    EXPECT_EQ(x, 0);

    // The keys come from GetKeyboardState, in the pump's poll only.
    SetThreadKeys({VK_F5, VK_RETURN});
    Sleep(2);
    ASSERT_EQ(PollKeyboardFromPump(), 1);
    // A single Windows Return key reads as pressed at both 0x1C and 0x9C, while the unpressed 0x3E
    // stays up.
    EXPECT_EQ(TestKeyPressed(0x3F), 1);
    EXPECT_EQ(TestKeyPressed(0x1C), 1);
    EXPECT_EQ(TestKeyPressed(0x9C), 1);
    EXPECT_EQ(TestKeyPressed(0x3E), 0);
    SetThreadKeys({});
    Sleep(2);
    EXPECT_EQ(PollKeyboardState(), 0);   // outside the pump
    EXPECT_EQ(TestKeyPressed(0x3F), 1);  // still the state the last pump poll stored
    Sleep(2);
    EXPECT_EQ(PollKeyboardFromPump(), 1);
    EXPECT_EQ(TestKeyPressed(0x3F), 0);

    // Pad 1 with the keyboard flag adds its key map.
    SetThreadKeys({VK_LEFT, 'Z'});
    Sleep(2);
    PollKeyboardFromPump();
    // Adding kPadWithKeyboard to the pad number merges the key map's presses (Left and Z here)
    // into pad 1's bits.
    EXPECT_EQ(QueryPadInputState(kPadWithKeyboard | 1) & (kPadLeft | kPadButton0), kPadLeft | kPadButton0);
    SetThreadKeys({});
}

TEST_F(InputTest, KeyboardPathFollowsTheOsCode)
{
    ASSERT_EQ(StartInput(), 0);
    // DirectInput has F5 down while Windows has F4 down, so each read shows its source. 0x3F
    // pressed means the DirectInput keyboard served; 0x3E pressed means GetKeyboardState did.
    fake->keyboard->keys[0x3F] = 0x80;
    SetThreadKeys({VK_F4, VK_RSHIFT});

    g_systemCapability.osCode = 0x107;  // XP: DirectInput keyboard
    Sleep(2);
    ASSERT_EQ(PollKeyboardState(), 1);
    EXPECT_EQ(TestKeyPressed(0x3F), 1);
    EXPECT_EQ(TestKeyPressed(0x3E), 0);
    EXPECT_EQ(TestKeyPressed(kDikRightShift), 1);  // right Shift comes from Windows

    g_systemCapability.osCode = 0x108;  // Vista on: GetKeyboardState
    Sleep(2);
    ASSERT_EQ(PollKeyboardFromPump(), 1);
    EXPECT_EQ(TestKeyPressed(0x3F), 0);
    EXPECT_EQ(TestKeyPressed(0x3E), 1);

    g_input.directInputKeyboardOnNewSystems = 1;  // unless asked for
    Sleep(2);
    ASSERT_EQ(PollKeyboardState(), 1);
    EXPECT_EQ(TestKeyPressed(0x3F), 1);
    g_input.directInputKeyboardOnNewSystems = 0;

    // A lost keyboard is acquired again and read.
    g_systemCapability.osCode = 0x107;
    // One scripted state failure: the poll still succeeds, after exactly one extra Acquire call.
    fake->keyboard->failStates = 1;
    const int acquired = fake->keyboard->acquireCalls;
    Sleep(2);
    EXPECT_EQ(PollKeyboardState(), 1);
    EXPECT_EQ(fake->keyboard->acquireCalls, acquired + 1);
    SetThreadKeys({});
}

TEST_F(InputTest, KeyTestReadsUpWhenInputCannotStartOrTheCodeIsOutOfRange)
{
    fake->failKeyboardEvent = true;
    EXPECT_EQ(TestKeyPressed(0x3F), 0);  // starts input, which fails: not "pressed"
    EXPECT_TRUE(Logged(L"キーボードイベントのセットアップが失敗しました"));
    EXPECT_EQ(fake->LiveDevices(), 1);  // the keyboard was let go; the mouse stays
    EXPECT_EQ(g_input.keyboard, nullptr);
    ShutDownInput();

    fake->failKeyboardEvent = false;
    ASSERT_EQ(StartInput(), 0);
    // With every DirectInput key down, codes outside 0..255 still read as up, so only the range
    // decides those answers.
    std::memset(fake->keyboard->keys, 0x80, sizeof(fake->keyboard->keys));
    for (int code : {-1, 256, 0x10000, INT32_MIN}) {
        EXPECT_EQ(TestKeyPressed(code), 0) << code;
    }
    Sleep(2);
    // 255 is the last code in range and reads the fake's held key.
    EXPECT_EQ(TestKeyPressed(255), 1);
}

// A mouse or keyboard that DirectInput cannot give is left out with its line, whichever step
// fails and whichever start meets it (the library's, or the key query's once a device restart
// has ended input): the start goes on, what was made of the device is released, the other
// device serves, and the keys are read from Windows' state by the pump. A keyboard that is
// acquired at the second try is kept.
TEST_F(InputTest, ADeviceDirectInputCannotGiveIsLeftOut)
{
    // what labels the trace, mouse chooses which device's fault set the row fills, and line is the
    // log line expected when the device is left out.
    struct Row {
        const char* what;
        bool mouse;
        FakeSystemDeviceFaults faults;
        const wchar_t* line;  // null: the device is kept
    };
    const Row rows[] = {
        {"mouse not made", true, {.create = true}, L"マウスデバイスの初期化... マウスデバイスの取得に失敗しました\n"},
        {"mouse data format", true, {.format = true}, L"マウスデバイスのデータ形式の設定に失敗しました\n"},
        {"mouse cooperative level", true, {.cooperation = true}, L"マウスデバイスの協調レベルの設定に失敗しました\n"},
        {"keyboard not made", false, {.create = true}, L"キーボードデバイスの取得に失敗しました\n"},
        {"keyboard data format", false, {.format = true}, L"キーボードデバイスのデータ形式の設定に失敗しました\n"},
        {"keyboard cooperative level",
         false,
         {.cooperation = true},
         L"キーボードデバイスの協調レベルの設定に失敗しました\n"},
        {"keyboard acquired at neither try", false, {.acquires = 2}, L"キーボードデバイスの取得に失敗しました\n"},
        {"keyboard acquired at the second try", false, {.acquires = 1}, nullptr},
    };
    // Each row runs twice: once started by StartInput and once by the first key query.
    for (const Row& row : rows) {
        for (bool byKeyQuery : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (byKeyQuery ? ", started by the key query" : ", started"));
            // Each pass ends input, installs a fresh fake and clears the log, so faults, device
            // records and log lines from the previous pass do not carry over.
            ShutDownInput();
            g_log.clear();
            fake = InstallFakeDirectInput();
            fake->pads = {FakePadSetup{}};
            (row.mouse ? fake->mouseFaults : fake->keyboardFaults) = row.faults;
            if (byKeyQuery) {
                EXPECT_EQ(TestKeyPressed(0x3F), 0);  // the query that starts input reads the key as up
            } else {
                EXPECT_EQ(StartInput(), 0);
            }
            ASSERT_NE(g_input.object, nullptr);
            EXPECT_TRUE(Logged(L"DirectInput 関連の初期化は正常に終了しました\n"));
            FakeDevice* made = row.mouse ? fake->mouse : fake->keyboard;
            void* held = row.mouse ? g_input.mouse : g_input.keyboard;
            void* other = row.mouse ? g_input.keyboard : g_input.mouse;
            EXPECT_NE(other, nullptr) << "the other device serves";
            EXPECT_EQ(QueryPadCount(), 1);
            if (row.line == nullptr) {
                ASSERT_NE(made, nullptr);
                EXPECT_EQ(held, made);
                EXPECT_TRUE(made->acquired);
                // Three devices: the mouse, the keyboard and the single pad.
                EXPECT_EQ(fake->LiveDevices(), 3);
            } else {
                EXPECT_TRUE(Logged(row.line));
                EXPECT_EQ(held, nullptr);
                EXPECT_TRUE(made == nullptr || made->released) << "a device made in part is released";
                // Two devices: the one left out no longer counts.
                EXPECT_EQ(fake->LiveDevices(), 2);
                if (!row.mouse) {
                    EXPECT_EQ(g_input.keyboardEvent, nullptr);
                    if (made != nullptr && made->event != nullptr) {
                        // WAIT_FAILED on a zero wait shows the handle was closed, not merely
                        // unsignalled.
                        EXPECT_EQ(WaitForSingleObject(made->event, 0), WAIT_FAILED) << "the event given is closed";
                    }
                }
            }
            // F5 down as DirectInput and Windows both see it: read through whichever serves.
            if (fake->keyboard != nullptr) {
                fake->keyboard->keys[0x3F] = 0x80;
            }
            SetThreadKeys({VK_F5});
            Sleep(2);
            PollKeyboardFromPump();
            EXPECT_EQ(TestKeyPressed(0x3F), 1);
            EXPECT_EQ(g_input.keys[0x3F] & 0x80, 0x80);
            SetThreadKeys({});
            // The right button down on the mouse device only: seen while the device serves.
            if (fake->mouse != nullptr) {
                fake->mouse->mouse.rgbButtons[1] = 0x80;
            }
            // The right button should be seen unless the mouse is the device left out, since those
            // rows leave g_input.mouse null.
            EXPECT_EQ((QueryMouseButtons() & kMouseRight) != 0, !(row.mouse && row.line != nullptr));
            ShutDownInput();
            EXPECT_EQ(fake->LiveDevices(), 0);
            EXPECT_EQ(fake->LiveEffects(), 0);
            EXPECT_TRUE(fake->objectReleased);
        }
    }
}

TEST_F(InputTest, PadButtonsAxesAndFaultyPads)
{
    FakePadSetup noRange{L"no range"};
    noRange.failRangeX = true;
    FakePadSetup noEvent{L"no event"};
    noEvent.failEvent = true;
    FakePadSetup broken{L"broken"};
    broken.failCreate = true;
    // Three of the five setups fail at different steps (X range, event, creation), so only "good"
    // and "second good" become pads 1 and 2.
    fake->pads = {noRange, FakePadSetup{L"good"}, noEvent, broken, FakePadSetup{L"second good"}};
    ASSERT_EQ(StartInput(), 0);
    EXPECT_EQ(QueryPadCount(), 2);
    EXPECT_TRUE(Logged(L"ジョイパッドデバイスのＸ軸関係の設定に失敗しました"));
    EXPECT_TRUE(Logged(L"ジョイパッドイベントのセットアップが失敗しました"));
    EXPECT_TRUE(Logged(L"入力装置の取得に失敗しました"));
    EXPECT_TRUE(fake->padDevices[0]->released);
    EXPECT_TRUE(fake->padDevices[2]->released);  // its effects too
    for (FakeEffect* effect : fake->padDevices[2]->effects) {
        EXPECT_TRUE(effect->released);
    }
    EXPECT_STREQ(g_input.pads[1].instanceName, L"second good");

    // The fifth device offered is the second good pad, so it is queried as pad 2.
    FakeDevice* pad = fake->padDevices[4];
    pad->joy.lX = 1000;
    pad->joy.lY = -700;
    pad->joy.rgbButtons[0] = 0x80;
    pad->joy.rgbButtons[27] = 0x80;
    // DirectInput's centred hat value adds no direction. The stick alone gives right (lX 1000) and
    // up (lY -700), and buttons 0 and 27 set their shifted bits.
    pad->joy.rgdwPOV[0] = 0xFFFFFFFF;
    EXPECT_EQ(QueryPadInputState(2), kPadRight | kPadUp | kPadButton0 | (kPadButton0 << 27));
    pad->joy.lX = 0;
    pad->joy.lY = 0;
    pad->joy.rgdwPOV[0] = 22500;  // down-left on the hat
    // The low four bits carry the directions.
    EXPECT_EQ(QueryPadInputState(2) & 0xF, kPadDown | kPadLeft);
    pad->failStates = 1;  // lost: acquired again and read
    int x = 0;
    // A null y is accepted; the lost pad is acquired again and read.
    EXPECT_EQ(QueryPadAnalogInput(&x, nullptr, 2), 0);
    EXPECT_EQ(QueryPadInputState(3), 0);
    // Pad 0 is rejected because pad numbers start at 1.
    EXPECT_EQ(QueryPadAnalogInput(&x, nullptr, 0), -1);
}

TEST_F(InputTest, EnumerationStopsAtSixteenPads)
{
    // Twenty pads are offered, but enumeration asks for no more after sixteen.
    fake->pads.assign(20, FakePadSetup{});
    ASSERT_EQ(StartInput(), 0);
    EXPECT_EQ(QueryPadCount(), 16);
    EXPECT_EQ(fake->padsOffered, 16);
}

TEST_F(InputTest, VibrationStopsAfterItsDurationAndWhileInactive)
{
    FakePadSetup noForce{L"no force"};
    noForce.noConstantForce = true;
    fake->pads = {FakePadSetup{}, noForce};
    ASSERT_EQ(StartInput(), 0);
    FakeEffect* sine = fake->padDevices[0]->effects[0];
    FakeEffect* constant = fake->padDevices[0]->effects[1];

    EXPECT_EQ(StartPadVibration(2, 1000, -1), -1);  // no constant-force effect
    EXPECT_EQ(StartPadVibration(3, 1000, -1), -1);  // no such pad

    // Strength 400 plays only the constant-force effect. Strength 1000 adds the sine effect, and
    // 150 sets a duration in milliseconds.
    ASSERT_EQ(StartPadVibration(1, 400, -1), 0);  // weak: constant force only
    EXPECT_TRUE(constant->playing);
    EXPECT_FALSE(sine->playing);
    ASSERT_EQ(StartPadVibration(1, 1000, 150), 0);
    EXPECT_TRUE(sine->playing);
    EXPECT_EQ(constant->starts, 1);  // told only on a change

    UpdatePadVibrationTimeouts();
    EXPECT_TRUE(constant->playing);
    // The 200 ms wait outlasts the 150 ms duration, so the next timeout update stops both effects
    // and clears vibrationOn.
    Sleep(200);
    UpdatePadVibrationTimeouts();
    EXPECT_FALSE(constant->playing);
    EXPECT_FALSE(sine->playing);
    EXPECT_EQ(g_input.pads[0].vibrationOn, 0);

    // A duration of -1 never times out.
    ASSERT_EQ(StartPadVibration(1, 1000, -1), 0);
    Sleep(20);
    UpdatePadVibrationTimeouts();
    EXPECT_TRUE(constant->playing);  // endless
    // Going inactive stops the effects; becoming active again restarts the endless vibration.
    g_system.active = 0;
    UpdatePadEffectsForActivity();
    EXPECT_FALSE(constant->playing);
    EXPECT_FALSE(sine->playing);
    g_system.active = 1;
    UpdatePadEffectsForActivity();
    EXPECT_TRUE(constant->playing);
    // The keyboard flag on the pad number does not stop the call from reaching pad 1.
    EXPECT_EQ(StopPadVibration(1 | kPadWithKeyboard), 0);
    EXPECT_FALSE(constant->playing);
}

TEST_F(InputTest, ReacquireFollowsTheWindowsActivity)
{
    fake->pads = {FakePadSetup{}};
    ASSERT_EQ(StartInput(), 0);
    // While inactive, the pad is reacquired non-exclusive and in the background; once active
    // again, it returns to exclusive and foreground.
    g_system.active = 0;
    ReacquireInputDevices();
    EXPECT_EQ(fake->padDevices[0]->cooperativeLevel, static_cast<DWORD>(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
    EXPECT_TRUE(fake->padDevices[0]->acquired);
    g_system.active = 1;
    ReacquireInputDevices();
    EXPECT_EQ(fake->padDevices[0]->cooperativeLevel, static_cast<DWORD>(DISCL_EXCLUSIVE | DISCL_FOREGROUND));
}

TEST_F(InputTest, MouseButtonsFromTheMouseDevice)
{
    ASSERT_EQ(StartInput(), 0);
    fake->mouse->acquired = true;
    fake->mouse->mouse.rgbButtons[0] = 0x80;
    fake->mouse->mouse.rgbButtons[2] = 0x80;
    EXPECT_EQ(QueryMouseButtons(), kMouseLeft | kMouseMiddle);
    fake->mouse->mouse.rgbButtons[0] = 0;
    // One failed state read: the middle button is still reported after the mouse is acquired
    // again.
    fake->mouse->failStates = 1;
    EXPECT_EQ(QueryMouseButtons(), kMouseMiddle);
}

}  // namespace
