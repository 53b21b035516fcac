// Starts the interface once the splash has been painted. The built page names its main script and
// its style sheet without loading either (see vite/splashFirst.ts): WebKit holds the
// first paint until every style sheet it has asked for has arrived, and a module script written
// into the page runs before parsing ends, so either would keep the splash off the screen. A frame's
// callbacks run just before that frame is painted, so the style sheet is asked for in the task after
// the first frame, and the main script right after it (a pending style sheet in the head holds the
// interface's own first paint until it has arrived, so the interface never shows unstyled). A window
// that draws no frames yet starts them after a short wait instead. Before that it sends the one
// command worth starting this early (below).
(function () {
  // The head of the conversation list (CONVERSATION_HEAD_ROWS of the conversation store) is the
  // start's slowest answer on a large store: asked for now, it is read while the main script loads,
  // and the start-up sequence takes it.
  var bridge = window.__LUMADRIFT__;
  if (bridge) {
    var listing = bridge.invoke("list_conversations", { limit: 100 });
    listing.catch(function () {});
    window.__LUMADRIFT_EARLY_LISTING__ = listing;
  }
  var entry = document.querySelector("link[data-main-entry]");
  var style = document.querySelector("link[data-main-style]");
  if (!entry && !style) return;
  var started = false;
  function start() {
    if (started) return;
    started = true;
    if (style) {
      performance.mark("main-style-start");
      style.rel = "stylesheet";
    }
    if (!entry) return;
    var script = document.createElement("script");
    script.type = "module";
    script.crossOrigin = "";
    script.src = entry.getAttribute("href");
    document.head.appendChild(script);
  }
  requestAnimationFrame(function () {
    setTimeout(start, 0);
  });
  setTimeout(start, 100);
})();
