(function () {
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

  function send(control, event) {
    if (busy) return;
    var parts = [encode('ctl', control), encode('ev', event)];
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
        form.innerHTML = answer.html;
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
