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

// What the window procedure is given while an input is being activated, recorded by a
// subclass; each WM_CHAR there takes a millisecond, as a slow program's handling would.
std::vector<UINT> s_whileActivating;
bool s_activating = false;
WNDPROC s_recordedProcedure = nullptr;

LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (s_activating) {
        s_whileActivating.push_back(message);
        if (message == WM_CHAR) Sleep(1);
    }
    return CallWindowProcW(s_recordedProcedure, window, message, wParam, lParam);
}

struct ActivationSeen : LiveKeyboard {
    void SetUp() override
    {
        LiveKeyboard::SetUp();
        s_whileActivating.clear();
        s_recordedProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(QueryMainWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProcedure)));
    }
    static void Activate(int handle)
    {
        s_activating = true;
        ASSERT_EQ(ActivateKeyInput(handle), 0);
        s_activating = false;
    }
    static int Seen(UINT message)
    {
        return static_cast<int>(std::count(s_whileActivating.begin(), s_whileActivating.end(), message));
    }
};

// System keys are not typing: a queued Alt+F4 is left to the pump, which closes the window,
// while the typing beside it is dispatched by the activation (and, typed while no input edits,
// reaches none).
TEST_F(ActivationSeen, SystemKeysWaitForThePump)
{
    HWND window = QueryMainWindow();
    const int input = CreateKeyInput(16, 0);
    Press('Q', true);
    Press('Q', false);
    Press(VK_MENU, true);
    Press(VK_F4, true);
    Press(VK_F4, false);
    Press(VK_MENU, false);
    Press('W', true);
    Press('W', false);
    Activate(input);
    EXPECT_EQ(Seen(WM_SYSKEYDOWN) + Seen(WM_SYSKEYUP) + Seen(WM_SYSCHAR) + Seen(WM_SYSCOMMAND), 0);
    EXPECT_EQ(Seen(WM_KEYDOWN), 2);
    EXPECT_EQ(Seen(WM_CHAR), 2);
    EXPECT_TRUE(IsWindow(window));
    int result = 0;
    for (int i = 0; i < 100 && result == 0; ++i) {
        result = PumpWindowMessages();
    }
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(IsWindow(window));
    wchar_t text[17];
    EXPECT_EQ(GetKeyInputText(input, text, 17), 0);
}

// Another thread posts characters without pause while an input is activated. The activation
// dispatches what was typed before it and returns while the stream goes on: without that bound
// it would dispatch until the stream ended.
struct TypingStream {
    HWND window;
    HANDLE go;  // set when the activation is about to start
    volatile LONG posted;
    volatile LONG stop;
};
constexpr LONG kStreamBefore = 50;
constexpr LONG kStreamMost = 5000;

DWORD WINAPI PostTyping(void* data)
{
    auto* stream = static_cast<TypingStream*>(data);
    while (stream->stop == 0 && stream->posted < kStreamMost) {
        if (stream->posted == kStreamBefore) WaitForSingleObject(stream->go, INFINITE);
        PostMessageW(stream->window, WM_CHAR, L'x', 1);
        InterlockedIncrement(&stream->posted);
    }
    return 0;
}

TEST_F(ActivationSeen, AnActivationReturnsWhileTypingStreamsIn)
{
    const int input = CreateKeyInput(16, 0);
    TypingStream stream{QueryMainWindow(), CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, 0};
    HANDLE thread = CreateThread(nullptr, 0, PostTyping, &stream, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    while (stream.posted < kStreamBefore) Sleep(1);
    SetEvent(stream.go);
    Activate(input);
    const LONG postedAtReturn = stream.posted;
    InterlockedExchange(&stream.stop, 1);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(stream.go);
    EXPECT_GE(Seen(WM_CHAR), kStreamBefore) << "what was typed before is dispatched";
    EXPECT_LT(postedAtReturn, kStreamMost) << "the activation went on while the stream did";
    EXPECT_LT(Seen(WM_CHAR), postedAtReturn);
}

// ---- Where typed keys go, tried against a model

// The rule: a key typed while the active key input is still editing reaches that input or the
// next one activated, in order; a key typed while none is editing (none is active, or the
// active one has ended) reaches none. What was typed for the next input waits in the ring, as
// much as the ring holds. The model knows when each key was typed and what each input did
// since; it does not know how far the library's pump got (a few messages a call, whatever else
// waits in the queue), so after a pump the active input may have taken any part of what waits
// for it, and the inputs' texts tell which.
constexpr size_t kRingUnits = 1024;

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What the clipboard holds while a sequence runs, which Ctrl+V pastes.
std::u16string s_clipboard;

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
    bool Insert(const std::u16string& c)
    {
        if (Units() + static_cast<int>(c.size()) > maxUnits) return false;
        characters.insert(characters.begin() + cursor++, c);
        return true;
    }
    // The clipboard's first line, whole characters only, as far as they fit.
    void Paste()
    {
        for (size_t i = 0; i < s_clipboard.size() && s_clipboard[i] >= 0x20;) {
            const bool pair = IsHigh(s_clipboard[i]) && i + 1 < s_clipboard.size() && IsLow(s_clipboard[i + 1]);
            if (!pair && (IsHigh(s_clipboard[i]) || IsLow(s_clipboard[i]))) {
                ++i;
                continue;
            }
            if (!Insert(s_clipboard.substr(i, pair ? 2 : 1))) return;
            i += pair ? 2 : 1;
        }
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
        case kCtrlPaste: Paste(); return;
        default: Insert(c);
        }
    }
};

struct Model {
    std::map<int, ModelInput> inputs;
    int active = -1;
    std::u16string waiting;  // typed while an input was editing, not taken yet

    bool Editing() const
    {
        auto found = inputs.find(active);
        return found != inputs.end() && found->second.end == 0;
    }
    // Typing stops reaching the ring: what waits is what the ring holds of it.
    void Close()
    {
        if (waiting.size() > kRingUnits) waiting.resize(kRingUnits);
    }
    void Typed(const std::u16string& units)
    {
        if (Editing()) waiting += units;
    }
    // The active input takes the next character, when it is editing and one is whole. Half a
    // pair without its other half is passed over; a first half at the end waits for its second.
    bool TakeOne()
    {
        if (!Editing()) return false;
        for (;;) {
            if (waiting.empty() || (IsHigh(waiting[0]) && waiting.size() == 1)) return false;
            if (IsLow(waiting[0]) || (IsHigh(waiting[0]) && !IsLow(waiting[1]))) {
                waiting.erase(0, 1);
                continue;
            }
            break;
        }
        const size_t units = IsHigh(waiting[0]) ? 2 : 1;
        ModelInput& input = inputs[active];
        input.Apply(waiting.substr(0, units));
        waiting.erase(0, units);
        if (input.end != 0) Close();
        return true;
    }
    std::u16string Key() const
    {
        std::u16string key;
        key += static_cast<char16_t>(active & 0xFFFF);
        key += static_cast<char16_t>(active >> 16);
        key += waiting;
        for (const auto& [handle, input] : inputs) {
            key += u'|';
            key += static_cast<char16_t>(handle & 0xFFFF);
            key += static_cast<char16_t>(input.cursor);
            key += static_cast<char16_t>(input.end);
            for (const std::u16string& c : input.characters) key += c;
        }
        return key;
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
    // The input takes what the ring holds at once. Typing went on reaching the ring where an
    // input was editing before, and the pump had dispatched some part of it; elsewhere all that
    // waits is in the ring.
    void Activate(int handle)
    {
        std::vector<Model> next;
        for (Model m : states) {
            const bool wasEditing = m.Editing();
            m.active = handle;
            m.inputs[handle].end = 0;
            if (wasEditing) next.push_back(m);
            while (m.TakeOne()) {
                if (wasEditing) next.push_back(m);
            }
            if (!wasEditing) next.push_back(m);
        }
        states = next;
    }
    void Deactivate()
    {
        ForEach([](Model& m) {
            if (m.Editing()) m.Close();
            m.active = -1;
        });
    }
    void Delete(int handle)
    {
        ForEach([handle](Model& m) {
            if (m.active == handle) {
                if (m.Editing()) m.Close();
                m.active = -1;
            }
            m.inputs.erase(handle);
        });
    }
    // Keeps the states whose inputs hold what the library's hold; false when none is left.
    template <class Seen>
    bool Observe(Seen seen)
    {
        std::vector<Model> kept;
        std::set<std::u16string> keys;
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

// The IME stand-ins. A result string comes as the IME's message when its key (F13 here) reaches
// the window, in the key's place in the queue, as an IME gives its result while the key that
// finishes a composition is handled; characters come as messages the IME posts while its key
// (F14) is handled, each one unit, as WM_IME_CHAR or, as some IMEs post them, WM_CHAR.
struct PostedCharacter {
    UINT message;
    wchar_t unit;
};
std::deque<std::wstring> s_imeResults;
std::deque<std::vector<PostedCharacter>> s_imeCharacters;
std::wstring s_imeResult;
WNDPROC s_libraryProcedure = nullptr;
constexpr WORD kImeResultKey = VK_F13;
constexpr WORD kImeCharacterKey = VK_F14;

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
    if (message == WM_KEYDOWN && wParam == kImeCharacterKey && !s_imeCharacters.empty()) {
        for (const PostedCharacter& c : s_imeCharacters.front()) {
            PostMessageW(window, c.message, c.unit, 1);
        }
        s_imeCharacters.pop_front();
        return 0;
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
        s_imeCharacters.clear();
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
        for (int i = 0; i < 2000 && HIWORD(GetQueueStatus(QS_ALLINPUT)) != 0; ++i) {
            PumpWindowMessages();
        }
        PumpWindowMessages();
    }
    HWND window_ = nullptr;
};

// A line for the clipboard: letters, a pair, and halves of pairs without their other halves.
std::u16string ClipboardLine(std::mt19937& random)
{
    auto letter = [&random]() { return static_cast<char16_t>(u'p' + random() % 8); };
    std::u16string line{letter(), static_cast<char16_t>(0xDC00 + random() % 0x400), letter()};
    line += (random() % 2) ? u"\xD83D\xDE00" : u"\xD842\xDFB7";
    line += static_cast<char16_t>(0xD800 + random() % 0x400);
    line += letter();
    if (random() % 2) line += u"\r\nnext";
    return line;
}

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
        s_clipboard = ClipboardLine(random);
        ASSERT_EQ(SetClipboardText(reinterpret_cast<const wchar_t*>(s_clipboard.c_str())), 0);
        // A quarter of the sequences meet a flood of typing beyond what the ring holds, and a
        // quarter a quit, at a step of their own.
        const bool flood = seed % 4 == 2;
        const bool quit = seed % 4 == 3;
        const int specialStep = 5 + pick(50);
        bool quitSeen = false;
        auto typed = [&](const std::u16string& units) { model.ForEach([&](Model& m) { m.Typed(units); }); };
        auto typedText = [&](const std::wstring& text) { typed(std::u16string(text.begin(), text.end())); };
        auto observe = [&]() {
            return model.Observe([](int handle, const ModelInput& input) {
                std::vector<wchar_t> text(4096);
                GetKeyInputText(handle, text.data(), 4096);
                return text.data() == input.Text() && QueryKeyInputEnd(handle) == input.end;
            });
        };
        // Characters the IME posts, each as WM_IME_CHAR or WM_CHAR.
        auto imeCharacters = [&](const std::wstring& units) {
            std::vector<PostedCharacter> posted;
            for (wchar_t unit : units)
                posted.push_back({static_cast<UINT>(pick(3) != 0 ? WM_IME_CHAR : WM_CHAR), unit});
            s_imeCharacters.push_back(posted);
            Key(kImeCharacterKey);
            typedText(units);
        };
        auto activate = [&](int handle) {
            trace << L"activate" << handle % 1000 << L' ';
            ASSERT_EQ(ActivateKeyInput(handle), 0);
            if (handle == -1) {
                model.Deactivate();
            } else {
                model.Activate(handle);
            }
        };
        for (int step = 0; step < 60 && !quitSeen; ++step) {
            const int active = model.states.front().active;
            const int choice = pick(owedLow != 0 ? 4 : 18);
            if (step == specialStep && flood && owedLow == 0) {
                // Typed while an input that can hold it all edits, then activations, each before
                // a pump, as a program that activates its input every frame makes them.
                const int big[2] = {CreateKeyInput(2048, 0), CreateKeyInput(2048, 0)};
                for (int handle : big) {
                    ASSERT_GE(handle, 0);
                    handles.push_back(handle);
                    model.ForEach([&](Model& m) { m.inputs[handle].maxUnits = 2048; });
                }
                activate(big[0]);
                ASSERT_TRUE(observe()) << "seed " << seed << ": " << testing::PrintToString(trace.str());
                std::wstring text(kRingUnits + 1 + pick(300), L' ');
                const int first = pick(26);
                for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(L'a' + (first + i) % 26);
                trace << L"flood" << text.size() << L' ';
                imeCharacters(text);
                for (int round = pick(3); round >= 0; --round) {
                    const int target = pick(3);
                    activate(target < 2 ? big[target] : -1);
                    ASSERT_TRUE(observe()) << "seed " << seed << ": " << testing::PrintToString(trace.str());
                    PumpWindowMessages();
                    model.Pump();
                    ASSERT_TRUE(observe()) << "seed " << seed << ": " << testing::PrintToString(trace.str());
                }
                PumpUntilQuiet();
                model.Pump();
                model.Settled();
            } else if (step == specialStep && quit) {
                // The quit is met by whichever look at the queue comes first: an activation's or
                // the pump's. Either way the pump reports it.
                trace << L"quit ";
                PostQuitMessage(0);
                switch (pick(3)) {
                case 0: activate(-1); break;
                case 1:
                    if (!handles.empty()) activate(handles[pick(static_cast<int>(handles.size()))]);
                    break;
                default: break;
                }
                ASSERT_TRUE(observe()) << "seed " << seed << ": " << testing::PrintToString(trace.str());
                int result = 0;
                for (int i = 0; i < 2000 && result == 0; ++i) {
                    result = PumpWindowMessages();
                }
                ASSERT_EQ(result, -1) << "seed " << seed << ": " << testing::PrintToString(trace.str());
                model.Pump();
                quitSeen = true;
            } else if (owedLow != 0 && choice == 3) {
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
                activate(handles[pick(static_cast<int>(handles.size()))]);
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
                model.Delete(handle);
            } else if (choice == 5) {
                activate(-1);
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
                typedText(result);
            } else if (choice == 11) {
                std::wstring units(1, L"ゆやよ"[pick(3)]);
                if (pick(2)) units += L"\xD842\xDFB7";
                units += L"ゆやよ"[pick(3)];
                trace << L"imechar ";
                imeCharacters(units);
            } else if (choice == 12) {
                trace << L"paste ";
                Key(0, kCtrlPaste);
                typed(std::u16string(1, kCtrlPaste));
            } else {
                const wchar_t c = letters[pick(6)];
                trace << c << L' ';
                Key(static_cast<WORD>(towupper(c)));
                typed(std::u16string(1, static_cast<char16_t>(c)));
            }
            ASSERT_TRUE(observe()) << "seed " << seed << ": " << testing::PrintToString(trace.str());
        }
        if (quitSeen) {
            // The program ends with what waits left where it is. The next sequence starts afresh:
            // what is left goes to no input.
            g_system.quit = 0;
            EndKeyInput();
            PumpUntilQuiet();
        } else {
            if (owedLow != 0) {
                Key(0, owedLow);
                typed(std::u16string(1, owedLow));
            }
            PumpUntilQuiet();
            model.Pump();
            model.Settled();
            ASSERT_TRUE(observe()) << "seed " << seed << " at the end: " << testing::PrintToString(trace.str());
        }
        EndKeyInput();
        s_imeResults.clear();
        s_imeCharacters.clear();
    }
}

}  // namespace
