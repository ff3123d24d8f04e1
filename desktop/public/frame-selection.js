// Runs inside the sandboxed preview frames: reports the text the user selects to the app's page, by
// message to the page's own origin only (the frame's own origin is opaque). The frame's document
// names that origin on this script's element.
(function () {
  var script = document.currentScript;
  var target = script && script.getAttribute("data-parent-origin");
  if (!target) return;
  function post(message) {
    try {
      parent.postMessage(message, target);
    } catch (e) {}
  }
  document.addEventListener("mouseup", function () {
    var selection = window.getSelection();
    var text = selection ? selection.toString().trim() : "";
    if (!text || !selection.rangeCount) return;
    var r = selection.getRangeAt(0).getBoundingClientRect();
    post({
      type: "blob-iframe-select",
      text: text,
      rect: { top: r.top, bottom: r.bottom, left: r.left, right: r.right },
    });
  });
  document.addEventListener("click", function () {
    var selection = window.getSelection();
    if (!selection || !selection.toString().trim()) post({ type: "blob-iframe-clear" });
  });
})();
