// Applies the stored theme before the main bundle runs, so the first paint has the right colours.
(function () {
  var id = localStorage.getItem("fernwick-theme-id");
  if (!id) return;
  var scheme = localStorage.getItem("fernwick-color-scheme");
  if (scheme === null) scheme = "system";
  var dark = scheme === "dark" || (scheme === "system" && window.matchMedia("(prefers-color-scheme: dark)").matches);
  var mode = dark ? "dark" : "light";
  document.documentElement.setAttribute("data-theme", id);
  document.documentElement.setAttribute("data-color-scheme", mode);
  if (id === "fw-1") return;
  var css = localStorage.getItem("fernwick-theme-css-" + id + "-" + mode);
  if (css === null) return;
  var style = document.createElement("style");
  style.id = "fw-theme-preload";
  style.textContent =
    ":root{color-scheme:" + mode + ";--text-mix-blend-mode:" + (dark ? "plus-lighter" : "multiply") + ";" + css + "}";
  document.head.appendChild(style);
})();
