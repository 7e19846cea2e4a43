// The captions as text: each caption event from the stream becomes a line of real
// text (never markup), newest at the bottom. The line a station is still writing
// (an interim event) shows below them, marked unfinished, and is replaced in place
// by the finished line; only finished lines are spoken. Served by the display
// itself or, as a static file, by nginx with nchan; the event format is the same.
(function () {
  'use strict';

  // Every value a viewer or a query option can choose comes from these lists or
  // passes these patterns, and reaches the page only as a custom property.
  var COLOURS = {
    white: '#ffffff', black: '#000000', yellow: '#ffff00', aqua: '#00ffff', lime: '#00ff00',
    fuchsia: '#ff00ff', red: '#ff0000', blue: '#0000ff', navy: '#000080', grey: '#808080',
    cream: '#fff8dc', transparent: 'transparent'
  };
  var FONTS = {
    sans: 'Arial, "Liberation Sans", "DejaVu Sans", sans-serif',
    serif: 'Georgia, "DejaVu Serif", "Liberation Serif", serif',
    mono: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    wide: 'Verdana, "DejaVu Sans", sans-serif',
    system: 'system-ui, sans-serif'
  };
  var SPACINGS = ['1', '1.2', '1.3', '1.5', '1.8', '2'];
  // Legibility over a picture: an outline around each letter (its width in pixels),
  // a shadow, a box of a colour and opacity behind each line's text.
  var OUTLINES = ['0', '1', '2', '3', '4', '6'];
  var BOXES = ['', 'black@50', 'black@75', 'black@100', 'white@75'];
  var DEFAULTS = { size: 32, fg: 'white', bg: 'black', font: 'sans', spacing: '1.3',
                   outline: 0, outlineColour: 'black', shadow: false, box: '' };
  var SIZE_STEP = 4; // A− and A+
  var STORE = 'tessival.captions.preferences';
  var MAX_LINES = 20000; // lines kept on the page; the transcript has them all

  function number(text, min, max) {
    if (typeof text !== 'string' && typeof text !== 'number') return null;
    text = String(text);
    if (!/^\d{1,3}(\.\d{1,2})?$/.test(text)) return null;
    var n = parseFloat(text);
    return n >= min && n <= max ? n : null;
  }
  // A colour name of the list, or hexadecimal RGB / RRGGBB (with '#' or without),
  // and RRGGBBAA where transparency is allowed.
  function colour(text, withAlpha) {
    if (typeof text !== 'string') return null;
    var name = text.toLowerCase();
    if (Object.prototype.hasOwnProperty.call(COLOURS, name)) {
      return name === 'transparent' && !withAlpha ? null : name;
    }
    var hex = name.replace(/^#/, '');
    if (/^([0-9a-f]{3}|[0-9a-f]{6})$/.test(hex) || (withAlpha && /^[0-9a-f]{8}$/.test(hex))) return '#' + hex;
    return null;
  }
  function cssColour(value) {
    return Object.prototype.hasOwnProperty.call(COLOURS, value) ? COLOURS[value] : value;
  }
  function font(text) {
    return typeof text === 'string' && Object.prototype.hasOwnProperty.call(FONTS, text) ? text : null;
  }
  function spacing(text) {
    return SPACINGS.indexOf(String(text)) >= 0 ? String(text) : null;
  }
  function outline(text) {
    return number(text, 0, 10);
  }
  // COLOUR@OPACITY: a colour of the list or hexadecimal, and its opacity in per cent.
  function boxValue(text) {
    if (typeof text !== 'string') return null;
    var parts = text.split('@');
    if (parts.length !== 2 || !/^\d{1,3}$/.test(parts[1]) || Number(parts[1]) > 100) return null;
    var c = colour(parts[0], false);
    return c ? c + '@' + Number(parts[1]) : null;
  }
  function boxCss(value) {
    var parts = value.split('@');
    var hex = cssColour(parts[0]).replace('#', '');
    if (hex.length === 3) hex = hex.replace(/./g, '$&$&');
    var alpha = Number(parts[1]) / 100;
    return 'rgba(' + [0, 2, 4].map(function (i) { return parseInt(hex.substr(i, 2), 16); }).join(', ') + ', ' + alpha + ')';
  }
  // A path on this server, for a stream served elsewhere than /captions/stream.
  function streamPath(text) {
    return typeof text === 'string' && /^\/[A-Za-z0-9._~\/-]{0,200}$/.test(text) && text.indexOf('//') < 0 ? text : null;
  }

  function validated(p) {
    p = p || {};
    return {
      size: number(p.size, 8, 160) || DEFAULTS.size,
      fg: colour(p.fg, false) || DEFAULTS.fg,
      bg: colour(p.bg, true) || DEFAULTS.bg,
      font: font(p.font) || DEFAULTS.font,
      spacing: spacing(p.spacing) || DEFAULTS.spacing,
      outline: outline(p.outline) || DEFAULTS.outline,
      outlineColour: colour(p.outlineColour, false) || DEFAULTS.outlineColour,
      shadow: p.shadow === true,
      box: boxValue(p.box) || DEFAULTS.box
    };
  }

  var query = new URLSearchParams(location.search);
  var stored = {};
  try { stored = JSON.parse(localStorage.getItem(STORE) || '{}') || {}; } catch (e) { stored = {}; }
  // Query options (an overlay's address) win over what this browser stored.
  var wanted = validated(stored);
  if (number(query.get('size'), 8, 160)) wanted.size = number(query.get('size'), 8, 160);
  if (colour(query.get('fg'), false)) wanted.fg = colour(query.get('fg'), false);
  if (colour(query.get('bg'), true)) wanted.bg = colour(query.get('bg'), true);
  if (font(query.get('font'))) wanted.font = font(query.get('font'));
  if (spacing(query.get('spacing'))) wanted.spacing = spacing(query.get('spacing'));
  if (outline(query.get('outline')) !== null) wanted.outline = outline(query.get('outline'));
  var outlineColourAsked = query.get('outline-colour') || query.get('outline-color');
  if (colour(outlineColourAsked, false)) wanted.outlineColour = colour(outlineColourAsked, false);
  if (query.get('shadow') === '1' || query.get('shadow') === '0') wanted.shadow = query.get('shadow') === '1';
  if (query.get('box') === 'none') wanted.box = '';
  else if (boxValue(query.get('box'))) wanted.box = boxValue(query.get('box'));
  // Safe margins, in per cent of the window's height and width (title safe is 5).
  var margin = number(query.get('margin'), 0, 20) || 0;
  var rollupLines = number(query.get('lines'), 1, 20);
  rollupLines = rollupLines === null ? 0 : Math.floor(rollupLines);
  var stream = streamPath(query.get('stream')) || '/captions/stream';

  var root = document.documentElement;
  var body = document.body;
  var box = document.getElementById('captions');
  var list = document.getElementById('lines');
  var announcer = document.getElementById('announcer');
  var status = document.getElementById('status');
  var newest = document.getElementById('to-newest');
  var reduceMotion = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

  function apply(p) {
    root.style.setProperty('--size', p.size + 'px');
    root.style.setProperty('--fg', cssColour(p.fg));
    root.style.setProperty('--bg', cssColour(p.bg));
    root.style.setProperty('--font', FONTS[p.font]);
    root.style.setProperty('--spacing', p.spacing);
    root.style.setProperty('--outline', p.outline + 'px');
    root.style.setProperty('--outline-colour', cssColour(p.outlineColour));
    root.style.setProperty('--box', p.box ? boxCss(p.box) : 'transparent');
    root.classList.toggle('outlined', p.outline > 0);
    root.classList.toggle('shadowed', p.shadow);
    root.classList.toggle('boxed', !!p.box);
  }
  apply(wanted);
  if (margin) {
    root.style.setProperty('--margin', String(margin));
    body.classList.add('margins');
  }
  if (rollupLines) {
    body.classList.add('rollup');
    root.style.setProperty('--lines', String(rollupLines));
  }

  // The settings form: each change applies at once and is kept in this browser.
  function fillSelect(select, values, labels, current) {
    values.forEach(function (value, i) {
      var option = document.createElement('option');
      option.value = value;
      option.textContent = labels ? labels[i] : value;
      select.appendChild(option);
    });
    select.value = current;
  }
  var sizeInput = document.getElementById('pref-size');
  var sizeShown = document.getElementById('pref-size-shown');
  var fgSelect = document.getElementById('pref-fg');
  var bgSelect = document.getElementById('pref-bg');
  var fontSelect = document.getElementById('pref-font');
  var spacingSelect = document.getElementById('pref-spacing');
  var outlineSelect = document.getElementById('pref-outline');
  var shadowBox = document.getElementById('pref-shadow');
  var boxSelect = document.getElementById('pref-box');
  var colourNames = Object.keys(COLOURS);
  function showSettings() {
    sizeInput.value = String(wanted.size);
    sizeShown.textContent = wanted.size + ' px';
    [[fgSelect, 'fg'], [bgSelect, 'bg']].forEach(function (pair) {
      var value = wanted[pair[1]];
      if (colourNames.indexOf(value) < 0 && !pair[0].querySelector('option[value="' + value + '"]')) {
        fillSelect(pair[0], [value], null, value); // a colour from the address
      }
      pair[0].value = value;
    });
    fontSelect.value = wanted.font;
    spacingSelect.value = wanted.spacing;
    [[outlineSelect, String(wanted.outline)], [boxSelect, wanted.box]].forEach(function (pair) {
      if (!pair[0].querySelector('option[value="' + pair[1] + '"]')) fillSelect(pair[0], [pair[1]], null, pair[1]);
      pair[0].value = pair[1];
    });
    shadowBox.checked = wanted.shadow;
  }
  fillSelect(fgSelect, colourNames.filter(function (n) { return n !== 'transparent'; }), null, wanted.fg);
  fillSelect(bgSelect, colourNames, null, wanted.bg);
  fillSelect(fontSelect, Object.keys(FONTS), null, wanted.font);
  fillSelect(spacingSelect, SPACINGS, null, wanted.spacing);
  fillSelect(outlineSelect, OUTLINES, OUTLINES.map(function (o) { return o === '0' ? 'none' : o + ' px'; }),
             String(wanted.outline));
  fillSelect(boxSelect, BOXES, BOXES.map(function (b) { return b ? b.replace('@', ' ') + '%' : 'none'; }), wanted.box);
  showSettings();
  function keep() {
    sizeShown.textContent = wanted.size + ' px';
    apply(wanted);
    try { localStorage.setItem(STORE, JSON.stringify(wanted)); } catch (e) { /* private mode */ }
  }
  function changed() {
    wanted = validated({ size: sizeInput.value, fg: fgSelect.value, bg: bgSelect.value, font: fontSelect.value,
                         spacing: spacingSelect.value, outline: outlineSelect.value,
                         outlineColour: wanted.outlineColour, shadow: shadowBox.checked, box: boxSelect.value });
    keep();
  }
  // A− and A+ at hand: a step smaller or larger, kept like the settings.
  function resize(step) {
    wanted.size = Math.max(12, Math.min(160, wanted.size + step));
    sizeInput.value = String(wanted.size);
    keep();
  }
  document.getElementById('smaller').addEventListener('click', function () { resize(-SIZE_STEP); });
  document.getElementById('larger').addEventListener('click', function () { resize(SIZE_STEP); });
  [sizeInput, fgSelect, bgSelect, fontSelect, spacingSelect, outlineSelect, shadowBox, boxSelect].forEach(function (el) {
    el.addEventListener('input', changed);
    el.addEventListener('change', changed);
  });
  document.getElementById('pref-reset').addEventListener('click', function () {
    try { localStorage.removeItem(STORE); } catch (e) { /* private mode */ }
    wanted = validated({});
    apply(wanted);
    showSettings();
  });
  var toggle = document.getElementById('settings-toggle');
  var settings = document.getElementById('settings');
  toggle.addEventListener('click', function () {
    settings.hidden = !settings.hidden;
    toggle.setAttribute('aria-expanded', settings.hidden ? 'false' : 'true');
  });

  // Scrollback: the view follows the newest line while the reader is at it, whatever
  // changes the layout (font, size, spacing, a turned phone, a resized window, the
  // settings opening). Only the reader moving the view (wheel, touch, keys, the
  // scroll bar) or the pause button stops the following; the lines that come
  // meanwhile are counted, and a tap on the notice (or back at the newest line)
  // returns to following.
  function atBottom() { return box.scrollHeight - box.scrollTop - box.clientHeight < 4; }
  var following = true;
  var held = false; // paused with the button: stays so until asked back
  var unseen = 0;
  var readerMovedAt = -Infinity;
  var glidingUntil = 0; // a smooth scroll of ours is on its way to the newest line
  var pauseButton = document.getElementById('pause');
  function now() { return window.performance ? performance.now() : Date.now(); }
  function showFollowing() {
    newest.hidden = following || !!rollupLines;
    if (!following) {
      newest.textContent = 'Paused \u2014 ' + (unseen === 1 ? '1 new line' : unseen + ' new lines') + ' \u2193';
    }
    pauseButton.textContent = held ? 'Resume' : 'Pause';
    pauseButton.setAttribute('aria-pressed', held ? 'true' : 'false');
  }
  function toNewest(smooth) {
    if (smooth) {
      glidingUntil = now() + 1000;
      box.scrollTo({ top: box.scrollHeight, behavior: 'smooth' });
    } else {
      glidingUntil = 0;
      box.scrollTop = box.scrollHeight;
    }
  }
  function follow() {
    readerMovedAt = -Infinity;
    following = true;
    held = false;
    unseen = 0;
    showFollowing();
    toNewest(false);
  }
  function stopFollowing() {
    if (following) unseen = 0;
    following = false;
    showFollowing();
  }
  ['wheel', 'touchstart', 'touchmove', 'keydown', 'pointerdown'].forEach(function (type) {
    box.addEventListener(type, function () { readerMovedAt = now(); }, { passive: true });
  });
  var lastTop = 0;
  box.addEventListener('scroll', function () {
    if (rollupLines) return;
    var up = box.scrollTop < lastTop;
    lastTop = box.scrollTop;
    if (atBottom()) {
      if (!following && !held) follow();
    } else if (up && now() - readerMovedAt < 1000) {
      stopFollowing(); // reading back
    } else if (following && now() > glidingUntil) {
      toNewest(false); // the layout moved the view, not the reader
    }
  });
  // A change of size of the lines or of the view keeps a following view at the newest line.
  if (window.ResizeObserver) {
    new ResizeObserver(function () {
      if (rollupLines) return fit();
      if (following) toNewest(now() < glidingUntil);
    }).observe(list);
  }
  window.addEventListener('resize', function () {
    if (rollupLines) return fit();
    if (following) toNewest(false);
  });
  if (window.ResizeObserver) {
    new ResizeObserver(function () {
      if (rollupLines) return fit();
      if (following) toNewest(false);
    }).observe(box);
  }
  newest.addEventListener('click', follow);
  pauseButton.addEventListener('click', function () {
    if (held) return follow();
    held = true;
    stopFollowing();
  });

  function lineElement(event, kind) {
    var div = document.createElement('div');
    var justify = event.justify === 'C' || event.justify === 'R' ? event.justify : 'L';
    div.className = 'line justify-' + justify + (kind ? ' ' + kind : '');
    // The text in a span of its own, which a box (?box=) hugs line by line.
    var span = div.appendChild(document.createElement('span'));
    span.className = 'text';
    var text = typeof event.text === 'string' ? event.text : '';
    var at = 0;
    (Array.isArray(event.italic) ? event.italic : []).forEach(function (italic) {
      var start = Math.max(at, Math.min(text.length, italic[0] | 0));
      var end = Math.max(start, Math.min(text.length, italic[1] | 0));
      if (start > at) span.appendChild(document.createTextNode(text.slice(at, start)));
      var i = document.createElement('i');
      i.textContent = text.slice(start, end);
      span.appendChild(i);
      at = end;
    });
    if (at < text.length) span.appendChild(document.createTextNode(text.slice(at)));
    return div;
  }

  function trim() {
    var keep = rollupLines ? rollupLines + 1 : MAX_LINES;
    while (list.childElementCount > keep) list.removeChild(list.firstElementChild);
  }

  // The roll-up shows whole lines only: a line that no longer fits all of it, wrapped
  // rows and all, leaves at the top (hidden, and removed by trim()).
  function fit() {
    var room = box.clientHeight - parseFloat(getComputedStyle(box).paddingTop) -
      parseFloat(getComputedStyle(box).paddingBottom) + 1;
    var used = 0;
    for (var el = list.lastElementChild; el; el = el.previousElementSibling) {
      used += el.offsetHeight;
      el.classList.toggle('gone', used > room);
    }
  }

  // The roll-up glides: the lines start one line lower and move up into place.
  function roll(rows) {
    if (reduceMotion || !rows) return;
    var height = 0;
    for (var el = list.lastElementChild, n = 0; el && n < rows; el = el.previousElementSibling, n++) {
      height += el.offsetHeight;
    }
    list.classList.remove('rolling');
    list.style.transform = 'translateY(' + height + 'px)';
    void list.offsetHeight; // the start position takes effect before the transition
    list.classList.add('rolling');
    list.style.transform = '';
  }

  function announce(texts) {
    texts.forEach(function (text) {
      var p = document.createElement('p');
      p.textContent = text;
      announcer.appendChild(p);
    });
    while (announcer.childElementCount > 10) announcer.removeChild(announcer.firstElementChild);
  }

  // The line being written, shown after every finished line; null when none is.
  var interimLine = null;
  function dropInterim() {
    if (interimLine) list.removeChild(interimLine);
    interimLine = null;
  }

  var lastSeq = 0;
  var lastTime = 0;
  var lastId = ''; // the stream's id of the last message, which nchan's differ from seq
  var waiting = [];
  var flushTimer = null;

  // A batch of events at a time: a long backlog (a new viewer, a phone back from
  // sleep) is drawn at once and not read aloud line by line.
  function flush() {
    flushTimer = null;
    var batch = waiting;
    waiting = [];
    var spoken = [];
    var added = 0;
    var finished = 0;
    batch.forEach(function (event) {
      if (event.kind === 'interim') {
        if (!event.text) {
          dropInterim();
        } else if (interimLine) {
          var updated = lineElement(event, 'interim');
          list.replaceChild(updated, interimLine);
          interimLine = updated;
        } else {
          interimLine = list.appendChild(lineElement(event, 'interim'));
          added++;
        }
      } else if (event.kind === 'line' || event.kind === 'gap') {
        var line = lineElement(event, event.kind === 'gap' ? 'gap' : '');
        // The finished line takes the place of the one being written: no new row.
        if (interimLine && event.kind === 'line') {
          list.replaceChild(line, interimLine);
          interimLine = null;
        } else {
          dropInterim();
          list.appendChild(line);
          added++;
        }
        finished++;
        if (event.text && event.text.trim()) spoken.push(event.text);
      } else if (event.kind === 'clear' || event.kind === 'blank') {
        dropInterim();
        if (rollupLines) {
          list.textContent = '';
          added = 0;
        } else {
          var hr = document.createElement('hr');
          hr.className = 'break';
          list.appendChild(hr);
        }
      }
    });
    trim();
    announce(spoken.length > 5 ? spoken.slice(-1) : spoken);
    if (rollupLines) {
      fit();
      roll(Math.min(added, rollupLines));
    } else if (following) {
      toNewest(!reduceMotion && batch.length <= 5);
    } else if (finished) {
      unseen += finished;
      showFollowing();
    }
  }

  function later(event) {
    waiting.push(event);
    if (!flushTimer) flushTimer = setTimeout(flush, 20);
  }

  function receive(event) {
    // An interim has no number: it takes no place in the order and is never resumed from.
    if (event && event.kind === 'interim' && typeof event.text === 'string') return later(event);
    if (!event || typeof event.seq !== 'number') return;
    // A repeat is dropped; a lower number with a later time is a restarted display.
    if (event.seq <= lastSeq && !(event.time > lastTime)) return;
    lastSeq = event.seq;
    lastTime = event.time;
    later(event);
  }

  var source = null;
  function connect(resume) {
    var url = stream;
    if (resume && lastSeq) {
      // A new stream cannot send Last-Event-ID: the display reads after=, nginx with
      // nchan reads last_event_id=.
      url += (url.indexOf('?') < 0 ? '?' : '&') + 'after=' + lastSeq;
      if (lastId) url += '&last_event_id=' + encodeURIComponent(lastId);
    } else if (rollupLines) url += (url.indexOf('?') < 0 ? '?' : '&') + 'tail=' + (rollupLines + 1);
    source = new EventSource(url);
    source.onopen = function () { status.textContent = 'Live'; };
    source.onmessage = function (message) {
      var event;
      if (message.lastEventId) lastId = message.lastEventId;
      try { event = JSON.parse(message.data); } catch (e) { return; }
      receive(event);
    };
    source.onerror = function () {
      // The line being written may have been finished or dropped meanwhile: the
      // next stream sends it again if it is still being written.
      later({ kind: 'interim', text: '' });
      if (source.readyState === EventSource.CLOSED) {
        // Refused (busy) or gone for good: try again after a pause.
        status.textContent = 'Reconnecting…';
        source.close();
        setTimeout(function () { connect(true); }, 5000);
      } else {
        status.textContent = 'Reconnecting…';
      }
    };
  }
  connect(false);
})();
