// The workspace around a session in the real window against the engine stand-in: files opened from
// the sidebar's tree and from the palette become tabs of the side panel, the page and the open file
// fill their places (with the terminal closed and open), an open file keeps its place through a tab
// switch, the panel is resized, a large file asks
// first (once), names holding "#" or quotes open, a skill made from the prompt is offered there at once, and
// a session's changes show in the tree's changes tab and in the review, in light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, truncate, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { driver, elementKey, keys } from "./lib/driver.mjs";
import { engineClient, readyEngine } from "./lib/engine.mjs";

const editor = '[data-component="prompt-input"]';
const tree = '#sidebar-file-tree-slot [data-component="session-file-tree"]';
const row = (file) => `${tree} [data-slot="file-tree-row"][data-path="${file}"]`;
const panel = "#review-panel";

let home;
let project;
let app;
let server;
let sessionID;

// A wait that fails leaves a picture of the window behind.
async function wait(check, options) {
  try {
    await app.waitFor(check, options);
  } catch (error) {
    await app
      .screenshot(`workspace-failed-${options.what.replace(/[^a-z0-9]+/gi, "-").slice(0, 40)}`)
      .catch(() => undefined);
    throw error;
  }
}

const {
  present,
  textOf,
  waitPresent,
  element,
  click,
  pointer,
  typeInto,
  press,
  shot: settledScreenshot,
  openPickedProject,
} = driver(() => app);
// The code view draws its rows into the shadow root of its container.
const codeText = (selector) =>
  app.execute(
    "const host = document.querySelector(arguments[0])?.querySelector('diffs-container'); return host?.shadowRoot?.textContent ?? '';",
    [selector],
  );

const engine = engineClient(() => ({ server, directory: project }));

const sessionFromUrl = async () => /\/session\/(ses_[^/?#]+)/.exec(await app.url())?.[1];

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-workspace-"));
  project = path.join(home, "projects", "workspace");
  await mkdir(path.join(project, "src", "util"), { recursive: true });
  await writeFile(path.join(project, "README.md"), "# workspace\n\nA project to look around in.\n");
  await writeFile(path.join(project, "notes.txt"), "original\n");
  const long = Array.from(
    { length: 200 },
    (_, index) => `export const value${index} = "${"x".repeat(index % 7 === 0 ? 180 : 20)}"; // line ${index + 1}`,
  );
  await writeFile(path.join(project, "src", "app.ts"), `${long.join("\n")}\n`);
  await writeFile(
    path.join(project, "src", "util", "deep-helper.ts"),
    "export function deepHelper() {\n  return 42;\n}\n",
  );
  await writeFile(path.join(project, "hash#name.txt"), "a name that reads like a link\n");
  await writeFile(path.join(project, 'say "hi".txt'), "a name in quotes\n");
  await writeFile(path.join(project, "big.log"), "");
  await truncate(path.join(project, "big.log"), 11 * 1024 * 1024);
  const xdg = await xdgFolders(home);
  app = await startApp({ env: { HOME: home, ...xdg, VELMOR_DIALOG_PICK: project } });
  await app.waitForPage();
  server = await readyEngine(app);
  await waitPresent('[data-action="open-project"]', "the home page", 60000);
  await openPickedProject();
  await waitPresent(editor, "the prompt editor", 60000);
});

after(async () => {
  await app?.close();
  await rm(home, { recursive: true, force: true });
});

test("a file clicked in the sidebar's tree opens as a tab of the side panel", async () => {
  try {
    await waitPresent(row("README.md"), "the tree's top level");
  } catch (error) {
    await app.screenshot("workspace-tree-missing");
    throw error;
  }
  assert.ok(await present(`${panel}[aria-label]`), "the side panel is shown");
  await click(row("src"));
  await waitPresent(row("src/util"), "the src folder opened");
  await click(row("src/app.ts"));
  const body = `${panel} [data-component="file-tab-body"][data-path="src/app.ts"]`;
  await wait(async () => (await codeText(body)).includes("line 200"), { what: "src/app.ts in the code view" });
  assert.ok(
    await present(`${panel} [data-slot="sortable-tab"][data-tab="file://src/app.ts"]`),
    "the tab of src/app.ts",
  );
  assert.ok(await present(`${row("src/app.ts")}`), "the row stays in the tree");
});

test("a file added on disk shows in its open folder, and unchanged folders come back without a listing", async () => {
  // Every listing the page asks for, with its folder and the answer's status.
  await app.execute(`
    const http = window.__FRAMEWORK__.http;
    const original = http.fetch;
    window.__listings = [];
    http.fetch = async (input, init) => {
      const url = new URL(typeof input === "string" ? input : input.url);
      const response = await original(input, init);
      if (url.pathname === "/file") window.__listings.push({ path: url.searchParams.get("path"), status: response.status });
      return response;
    };`);
  await writeFile(path.join(project, "src", "added-on-disk.ts"), "export const added = true;\n");
  await waitPresent(row("src/added-on-disk.ts"), "the added file in the open src folder");
  const fullListings = (await app.execute("return window.__listings;"))
    .filter((ask) => ask.status === 200)
    .map((ask) => ask.path);
  assert.ok(fullListings.includes("src"), `src was listed again: ${JSON.stringify(fullListings)}`);
  assert.deepEqual(
    fullListings.filter((folder) => folder !== "src"),
    [],
    "no other folder was listed in full",
  );
  // Once the change has settled, the periodic check of src is answered without a listing.
  await wait(() => app.execute("return window.__listings.some((ask) => ask.path === 'src' && ask.status === 304);"), {
    timeout: 60000,
    what: "an unchanged answer for src",
  });
  assert.ok(await present(row("src/added-on-disk.ts")), "the row stays");
});

// The computed transform of every element `selector` finds.
const restingTransforms = (selector) =>
  app.execute(
    "return [...document.querySelectorAll(arguments[0])].map((element) => getComputedStyle(element).transform);",
    [selector],
  );

test("a file chosen in the palette opens as the active tab", async () => {
  await app.execute("document.activeElement?.blur();");
  await press(keys.control, "p");
  const palette = '[data-component="dialog-select-file"]';
  await waitPresent(palette, "the palette");
  // Without a query it suggests commands, then the open files.
  await waitPresent(`${palette} [data-slot="palette-command"]`, "suggested commands");
  await waitPresent(
    `${palette} [data-slot="palette-file"][data-path="src/app.ts"]`,
    "the open file among recent files",
  );
  await typeInto(`${palette} [data-slot="list-search-input"]`, "deephelp");
  await waitPresent(`${palette} [data-slot="palette-file"][data-path="src/util/deep-helper.ts"]`, "the search result");
  await wait(
    () =>
      app.execute(
        `return document.querySelector('${palette} [data-slot="list-item"][data-active]')?.dataset.key === 'file:src/util/deep-helper.ts';`,
      ),
    { what: "the found file active" },
  );
  await press(keys.enter);
  await wait(async () => !(await present(palette)), { what: "the palette to close" });
  const body = `${panel} [data-component="file-tab-body"][data-path="src/util/deep-helper.ts"]`;
  await wait(async () => (await codeText(body)).includes("return 42"), { what: "the chosen file's text" });
  const tabs = await app.execute(
    `return [...document.querySelectorAll('${panel} [data-slot="sortable-tab"]')].map((tab) => tab.dataset.tab);`,
  );
  assert.deepEqual(tabs, ["file://src/app.ts", "file://src/util/deep-helper.ts"]);
  // A tab at rest has no transform: a 3D one of no effect made every tab a compositing layer of its own.
  assert.deepEqual(await restingTransforms(`${panel} [data-slot="sortable-tab"]`), ["none", "none"]);
  await settledScreenshot("workspace-tabs-light");
});

// Where the session page and its parts are, in whole pixels; `area` is the inside of the main area
// (its left border drawn beside a closed sidebar left out).
const pageLayout = () =>
  app.execute(`
    const box = (selector) => {
      const r = document.querySelector(selector)?.getBoundingClientRect();
      return r && { left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom) };
    };
    const main = document.querySelector('[data-component="main-area"]');
    const outer = main.getBoundingClientRect();
    const left = Math.round(outer.left + main.clientLeft);
    const top = Math.round(outer.top + main.clientTop);
    const file = document.querySelector('${panel} [data-component="file-tab-body"]');
    return {
      area: { left, top, right: left + main.clientWidth, bottom: top + main.clientHeight },
      nav: box('[data-component="sidebar-nav-desktop"]'),
      page: box('[data-component="session-page"]'),
      body: box('[data-slot="session-body"]'),
      column: box('[data-slot="session-column"]'),
      dock: box('[data-component="prompt-dock"]'),
      panel: box('${panel}'),
      bar: box('${panel} [data-slot="file-tabs-bar"]'),
      file: box('${panel} [data-component="file-tab-body"]'),
      terminal: box('#terminal-panel'),
      fileScroll: file && { height: file.scrollHeight, shown: file.clientHeight },
    };`);

test("the session page fills the main area, and the conversation and the open file fill the rows beside each other", async () => {
  await click(`${panel} [data-slot="sortable-tab"][data-tab="file://src/app.ts"] [data-slot="tabs-trigger"]`);
  const body = `${panel} [data-component="file-tab-body"][data-path="src/app.ts"]`;
  await wait(async () => (await codeText(body)).includes("line 200"), { what: "src/app.ts shown again" });
  for (const { terminal } of [{ terminal: false }, { terminal: true }]) {
    const where = terminal ? "with the terminal open" : "with the terminal closed";
    if (terminal) {
      await app.execute("document.activeElement?.blur();");
      await press(keys.control, "`");
      await waitPresent("#terminal-panel[role=region]", "the terminal panel");
      assert.deepEqual(
        await restingTransforms("#terminal-panel [data-component=terminal-tab]"),
        ["none"],
        "the terminal's tab at rest",
      );
    }
    const at = await pageLayout();
    assert.deepEqual(at.page, at.area, `the page covers the main area and no more ${where}`);
    assert.ok(at.nav.right <= at.page.left, `the sidebar stays uncovered ${where}: ${JSON.stringify(at)}`);
    assert.equal(at.body.top, at.page.top, where);
    assert.equal(
      at.body.bottom,
      terminal ? at.terminal.top : at.page.bottom,
      `the rows end at the terminal or the page's foot ${where}`,
    );
    assert.equal(!!at.terminal, terminal, where);
    for (const part of ["column", "panel"]) {
      assert.deepEqual(
        [at[part].top, at[part].bottom],
        [at.body.top, at.body.bottom],
        `the ${part} fills the rows' height ${where}`,
      );
    }
    assert.equal(at.column.right, at.panel.left, `the panel begins where the conversation ends ${where}`);
    assert.equal(at.dock.bottom, at.column.bottom, `the prompt sits at the conversation's foot ${where}`);
    assert.deepEqual(
      [at.file.top, at.file.bottom, at.file.left, at.file.right],
      [at.bar.bottom, at.panel.bottom, at.bar.left, at.bar.right],
      `the file fills the panel below its tabs ${where}`,
    );
    assert.ok(
      at.fileScroll.height > at.fileScroll.shown && at.fileScroll.shown > 100,
      `the file's text overflows its view ${where}: ${JSON.stringify(at.fileScroll)}`,
    );
    // The file's view scrolls to its end, and back.
    const scrolled = await app.execute(
      `const view = document.querySelector('${body}'); view.scrollTop = view.scrollHeight; return view.scrollTop;`,
    );
    assert.ok(
      Math.abs(scrolled - (at.fileScroll.height - at.fileScroll.shown)) <= 1,
      `the file scrolls to its end ${where}: ${scrolled}`,
    );
    await app.execute(`document.querySelector('${body}').scrollTop = 0;`);
  }
  await app.execute("document.activeElement?.blur();");
  await press(keys.control, "`");
  await wait(async () => !(await present("#terminal-panel")), { what: "the terminal panel to close" });
});

test("a file drawn whole keeps its place through a switch to another tab and back", async () => {
  const body = `${panel} [data-component="file-tab-body"][data-path="src/app.ts"]`;
  const tab = (file) => `${panel} [data-slot="sortable-tab"][data-tab="file://${file}"] [data-slot="tabs-trigger"]`;
  // The view's scroll position and the line of the row at its top edge.
  const place = () =>
    app.execute(
      `const view = document.querySelector(arguments[0]);
      const shadow = view?.querySelector('diffs-container')?.shadowRoot;
      if (!view || !shadow) return null;
      const top = view.getBoundingClientRect().top;
      const row = [...shadow.querySelectorAll('[data-content] [data-line]')].find((line) => {
        const box = line.getBoundingClientRect();
        return box.top <= top && box.bottom > top;
      });
      return { scrollTop: view.scrollTop, line: row?.dataset.line ?? null };`,
      [body],
    );
  await wait(async () => (await codeText(body)).includes("line 200"), { what: "src/app.ts shown" });
  await app.execute(`document.querySelector('${body}').scrollTop = 2400;`);
  // The position is kept at the next frame.
  await app.executeAsync("requestAnimationFrame(() => requestAnimationFrame(arguments[arguments.length - 1]));");
  const before = await place();
  assert.equal(before.scrollTop, 2400);
  assert.ok(Number(before.line) > 50, `a row far down the file is at the top: ${JSON.stringify(before)}`);

  await click(tab("src/util/deep-helper.ts"));
  const other = `${panel} [data-component="file-tab-body"][data-path="src/util/deep-helper.ts"]`;
  await wait(async () => (await codeText(other)).includes("return 42"), { what: "the other file shown" });
  await click(tab("src/app.ts"));
  await wait(async () => (await codeText(body)).includes("line 200"), { what: "src/app.ts shown again" });
  await wait(async () => (await place())?.scrollTop === 2400, { what: "src/app.ts back at its place" });
  assert.deepEqual(await place(), before, "the same row at the top of the view");
});

test("the side panel is resized by dragging the conversation's edge", async () => {
  const width = () =>
    app.execute(
      "return Math.round(document.querySelector('[data-slot=\"session-column\"]').getBoundingClientRect().width);",
    );
  const before = await width();
  const handle = await element(".session-resize");
  await pointer([
    { type: "pointerMove", origin: { [elementKey]: handle }, x: 0, y: 0 },
    { type: "pointerDown", button: 0 },
    { type: "pointerMove", origin: "pointer", x: 80, y: 0, duration: 100 },
    { type: "pointerMove", origin: "pointer", x: 70, y: 0, duration: 100 },
    { type: "pointerUp", button: 0 },
  ]);
  await wait(async () => Math.abs((await width()) - (before + 150)) <= 2, {
    what: `the column ${before + 150} px wide`,
  });
  const panelWidth = await app.execute(
    `return Math.round(document.querySelector('${panel}').getBoundingClientRect().width);`,
  );
  assert.ok(panelWidth > 200, `the panel keeps the rest of the row (${panelWidth} px)`);
});

test("a file over 10 MB asks before it opens, once however often it is clicked", async () => {
  const notice = '[data-component="toast"]';
  await click(row("big.log"));
  await wait(async () => (await textOf(notice)).includes("文件较大（11.0 MB）"), { what: "the large-file notice" });
  assert.ok(
    !(await present(`${panel} [data-slot="sortable-tab"][data-tab="file://big.log"]`)),
    "no tab before the answer",
  );
  // Clicked again while it asks: the file's question is asked anew, in place of the first.
  await app.execute("document.querySelector(arguments[0]).dataset.first = '';", [notice]);
  await click(row("big.log"));
  await wait(
    () =>
      app.execute("return [...document.querySelectorAll(arguments[0])].some((toast) => !('first' in toast.dataset));", [
        notice,
      ]),
    {
      what: "the question asked anew",
    },
  );
  await wait(async () => !(await present(`${notice}[data-first]`)), { what: "the first question gone" });
  assert.equal(
    await app.execute("return document.querySelectorAll(arguments[0]).length;", [notice]),
    1,
    "one question for the file",
  );
  await app.execute(
    `[...document.querySelectorAll('[data-slot="toast-action"]')].find((button) => button.textContent === '取消').click();`,
  );
  await wait(async () => !(await present('[data-component="toast"]')), { what: "the notice to close" });
});

test('files whose names hold "#" or a double quote open from the tree', async () => {
  for (const [name, text] of [
    ["hash#name.txt", "a name that reads like a link"],
    ['say "hi".txt', "a name in quotes"],
  ]) {
    const quoted = name.replaceAll('"', '\\"');
    await click(row(quoted));
    const body = `${panel} [data-component="file-tab-body"][data-path="${quoted}"]`;
    await wait(async () => (await codeText(body)).includes(text), { what: `${name} in the code view` });
    assert.ok(
      await present(
        `${panel} [data-slot="sortable-tab"][data-tab="file://${quoted}"] [role="tab"][aria-selected="true"]`,
      ),
      `the tab of ${name}, selected`,
    );
    assert.ok(!(await present('[data-component="toast"]')), "no failure shown");
  }
});

test("a skill made with Create skill is offered in the prompt's skills list at once", async () => {
  const popover = '[data-component="prompt-popover"]';
  await click('[data-action="skills"]');
  await click(`${popover} [data-action="skill-create"]`);
  await typeInto('input[data-field="skill-name"]', "tidy-notes");
  await click('[data-component="dialog-create-skill"] [data-action="skill-create"]');
  await wait(async () => !(await present('[data-component="dialog-create-skill"]')), { what: "the dialog to close" });
  await click('[data-action="skills"]');
  await wait(() => present(`${popover} [data-slash-id="custom.tidy-notes"]`), {
    what: "tidy-notes in the skills list",
  });
  await settledScreenshot("workspace-skill-created");
  await press(keys.escape);
  await wait(async () => !(await present(popover)), { what: "the skills list to close" });
});

test("a session's changes show in the tree's changes tab and in the review", async () => {
  await typeInto(editor, "write notes.txt: changed");
  await press(keys.enter);
  await wait(sessionFromUrl, { what: "the created session's route" });
  sessionID = await sessionFromUrl();
  const allow = '[data-component="permission-prompt"] [data-slot="permission-actions"] [data-variant="primary"]';
  await waitPresent(allow, "the write permission");
  await click(allow);
  await wait(
    async () => (await engine("GET", `/session/${sessionID}/diff`)).some((entry) => entry.file === "notes.txt"),
    {
      timeout: 60000,
      what: "the change at the engine",
    },
  );
  await waitPresent(editor, "the prompt editor after the write");
  await typeInto(editor, "run `printf 'new\\n' > added.txt`");
  await press(keys.enter);
  await waitPresent(allow, "the command's permission");
  await click(allow);
  await wait(
    async () => (await engine("GET", `/session/${sessionID}/diff`)).some((entry) => entry.file === "added.txt"),
    { timeout: 60000, what: "the command's new file at the engine" },
  );
  await wait(
    () =>
      app.execute(
        `return [...document.querySelectorAll('${tree} [data-slot="tabs-trigger"]')].some((tab) => /Change/.test(tab.textContent));`,
      ),
    { timeout: 60000, what: "the changes tab of the tree" },
  );
  // The tree's letters come from the page's diffs: with both marked, the review opens on both files.
  await wait(async () => (await textOf(`${row("added.txt")} [data-slot="file-tree-letter"]`)) === "A", {
    timeout: 60000,
    what: "added.txt marked in the tree",
  });
  await app.execute(
    `[...document.querySelectorAll('${tree} [data-slot="tabs-trigger"]')].find((tab) => /Change/.test(tab.textContent)).click();`,
  );
  await waitPresent(`${row("notes.txt")} [data-slot="file-tree-letter"]`, "notes.txt marked in the changes tab");
  assert.equal(await textOf(`${row("notes.txt")} [data-slot="file-tree-letter"]`), "M");
  assert.ok(!(await present(row("README.md"))), "the changes tab shows only changed files");
  await waitPresent(`${panel} [data-component="session-review"]`, "the review in the side panel");
  await wait(async () => (await textOf(`${panel} [data-component="session-review"]`)).includes("notes.txt"), {
    what: "notes.txt in the review",
  });
  const expanded = () =>
    app.execute(
      `return [...document.querySelectorAll('${panel} [data-slot="session-review-accordion-item"]')]
        .filter((item) => item.hasAttribute("data-expanded")).map((item) => item.dataset.file).sort();`,
    );
  await wait(async () => (await expanded()).length === 2, { what: "both changed files open in the review" });
  // Focusing one file from the changes tab keeps the other entries the review showed open.
  await click(row("notes.txt"));
  await wait(
    () =>
      app.execute(`return document.querySelector('${panel} [data-file="notes.txt"]')?.hasAttribute("data-selected");`),
    { what: "notes.txt focused in the review" },
  );
  assert.deepEqual(await expanded(), ["added.txt", "notes.txt"]);
  await settledScreenshot("workspace-review-light");

  await app.execute("localStorage.setItem('velmor-color-scheme', 'dark'); location.reload();");
  await app.waitForPage();
  await wait(() => app.execute("return document.documentElement.dataset.colorScheme === 'dark';"), {
    what: "the dark scheme",
  });
  await waitPresent(`${panel} [data-component="session-review"]`, "the review after the reload");
  await waitPresent(row("notes.txt"), "the changes tab after the reload");
  await settledScreenshot("workspace-review-dark");

  // Opening a file from the palette (through the header's search box) brings the tree back to all
  // files and shows the file's tab.
  await click(".session-search");
  await typeInto('[data-component="dialog-select-file"] [data-slot="list-search-input"]', "app.ts");
  await waitPresent(
    '[data-component="dialog-select-file"] [data-slot="palette-file"][data-path="src/app.ts"]',
    "src/app.ts found",
  );
  await click('[data-component="dialog-select-file"] [data-slot="list-item"][data-key="file:src/app.ts"]');
  await waitPresent(row("README.md"), "all files in the tree again");
  await wait(
    async () =>
      (await codeText(`${panel} [data-component="file-tab-body"][data-path="src/app.ts"]`)).includes("line 200"),
    {
      what: "src/app.ts shown",
    },
  );
  await settledScreenshot("workspace-tabs-dark");

  // Reloaded on all files, with a file's tab in the panel instead of the review, the tree still marks
  // the files the session changed.
  await app.execute("location.reload();");
  await app.waitForPage();
  await waitPresent(
    `${panel} [data-component="file-tab-body"][data-path="src/app.ts"]`,
    "the file's tab after the reload",
  );
  await wait(
    async () =>
      (await present(row("notes.txt"))) && (await textOf(`${row("notes.txt")} [data-slot="file-tree-letter"]`)) === "M",
    {
      timeout: 60000,
      what: "notes.txt marked among all files after the reload",
    },
  );
  assert.equal(await textOf(`${row("added.txt")} [data-slot="file-tree-letter"]`), "A");
});

test("in Arabic the tree indents and points its chevrons from the right", async () => {
  // Where a row's chevron or icon and its name sit, measured from the tree's own start edge.
  const place = (file) =>
    app.execute(
      `const row = document.querySelector(arguments[0]);
      const tree = row.closest('[data-component="file-tree"]').getBoundingClientRect();
      const name = row.querySelector('[data-slot="file-tree-name"]').getBoundingClientRect();
      const mark = row.querySelector('.file-tree-chevron, [data-slot="file-tree-icon"]').getBoundingClientRect();
      const rtl = getComputedStyle(row).direction === "rtl";
      const chevron = row.querySelector('.file-tree-chevron');
      return {
        rtl,
        name: Math.round(rtl ? tree.right - name.right : name.left - tree.left),
        mark: Math.round(rtl ? tree.right - mark.right : mark.left - tree.left),
        flipped: !!chevron && new DOMMatrix(getComputedStyle(chevron).transform).a < 0,
      };`,
      [row(file)],
    );
  // The reload before left the tree with its folders closed.
  await waitPresent(row("src"), "the tree's top level");
  if (!(await present(row("src/util")))) await click(row("src"));
  await waitPresent(row("src/util"), "the open src folder");
  const before = { folder: await place("src"), nested: await place("src/util") };
  assert.equal(before.folder.rtl, false);
  assert.ok(before.nested.name > before.folder.name, `a nested row indents: ${JSON.stringify(before)}`);
  assert.equal(before.nested.flipped, false, "left to right the closed folder's chevron points right");

  await app.execute("document.activeElement?.blur();");
  await press(keys.control, keys.shift, "p");
  const input = '[data-component="command-palette"] input, [data-component="dialog-select-file"] input';
  await waitPresent(input, "the command palette");
  await typeInto(input, "العربية");
  await waitPresent('[data-command="language.set.ar"]', "the Arabic command");
  await app.execute(
    `document.querySelector('[data-command="language.set.ar"]').closest('[data-slot="list-item"]').click();`,
  );
  await wait(() => app.execute("return document.documentElement.dir === 'rtl';"), { what: "the Arabic language" });
  await waitPresent(row("src/util"), "the tree in Arabic");
  const after = { folder: await place("src"), nested: await place("src/util"), file: await place("src/app.ts") };
  assert.equal(after.folder.rtl, true);
  // The same indents as left to right, measured from the right edge.
  assert.equal(after.folder.name, before.folder.name, `the top-level folder from the right: ${JSON.stringify(after)}`);
  assert.equal(after.nested.name, before.nested.name, `the nested folder from the right: ${JSON.stringify(after)}`);
  assert.ok(
    after.nested.mark < after.nested.name && after.file.mark < after.file.name,
    "chevron and icon come before the name, at the right",
  );
  assert.equal(after.nested.flipped, true, "right to left the closed folder's chevron points left");
  await settledScreenshot("workspace-tree-rtl");
});
