// A terminal printing 10 MB (`seq 1 2000000`) in the real window, against the same output written
// by `script` to a file on this machine. In the window: the time from sending the command until the
// last number and the next prompt are on the emulator's screen, and the longest gap between two
// animation frames meanwhile (how long the window stopped drawing and answering).
// Usage: VELMOR_BUILD_DIR=<build> node scripts/bench-terminal.mjs [runs]
import { spawnSync } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp } from "../e2e/lib/app.mjs";

const runs = Number(process.argv[2] ?? "3");
const command = "seq 1 2000000";
const elementKey = "element-6066-11e4-a52e-4f735466cecf";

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
     const finished = () => {
       const buffer = term.buffer.active;
       const lines = [];
       for (let y = Math.max(0, buffer.length - term.rows); y < buffer.length; y++) lines.push(buffer.getLine(y)?.translateToString(true) ?? "");
       const at = lines.lastIndexOf("2000000");
       return at >= 0 && lines.slice(at + 1).some((line) => line.startsWith("$"));
     };
     term.clear();
     const start = performance.now();
     let last = start;
     let longest = 0;
     let over50 = 0;
     const frame = (now) => {
       const gap = now - last;
       last = now;
       longest = Math.max(longest, gap);
       if (gap > 50) over50++;
       if (finished()) return done({ ms: performance.now() - start, longest, over50 });
       if (now - start > 120000) return done({ ms: -1, longest, over50 });
       requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);
     term.input(${JSON.stringify(command)} + "\\r", true);`,
  );
}

const home = await mkdtemp(path.join(os.tmpdir(), "velmor-bench-terminal-"));
const project = path.join(home, "project");
await mkdir(project, { recursive: true });
await writeFile(path.join(home, ".profile"), "export PS1='$ '\n");
const app = await startApp({ env: { HOME: home, SHELL: "/bin/bash", VELMOR_DIALOG_PICK: project } });
try {
  await app.waitForPage();
  await app.waitFor(() => app.execute("return !!document.querySelector('[data-action=\"open-project\"]');"), { timeout: 60000, what: "the home page" });
  const open = await app.command("POST", "/element", { using: "css selector", value: '[data-action="open-project"]' });
  await app.command("POST", `/element/${open[elementKey]}/click`, {});
  await app.waitFor(async () => (await app.execute("return !!document.querySelector('.safety-confirm');")) || (await app.url()).includes("/session"), { what: "the project" });
  if (await app.execute("return !!document.querySelector('.safety-confirm');")) await app.execute("document.querySelector('.safety-confirm').click();");
  await app.waitFor(async () => (await app.url()).includes("/session"), { what: "the session route" });
  await app.execute("document.activeElement?.blur();");
  await app.command("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "`" }, { type: "keyUp", value: "`" }, { type: "keyUp", value: "\uE009" }] }],
  });
  await app.waitFor(
    () => app.execute("const t = document.querySelector('#terminal-panel [data-component=\"terminal\"]')?.emulator; if (!t) return false; const b = t.buffer.active; for (let y = 0; y < b.length; y++) if ((b.getLine(y)?.translateToString(true) ?? '').startsWith('$')) return true; return false;"),
    { timeout: 60000, what: "the shell prompt" },
  );

  await app.command("POST", "/timeouts", { script: 300000 });
  const window = [];
  const script = [];
  for (let run = 0; run < runs; run++) {
    script.push(underScript());
    window.push(await inWindow(app));
  }
  const times = window.map((entry) => entry.ms);
  console.log(`under script to a file: ${script.map((ms) => ms.toFixed(0)).join(", ")} ms (median ${median(script).toFixed(0)})`);
  console.log(`in the window:          ${times.map((ms) => ms.toFixed(0)).join(", ")} ms (median ${median(times).toFixed(0)})`);
  console.log(`ratio (medians):        ${(median(times) / median(script)).toFixed(2)}`);
  console.log(`longest frame gap:      ${window.map((entry) => entry.longest.toFixed(0)).join(", ")} ms; gaps over 50 ms: ${window.map((entry) => entry.over50).join(", ")}`);
  console.log(`load average:           ${os.loadavg().map((value) => value.toFixed(1)).join(" ")}`);
} finally {
  await app.close();
  await rm(home, { recursive: true, force: true });
}
