// Clicks in the real window, from the press of the pointer to the animation frame that shows the
// change: the press's own time stamp (taken in the page by a listener that runs before the app's),
// then a check at each animation frame, and the time when that frame's work is done: the first task
// after the frame's callback, a 0 ms timer or a message posted from the callback, whichever comes
// first (work the app sets for after the frame is not counted). Clicks are real pointer
// clicks through WebKitWebDriver, each on a window that has drawn the previous step and stopped
// changing. Prints each click's times and the median and 95th percentile.
// - theme: light and dark in turn, in the settings dialog;
// - language: English and Chinese in turn, from the palette's language command;
// - file: a file of 200 lines clicked in the sidebar's tree until its text shows in the side panel
//   (a new tab each time: the tab is closed again between clicks);
// - session: two sessions of eight answered turns each, in turn from the sidebar, until the newest
//   turn of the chosen one shows;
// - model list: the first opening of the model list once the page is loaded and has stopped changing
//   (the page is reloaded between clicks);
// - settings: the settings dialog opened from the sidebar's button until its first section shows, the
//   first opening in each page (reloaded between clicks; the first click is also the web process's
//   first drawing of a dialog over the blurred page).
// Usage: VELMOR_BUILD_DIR=<build> [VELMOR_BENCH_PHASES=1] node scripts/bench-clicks.mjs [clicks] [only]
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startAppOnProject, startScriptedModel, openSessionPage } from "../e2e/lib/engine.mjs";
import { driver } from "../e2e/lib/driver.mjs";
import { pageCommands } from "./lib/page-commands.mjs";

const clicks = Number(process.argv[2] ?? "10");
const only = process.argv[3];
// VELMOR_BENCH_PHASES=1 prints where each click's time goes: the app's script up to the end of the
// click's handlers, style and layout (forced right after them), waiting for the frame, drawing it.
const phases = process.env.VELMOR_BENCH_PHASES === "1";
const keys = { control: "\uE009", shift: "\uE008", escape: "\uE00C" };

const home = await mkdtemp(path.join(os.tmpdir(), "velmor-bench-clicks-"));
const project = path.join(home, "projects", "clicks");
await mkdir(path.join(project, "src"), { recursive: true });
await writeFile(path.join(project, "README.md"), "# clicks\n");
const lines = Array.from({ length: 200 }, (_, index) => `export const value${index} = ${index}; // line ${index + 1}`);
await writeFile(path.join(project, "src", "app.ts"), `${lines.join("\n")}\n`);

const answer = [
  "Here is what the loader does, step by step:",
  "",
  "1. reads `config.json` once per start",
  "2. merges the overrides over the defaults",
  "",
  "```ts",
  "export function load(path: string) {",
  "  return JSON.parse(readFileSync(path, 'utf8'));",
  "}",
  "```",
  "",
  "| field | default |",
  "|---|---|",
  "| timeout | 100 |",
].join("\n");
const model = await startScriptedModel(home, [{ content: answer, chunk: 200, repeat: 100 }]);
const { app, server } = await startAppOnProject({ home, project });
const { waitPresent, waitGone, click, typeInto, press } = driver(() => app);

async function engine(method, route, body) {
  const headers = { "x-fernwick-directory": project, "Content-Type": "application/json" };
  if (server.password) headers.Authorization = `Basic ${Buffer.from(`fernwick:${server.password}`).toString("base64")}`;
  const response = await fetch(`${server.url}${route}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : undefined;
}

// Arms the page: the next press starts the clock, and `condition` (a script body returning a boolean)
// is checked at every animation frame after it.
async function arm(condition, args = []) {
  await app.execute(
    `
    ${pageCommands}
    const args = arguments;
    const state = (window.__clickBench = { result: null });
    const met = () => { ${condition} };
    const phases = args[args.length - 1];
    addEventListener("pointerdown", (event) => {
      const start = event.timeStamp;
      const marks = {};
      if (phases) {
        const ownLayout = Element.prototype.getBoundingClientRect;
        // What the click changed in the page until its frame: nodes added and removed under each
        // named component (a whole list or page drawn again shows here), text and attribute changes.
        const changed = new Map();
        const owner = (node) => {
          const element = node.nodeType === 1 ? node : node.parentElement;
          const named = element?.closest?.("[data-component]");
          return named ? named.getAttribute("data-component") : element ? element.tagName.toLowerCase() : "?";
        };
        const count = (key, by) => changed.set(key, (changed.get(key) ?? 0) + by);
        const deep = (node) => (node.nodeType === 1 ? 1 + node.getElementsByTagName("*").length : 1);
        const take = (records) => {
          for (const record of records) {
            if (record.type === "childList") {
              for (const node of record.addedNodes) count("+" + owner(record.target), deep(node));
              for (const node of record.removedNodes) count("-" + owner(record.target), deep(node));
            } else count((record.type === "attributes" ? "@" : "~") + owner(record.target), 1);
          }
        };
        // When the page changed after the press, first and last before the frame (an observer hears of
        // changes once the script that made them is done): a view that waits for an answer, or builds
        // in one long script, shows as late changes rather than as a slow frame.
        const observer = new MutationObserver((records) => {
          marks.last = performance.now() - start;
          marks.first ??= marks.last;
          take(records);
        });
        // Style and layout the script forces (reads of sizes and computed styles): calls and time.
        const forced = { calls: 0, ms: 0, by: new Map() };
        const restore = [];
        const wrap = (target, name, getter) => {
          const descriptor = Object.getOwnPropertyDescriptor(target, name);
          const original = getter ? descriptor.get : descriptor.value;
          const timed = function (...args) {
            const begin = performance.now();
            try { return original.apply(this, args); } finally {
              forced.calls++; forced.ms += performance.now() - begin;
              const key = name + " " + owner(this === window ? args[0] : this);
              forced.by.set(key, (forced.by.get(key) ?? 0) + 1);
            }
          };
          Object.defineProperty(target, name, getter ? { ...descriptor, get: timed } : { ...descriptor, value: timed });
          restore.push(() => Object.defineProperty(target, name, descriptor));
        };
        wrap(Element.prototype, "getBoundingClientRect");
        wrap(Element.prototype, "getClientRects");
        wrap(window, "getComputedStyle");
        for (const name of ["offsetWidth", "offsetHeight", "offsetTop", "offsetLeft"]) wrap(HTMLElement.prototype, name, true);
        for (const name of ["clientWidth", "clientHeight", "scrollHeight", "scrollWidth", "scrollTop"]) wrap(Element.prototype, name, true);
        // Engine requests and shell commands (a Markdown conversion is one) made before the frame.
        const calls = new Map();
        // Each kind of call counted, with the time its first answer came (the press is 0).
        const answered = new Map();
        const note = (key, answer) => {
          calls.set(key, (calls.get(key) ?? 0) + 1);
          if (answered.has(key) || !answer) return;
          answered.set(key, undefined);
          const done = () => answered.get(key) ?? answered.set(key, performance.now() - start);
          Promise.resolve(answer).then(done, done);
        };
        const ownFetch = window.fetch;
        window.fetch = function (input, init) {
          const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
          const answer = ownFetch.call(this, input, init);
          note("fetch " + enginePath(url), answer);
          return answer;
        };
        restore.push(() => (window.fetch = ownFetch));
        restore.push(
          watchCommands((command, args, answer) => {
            const name = commandName(command, args);
            if (name) note(name, answer);
          }),
        );
        observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
        marks.stop = () => {
          take(observer.takeRecords());
          for (const undo of restore) undo();
          const at = (key) => (answered.get(key) === undefined ? "" : " (answered at " + answered.get(key).toFixed(0) + " ms)");
          marks.calls = [...calls].map(([key, n]) => key + " " + n + at(key)).join(", ") || "none";
          marks.forced = forced.calls + " reads, " + forced.ms.toFixed(0) + " ms (" + [...forced.by].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([key, n]) => key + " " + n).join(", ") + ")";
          observer.disconnect();
          marks.changes = [...changed].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([key, n]) => key + " " + n).join(", ");
        };
        // After the app's own click handlers (the window's bubbling listener runs last): the script's
        // time, then style and layout forced at once so they are told apart from the frame's painting.
        addEventListener("click", () => {
          marks.script = performance.now() - start;
          ownLayout.call(document.body);
          marks.layout = performance.now() - start;
        }, { once: true });
      }
      const frame = () => {
        if (performance.now() - start > 20000) return (state.result = { error: "no change within 20 s" });
        if (!met()) return requestAnimationFrame(frame);
        marks.frame = performance.now() - start;
        marks.stop?.();
        delete marks.stop;
        // The frame's own work is done when the task that runs this callback ends. A message posted
        // here comes after that, but WebKit delivers it only after any timer that fell due meanwhile
        // (the app's work set for after the frame); a 0 ms timer set here runs before the timers set
        // later in the frame. Whichever comes first ends the click.
        const drawn = (by) => {
          if (state.result) return;
          marks.by = by;
          state.result = { ms: performance.now() - start, marks };
        };
        setTimeout(() => drawn("timer"), 0);
        const channel = new MessageChannel();
        channel.port1.onmessage = () => drawn("message");
        channel.port2.postMessage(0);
      };
      requestAnimationFrame(frame);
    }, { capture: true, once: true });`,
    [...args, phases],
  );
}

async function result() {
  let found;
  await app.waitFor(
    async () => (found = await app.execute("return window.__clickBench && window.__clickBench.result;")),
    {
      timeout: 30000,
      interval: 20,
      what: "the click's frame",
    },
  );
  if (found.error) throw new Error(found.error);
  if (phases) {
    const m = found.marks;
    console.log(
      `  script ${m.script?.toFixed(0) ?? "-"} ms, style and layout to ${m.layout?.toFixed(0) ?? "-"} ms, changes from ${m.first?.toFixed(0) ?? "-"} to ${m.last?.toFixed(0) ?? "-"} ms, frame at ${m.frame.toFixed(0)} ms, drawn at ${found.ms.toFixed(0)} ms (${m.by}); forced style/layout ${m.forced}; calls before the frame: ${m.calls}; nodes changed: ${m.changes}`,
    );
  }
  return found.ms;
}

// Each click is made on a window that has drawn the previous step and stopped changing (see settled).
async function timedClick(selector, condition, args) {
  await settled();
  await arm(condition, args);
  await click(selector);
  return result();
}

const report = [];
function summary(name, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const p95 = sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)];
  const line = `${name}: median ${median.toFixed(0)} ms, p95 ${p95.toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(", ")})`;
  console.log(line);
  report.push(line);
}

const wanted = (name) => !only || only === name;

async function theme() {
  await press(keys.control, ",");
  await waitPresent('[data-component="settings-general"]', "the settings dialog");
  const times = [];
  const current = await app.execute("return document.documentElement.dataset.colorScheme;");
  for (let i = 0; i < clicks; i++) {
    const scheme = (i % 2 === 0) === (current === "dark") ? "light" : "dark";
    times.push(
      await timedClick(
        `[data-action="settings-appearance"] [data-scheme="${scheme}"]`,
        "return document.documentElement.dataset.colorScheme === args[0];",
        [scheme],
      ),
    );
  }
  await press(keys.escape);
  await waitGone('[data-component="dialog"]', "the closed dialog");
  summary("theme switch", times);
}

async function language() {
  const names = { en: "English", zh: "简体中文" };
  const times = [];
  for (let i = 0; i < clicks; i++) {
    const locale = i % 2 === 0 ? "zh" : "en";
    const input = '[data-component="dialog-select-file"] input, [data-component="command-palette"] input';
    await press(keys.control, keys.shift, "p");
    await waitPresent(input, "the palette");
    await typeInto(input, names[locale]);
    const item = `[data-command="language.set.${locale}"]`;
    await waitPresent(item, "the language command");
    times.push(await timedClick(item, "return document.documentElement.lang === args[0];", [locale]));
    await waitGone('[data-component="dialog"]', "the closed palette");
  }
  summary("language switch", times);
}

async function file() {
  const tree = '#sidebar-file-tree-slot [data-component="session-file-tree"]';
  const row = (name) => `${tree} [data-slot="file-tree-row"][data-path="${name}"]`;
  await waitPresent(row("src"), "the tree");
  await click(row("src"));
  await waitPresent(row("src/app.ts"), "the src folder opened");
  const times = [];
  for (let i = 0; i < clicks; i++) {
    times.push(
      await timedClick(
        row("src/app.ts"),
        `const host = document.querySelector('#review-panel [data-component="file-tab-body"][data-path="src/app.ts"] diffs-container');
         return !!host && !!host.shadowRoot && host.shadowRoot.textContent.includes("line 1");`,
      ),
    );
    // Closed again, so the next click opens it anew.
    await app.execute(`
      const tab = document.querySelector('#review-panel [data-slot="sortable-tab"][data-tab="file://src/app.ts"]');
      tab?.querySelector('[data-slot="tab-close"]')?.click();`);
    await waitGone('#review-panel [data-component="file-tab-body"][data-path="src/app.ts"]', "the closed tab").catch(
      () => undefined,
    );
  }
  summary("opening a file", times);
}

async function sessions() {
  const ids = [];
  for (let s = 0; s < 2; s++) {
    const id = (await engine("POST", "/session", { title: `turns ${s + 1}` })).id;
    for (let turn = 0; turn < 8; turn++) {
      await engine("POST", `/session/${id}/message`, {
        model: { providerID: "scripted", modelID: "test" },
        parts: [{ type: "text", text: `question ${turn + 1} of session ${s + 1}` }],
      });
    }
    ids.push(id);
  }
  const newest = async (id) =>
    (await engine("GET", `/session/${id}/message`)).filter((item) => item.info.role === "user").at(-1).info.id;
  const last = [await newest(ids[0]), await newest(ids[1])];
  await openSessionPage(app, project, ids[1]);
  const link = (id) => `[data-component="sidebar-nav-desktop"] [data-session-id="${id}"]`;
  await waitPresent(link(ids[0]), "the sidebar's session row");
  const times = [];
  for (let i = 0; i < clicks; i++) {
    const target = i % 2;
    times.push(
      await timedClick(link(ids[target]), 'return !!document.querySelector(`[data-message-id="${args[0]}"]`);', [
        last[target],
      ]),
    );
  }
  summary("switching to a session with rendered turns", times);
}

// Resolves once the page has gone half a second without a change to its document (at most 30 s) and
// the window has drawn it: two animation frames after that, the second's work done. A frame is not
// begun before the one before it has been drawn, so what the last step changed is on the screen, as
// it is when a person reaches for the next button. A reloaded page is loaded, not still drawing its
// session; a dialog just opened is shown, not still being composited for the first time.
function settled() {
  return app.executeAsync(
    `const done = arguments[arguments.length - 1];
     let timer;
     const observer = new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(finish, 500); });
     const give = setTimeout(finish, 30000);
     function drawn() {
       const channel = new MessageChannel();
       channel.port1.onmessage = () => done(true);
       channel.port2.postMessage(0);
     }
     function finish() {
       observer.disconnect(); clearTimeout(timer); clearTimeout(give);
       requestAnimationFrame(() => requestAnimationFrame(drawn));
     }
     observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
     timer = setTimeout(finish, 500);`,
  );
}

async function modelList() {
  const times = [];
  for (let i = 0; i < clicks; i++) {
    await app.reload();
    await waitPresent('[data-action="model-choose"]', "the model button", 60000);
    times.push(
      await timedClick(
        '[data-action="model-choose"]',
        "return !!document.querySelector('[data-component=\"model-selector\"]');",
      ),
    );
    await press(keys.escape);
  }
  summary("first opening of the model list", times);
}

async function settingsDialog() {
  const times = [];
  for (let i = 0; i < clicks; i++) {
    if (i > 0) {
      await app.reload();
      await waitPresent('[data-action="settings-open"]', "the settings button", 60000);
    }
    times.push(
      await timedClick(
        '[data-action="settings-open"]',
        "return !!document.querySelector('[data-component=\"settings-general\"]');",
      ),
    );
    await press(keys.escape);
    await waitGone('[data-component="dialog"]', "the closed dialog");
  }
  summary("first opening of the settings dialog", times);
}

try {
  console.log(
    `load average at the start: ${os
      .loadavg()
      .map((value) => value.toFixed(1))
      .join(" ")}`,
  );
  if (wanted("settings")) await settingsDialog();
  if (wanted("theme")) await theme();
  if (wanted("language")) await language();
  if (wanted("file")) await file();
  if (wanted("session")) await sessions();
  if (wanted("model")) await modelList();
  console.log(
    `load average at the end: ${os
      .loadavg()
      .map((value) => value.toFixed(1))
      .join(" ")}`,
  );
} finally {
  await app.close();
  model.stop();
  await rm(home, { recursive: true, force: true });
}
