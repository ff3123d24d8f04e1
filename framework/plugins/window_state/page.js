// Page API of the window-state facility: saving and restoring window size and place.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;
  api.windowState = {
    saveWindowState(flags) {
      return api.core.invoke("plugin:window-state|save_window_state", { flags }).then(() => undefined);
    },
    restoreStateCurrent(flags) {
      const label = api.window.getCurrentWindow().label;
      return api.core.invoke("plugin:window-state|restore_state", { label, flags }).then(() => undefined);
    },
  };
})();
