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
  var DEFAULTS = { size: 32, fg: 'white', bg: 'black', font: 'sans', spacing: '1.3' };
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
      spacing: spacing(p.spacing) || DEFAULTS.spacing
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
  }
  apply(wanted);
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
  }
  fillSelect(fgSelect, colourNames.filter(function (n) { return n !== 'transparent'; }), null, wanted.fg);
  fillSelect(bgSelect, colourNames, null, wanted.bg);
  fillSelect(fontSelect, Object.keys(FONTS), null, wanted.font);
  fillSelect(spacingSelect, SPACINGS, null, wanted.spacing);
  showSettings();
  function changed() {
    wanted = validated({ size: sizeInput.value, fg: fgSelect.value, bg: bgSelect.value, font: fontSelect.value,
                         spacing: spacingSelect.value });
    sizeShown.textContent = wanted.size + ' px';
    apply(wanted);
    try { localStorage.setItem(STORE, JSON.stringify(wanted)); } catch (e) { /* private mode */ }
  }
  [sizeInput, fgSelect, bgSelect, fontSelect, spacingSelect].forEach(function (el) {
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

  // Scrollback: the view follows the newest line while the reader is at the bottom.
  function atBottom() { return box.scrollHeight - box.scrollTop - box.clientHeight < 4; }
  var following = true;
  box.addEventListener('scroll', function () {
    following = atBottom();
    newest.hidden = following || !!rollupLines;
  });
  newest.addEventListener('click', function () {
    following = true;
    newest.hidden = true;
    box.scrollTop = box.scrollHeight;
  });

  function lineElement(event, kind) {
    var div = document.createElement('div');
    var justify = event.justify === 'C' || event.justify === 'R' ? event.justify : 'L';
    div.className = 'line justify-' + justify + (kind ? ' ' + kind : '');
    var text = typeof event.text === 'string' ? event.text : '';
    var at = 0;
    (Array.isArray(event.italic) ? event.italic : []).forEach(function (span) {
      var start = Math.max(at, Math.min(text.length, span[0] | 0));
      var end = Math.max(start, Math.min(text.length, span[1] | 0));
      if (start > at) div.appendChild(document.createTextNode(text.slice(at, start)));
      var i = document.createElement('i');
      i.textContent = text.slice(start, end);
      div.appendChild(i);
      at = end;
    });
    if (at < text.length) div.appendChild(document.createTextNode(text.slice(at)));
    return div;
  }

  function trim() {
    var keep = rollupLines ? rollupLines + 1 : MAX_LINES;
    while (list.childElementCount > keep) list.removeChild(list.firstElementChild);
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
      roll(Math.min(added, rollupLines));
    } else if (following) {
      box.scrollTo({ top: box.scrollHeight, behavior: reduceMotion || batch.length > 5 ? 'auto' : 'smooth' });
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
