// Vornik: a window with a running tally of elapsed time, kept across runs in "data.txt".
#include <windows.h>

#include <ctime>
#include <stdexcept>
#include <vector>

#include "app/frame.h"
#include "app/qu.h"
#include "app/state_file.h"
#include "app/tally.h"
#include "lib/biginteger.h"
#include "quarn/quarn.h"

namespace {

constexpr wchar_t kStateFile[] = L"data.txt";

// 256 zero bytes built before WinMain and freed at exit; nothing reads or writes them.
std::vector<unsigned char> s_zeroBlock(256);

std::int64_t seconds_since_1970() { return static_cast<std::int64_t>(_time64(nullptr)); }

// The library's log is off: a failure to save is said on the standard error, where the program
// was started from a terminal, and to a debugger.
void report_unsaved()
{
    static const char kLine[] = "Vornik: the tally could not be saved; data.txt keeps what it held\n";
    OutputDebugStringA(kLine);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE) WriteFile(error, kLine, sizeof kLine - 1, &written, nullptr);
}

// Replaces "data.txt" with the tally as it stands and the time now. False when it could not:
// the file is then as it was, and the failure is reported.
bool save_tally(const RunningTally& tally)
{
    if (save_state(kStateFile, tally, seconds_since_1970()) == 0) return true;
    report_unsaved();
    return false;
}

// The end of the Windows session: the tally is saved before the window answers, since the
// process may be ended right after that answer, before the main loop gets to its end. Called
// from the window procedure, where nothing may be thrown: saving throws nothing.
struct SessionEndSave {
    const RunningTally* tally;
    bool saved;
};

void save_at_session_end(void* data)
{
    auto* save = static_cast<SessionEndSave*>(data);
    save->saved = save_tally(*save->tally);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    RunningTally tally;
    // The file is replaced at the end only when it was read whole or was not there: a
    // second instance, a failed start or a damaged file leave it as it is.
    bool may_save = false;
    SessionEndSave session_end{&tally, false};
    int result = 0;
    try {
        configure_vornik();
        start_vornik();

        lib::biginteger loaded;
        const StateLoad load = load_state(kStateFile, seconds_since_1970(), loaded);
        if (load == kStateRefused) throw std::runtime_error("data.txt holds no tally");
        set_running_tally(tally, loaded);
        may_save = true;
        SetSessionEndRoutine(save_at_session_end, &session_end);

        VornikFrame frame = begin_vornik_frames();
        for (;;) run_vornik_frame(frame, tally);
    } catch (const qu::signal&) {
    } catch (...) {
        result = 1;
    }

    // Saved already when the session ended: the process may be ended at any moment now. A save
    // that failed there is tried once more; the program ends with 1 when the tally is not saved.
    if (may_save && !session_end.saved && !save_tally(tally)) result = 1;
    return result;
}
