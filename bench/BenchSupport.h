#pragma once

// Small pieces shared by the benchmark programs that have a main of their own: the
// process's CPU time, and a command line that names a run and gives its numbers.

#include <QGuiApplication>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// User and system CPU time of this process so far, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The numbers after a run's name: number(i, fallback) is the i-th, or the fallback
// when it was not given.
class Numbers {
public:
    Numbers(int argc, char** argv)
        : m_argc(argc)
        , m_argv(argv)
    {
    }
    int operator()(int i, int fallback) const { return i + 2 < m_argc ? std::atoi(m_argv[i + 2]) : fallback; }

private:
    int m_argc;
    char** m_argv;
};

using Run = std::function<int(const Numbers&)>;

// Runs the run the first argument names, on the offscreen platform; prints the
// usage and returns 2 for any other name.
inline int runNamed(int argc, char** argv, const char* usage, const std::vector<std::pair<std::string, Run>>& runs)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string what = argc > 1 ? argv[1] : "";
    for (const auto& [name, run] : runs)
        if (name == what)
            return run(Numbers(argc, argv));
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
}

} // namespace bench
