// The file tree over a folder of 100,000 files in the real window: opening the folder until its first
// rows are drawn, the window at rest with the folder open (the periodic checks), a file added on disk
// until its row shows, and the file palette finding one of the files. For each, the longest gap
// between two animation frames (how long the window stopped drawing and answering) and the number
// of gaps over 50 ms; the longest task on the page's own thread, which tells a page that is busy from
// a window that is not drawing; how many listings were asked for and how many came back unchanged;
// and how long the large pieces of a body took over the page bridge. Each long frame gap and each
// long task is logged with the page's performance marks and measures that fall into it.
// Usage: VELMOR_BUILD_DIR=<build> node scripts/bench-tree.mjs [files]
import { spawnSync } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp } from "../e2e/lib/app.mjs";
import { pageCommands } from "./lib/page-commands.mjs";

const fileCount = Number(process.argv[2] ?? "100000");
const row = (file) => `#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="${file}"]`;

const home = await mkdtemp(path.join(os.tmpdir(), "velmor-bench-tree-"));
const project = path.join(home, "project");
await mkdir(path.join(project, "big"), { recursive: true });
await mkdir(path.join(project, "src"), { recursive: true });
await writeFile(path.join(project, "src", "main.ts"), "export {};\n");
await writeFile(path.join(project, ".gitignore"), "*.log\n");
const made = spawnSync(
  "sh",
  ["-c", `cd big && seq -w 0 ${fileCount - 1} | sed 's/^/file-/; s/$/.ts/' | xargs touch && git -C .. init -q`],
  {
    cwd: project,
    stdio: "inherit",
  },
);
if (made.status !== 0) throw new Error("could not make the project");

// Frame gaps and listing answers, recorded in the page from the moment `mark` is called.
const monitor = `
  ${pageCommands}
  const state = window.__treeBench ??= { gaps: [], asked: 0, unchanged: 0, last: performance.now() };
  if (!state.installed) {
    state.installed = true;
    const frame = (now) => {
      const gap = now - state.last;
      state.gaps.push(gap);
      if (gap > 50) state.long.push({ from: state.last, to: now });
      state.last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // The page's own thread: a message posted to itself over and over comes back after every task,
    // so a long wait between two is a long task on the page, where a frame gap alone may be the
    // window not drawing while the page is free.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (now - state.lastTurn > 50) state.tasks.push({ from: state.lastTurn, to: now });
      state.lastTurn = now;
      setTimeout(() => channel.port2.postMessage(0), 0);
    };
    state.lastTurn = performance.now();
    channel.port2.postMessage(0);
    // The body's way over the page bridge: how many pieces of more than 64 KiB came, and the time
    // from asking for the first of them until the last arrived.
    // Pieces come as bytes (Uint8Array), or as base64 text where the shell cannot hand bytes over.
    watchCommands((command, args, answer) => {
      if (command !== "plugin:http|fetch_read_body") return;
      const asked = performance.now();
      answer.then((piece) => {
        const size = !piece || !piece.data ? 0 : typeof piece.data === "string" ? piece.data.length : piece.data.byteLength;
        if (size > 65536) {
          performance.measure("bridge piece", { start: asked, end: performance.now() });
          state.pieces++;
          state.pieceChars += size;
          state.firstPiece ??= asked;
          state.lastPiece = performance.now();
        }
      }, () => undefined);
    });
    const http = window.__FRAMEWORK__.http;
    const original = http.fetch;
    http.fetch = async (input, init) => {
      const url = typeof input === "string" ? input : input.url;
      const listing = /\\/file\\?/.test(url);
      const asked = performance.now();
      const response = await original(input, init);
      if (listing) performance.measure("listing head", { start: asked, end: performance.now() });
      if (listing) { state.asked++; if (response.status === 304) state.unchanged++; }
      return response;
    };
  }
  state.gaps = []; state.long = []; state.tasks = []; state.lastTurn = performance.now(); state.asked = 0; state.unchanged = 0; state.last = performance.now(); state.start = performance.now();
  state.pieces = 0; state.pieceChars = 0; state.firstPiece = undefined; state.lastPiece = undefined;
`;
const report = `
  const state = window.__treeBench;
  const gaps = state.gaps;
  // The long gaps, each with the page's performance marks and measures that fall into it.
  const entries = performance.getEntries().filter((entry) => entry.entryType === "mark" || entry.entryType === "measure");
  const tasks = state.tasks.map(({ from, to }) => to - from);
  const long = [...state.long.map((gap) => ({ ...gap, kind: "frame gap" })), ...state.tasks.map((task) => ({ ...task, kind: "task" }))].map(({ from, to, kind }) => ({
    kind,
    from: Math.round(from - state.start),
    ms: Math.round(to - from),
    inside: entries
      .filter((entry) => entry.startTime < to && entry.startTime + entry.duration > from - 1)
      .map((entry) => entry.name + "@" + Math.round(entry.startTime - state.start) + (entry.duration ? "+" + Math.round(entry.duration) : "")),
  }));
  return { long, longestTask: Math.max(0, ...tasks), tasksOver50: tasks.length, ms: performance.now() - state.start, longest: Math.max(0, ...gaps), over50: gaps.filter((gap) => gap > 50).length, frames: gaps.length, asked: state.asked, unchanged: state.unchanged,
    pieces: state.pieces, pieceMB: state.pieceChars / 1048576, bridgeMs: state.pieces ? state.lastPiece - state.firstPiece : 0 };
`;

const app = await startApp({ env: { HOME: home, VELMOR_DIALOG_PICK: project } });
const results = {};
try {
  await app.waitForPage();
  const present = (selector) => app.execute("return !!document.querySelector(arguments[0]);", [selector]);
  const click = (selector) => app.execute("document.querySelector(arguments[0]).click();", [selector]);
  await app.waitFor(() => present('[data-action="open-project"]'), { timeout: 60000, what: "the home page" });
  await click('[data-action="open-project"]');
  await app.waitFor(async () => (await present(".safety-confirm")) || (await app.url()).includes("/session"), {
    timeout: 60000,
    what: "the project",
  });
  if (await present(".safety-confirm")) await click(".safety-confirm");
  await app
    .waitFor(() => present(row("big")), { timeout: 60000, what: "the tree's top level" })
    .catch(async (error) => {
      await app.screenshot("bench-tree-failed").catch(() => undefined);
      throw error;
    });

  const measure = async (name, start, until) => {
    await app.execute(monitor);
    const began = Date.now();
    await start();
    try {
      await app.waitFor(until, { timeout: 120000, what: name });
    } catch (error) {
      await app.screenshot("bench-tree-failed").catch(() => undefined);
      console.log(
        await app
          .execute(
            "return document.querySelector('[data-component=\"toast-region\"], [data-slot=\"toast\"]')?.textContent ?? 'no toast';",
          )
          .catch(() => ""),
      );
      throw error;
    }
    const { long, ...result } = await app.execute(report);
    results[name] = { ...result, wall: Date.now() - began };
    console.log(name, JSON.stringify(results[name]));
    for (const gap of long.sort((a, b) => a.from - b.from))
      console.log(`  ${gap.kind} of ${gap.ms} ms from ${gap.from} ms: ${gap.inside.join(", ") || "no marks"}`);
  };
  const rowsUnder = (folder) =>
    app.execute(
      'return document.querySelectorAll(`#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path^="${arguments[0]}/"]`).length;',
      [folder],
    );

  await measure(
    "open the folder, first rows drawn",
    () => click(row("big")),
    async () => (await rowsUnder("big")) >= 20,
  );

  // Three periodic checks with nothing changed.
  const restStart = Date.now();
  await measure(
    "at rest with the folder open (8 s)",
    async () => undefined,
    async () => Date.now() - restStart > 8000,
  );

  await measure(
    "a file added on disk, until its row shows",
    () => writeFile(path.join(project, "big", "0-added.ts"), "export {};\n"),
    () => present(row("big/0-added.ts")),
  );

  const query = `file-${String(fileCount - 1).padStart(String(fileCount - 1).length, "0")}`;
  await measure(
    "palette search finds one of the files",
    async () => {
      await app.execute("document.activeElement?.blur();");
      await click(".session-search");
      await app.waitFor(() => present('[data-component="dialog-select-file"] [data-slot="list-search-input"]'), {
        what: "the palette",
      });
      await app.execute(
        "const input = document.querySelector('[data-component=\"dialog-select-file\"] [data-slot=\"list-search-input\"]'); input.value = arguments[0]; input.dispatchEvent(new InputEvent('input', { bubbles: true }));",
        [query],
      );
    },
    () => present(`[data-component="dialog-select-file"] [data-slot="palette-file"][data-path="big/${query}.ts"]`),
  );
  await app.screenshot("bench-tree");
} finally {
  await app.close();
  await rm(home, { recursive: true, force: true });
}

console.log(
  "\n| step | time | longest frame gap | gaps over 50 ms | longest task on the page (tasks over 50 ms) | listings asked (unchanged) | large body pieces over the bridge |",
);
console.log("|---|---|---|---|---|---|---|");
for (const [name, r] of Object.entries(results)) {
  const bridge = r.pieces
    ? `${r.pieces} pieces, ${r.pieceMB.toFixed(1)} MB in ${(r.bridgeMs / 1000).toFixed(2)} s`
    : "none";
  console.log(
    `| ${name} | ${(r.ms / 1000).toFixed(2)} s | ${r.longest.toFixed(0)} ms | ${r.over50} of ${r.frames} | ${r.longestTask.toFixed(0)} ms (${r.tasksOver50}) | ${r.asked} (${r.unchanged}) | ${bridge} |`,
  );
}
