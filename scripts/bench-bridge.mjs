// The page bridge carrying large texts: the shell's Markdown command called from the app's page in
// the real window, against `marked` converting the same text in Node in the same run.
// - a 1.3 MB document (book-1300k.md): the call from the page until its answer is there, and
//   marked.parse of the same text;
// - a 16 KB answer whose HTML is about 20 KB (answer-16k.md): the call's round trip, timed over
//   batches of calls one after the other, since the page's clock counts whole milliseconds only.
// Prints the medians (and the 95th percentile of the short call's batches) and the ratio.
// Usage: VELMOR_BUILD_DIR=<build> node scripts/bench-bridge.mjs <markdown-input-folder> [runs]
import { readFile } from "node:fs/promises";
import path from "node:path";

import { marked } from "marked";

import { startApp } from "../e2e/lib/app.mjs";

const [folder, runsText = "7"] = process.argv.slice(2);
if (!folder) {
  console.error("usage: node scripts/bench-bridge.mjs <markdown-input-folder> [runs]");
  process.exit(2);
}
const runs = Number(runsText);
// The short call: batches of calls made one after the other, each batch's time divided by its size.
const batches = 40;
const batchSize = 10;
const long = await readFile(path.join(folder, "book-1300k.md"), "utf8");
const short = await readFile(path.join(folder, "answer-16k.md"), "utf8");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
const ms = (value) => `${value.toFixed(2)} ms`;

function timeMarked(text) {
  marked.parse(text);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    marked.parse(text);
    times.push(performance.now() - start);
  }
  return times;
}

const app = await startApp();
try {
  await app.waitForPage();
  // Both texts are handed to the page once; each call then goes page → shell → page.
  const page = await app.executeAsync(
    `
    const done = arguments[arguments.length - 1];
    const [long, short, runs, batches, batchSize] = arguments;
    const core = window.__FRAMEWORK__.core;
    const call = (markdown) => core.invoke("parse_markdown_command", { markdown });
    (async () => {
      const timed = async (text, count, size) => {
        await call(text);
        const times = [];
        let html = "";
        for (let i = 0; i < count; i++) {
          const start = performance.now();
          for (let j = 0; j < size; j++) html = await call(text);
          times.push((performance.now() - start) / size);
        }
        return { times, htmlLength: html.length };
      };
      return { long: await timed(long, runs, 1), short: await timed(short, batches, batchSize) };
    })().then(done, (error) => done({ error: String(error) }));`,
    [long, short, runs, batches, batchSize],
  );
  if (page.error) throw new Error(page.error);
  const markedLong = timeMarked(long);
  const markedShort = timeMarked(short);

  const bridgeLong = median(page.long.times);
  const nodeLong = median(markedLong);
  console.log(`load average ${(await readFile("/proc/loadavg", "utf8")).split(" ").slice(0, 3).join(" ")}`);
  console.log(
    `${(long.length / 1024 / 1024).toFixed(2)} MB text (${(page.long.htmlLength / 1024 / 1024).toFixed(2)} MB HTML): ` +
      `from the page ${ms(bridgeLong)} (runs ${page.long.times.map((t) => t.toFixed(1)).join(", ")}), ` +
      `marked ${ms(nodeLong)} (runs ${markedLong.map((t) => t.toFixed(1)).join(", ")}): ` +
      `${(nodeLong / bridgeLong).toFixed(1)}× faster than marked (aim: 5×)`,
  );
  console.log(
    `${(short.length / 1024).toFixed(1)} KB text, ${(page.short.htmlLength / 1024).toFixed(1)} KB answer: round trip ` +
      `median ${ms(median(page.short.times))}, p95 ${ms(percentile(page.short.times, 0.95))} over ${batches} batches ` +
      `of ${batchSize} calls ` +
      `(aim: under 2 ms); marked ${ms(median(markedShort))}`,
  );
} finally {
  await app.close();
}
