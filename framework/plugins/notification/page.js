// Page API of the notification facility: desktop notifications and their clicks.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;
  api.notification = {
    isPermissionGranted() {
      return api.core.invoke("plugin:notification|is_permission_granted", {});
    },
    requestPermission() {
      return api.core.invoke("plugin:notification|request_permission", {});
    },
    sendNotification(options) {
      const record = typeof options === "string" ? { title: options } : Object.assign({}, options);
      return api.core.invoke("plugin:notification|notify", { options: record }).then(() => undefined);
    },
    onAction(handler) {
      return api.event.listen("notification://action", (event) => handler(event.payload));
    },
  };
})();
