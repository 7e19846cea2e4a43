// The server's work per event on the configuration page, without sockets:
// rendering the page's controls, the whole answer (render, JSON, gzip 6), and
// an answer with only what changed.
#include "engine/DisplaySettings.h"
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

} // namespace
