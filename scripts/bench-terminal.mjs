// A terminal printing 10 MB (`seq 1 2000000`) in the real window, against the same output written
// by `script` to a file on this machine. In the window: the time from sending the command until the
// last number and the next prompt are on the emulator's screen, and the longest gap between two
// animation frames meanwhile (how long the window stopped drawing and answering). Beside them, the
// floor the page cannot go below: the same output over a terminal's socket into the same page,
// taken by a handler that does nothing with it (no emulator, no drawing).
// Usage: VELMOR_BUILD_DIR=<build> node scripts/bench-terminal.mjs [runs]
import { spawnSync } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp } from "../e2e/lib/app.mjs";
import { openTerminalPanel } from "./lib/terminal-panel.mjs";

const runs = Number(process.argv[2] ?? "3");
const command = "seq 1 2000000";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function underScript() {
  const log = path.join(os.tmpdir(), `bench-terminal-${process.pid}.log`);
  const start = process.hrtime.bigint();
  const result = spawnSync("script", ["-qfc", command, log], { stdio: ["ignore", "ignore", "inherit"] });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  spawnSync("rm", ["-f", log]);
  if (result.status !== 0) throw new Error(`script failed: ${result.status}`);
  return ms;
}

async function inWindow(app) {
  return app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const element = document.querySelector('#terminal-panel [data-slot="terminal-wrapper"][data-active] [data-component="terminal"]');
     const term = element.emulator;
     // Done when the prompt is back on the cursor's line right after the last number. Each read of
     // a line copies the emulator's whole screen, so only these two lines are read per frame.
     const finished = () => {
       const buffer = term.buffer.active;
       const y = buffer.length - term.rows + buffer.cursorY;
       const line = (at) => buffer.getLine(at)?.translateToString(true) ?? "";
       return y > 0 && line(y).startsWith("$") && line(y - 1) === "2000000";
     };
     term.clear();
     // The time spent in the emulator's writes (parsing), and how many there were.
     const write = term.write;
     let parsing = 0;
     let writes = 0;
     term.write = function (...args) {
       const begin = performance.now();
       try {
         return write.apply(this, args);
       } finally {
         parsing += performance.now() - begin;
         writes++;
       }
     };
     // And in drawing the screen.
     const renderer = term.renderer;
     const render = renderer.render;
     let drawing = 0;
     let draws = 0;
     renderer.render = function (...args) {
       const begin = performance.now();
       try {
         return render.apply(this, args);
       } finally {
         drawing += performance.now() - begin;
         draws++;
       }
     };
     const start = performance.now();
     let last = start;
     let longest = 0;
     let over50 = 0;
     const end = (ms) => {
       delete term.write;
       delete renderer.render;
       done({ ms, longest, over50, parsing, writes, drawing, draws });
     };
     const frame = (now) => {
       const gap = now - last;
       last = now;
       longest = Math.max(longest, gap);
       if (gap > 50) over50++;
       if (finished()) return end(performance.now() - start);
       if (now - start > 120000) return end(-1);
       requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);
     term.input(${JSON.stringify(command)} + "\\r", true);`,
  );
}

// A second terminal at the engine, streamed into the page by a socket of the script's own.
async function socketOnly(app, server, project) {
  const headers = { "x-fernwick-directory": project, "Content-Type": "application/json" };
  if (server.password) headers.Authorization = `Basic ${Buffer.from(`fernwick:${server.password}`).toString("base64")}`;
  const created = await fetch(`${server.url}/pty`, {
    method: "POST",
    headers,
    body: JSON.stringify({ title: "bench" }),
  });
  if (!created.ok) throw new Error(`creating a terminal: ${created.status}`);
  const pty = await created.json();
  const url = new URL(server.url);
  url.protocol = "ws:";
  url.pathname = `/pty/${pty.id}/connect`;
  url.searchParams.set("directory", project);
  if (server.password) {
    url.username = "fernwick";
    url.password = server.password;
  }
  try {
    return await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const socket = new WebSocket(arguments[0]);
       let start = 0, tail = "", last = 0, longest = 0, over50 = 0;
       const frame = (now) => {
         if (!start) return;
         const gap = now - last;
         last = now;
         longest = Math.max(longest, gap);
         if (gap > 50) over50++;
         requestAnimationFrame(frame);
       };
       socket.onmessage = (event) => {
         if (!start) {
           // The shell has drawn its prompt: the command goes now.
           if (!String(event.data).includes("$")) return;
           start = last = performance.now();
           requestAnimationFrame(frame);
           socket.send(${JSON.stringify(command)} + "\\r");
           return;
         }
         tail = (tail + event.data).slice(-32);
         if (!tail.includes("\\n2000000\\r\\n")) return;
         const ms = performance.now() - start;
         start = 0;
         socket.close(1000);
         done({ ms, longest, over50 });
       };`,
      [url.toString()],
    );
  } finally {
    await fetch(`${server.url}/pty/${pty.id}`, { method: "DELETE", headers }).catch(() => undefined);
  }
}

const home = await mkdtemp(path.join(os.tmpdir(), "velmor-bench-terminal-"));
const project = path.join(home, "project");
await mkdir(project, { recursive: true });
await writeFile(path.join(home, ".profile"), "export PS1='$ '\n");
const app = await startApp({ env: { HOME: home, SHELL: "/bin/bash", VELMOR_DIALOG_PICK: project } });
try {
  await app.waitForPage();
  await openTerminalPanel(app);
  await app.waitFor(
    () =>
      app.execute(
        "const t = document.querySelector('#terminal-panel [data-component=\"terminal\"]')?.emulator; if (!t) return false; const b = t.buffer.active; for (let y = 0; y < b.length; y++) if ((b.getLine(y)?.translateToString(true) ?? '').startsWith('$')) return true; return false;",
      ),
    { timeout: 60000, what: "the shell prompt" },
  );

  await app.command("POST", "/timeouts", { script: 300000 });
  const ready = await app.invoke("ensure_server_ready", {});
  if (!ready.ok) throw new Error(`the engine is not ready: ${JSON.stringify(ready)}`);
  const window = [];
  const script = [];
  const socket = [];
  for (let run = 0; run < runs; run++) {
    script.push(underScript());
    socket.push(await socketOnly(app, ready.ok, project));
    window.push(await inWindow(app));
  }
  const times = window.map((entry) => entry.ms);
  console.log(
    `under script to a file: ${script.map((ms) => ms.toFixed(0)).join(", ")} ms (median ${median(script).toFixed(0)})`,
  );
  const floor = socket.map((entry) => entry.ms);
  console.log(
    `socket into the page:   ${floor.map((ms) => ms.toFixed(0)).join(", ")} ms (median ${median(floor).toFixed(0)}); longest frame gap ${socket.map((entry) => entry.longest.toFixed(0)).join(", ")} ms, gaps over 50 ms: ${socket.map((entry) => entry.over50).join(", ")}`,
  );
  console.log(
    `in the window:          ${times.map((ms) => ms.toFixed(0)).join(", ")} ms (median ${median(times).toFixed(0)})`,
  );
  console.log(`ratio (medians):        ${(median(times) / median(script)).toFixed(2)}`);
  console.log(
    `longest frame gap:      ${window.map((entry) => entry.longest.toFixed(0)).join(", ")} ms; gaps over 50 ms: ${window.map((entry) => entry.over50).join(", ")}`,
  );
  console.log(
    `emulator writes:        ${window.map((entry) => `${entry.parsing.toFixed(0)} ms in ${entry.writes}`).join(", ")}`,
  );
  console.log(
    `drawing:                ${window.map((entry) => `${entry.drawing.toFixed(0)} ms in ${entry.draws}`).join(", ")}`,
  );
  console.log(
    `load average:           ${os
      .loadavg()
      .map((value) => value.toFixed(1))
      .join(" ")}`,
  );
} finally {
  await app.close();
  await rm(home, { recursive: true, force: true });
}
