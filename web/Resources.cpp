#include "Resources.h"

namespace web {

namespace {

// The page's script: sends a click or a change that has a handler, with the
// values of every control the user can use, and puts the answer in place.
constexpr std::string_view FormsScript = R"JS((function () {
  'use strict';
  var form = document.getElementById('iwform');
  if (!form) return;
  var loading = document.getElementById('iwloading');
  var busy = false;

  function valueOf(el) {
    var cls = el.className;
    if (el.tagName === 'SELECT') return el.disabled ? null : el.value;
    var inputs = el.getElementsByTagName('input');
    if (/\biwr\b/.test(cls)) {
      var value = '-1';
      for (var i = 0; i < inputs.length; i++) {
        if (inputs[i].disabled) return null;
        if (inputs[i].checked) value = inputs[i].value;
      }
      return value;
    }
    if (/\biwk\b/.test(cls)) return inputs[0].disabled ? null : (inputs[0].checked ? '1' : '0');
    if (/\biwt\b/.test(cls)) return el.getAttribute('data-active');
    return null;
  }

  function encode(name, value) {
    return encodeURIComponent(name) + '=' + encodeURIComponent(value);
  }

  function setBusy(on) {
    busy = on;
    document.body.setAttribute('data-busy', on ? '1' : '0');
    if (loading) loading.hidden = !on;
  }

  function ended(message) {
    form.innerHTML = '';
    var box = document.createElement('div');
    box.className = 'iwmessage';
    var h = document.createElement('h1');
    h.textContent = 'Session timed out';
    var p = document.createElement('p');
    p.textContent = message;
    var a = document.createElement('a');
    a.href = '/';
    a.textContent = 'Start a new session';
    box.appendChild(h); box.appendChild(p); box.appendChild(a);
    form.appendChild(box);
  }

  // Puts each changed control's new markup in place of its element; a control
  // kept as it was is moved into the new markup where its placeholder stands.
  function applyParts(parts) {
    for (var i = 0; i < parts.length; i++) {
      var old = document.getElementById(parts[i].id);
      if (!old || !form.contains(old)) return false;
      var box = document.createElement('div');
      box.innerHTML = parts[i].html;
      var fresh = box.firstChild;
      var keeps = box.querySelectorAll('[data-keep]');
      for (var j = 0; j < keeps.length; j++) {
        var kept = document.getElementById(keeps[j].getAttribute('data-keep'));
        if (!kept || !form.contains(kept)) return false;
        keeps[j].parentNode.replaceChild(kept, keeps[j]);
      }
      old.parentNode.replaceChild(fresh, old);
    }
    return true;
  }

  function send(control, event) {
    if (busy) return;
    var parts = [encode('ctl', control), encode('ev', event)];
    // The answer the page shows: the server sends only what changed since.
    var gen = form.getAttribute('data-gen');
    if (gen) parts.push(encode('gen', gen));
    var carriers = form.querySelectorAll('[data-v]');
    for (var i = 0; i < carriers.length; i++) {
      var v = valueOf(carriers[i]);
      if (v !== null) parts.push(encode('v.' + carriers[i].id, v));
    }
    setBusy(true);
    var xhr = new XMLHttpRequest();
    xhr.open('POST', form.getAttribute('data-event'), true);
    xhr.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
    xhr.setRequestHeader('X-IW-Token', form.getAttribute('data-token'));
    xhr.onreadystatechange = function () {
      if (xhr.readyState !== 4) return;
      var answer = null;
      try { answer = JSON.parse(xhr.responseText); } catch (e) { answer = null; }
      setBusy(false);
      if (xhr.status === 200 && answer) {
        if (answer.parts) {
          // Not where the server thinks it is: start again from the whole page.
          if (!applyParts(answer.parts)) { window.location.reload(); return; }
        } else {
          form.innerHTML = answer.html;
        }
        form.setAttribute('data-gen', String(answer.gen));
        if (typeof answer.alert === 'string') window.alert(answer.alert);
      } else if (xhr.status === 410) {
        ended(answer && answer.error ? answer.error : 'The session has ended.');
      } else {
        window.alert(answer && answer.error ? answer.error : 'The server did not answer (' + xhr.status + ').');
      }
      document.body.setAttribute('data-answers', String(+(document.body.getAttribute('data-answers') || 0) + 1));
    };
    xhr.send(parts.join('&'));
  }

  function closest(el, test) {
    while (el && el !== form) {
      if (el.nodeType === 1 && test(el)) return el;
      el = el.parentNode;
    }
    return null;
  }

  function showTab(tab) {
    var control = tab.parentNode.parentNode;
    var index = tab.getAttribute('data-page');
    control.setAttribute('data-active', index);
    var kids = control.children;
    for (var i = 0; i < kids.length; i++) {
      var k = kids[i];
      if (/\biwtabs\b/.test(k.className)) {
        for (var j = 0; j < k.children.length; j++) {
          var t = k.children[j];
          t.className = t.getAttribute('data-page') === index ? 'iwtab iwtabon' : 'iwtab';
        }
      } else if (/\biwp\b/.test(k.className)) {
        k.hidden = k.getAttribute('data-page') !== index;
      }
    }
  }

  form.addEventListener('click', function (e) {
    var el = e.target;
    var tab = closest(el, function (n) { return /\biwtab\b/.test(n.className); });
    if (tab) { showTab(tab); return; }
    if (el.tagName === 'BUTTON' && el.getAttribute('data-ev') === 'click' && !el.disabled) {
      send(el.id, 'click');
      return;
    }
    if (el.tagName === 'INPUT' && !el.disabled) {
      var holder = closest(el, function (n) { return n.getAttribute('data-ev') === 'click'; });
      if (holder) send(holder.id, 'click');
    }
  });

  form.addEventListener('change', function (e) {
    var el = e.target;
    if (el.tagName !== 'SELECT') return;
    // Once an item is chosen, "-- No Selection --" is no longer offered.
    if (el.value !== '-1' && el.options.length && el.options[0].value === '-1') el.remove(0);
    if (el.getAttribute('data-ev') === 'change') send(el.id, 'change');
  });

  setBusy(false);
  document.body.setAttribute('data-ready', '1');
})();
)JS";

constexpr std::string_view FormsStyle
    = R"CSS(body{margin:0;font-family:Arial,"Liberation Sans",Helvetica,sans-serif;background:#fff}
.iwform{position:relative;overflow:hidden}
.iwl,.iwi,.iwc,.iwr,.iwk,.iwb,.iwt,.iwp{position:absolute;margin:0;box-sizing:border-box}
.iwl{white-space:nowrap}
.iwc{padding:0 2px}
.iwr label{display:block;white-space:nowrap}
.iwr input,.iwk input{margin:0 4px 0 2px;vertical-align:middle}
.iwk{display:flex;align-items:center;white-space:nowrap}
.iwb{padding:0;border:1px solid #8a8a8a;border-radius:2px;cursor:pointer}
.iwb.iwflat{border:0;border-radius:0}
.iwb:disabled{color:#a0a0a0;cursor:default}
.iwtabs{position:absolute;left:0;top:0;right:0;display:flex}
.iwtab{cursor:pointer;font-family:sans-serif;font-size:10pt;min-width:110px;text-align:center;margin-right:2px}
.iwp[hidden]{display:none}
#iwloading{position:fixed;left:0;top:0;right:0;bottom:0;background:rgba(255,255,255,.35);cursor:wait}
#iwloading span{position:absolute;left:50%;top:50%;width:24px;height:24px;margin:-12px;border:3px solid #888;border-top-color:transparent;border-radius:50%;animation:iwspin .8s linear infinite}
#iwloading[hidden]{display:none}
@keyframes iwspin{to{transform:rotate(360deg)}}
.iwmessage{margin:40px;max-width:600px}
.iwmessage h1{font-size:18pt}
)CSS";

// Two logos of our own: the name with three caption lines, and a strap line.
constexpr std::string_view LogoName
    = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="185" height="79" viewBox="0 0 185 79">
<rect width="185" height="79" rx="6" fill="#10263d"/>
<rect x="10" y="50" width="120" height="5" rx="2" fill="#f5d90a"/>
<rect x="10" y="59" width="150" height="5" rx="2" fill="#f5d90a" opacity=".75"/>
<rect x="10" y="68" width="90" height="5" rx="2" fill="#f5d90a" opacity=".5"/>
<text x="10" y="38" font-family="Liberation Sans,Arial,sans-serif" font-size="30" font-weight="bold" fill="#ffffff">Tessival</text>
</svg>
)SVG";

constexpr std::string_view LogoStrap
    = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="185" height="33" viewBox="0 0 185 33">
<rect width="185" height="33" fill="#f5d90a"/>
<text x="10" y="22" font-family="Liberation Sans,Arial,sans-serif" font-size="14" font-weight="bold" fill="#10263d">Live caption display</text>
</svg>
)SVG";

// The live view's script (the page is in LiveView.cpp).
const char LiveScript[] = R"JS("use strict";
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
)JS";

const Resource Resources[] = {
    {"forms.js", "application/javascript; charset=UTF-8", FormsScript},
    {"forms.css", "text/css; charset=UTF-8", FormsStyle},
    {"live.js", "application/javascript; charset=UTF-8", LiveScript},
    {"logo1.svg", "image/svg+xml", LogoName},
    {"logo2.svg", "image/svg+xml", LogoStrap},
};

} // namespace

const Resource* findResource(const std::string& name)
{
    for (const Resource& resource : Resources)
        if (resource.name == name)
            return &resource;
    return nullptr;
}

} // namespace web
