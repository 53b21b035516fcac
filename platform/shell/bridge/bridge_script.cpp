/*
 * Builds the JavaScript that gives a page its side of the command bridge, with the view's token
 * written into it. In the page, invoke turns the arguments into JSON texts, records the call in
 * `pending` and posts it or lets it wait. The reply to the post frees a place for the next call of
 * that command; the result comes separately through __answer, __part or __rows, and settle finds
 * the promise by the call's name. Events take another path: transformCallback hands out a number,
 * and __deliver runs the function kept under it.
 */
#include "platform/shell/bridge/bridge_script.h"

namespace lumadrift::shell {

// The returned text does nothing in a sub-frame or in a document where it has already run, so a
// second run cannot lose the pending calls or the callbacks of the first. The names it gives calls
// must pass valid_call_id in bridge_message.cpp: they are base 36 letters and digits, a "-" and a
// counter, well within 64 characters. A change to that form, such as an underscore, would get
// every call refused. A document without the message handler still gets the object, but there
// invoke rejects at once.
std::string bridge_script(std::string_view token) {
  // Pacing in the script works per command. Of 100 calls made at once, 32 are posted and 68 wait.
  // Each reply lowers `going`, but nothing is sent until it has dropped to 16; then 16 more go
  // together, the calls numbered 32 to 47 counting from 0. A refused post also counts as taken, or
  // its place would stay occupied and the line would stall. An entry of `lines` is deleted only
  // when nothing waits and nothing is on its way, which is why send and taken can use the entry
  // without checking that it exists.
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

  // Every call is answered by name, through the same channel as the events and in the order the
  // core answered: the receiver in the page's process, or a script the core runs. The message's
  // own reply carries only a refusal made before the call ran. Names are this document's own, so
  // an answer meant for an earlier document never settles a call of this one.
  var pending = new Map();
  var documentTag = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var nextCall = 1;

  // Calls of one command on their way to the core at once: posted, and not yet taken by the core
  // (its reply to the message says it has the call). The calls beyond wait here, in the order made,
  // and go as the core takes the ones before them: the channel carries every call in the order
  // posted, and a burst of one command (a thousand page loads at once) posted whole came before the
  // next call of any other command (a keystroke's). The core queues and runs the calls it took as
  // before; only their way there is paced.
  var callsOnTheWay = 32;
  var lines = new Map();  // command -> { going: calls on their way, waiting: [[name, message]], next }

  function send(name, message) {
    var line = lines.get(message.cmd);
    line.going++;
    post(message).then(function (reply) {
      taken(message.cmd);
      if (reply === null || reply === undefined) return;  // the answer comes by name
      settle(name, typeof reply === 'string' ? JSON.parse(reply) : reply);
    }, function (e) {
      taken(message.cmd);
      settle(name, { ok: false, error: String(e && e.message || e) });
    });
  }

  // The core has a call of `cmd`: the next ones may go, half a share at a time, so that the channel
  // carries them together rather than one per reply.
  function taken(cmd) {
    var line = lines.get(cmd);
    line.going--;
    if (line.next < line.waiting.length) {
      if (line.going > callsOnTheWay / 2) return;
      while (line.going < callsOnTheWay && line.next < line.waiting.length) {
        var call = line.waiting[line.next];
        line.waiting[line.next++] = undefined;
        send(call[0], call[1]);
      }
      if (line.next === line.waiting.length) {
        line.waiting = [];
        line.next = 0;
      }
    } else if (line.going === 0) {
      lines.delete(cmd);
    }
  }

  function invoke(cmd, args, options) {
    if (!post) return Promise.reject('the command bridge is not available in this page');
    var name = documentTag + '-' + nextCall++;
    var message = { cmd: String(cmd), token: token, id: name };
    if (window.__LUMADRIFT_RECEIVER__ === true) message.receiver = true;
    try {
      message.args = toJson(message.cmd, 'arguments', args === undefined ? {} : args);
      if (options !== undefined) message.options = toJson(message.cmd, 'options', options);
    } catch (e) {
      return Promise.reject(e);
    }
    return new Promise(function (resolve, reject) {
      pending.set(name, function (envelope) {
        if (envelope && envelope.ok === true) resolve(envelope.value);
        else reject(envelope ? envelope.error : 'the command bridge returned no answer');
      });
      var line = lines.get(message.cmd);
      if (!line) lines.set(message.cmd, line = { going: 0, waiting: [], next: 0 });
      // Behind the calls already waiting, never past them: a command's calls go in the order made.
      if (line.going < callsOnTheWay && line.next === line.waiting.length) send(name, message);
      else line.waiting.push([name, message]);
    });
  }

  // The leading pieces of answers whose value is a long array, by call: the elements so far, or
  // null once a piece could not be read. The answer itself brings the array of the rest.
  var parts = new Map();

  // A leading piece: the JSON text of an array, or the array itself when the receiver parsed it.
  function partArrived(name, text) {
    if (!pending.has(name)) return;  // a call of another document, or one answered already
    var had = parts.has(name);
    var elements = had ? parts.get(name) : null;
    var piece = null;
    try {
      piece = typeof text === 'string' ? JSON.parse(text) : Array.isArray(text) ? text : null;
    } catch (e) {
      piece = null;
    }
    if (!Array.isArray(piece)) elements = null;
    else if (!had) elements = piece;
    else if (elements !== null) for (var i = 0; i < piece.length; i++) elements.push(piece[i]);
    parts.set(name, elements);
  }

  // A long list of flat rows of strings, as the receiver read it: every value, unescaped, one after
  // another in `values`, and `table`: the row count, then for each row its member count and, for
  // each member, the number of its name in `keys` and its value's length. Each value is a part of
  // `values`, which the engine keeps as a view rather than a copy. Null when the parts do not add up.
  function stringRows(values, table, keys) {
    var rows = [];
    var count = table[0], j = 1, at = 0;
    for (var i = 0; i < count; i++) {
      var row = {}, members = table[j++];
      for (var m = 0; m < members; m++) {
        var name = keys[table[j++]], end = at + table[j++];
        row[name] = values.substring(at, end);
        at = end;
      }
      rows.push(row);
    }
    return at === values.length && j === table.length ? rows : null;
  }

  // A leading piece (or, when `answer`, the resolved answer) that the receiver handed over as the
  // parts of its rows.
  function rowsArrived(name, answer, values, table, keys) {
    if (!pending.has(name)) return;  // a call of another document, or one answered already
    var rows = stringRows(values, table, keys);
    if (!answer) partArrived(name, rows);
    else settle(name, rows ? { ok: true, value: rows } : { ok: false, error: 'the answer could not be read' });
  }

  function settle(name, envelope) {
    var had = parts.has(name);
    var head = parts.get(name);
    parts.delete(name);
    var done = pending.get(name);
    if (typeof done !== 'function') return;  // answered already, or a call of another document
    pending.delete(name);
    if (had && envelope && envelope.ok === true) {
      if (head === null || !Array.isArray(envelope.value)) {
        envelope = { ok: false, error: 'the answer could not be read' };
      } else {
        for (var i = 0; i < envelope.value.length; i++) head.push(envelope.value[i]);
        envelope = { ok: true, value: head };
      }
    }
    done(envelope);
  }

  // The core's answer to the call `name`: its envelope's JSON text, or the envelope itself when the
  // receiver parsed it (or nothing when it could not be read).
  function answerArrived(name, text) {
    var envelope;
    try {
      envelope = typeof text === 'string' ? JSON.parse(text)
        : text !== null && typeof text === 'object' ? text : { ok: false, error: 'the answer could not be read' };
    } catch (e) {
      envelope = { ok: false, error: 'the answer could not be read: ' + String(e && e.message || e) };
    }
    settle(name, envelope);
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
      __answer: answerArrived,
      __part: partArrived,
      __rows: rowsArrived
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
  // In the script above, stringRows reads its table with two cursors, `j` in the table and `at` in
  // the text. With keys ['a'], values 'xyz' and table [2, 1, 0, 2, 1, 0, 1] it makes two rows, {a:
  // 'xy'} and {a: 'z'}, and ends with at 3 and j 7, the lengths of both inputs. Had the text one
  // character more, it would return null and the call would be rejected. Lengths count UTF-16
  // units, as substring does. The constant is copied here so that each call starts from a text
  // that still has its placeholder.
  std::string out(script);
  // Only the first "@TOKEN@" is replaced, and 7 is the length of that placeholder, so the two must
  // change together. With the token ab12 the line in the script becomes var token = 'ab12'.
  // Nothing is escaped: a quote, a backslash or a line break in the token would end or alter the
  // JavaScript string, which is why the token must be hex digits only. The placeholder also has to
  // stay in the script, since without it find returns npos and replace throws std::out_of_range.
  out.replace(out.find("@TOKEN@"), 7, token);
  return out;
}

}  // namespace lumadrift::shell
