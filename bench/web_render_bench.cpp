// The server's work per event on the configuration page, without sockets:
// rendering the page's controls, the whole answer (render, JSON, gzip 6), and
// an answer with only what changed.
#include "engine/DisplaySettings.h"
#include "web/WebRoutes.h"
#include "web/forms/Html.h"
#include "web/forms/webmain.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

class NullDisplay : public engine::DisplayControl {
public:
    void requestLayout(engine::DisplayMode) override { }
    void setBackgroundWindow(engine::Colour, bool) override { }
};

struct Page {
    NullDisplay display;
    engine::TDisplaySettings settings;
    web::WebContext context;
    std::unique_ptr<web::TIWApplication> app;
    std::unique_ptr<web::TWebForm> form;
    Page()
    {
        context.display = &display;
        context.settings = &settings;
        for (int i = 0; i < 60; ++i)
            context.installedFonts << QStringLiteral("Font Family %1").arg(i);
        context.fontListPath = QStringLiteral("/nonexistent/FontList.txt");
        app = std::make_unique<web::TIWApplication>(context, "id", "tag", "token");
        form = std::make_unique<web::TWebForm>(*app);
    }
};

void BM_SessionSetUp(benchmark::State& state)
{
    Page page;
    for (auto _ : state) {
        auto form = std::make_unique<web::TWebForm>(*page.app);
        benchmark::DoNotOptimize(form.get());
    }
}
BENCHMARK(BM_SessionSetUp)->Unit(benchmark::kMicrosecond);

void BM_RenderConfigPage(benchmark::State& state)
{
    Page page;
    for (auto _ : state) {
        const QString html = page.form->renderBody();
        benchmark::DoNotOptimize(html.constData());
        state.counters["chars"] = double(html.size());
    }
}
BENCHMARK(BM_RenderConfigPage)->Unit(benchmark::kMicrosecond);

void BM_EventAnswer(benchmark::State& state)
{
    Page page;
    for (auto _ : state) {
        const QByteArray json = web::jsonEscape(page.form->renderBody()).toUtf8();
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, uLong(json.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(json.constData()));
        z.avail_in = uInt(json.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        state.counters["gzip_bytes"] = double(z.total_out);
        deflateEnd(&z);
    }
}
BENCHMARK(BM_EventAnswer)->Unit(benchmark::kMicrosecond);

// The server's work for an event that changes one control: the digests of every
// control and the changed one's markup.
void BM_EventChanges(benchmark::State& state)
{
    Page page;
    page.form->renderBody();
    int lines = 0;
    for (auto _ : state) {
        page.form->IWDisplayLines->ItemIndex = lines++ % 14;
        const web::FormAnswer answer = page.form->renderChanges(page.form->generation());
        benchmark::DoNotOptimize(answer.parts.data());
    }
}
BENCHMARK(BM_EventChanges)->Unit(benchmark::kMicrosecond);

// A whole event request through the route table, as the page's script sends it
// (the answer it shows, every value it carries, gzip accepted), without a socket:
// session, dispatch, the answer of what changed, JSON and compression.
class RoutedPage {
public:
    RoutedPage()
    {
        context.display = &display;
        context.settings = &settings;
        for (int i = 0; i < 60; ++i)
            context.installedFonts << QStringLiteral("Font Family %1").arg(i);
        context.fontListPath = QStringLiteral("/nonexistent/FontList.txt");
        config.controller.MainForm = [](web::TIWApplication& a) -> std::unique_ptr<web::TIWAppForm> {
            return std::make_unique<web::TWebForm>(a);
        };
        routes = std::make_unique<web::WebRoutes>(config, context, sessions);
        const web::http::Response start = routes->route(request("GET", "/"));
        const std::string setCookie = start.headers.get("Set-Cookie");
        cookie = setCookie.substr(0, setCookie.find(';'));
        path = start.headers.get("Location");
        web::http::Request get = request("GET", path);
        get.headers.add("Cookie", cookie);
        const std::string page = routes->route(get).body;
        token = between(page, "data-token=\"");
        gen = between(page, "data-gen=\"");
    }

    // The event's answer; the next event carries the generation it names.
    web::http::Response event(const std::string& control, const std::string& kind, const std::string& values)
    {
        web::http::Request req = request("POST", path + "event");
        req.headers.add("Cookie", cookie);
        req.headers.add("X-IW-Token", token);
        req.headers.add("Content-Type", "application/x-www-form-urlencoded");
        req.headers.add("Accept-Encoding", "gzip, deflate");
        req.body = "ctl=" + control + "&ev=" + kind + "&gen=" + gen + values;
        web::http::Response res = routes->route(req);
        // An answer of what changed is the next generation (compressed, it is not read).
        if (res.status == 200)
            gen = std::to_string(std::stoul(gen) + 1);
        return res;
    }

private:
    static web::http::Request request(const std::string& method, const std::string& path)
    {
        web::http::Request req;
        req.method = method;
        req.path = path;
        req.peer = "127.0.0.1";
        req.headers.add("Host", "localhost");
        req.headers.add("User-Agent",
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36");
        return req;
    }
    static std::string between(const std::string& text, const std::string& before, char end = '"')
    {
        const std::size_t at = text.find(before);
        if (at == std::string::npos)
            return {};
        const std::size_t from = at + before.size();
        return text.substr(from, text.find(end, from) - from);
    }

    NullDisplay display;
    engine::TDisplaySettings settings;
    web::WebContext context;
    web::WebServerConfig config;
    web::SessionRegistry sessions{[] { return web::SessionClock::now(); }, web::SessionRegistry::Limits{}};
    std::unique_ptr<web::WebRoutes> routes;
    std::string cookie;
    std::string path;
    std::string token;
    std::string gen;
};

// What the page's script sends with every event on "Advanced setup".
const std::string BrowserValues = "&v.IWTabControl1=1&v.ComboDisplayLines=-1&v.RadioColour=0&v.RadioFullLetter=1"
                                  "&v.RadioPosition=0&v.IWFontSizeComboBox=-1&v.IWFontNameComboBox=-1"
                                  "&v.IWDisplayLines=-1&v.IWCheckBoxBackground=0";

// A palette click: nothing the page shows changes.
void BM_PaletteClickRouted(benchmark::State& state)
{
    RoutedPage page;
    page.event("Apply", "click", BrowserValues); // the tab switch the browser made
    int cell = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const web::http::Response res = page.event("ForeColour" + std::to_string(cell++ % 216), "click", BrowserValues);
        if (res.status != 200)
            state.SkipWithError("event refused");
        bytes = res.body.size();
    }
    state.counters["gzip_bytes"] = double(bytes); // a whole page would be thousands
}
BENCHMARK(BM_PaletteClickRouted)->Unit(benchmark::kMicrosecond);

} // namespace
