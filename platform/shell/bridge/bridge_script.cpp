#include "platform/shell/bridge/bridge_script.h"

namespace lumadrift::shell {

std::string bridge_script(std::string_view token) {
  static constexpr std::string_view script = R"JS((function () {
  'use strict';
  if (window.__LUMADRIFT__ || window !== window.top) return;
  var token = '@TOKEN@';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumadrift;
  var post = handler ? handler.postMessage.bind(handler) : null;
  var callbacks = new Map();
  var nextId = 1;

  // JSON text of an argument, or a thrown text naming what is not JSON. Without this a function
  // or a DOM node would be dropped or fail to cross to the core, and the call would never settle.
  function toJson(cmd, what, value) {
    function replacer(key, v) {
      var name = key === '' ? what : what + ' field "' + key + '"';
      var type = typeof v;
      if (type === 'function' || type === 'symbol' || type === 'bigint')
        throw 'invalid ' + name + ' for command ' + cmd + ': a ' + type + ' is not JSON';
      if (typeof Node === 'function' && v instanceof Node)
        throw 'invalid ' + name + ' for command ' + cmd + ': a DOM node is not JSON';
      if (v instanceof ArrayBuffer) return Array.from(new Uint8Array(v));
      if (ArrayBuffer.isView(v)) return Array.from(new Uint8Array(v.buffer, v.byteOffset, v.byteLength));
      return v;
    }
    try {
      return JSON.stringify(value, replacer);
    } catch (e) {
      if (typeof e === 'string') throw e;
      throw 'invalid ' + what + ' for command ' + cmd + ': ' +
        (e instanceof TypeError && /cycl/i.test(String(e.message)) ? 'it refers to itself' : String(e && e.message || e));
    }
  }

  function invoke(cmd, args, options) {
    if (!post) return Promise.reject('the command bridge is not available in this page');
    var message = { cmd: String(cmd), token: token };
    if (window.__LUMADRIFT_RECEIVER__ === true) message.receiver = true;
    try {
      message.args = toJson(message.cmd, 'arguments', args === undefined ? {} : args);
      if (options !== undefined) message.options = toJson(message.cmd, 'options', options);
    } catch (e) {
      return Promise.reject(e);
    }
    return post(message).then(function (reply) {
      var envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
      if (envelope && typeof envelope.answer === 'string') {
        var sent = sentAnswer(envelope.answer);
        return afterEarlier(function () { return sent; }).then(valueOf);
      }
      if (held === 0) return valueOf(envelope);
      return afterEarlier(function () { return envelope; }).then(valueOf);
    });
  }

  function valueOf(envelope) {
    if (envelope && envelope.ok === true) return envelope.value;
    throw envelope ? envelope.error : 'the command bridge returned no answer';
  }

  // A large answer comes beside its reply, as the text the page's process read from shared memory:
  // `answerArrived` is called with it (or with nothing when it could not be read), before or after
  // the reply that names it.
  var arrived = new Map();
  function answerArrived(name, text) {
    var settle = arrived.get(name);
    var envelope;
    try {
      envelope = typeof text === 'string' ? JSON.parse(text) : { ok: false, error: 'the answer could not be read' };
    } catch (e) {
      envelope = { ok: false, error: 'the answer could not be read: ' + String(e && e.message || e) };
    }
    if (typeof settle === 'function') {
      arrived.delete(name);
      settle(envelope);
    } else {
      arrived.set(name, envelope);
    }
  }
  function sentAnswer(name) {
    var envelope = arrived.get(name);
    if (envelope !== undefined) {
      arrived.delete(name);
      return Promise.resolve(envelope);
    }
    return new Promise(function (resolve) { arrived.set(name, resolve); });
  }

  // What the core hands over settles in the order it arrives. While a large answer is on its way,
  // every later answer and event waits behind it, so the page sees the order it would have seen had
  // the answer come in its reply. `held` counts what waits; at 0 everything runs at once.
  var held = 0;
  var tail = Promise.resolve();
  function afterEarlier(step) {
    held++;
    var result = tail.then(step);
    var release = function () { held--; };
    tail = result.then(release, release);
    return result;
  }

  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) { callbacks.delete(id); }

  function convertFileSrc(path, protocol) {
    return (protocol || 'asset') + '://localhost/' + encodeURIComponent(path);
  }

  function deliver(batch) {
    if (held > 0) {
      afterEarlier(function () { run(batch); });
      return;
    }
    run(batch);
  }

  function run(batch) {
    if (typeof batch === 'string') batch = JSON.parse(batch);
    for (var i = 0; i < batch.length; i++) {
      var entry = callbacks.get(batch[i][0]);
      if (!entry) continue;
      if (entry.once) callbacks.delete(batch[i][0]);
      try { entry.fn(batch[i][1]); } catch (e) { setTimeout(function () { throw e; }); }
    }
  }

  Object.defineProperty(window, '__LUMADRIFT__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      convertFileSrc: convertFileSrc,
      __deliver: deliver,
      __answer: answerArrived
    }),
    writable: false,
    configurable: false
  });

  // Links meant for another window open in the desktop's browser instead of a new web view.
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.tagName && el.tagName.toUpperCase() === 'A' && el.href) { a = el; break; }
    }
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, document.baseURI); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href });
  });
})();
)JS";
  std::string out(script);
  out.replace(out.find("@TOKEN@"), 7, token);
  return out;
}

}  // namespace lumadrift::shell
