#pragma once

// What the fuzz targets share: a check that aborts, which libFuzzer reports with
// the input that broke the rule, and a Qt application for targets that draw.

#include <QGuiApplication>

#include <cstdlib>

namespace fuzz_support {

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A GUI application on the offscreen platform (fonts and images without a screen),
// made once for the whole run.
inline void startOffscreenApplication(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
}

} // namespace fuzz_support
