// Keys sent through the system's input queue to the library's own window: F5 read by the
// key test on both keyboard paths with the real DirectInput, and typing carried by the
// window procedure and the pump into key inputs, tried against a model of where typed keys
// go.
#include "quarn/core/core.h"
#include "quarn/core/screen_settings.h"
#include "quarn/quarn.h"
#include "quarn/system/input_os.h"
#include "quarn/system/system.h"
#include "quarn/runtime/runtime.h"
#include "tests/system/input_fixture.h"
#include "tests/system/window_fixture.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct LiveKeyboard : ::testing::Test {
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ResetSystemState();
        UseApplicationScreenSize();
        // The pump polls the keyboard through the runtime's pass work, as after start-up.
        RegisterRuntimeWindowHandlers();
        ASSERT_NO_FATAL_FAILURE(StartWindowed(L"QuarnInputLive"));
        HWND window = QueryMainWindow();
        SetForegroundWindow(window);
        SetFocus(window);
        ShutDownInput();
        ResetInputState();
        SetDirectInputApi(nullptr);
        ASSERT_EQ(StartInput(), 0);
        ASSERT_EQ(StartCharInput(), 0);
        g_system.started = 1;  // as after start-up: key inputs may be made
        Pump(5);
    }
    void TearDown() override
    {
        Press(VK_F5, false);
        Pump(5);
        ShutDownInput();
        EndKeyInput();
        EndMainWindow();
        DrainQueue();
        ResetInputState();
        ClearWindowHandlers();
        ResetWindowState(nullptr);
        CoUninitialize();
    }
    static void Press(WORD virtualKey, bool down)
    {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = virtualKey;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        SendInput(1, &input, sizeof(input));
    }
    static void Pump(int times)
    {
        for (int i = 0; i < times; ++i) {
            PumpWindowMessages();
            Sleep(2);
        }
    }
    // Runs the loop of an application (pump, then the key test) until the test gives the
    // wanted answer or half a second has passed.
    static int WaitForF5(int wanted)
    {
        int seen = -1;
        for (int i = 0; i < 50 && seen != wanted; ++i) {
            Sleep(10);
            PumpWindowMessages();
            seen = TestKeyPressed(0x3F);
        }
        return seen;
    }
    // F5 up, held, let go: each seen by the loop on the keyboard path the OS code chooses.
    static void ExpectF5UpDownUp(int32_t osCode)
    {
        const int32_t os = g_systemCapability.osCode;
        g_systemCapability.osCode = osCode;
        EXPECT_EQ(WaitForF5(0), 0);
        Press(VK_F5, true);
        EXPECT_EQ(WaitForF5(1), 1);
        Press(VK_F5, false);
        EXPECT_EQ(WaitForF5(0), 0);
        g_systemCapability.osCode = os;
    }
};

TEST_F(LiveKeyboard, F5SeenThroughDirectInput)
{
    EXPECT_EQ(g_input.directInput8, 0);
    ASSERT_NE(g_input.keyboard, nullptr);
    ExpectF5UpDownUp(kOsWinXP);
}

// The real calls, except that DirectInput 7 cannot be created.
HRESULT CreateOnlyVersion8(int version, void** object)
{
    *object = nullptr;
    return version == 8 ? RealDirectInputApi()->createObject(version, object) : REGDB_E_CLASSNOTREG;
}

TEST_F(LiveKeyboard, F5SeenThroughDirectInput8)
{
    ShutDownInput();
    DirectInputApi only8 = *RealDirectInputApi();
    only8.createObject = CreateOnlyVersion8;
    SetDirectInputApi(&only8);
    ASSERT_EQ(StartInput(), 0);
    EXPECT_EQ(g_input.directInput8, 1);
    ASSERT_NE(g_input.keyboard, nullptr);
    ExpectF5UpDownUp(kOsWinXP);
    ShutDownInput();
    SetDirectInputApi(nullptr);
}

TEST_F(LiveKeyboard, F5SeenThroughGetKeyboardState) { ExpectF5UpDownUp(kOsWin10); }

TEST_F(LiveKeyboard, TypingReachesTheActiveKeyInput)
{
    const int handle = CreateKeyInput(16, 1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(ActivateKeyInput(handle), 0);
    for (WORD key : {WORD('Q'), WORD('U'), WORD(VK_LEFT), WORD(VK_BACK), WORD('A')}) {
        Press(key, true);
        Press(key, false);
    }
    Press(VK_RETURN, true);
    Press(VK_RETURN, false);
    wchar_t text[17] = {};
    for (int i = 0; i < 50 && QueryKeyInputEnd(handle) == 0; ++i) {
        Pump(1);
    }
    EXPECT_EQ(QueryKeyInputEnd(handle), 1);
    GetKeyInputText(handle, text, 17);
    EXPECT_STREQ(text, L"au");
}

// ---- Where typed keys go, tried against a model

// The rule: a key typed while a key input is active reaches that input or the next one
// activated, in order; a key typed while none is active reaches none. The model knows when each
// key was typed and what each input did since; it does not know how far the library's pump got
// (a few messages a call, whatever else waits in the queue), so after a pump the active input
// may have taken any part of what waits for it, and the inputs' texts tell which.
struct ModelInput {
    std::vector<std::u16string> characters;  // one or two units each
    int cursor = 0;                          // in characters
    int end = 0;
    int maxUnits = 0;

    int Units() const
    {
        int units = 0;
        for (const std::u16string& c : characters) units += static_cast<int>(c.size());
        return units;
    }
    std::wstring Text() const
    {
        std::wstring text;
        for (const std::u16string& c : characters) text.append(c.begin(), c.end());
        return text;
    }
    // What one character or control code does to a line being edited.
    void Apply(const std::u16string& c)
    {
        switch (c[0]) {
        case kCtrlEnter: end = 1; return;
        case kCtrlLeft: cursor = std::max(0, cursor - 1); return;
        case kCtrlHome: cursor = 0; return;
        case kCtrlBackspace:
            if (cursor > 0) characters.erase(characters.begin() + --cursor);
            return;
        default:
            if (Units() + static_cast<int>(c.size()) <= maxUnits) characters.insert(characters.begin() + cursor++, c);
        }
    }
};

struct Model {
    std::map<int, ModelInput> inputs;
    int active = -1;
    std::u16string waiting;  // typed while an input was active, not taken yet

    // The next whole character waiting (empty while only the first half of a pair is there).
    std::u16string NextCharacter() const
    {
        if (waiting.empty()) return {};
        const bool high = waiting[0] >= 0xD800 && waiting[0] <= 0xDBFF;
        if (!high) return waiting.substr(0, 1);
        return waiting.size() >= 2 ? waiting.substr(0, 2) : std::u16string{};
    }
    // The active input takes the next character, when it is editing and one is whole.
    bool TakeOne()
    {
        auto found = inputs.find(active);
        if (found == inputs.end() || found->second.end != 0) return false;
        const std::u16string c = NextCharacter();
        if (c.empty()) return false;
        waiting.erase(0, c.size());
        found->second.Apply(c);
        return true;
    }
    std::string Key() const
    {
        std::ostringstream key;
        key << active << '|';
        for (char16_t u : waiting) key << static_cast<int>(u) << ',';
        for (const auto& [handle, input] : inputs) {
            key << '|' << handle << ':' << input.cursor << ':' << input.end << ':';
            for (const std::u16string& c : input.characters) {
                for (char16_t u : c) key << static_cast<int>(u) << '.';
            }
        }
        return key.str();
    }
};

// The states the model can be in, given what was seen so far.
struct ModelStates {
    std::vector<Model> states{Model{}};

    template <class Change>
    void ForEach(Change change)
    {
        for (Model& m : states) change(m);
    }
    // A pump: the active input takes any number of the characters waiting.
    void Pump()
    {
        std::vector<Model> next;
        for (Model m : states) {
            next.push_back(m);
            while (m.TakeOne()) next.push_back(m);
        }
        states = next;
    }
    // Keeps the states whose inputs hold what the library's hold; false when none is left.
    template <class Seen>
    bool Observe(Seen seen)
    {
        std::vector<Model> kept;
        std::set<std::string> keys;
        for (const Model& m : states) {
            bool same = true;
            for (const auto& [handle, input] : m.inputs) {
                same = same && seen(handle, input);
            }
            if (same && keys.insert(m.Key()).second) kept.push_back(m);
        }
        states = kept;
        return !states.empty();
    }
    // Once the queue is empty and pumped, the active input has taken all it can.
    void Settled()
    {
        std::vector<Model> kept;
        for (Model m : states) {
            if (!m.TakeOne()) kept.push_back(m);
        }
        states = kept;
    }
};

// The IME stand-in: a result string comes as the IME's message when its key (F13 here) reaches
// the window, in the key's place in the queue, as an IME gives its result while the key that
// finishes a composition is handled.
std::deque<std::wstring> s_imeResults;
std::wstring s_imeResult;
WNDPROC s_libraryProcedure = nullptr;
constexpr WORD kImeResultKey = VK_F13;

HIMC WINAPI ModelImeContext(HWND) { return reinterpret_cast<HIMC>(0x5150); }
BOOL WINAPI ModelImeRelease(HWND, HIMC) { return TRUE; }
LONG WINAPI ModelImeString(HIMC, DWORD index, void* buffer, DWORD bytes)
{
    const std::wstring text = index == GCS_RESULTSTR ? s_imeResult : std::wstring{};
    const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (buffer == nullptr || bytes == 0) return static_cast<LONG>(size);
    const DWORD n = std::min(size, bytes);
    std::memcpy(buffer, text.data(), n);
    return static_cast<LONG>(n);
}
DWORD WINAPI ModelImeCandidates(HIMC, DWORD, CANDIDATELIST*, DWORD) { return 0; }
BOOL WINAPI ModelImeOpen(HIMC) { return FALSE; }
BOOL WINAPI ModelImeSetOpen(HIMC, BOOL) { return TRUE; }
BOOL WINAPI ModelImeNotify(HIMC, DWORD, DWORD, DWORD) { return TRUE; }
BOOL WINAPI ModelImeSetString(HIMC, DWORD, const void*, DWORD, const void*, DWORD) { return TRUE; }
BOOL WINAPI ModelImeEnable(HWND, BOOL) { return TRUE; }
const ImeApi kModelIme = {
    .getContext = ModelImeContext,
    .releaseContext = ModelImeRelease,
    .getCompositionString = ModelImeString,
    .getCandidateList = ModelImeCandidates,
    .getOpenStatus = ModelImeOpen,
    .setOpenStatus = ModelImeSetOpen,
    .notify = ModelImeNotify,
    .setCompositionString = ModelImeSetString,
    .enable = ModelImeEnable,
};

LRESULT CALLBACK WindowWithIme(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN && wParam == kImeResultKey && !s_imeResults.empty()) {
        s_imeResult = s_imeResults.front();
        s_imeResults.pop_front();
        return CallWindowProcW(s_libraryProcedure, window, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    }
    return CallWindowProcW(s_libraryProcedure, window, message, wParam, lParam);
}

struct TypingModel : LiveKeyboard {
    void SetUp() override
    {
        LiveKeyboard::SetUp();
        SetImeApi(&kModelIme);
        window_ = QueryMainWindow();
        s_libraryProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowWithIme)));
    }
    void TearDown() override
    {
        EndKeyInput();
        SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s_libraryProcedure));
        SetImeEnabled(0);
        SetImeApi(nullptr);
        s_imeResults.clear();
        LiveKeyboard::TearDown();
    }
    static void Key(WORD virtualKey, WORD unit = 0)
    {
        INPUT input[2] = {};
        for (INPUT& i : input) {
            i.type = INPUT_KEYBOARD;
            i.ki.wVk = unit != 0 ? 0 : virtualKey;
            i.ki.wScan = unit != 0 ? unit : static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
            i.ki.dwFlags = unit != 0 ? KEYEVENTF_UNICODE : 0;
        }
        input[1].ki.dwFlags |= KEYEVENTF_KEYUP;
        ASSERT_EQ(SendInput(2, input, sizeof(INPUT)), 2u);
    }
    // Pumps until nothing waits in the queue, and once more.
    static void PumpUntilQuiet()
    {
        for (int i = 0; i < 200 && HIWORD(GetQueueStatus(QS_ALLINPUT)) != 0; ++i) {
            PumpWindowMessages();
        }
        PumpWindowMessages();
    }
    HWND window_ = nullptr;
};

TEST_F(TypingModel, TypedKeysReachTheInputActiveWhenTheyWereTyped)
{
    const wchar_t letters[] = L"abcxyz";
    const char16_t characters[] = {u'\u00e9', u'\u3042', u'\u6f22'};
    const char16_t pairs[][2] = {{0xD83D, 0xDE00}, {0xD842, 0xDFB7}};
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
        ModelStates model;
        std::vector<int> handles;
        std::wostringstream trace;
        char16_t owedLow = 0;  // the second half of a pair whose first half was typed
        auto typed = [&](const std::u16string& units) {
            model.ForEach([&](Model& m) {
                if (m.active != -1) m.waiting += units;
            });
        };
        auto observe = [&]() {
            return model.Observe([](int handle, const ModelInput& input) {
                wchar_t text[128] = {};
                GetKeyInputText(handle, text, 128);
                return text == input.Text() && QueryKeyInputEnd(handle) == input.end;
            });
        };
        for (int step = 0; step < 60; ++step) {
            const int active = model.states.front().active;
            const int choice = pick(owedLow != 0 ? 4 : 16);
            if (owedLow != 0 && choice == 3) {
                // The pair's second half; before it only what keeps it whole came between.
                trace << L"low ";
                Key(0, owedLow);
                typed(std::u16string(1, owedLow));
                owedLow = 0;
            } else if (choice == 0) {
                trace << L"pump ";
                PumpWindowMessages();
                model.Pump();
            } else if (choice == 1) {
                // Other messages take their places in the queue and in the pump's count.
                switch (pick(3)) {
                case 0: {
                    INPUT move{};
                    move.type = INPUT_MOUSE;
                    move.mi.dx = 1 - 2 * pick(2);
                    move.mi.dwFlags = MOUSEEVENTF_MOVE;
                    SendInput(1, &move, sizeof(move));
                    trace << L"mouse ";
                    break;
                }
                case 1:
                    PostMessageW(window_, WM_APP + 7, 0, 0);
                    trace << L"post ";
                    break;
                default:
                    InvalidateRect(window_, nullptr, FALSE);
                    trace << L"paint ";
                    break;
                }
            } else if (choice == 2 && !handles.empty() && (owedLow == 0 || active != -1)) {
                // Activation of any input, the active one again among them.
                const int handle = handles[pick(static_cast<int>(handles.size()))];
                trace << L"activate" << handle % 1000 << L' ';
                ASSERT_EQ(ActivateKeyInput(handle), 0);
                model.ForEach([&](Model& m) {
                    m.active = handle;
                    m.inputs[handle].end = 0;
                });
            } else if (owedLow != 0) {
                continue;
            } else if (choice == 3) {
                const int maxUnits = 8 + pick(40);
                trace << L"create" << maxUnits << L' ';
                const int handle = CreateKeyInput(maxUnits, 0);
                ASSERT_GE(handle, 0);
                handles.push_back(handle);
                model.ForEach([&](Model& m) { m.inputs[handle].maxUnits = maxUnits; });
            } else if (choice == 4 && !handles.empty()) {
                const int at = pick(static_cast<int>(handles.size()));
                const int handle = handles[at];
                trace << L"delete" << handle % 1000 << L' ';
                ASSERT_EQ(DeleteKeyInput(handle), 0);
                handles.erase(handles.begin() + at);
                model.ForEach([&](Model& m) {
                    m.inputs.erase(handle);
                    if (m.active == handle) m.active = -1;
                });
            } else if (choice == 5) {
                trace << L"none ";
                ASSERT_EQ(ActivateKeyInput(-1), 0);
                model.ForEach([](Model& m) { m.active = -1; });
            } else if (choice == 6) {
                trace << L"enter ";
                Key(VK_RETURN);
                typed(std::u16string(1, kCtrlEnter));
            } else if (choice == 7) {
                const WORD keys[] = {VK_LEFT, VK_HOME, VK_BACK};
                const char16_t codes[] = {kCtrlLeft, kCtrlHome, kCtrlBackspace};
                const int k = pick(3);
                trace << L"edit" << k << L' ';
                Key(keys[k]);
                typed(std::u16string(1, codes[k]));
            } else if (choice == 8) {
                const char16_t c = characters[pick(3)];
                trace << L"char ";
                Key(0, c);
                typed(std::u16string(1, c));
            } else if (choice == 9) {
                const char16_t* pair = pairs[pick(2)];
                trace << L"high ";
                Key(0, pair[0]);
                typed(std::u16string(1, pair[0]));
                owedLow = pair[1];
            } else if (choice == 10) {
                std::wstring result(1, L"漢字か"[pick(3)]);
                if (pick(2)) result += L"\xD83D\xDE00";
                trace << L"ime ";
                s_imeResults.push_back(result);
                Key(kImeResultKey);
                typed(std::u16string(result.begin(), result.end()));
            } else {
                const wchar_t c = letters[pick(6)];
                trace << c << L' ';
                Key(static_cast<WORD>(towupper(c)));
                typed(std::u16string(1, static_cast<char16_t>(c)));
            }
            ASSERT_TRUE(observe()) << "seed " << seed << ": " << testing::PrintToString(trace.str());
        }
        if (owedLow != 0) {
            Key(0, owedLow);
            typed(std::u16string(1, owedLow));
        }
        PumpUntilQuiet();
        model.Pump();
        model.Settled();
        ASSERT_TRUE(observe()) << "seed " << seed << " at the end: " << testing::PrintToString(trace.str());
        EndKeyInput();
        s_imeResults.clear();
    }
}

}  // namespace
