#include "LiveView.h"

#include <httplib.h>

#include <atomic>
#include <memory>

namespace web {

namespace {

// The page draws frames onto a canvas: a whole frame replaces it; a scroll moves it
// up by the shift and draws the new rows at the bottom. With ?transparent=1 every
// pixel's opacity is how far it is from the background colour towards the text
// colour, so antialiased edges blend over video; ?scale=N scales the canvas.
const char LivePage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Captions - live view</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
html, body { margin: 0; padding: 0; background: transparent; overflow: hidden; }
body.opaque { background: #000; }
canvas { display: block; image-rendering: auto; }
#status { position: fixed; right: 4px; bottom: 2px; font: 11px sans-serif; color: #888; }
</style></head>
<body><canvas id="live" width="1" height="1"></canvas><div id="status"></div>
<script>
"use strict";
const params = new URLSearchParams(location.search);
const transparent = params.get("transparent") === "1";
const scale = Math.min(8, Math.max(0.05, parseFloat(params.get("scale")) || 1));
const canvas = document.getElementById("live");
const ctx = canvas.getContext("2d", { willReadFrequently: transparent });
const status = document.getElementById("status");
if (!transparent) document.body.classList.add("opaque");
if (params.get("status") === "0") status.style.display = "none";
let frames = 0;
let chain = Promise.resolve();

function channels(c) { return [c & 255, (c >> 8) & 255, (c >> 16) & 255]; }

function toAlpha(data, text, back) {
  const t = channels(text), b = channels(back);
  const px = data.data;
  for (let i = 0; i < px.length; i += 4) {
    let a = 0;
    for (let k = 0; k < 3; k++) {
      const span = t[k] - b[k];
      const d = px[i + k] - b[k];
      if (span !== 0) a = Math.max(a, d / span);
      else if (d !== 0) a = 1;
    }
    a = Math.min(1, Math.max(0, a));
    if (a > 0) {
      for (let k = 0; k < 3; k++)
        px[i + k] = Math.min(255, Math.max(0, Math.round(b[k] + (px[i + k] - b[k]) / a)));
    }
    px[i + 3] = Math.round(a * 255);
  }
  return data;
}

function decode(png) {
  const img = new Image();
  img.src = "data:image/png;base64," + png;
  return img.decode().then(() => img);
}

function apply(f, img) {
  if (f.kind === "whole" || canvas.width !== f.width || canvas.height !== f.height) {
    if (f.kind !== "whole") return;
    canvas.width = f.width;
    canvas.height = f.height;
    canvas.style.width = (f.width * scale) + "px";
    canvas.style.height = (f.height * scale) + "px";
    ctx.globalCompositeOperation = "copy";
    ctx.drawImage(img, 0, 0);
    if (transparent)
      ctx.putImageData(toAlpha(ctx.getImageData(0, 0, f.width, f.height), f.text, f.back), 0, 0);
  } else {
    const keep = f.height - f.shift;
    ctx.globalCompositeOperation = "copy";
    ctx.drawImage(canvas, 0, f.shift, f.width, keep, 0, 0, f.width, keep);
    ctx.globalCompositeOperation = "source-over";
    if (transparent) {
      const scratch = document.createElement("canvas");
      scratch.width = f.width;
      scratch.height = f.shift;
      const sctx = scratch.getContext("2d", { willReadFrequently: true });
      sctx.drawImage(img, 0, 0);
      ctx.putImageData(toAlpha(sctx.getImageData(0, 0, f.width, f.shift), f.text, f.back), 0, keep);
    } else {
      ctx.drawImage(img, 0, keep);
    }
  }
  frames++;
  canvas.dataset.frames = String(frames);
}

function connect() {
  const source = new EventSource("/live/stream");
  source.addEventListener("frame", (event) => {
    const f = JSON.parse(event.data);
    const decoded = decode(f.png);
    // Frames are applied strictly in order, each after its picture has decoded.
    chain = chain.then(() => decoded).then((img) => apply(f, img)).catch(() => {});
  });
  source.onopen = () => { status.textContent = ""; };
  source.onerror = () => { status.textContent = "reconnecting..."; };
}
connect();
</script></body></html>
)HTML";

} // namespace

const char* livePageHtml()
{
    return LivePage;
}

void registerLiveView(httplib::Server& server, engine::LiveFrames& frames, int maxViewers)
{
    auto viewers = std::make_shared<std::atomic<int>>(0);
    server.Get("/live", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(LivePage, "text/html; charset=UTF-8");
    });
    server.Get("/live/stream", [&frames, viewers, maxViewers](const httplib::Request&, httplib::Response& res) {
        if (viewers->fetch_add(1) >= maxViewers) {
            viewers->fetch_sub(1);
            res.status = 503;
            res.set_header("Retry-After", "5");
            res.set_content("Too many live viewers; try again later.\n", "text/plain; charset=UTF-8");
            return;
        }
        auto viewer = frames.subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [viewer](size_t, httplib::DataSink& sink) {
                if (viewer->closed())
                    return false;
                // A comment now and then finds out when the browser has gone.
                static const std::string KeepAlive = ": keep-alive\n\n";
                const engine::LiveFrames::Message message = viewer->next(1000);
                const std::string& data = message ? *message : KeepAlive;
                return sink.is_writable() && sink.write(data.data(), data.size());
            },
            [&frames, viewer, viewers](bool) {
                frames.unsubscribe(viewer);
                viewers->fetch_sub(1);
            });
    });
}

} // namespace web
