// The web process's CPU while the terminal panel sits idle: closed, open with one terminal that does
// not hold the keyboard, the same terminal focused (its cursor blinking), and three terminals with the
// last one focused and then none. Each state is left to settle for 3 s, then the CPU time of every
// thread of the web process is read from /proc over a window (10 s by default), as a share of one core;
// beside it the shell's process in all (it follows the frames the page asks for).
// Usage: VELMOR_BUILD_DIR=<build> node scripts/bench-terminal-idle.mjs [seconds]
import { mkdir, mkdtemp, readdir, readFile, writeFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { descendants, processName, startApp, xdgFolders, sleep } from "../e2e/lib/app.mjs";
import { driver } from "../e2e/lib/driver.mjs";
import { readyEngine } from "../e2e/lib/engine.mjs";

const secs = Number(process.argv[2] ?? "10");
let app;
const { waitPresent, press, click, openPickedProject } = driver(() => app);
const home = await mkdtemp(path.join(os.tmpdir(), "bench-terminal-idle-"));
const project = path.join(home, "projects", "demo");
await mkdir(project, { recursive: true });
await writeFile(path.join(project, "README.md"), "# demo\n");
await writeFile(path.join(home, ".profile"), "export PS1='$ '\n");
const xdg = await xdgFolders(home);
app = await startApp({ env: { HOME: home, ...xdg, SHELL: "/bin/bash", VELMOR_DIALOG_PICK: project } });
await app.waitForPage();
await readyEngine(app);
await waitPresent('[data-action="open-project"]', "home", 60000);
await openPickedProject();
await app.waitFor(async () => (await app.url()).includes("/session"), { what: "session route" });

let web;
let shell;
for (const { pid } of await descendants(app.driver.pid)) {
  const name = await processName(pid);
  if (name.startsWith("WebKitWebProces")) web = pid;
  else if (name === "Velmor") shell = pid;
}
async function threads(pid = web) {
  const r = new Map();
  for (const t of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    const s = await readFile(`/proc/${pid}/task/${t}/stat`, "utf8").catch(() => "");
    const name = /\((.*)\)/.exec(s)?.[1];
    const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
    r.set(t, { name, ticks: Number(f[11]) + Number(f[12]) });
  }
  return r;
}
async function measure(label) {
  await sleep(3000);
  const a = await threads();
  const shellBefore = shell ? await threads(shell) : new Map();
  const t0 = Date.now();
  await sleep(secs * 1000);
  const b = await threads();
  const shellAfter = shell ? await threads(shell) : new Map();
  const dt = (Date.now() - t0) / 1000;
  // Clock ticks of the kernel's accounting (USER_HZ).
  const hz = 100;
  const by = new Map();
  let total = 0;
  for (const [t, v] of b) {
    const d = ((v.ticks - (a.get(t)?.ticks ?? 0)) / hz / dt) * 100;
    total += d;
    by.set(v.name, (by.get(v.name) ?? 0) + d);
  }
  let shellTotal = 0;
  for (const [t, v] of shellAfter) shellTotal += ((v.ticks - (shellBefore.get(t)?.ticks ?? 0)) / hz / dt) * 100;
  const top = [...by]
    .filter(([, d]) => d >= 0.5)
    .sort((x, y) => y[1] - x[1])
    .map(([n, d]) => `${n}=${d.toFixed(1)}`)
    .join(" ");
  const load = (await readFile("/proc/loadavg", "utf8")).split(" ").slice(0, 3).join(" ");
  console.log(
    `${label.padEnd(28)} total=${total.toFixed(1)}%  ${top}   shell=${shellTotal.toFixed(1)}%   [load ${load}]`,
  );
}
await measure("panel closed");
await app.execute("document.activeElement?.blur();");
await press("\uE009", "`");
await waitPresent("#terminal-panel [data-component=terminal] canvas", "terminal");
await app.waitFor(() => app.execute("return document.activeElement?.tagName === 'TEXTAREA'"), { what: "focus" });
await sleep(1500);
await app.execute("document.activeElement?.blur();");
await measure("one terminal, unfocused");
await app.execute("document.querySelector('#terminal-panel [data-component=terminal] textarea').focus();");
await measure("one terminal, focused");
await click('[data-action="terminal-new"]');
await sleep(1500);
await click('[data-action="terminal-new"]');
await app.waitFor(
  () =>
    app.execute("return document.querySelectorAll('#terminal-panel [data-component=terminal] canvas').length === 3"),
  { what: "three" },
);
await app.waitFor(() => app.execute("return document.activeElement?.tagName === 'TEXTAREA'"), { what: "focus" });
await measure("three terminals, focused");
await app.execute("document.activeElement?.blur();");
await measure("three terminals, unfocused");
await app.close();
await rm(home, { recursive: true, force: true });
