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

// Each pixel's opacity: how far it is from the background colour towards the text
// colour, and at least how much the outline and shadow cover it (`cover`, sent with
// the frame while the display draws them: an outline in the background colour
// cannot be told from the background by its colour).
function toAlpha(data, text, back, cover) {
  const t = channels(text), b = channels(back);
  const px = data.data;
  const under = cover ? cover.data : null;
  for (let i = 0; i < px.length; i += 4) {
    let a = 0;
    for (let k = 0; k < 3; k++) {
      const span = t[k] - b[k];
      const d = px[i + k] - b[k];
      if (span !== 0) a = Math.max(a, d / span);
      else if (d !== 0) a = 1;
    }
    if (under) a = Math.max(a, under[i] / 255);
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

function pixels(img, width, height) {
  const scratch = document.createElement("canvas");
  scratch.width = width;
  scratch.height = height;
  const sctx = scratch.getContext("2d", { willReadFrequently: true });
  sctx.drawImage(img, 0, 0);
  return sctx.getImageData(0, 0, width, height);
}

function seeThrough(f, img, cover, height) {
  return toAlpha(pixels(img, f.width, height), f.text, f.back, cover && pixels(cover, f.width, height));
}

function apply(f, img, cover) {
  if (f.kind === "whole" || canvas.width !== f.width || canvas.height !== f.height) {
    if (f.kind !== "whole") return;
    canvas.width = f.width;
    canvas.height = f.height;
    canvas.style.width = (f.width * scale) + "px";
    canvas.style.height = (f.height * scale) + "px";
    ctx.globalCompositeOperation = "copy";
    if (transparent) ctx.putImageData(seeThrough(f, img, cover, f.height), 0, 0);
    else ctx.drawImage(img, 0, 0);
  } else {
    const keep = f.height - f.shift;
    // The picture may start a few rows above the new ones (outlined glyphs reach up
    // into them): those rows are drawn again, the same pixels with their whole cover.
    const above = f.above || 0;
    ctx.globalCompositeOperation = "copy";
    ctx.drawImage(canvas, 0, f.shift, f.width, keep, 0, 0, f.width, keep);
    ctx.globalCompositeOperation = "source-over";
    if (transparent) {
      ctx.putImageData(seeThrough(f, img, cover, f.shift + above), 0, keep - above);
    } else {
      ctx.drawImage(img, 0, keep - above);
    }
  }
  frames++;
  canvas.dataset.frames = String(frames);
}

function connect() {
  const source = new EventSource("/live/stream");
  source.addEventListener("frame", (event) => {
    const f = JSON.parse(event.data);
    // The outline's cover is only needed over a transparent background.
    const decoded = Promise.all([decode(f.png), transparent && f.cover ? decode(f.cover) : null]);
    // Frames are applied strictly in order, each after its pictures have decoded.
    chain = chain.then(() => decoded).then(([img, cover]) => apply(f, img, cover)).catch(() => {});
  });
  source.onopen = () => { status.textContent = ""; };
  source.onerror = () => { status.textContent = "reconnecting..."; };
}
connect();
