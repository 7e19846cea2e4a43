#pragma once

#include "web/forms/Browser.h"
#include "web/forms/Session.h"

#include <QString>

#include <functional>
#include <memory>

namespace web {

using FormFactory = std::function<std::unique_ptr<TIWAppForm>(TIWApplication&)>;

// The server's settings and its two hooks.
class TIWServerController {
public:
    int Port = 8888;
    int SSLPort = 0;         // no HTTPS listener
    int SessionTimeout = 10; // minutes
    bool AllowMultipleSessionsPerUser = true;
    struct {
        int Level = 6;
    } Compression;
    bool ShowLoadingAnimation = true;
    QString IECompatibilityMode = QStringLiteral("IE=8");
    QString AppName = QStringLiteral("MyIWApp");
    QString Description = QStringLiteral("Tessival from Vexmora");
    QString DisplayName = QStringLiteral("Vexmora Tessival");
    QString Version = QStringLiteral("14.2.8");
    // The page every new session opens.
    FormFactory MainForm;

    // Browser acceptance: an unsupported old Safari, Chrome, Firefox or Internet
    // Explorer is served as its family's oldest supported version.
    void IWServerControllerBaseBrowserCheck(TIWApplication& session, std::unique_ptr<TBrowser>& browser) const;
    // Session start: attaches the per-session object.
    void IWServerControllerBaseNewSession(TIWApplication& session) const;
};

} // namespace web
