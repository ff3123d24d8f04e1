// Page API of the shell facility: opening an address with the desktop's default handler.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;
  api.shell = {
    open(target) {
      return api.core.invoke("plugin:shell|open", { path: String(target) }).then(() => undefined);
    },
  };
})();
