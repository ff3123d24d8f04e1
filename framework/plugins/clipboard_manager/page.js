// Page API of the clipboard-manager facility: text on the desktop clipboard.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;
  api.clipboardManager = {
    readText() {
      return api.core.invoke("plugin:clipboard-manager|read_text", {});
    },
    writeText(text) {
      return api.core.invoke("plugin:clipboard-manager|write_text", { text: String(text) }).then(() => undefined);
    },
  };
})();
