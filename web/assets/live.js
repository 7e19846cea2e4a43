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
