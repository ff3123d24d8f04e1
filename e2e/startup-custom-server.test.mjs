// A stored default server that does not answer: the "Connection Failed" dialog is answered "Retry",
// then "Start Local" (through the dialog test hook), and the app goes on with its own engine.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import { startApp } from "./lib/app.mjs";

let app;
let home;
let silent;

// A server that answers nothing: it drops every connection at once. It holds its port for the
// whole test, so no other process (nor the app's own engine) can start answering there.
async function silentServer() {
  const server = net.createServer((socket) => socket.resetAndDestroy());
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

after(async () => {
  await app?.close();
  if (silent) await new Promise((resolve) => silent.close(resolve));
  if (home) await rm(home, { recursive: true, force: true });
});

test("a silent stored server asks Retry, then Start Local starts the local engine", async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-custom-"));
  const xdg = {
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local", "state"),
  };
  const runtime = path.join(home, "runtime");
  await mkdir(runtime, { mode: 0o700 });
  const dataDir = path.join(xdg.XDG_DATA_HOME, "ai.velmor.desktop");
  await mkdir(dataDir, { recursive: true });
  silent = await silentServer();
  const stored = `http://127.0.0.1:${silent.address().port}`;
  await writeFile(path.join(dataDir, "velmor.settings.dat"), JSON.stringify({ defaultServerUrl: stored }));

  app = await startApp({
    env: { HOME: home, ...xdg, XDG_RUNTIME_DIR: runtime, SHELL: "/bin/bash", VELMOR_DIALOG_ANSWERS: "ok,cancel" },
  });
  await app.waitForPage();
  const ready = await app.invoke("ensure_server_ready");
  assert.ok(ready.ok, JSON.stringify(ready));
  assert.notEqual(ready.ok.url, stored);
  assert.equal(typeof ready.ok.password, "string", "the local engine was started");
  assert.match(app.log(), new RegExp(`Using desktop-specific custom URL: ${stored.replace(/\./g, "\\.")}`));
  assert.deepEqual(await app.invoke("get_default_server_url"), { ok: stored });
});
