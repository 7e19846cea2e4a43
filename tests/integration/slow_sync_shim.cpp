// Loaded into the program with LD_PRELOAD: every fdatasync takes SLOW_SYNC_MS
// milliseconds (20 unless set) longer, as on a slow or busy disk.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
    const char* setting = std::getenv("SLOW_SYNC_MS");
    const long ms = setting ? std::atol(setting) : 20;
    timespec pause{ms / 1000, (ms % 1000) * 1'000'000L};
    while (::nanosleep(&pause, &pause) != 0) {
    }
    return real ? real(fd) : 0;
}
