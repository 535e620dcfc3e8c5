// The application's wrapper around the library's start-up: a failing start becomes an
// exception, so the main loop's one handler saves the tally on every way out.
#include "app/qu.h"

#include <stdexcept>

#include "quarn/quarn.h"

void qu::init()
{
    if (InitializeLibrary() == -1) throw std::runtime_error("qu.init, fail to init. Quarn");
}
