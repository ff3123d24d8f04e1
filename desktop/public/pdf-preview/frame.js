// The PDF preview's frame, served from an origin of its own. The app's page posts the file's bytes;
// the frame makes them a document of this origin and shows it, so WebKit's PDF viewer draws it here,
// where nothing reaches the app's page, its storage or its page API.
"use strict";
window.addEventListener("message", function (event) {
  if (event.source !== window.parent || event.origin !== "velmor-app://localhost") return;
  var data = event.data;
  if (!data || data.type !== "pdf" || !(data.bytes instanceof ArrayBuffer)) return;
  location.replace(URL.createObjectURL(new Blob([data.bytes], { type: "application/pdf" })));
});
window.parent.postMessage({ type: "pdf-frame-ready" }, "velmor-app://localhost");
