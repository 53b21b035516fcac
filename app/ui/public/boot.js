// Starts the main script once the splash has been painted. The built page only preloads it (see
// vite/splashFirst.ts); a frame's callbacks run just before that frame is painted, and a module
// script added there runs in a later task, so the splash is on the screen first. A window that
// draws no frames yet starts it after a short wait instead.
(function () {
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
