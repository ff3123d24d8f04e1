// Page API of the os facility. The shell puts the answers into the page before its scripts
// run (window.__FRAMEWORK_OS_INFO__), so the queries are synchronous like the platform's own.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;

  function info() {
    const known = window.__FRAMEWORK_OS_INFO__;
    if (known) return known;
    const linux = /linux/i.test(navigator.platform || navigator.userAgent || "");
    return {
      type: linux ? "linux" : "unknown",
      platform: linux ? "linux" : "unknown",
      arch: "unknown",
      version: "unknown",
      family: linux ? "unix" : "unknown",
      exeExtension: "",
      locale: null,
    };
  }

  api.os = {
    type: () => info().type,
    platform: () => info().platform,
    arch: () => info().arch,
    version: () => info().version,
    family: () => info().family,
    exeExtension: () => info().exeExtension,
    locale: () => api.core.invoke("plugin:os|locale", {}),
  };
})();
