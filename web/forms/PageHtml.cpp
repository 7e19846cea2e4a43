/*
 * Builds the texts sent to the browser: whole HTML pages and the JSON answers to events. Captions
 * and settings pass through htmlEscape, and JSON strings through jsonEscape, while the markup from
 * the form and its controls goes into the page as it is. formPage writes the form's generation
 * into the page, generationOf reads such a number back from text, and eventAnswer sends the number
 * of the new answer, so both sides can tell which rendering is shown.
 */
#include "web/forms/PageHtml.h"

#include "web/forms/Html.h"

namespace web {

namespace {

std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

std::string escapeHtml(const QString& text)
{
    return htmlEscape(text).toStdString();
}

// Adds the enclosing quotes that jsonEscape leaves out, so callers must not write their own.
void appendJsonString(std::string& out, const QString& text)
{
    const QByteArray escaped = jsonEscape(text).toUtf8();
    out += '"';
    out.append(escaped.constData(), std::size_t(escaped.size()));
    out += '"';
}

} // namespace

std::optional<quint32> generationOf(const std::string& text)
{
    // The limit of ten digits keeps std::stoull from overflowing; a ten-digit number such as
    // 4294967296 still fails the range test below. Refusing a leading zero rules out 0 and leaves
    // each number one spelling.
    if (text.empty() || text.size() > 10 || text[0] == '0' || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return quint32(value);
}

std::string eventAnswer(const FormAnswer& answer, const QString& alert)
{
    std::string body = "{\"gen\":" + std::to_string(answer.generation);
    // A full answer carries the whole inside of the page and ignores the parts. Otherwise the
    // parts keep their order, and an empty list gives "parts":[], meaning that nothing changed.
    if (answer.full) {
        body.reserve(std::size_t(answer.html.size()) + 256);
        body += ",\"html\":";
        appendJsonString(body, answer.html);
    } else {
        body += ",\"parts\":[";
        for (std::size_t i = 0; i < answer.parts.size(); ++i) {
            body += i ? ",{\"id\":" : "{\"id\":";
            appendJsonString(body, answer.parts[i].first);
            body += ",\"html\":";
            appendJsonString(body, answer.parts[i].second);
            body += '}';
        }
        body += ']';
    }
    // A null string means no message; an empty string that is not null is still sent as an alert.
    if (!alert.isNull()) {
        body += ",\"alert\":";
        appendJsonString(body, alert);
    }
    body += '}';
    return body;
}

// The three texts are escaped here, so callers pass plain text; markup in them would show up
// literally.
std::string messagePage(const QString& title, const QString& heading, const QString& text, bool startLink)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escapeHtml(title)
        + "</title><link rel=\"stylesheet\" href=\"/res/forms.css\"></head><body><div class=\"iwmessage\"><h1>"
        + escapeHtml(heading) + "</h1><p>" + escapeHtml(text) + "</p>";
    if (startLink)
        page += "<p><a href=\"/\">Start a new session</a></p>";
    page += "</div></body></html>\n";
    return page;
}

// Needs app.Form to be set, as it is dereferenced without a test.
std::string formPage(const TIWApplication& app, const TIWServerController& c, bool liveLink)
{
    const TIWAppForm& form = *app.Form;
    std::string page;
    page.reserve(8192);
    page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    page += "<title>" + escapeHtml(form.Title.isEmpty() ? c.DisplayName : form.Title) + "</title>";
    page += "<meta name=\"description\" content=\"" + escapeHtml(c.Description) + "\">";
    page += "<meta name=\"application-name\" content=\"" + escapeHtml(c.AppName) + " " + escapeHtml(c.Version) + "\">";
    page += "<link rel=\"stylesheet\" href=\"/res/forms.css\"><script src=\"/res/forms.js\" defer></script>";
    page += "</head><body>";
    // The controls are rendered before the enclosing tag is put together, so that data-gen takes
    // the form's generation as it stands after the rendering.
    const std::string body = toUtf8(form.renderBody());
    // The tag and token are hex digits and need no escaping. The session's id stays out of the
    // page, since it is the cookie's secret.
    page += "<div id=\"iwform\" class=\"iwform\" style=\"width:" + std::to_string(form.Width)
        + "px;height:" + std::to_string(form.Height) + "px;background-color:" + toUtf8(cssColour(form.Color))
        + "\" data-event=\"/s/" + app.tag() + "/event\" data-token=\"" + app.token() + "\" data-gen=\""
        + std::to_string(form.generation()) + "\">";
    page += body;
    page += "</div>";
    if (liveLink) {
        // Beside the logos, clear of every control, and outside the form so that
        // re-rendering the controls leaves it alone.
        page += "<a id=\"livelink\" href=\"/live\" target=\"_blank\" rel=\"noopener\" "
                "style=\"position:absolute;left:500px;top:96px;font:12px sans-serif\">Live view</a>";
    }
    if (c.ShowLoadingAnimation)
        page += "<div id=\"iwloading\" hidden><span></span>Loading&hellip;</div>";
    page += "</body></html>\n";
    return page;
}

} // namespace web
