// Page API of the deep-link facility: the links the app was opened with, and later ones.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;
  api.deepLink = {
    getCurrent() {
      return api.core.invoke("plugin:deep-link|get_current", {});
    },
    onOpenUrl(handler) {
      return api.event.listen("deep-link://new-url", (event) => handler(event.payload));
    },
  };
})();
