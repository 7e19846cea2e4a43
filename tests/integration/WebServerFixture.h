#pragma once

// The web server on a real loopback socket with the test page, driven by an HTTP
// client as a browser would drive it: what the server tests share.

#include "web_client.h"

#include "engine/DisplaySettings.h"
#include "web/WebServer.h"
#include "web/feeds/LiveFrames.h"
#include "web/forms/TestForm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using webtest::answerHtml;
using webtest::Session;

// Records what the pages ask of the display, in order.
class RecordingDisplay : public engine::DisplayControl {
public:
    void requestLayout(engine::DisplayMode mode) override
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back("layout " + engine::modeName(mode).toStdString());
    }
    void setBackgroundWindow(engine::Colour colour, bool shown) override
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back("background " + std::to_string(colour) + (shown ? " shown" : " hidden"));
    }
    std::vector<std::string> entries()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// A clock the tests move by hand.
inline std::atomic<std::int64_t> clockOffsetMs{0};
inline const web::SessionClock::time_point clockBase = web::SessionClock::now();
inline web::SessionClock::time_point fakeNow()
{
    return clockBase + std::chrono::milliseconds(clockOffsetMs.load());
}

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override { clockOffsetMs = 0; }
    void TearDown() override
    {
        if (server)
            server->stop();
    }

    // The test page in every new session; ButtonSlow counts the requests of a
    // session that run at once.
    // Connections one address may hold; a test of something else may need more.
    unsigned perAddressConnections = web::WebServerConfig{}.limits.perAddressConnections;

    void start(std::size_t maxSessions = 500, std::chrono::milliseconds sweep = 60s)
    {
        context.display = &display;
        context.settings = &settings;
        web::WebServerConfig config;
        config.host = "127.0.0.1";
        config.controller.Port = 0;
        config.clock = fakeNow;
        config.sweepInterval = sweep;
        config.maxSessions = maxSessions;
        config.limits.perAddressConnections = perAddressConnections;
        config.liveFrames = liveFrames;
        config.controller.MainForm = [this](web::TIWApplication& app) -> std::unique_ptr<web::TIWAppForm> {
            auto form = std::make_unique<web::TTestForm>(app);
            auto* inSession = new std::atomic<int>(0); // freed with the page, below
            auto holder = std::shared_ptr<std::atomic<int>>(inSession);
            form->ButtonSlow->OnClick = [this, holder] {
                const int now = ++*holder;
                const int all = ++inFlight;
                {
                    std::lock_guard lock(statsMutex);
                    maxPerSession = std::max(maxPerSession, now);
                    maxOverall = std::max(maxOverall, all);
                }
                std::this_thread::sleep_for(200ms);
                --inFlight;
                --*holder;
            };
            return form;
        };
        server = std::make_unique<web::WebServer>(std::move(config), context);
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        port = server->port();
        ASSERT_GT(port, 0);
    }

    Session open(const std::string& agent = webtest::ChromeAgent) { return webtest::open(port, agent); }

    RecordingDisplay display;
    engine::TDisplaySettings settings;
    web::LiveFrames* liveFrames = nullptr;
    web::WebContext context;
    std::unique_ptr<web::WebServer> server;
    int port = 0;
    std::atomic<int> inFlight{0};
    std::mutex statsMutex;
    int maxPerSession = 0;
    int maxOverall = 0;
};
