// Page API of the fs facility. File contents travel as base64 between the page and the shell.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;
  const invoke = (command, args) => api.core.invoke("plugin:fs|" + command, args);

  function toBytes(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function toBase64(bytes) {
    let text = "";
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return btoa(text);
  }

  api.fs = {
    readTextFile: (path) => invoke("read_text_file", { path: String(path) }),
    readFile: (path) => invoke("read_file", { path: String(path) }).then(toBytes),
    stat: (path) => invoke("stat", { path: String(path) }),
    readDir: (path) => invoke("read_dir", { path: String(path) }),
    exists: (path) => invoke("exists", { path: String(path) }),
    writeTextFile: (path, text) =>
      invoke("write_text_file", { path: String(path), data: String(text) }).then(() => undefined),
    writeFile: (path, bytes) =>
      invoke("write_file", { path: String(path), data: toBase64(new Uint8Array(bytes)) }).then(() => undefined),
    mkdir: (path, options) =>
      invoke("mkdir", { path: String(path), recursive: Boolean(options && options.recursive) }).then(() => undefined),
  };
})();
