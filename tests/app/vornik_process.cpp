/*
 * Starts Vornik.exe under Wine, watches its window through screen captures, and keeps a temporary
 * folder for each test. ScratchFolder makes a folder with a unique name and deletes that folder's
 * entries when it goes away. A VornikProcess is used in a set order: start, then wait_for_window
 * or wait_until_running to set window, and only then close, press_f5 or capture_client, since
 * these act on that window handle. Every wait is scaled by scaled_wait_ms. A process still alive
 * when wait_for_exit times out, or when the object is destroyed, is killed with code 99.
 */
#include "tests/app/vornik_process.h"

#include <ctime>
#include <vector>

#include "tests/wait_scale.h"

// The program is in this build tree, which Wine reaches through Z:.
std::wstring vornik_path()
{
    // Adjacent literals join into one wide string, so a build path such as "/a/b.exe" becomes
    // "Z:\a\b.exe".
    std::wstring path = L"Z:" VORNIK_EXE;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

namespace {

struct FindWindowOf {
    DWORD processId;
    HWND found;
};

// Called by EnumWindows for each top-level window. Returning FALSE stops the enumeration at the
// first visible window that belongs to the process and has exactly the title "Vornik".
BOOL CALLBACK match_window(HWND window, LPARAM user)
{
    auto* find = reinterpret_cast<FindWindowOf*>(user);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[64] = {};
    // The title is read into 64 characters, which is enough to tell "Vornik" apart from longer
    // titles.
    GetWindowTextW(window, title, 64);
    if (owner == find->processId && std::wstring(title) == L"Vornik" && IsWindowVisible(window)) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

ScratchFolder::ScratchFolder()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps concurrent test runs apart, and the counter keeps apart two folders
    // made within the same tick.
    static unsigned counter = 0;
    path = std::wstring(base) + L"vornik-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter);
    CreateDirectoryW(path.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder()
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // The listing includes "." and "..", which must not be removed.
            if (name == L"." || name == L"..") continue;
            // A subfolder is removed as a folder, since DeleteFileW does not remove folders.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(file(name.c_str()).c_str());
            else DeleteFileW(file(name.c_str()).c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

void ScratchFolder::write(const wchar_t* name, const std::string& bytes) const
{
    // CREATE_ALWAYS truncates an existing file, so the folder holds exactly these bytes.
    HANDLE h = CreateFileW(file(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

std::string ScratchFolder::read(const wchar_t* name) const
{
    HANDLE h = CreateFileW(file(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    // A single read of at most 65536 bytes; the buffer is then shrunk to the number of bytes
    // actually read.
    std::string bytes(1 << 16, '\0');
    DWORD read = 0;
    ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(h);
    bytes.resize(read);
    return bytes;
}

bool VornikProcess::start(const std::wstring& folder, bool held, const std::wstring& error_file)
{
    // The screen keeps what the last window showed, and a new window shows it too until it
    // paints: an earlier run's two text lines would read as this run's. Magenta is no picture
    // the program draws.
    HDC screen = GetDC(nullptr);
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    const RECT all{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    FillRect(screen, &all, magenta);
    GdiFlush();
    DeleteObject(magenta);
    ReleaseDC(nullptr, screen);

    const std::wstring exe = vornik_path();
    // CreateProcessW may write into its command line, so the quoted path goes into a writable,
    // NUL-terminated buffer.
    std::vector<wchar_t> command(exe.begin(), exe.end());
    command.insert(command.begin(), L'"');
    command.push_back(L'"');
    command.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!error_file.empty()) {
        // The handle must be inheritable for the child to use it as standard error. Handles are
        // inherited only when an error file is open.
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        error_output = CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (error_output == INVALID_HANDLE_VALUE) return false;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = error_output;
    }
    // A held process starts with its main thread suspended until resume() calls ResumeThread.
    return CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, error_output != INVALID_HANDLE_VALUE,
                          held ? CREATE_SUSPENDED : 0, nullptr, folder.c_str(), &startup, &process) != 0;
}

void VornikProcess::resume() { ResumeThread(process.hThread); }

bool VornikProcess::running()
{
    // hProcess is null before start. A zero-length wait that times out means the process has not
    // ended.
    return process.hProcess != nullptr && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
}

bool VornikProcess::wait_for_window(DWORD timeoutMs)
{
    const DWORD limit = scaled_wait_ms(timeoutMs);
    const DWORD start = GetTickCount();
    // Unsigned subtraction keeps the elapsed time correct even when the tick count wraps around.
    while (GetTickCount() - start < limit) {
        FindWindowOf find{process.dwProcessId, nullptr};
        EnumWindows(match_window, reinterpret_cast<LPARAM>(&find));
        if (find.found != nullptr) {
            window = find.found;
            return true;
        }
        // This 50 ms wait is the polling interval, and it ends the search early if the process
        // exits.
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) return false;
    }
    return false;
}

namespace {

// The window's picture when it shows both text lines on black, else an empty one.
std::vector<std::uint32_t> picture_with_text(VornikProcess& vornik)
{
    int w = 0;
    int h = 0;
    std::vector<std::uint32_t> pixels = vornik.capture_client(&w, &h);
    // The picture must be large enough to hold both text rows. A failed capture comes back empty
    // and is caught by the size check.
    if (w <= 10 || h <= 50 || pixels.size() != static_cast<std::size_t>(w) * h) return {};
    // Before the loop draws, the window is black or not painted at all.
    const bool black_corners = pixels.front() == 0 && pixels.back() == 0;
    bool ink[2] = {false, false};
    for (int line = 0; line < 2; ++line)
        for (int y = 10 + 20 * line; y < 30 + 20 * line && !ink[line]; ++y)
            for (int x = 10; x < w && !ink[line]; ++x) ink[line] = is_ink(pixels[static_cast<std::size_t>(y) * w + x]);
    if (!black_corners || !ink[0] || !ink[1]) return {};
    return pixels;
}

}  // namespace

bool VornikProcess::wait_until_running(DWORD timeoutMs)
{
    const DWORD limit = scaled_wait_ms(timeoutMs);
    const DWORD start = GetTickCount();
    // start is taken before the window search, so that search counts against the same limit.
    if (window == nullptr && !wait_for_window(timeoutMs)) return false;
    std::vector<std::uint32_t> first;
    for (;;) {
        if (!IsWindow(window) || !running()) return false;
        const std::vector<std::uint32_t> now = picture_with_text(*this);
        // first is replaced until a capture is non-empty. For example, captures that go empty, A,
        // A, B store A and return true on B.
        if (first.empty()) first = now;
        else if (!now.empty() && now != first) return true;
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0 || GetTickCount() - start >= limit) return false;
    }
}

long VornikProcess::wait_for_exit(DWORD timeoutMs)
{
    if (process.hProcess == nullptr) return -1000;
    // On timeout the process is killed with code 99 and given a scaled 5 s to end. The result is
    // then -1000 rather than 99.
    if (WaitForSingleObject(process.hProcess, scaled_wait_ms(timeoutMs)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, scaled_wait_ms(5000));
        return -1000;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<long>(code);
}

long VornikProcess::close()
{
    // PostMessageW returns at once, so the exit code comes from the wait that follows.
    PostMessageW(window, WM_CLOSE, 0, 0);
    return wait_for_exit();
}

void VornikProcess::press_f5()
{
    // Keys go to the window in front.
    const DWORD start = GetTickCount();
    // SetForegroundWindow may be refused, so it is retried every 50 ms for up to a scaled 5 s.
    while (GetForegroundWindow() != window && GetTickCount() - start < scaled_wait_ms(5000)) {
        SetForegroundWindow(window);
        Sleep(50);
    }
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_F5;
    input.ki.wScan = 0x3F;
    SendInput(1, &input, sizeof input);
    // A message sent to the window returns only once the program's loop next looks at its
    // queue, so after a few of them it has tested the key several times while it was down,
    // however slowly it runs. The key stays down a while in any case.
    const DWORD down = GetTickCount();
    for (int pass = 0; pass < 5; ++pass) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, scaled_wait_ms(5000), &answer);
    }
    const DWORD held = GetTickCount() - down;
    // The key stays down at least 300 ms. For example, if the messages took 120 ms, this sleeps
    // another 180.
    if (held < 300) Sleep(300 - held);
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
}

std::vector<std::uint32_t> VornikProcess::capture_client(int* width, int* height)
{
    std::vector<std::uint32_t> pixels;
    RECT client{};
    if (!GetClientRect(window, &client)) return pixels;
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    // A client rectangle starts at 0,0, so its right and bottom edges give the width and height.
    const int w = client.right;
    const int h = client.bottom;
    *width = w;
    *height = h;
    // Read from the screen: what is shown there is what the user sees.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height makes the rows run top-down, so pixel 0 is the top-left corner.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // This copies whatever the screen shows at the client's position, including anything that
        // covers it.
        if (BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY)) {
            GdiFlush();
            const auto* p = static_cast<const std::uint32_t*>(bits);
            pixels.assign(p, p + static_cast<std::size_t>(w) * h);
            // Dropping the top byte makes pixels compare as 0x00RRGGBB, so black is exactly 0.
            for (std::uint32_t& px : pixels) px &= 0x00FFFFFF;
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

VornikProcess::~VornikProcess()
{
    if (process.hProcess != nullptr) {
        // A process that is still running is killed before its handles are closed.
        if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, scaled_wait_ms(5000));
        }
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // The error file stays open until the object is destroyed.
    if (error_output != INVALID_HANDLE_VALUE) CloseHandle(error_output);
}

// Uses _time64 so that the seconds are a 64-bit count.
std::int64_t now_seconds() { return static_cast<std::int64_t>(_time64(nullptr)); }
