// A long file in a tab of the side panel, in the real window: the code view draws only the rows
// around the screen, and what readers rely on still holds there: rows follow scrolling, lines picked
// by dragging over their numbers stay selected, and the tab keeps its place when another tab was
// shown and after a reload into the dark scheme.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { driver } from "./lib/driver.mjs";
import { readyEngine } from "./lib/engine.mjs";

const LINES = 3000;
const tree = '#sidebar-file-tree-slot [data-component="session-file-tree"]';
const row = (file) => `${tree} [data-slot="file-tree-row"][data-path="${file}"]`;
const panel = "#review-panel";
const body = (file) => `${panel} [data-component="file-tab-body"][data-path="${file}"]`;
const tab = (file) => `${panel} [data-slot="sortable-tab"][data-tab="file://${file}"]`;

let home;
let project;
let app;

const { present, waitPresent, click, pointer, shot, openPickedProject } = driver(() => app);

// A wait that fails leaves a picture of the window behind.
async function wait(check, what, timeout = 20000) {
  try {
    await app.waitFor(check, { what, timeout });
  } catch (error) {
    await app.screenshot(`long-code-failed-${what.replace(/[^a-z0-9]+/gi, "-").slice(0, 40)}`).catch(() => undefined);
    throw error;
  }
}

/** The line numbers of the rows in a tab's code view that match `query` (in the view's shadow root). */
const rowLines = (file, query = "[data-line]") =>
  app.execute(
    `const shadow = document.querySelector(arguments[0])?.querySelector("diffs-container")?.shadowRoot;
     return shadow ? [...shadow.querySelectorAll(arguments[1])].map((row) => Number(row.getAttribute("data-line"))) : [];`,
    [body(file), query],
  );
const scrollTop = (file) => app.execute("return document.querySelector(arguments[0])?.scrollTop ?? -1;", [body(file)]);
const numberCell = (file, line) =>
  app.execute(
    `const shadow = document.querySelector(arguments[0]).querySelector("diffs-container").shadowRoot;
     const rect = shadow.querySelector('[data-column-number="' + arguments[1] + '"]').getBoundingClientRect();
     return { x: Math.round(rect.x + rect.width / 2), y: Math.round(rect.y + rect.height / 2) };`,
    [body(file), line],
  );
const selected = [1510, 1511, 1512, 1513, 1514];

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-long-code-"));
  project = path.join(home, "projects", "long-code");
  await mkdir(project, { recursive: true });
  const lines = Array.from(
    { length: LINES },
    (_, index) => `export const value${index} = ${index}; // line ${index + 1}`,
  );
  await writeFile(path.join(project, "long.ts"), `${lines.join("\n")}\n`);
  await writeFile(path.join(project, "short.ts"), "export const short = 1;\n");
  const xdg = await xdgFolders(home);
  app = await startApp({ env: { HOME: home, ...xdg, VELMOR_DIALOG_PICK: project } });
  await app.waitForPage();
  await readyEngine(app);
  await waitPresent('[data-action="open-project"]', "the home page", 60000);
  await openPickedProject();
  await waitPresent(row("long.ts"), "the project's files", 60000);
});

after(async () => {
  await app?.close();
  await rm(home, { recursive: true, force: true });
});

test("a long file draws the rows around the screen, and they follow scrolling", async () => {
  await click(row("long.ts"));
  await wait(async () => (await rowLines("long.ts")).includes(1), "the first rows of long.ts");
  const first = await rowLines("long.ts");
  assert.ok(first.length < LINES / 4, `only rows near the screen are drawn (${first.length} of ${LINES})`);
  // The rest of the file is space of the rows' height, so the scroll bar spans the whole file.
  const height = await app.execute("return document.querySelector(arguments[0]).scrollHeight;", [body("long.ts")]);
  assert.ok(height >= LINES * 24 * 0.95, `the view is as tall as every row (${height}px)`);
  await app.execute("document.querySelector(arguments[0]).scrollTop = 36000;", [body("long.ts")]);
  await wait(async () => (await rowLines("long.ts")).includes(1520), "the rows around line 1500");
  assert.ok(!(await rowLines("long.ts")).includes(1), "the first rows left with the window");
});

test("lines picked by dragging over their numbers stay selected through a tab switch and a dark reload", async () => {
  const from = await numberCell("long.ts", 1510);
  const to = await numberCell("long.ts", 1514);
  await pointer(
    [
      { type: "pointerMove", x: from.x, y: from.y },
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", x: to.x, y: to.y, duration: 200 },
      { type: "pointerUp", button: 0 },
    ],
    { release: false },
  );
  await wait(
    async () => (await rowLines("long.ts", "[data-line][data-selected-line]")).length === selected.length,
    "lines 1510 to 1514 selected",
  );
  assert.deepEqual(await rowLines("long.ts", "[data-line][data-selected-line]"), selected);
  await shot("long-code-light");

  await click(row("short.ts"));
  await wait(async () => (await rowLines("short.ts")).includes(1), "short.ts shown");
  await click(tab("long.ts"));
  await wait(async () => (await scrollTop("long.ts")) === 36000, "long.ts back at its place");
  await wait(async () => (await rowLines("long.ts")).includes(1520), "the rows at its place drawn again");
  assert.deepEqual(await rowLines("long.ts", "[data-line][data-selected-line]"), selected);

  await app.execute("localStorage.setItem('velmor-color-scheme', 'dark'); location.reload();");
  await app.waitForPage();
  await wait(() => app.execute("return document.documentElement.dataset.colorScheme === 'dark';"), "the dark scheme");
  await wait(
    async () => (await rowLines("long.ts")).includes(1520) && (await scrollTop("long.ts")) === 36000,
    "long.ts at its place after the reload",
    60000,
  );
  await wait(
    async () => (await rowLines("long.ts", "[data-line][data-selected-line]")).length === selected.length,
    "the selection after the reload",
  );
  assert.equal(
    await app.execute(
      `return document.querySelector(arguments[0]).querySelector("diffs-container").getAttribute("data-color-scheme");`,
      [body("long.ts")],
    ),
    "dark",
    "the view follows the dark scheme",
  );
  await shot("long-code-dark");
});
