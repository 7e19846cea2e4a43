#pragma once

#include "engine/DisplayMessages.h"
#include "engine/DisplaySettings.h"
#include "web/forms/Browser.h"
#include "web/forms/Controls.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace web {

// What the pages of every session share: the way to the display, the caption
// settings the pages write, and the installed font families (listed once, on the
// main thread, at server start).
struct WebContext {
    engine::DisplayControl* display = nullptr;
    engine::TDisplaySettings* settings = nullptr;
    QStringList installedFonts;
    // The optional list of font names, relative to the working directory.
    QString fontListPath = QStringLiteral("FontList.txt");
    // The settings are kept in a file (--settings): the advanced page also offers
    // the text look, the clearing after silence and the live line, which are kept
    // with them.
    bool settingsKept = false;
};

// The per-session object that the session start hook attaches.
class TIWUserSessionBase {
public:
    virtual ~TIWUserSessionBase() = default;
};

using SessionClock = std::chrono::steady_clock;

// One browser session: its secret id, its page instance and the lock that lets
// one request of the session run at a time.
class TIWApplication {
public:
    TIWApplication(const WebContext& context, std::string id, std::string tag, std::string token);
    ~TIWApplication();

    // 128 random bits, hex: the cookie value. Never rendered into a page.
    const std::string& id() const { return m_id; }
    // 64 random bits, hex: the session's address /s/<tag>/.
    const std::string& tag() const { return m_tag; }
    // 128 random bits, hex: every event of the page carries it.
    const std::string& token() const { return m_token; }

    engine::DisplayControl& display() const { return *m_context.display; }
    engine::TDisplaySettings& settings() const { return *m_context.settings; }
    const WebContext& context() const { return m_context; }

    std::unique_ptr<TBrowser> Browser;
    std::unique_ptr<TIWUserSessionBase> Data;
    std::unique_ptr<TIWAppForm> Form;

    // Held for the whole of a request of this session.
    std::mutex lock;
    // Guarded by lock.
    SessionClock::time_point lastRequest;
    bool ended = false;

private:
    const WebContext& m_context;
    std::string m_id;
    std::string m_tag;
    std::string m_token;
};

// 'bytes' bytes from the system's random source, as lower-case hex.
std::string randomHex(std::size_t bytes);

} // namespace web
