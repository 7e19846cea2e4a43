// The configuration page's handlers on the server's worker threads while the
// caption window runs on the main thread and reads the settings as it renders:
// settings written, the background window set and messages posted from many
// sessions at once. Run under the thread sanitizer, this shows the hand-over is
// clean.
#include "web_client.h"

#include "engine/CaptionQueue.h"
#include "engine/DisplaySettings.h"
#include "shell/BackgroundForm.h"
#include "shell/DisplayForm.h"
#include "shell/WindowMessage.h"
#include "web/WebServer.h"
#include "web/forms/webmain.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Qt hands a posted event to the main thread under locks of its own, which the
// thread sanitizer cannot see (Qt is not built with it). This mutex stands for
// that hand-over where the sanitizer can see it: each post happens inside it,
// and the window and the background window take it before handling any event,
// so an event is always handled after its post left the mutex.
std::mutex handOver;

class HandOverSeen : public QObject {
protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        std::lock_guard lock(handOver);
        return false;
    }
};

class AnnotatedDisplay : public engine::DisplayControl {
public:
    explicit AnnotatedDisplay(engine::DisplayControl& real)
        : m_real(real)
    {
    }
    void requestLayout(engine::DisplayMode mode) override
    {
        std::lock_guard lock(handOver);
        m_real.requestLayout(mode);
    }
    void setBackgroundWindow(engine::Colour colour, bool shown) override
    {
        std::lock_guard lock(handOver);
        m_real.setBackgroundWindow(colour, shown);
    }

private:
    engine::DisplayControl& m_real;
};

TEST(WebDisplayThreads, HandlersWriteSettingsAndPostWhileCaptionsScroll)
{
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    shell::TBackgroundForm background;
    shell::TDisplayForm display({0, 0, 0}, settings, queue, &background); // any free ports
    for (int i = 0; i < 200; ++i)
        queue.append(QStringLiteral("Caption line %1 scrolling in\r").arg(i));
    // The start-up information, then the timer off: its own tick hand-over is
    // the animation timer's tests' business.
    QCoreApplication::sendPostedEvents(&display, shell::WM_STARTUPINFO);
    display.AnimateTimer().setEnabled(false);
    HandOverSeen seen;
    display.installEventFilter(&seen);
    background.installEventFilter(&seen);
    AnnotatedDisplay annotated(display);

    web::WebContext context;
    context.display = &annotated;
    context.settings = &settings;
    context.installedFonts = {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")};
    context.fontListPath = QStringLiteral("/nonexistent/FontList.txt");
    web::WebServerConfig config;
    config.host = "127.0.0.1";
    config.controller.Port = 0;
    config.controller.MainForm = [](web::TIWApplication& app) -> std::unique_ptr<web::TIWAppForm> {
        return std::make_unique<web::TWebForm>(app);
    };
    web::WebServer server(std::move(config), context);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const int port = server.port();

    std::atomic<int> answered{0};
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    // Reads of the settings by the main thread, counted as they end.
    std::atomic<int> mainReads{0};
    std::vector<std::thread> operators;
    for (int t = 0; t < 4; ++t) {
        operators.emplace_back([&, t] {
            webtest::Session s = webtest::open(port);
            if (s.token.empty()) {
                ++failures;
                return;
            }
            for (int round = 0; round < 6; ++round) {
                const std::string cell = std::to_string((t * 37 + round * 11) % 216);
                const std::vector<std::pair<std::string, std::string>> steps[] = {
                    {{"ctl", "ForeColour" + cell}},
                    {{"ctl", "BackColour" + cell}},
                    {{"ctl", "IWDisplayLines"}, {"ev", "change"}, {"v.IWDisplayLines", std::to_string(round % 14)},
                        {"v.IWFontNameComboBox", std::to_string(t % 2)}, {"v.IWFontSizeComboBox", "5"}},
                    {{"ctl", "CommitChangesButton"}, {"v.IWCheckBoxBackground", round % 2 ? "1" : "0"}},
                    {{"ctl", "RadioFullLetter"}, {"v.RadioFullLetter", std::to_string(round % 3)},
                        {"v.ComboDisplayLines", "1"}},
                    {{"ctl", "Apply"}, {"v.RadioColour", std::to_string(round % 4)}},
                };
                for (const auto& step : steps) {
                    std::string body;
                    bool haveEvent = false;
                    for (const auto& [k, v] : step) {
                        haveEvent = haveEvent || k == "ev";
                        body += (body.empty() ? "" : "&") + k + "=" + v;
                    }
                    if (!haveEvent)
                        body += "&ev=click";
                    auto res = webtest::post(port, s, body);
                    if (res && res->status == 200)
                        ++answered;
                    else
                        ++failures;
                    const int readsBefore = mainReads.load();
                    // The main thread reads the settings once more, wholly after
                    // this change, before the next (the read under way now may have
                    // begun before it): what it sees does not depend on how fast
                    // either side runs, and its loop may be busy with a layout.
                    QElapsedTimer waited;
                    waited.start();
                    while (mainReads.load() < readsBefore + 2 && waited.elapsed() < 60'000)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    std::thread watcher([&] {
        for (auto& op : operators)
            op.join();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    // The main thread reads the settings as the interpreter does for every line.
    std::set<std::int32_t> linesSeen;
    while (!done && clock.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        linesSeen.insert(settings.CaptionLines());
        [[maybe_unused]] const QString font = settings.CaptionFontName();
        [[maybe_unused]] const engine::Colour text = settings.CaptionTextColor();
        ++mainReads;
    }
    watcher.join();
    // Let the posted messages and the background change be handled.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    server.stop();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(answered.load(), 4 * 6 * 6);
    EXPECT_GT(linesSeen.size(), 1u); // the main thread saw the workers' values
    // The background window took a colour of the palette on the main thread.
    bool paletteColour = false;
    for (int i = 0; i < 216; ++i)
        paletteColour = paletteColour || background.colour() == web::TWebForm::paletteColour(i);
    EXPECT_TRUE(paletteColour);
}

} // namespace
