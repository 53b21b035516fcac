(function () {
  var pref = 'system';
  try {
    var v = localStorage.getItem('lumadrift_theme');
    if (v === 'light' || v === 'dark' || v === 'system') pref = v;
  } catch (e) {}
  var dark = pref === 'dark' || (pref === 'system' && !!window.matchMedia && matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.classList.toggle('dark', dark);
  document.documentElement.style.colorScheme = dark ? 'dark' : 'light';
})();
