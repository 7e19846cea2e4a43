// Web server load: page load with N sessions at once, then the event round trip
// with those N sessions clicking at once, on loopback (median and 99th percentile), and the memory one session
// takes. Events carry the answer the page shows, as the page's script does, so
// answers hold only what changed; --whole leaves it out, so that every answer is
// the whole page.
//   bench_web [sessions] [events per session] [--whole]
#include "../tests/integration/web_client.h"

#include "engine/DisplaySettings.h"
#include "web/WebServer.h"
#include "web/forms/webmain.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

// The settings code needs a display to call; this one ignores both requests, so no window work
// enters the timings.
class NullDisplay : public engine::DisplayControl {
public:
    void requestLayout(engine::DisplayMode) override { }
    void setBackgroundWindow(engine::Colour, bool) override { }
};

// The second field of statm is the resident size in pages, and the first is read only to get past
// it. With 4096-byte pages the factor is 4, so 1000 pages give 4000 KiB. If the file can't be
// read, the result is 0.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Takes the nearest rank without interpolating. For 200 values and p 0.99, 0.99 * 199 + 0.5 =
// 197.51, so index 197 is returned. The vector is a copy, so sorting leaves the caller's order
// alone.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform plugin while it is
    // constructed; offscreen needs no display server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 50;
    const int events = argc > 2 ? std::atoi(argv[2]) : 40;
    // The flag is looked for only in third place, so both counts must be given before it.
    const bool whole = argc > 3 && std::string_view(argv[3]) == "--whole";

    NullDisplay display;
    web::WebContext context;
    // The context holds bare addresses of display and settings. Both are declared before the
    // server and so are destroyed after it.
    context.display = &display;
    context.installedFonts = QFontDatabase::families();
    context.fontListPath = QStringLiteral("/nonexistent/FontList.txt");
    engine::TDisplaySettings settings;
    settings.setCaptionFace(QStringLiteral("DejaVu Sans"), 26, 3);
    context.settings = &settings;
    web::WebServerConfig config;
    config.host = "127.0.0.1";
    // Port 0 lets the system choose a free port; the real one is read from the server after it has
    // started.
    config.controller.Port = 0;
    // The memory run opens 201 pages before the load run adds its own, so the limits must leave
    // room for both.
    config.maxSessions = 10000;
    config.maxPagesPerAddress = 10000; // every session comes from 127.0.0.1
    config.controller.MainForm
        = [](web::TIWApplication& a) -> std::unique_ptr<web::TIWAppForm> { return std::make_unique<web::TWebForm>(a); };
    web::WebServer server(std::move(config), context);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return 1;
    }
    const int port = server.port();

    // Memory: sessions opened one after another, resident size before and after.
    {
        webtest::open(port); // warm up allocator and fonts
        const int n = 200;
        const long before = residentKiB();
        for (int i = 0; i < n; ++i)
            webtest::open(port);
        const long after = residentKiB();
        std::printf("memory: %d sessions add %ld KiB resident, %.1f KiB per session (%zu sessions live)\n", n,
            after - before, double(after - before) / n, server.sessionCount());
    }

    std::mutex m;
    std::vector<double> loads;
    std::vector<double> trips;
    std::size_t answerBytes = 0;
    std::vector<std::thread> threads;
    // The barrier counts every thread, so each must arrive exactly once, even when its page load
    // failed; otherwise the others would wait for ever.
    std::barrier pagesLoaded(sessions);
    int failures = 0;
    const auto wall = Clock::now();
    for (int t = 0; t < sessions; ++t) {
        // The loop variable t is copied because it changes while threads run. The rest is captured
        // by reference and stays valid until the joins below.
        threads.emplace_back([&, t] {
            std::vector<double> myTrips;
            auto start = Clock::now();
            // A browser's page load: start address, redirect, page (gzip).
            httplib::Client c("127.0.0.1", port);
            // The redirect is taken by hand, because the session's tag and cookie are read from
            // the 303 answer's own headers.
            c.set_follow_location(false);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true); // as browsers do
            const httplib::Headers agent{{"User-Agent", webtest::ChromeAgent}, {"Accept-Encoding", "gzip"}};
            auto first = c.Get("/", agent);
            webtest::Session s;
            std::string shown;
            if (first && first->status == 303) {
                s.tag = webtest::tagOf(first->get_header_value("Location"));
                s.cookie = webtest::cookieOf(first->get_header_value("Set-Cookie"));
                httplib::Headers h = agent;
                h.emplace("Cookie", s.cookie);
                auto page = c.Get(s.path().c_str(), h);
                if (page && page->status == 200) {
                    s.token = webtest::tokenOf(page->body);
                    shown = webtest::capture(page->body, "data-gen=\"", "0123456789", "\"");
                }
            }
            std::size_t myBytes = 0;
            // Taken before the barrier, so waiting for slower sessions doesn't count as load time.
            const double load = msSince(start);
            // Every session has its page before any of them clicks.
            pagesLoaded.arrive_and_wait();
            // A session without a token counts as one failure and sends no events.
            int bad = s.token.empty() ? 1 : 0;
            for (int e = 0; e < events && !bad; ++e) {
                // Even events change the line choice and odd ones click a palette cell. Event 2
                // sends 2 and event 14 sends 0, so successive changes always differ; event 3 of
                // thread 5 clicks (21 + 5) % 216 = 26.
                std::string body = e % 2 ? "ctl=ForeColour" + std::to_string((e * 7 + t) % 216) + "&ev=click"
                                         : "ctl=IWDisplayLines&ev=change&v.IWDisplayLines=" + std::to_string(e % 14);
                if (!whole && !shown.empty())
                    body += "&gen=" + shown;
                start = Clock::now();
                auto res = c.Post((s.path() + "event").c_str(),
                    {{"Cookie", s.cookie}, {"X-IW-Token", s.token}, {"Accept-Encoding", "gzip"}}, body,
                    "application/x-www-form-urlencoded");
                myTrips.push_back(msSince(start));
                if (!res || res->status != 200) {
                    // Ends this session's loop, as the condition tests bad. The failures total
                    // therefore counts sessions, not requests.
                    ++bad;
                    continue;
                }
                myBytes += res->body.size();
                // The next event must name the generation of the newest answer, not that of the
                // first page.
                shown = webtest::capture(res->body, "{\"gen\":", "0123456789", ",", true);
            }
            // Results are merged once per thread, after its last event, so no round trip being
            // timed includes a wait for this lock.
            std::lock_guard lock(m);
            loads.push_back(load);
            trips.insert(trips.end(), myTrips.begin(), myTrips.end());
            answerBytes += myBytes;
            failures += bad;
        });
    }
    for (auto& t : threads)
        t.join();
    // Runs from before the first thread started, so the events per second printed below also
    // spread over the page loads.
    const double seconds = msSince(wall) / 1000;
    std::printf("%d concurrent sessions, %d events each, %.2f s, %d failures\n", sessions, events, seconds, failures);
    std::printf("page load (start, redirect, page):  median %.2f ms  p99 %.2f ms  (n=%zu)\n", percentile(loads, 0.5),
        percentile(loads, 0.99), loads.size());
    std::printf("event round trip:                   median %.2f ms  p99 %.2f ms  (n=%zu, %.0f events/s)\n",
        percentile(trips, 0.5), percentile(trips, 0.99), trips.size(), double(trips.size()) / seconds);
    // With no events sent there is nothing to divide by, and 0 is printed.
    std::printf("answers (%s): %.0f bytes each before compression\n", whole ? "whole page" : "what changed",
        trips.empty() ? 0.0 : double(answerBytes) / double(trips.size()));
    server.stop();
    return failures ? 1 : 0;
}
