// Page API of the process facility: ending and relaunching the application.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;
  api.process = {
    exit(code) {
      return api.core.invoke("plugin:process|exit", { code: code === undefined ? 0 : code }).then(() => undefined);
    },
    relaunch() {
      return api.core.invoke("plugin:process|restart", {}).then(() => undefined);
    },
  };
})();
