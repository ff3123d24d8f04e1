// Page API of the dialog facility: message boxes and file and folder choosers.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;

  function messageArgs(message, options) {
    const record = typeof options === "string" ? { title: options } : options || {};
    const args = { message: String(message) };
    if (record.title !== undefined) args.title = record.title;
    if (record.kind !== undefined) args.kind = record.kind;
    if (record.okLabel !== undefined) args.okLabel = record.okLabel;
    if (record.cancelLabel !== undefined) args.cancelLabel = record.cancelLabel;
    return args;
  }

  function fileArgs(options) {
    const record = options || {};
    const args = {};
    for (const key of ["title", "directory", "multiple", "defaultPath", "filters"]) {
      if (record[key] !== undefined) args[key] = record[key];
    }
    return args;
  }

  api.dialog = {
    open(options) {
      return api.core.invoke("plugin:dialog|open", fileArgs(options));
    },
    save(options) {
      return api.core.invoke("plugin:dialog|save", fileArgs(options));
    },
    message(message, options) {
      return api.core.invoke("plugin:dialog|message", messageArgs(message, options)).then(() => undefined);
    },
    ask(message, options) {
      return api.core.invoke("plugin:dialog|ask", messageArgs(message, options));
    },
    confirm(message, options) {
      return api.core.invoke("plugin:dialog|confirm", messageArgs(message, options));
    },
  };
})();
