// Rich content in the real window against the engine stand-in and its scripted model: an answer with
// math, a table and highlighted code; an edit whose diff is highlighted by the viewer
// library's module workers served from the app's own scheme; the session's review panel in split
// style with a line comment made by selecting rows; a shell call's output box, which scrolls
// sideways only for a line wider than it. Light and dark screenshots land in
// <build>/e2e-shots/ for a person to look at.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { driver } from "./lib/driver.mjs";
import { engineClient, openSessionPage, startAppOnProject, startScriptedModel } from "./lib/engine.mjs";
import { highlightWorkerAddress } from "./lib/page-assets.mjs";

const answer = [
  "## Results",
  "",
  "The energy is $E = mc^2$, and over the unit interval:",
  "",
  "$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$",
  "",
  "| Method | Time | Memory |",
  "|---|---:|---|",
  "| fast | 12 ms | 4 MB |",
  "| slow | 90 ms | 1 MB |",
  "",
  "```ts",
  "export function area(radius: number): number {",
  "  // the circle's area",
  '  return Math.PI * radius ** 2; // "pi r squared"',
  "}",
  "```",
].join("\n");

// A table with more to say than the column has room for, and a row holding a file name that cannot
// wrap at all.
const longName = "QuarterlyRevenueByStoreAndSegmentForEveryRegionWithTheNotesOfEachManager.xlsx";
const regionsTable = [
  "| Region | Q1 revenue | Q2 revenue | Q3 revenue | Q4 revenue | Change | Notes about the region |",
  "|:--|--:|--:|--:|--:|:-:|:--|",
  "| North | 1,234,567 | 1,345,678 | 1,456,789 | 1,567,890 | +9.0% | Strong growth in the retail segment, led by the new stores that opened this spring |",
  "| South | 987,654 | 876,543 | 765,432 | 654,321 | -11.2% | Weather |",
  `| West | 1 | 2 | 3 | 4 | +1.0% | ${longName} |`,
].join("\n");

const originalSource = [
  "export function area(radius: number): number {",
  "  return 3.14 * radius * radius;",
  "}",
  "",
  "export function perimeter(radius: number): number {",
  "  return 2 * 3.14 * radius;",
  "}",
  "",
].join("\n");
const oldString = "  return 3.14 * radius * radius;";
const newString = "  // the circle's area\n  return Math.PI * radius ** 2;";

let home;
let project;
let app;
let model;

const { present, element, click, hover, pointer, shot: settledScreenshot } = driver(() => app);

let server;
let sessionID;

const engine = engineClient(() => ({ server, directory: project }));

// Prompts go to the scripted model straight through the engine; the page shows them from its events.
async function send(text) {
  if (!sessionID) {
    sessionID = (await engine("POST", "/session", {})).id;
    await openSessionPage(app, project, sessionID);
  }
  await engine("POST", `/session/${sessionID}/message`, {
    model: { providerID: "scripted", modelID: "test" },
    parts: [{ type: "text", text }],
  });
}

async function setScheme(scheme) {
  await app.execute(
    `const root = document.documentElement;
     root.setAttribute("data-color-scheme", arguments[0]);
     root.style.colorScheme = arguments[0];`,
    [scheme],
  );
}

/** Rows of a diff view inside the library's shadow root, as "side:line:text". */
const diffRows = (scope) =>
  app.execute(
    `const root = document.querySelector(arguments[0]);
     const shadow = root?.querySelector("diffs-container")?.shadowRoot;
     if (!shadow) return [];
     return [...shadow.querySelectorAll("[data-line]")].map((row) =>
       (row.closest("[data-code]")?.hasAttribute("data-deletions") ? "old" : "new") + ":" + row.getAttribute("data-line") + ":" + row.textContent);`,
    [scope],
  );

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-rich-"));
  project = path.join(home, "projects", "geometry");
  await mkdir(path.join(project, "src"), { recursive: true });
  await writeFile(path.join(project, "src", "geometry.ts"), originalSource);

  // The scripted model answers the first prompt in Markdown and the second with an edit.
  model = await startScriptedModel(
    home,
    [
      // In pieces over about half a second: the page converts the growing answer several times.
      { content: answer, chunk: 40, delay_ms: 50 },
      {
        tool_calls: [
          { name: "edit", arguments: { filePath: path.join(project, "src", "geometry.ts"), oldString, newString } },
        ],
      },
      { content: "Changed the area to use `Math.PI`." },
      { tool_calls: [{ name: "bash", arguments: { command: "ls -la", description: "List the project folder" } }] },
      { content: "The folder holds the sources." },
      { tool_calls: [{ name: "bash", arguments: { command: "seq -s - 1 200", description: "Print one long line" } }] },
      { content: "That line is long." },
      { content: regionsTable },
    ],
    { settings: { permission: { edit: "allow", bash: "allow" } } },
  );
  ({ app, server } = await startAppOnProject({ home, project }));
});

after(async () => {
  await app?.close();
  model?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

test("an answer with math, a table and highlighted code", async () => {
  await send("Summarise the geometry module");
  const markdown = '[data-component="markdown"]';
  // The engine answers the post once the whole answer is written, but the page draws the streamed
  // answer as it comes and may still be behind: a code block is highlighted while its last lines are
  // still to come. The answer is read once its block ends with the closing brace after the return
  // line (the return line ends one streamed piece, the brace comes in the last) and is drawn in full.
  const returnLine = 'return Math.PI * radius ** 2; // "pi r squared"';
  await app
    .waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll(arguments[0])].some(
             (code) => code.textContent.includes(arguments[1]) && !code.closest("[data-partial]"),
           );`,
          [`${markdown} pre.shiki`, `${returnLine}\n}`],
        ),
      { timeout: 60000, what: "the highlighted code block, complete" },
    )
    .catch(async (error) => {
      await app.screenshot("rich-content-answer-missing");
      const text = await app.execute(
        "return document.querySelector('.session-scroller')?.innerText?.slice(0, 2000) ?? document.body.innerText.slice(0, 2000);",
      );
      throw new Error(`${error.message}\n${text}`);
    });
  const shape = await app.execute(
    `
    const root = [...document.querySelectorAll(arguments[0])].find((node) => node.querySelector("table"));
    const code = root.querySelector("pre.shiki");
    const colours = new Set([...code.querySelectorAll("span[style]")].map((span) => getComputedStyle(span).color));
    return {
      inline: root.querySelectorAll(".katex").length - root.querySelectorAll(".katex-display").length,
      display: root.querySelectorAll(".katex-display").length,
      headers: [...root.querySelectorAll("th")].map((cell) => cell.textContent),
      // The display formula's "\\," is a thin space, not a comma; and the alignment of each column.
      thinSpace: !!root.querySelector(".katex-display .katex-html .mspace"),
      drawn: root.querySelector(".katex-display .katex-html")?.textContent,
      align: [...root.querySelectorAll("tbody tr:first-child td")].map((cell) => getComputedStyle(cell).textAlign),
      code: code.textContent,
      colours: colours.size,
      copy: !!root.querySelector('[data-component="markdown-code"] [data-slot="markdown-copy-button"]'),
    };`,
    [markdown],
  );
  assert.equal(shape.inline, 1);
  assert.equal(shape.display, 1);
  assert.deepEqual(shape.headers, ["Method", "Time", "Memory"]);
  assert.ok(shape.thinSpace && !shape.drawn.includes(","), shape.drawn);
  assert.deepEqual(shape.align, ["left", "right", "left"]);
  assert.ok(shape.code.includes(returnLine), shape.code);
  assert.ok(shape.colours >= 3, `several token colours, got ${shape.colours}`);
  await app.waitFor(() => present('[data-slot="markdown-copy-button"]'), { what: "the copy button" });
  // The answer as it was drawn while it streamed, where the blocks that came back unchanged kept
  // their HTML, is the answer drawn from its whole text once the page is loaded again, colours and
  // all. Under load the highlighter may stop colouring a line at its time limit; such a drawing is
  // marked partial until its code is highlighted again, so each is read once drawn in full.
  const rendered = `
    const root = [...document.querySelectorAll(arguments[0])].find((node) => node.querySelector("table"));
    if (!root || root.hasAttribute("data-partial") || !root.querySelector("pre.shiki")) return null;
    if (!root.querySelector('[data-slot="markdown-copy-button"]')) return null;
    return root.innerHTML;`;
  let streamed;
  await app.waitFor(async () => (streamed = await app.execute(rendered, [markdown])), {
    what: "the streamed answer drawn in full",
  });
  await openSessionPage(app, project, sessionID);
  let whole;
  await app.waitFor(async () => (whole = await app.execute(rendered, [markdown])), {
    what: "the answer drawn anew",
  });
  assert.equal(streamed, whole);
  for (const scheme of ["light", "dark"]) {
    await setScheme(scheme);
    await settledScreenshot(`rich-content-answer-${scheme}`);
  }
  await setScheme("light");
});

test("an edit's diff is highlighted by workers loaded from the app's scheme", async () => {
  await send("Use Math.PI for the area");
  // The session's review lists the changed file with its diff (the file tree's changes lead to it).
  const review = '[data-component="session-review"]';
  const card = `${review} [data-file="src/geometry.ts"] [data-component="diff"]`;
  await app
    .waitFor(
      async () => {
        if (await present(card)) return true;
        await app.execute(
          `[...document.querySelectorAll("button, [role=tab]")].find((node) => /^\\d+ Changes?$/.test(node.textContent.trim()))?.click();`,
        );
        await app.execute(
          `[...document.querySelectorAll("[data-path], [data-file]")].find((node) => /geometry\\.ts$/.test(node.getAttribute("data-path") ?? node.getAttribute("data-file") ?? ""))?.click();`,
        );
        return false;
      },
      { timeout: 60000, interval: 1000, what: "the changed file's diff in the review" },
    )
    .catch(async (error) => {
      await app.screenshot("rich-content-edit-missing");
      throw error;
    });
  await app
    .waitFor(async () => (await diffRows(card)).length > 0, { timeout: 60000, what: "the diff rows of the edit card" })
    .catch(async (error) => {
      await app.screenshot("rich-content-edit-missing");
      throw error;
    });
  const rows = await diffRows(card);
  assert.ok(
    rows.some((row) => row.startsWith("new:") && row.endsWith("return Math.PI * radius ** 2;")),
    rows.join("\n"),
  );
  assert.ok(
    rows.some((row) => row.endsWith("return 3.14 * radius * radius;")),
    rows.join("\n"),
  );

  // The highlighting worker is one of the page's own assets, served from the app's scheme.
  const address = await highlightWorkerAddress(app);
  assert.ok(address, "a chunk names the highlighting worker");
  const worker = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0]).then(
       (response) => done({ url: response.url, ok: response.ok, type: response.headers.get("content-type"), origin: location.origin }),
       (error) => done({ error: String(error) }));`,
    [address],
  );
  assert.ok(
    worker?.ok && worker.url.startsWith(worker.origin) && /javascript/.test(worker.type),
    JSON.stringify(worker),
  );
  // Highlighted tokens are coloured by theme variables, so they follow the page's scheme.
  const tokenColour = await app.waitFor(
    () =>
      app.execute(
        `const shadow = document.querySelector(arguments[0]).querySelector("diffs-container").shadowRoot;
         return [...shadow.querySelectorAll("[data-line] span[style]")].map((span) => span.getAttribute("style")).find((style) => style.includes("var(--syntax"));`,
        [card],
      ),
    { timeout: 60000, what: "highlighted tokens" },
  );
  assert.ok(tokenColour, "a token coloured by a syntax variable");
  for (const scheme of ["light", "dark"]) {
    await setScheme(scheme);
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector(arguments[0]).querySelector("diffs-container").getAttribute("data-color-scheme") === arguments[1];`,
          [card, scheme],
        ),
      { what: `the diff in ${scheme}` },
    );
    await app.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" });`, [card]);
    await settledScreenshot(`rich-content-edit-card-${scheme}`);
  }
  await setScheme("light");
});

test("the review panel shows the change side by side and takes a line comment", async () => {
  const review = '[data-component="session-review"]';
  // The file tree's changes list leads to the review of the changed file.
  if (!(await present(review))) {
    await app.execute(
      `[...document.querySelectorAll("button, [role=tab]")].find((node) => /^\\d+ Changes?$/.test(node.textContent.trim()))?.click();`,
    );
    await app.execute(
      `[...document.querySelectorAll("[data-path], [data-file]")].find((node) => /geometry\\.ts$/.test(node.getAttribute("data-path") ?? node.getAttribute("data-file") ?? ""))?.click();`,
    );
  }
  await app.waitFor(() => present(`${review} [data-file="src/geometry.ts"]`), {
    timeout: 60000,
    what: "the review panel with the changed file",
  });
  if (!(await present(`${review} [data-file="src/geometry.ts"][data-expanded]`)))
    await click(`${review} [data-file="src/geometry.ts"] [data-slot="session-review-trigger"]`);
  // The style switch: the "Split" option of the header's radio group.
  await app.execute(
    `const items = [...document.querySelectorAll(arguments[0] + ' [data-slot="radio-group-item"]')];
     items.find((item) => /split/i.test(item.textContent))?.querySelector("input")?.click();`,
    [review],
  );
  const diff = `${review} [data-file="src/geometry.ts"] [data-component="diff"]`;
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector(arguments[0])?.querySelector("diffs-container")?.shadowRoot?.querySelector("pre[data-diff-type='split']") != null;`,
        [diff],
      ),
    { timeout: 60000, what: "the split diff" },
  );

  // A click on a code row (not its number) selects that line and opens the editor under it.
  const rowBox = await app.execute(
    `const shadow = document.querySelector(arguments[0]).querySelector("diffs-container").shadowRoot;
     const row = shadow.querySelector("[data-additions] [data-line='3']");
     row.scrollIntoView({ block: "center" });
     const box = row.getBoundingClientRect();
     return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`,
    [diff],
  );
  await pointer([
    { type: "pointerMove", x: rowBox.x, y: rowBox.y, origin: "viewport" },
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ]);
  const editorBox = `${review} [data-component="line-comment"][data-variant="editor"]`;
  await app.waitFor(() => present(`${editorBox} textarea`), { what: "the comment editor" });
  assert.equal(
    await app.execute(`return document.querySelector(arguments[0]).textContent;`, [
      `${editorBox} [data-slot="line-comment-editor-label"]`,
    ]),
    "Commenting on line 3",
  );
  await app.command("POST", `/element/${await element(`${editorBox} textarea`)}/value`, {
    text: "Name the constant once for both functions",
  });
  await settledScreenshot("rich-content-review-editor-light");
  await click(`${editorBox} [data-variant="primary"]`);

  // The comment is kept, its lines are marked in the diff and its button sits beside them.
  const anchor = `${review} [data-component="line-comment"][data-variant="default"]`;
  await app.waitFor(() => present(anchor), { what: "the comment's button" });
  await app.waitFor(
    () =>
      app.execute(`const node = document.querySelector(arguments[0]); return node && node.style.opacity !== "0";`, [
        anchor,
      ]),
    { what: "the placed comment button" },
  );
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector(arguments[0]).querySelector("diffs-container").shadowRoot.querySelectorAll("[data-comment-selected]").length > 0;`,
        [diff],
      ),
    { what: "the commented rows" },
  );
  // A new comment is focused, which opens it; otherwise its button opens it.
  if (!(await present(`${anchor}[data-open]`))) await click(`${anchor} [data-slot="line-comment-button"]`);
  await app.waitFor(() => present(`${anchor}[data-open] [data-slot="line-comment-text"]`), {
    what: "the open comment",
  });
  for (const scheme of ["light", "dark"]) {
    await setScheme(scheme);
    await settledScreenshot(`rich-content-review-comment-${scheme}`);
  }
  await setScheme("light");
});

// The output box of the shell call answering the last prompt, opened as a person opens it (the
// turn's steps, then the card), once its output is drawn as a highlighted code block holding
// `expected`. `reply` is the answer after the call, shown once the turn is done. Gives the box's selector.
async function openCommandOutput(expected, reply) {
  const messages = await engine("GET", `/session/${sessionID}/message`);
  const turn = `[data-message-id="${messages.findLast((item) => item.info.role === "user").info.id}"]`;
  // The newest turn shows its steps while the agent works and folds them once the page has it done;
  // the list moves down to the answer shown below them.
  await app.waitFor(
    () =>
      app.execute("return document.querySelector(arguments[0])?.textContent.includes(arguments[1]);", [
        `${turn} [data-slot="session-turn-markdown"]`,
        reply,
      ]),
    { timeout: 60000, what: "the turn's answer in the page" },
  );
  // The list follows the answer down in the frame after it is shown; the steps button is then
  // brought above the prompt dock that covers the bottom of the list.
  const steps = `${turn} [data-slot="session-turn-collapsible-trigger-content"]`;
  await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     requestAnimationFrame(() => requestAnimationFrame(() => {
       document.querySelector(arguments[0]).scrollIntoView({ block: "center" });
       done(true);
     }));`,
    [steps],
  );
  await click(steps);
  const card = `${turn} [data-component="tool-part-wrapper"][data-tool="bash"]`;
  await click(`${card} [data-component="tool-trigger"]`);
  const output = `${card} [data-component="tool-output"][data-kind="command"]`;
  await app.waitFor(
    () =>
      app.execute(
        "return document.querySelector(arguments[0])?.querySelector('pre.shiki')?.textContent.includes(arguments[1]);",
        [output, expected],
      ),
    { timeout: 60000, what: `the shell output holding ${expected}` },
  );
  await app.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });", [output]);
  await hover(output);
  return output;
}

// How wide the box's content is against the box once the fonts are in and the layout settled, what
// inside it reaches past its right edge, and how far its code block scrolls sideways.
const measureOutput = (output) =>
  app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const output = document.querySelector(arguments[0]);
     document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => {
       const edge = output.getBoundingClientRect().left + output.clientLeft + output.clientWidth;
       const describe = (node) => node.tagName.toLowerCase() + [...node.attributes].filter((a) => a.name.startsWith("data-")).map((a) => "[" + a.name + "=" + a.value + "]").join("");
       const past = [...output.querySelectorAll("*")]
         .filter((node) => node.getBoundingClientRect().right > edge + 0.5)
         .map((node) => describe(node) + " by " + Math.round(node.getBoundingClientRect().right - edge) + "px");
       const pre = output.querySelector("pre.shiki");
       pre.scrollLeft = pre.scrollWidth;
       const lineEnd = Math.max(...[...pre.querySelectorAll(".line")].map((line) => line.lastElementChild?.getBoundingClientRect().right ?? 0));
       done({ scrollWidth: output.scrollWidth, clientWidth: output.clientWidth, past, codeOverflow: pre.scrollWidth - pre.clientWidth, lineEndInView: lineEnd <= edge + 0.5 });
     })));`,
    [output],
  );

// The box scrolls sideways (its bar showing under it) only for its content, never for the code
// block's copy button, whose icons the component draws without the kit's Icon.
test("a shell call's output box scrolls sideways only for a line wider than it", async () => {
  await send("What is in the folder?");
  const listing = await openCommandOutput("$ ls -la", "The folder holds the sources.");
  for (const scheme of ["light", "dark"]) {
    await setScheme(scheme);
    await settledScreenshot(`rich-content-shell-card-${scheme}`);
  }
  await setScheme("light");
  const fits = await measureOutput(listing);
  assert.deepEqual(fits.past, [], "nothing reaches past the box");
  assert.equal(fits.scrollWidth, fits.clientWidth, "the box has nothing to scroll sideways");
  assert.equal(fits.codeOverflow, 0, "the code block has nothing to scroll sideways");

  await send("Print a long line");
  const long = await measureOutput(await openCommandOutput("199-200", "That line is long."));
  assert.ok(long.codeOverflow > 0, `a line wider than the box scrolls: ${JSON.stringify(long)}`);
  assert.ok(long.lineEndInView, "scrolled to its end, the line ends inside the box");
  assert.equal(
    long.scrollWidth,
    long.clientWidth,
    `the line scrolls in its code block, not the box: ${long.past.join(", ")}`,
  );
});

// Each word and number of a cell is drawn on one line: the columns share the room by whole words,
// and the table scrolls sideways in its own box for what does not fit.
test("a table wider than the answer keeps its words whole and scrolls in its own box", async () => {
  await send("Show the regions");
  const table = "#regions-table";
  await app.waitFor(
    () =>
      app.execute(
        `const table = [...document.querySelectorAll('[data-component="markdown"] table')].find((node) => node.textContent.includes("Strong growth"));
         if (!table || !table.textContent.includes(arguments[0])) return false;
         table.id = "regions-table";
         // Turns out of view are not laid out, so the table is measured where it can be seen.
         table.scrollIntoView({ block: "start" });
         return true;`,
        [longName],
      ),
    { timeout: 60000, what: "the regions table" },
  );
  for (const scheme of ["light", "dark"]) {
    await setScheme(scheme);
    await settledScreenshot(`rich-content-wide-table-${scheme}`);
  }
  await setScheme("light");
  const drawn = await app.execute(
    `const table = document.querySelector(arguments[0]);
     const answer = table.closest('[data-component="markdown"]').getBoundingClientRect();
     const box = table.getBoundingClientRect();
     const broken = [];
     for (const cell of table.querySelectorAll("th, td")) {
       const text = cell.firstChild;
       if (!text || text.nodeType !== Node.TEXT_NODE) continue;
       for (const word of text.data.matchAll(/\S+/g)) {
         const range = document.createRange();
         range.setStart(text, word.index);
         range.setEnd(text, word.index + word[0].length);
         const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
         if (lines.size > 1) broken.push(word[0]);
       }
     }
     return { broken, left: box.left - answer.left, right: answer.right - box.right, scrolls: table.scrollWidth > table.clientWidth };`,
    [table],
  );
  assert.deepEqual(drawn.broken, [], "no word or number is split over two lines");
  assert.ok(drawn.left >= 0 && drawn.right >= 0, `the table stays inside the answer: ${JSON.stringify(drawn)}`);
  assert.ok(drawn.scrolls, "the table scrolls sideways for the file name");
});
