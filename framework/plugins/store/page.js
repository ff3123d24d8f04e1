// Page API of the store facility: key-value store files in the app's data folder.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;
  const invoke = (command, args) => api.core.invoke("plugin:store|" + command, args);

  function handle(rid) {
    const call = (command, args) => invoke(command, Object.assign({ rid }, args || {}));
    return {
      async get(key) {
        const [value, exists] = await call("get", { key });
        return exists ? value : undefined;
      },
      set: (key, value) => call("set", { key, value: value === undefined ? null : value }).then(() => undefined),
      has: (key) => call("has", { key }),
      delete: (key) => call("delete", { key }),
      clear: () => call("clear").then(() => undefined),
      reset: () => call("reset").then(() => undefined),
      keys: () => call("keys"),
      values: () => call("values"),
      entries: () => call("entries"),
      length: () => call("length"),
      reload: () => call("reload").then(() => undefined),
      save: () => call("save").then(() => undefined),
    };
  }

  function loadArgs(name, options) {
    const args = { path: String(name) };
    if (options && options.autoSave !== undefined) args.options = { autoSave: options.autoSave };
    return args;
  }

  api.store = {
    async load(name, options) {
      return handle(await invoke("load", loadArgs(name, options)));
    },
    // The store and every key with its value, in one call to the shell.
    async loadWithEntries(name, options) {
      const answer = await invoke("load", Object.assign(loadArgs(name, options), { entries: true }));
      return { store: handle(answer.rid), entries: answer.entries };
    },
  };
})();
