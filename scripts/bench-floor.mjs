// Start-up time and memory at rest of the app against the floor (the least a WebKitGTK window can
// do: a trivial page from a custom scheme). Both are started the same way, through WebKitWebDriver,
// alternating, each with a fresh temporary HOME:
// - start: from the session request to the page's content painted (for the app: the home page
//   with the agent server ready);
// - memory: proportional set size of every process the driver started, summed, after a rest.
// Usage: node scripts/bench-floor.mjs <app binary> <floor binary> [runs]
import { spawn } from "node:child_process";
import { mkdtemp, mkdir, readdir, readFile, rm, symlink, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import { xdgFolders } from "../e2e/lib/app.mjs";

const [appBinary, floorBinary, runsText = "5"] = process.argv.slice(2);
const runs = Number(runsText);
const restMs = 5000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function request(base, method, route, body) {
  const response = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  });
  const parsed = await response.json();
  if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(parsed.value)}`);
  return parsed.value;
}

async function until(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check().catch(() => false)) return;
    await sleep(5);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function processTable() {
  const table = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    if (!stat) continue;
    const close = stat.lastIndexOf(")");
    const name = stat.slice(stat.indexOf("(") + 1, close);
    const parent = Number(stat.slice(close + 2).split(" ")[1]);
    table.set(Number(entry), { name, parent });
  }
  return table;
}

async function pssKb(pid) {
  const text = await readFile(`/proc/${pid}/smaps_rollup`, "utf8").catch(() => "");
  const match = /^Pss:\s+(\d+) kB/m.exec(text);
  return match ? Number(match[1]) : 0;
}

// PSS of every process below the driver (the driver itself excluded), grouped by process name.
async function memoryBelow(root) {
  const table = await processTable();
  const below = [];
  const visit = (pid) => {
    for (const [child, info] of table)
      if (info.parent === pid) {
        below.push({ pid: child, name: info.name });
        visit(child);
      }
  };
  visit(root);
  const groups = {};
  let total = 0;
  for (const { pid, name } of below) {
    const kb = await pssKb(pid);
    const key = /WebKitWebProc/.test(name)
      ? "web"
      : /WebKitNetwork/.test(name)
        ? "network"
        : /fernwick/.test(name)
          ? "engine"
          : /WebKit/.test(name)
            ? name
            : "shell";
    groups[key] = (groups[key] ?? 0) + kb;
    total += kb;
  }
  return { total, groups };
}

async function measure(kind) {
  const home = await mkdtemp(path.join(os.tmpdir(), `velmor-bench-${kind}-`));
  const xdg = await xdgFolders(home);
  if (kind !== "floor") {
    // The home page as a returning user sees it, as the end-to-end harness starts the app: signed in
    // (VELMOR_E2E_SIGNED_IN under automation), first-run onboarding done, a managed Python present.
    const store = path.join(xdg.XDG_DATA_HOME, "ai.velmor.desktop");
    await mkdir(store, { recursive: true });
    await writeFile(
      path.join(store, "fernwick.global.dat"),
      JSON.stringify({ onboarding: JSON.stringify({ onboarded: true, demoMode: false }) }),
    );
    const python = path.join(home, ".velmor", "python-env", "bin");
    await mkdir(python, { recursive: true });
    await symlink("/usr/bin/python3", path.join(python, "python3"));
  }
  const port = await freePort();
  const driver = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, HOME: home, ...xdg, SHELL: "/bin/bash", VELMOR_WEBDRIVER: "1", VELMOR_E2E_SIGNED_IN: "1" },
    stdio: "ignore",
  });
  const base = `http://127.0.0.1:${port}`;
  let sessionId;
  try {
    await until(async () => (await request(base, "GET", "/status")).ready, 15000, "WebKitWebDriver");
    const binary = kind === "app" ? appBinary : floorBinary;
    const args = kind === "app" ? ["--automation"] : [];
    const started = process.hrtime.bigint();
    const session = await request(base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    sessionId = session.sessionId;
    const present =
      kind === "app"
        ? `!!document.querySelector('[data-component="home"]') && !!document.querySelector('[data-component="home"] [data-action="open-project"]')`
        : `!!document.getElementById("root")`;
    // Painted: once the content is there, the second animation frame after it comes after the frame
    // that drew it.
    const probe = `const done = arguments[arguments.length - 1];
      if (!(${present})) done(false);
      else requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`;
    await until(
      async () => await request(base, "POST", `/session/${sessionId}/execute/async`, { script: probe, args: [] }),
      60000,
      `the ${kind}'s page`,
    );
    const startMs = Number(process.hrtime.bigint() - started) / 1e6;
    // Both pages should lay out and paint the same area, or the memory figures compare unlike things.
    const viewport = await request(base, "POST", `/session/${sessionId}/execute/sync`, {
      script: "return innerWidth + 'x' + innerHeight;",
      args: [],
    });
    if (kind === "app") {
      // The home page shows the server's state; a start counts once the engine answers too.
      await request(base, "POST", `/session/${sessionId}/execute/async`, {
        script:
          "const done = arguments[arguments.length - 1]; window.__FRAMEWORK__.core.invoke('ensure_server_ready', {}).then(() => done(true), () => done(false));",
        args: [],
      });
    }
    await sleep(restMs);
    const memory = await memoryBelow(driver.pid);
    return { startMs, viewport, ...memory };
  } finally {
    if (sessionId) await request(base, "DELETE", `/session/${sessionId}`).catch(() => {});
    driver.kill("SIGTERM");
    await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once("exit", resolve)));
    // The app may still be writing its last state into the HOME while it quits after the driver.
    await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const mb = (kb) => (kb / 1024).toFixed(0);

// The machine may be shared: the load average at the start and the end goes with the figures.
const load = () =>
  os
    .loadavg()
    .map((value) => value.toFixed(1))
    .join(" ");
console.log(`load average at the start: ${load()}`);
const results = { app: [], floor: [] };
for (let run = 1; run <= runs; run++) {
  for (const kind of run % 2 ? ["app", "floor"] : ["floor", "app"]) {
    const result = await measure(kind);
    results[kind].push(result);
    const parts = Object.entries(result.groups)
      .map(([name, kb]) => `${name} ${mb(kb)}`)
      .join(", ");
    console.log(
      `run ${run} ${kind}: start ${result.startMs.toFixed(0)} ms, viewport ${result.viewport}, PSS ${mb(result.total)} MB (${parts})`,
    );
  }
}

const summary = {};
for (const kind of ["app", "floor"]) {
  const list = results[kind];
  const groups = {};
  for (const name of new Set(list.flatMap((item) => Object.keys(item.groups))))
    groups[name] = median(list.map((item) => item.groups[name] ?? 0));
  summary[kind] = {
    start: median(list.map((item) => item.startMs)),
    pss: median(list.map((item) => item.total)),
    groups,
  };
}
for (const kind of ["app", "floor"]) {
  const parts = Object.entries(summary[kind].groups)
    .map(([name, kb]) => `${name} ${mb(kb)}`)
    .join(", ");
  console.log(
    `${kind}: median start ${(summary[kind].start / 1000).toFixed(2)} s, median PSS at rest ${mb(summary[kind].pss)} MB (${parts})`,
  );
}
console.log(`start-up: app / floor = ${(summary.app.start / summary.floor.start).toFixed(2)}x`);
console.log(`memory at rest: app / floor = ${(summary.app.pss / summary.floor.pss).toFixed(2)}x`);
console.log(`load average at the end: ${load()}`);
