// The engine's life beside the app: a stranger on its port is never taken for it, and the app
// killed outright takes its engine along.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { readdir, readFile, readlink } from "node:fs/promises";
import path from "node:path";

import { startApp, waitFor } from "./lib/app.mjs";

let app;
let stranger;

after(async () => {
  await app?.close();
  await new Promise((resolve) => (stranger ? stranger.close(resolve) : resolve()));
});

// The app and the engines of this test's HOME (other runs on the machine have their own).
async function processes(build, home) {
  const stateHome = `XDG_STATE_HOME=${path.join(home, ".local", "share", "ai.velmor.desktop")}/`;
  const binary = path.join(build, "bin", "Velmor");
  const engine = path.join(build, "bin", "fernwick-cli");
  const found = { app: [], engine: [] };
  for (const entry of await readdir("/proc").catch(() => [])) {
    if (!/^\d+$/.test(entry)) continue;
    const exe = await readlink(`/proc/${entry}/exe`).catch(() => "");
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
    const comm = (await readFile(`/proc/${entry}/comm`, "utf8").catch(() => "")).trim();
    const environment = (await readFile(`/proc/${entry}/environ`, "latin1").catch(() => "")).split("\0");
    if (!environment.includes(`HOME=${home}`) && !environment.includes(stateHome)) continue;
    if (exe === binary && comm === "Velmor") found.app.push(Number(entry));
    if (exe === engine && environment.includes(stateHome)) found.engine.push(Number(entry));
  }
  return found;
}

test("a server on the chosen port that answers without our password is not taken for ours", async () => {
  const hits = [];
  stranger = http.createServer((request, response) => {
    hits.push(request.url);
    response.end("ok");
  });
  await new Promise((resolve) => stranger.listen(0, "127.0.0.1", resolve));
  const { port } = stranger.address();

  app = await startApp({ env: { SHELL: "/bin/bash", FERNWICK_PORT: String(port) } });
  await app.waitForPage();
  const ready = await app.invoke("ensure_server_ready");
  assert.ok(ready.ok, JSON.stringify(ready));
  assert.notEqual(ready.ok.url, `http://127.0.0.1:${port}`);
  assert.equal(typeof ready.ok.password, "string", "our own engine was started");
  assert.match(app.log(), new RegExp(`A server on port ${port} answers without our password; it is not ours`));
  assert.deepEqual(hits, ["/global/health"], "the stranger was asked once and then left alone");
});

test("the app killed outright takes its engine along", async () => {
  const before = await processes(app.build, app.home);
  assert.equal(before.app.length, 1);
  assert.equal(before.engine.length, 1);
  process.kill(before.app[0], "SIGKILL");
  await waitFor(async () => (await processes(app.build, app.home)).engine.length === 0, {
    timeout: 60000,
    what: "the engine to end with the app",
  });
});
