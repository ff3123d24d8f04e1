// Adds the page's entry module once the first frame is on its way. The built page only preloads
// the module, so its bytes are at hand; parsing and running it is the longest task of the start,
// and run first it held the first frame back, and with it the compositor's first use (its shaders
// and buffers made), which now goes on beside the parse instead of after it.
(function () {
  var link = document.querySelector("link[data-entry]");
  if (!link) return;
  var added = false;
  function add() {
    if (added) return;
    added = true;
    var script = document.createElement("script");
    script.type = "module";
    // The same request mode as the preload's, or the preloaded module is not taken.
    var mode = link.getAttribute("crossorigin");
    if (mode !== null) script.setAttribute("crossorigin", mode);
    script.src = link.getAttribute("href");
    document.head.appendChild(script);
  }
  // A hidden page draws no frame to wait for.
  if (document.visibilityState === "hidden") {
    add();
    return;
  }
  requestAnimationFrame(function () {
    setTimeout(add, 0);
  });
  // Should no frame come after all, the page still starts.
  setTimeout(add, 1000);
})();
