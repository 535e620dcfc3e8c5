// The movie system calls in use: the system's, or the table a test installed. It stands below
// both the movie handles and the Ogg video decoder, which each call through it.
#include "quarn/sound/movie_os.h"

namespace {
const MovieOsApi* s_movieOs;
}  // namespace

const MovieOsApi* CurrentMovieOsApi() { return s_movieOs != nullptr ? s_movieOs : SystemMovieOsApi(); }

const MovieOsApi* SetMovieOsApi(const MovieOsApi* api)
{
    const MovieOsApi* previous = CurrentMovieOsApi();
    s_movieOs = api;
    return previous;
}
