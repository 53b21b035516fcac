// Starts the main script once the splash has been painted. The built page only preloads it (see
// vite/splashFirst.ts); a frame's callbacks run just before that frame is painted, and a module
// script added there runs in a later task, so the splash is on the screen first. A window that
// draws no frames yet starts it after a short wait instead. Before that it sends the one command
// worth starting this early (below).
(function () {
  // The conversation list is the start's largest answer and the one the core takes longest over:
  // asked for now, it is built while the main script loads, and the start-up sequence takes it.
  var bridge = window.__LUMADRIFT__;
  if (bridge) {
    var listing = bridge.invoke("list_conversations", {});
    listing.catch(function () {});
    window.__LUMADRIFT_EARLY_LISTING__ = listing;
  }
  var entry = document.querySelector("link[data-main-entry]");
  if (!entry) return;
  var started = false;
  function start() {
    if (started) return;
    started = true;
    var script = document.createElement("script");
    script.type = "module";
    script.crossOrigin = "";
    script.src = entry.getAttribute("href");
    document.head.appendChild(script);
  }
  requestAnimationFrame(start);
  setTimeout(start, 100);
})();
