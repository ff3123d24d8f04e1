// A long session in the real window: `prompts` prompts (2 × prompts messages) made through the app's
// own engine, then
// - opening: a click on the session's row in the sidebar, from the press of the pointer to the frame
//   that shows its newest turn, its layout done (the page reloaded before each click, so the
//   messages are read anew);
// - all turns: from the press to the frame in which the older turns read are all rendered (the page
//   adds them twenty at a time, one step per frame, after the newest ones show);
// - scrolling: the message list scrolled up by 120 px at every animation frame from the newest turn
//   to the top and back down, once all turns are rendered; the longest time between two frames and
//   the count of frames over 50 ms;
// - streaming: a reply streamed into the session at 100 deltas per second (a scripted model sends a
//   piece of 8 characters every 10 ms); the CPU time of the shell and its web processes (from
//   /proc) per second of streaming, and the frames over 25 ms (one dropped frame at 60 Hz) meanwhile.
// Building the session takes long (about 20 minutes for 5,000 prompts on a busy machine), so it is
// made once by the engine alone and kept in <build>/bench/long-session-<prompts>/; later runs reuse it.
// VELMOR_BENCH_BUILD_ONLY=1 stops after making it; VELMOR_BENCH_PHASES=1 prints what came before
// the opening's frame (requests, commands, turns drawn), when the page's next task after that frame
// ran (an older turns' step holds the page there), the turns rendered while the list scrolled, and
// where the scroll's steps spent their time on the page's thread.
// Usage: VELMOR_BUILD_DIR=<build> node scripts/bench-long-session.mjs [prompts] [runs]
import { spawn } from "node:child_process";
import { existsSync, realpathSync } from "node:fs";
import { mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { buildDir, xdgFolders } from "../e2e/lib/app.mjs";
import { driver } from "../e2e/lib/driver.mjs";
import { authorization, startAppOnProject, startScriptedModel } from "../e2e/lib/engine.mjs";
import { buildLongSession } from "./build-long-session.mjs";
import { pageCommands } from "./lib/page-commands.mjs";

const prompts = Number(process.argv[2] ?? "5000");
const runs = Number(process.argv[3] ?? "3");
const streamSeconds = 6;
const deltaChars = 8;
const deltaMs = 10;
// VELMOR_BENCH_OPEN_ONLY=1 measures the opening alone (no scrolling, no streamed reply).
const openOnly = process.env.VELMOR_BENCH_OPEN_ONLY === "1";
// VELMOR_BENCH_STREAM_ONLY=1 opens the session once and measures the streamed reply alone (with a
// few prompts, e.g. `… 3 4`, the session is made in seconds); VELMOR_BENCH_THREADS=1 prints each
// streamed reply's CPU by thread (the shell's and the web process's main threads, compositing,
// painting, the rest), and the scroll's per step with the time each thread waited to run.
const streamOnly = process.env.VELMOR_BENCH_STREAM_ONLY === "1";
const byThread = process.env.VELMOR_BENCH_THREADS === "1";
// VELMOR_BENCH_SCROLL_AT_ONCE=1 scrolls right after the opening, before the older turns are all
// added (the page holds them back while the list scrolls); VELMOR_BENCH_NO_STREAM=1 stops after the
// scrolling.
const scrollAtOnce = process.env.VELMOR_BENCH_SCROLL_AT_ONCE === "1";

// Its real path: the engine keeps sessions by their folder's path, and the bench folder may be a link.
const keptPath = path.resolve(buildDir(), "bench", `long-session-${prompts}`);
const kept = existsSync(keptPath) ? realpathSync(keptPath) : keptPath;
const home = path.join(kept, "home");
const project = path.join(home, "projects", "long");
const builtFile = path.join(kept, "built.json");

const paragraph =
  "The loader reads `config.json` once per start, merges the overrides over the defaults and keeps the result for the session; " +
  "a change on disk is picked up at the next start. ";
let streamed = Array.from(
  { length: 12 },
  (_, index) => `${index % 4 === 0 ? "## Step " + (index / 4 + 1) + "\n\n" : ""}${paragraph.repeat(3)}\n\n`,
)
  .join("")
  .slice(0, Math.round((streamSeconds * 1000 * deltaChars) / deltaMs));
// Ends on whole words, so its last words show as they are written.
streamed = `${streamed.slice(0, streamed.lastIndexOf(" "))} the end of the reply.`;
const lastWords = "the end of the reply.";

function percentile(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(sorted.length * share) - 1))];
}
const median = (values) => percentile(values, 0.5);

async function engineCall(server, method, route, body) {
  const response = await fetch(`${server.url}${route}`, {
    method,
    headers: { "x-fernwick-directory": project, "Content-Type": "application/json", ...authorization(server) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text.slice(0, 300)}`);
  return text ? JSON.parse(text) : undefined;
}

// Makes the long session (and a short one to come from) once.
async function build() {
  if (existsSync(builtFile)) return JSON.parse(await readFile(builtFile, "utf8"));
  await rm(kept, { recursive: true, force: true });
  await mkdir(path.join(project, "src"), { recursive: true });
  await writeFile(path.join(project, "README.md"), "# long\n");
  // The engine alone, on the HOME the app uses later: the same store, no window to wait for.
  const model = await startScriptedModel(home, [{ content: "A short answer.", repeat: 1e9 }]);
  const engine = spawn(
    path.resolve(buildDir(), "bin", "fernwick-cli"),
    ["serve", "--hostname", "127.0.0.1", "--port", "0", "--insecure-no-password"],
    {
      env: { ...process.env, HOME: home, ...(await xdgFolders(home)) },
      cwd: home,
      stdio: ["ignore", "pipe", "ignore"],
    },
  );
  try {
    const port = await new Promise((resolve, reject) => {
      let output = "";
      engine.stdout.on("data", (chunk) => {
        output += chunk.toString();
        const found = /fernwick server listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output)?.[1];
        if (found) resolve(Number(found));
      });
      engine.once("exit", () => reject(new Error(`the engine ended: ${output}`)));
    });
    const server = { url: `http://127.0.0.1:${port}` };
    const started = performance.now();
    const built = await buildLongSession({
      url: server.url,
      directory: project,
      count: prompts,
      progress: (done, count) =>
        console.error(`  ${done} of ${count} prompts after ${((performance.now() - started) / 1000).toFixed(0)} s`),
    });
    const short = (await engineCall(server, "POST", "/session", { title: "A short session" })).id;
    await engineCall(server, "POST", `/session/${short}/message`, { parts: [{ type: "text", text: "Hello" }] });
    const record = { ...built, short, prompts };
    console.log(`built: ${JSON.stringify(record)}`);
    await writeFile(builtFile, JSON.stringify(record));
    return record;
  } finally {
    if (engine.exitCode === null) engine.kill("SIGTERM");
    model.stop();
  }
}

// The shell and its web processes: every process below the driver except the engine and the
// driver's own helpers. Returns [{ pid, name }].
async function windowProcesses(app) {
  const parents = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    if (!stat) continue;
    const close = stat.lastIndexOf(")");
    parents.set(Number(entry), {
      parent: Number(stat.slice(close + 2).split(" ")[1]),
      name: stat.slice(stat.indexOf("(") + 1, close),
    });
  }
  const found = [];
  for (const [pid, info] of parents) {
    let at = info.parent;
    while (at > 1 && at !== app.driver.pid) at = parents.get(at)?.parent ?? 0;
    if (at === app.driver.pid && (info.name === "Velmor" || info.name.startsWith("WebKitWebProces")))
      found.push({ pid, name: info.name });
  }
  return found;
}

async function cpuTicks(processes) {
  let ticks = 0;
  for (const { pid } of processes) {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks;
}

// CPU ticks of every thread of the window's processes, keyed by "group/tid": the shell's main
// thread, the web process's main thread, and the others by their name (numbers dropped, so the
// compositing and painting workers add up).
async function threadTicks(processes) {
  const ticks = new Map();
  for (const { pid, name } of processes) {
    const owner = name === "Velmor" ? "shell" : "web";
    const tasks = await readdir(`/proc/${pid}/task`).catch(() => []);
    for (const tid of tasks) {
      const stat = await readFile(`/proc/${pid}/task/${tid}/stat`, "utf8").catch(() => "");
      if (!stat) continue;
      const close = stat.lastIndexOf(")");
      const fields = stat.slice(close + 2).split(" ");
      const thread = Number(tid) === pid ? "main" : stat.slice(stat.indexOf("(") + 1, close).replace(/[\d:#-]+$/, "");
      const key = `${owner} ${thread}/${tid}`;
      ticks.set(key, Number(fields[11]) + Number(fields[12]));
    }
  }
  return ticks;
}

// Time each thread of the window's processes ran and waited to run (from /proc's schedstat, in
// ms), keyed as by threadTicks: where a frame's time goes when two cores are shared.
async function threadTimes(processes) {
  const times = new Map();
  for (const { pid, name } of processes) {
    const owner = name === "Velmor" ? "shell" : "web";
    for (const tid of await readdir(`/proc/${pid}/task`).catch(() => [])) {
      const stat = await readFile(`/proc/${pid}/task/${tid}/stat`, "utf8").catch(() => "");
      const sched = await readFile(`/proc/${pid}/task/${tid}/schedstat`, "utf8").catch(() => "");
      if (!stat || !sched) continue;
      const close = stat.lastIndexOf(")");
      const thread = Number(tid) === pid ? "main" : stat.slice(stat.indexOf("(") + 1, close).replace(/[\d:#-]+$/, "");
      const [ran, waited] = sched.split(" ").map(Number);
      times.set(`${owner} ${thread}/${tid}`, { ran: ran / 1e6, waited: waited / 1e6 });
    }
  }
  return times;
}

// The threads' time between two readings of threadTimes, summed by group, biggest first.
function timesSince(before, after) {
  const groups = new Map();
  for (const [key, now] of after) {
    const group = key.split("/")[0];
    const was = before.get(key) ?? { ran: 0, waited: 0 };
    const sum = groups.get(group) ?? { ran: 0, waited: 0 };
    groups.set(group, { ran: sum.ran + now.ran - was.ran, waited: sum.waited + now.waited - was.waited });
  }
  return [...groups].filter(([, time]) => time.ran > 1).sort((a, b) => b[1].ran - a[1].ran);
}

// Frame times in the page: every animation frame's time stamp from now on.
const watchFrames = `
  const state = (window.__frames = { times: [], stop: false });
  const frame = (time) => { state.times.push(time); if (!state.stop) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);`;
const stopFrames = `
  const state = window.__frames; state.stop = true;
  const gaps = []; for (let i = 1; i < state.times.length; i++) gaps.push(state.times[i] - state.times[i - 1]);
  return gaps;`;

// The median frame too: on a loaded machine every frame may be over the mark, and the median still
// shows which of two builds draws faster.
function frameSummary(gaps, over) {
  const middle = gaps.length ? median(gaps).toFixed(0) : "-";
  return `longest frame ${Math.max(0, ...gaps).toFixed(0)} ms, median ${middle} ms, ${gaps.filter((gap) => gap > over).length} of ${gaps.length} over ${over} ms`;
}

const built = await build();
if (process.env.VELMOR_BENCH_BUILD_ONLY === "1") process.exit(0);
const lastPrompt = async (server) => {
  const newest = await engineCall(server, "GET", `/session/${built.sessionID}/message?limit=2`);
  return newest.filter((item) => item.info.role === "user").at(-1).info.id;
};

// The app's own state of an earlier run (its last page, its stores) goes, so it starts on the home
// page as a returning user; the engine's store keeps the session.
for (const folder of [
  path.join(home, ".local", "share", "ai.velmor.desktop"),
  path.join(home, ".cache", "ai.velmor.desktop"),
]) {
  await rm(folder, { recursive: true, force: true });
}
const model = await startScriptedModel(home, [
  { content: streamed, chunk: deltaChars, delay_ms: deltaMs, repeat: 1e9 },
]);
const { app, server } = await startAppOnProject({ home, project });
const { waitPresent, click } = driver(() => app);
const row = (id) => `[data-component="sidebar-nav-desktop"] [data-session-id="${id}"]`;
const scroller = '[data-component="message-list"]';
const report = [];
const say = (line) => {
  console.log(line);
  report.push(line);
};

try {
  console.log(
    `load average at the start: ${os
      .loadavg()
      .map((value) => value.toFixed(1))
      .join(" ")}`,
  );
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  const origin = await app.execute("return location.origin;");
  const shortPage = `${origin}/${encoded}/session/${built.short}`;
  const opens = [];
  const allTurns = [];
  const scrolls = [];
  for (let run = 0; run < (streamOnly ? 1 : runs); run++) {
    await app.command("POST", "/url", { url: shortPage });
    await app.waitForPage();
    await waitPresent(row(built.sessionID), "the long session's row", 60000);
    const newest = await lastPrompt(server);
    // Armed: the next press starts the clock; the frame that draws the newest turn in the list and
    // in view ends it, once its layout is done. The list is looked at from a resize observer made in
    // the frame's callback: its first report comes in the same frame after every frame callback and
    // after the page's own resize observers, so what they did in that frame (the page's scroll to
    // its newest turn) is seen in the frame that draws it. A look from the frame callback alone sees
    // the frame before, and a task posted from the frame may run after the next task of the page's
    // (an older turns' step), which would count that work into the opening.
    await app.execute(
      `
      ${pageCommands}
      const id = arguments[0];
      const state = (window.__openBench = { result: null });
      addEventListener("pointerdown", (event) => {
        const start = event.timeStamp;
        // Engine requests (with the time each was made) and shell commands before the frame, and
        // the turns and Markdown blocks in the list when it is drawn.
        const calls = [];
        const stopWatching = watchCommands((command, args) => {
          const name = commandName(command, args);
          if (name) calls.push((performance.now() - start).toFixed(0) + " " + name);
        });
        const frame = () => {
          const at = (performance.now() - start).toFixed(0);
          const observer = new ResizeObserver(() => {
            observer.disconnect();
            laidOut(at);
          });
          observer.observe(document.documentElement);
        };
        const laidOut = (at) => {
          if (performance.now() - start > 60000) return (state.result = { error: "not shown within 60 s" });
          const turn = document.querySelector('[data-message-id="' + id + '"]');
          const box = turn && turn.getBoundingClientRect();
          if (!box || box.height < 1 || box.top > innerHeight) return requestAnimationFrame(frame);
          stopWatching();
          const drawn = {
            turns: document.querySelectorAll('[data-slot="turn"]').length,
            markdown: document.querySelectorAll('[data-component="markdown"]').length,
            at,
          };
          state.result = { ms: performance.now() - start, calls, drawn };
          // The frame's painting on the page's thread follows its layout: a task posted now runs
          // after it, unless the page's next task (an older turns' step) comes first.
          const channel = new MessageChannel();
          channel.port1.onmessage = () => (drawn.after = { at: (performance.now() - start).toFixed(0), turns: document.querySelectorAll('[data-slot="turn"]').length });
          channel.port2.postMessage(0);
          requestAnimationFrame(backfilled);
        };
        // The older turns are added a step per frame after the newest ones show: the first frame
        // without the button that renders them at once is the one with all of them.
        const backfilled = () => {
          if (performance.now() - start > 120000) return (state.backfilled = { error: "older turns not all added within 120 s" });
          if (document.querySelector('[data-slot="render-earlier"]')) return requestAnimationFrame(backfilled);
          state.backfilled = { ms: performance.now() - start, turns: document.querySelectorAll('[data-slot="turn"]').length };
        };
        requestAnimationFrame(frame);
      }, { capture: true, once: true });`,
      [newest],
    );
    await click(row(built.sessionID));
    let found;
    await app.waitFor(async () => (found = await app.execute("return window.__openBench.result;")), {
      timeout: 90000,
      interval: 20,
      what: "the newest turn",
    });
    if (found.error) throw new Error(found.error);
    opens.push(found.ms);
    if (process.env.VELMOR_BENCH_PHASES === "1") {
      await app.waitFor(
        async () => (found.drawn.after = await app.execute("return window.__openBench.result.drawn.after;")),
        { timeout: 60000, interval: 20, what: "the task after the frame" },
      );
      console.log(
        `  frame at ${found.drawn.at} ms with ${found.drawn.turns} turns and ${found.drawn.markdown} Markdown blocks, laid out at ${found.ms.toFixed(0)} ms, ` +
          `the next task at ${found.drawn.after.at} ms with ${found.drawn.after.turns} turns; before it: ${found.calls.join(", ") || "no call"}`,
      );
    }

    if (openOnly || streamOnly) continue;
    // Scrolled once every turn read is rendered, as a user who reads the newest turn first finds it.
    let backfilled;
    if (!scrollAtOnce) {
      await app.waitFor(async () => (backfilled = await app.execute("return window.__openBench.backfilled;")), {
        timeout: 150000,
        interval: 50,
        what: "the older turns",
      });
      if (backfilled.error) throw new Error(backfilled.error);
      allTurns.push(backfilled.ms);
    }
    // Up to the top of what is rendered and back down, one step per frame.
    const windowThreads = byThread ? await windowProcesses(app) : [];
    const timesBefore = byThread ? await threadTimes(windowThreads) : null;
    await app.execute(watchFrames);
    await app.execute(
      `
      const list = document.querySelector(arguments[0]);
      let direction = -1;
      const started = performance.now();
      window.__scrolled = false;
      // The turns rendered at each step: older ones still being added show as a growing count.
      const turns = (window.__scrollTurns = []);
      // Each step's frame on the page's thread: the frame's time, when its callback ran, when its
      // layout was done (the first report of a resize observer made in the callback comes after the
      // frame's layout), when the page's next task ran (after the frame's painting on this thread),
      // and the list's position before the step.
      const frames = (window.__scrollFrames = []);
      const phases = arguments[1];
      const step = (time) => {
        turns.push([time, list.querySelectorAll('[data-slot="turn"]').length]);
        if (phases) {
          const record = [time, performance.now(), 0, 0, list.scrollTop];
          frames.push(record);
          const observer = new ResizeObserver(() => {
            observer.disconnect();
            record[2] = performance.now();
            const channel = new MessageChannel();
            channel.port1.onmessage = () => (record[3] = performance.now());
            channel.port2.postMessage(0);
          });
          observer.observe(document.documentElement);
        }
        list.scrollTop += direction * 120;
        if (direction < 0 && list.scrollTop <= 0) direction = 1;
        else if (direction > 0 && list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return (window.__scrolled = true);
        if (performance.now() - started > 120000) return (window.__scrolled = true);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);`,
      [scroller, process.env.VELMOR_BENCH_PHASES === "1"],
    );
    await app.waitFor(() => app.execute("return window.__scrolled;"), {
      timeout: 180000,
      interval: 200,
      what: "the scrolling",
    });
    const gaps = await app.execute(stopFrames);
    scrolls.push(gaps);
    const timesAfter = byThread ? await threadTimes(windowThreads) : null;
    const rendered = await app.execute(`return document.querySelectorAll('${scroller} [data-slot="turn"]').length;`);
    const all = backfilled ? `, all ${backfilled.turns} turns in ${backfilled.ms.toFixed(0)} ms` : "";
    console.log(
      `  run ${run + 1}: opened in ${found.ms.toFixed(0)} ms${all}; scrolled ${rendered} turns: ${frameSummary(gaps, 50)}`,
    );
    if (byThread) {
      const steps = (await app.execute("return window.__scrollTurns.length;")) - 1;
      console.log(
        `  threads while scrolling, per step (ran / waited to run, ms): ${timesSince(timesBefore, timesAfter)
          .map(([group, time]) => `${group} ${(time.ran / steps).toFixed(1)} / ${(time.waited / steps).toFixed(1)}`)
          .join(", ")}`,
      );
    }
    if (process.env.VELMOR_BENCH_PHASES === "1") {
      const turns = await app.execute("return window.__scrollTurns;");
      const growing = Math.max(
        0,
        turns.findIndex(([, count]) => count === rendered),
      );
      const times = turns.map(([time]) => time);
      const slow = (from, to) => times.slice(from + 1, to).filter((time, i) => time - times[from + i] > 50).length;
      console.log(
        `  ${turns[0][1]} turns at the scroll's first step, all ${rendered} after ${growing} steps (${(times[growing] - times[0]).toFixed(0)} ms); ` +
          `steps over 50 ms while turns were added ${slow(0, growing + 1)} of ${growing}, after ${slow(growing, times.length)} of ${times.length - growing - 1}`,
      );
      // Where each step's time went: [frame, callback, laid out, next task, position].
      const frames = await app.execute("return window.__scrollFrames;");
      const parts = frames.slice(0, -1).map(([time, start, laid, painted, top], i) => ({
        gap: frames[i + 1][0] - time,
        late: start - time,
        layout: laid - start,
        paint: painted - laid,
        rest: frames[i + 1][0] - painted,
        top,
      }));
      const mid = (key, list) => (list.length ? median(list.map((part) => part[key])).toFixed(0) : "-");
      const slowParts = parts.filter((part) => part.gap > 50);
      const shown = (list) =>
        `callback late ${mid("late", list)}, to layout ${mid("layout", list)}, to next task ${mid("paint", list)}, rest ${mid("rest", list)} ms`;
      console.log(
        `  every step, medians: ${shown(parts)}; steps over 50 ms (${slowParts.length}), medians: ${shown(slowParts)}`,
      );
      // The ten longest, where they were; a next task that ran only after the next frame shows as a
      // negative rest.
      for (const part of [...slowParts].sort((a, b) => b.gap - a.gap).slice(0, 10))
        console.log(
          `    ${part.gap.toFixed(0)} ms at ${part.top.toFixed(0)} px: late ${part.late.toFixed(0)}, layout ${part.layout.toFixed(0)}, next task ${part.paint.toFixed(0)}, rest ${part.rest.toFixed(0)}`,
        );
    }
  }
  say(
    `opening the session of ${built.messages} messages to its newest turn: median ${median(opens).toFixed(0)} ms, p95 ${percentile(opens, 0.95).toFixed(0)} ms (${opens.map((t) => t.toFixed(0)).join(", ")})`,
  );
  if (openOnly) throw Object.assign(new Error("done"), { done: true });
  if (streamOnly) {
    // The session at its end with every turn rendered, as a reader who waits finds it.
    await app.waitFor(() => app.execute("return window.__openBench.backfilled;"), {
      timeout: 150000,
      interval: 50,
      what: "the older turns",
    });
  }
  if (allTurns.length)
    say(
      `all turns read rendered: median ${median(allTurns).toFixed(0)} ms after the press (${allTurns.map((t) => t.toFixed(0)).join(", ")})`,
    );
  if (!streamOnly)
    say(
      `scrolling: longest frame ${Math.max(...scrolls.flat()).toFixed(0)} ms; per run ${scrolls.map((gaps) => frameSummary(gaps, 50)).join("; ")}`,
    );
  if (process.env.VELMOR_BENCH_NO_STREAM === "1") throw Object.assign(new Error("done"), { done: true });

  // Streaming: a prompt answered at 100 deltas per second, with the session shown and at its end.
  const processes = await windowProcesses(app);
  const hertz = 100; // USER_HZ on Linux
  const streams = [];
  for (let run = 0; run < runs; run++) {
    const before = await lastPrompt(server);
    await app.execute(watchFrames);
    // The shell commands the page makes while the reply streams, counted by name.
    if (byThread)
      await app.execute(`
        ${pageCommands}
        const counts = (window.__streamCommands = {});
        window.__stopStreamCommands = watchCommands((command) => {
          const name = command.replace(/^plugin:/, "");
          counts[name] = (counts[name] ?? 0) + 1;
        });`);
    // From the prompt sent to the session idle again: the reply streams for about six seconds.
    const startTicks = await cpuTicks(processes);
    const startThreads = byThread ? await threadTicks(processes) : null;
    const started = performance.now();
    await engineCall(server, "POST", `/session/${built.sessionID}/prompt_async`, {
      parts: [{ type: "text", text: `Stream ${run + 1}` }],
    });
    let asked;
    await app.waitFor(async () => (asked = await lastPrompt(server)) !== before, {
      timeout: 60000,
      interval: 10,
      what: "the new prompt",
    });
    await app.waitFor(
      async () => (await engineCall(server, "GET", "/session/status"))[built.sessionID]?.type === "busy",
      { timeout: 60000, interval: 10, what: "the reply's start" },
    );
    await app.waitFor(
      async () => ((await engineCall(server, "GET", "/session/status"))[built.sessionID]?.type ?? "idle") === "idle",
      {
        timeout: 120000,
        interval: 50,
        what: "the reply's end",
      },
    );
    const seconds = (performance.now() - started) / 1000;
    const share = (await cpuTicks(processes)) - startTicks;
    const threads = byThread ? await threadTicks(processes) : null;
    // The whole reply reached the page.
    await app.waitFor(
      () =>
        app.execute(
          `return !!document.querySelector('[data-message-id="' + arguments[0] + '"]')?.textContent.includes(arguments[1]);`,
          [asked, lastWords],
        ),
      { timeout: 60000, interval: 50, what: "the reply's last text in the page" },
    );
    const gaps = await app.execute(stopFrames);
    streams.push({ cpu: share / hertz / seconds, gaps, seconds });
    console.log(
      `  run ${run + 1}: ${seconds.toFixed(1)} s streaming, ${((100 * share) / hertz / seconds).toFixed(0)}% of one core, ${frameSummary(gaps, 25)}`,
    );
    if (threads) {
      const parts = new Map();
      for (const [key, ticks] of threads) {
        const group = key.split("/")[0];
        parts.set(group, (parts.get(group) ?? 0) + ticks - (startThreads.get(key) ?? 0));
      }
      const shown = [...parts]
        .filter(([, ticks]) => ticks > 0)
        .sort((a, b) => b[1] - a[1])
        .map(([group, ticks]) => `${group} ${((100 * ticks) / hertz / seconds).toFixed(0)}%`);
      console.log(`    by thread: ${shown.join(", ")}`);
      const commands = await app.execute("window.__stopStreamCommands(); return window.__streamCommands;");
      const perSecond = Object.entries(commands)
        .sort((a, b) => b[1] - a[1])
        .map(([name, count]) => `${name} ${(count / seconds).toFixed(1)}`);
      console.log(`    commands per second: ${perSecond.join(", ")}`);
    }
  }
  say(
    `a reply streamed at 100 deltas/s: shell and web process ${streams.map((s) => `${(100 * s.cpu).toFixed(0)}%`).join(", ")} of one core; ${streams.map((s) => frameSummary(s.gaps, 25)).join("; ")}`,
  );
  console.log(
    `load average at the end: ${os
      .loadavg()
      .map((value) => value.toFixed(1))
      .join(" ")}`,
  );
} catch (error) {
  if (!error.done) throw error;
} finally {
  await app.close();
  model.stop();
}
