// Page API of the opener facility: addresses in the default handler, files in the file manager.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;
  api.opener = {
    openUrl(url) {
      return api.core.invoke("plugin:opener|open_url", { url: String(url) }).then(() => undefined);
    },
    revealItemInDir(path) {
      return api.core.invoke("plugin:opener|reveal_item_in_dir", { path: String(path) }).then(() => undefined);
    },
  };
})();
