// Start-up and engine supervision in the real app: the engine it starts, a second launch, the exit
// on SIGTERM (and the store changes it took, written when it is asked again to quit during the
// exit), the command-line installer and the dispatcher's texts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, readdir, readFile, readlink, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, waitFor } from "./lib/app.mjs";

let app;
let server;
// A runtime folder of this test's own, so its single-instance channel never meets another
// instance of the app that runs on the same machine.
let runtimeDir;

// Engines of this app under the test's HOME: processes running the built engine with our data folder.
async function enginePids(home, build) {
  const engine = path.join(build, "bin", "fernwick-cli");
  const stateHome = `XDG_STATE_HOME=${path.join(home, ".local", "share", "ai.velmor.desktop")}/`;
  const pids = [];
  for (const entry of await readdir("/proc").catch(() => [])) {
    if (!/^\d+$/.test(entry)) continue;
    const exe = await readlink(`/proc/${entry}/exe`).catch(() => "");
    if (exe !== engine) continue;
    const environment = await readFile(`/proc/${entry}/environ`, "latin1").catch(() => "");
    if (environment.split("\0").includes(stateHome)) pids.push(Number(entry));
  }
  return pids;
}

function health(url, password) {
  const headers = password ? { Authorization: `Basic ${Buffer.from(`fernwick:${password}`).toString("base64")}` } : {};
  return fetch(`${url}/global/health`, { headers, signal: AbortSignal.timeout(3000) }).then((r) => r.status);
}

// The app process of this test: the Velmor process in the tree the driver started (not the keeper
// of its engine, a program of its own, nor any other instance running on the machine).
async function appPid() {
  const [pid] = await app.appProcesses();
  return pid ?? null;
}

before(async () => {
  runtimeDir = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-runtime-"));
  app = await startApp({ env: { SHELL: "/bin/bash", XDG_RUNTIME_DIR: runtimeDir } });
  await app.waitForPage();
  const ready = await app.invoke("ensure_server_ready");
  assert.ok(ready.ok, `the server is ready: ${JSON.stringify(ready)}\n${app.log()}`);
  server = ready.ok;
});

after(async () => {
  await app?.close();
  if (runtimeDir) await rm(runtimeDir, { recursive: true, force: true });
});

test("the engine runs and answers only with its password", async () => {
  assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(typeof server.password, "string");
  assert.ok(server.password.length >= 32);
  assert.equal(await health(server.url, server.password), 200);
  assert.equal(await health(server.url, "wrong"), 401);
  assert.equal(await health(server.url), 401);
  assert.equal((await enginePids(app.home, app.build)).length, 1);
  const again = await app.invoke("ensure_server_ready");
  assert.deepEqual(again.ok, server, "every caller gets the same result");
});

test("a bad argument is rejected with the dispatcher's text", async () => {
  assert.deepEqual(await app.invoke("start_im_gateway", { platform: 5 }), {
    error: "invalid args `platform` for command `start_im_gateway`: invalid type: integer `5`, expected a string",
  });
  assert.deepEqual(await app.invoke("update_provider_auth", { provider_id: "p", apiKey: "k" }), {
    error:
      "invalid args `providerId` for command `update_provider_auth`: command update_provider_auth missing required key providerId",
  });
  assert.deepEqual(await app.invoke("Kill_sidecar"), { error: "Command Kill_sidecar not found" });
});

test("the installer puts velmor on the PATH of the temporary HOME once", async () => {
  const bashrc = path.join(app.home, ".bashrc");
  await writeFile(bashrc, "# test start-up file\n");
  const first = await app.invoke("install_cli");
  assert.equal(first.ok, path.join(app.home, ".velmor", "bin", "velmor"), JSON.stringify(first));
  const second = await app.invoke("install_cli");
  assert.equal(second.ok, first.ok);
  const lines = (await readFile(bashrc, "utf8")).split("\n");
  const pathLine = `export PATH=${path.join(app.home, ".velmor", "bin")}:$PATH`;
  assert.equal(lines.filter((line) => line === pathLine).length, 1);
});

test("a second launch hands over and leaves the engine alone", async () => {
  const before = await enginePids(app.home, app.build);
  const first = await appPid();
  const second = spawn(path.join(app.build, "bin", "Velmor"), [], {
    env: {
      ...process.env,
      HOME: app.home,
      XDG_DATA_HOME: path.join(app.home, ".local", "share"),
      XDG_CONFIG_HOME: path.join(app.home, ".config"),
      XDG_CACHE_HOME: path.join(app.home, ".cache"),
      XDG_RUNTIME_DIR: runtimeDir,
      SHELL: "/bin/bash",
    },
    stdio: "ignore",
  });
  let code;
  second.on("exit", (status, signal) => {
    code = status ?? signal;
  });
  try {
    await waitFor(() => code !== undefined, { timeout: 60000, what: "the second launch to end" });
  } finally {
    if (code === undefined) second.kill("SIGKILL");
  }
  assert.equal(code, 0);
  assert.deepEqual(await enginePids(app.home, app.build), before, "the engine keeps its process id");
  assert.equal(await appPid(), first);
  assert.equal(await health(server.url, server.password), 200);
  // The second launch ends once the first has taken its arguments; the focus follows on the first's main loop.
  await waitFor(() => app.execute("return document.hasFocus();"), { what: "the first window to have the focus" });
});

test("an engine killed outright runs again with a new password that the page takes", async () => {
  const [engine] = await enginePids(app.home, app.build);
  assert.ok(engine);
  process.kill(engine, "SIGKILL");
  const next = await waitFor(
    async () => {
      const ready = await app.invoke("ensure_server_ready");
      return ready.ok && ready.ok.password !== server.password ? ready.ok : null;
    },
    { timeout: 60000, what: "the engine to run again" },
  );
  assert.equal(next.url, server.url, "its port was free again, so the address stays");
  assert.equal(await health(next.url, next.password), 200);
  assert.equal(await health(next.url, server.password), 401, "the old password is void");
  await waitFor(
    async () =>
      (await app.execute("return window.__FERNWICK__ && window.__FERNWICK__.serverPassword;")) === next.password,
    { what: "the page to take the new password" },
  );
  assert.match(app.log(), /The agent engine ended unexpectedly \((exit status 137|killed by signal 9)\)/);
  assert.equal((await enginePids(app.home, app.build)).length, 1);
  server = next;
});

test("SIGTERM prints Received Exit and leaves no engine behind", async () => {
  const pid = await appPid();
  assert.ok(pid);
  process.kill(pid, "SIGTERM");
  // It stops its engine first, with a grace period: a loaded machine takes a while.
  await waitFor(async () => !(await readdir("/proc")).includes(String(pid)), {
    timeout: 60000,
    what: "the app to end",
  });
  // The app's output reaches us through the driver, a moment after the app wrote it.
  await waitFor(() => app.log().includes("Received Exit"), { what: "the exit line" });
  await waitFor(() => app.log().includes("Killed server"), { what: "the line of the stopped engine" });
  // An engine killed at the end of its grace period may take a moment to go.
  await waitFor(async () => (await enginePids(app.home, app.build)).length === 0, { what: "no engine to be left" });
});

test("asked again to quit while the page's save holds the exit, the app still writes the store changes it took", async () => {
  await app.close();
  app = await startApp({ env: { SHELL: "/bin/bash", XDG_RUNTIME_DIR: runtimeDir } });
  await app.waitForPage();
  // A change the shell holds until it saves on its own or at the exit; and a page whose save never
  // ends, so the exit waits for it when the second signal comes.
  const taken = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.addEventListener("velmor:save-now", (event) => event.detail.waitUntil(new Promise(() => {})));
     window.__FRAMEWORK__.store
       .load("quick-quit.dat", { autoSave: false })
       .then((store) => store.set("kept", { at: 42 }))
       .then(() => done(true), (error) => done(String(error)));`,
  );
  assert.equal(taken, true, "the shell took the change");
  const pid = await appPid();
  assert.ok(pid);
  // Two signals of different kinds: two of one kind sent at once may reach the app as one.
  process.kill(pid, "SIGTERM");
  process.kill(pid, "SIGINT");
  await waitFor(async () => !(await readdir("/proc")).includes(String(pid)), {
    timeout: 60000,
    what: "the app to end",
  });
  await waitFor(() => app.log().includes("Asked again to quit"), { what: "the quick exit's line" });
  const file = path.join(app.home, ".local", "share", "ai.velmor.desktop", "quick-quit.dat");
  assert.deepEqual(JSON.parse(await readFile(file, "utf8")), { kept: { at: 42 } });
});
