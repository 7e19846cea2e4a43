/*
 * Supplies the server's two hooks: one adjusts the detected browser, the other attaches a
 * TIWUserSession to a session. Browsers that are supported, or of a family not tested for, pass
 * the check unchanged.
 */
#include "web/forms/ServerController.h"

#include "web/forms/UserSessionUnit.h"

namespace web {

// The pointer must not be null on entry, and a replaced browser is destroyed, so references to the
// old object become invalid.
void TIWServerController::IWServerControllerBaseBrowserCheck(TIWApplication&, std::unique_ptr<TBrowser>& browser) const
{
    if (browser->isSafari() && !browser->isSupported()) {
        // Read before the reset, which destroys the object that knows the minimum; the other
        // branches follow the same order.
        const double minimum = browser->minSupportedVersion();
        browser.reset();
        browser = TBrowser::create(BrowserFamily::Safari, minimum);
    } else if (browser->isChrome() && !browser->isSupported()) {
        const double minimum = browser->minSupportedVersion();
        browser.reset();
        browser = TBrowser::create(BrowserFamily::Chrome, minimum);
    } else if (browser->isFirefox() && !browser->isSupported()) {
        const double minimum = browser->minSupportedVersion();
        browser.reset();
        browser = TBrowser::create(BrowserFamily::Firefox, minimum);
    } else if (browser->isInternetExplorer() && !browser->isSupported()) {
        const double minimum = browser->minSupportedVersion();
        browser.reset();
        browser = TBrowser::create(BrowserFamily::InternetExplorer, minimum);
    }
}

void TIWServerController::IWServerControllerBaseNewSession(TIWApplication& session) const
{
    session.Data = std::make_unique<TIWUserSession>();
}

} // namespace web
