// The steps of the scroll as the X server draws them. Every drawing on the screen
// is reported here (damage on the root window, each drawing request on its own);
// reports that come within a millisecond of each other are one step (a copy and
// the new rows). Prints, as one JSON line, the time from each step to the next
// while rows move (gaps of 35 ms and more are pauses between lines, left out):
// as received here (microseconds) and as stamped by the server (milliseconds).
//
//     glass_steps SECONDS [STEPS_FILE]     (on the X server of DISPLAY)
//
// With STEPS_FILE, the moment each step was received (nanoseconds of the
// system's monotonic clock) is written there, a line each.
#include "bench/Percentile.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using bench::percentile;

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "glass_steps: no X server\n");
        return 1;
    }
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present) {
        std::fprintf(stderr, "glass_steps: the X server has no damage reports\n");
        return 1;
    }
    free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_damage_damage_t reports = xcb_generate_id(connection);
    xcb_damage_create(connection, reports, screen->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(connection);
    const std::uint8_t notify = damage->first_event + XCB_DAMAGE_NOTIFY;

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<double> received, stamped; // per step
    double lastReceivedUs = -1e18;
    for (;;) {
        const auto now = Clock::now();
        if (now >= end)
            break;
        pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&wait, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7F) == notify) {
                const auto* report = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                const double us = std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
                if (us - lastReceivedUs > 1000) {
                    received.push_back(us);
                    stamped.push_back(double(report->timestamp));
                }
                lastReceivedUs = us;
            }
            free(event);
        }
    }
    std::vector<double> periodUs, periodMs;
    for (std::size_t i = 1; i < received.size(); ++i) {
        const double us = received[i] - received[i - 1];
        if (us >= 35'000)
            continue;
        periodUs.push_back(us);
        periodMs.push_back(stamped[i] - stamped[i - 1]);
    }
    std::printf("{\"steps\": %zu, \"periods\": %zu, \"p50_us\": %.0f, \"p90_us\": %.0f, \"p99_us\": %.0f, "
                "\"max_us\": %.0f, \"server_p50_ms\": %.0f, \"server_p99_ms\": %.0f, \"server_max_ms\": %.0f}\n",
        received.size(), periodUs.size(), percentile(periodUs, 0.5), percentile(periodUs, 0.9),
        percentile(periodUs, 0.99), percentile(periodUs, 1.0), percentile(periodMs, 0.5), percentile(periodMs, 0.99),
        percentile(periodMs, 1.0));
    if (argc > 2) {
        if (FILE* file = std::fopen(argv[2], "w")) {
            for (const double us : received)
                std::fprintf(file, "%.0f\n", us * 1000);
            std::fclose(file);
        }
    }
    xcb_disconnect(connection);
    return 0;
}
