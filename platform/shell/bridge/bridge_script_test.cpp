#include "platform/shell/bridge/bridge_script.h"

#include <jsc/jsc.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/shell/base/gobject_ptr.h"

namespace lumadrift::shell {
namespace {

// One script machine for the process, never torn down: its teardown runs the library's shared
// pointers through this program's sanitized copy of their code, whose type check misreads the
// library's objects.
JSCVirtualMachine* script_machine() {
  static JSCVirtualMachine* const machine = jsc_virtual_machine_new();
  return machine;
}

// The bridge script in a bare script context whose message handler keeps every message it is
// posted and the function that replies to it (the core taking the call).
class BridgeScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = GObjectPtr<JSCContext>::adopt(jsc_context_new_with_virtual_machine(script_machine()));
    run(R"JS(
      var window = globalThis;
      window.top = window;
      var document = { addEventListener: function () {} };
      var posted = [];
      var takers = [];
      window.webkit = { messageHandlers: { lumadrift: { postMessage: function (message) {
        posted.push(message);
        return new Promise(function (take) { takers.push(take); });
      } } } };
    )JS");
    run(bridge_script("token"));
  }

  std::string run(const std::string& code) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context_.get(), code.c_str(), -1));
    if (JSCException* e = jsc_context_get_exception(context_.get())) {
      ADD_FAILURE() << jsc_exception_get_message(e);
      jsc_context_clear_exception(context_.get());
      return {};
    }
    GCharPtr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
  }

  // What was posted so far: "cmd:n" for each message, n the call's `n` argument.
  std::string posted() {
    return run("posted.map(function (m) { return m.cmd + ':' + JSON.parse(m.args).n; }).join(' ')");
  }

  // The core takes the calls posted as `first` to `first + count - 1`.
  void take(int first, int count) {
    run("for (var i = " + std::to_string(first) + "; i < " + std::to_string(first + count) + "; i++) takers[i](null);");
  }

  GObjectPtr<JSCContext> context_;
};

std::string calls(const std::string& cmd, int from, int to) {
  std::string out;
  for (int n = from; n < to; ++n) out += (out.empty() ? "" : " ") + cmd + ":" + std::to_string(n);
  return out;
}

// A burst of one command goes to the core a share at a time, so a call of another command made
// after it is posted at once instead of behind the whole burst; the burst's calls still go in the
// order made, a later one behind those waiting, as the core takes the ones before them.
TEST_F(BridgeScriptTest, ABurstOfOneCommandLetsAnotherCommandsCallPass) {
  run("for (var n = 0; n < 100; n++) window.__LUMADRIFT__.invoke('burst', { n: n });"
      "window.__LUMADRIFT__.invoke('own', { n: 0 });");
  EXPECT_EQ(posted(), calls("burst", 0, 32) + " own:0");

  // Taking fewer than half of them lets none go yet; a call made meanwhile waits behind the burst.
  take(0, 10);
  run("window.__LUMADRIFT__.invoke('burst', { n: 100 });");
  EXPECT_EQ(posted(), calls("burst", 0, 32) + " own:0");
  take(10, 6);
  EXPECT_EQ(posted(), calls("burst", 0, 32) + " own:0 " + calls("burst", 32, 48));

  // Every call goes in the end, once, in order.
  for (int taken = 16; run("posted.length") != std::to_string(taken);) {
    const int now = std::stoi(run("posted.length"));
    take(taken, now - taken);
    taken = now;
  }
  EXPECT_EQ(run("posted.filter(function (m) { return m.cmd === 'burst'; })"
                ".map(function (m) { return JSON.parse(m.args).n; }).join(' ')"),
            run("Array.from({ length: 101 }, function (_, n) { return n; }).join(' ')"));
}

// A call answered by name settles with its answer whether it went at once or waited its turn.
TEST_F(BridgeScriptTest, ACallThatWaitedItsTurnSettlesWithItsOwnAnswer) {
  run("var got = [];"
      "for (var n = 0; n < 40; n++) window.__LUMADRIFT__.invoke('burst', { n: n }).then(function (v) { got.push(v); });");
  take(0, 32);
  ASSERT_EQ(run("posted.length"), "40");
  run("window.__LUMADRIFT__.__answer(posted[39].id, JSON.stringify({ ok: true, value: 'last' }));"
      "window.__LUMADRIFT__.__answer(posted[0].id, JSON.stringify({ ok: true, value: 'first' }));");
  EXPECT_EQ(run("got.join(' ')"), "last first");
}

// The receiver hands a large answer over parsed: its pieces as arrays and its envelope as an object
// settle the call as their texts do, mixed with texts too, and a piece that is not an array drops
// the pieces as a text that is not one does.
TEST_F(BridgeScriptTest, AnswersHandedOverParsedSettleAsTheirTexts) {
  run(R"JS(
    var got = {};
    var B = window.__LUMADRIFT__;
    for (var n = 0; n < 6; n++) (function (n) {
      B.invoke('list', { n: n }).then(function (v) { got[n] = JSON.stringify(v); }, function (e) { got[n] = 'error: ' + e; });
    })(n);
    var id = function (n) { return posted[n].id; };
    B.__part(id(0), '[1,{"a":"é"}]'); B.__answer(id(0), '{"ok":true,"value":[3]}');
    B.__part(id(1), [1, { a: 'é' }]); B.__answer(id(1), { ok: true, value: [3] });
    B.__part(id(2), '[1]'); B.__part(id(2), [{ a: 'é' }]); B.__answer(id(2), '{"ok":true,"value":[3]}');
    B.__part(id(3), [1]); B.__answer(id(3), { ok: false, error: 'no list' });
    B.__part(id(4), { 0: 1, length: 1 }); B.__answer(id(4), { ok: true, value: [3] });
    B.__part(id(5), '{"0":1}'); B.__answer(id(5), '{"ok":true,"value":[3]}');
  )JS");
  EXPECT_EQ(run("JSON.stringify(got)"),
            R"({"0":"[1,{\"a\":\"é\"},3]","1":"[1,{\"a\":\"é\"},3]","2":"[1,{\"a\":\"é\"},3]","3":"error: no list",)"
            R"("4":"error: the answer could not be read","5":"error: the answer could not be read"})");
}

// The receiver may hand a list of flat rows of strings over as its values' text and a table of
// lengths: each row gets its members in the order written, a later one of a name taking its value,
// as the parse gives them; a table that does not add up to the text fails the call, a piece as one
// that is not an array does.
TEST_F(BridgeScriptTest, RowsHandedOverAsPartsSettleAsTheirTexts) {
  run(R"JS(
    var got = {};
    var B = window.__LUMADRIFT__;
    for (var n = 0; n < 4; n++) (function (n) {
      B.invoke('list', { n: n }).then(function (v) { got[n] = JSON.stringify(v); }, function (e) { got[n] = 'error: ' + e; });
    })(n);
    var id = function (n) { return posted[n].id; };
    var keys = ['b', 'a'];
    // [{"b":"😀é","a":"x\n"},{"a":""},{"a":"1","b":"2","a":"3"}]
    var table = new Int32Array([3, 2, 0, 3, 1, 2, 1, 1, 0, 3, 1, 1, 0, 1, 1, 1]);
    B.__rows(id(0), true, '😀éx\n123', table, keys);
    B.__rows(id(1), false, '😀éx\n123', table, keys); B.__answer(id(1), '{"ok":true,"value":[{"c":"d"}]}');
    B.__rows(id(2), true, '😀éx\n12', table, keys);
    B.__rows(id(3), false, '😀éx\n1234', table, keys); B.__answer(id(3), '{"ok":true,"value":[]}');
    B.__rows('another document', true, '', new Int32Array([0]), []);
  )JS");
  EXPECT_EQ(run("JSON.stringify(got)"),
            R"({"0":"[{\"b\":\"😀é\",\"a\":\"x\\n\"},{\"a\":\"\"},{\"a\":\"3\",\"b\":\"2\"}]",)"
            R"("1":"[{\"b\":\"😀é\",\"a\":\"x\\n\"},{\"a\":\"\"},{\"a\":\"3\",\"b\":\"2\"},{\"c\":\"d\"}]",)"
            R"("2":"error: the answer could not be read","3":"error: the answer could not be read"})");
}

}  // namespace
}  // namespace lumadrift::shell
