// Page API of the updater facility; installed on window.__FRAMEWORK__ when it exists.
//
// check() answers with null or an update whose download(), install() and downloadAndInstall()
// act on what the shell found. Download events reach the callback through a per-call event
// ("updater://download/<channel>") that this script listens on while the call runs.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;

  const invoke = (command, args) => api.core.invoke("plugin:updater|" + command, args);
  let calls = 0;

  async function withEvents(command, rid, onEvent) {
    if (typeof onEvent !== "function") return invoke(command, { rid });
    const channel = rid + "-" + ++calls + "-" + Math.floor(Math.random() * 1e9);
    const unlisten = await api.event.listen("updater://download/" + channel, (event) => onEvent(event.payload));
    try {
      return await invoke(command, { rid, channel });
    } finally {
      unlisten();
    }
  }

  function makeUpdate(found) {
    return {
      version: found.version,
      currentVersion: found.currentVersion,
      date: found.date,
      body: found.body,
      download: (onEvent) => withEvents("download", found.rid, onEvent).then(() => undefined),
      install: () => invoke("install", { rid: found.rid }).then(() => undefined),
      downloadAndInstall: (onEvent) => withEvents("download_and_install", found.rid, onEvent).then(() => undefined),
    };
  }

  async function check() {
    const found = await invoke("check", {});
    return found ? makeUpdate(found) : null;
  }

  api.updater = { check };
})();
