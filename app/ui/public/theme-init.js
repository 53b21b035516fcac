// Applies the saved theme before first paint so the window never flashes the wrong colours.
// Runs as a classic blocking script; the theme store takes over with the same key and rule.
(function () {
  var preference = "system";
  try {
    var stored = window.localStorage.getItem("lumadrift_theme");
    if (stored === "light" || stored === "dark" || stored === "system") {
      preference = stored;
    }
  } catch (e) {
    // Storage can be unavailable; keep following the desktop's appearance.
  }
  var dark =
    preference === "dark" ||
    (preference === "system" &&
      typeof window.matchMedia === "function" &&
      window.matchMedia("(prefers-color-scheme: dark)").matches);
  var root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.style.colorScheme = dark ? "dark" : "light";
})();
