// Highlighting a 5,000-line file in the `Code` view and a 2,000-line change in the `Diff` view, in
// the real window: the views (ui/src/code/bench-window.tsx) are built into one script, loaded into
// the app's page (so the highlighting workers start from the app's own scheme, as in the product)
// and mounted one at a time. Figures per run: the first frame with rows, the view's rows drawn
// (its `onRendered`), the first row coloured, then a jump to the end until the last row is coloured,
// and the longest gap between two animation frames meanwhile (how long the page's script thread
// held the window).
// Usage: VELMOR_BUILD_DIR=<build> node scripts/bench-highlight.mjs [runs]
// (under xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- when there is no display)
import { mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startApp } from "../e2e/lib/app.mjs";
import { highlightWorkerAddress } from "../e2e/lib/page-assets.mjs";

const runs = Number(process.argv[2] ?? "3");
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const cases = [
  { kind: "code", lines: 5000, what: "Code, 5,000-line TypeScript file" },
  { kind: "diff", lines: 2000, what: "Diff, 2,000-line file with every fourth line changed (unified)" },
];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function buildBundle(outDir) {
  const { build } = await import("vite");
  const solid = (await import("vite-plugin-solid")).default;
  await build({
    root: path.join(source, "ui"),
    configFile: false,
    logLevel: "error",
    // The views' workers run the app's own highlighting worker script, from the app's scheme.
    plugins: [
      {
        name: "app-worker",
        enforce: "pre",
        resolveId: (id) => (id.includes("worker.js?worker&url") ? "\0app-worker-url" : undefined),
        load: (id) => (id === "\0app-worker-url" ? "export default window.__velmorBenchWorkerUrl;" : undefined),
      },
      solid(),
    ],
    worker: { format: "es" },
    build: {
      outDir,
      emptyOutDir: true,
      target: "safari16",
      lib: {
        entry: path.join(source, "ui", "src", "code", "bench-window.tsx"),
        formats: ["iife"],
        name: "VelmorHighlightBench",
        fileName: () => "bench.js",
      },
    },
  });
  return readFile(path.join(outDir, "bench.js"), "utf8");
}

const outDir = await mkdtemp(path.join(os.tmpdir(), "velmor-bench-highlight-"));
let app;
try {
  const bundle = await buildBundle(outDir);
  app = await startApp();
  await app.waitForPage();
  await app.command("POST", "/timeouts", { script: 300000 });
  const results = new Map(cases.map((entry) => [entry.what, []]));
  for (let run = 0; run <= runs; run++) {
    // The page is loaded afresh for each run, so every run starts its own workers.
    await app.execute("location.reload();");
    await app.waitForPage();
    const worker = await highlightWorkerAddress(app);
    if (!worker) throw new Error("the app's highlighting worker script was not found");
    await app.execute("window.__velmorBenchWorkerUrl = arguments[0];", [worker]);
    // A worker that fails leaves the highlighting to the page: such a run is not a figure of the workers.
    await app.execute(`window.__benchErrors = [];
      const error = console.error.bind(console);
      console.error = (...args) => { window.__benchErrors.push(args.map(String).join(" ")); error(...args); };`);
    await app.execute(bundle);
    for (const entry of cases) {
      const figures = await app.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__velmorHighlightBench.measure(arguments[0], arguments[1]).then(done, (error) => done({ error: String(error) }));`,
        [entry.kind, entry.lines],
      );
      if (figures.error) throw new Error(`${entry.what}: ${figures.error}`);
      const errors = await app.execute("return window.__benchErrors;");
      if (errors.length > 0) throw new Error(`${entry.what}: ${errors.join("; ")}`);
      // The first run only warms the page's caches (fonts, compiled scripts) and is not counted.
      if (run > 0) results.get(entry.what).push(figures);
      console.error(`${run === 0 ? "warm-up" : `run ${run}`}: ${entry.what}: ${JSON.stringify(figures)}`);
    }
  }
  const load = (await readFile("/proc/loadavg", "utf8")).split(" ")[0];
  console.log(`load average ${load}, ${runs} runs, medians:`);
  for (const [what, list] of results) {
    const pick = (key) => Math.round(median(list.map((figures) => figures[key])));
    console.log(
      `${what}: first rows ${pick("firstPaint")} ms, rows drawn ${pick("allRows")} ms, first rows coloured ${pick("highlighted")} ms, ` +
        `jump to the end until its last row is coloured ${pick("lastRow")} ms; ` +
        `longest frame gap ${pick("longestGap")} ms (worst run ${Math.round(Math.max(...list.map((figures) => figures.longestGap)))} ms), ` +
        `gaps over 50 ms ${pick("gapsOver50")}`,
    );
  }
} finally {
  await app?.close();
  await rm(outDir, { recursive: true, force: true });
}
