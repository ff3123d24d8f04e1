// Faults a new user met in the real window, walked through in light and dark, in English, Chinese
// and Arabic (right to left): a file chosen in the "@" list leaves no "@" behind; "Toggle review"
// shows the review of a session with changes; tooltips do not stay over the dialogs their buttons
// open nor after them; names, paths, file tabs and key combinations keep their reading order in a
// right-to-left window; the palette finds every command that matches; an open terminal follows the
// colour scheme; the start lists no project the user never opened, the sidebar shortens only the
// home folder itself and a session's status takes its agent's colour; the custom-provider form
// shows a field reached with Tab whole; a working turn's status line shows every mark of its
// script, and its running time reads in the interface language like the finished one; the login
// page can be moved and closed.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { driver, drawnLeftOf as drawnLeftOfIn, keys, palette, paletteInput } from "./lib/driver.mjs";
import { authorization, engineClient, engineReport, readyEngine } from "./lib/engine.mjs";

const editor = '[data-component="prompt-input"]';
const atList = '[data-component="prompt-popover"][data-kind="at"]';
const reviewToggle = '[data-component="session-header-actions"] [aria-controls="review-panel"]';
const combos = [
  ["light", "en"],
  ["dark", "zh"],
  ["dark", "ar"],
];

let home;
let project;
let app;
let server;
let sessionID;

const {
  present,
  textOf,
  waitPresent,
  waitGone,
  click,
  pointer,
  typeInto,
  press,
  shot: settledShot,
  openPickedProject,
  leaveTerminal,
  openPalette,
  setScheme,
  setLocale,
  setLook,
  clearEditor,
} = driver(() => app);
const shot = (name) => settledShot(`ui-faults-${name}`);

const engine = engineClient(() => ({ server, directory: project }));

// The sidebar's file tree on its "all" tab, so the side panel shows the file tabs.
async function showAllFiles() {
  await click('.session-file-tree-tabs [role="tab"]:first-child');
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector('.session-file-tree-tabs [role="tab"]').getAttribute("aria-selected") === "true";`,
      ),
    {
      what: "the tree's first tab chosen",
    },
  );
}

const drawnLeftOf = (selector, first, second) => drawnLeftOfIn(app, selector, first, second);

const greeting = "Please say hello.";
const skillDescription =
  "Polishes prose for clarity, concision and a formal register, keeping every citation and showing each change it makes beside the original sentence, paragraph by paragraph";

async function idle() {
  await app.waitFor(async () => ((await engine("GET", "/session/status"))[sessionID]?.type ?? "idle") === "idle", {
    timeout: 60000,
    what: "the session to be idle",
  });
}

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-ui-"));
  // A folder whose path starts with the home folder's text without lying inside it.
  project = `${home}a${path.sep}p`;
  await mkdir(path.join(project, "src"), { recursive: true });
  await writeFile(path.join(project, "README.md"), "# ui\n");
  await writeFile(path.join(project, ".gitignore"), "build/\n");
  await writeFile(path.join(project, "src", "notes.txt"), "original\n");
  await writeFile(path.join(project, "src", "util.py"), "print('hi')\n");
  await writeFile(path.join(home, ".profile"), "export PS1='$ '\n");
  // A skill whose English description is longer than its row in the "/" list.
  const skill = path.join(home, ".config", "velmor", "skill", "polish-prose");
  await mkdir(skill, { recursive: true });
  await writeFile(
    path.join(skill, "SKILL.md"),
    `---\nname: polish-prose\ndescription: ${skillDescription}\n---\n\nPolish the prose.\n`,
  );
  const xdg = await xdgFolders(home);
  app = await startApp({ env: { HOME: home, ...xdg, SHELL: "/bin/bash", VELMOR_DIALOG_PICK: project } });
  await app.waitForPage();
  server = await readyEngine(app);
  await waitPresent('[data-action="open-project"]', "the home page", 60000);
});

after(async () => {
  await app?.close();
  await rm(home, { recursive: true, force: true });
  await rm(`${home}a`, { recursive: true, force: true });
});

test("start: the first start lists no project, and a folder beside the home folder keeps its whole path", async () => {
  // The engine's working folder was never opened: it is no recent project.
  await waitPresent('[data-component="home"] [data-slot="empty"]', "the home page without recent projects");
  await shot("start-empty-light-en");

  await openPickedProject();
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).includes(`/${encoded}/session`), { what: "the new-session route" });
  await waitPresent(editor, "the prompt editor");
  // A file write the engine is told to allow gives the session a change for the review (the card's
  // own buttons are walked by the session suite).
  await typeInto(editor, "write src/notes.txt: changed");
  await press(keys.enter);
  await app.waitFor(async () => /\/session\/(ses_[^/?#]+)/.test(await app.url()), {
    what: "the created session's route",
  });
  sessionID = /\/session\/(ses_[^/?#]+)/.exec(await app.url())[1];
  const allow = '[data-component="permission-prompt"] [data-slot="permission-actions"] [data-variant="primary"]';
  await waitPresent(allow, "the permission card", 60000).catch(async (error) => {
    const page = await app.execute(`
      const turn = document.querySelector('[data-slot="turn"]');
      return { sidebar: document.querySelector('[data-slot="status"]')?.dataset.status ?? null,
               slots: turn ? [...turn.querySelectorAll('[data-slot^="session-turn"]')].map((node) => node.dataset.slot) : null,
               tools: [...document.querySelectorAll('[data-component="tool-part-wrapper"]')].map((node) => node.dataset.tool) };`);
    throw new Error(
      `${error.message}; the page shows ${JSON.stringify(page)}; the engine holds ${await engineReport(engine, sessionID)}`,
    );
  });
  const [pending] = await engine("GET", "/permission");
  assert.ok(pending, "the write waits for a permission");
  await engine("POST", `/session/${sessionID}/permissions/${pending.id}`, { response: "once" });
  await waitGone(allow, "the answered permission card", 60000);
  await app.waitFor(async () => ((await engine("GET", `/session/${sessionID}/diff`)) ?? []).length > 0, {
    timeout: 60000,
    what: "the session's change",
  });
  await idle();
  // A message that ends in a full stop, for the right-to-left walk.
  await typeInto(editor, greeting);
  await press(keys.enter);
  await app.waitFor(
    async () =>
      (await engine("GET", `/session/${sessionID}/message`)).some((item) =>
        item.parts.some((part) => part.text === greeting),
      ),
    {
      what: "the greeting at the engine",
    },
  );
  await idle();

  // The app asked the engine for its paths without a folder at start; only the opened folder is a project.
  const known = await fetch(`${server.url}/project`, { headers: authorization(server) }).then((response) =>
    response.json(),
  );
  assert.deepEqual(
    known.map((entry) => entry.worktree),
    [project],
    "the projects the engine knows",
  );

  const agent = (await engine("GET", `/session/${sessionID}/message`)).find((item) => item.info.role === "user").info
    .agent;
  assert.ok(["build", "plan", "ask", "docs"].includes(agent), `the prompt went to a built-in agent (${agent})`);
  for (const [scheme, locale] of combos) {
    await setLook(scheme, locale);
    const shown = await app.execute(
      `return [...document.querySelectorAll('[data-slot="project-path"]')].map((node) => node.textContent);`,
    );
    assert.ok(shown.length > 0, "the sidebar shows the project's path");
    for (const text of shown)
      assert.equal(text, project, `${scheme} ${locale}: the path outside the home folder is not shortened`);
    // The session row's status takes the colour of the agent the user wrote to.
    const colours = await app.execute(
      `const slot = document.querySelector('[data-component="session-item"][data-session-id="' + arguments[0] + '"] [data-slot="status"]');
       const probe = document.createElement("span");
       probe.style.color = "var(--icon-agent-" + arguments[1] + "-base)";
       document.body.append(probe);
       const expected = getComputedStyle(probe).color;
       probe.remove();
       return { shown: slot && getComputedStyle(slot).color, expected };`,
      [sessionID, agent],
    );
    assert.equal(colours.shown, colours.expected, `${scheme} ${locale}: the status colour of the ${agent} agent`);
    await shot(`start-sidebar-${scheme}-${locale}`);
  }
});

test('conversation: a chosen file leaves no "@", Toggle review shows the review, tooltips leave with their dialogs', async () => {
  for (const [scheme, locale] of combos) {
    await setLook(scheme, locale);
    const where = `${scheme} ${locale}`;

    // The "@" that the list leaves for a next mention goes when the list closes unused.
    await clearEditor();
    await typeInto(editor, "see @READ");
    // Rows answering an earlier text move when the answer for "READ" replaces them.
    await waitPresent(`${atList}:not([aria-busy]) [data-at-key="file:README.md"]`, "README.md in the list of READ");
    await click(`${atList} [data-at-key="file:README.md"]`);
    await waitPresent(`${editor} span[data-type="file"][data-path="README.md"]`, "the pill of README.md");
    await waitPresent(atList, "the list open again");
    await shot(`prompt-mention-${scheme}-${locale}`);
    await press(keys.escape);
    await waitGone(atList, "the closed list");
    await app.waitFor(async () => (await textOf(editor)) === "see @README.md ", {
      what: `${where}: the prompt without a stray "@"`,
    });
    await clearEditor();

    // Toggle review: a panel on the file tabs switches to the review, then closes, then opens on it.
    await showAllFiles();
    if (!(await present("#review-panel"))) await click(reviewToggle);
    await waitPresent("#review-panel", "the side panel");
    if (await present('#review-panel [data-component="session-review"]')) {
      await click(reviewToggle);
      await waitGone("#review-panel", "the closed panel");
      await click(reviewToggle);
    } else {
      await click(reviewToggle);
    }
    await waitPresent('#review-panel [data-component="session-review"]', `${where}: the review in the side panel`);
    // The changed file's folder stands before its name, in either direction.
    const reviewed = '#review-panel [data-slot="session-review-accordion-item"][data-file="src/notes.txt"]';
    await waitPresent(`${reviewed} [data-slot="session-review-directory"]`, `${where}: src/notes.txt in the review`);
    assert.ok(
      await app.execute(
        `const item = document.querySelector(arguments[0]);
         const folder = item.querySelector('[data-slot="session-review-directory"]').getBoundingClientRect();
         return folder.right <= item.querySelector('[data-slot="session-review-filename"]').getBoundingClientRect().left;`,
        [reviewed],
      ),
      `${where}: the review shows "src/" before "notes.txt"`,
    );
    await shot(`review-toggle-${scheme}-${locale}`);
    // In a narrow window the review's header keeps its title on one line and its buttons whole.
    await app.command("POST", "/window/rect", { width: 900, height: 700 });
    await app.waitFor(() => app.execute("return innerWidth < 1000;"), { what: `${where}: the narrow window` });
    const header = await app.execute(
      `const header = document.querySelector('#review-panel [data-slot="session-review-header"]');
       const title = header.querySelector('[data-slot="session-review-title"]');
       const actions = header.querySelector('[data-slot="session-review-actions"]');
       const box = header.getBoundingClientRect(), t = title.getBoundingClientRect(), a = actions.getBoundingClientRect();
       return { titleInside: t.top >= box.top - 1 && t.bottom <= box.bottom + 1, apart: t.right <= a.left + 1 || t.left >= a.right - 1, actionsInside: a.left >= box.left - 1 && a.right <= box.right + 1 };`,
    );
    await shot(`review-narrow-${scheme}-${locale}`);
    await app.command("POST", "/window/rect", { width: 1600, height: 1000 });
    await app.waitFor(() => app.execute("return innerWidth > 1200;"), { what: `${where}: the wide window again` });
    assert.deepEqual(
      header,
      { titleInside: true, apart: true, actionsInside: true },
      `${where}: the review header in a narrow window`,
    );
    await click(reviewToggle);
    await waitGone("#review-panel", `${where}: the panel closed by a second toggle`);
    await click(reviewToggle);
    await waitPresent('#review-panel [data-component="session-review"]', `${where}: the panel opened on the review`);

    // Tooltips: none over the settings dialog its button opened, none on the model button after Esc.
    await click('[data-action="settings-open"]');
    await waitPresent('[data-component="dialog"]', "the settings dialog");
    assert.equal(
      await present('[data-component="tooltip"][data-expanded]'),
      false,
      `${where}: a tooltip shows over the settings dialog`,
    );
    await shot(`tooltip-settings-${scheme}-${locale}`);
    await press(keys.escape);
    await waitGone('[data-component="dialog"]', "the closed settings");
    // The model button opens a dialog, or a popover when paid providers are connected.
    const chooser = '[data-component="dialog"], [data-component="model-selector"]';
    await click('[data-action="model-choose"]');
    await waitPresent(chooser, "the model chooser");
    await press(keys.escape);
    await waitGone(chooser, "the closed model chooser");
    await app.waitFor(
      () =>
        app.execute(
          `return document.activeElement?.closest?.('[data-action="model-choose"]') !== null || document.activeElement === document.body;`,
        ),
      {
        what: "the focus back",
      },
    );
    assert.equal(
      await present('[data-component="tooltip"][data-expanded]'),
      false,
      `${where}: a tooltip stays after the dialog closed`,
    );
    await shot(`tooltip-after-dialog-${scheme}-${locale}`);
  }
});

test("right to left: names, paths, file tabs, key combinations, messages and the terminal keep their own order", async () => {
  for (const [scheme, locale] of [
    ["light", "ar"],
    ["dark", "ar"],
    ["light", "en"],
  ]) {
    await setLook(scheme, locale);
    const where = `${scheme} ${locale}`;
    // The tree: ".gitignore" keeps its dot in front.
    await showAllFiles();
    const dotfile = '[data-slot="file-tree-row"][data-path=".gitignore"] [data-slot="file-tree-name"]';
    await waitPresent(dotfile, "the .gitignore row");
    assert.ok(await drawnLeftOf(dotfile, 0, 1), `${where}: ".gitignore" shows its dot after the name`);

    // The "@" list: "src/" keeps its slash at the end and stands before the file name.
    await clearEditor();
    await typeInto(editor, "@util");
    const row = `${atList} [data-at-key="file:src/util.py"]`;
    await waitPresent(
      `${atList}:not([aria-busy]) [data-at-key="file:src/util.py"]`,
      "the row of src/util.py in the list of util",
    );
    assert.ok(await drawnLeftOf(`${row} [data-slot="row-directory"]`, 1, 4), `${where}: the folder shows as "/src"`);
    const order = await app.execute(
      `const row = document.querySelector(arguments[0]);
       return row.querySelector('[data-slot="row-directory"]').getBoundingClientRect().left < row.querySelector('[data-slot="row-title"]').getBoundingClientRect().left;`,
      [row],
    );
    assert.ok(order, `${where}: the file name stands before its folder`);
    await shot(`rtl-mention-${scheme}-${locale}`);
    await press(keys.escape);
    await clearEditor();

    // The file palette: the same folder keeps its slash at the end and clear of the file's icon.
    await app.execute("document.activeElement?.blur();");
    await press(keys.control, "p");
    await typeInto(paletteInput, "util.py");
    const found = `[data-component="dialog-select-file"] [data-slot="palette-file"][data-path="src/util.py"]`;
    await waitPresent(`${found} [data-slot="palette-directory"]`, "src/util.py in the palette");
    assert.ok(
      await drawnLeftOf(`${found} [data-slot="palette-directory"]`, 1, 4),
      `${where}: the palette's folder shows as "/src"`,
    );
    const gap = await app.execute(
      `const row = document.querySelector(arguments[0]);
       const icon = row.querySelector('.palette-file-icon').getBoundingClientRect();
       const folder = row.querySelector('[data-slot="palette-directory"]').getBoundingClientRect();
       return getComputedStyle(row).direction === "rtl" ? icon.left - folder.right : folder.left - icon.right;`,
      [found],
    );
    assert.ok(gap >= 4, `${where}: the palette's folder keeps clear of the icon (${gap} px)`);
    await shot(`rtl-palette-${scheme}-${locale}`);
    await press(keys.escape);
    await waitGone(palette, "the closed palette");

    // The palette's commands, all found by their group's name: each key combination keeps its
    // order ("Alt+↑", "Ctrl+`").
    await press(keys.control, "p");
    const group = '[data-component="dialog-select-file"] [data-slot="list-header"]';
    await waitPresent(group, "the palette's commands");
    await typeInto(paletteInput, await textOf(group));
    const combo = '[data-component="dialog-select-file"] [data-slot="palette-command"] [data-component="keybind"]';
    await waitPresent(
      `[data-component="dialog-select-file"] [data-command="terminal.toggle"] [data-component="keybind"]`,
      "the terminal's command in the palette",
    );
    const shown = await app.execute(
      "return [...document.querySelectorAll(arguments[0])].map((node) => node.textContent);",
      [combo],
    );
    assert.ok(
      shown.some((text) => /[^A-Za-z0-9]$/.test(text)),
      `${where}: a key combination ending in a sign is listed (${shown.join(", ")})`,
    );
    for (const [index, text] of shown.entries()) {
      await app.execute("document.querySelectorAll(arguments[0])[arguments[1]].setAttribute('data-e2e-combo', '');", [
        combo,
        index,
      ]);
      const turned = !(await drawnLeftOf("[data-e2e-combo]", 0, text.length - 1));
      await app.execute("document.querySelector('[data-e2e-combo]').removeAttribute('data-e2e-combo');");
      assert.ok(!turned, `${where}: the key combination "${text}" turned round`);
    }
    await press(keys.escape);
    await waitGone(palette, "the closed palette");

    // So does a tooltip's ("Ctrl+." on the agent switch), shown as the pointer comes over it.
    const away = { type: "pointerMove", duration: 0, origin: "viewport", x: 5, y: 300 };
    await pointer([away], { release: false });
    const agent = await app.execute(
      "const r = document.querySelector('.prompt-agent-select').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };",
    );
    await pointer([{ type: "pointerMove", duration: 100, origin: "viewport", ...agent }], { release: false });
    const tipKey = '[data-component="tooltip"][data-expanded] [data-slot="tooltip-keybind-key"]';
    await waitPresent(tipKey, "the agent switch's tooltip");
    const tip = await textOf(tipKey);
    assert.ok(
      await drawnLeftOf(tipKey, 0, tip.length - 1),
      `${where}: the tooltip's key combination "${tip}" turned round`,
    );
    await pointer([away]);
    await waitGone(tipKey, "the closed tooltip");

    // A file tab: ".gitignore" keeps its dot in front.
    await press(keys.control, "p");
    await typeInto(paletteInput, ".gitignore");
    const ignored = '[data-component="dialog-select-file"] [data-slot="palette-file"][data-path=".gitignore"]';
    await waitPresent(ignored, ".gitignore in the palette");
    await app.execute(`document.querySelector(arguments[0]).closest('[data-slot="list-item"]').click();`, [ignored]);
    await waitGone(palette, "the closed palette");
    const tabName = '[data-slot="sortable-tab"][data-tab="file://.gitignore"] [data-slot="file-visual-name"]';
    await waitPresent(tabName, "the tab of .gitignore");
    assert.ok(await drawnLeftOf(tabName, 0, 1), `${where}: the tab ".gitignore" shows its dot after the name`);

    // The "/" list: a command keeps its slash in front and a key combination its order ("Ctrl+`").
    await typeInto(editor, "/");
    const slashRow = '[data-component="prompt-popover"][data-kind="slash"] [data-slash-id="terminal.toggle"]';
    await waitPresent(`${slashRow} [data-slot="row-keybind"]`, "the terminal command in the slash list");
    assert.ok(
      await drawnLeftOf(`${slashRow} [data-slot="row-title"]`, 0, 1),
      `${where}: the command shows as "terminal/"`,
    );
    const keybind = await textOf(`${slashRow} [data-slot="row-keybind"]`);
    assert.ok(
      await drawnLeftOf(`${slashRow} [data-slot="row-keybind"]`, 0, keybind.length - 1),
      `${where}: the key combination "${keybind}" turned round`,
    );
    await shot(`rtl-slash-${scheme}-${locale}`);
    await press(keys.escape);
    await clearEditor();

    // A skill's English description too long for its row shows its beginning and is cut at its end.
    await typeInto(editor, "/polish");
    const description =
      '[data-component="prompt-popover"][data-kind="slash"] [data-slash-id="custom.polish-prose"] [data-slot="row-description"]';
    await waitPresent(description, "the skill in the slash list");
    const beginning = await app.execute(
      `const element = document.querySelector(arguments[0]);
       const range = document.createRange();
       range.setStart(element.firstChild, 0);
       range.setEnd(element.firstChild, 1);
       const first = range.getBoundingClientRect(), box = element.getBoundingClientRect();
       return { shown: first.left >= box.left - 1 && first.right <= box.right + 1, cut: element.scrollWidth > element.clientWidth };`,
      [description],
    );
    assert.deepEqual(beginning, { shown: true, cut: true }, `${where}: the skill's description shows its beginning`);
    await shot(`rtl-skill-${scheme}-${locale}`);
    await press(keys.escape);
    await clearEditor();

    // The user's message keeps its full stop at the end.
    const text = '[data-slot="user-message-text"][data-e2e-greeting]';
    await app.waitFor(
      () =>
        app.execute(
          `const found = [...document.querySelectorAll('[data-slot="user-message-text"]')].find((node) => node.textContent.includes(arguments[0]));
           found?.setAttribute("data-e2e-greeting", "");
           return !!found;`,
          [greeting],
        ),
      { what: "the greeting on the page" },
    );
    const at = (await textOf(text)).indexOf(greeting) + greeting.length - 1;
    assert.ok(await drawnLeftOf(text, at - 1, at), `${where}: the message's full stop moved to its front`);
    await shot(`rtl-session-${scheme}-${locale}`);
  }

  // The terminal in Arabic: the grid starts at the left edge and its first column is drawn.
  await setLook("light", "ar");
  await app.execute("document.activeElement?.blur();");
  await press(keys.control, "`");
  await waitPresent('#terminal-panel [data-component="terminal"]', "the terminal");
  await app.waitFor(
    () =>
      app.execute(`const term = document.querySelector('#terminal-panel [data-component="terminal"]')?.emulator;
        return !!term && term.buffer.active.getLine(0)?.translateToString(true).includes("$");`),
    { timeout: 60000, what: "the shell prompt" },
  );
  // The buffer holds the prompt before the frame that draws it: the canvas is read until it shows.
  let drawn;
  const draw = () =>
    app.execute(`
    const element = document.querySelector('#terminal-panel [data-component="terminal"]');
    const canvas = element.querySelector("canvas");
    const term = element.emulator;
    const cell = { width: canvas.width / term.cols, height: canvas.height / term.rows };
    const pixels = canvas.getContext("2d").getImageData(0, 0, Math.ceil(cell.width), Math.ceil(cell.height)).data;
    const background = [pixels[0], pixels[1], pixels[2]];
    let ink = 0;
    for (let i = 0; i < pixels.length; i += 4)
      if (Math.abs(pixels[i] - background[0]) + Math.abs(pixels[i + 1] - background[1]) + Math.abs(pixels[i + 2] - background[2]) > 120) ink++;
    return { ink, element: getComputedStyle(element).direction, canvas: getComputedStyle(canvas).direction };`);
  await app
    .waitFor(async () => (drawn = await draw()).ink > 0, { timeout: 60000, what: "the prompt drawn" })
    .catch(() => undefined);
  assert.deepEqual({ element: drawn.element, canvas: drawn.canvas }, { element: "ltr", canvas: "ltr" });
  assert.ok(drawn.ink > 0, 'the prompt\'s "$" is drawn in the first cell');
  await shot("rtl-terminal-light-ar");
});

test("palette: every command whose title matches is found", async () => {
  const queries = { en: "language", zh: "语言", ar: "اللغة" };
  for (const [scheme, locale] of combos) {
    await setLook(scheme, locale);
    await openPalette();
    await typeInto(paletteInput, queries[locale]);
    await app.waitFor(
      () => app.execute(`return document.querySelectorAll('[data-command^="language."]').length === 16;`),
      {
        what: `${scheme} ${locale}: the sixteen language commands`,
      },
    );
    await shot(`palette-${scheme}-${locale}`);
    await press(keys.escape);
    await waitGone(palette, "the closed palette");
  }
});

// The custom-provider form scrolls: a text field reached with Tab near its lower edge is shown whole
// (the page alone scrolls only as far as the field's text line, leaving its frame under the edge).
test("custom provider: the model list and every field reached with Tab are shown whole in a short window", async () => {
  const form = '[data-component="dialog-custom-provider"]';
  for (const [scheme, locale] of combos) {
    await setLook(scheme, locale);
    const where = `${scheme} ${locale}`;
    // In a short window the model list's panel keeps to the room above its button: its search field
    // and its "connect" button stay on screen.
    await app.command("POST", "/window/rect", { width: 1000, height: 600 });
    try {
      await app.waitFor(() => app.execute("return innerHeight < 700;"), { what: `${where}: the short window` });
      // The page lays itself out for the new size over a few frames: the button is pressed once it stays put.
      let last = "";
      await app.waitFor(
        async () => {
          const now = await app.executeAsync(
            `const done = arguments[arguments.length - 1];
             requestAnimationFrame(() => requestAnimationFrame(() => done(JSON.stringify(document.querySelector('[data-action="model-choose"]').getBoundingClientRect()))));`,
          );
          const still = now === last;
          last = now;
          return still;
        },
        { what: `${where}: the model button at rest in the short window` },
      );
      await click('[data-action="model-choose"]');
      await waitPresent('[data-component="model-selector"]', "the model list's panel");
      await app.waitFor(
        () =>
          app.execute(
            "const panel = document.querySelector('[data-component=\"popover-content\"].model-selector-popover'); return !!panel && !panel.getAnimations().some((a) => a.playState === 'running');",
          ),
        {
          what: "the panel at rest",
        },
      );
      const panel = await app.execute(
        `const box = document.querySelector('[data-component="popover-content"].model-selector-popover').getBoundingClientRect();
         const search = document.querySelector('[data-component="model-selector"] [data-slot="list-search"]').getBoundingClientRect();
         return { inside: box.top >= 0 && box.bottom <= innerHeight, search: search.top >= 0, box: [Math.round(box.top), Math.round(box.bottom)], window: innerHeight };`,
      );
      await shot(`model-list-short-window-${scheme}-${locale}`);
      assert.deepEqual(
        { inside: panel.inside, search: panel.search },
        { inside: true, search: true },
        `${where}: the model list's panel in a short window ${JSON.stringify(panel)}`,
      );
      await press(keys.escape);
      await waitGone('[data-component="model-selector"]', "the closed model list");
    } finally {
      await app.command("POST", "/window/rect", { width: 1600, height: 1000 });
    }
    await app.waitFor(() => app.execute("return innerHeight > 800;"), { what: `${where}: the tall window again` });
    await click('[data-action="model-choose"]');
    const providers = '[data-component="dialog-select-provider"]';
    // The model chooser's "connect" button (the sidebar has one of its own).
    const connect =
      '[data-component="dialog"] [data-action="provider-connect"], [data-component="model-selector"] [data-action="provider-connect"]';
    await app.waitFor(async () => (await present(providers)) || (await present(connect)), {
      what: "the model chooser",
    });
    if (!(await present(providers))) await click(connect);
    await click(`${providers} [data-provider="_custom"]`);
    await waitPresent(form, "the custom-provider form");
    await app.execute(
      `const add = [...document.querySelectorAll(arguments[0] + ' button')].find((button) => button.textContent.includes("Add model"));
       for (let count = 0; count < 5; count++) add.click();`,
      [form],
    );
    await app.waitFor(
      () =>
        app.execute("return document.querySelectorAll(arguments[0]).length === 6;", [
          `${form} [data-slot="model-row"]`,
        ]),
      { what: "six model rows" },
    );
    // A short window, so that the form scrolls.
    await app.command("POST", "/window/rect", { width: 1000, height: 700 });
    try {
      await app.waitFor(
        () =>
          app.execute(
            "const form = document.querySelector(arguments[0]); return innerHeight < 800 && form.scrollHeight > form.clientHeight;",
            [form],
          ),
        {
          what: `${where}: the form scrolling in a short window`,
        },
      );
      await click(`${form} input[name="providerID"]`);
      const cut = [];
      for (let step = 0; step < 24; step++) {
        await press("\uE004");
        const seen = await app.execute(
          `const field = document.activeElement.closest('[data-component="input"]');
           if (!field) return null;
           const box = field.getBoundingClientRect(), view = document.querySelector(arguments[0]).getBoundingClientRect();
           return { name: document.activeElement.name, inside: box.top >= view.top - 1 && box.bottom <= view.bottom + 1, box: [Math.round(box.top), Math.round(box.bottom)], view: [Math.round(view.top), Math.round(view.bottom)] };`,
          [form],
        );
        if (seen && !seen.inside) cut.push(seen);
      }
      await shot(`custom-provider-tab-${scheme}-${locale}`);
      assert.deepEqual(cut, [], `${where}: fields reached with Tab and cut by the form's edge`);
    } finally {
      await app.command("POST", "/window/rect", { width: 1600, height: 1000 });
    }
    await app.waitFor(() => app.execute("return innerWidth > 1200;"), { what: `${where}: the wide window again` });
    await press(keys.escape);
    await waitGone(form, "the closed form");
  }
});

test("terminal: an open terminal takes the palette of a new colour scheme and keeps its screen", async () => {
  const terminal = '#terminal-panel [data-component="terminal"]';
  if (!(await present(terminal))) {
    await app.execute("document.activeElement?.blur();");
    await press(keys.control, "`");
  }
  await waitPresent(terminal, "the terminal");
  const look = () =>
    app.execute(
      `
      const element = document.querySelector(arguments[0]);
      const canvas = element.querySelector("canvas");
      // The middle of the last row: a blank cell, clear of the prompt's glyphs and the scroll bar.
      const pixel = canvas.getContext("2d").getImageData(Math.floor(canvas.width / 2), canvas.height - 3, 1, 1).data;
      const term = element.emulator;
      return { pixel: [pixel[0], pixel[1], pixel[2]], text: term.buffer.active.getLine(0)?.translateToString(true) ?? "" };`,
      [terminal],
    );
  for (const [scheme, locale] of [
    ["light", "en"],
    ["dark", "en"],
    ["dark", "zh"],
    ["light", "ar"],
    ["dark", "ar"],
  ]) {
    await setLook(scheme, locale);
    await app.waitFor(
      async () => {
        const shown = await look();
        const dark = shown.pixel.every((value) => value < 60);
        return shown.text.includes("$") && (scheme === "dark" ? dark : shown.pixel.every((value) => value > 200));
      },
      { what: `the terminal drawn ${scheme} with its prompt` },
    );
    await shot(`terminal-${scheme}-${locale}`);
  }
});

// The status line of a working turn, as drawn and as drawn with nothing cut, compared pixel by
// pixel. The shimmer is stopped and the spinner and the timer hidden for both pictures, so only a cut
// glyph can tell them apart. Its colour is a gradient drawn over the text's own box, and the line is
// cut for its ellipsis: a mark below or above the font's line (the dot of "ج", the tail of "ر") can
// go missing either way, and no scroll size shows it, as a glyph's ink is not part of the layout.
async function statusCut() {
  const still = `[data-slot="shimmer-text"] { animation: none; }
    [data-component="session-turn"] :is([data-component="spinner"], [data-component="elapsed-timer"]) { visibility: hidden; }`;
  const uncut = `[data-slot="shimmer-text"] { padding-block: 1em; }
    [data-slot="session-turn-status"], [data-slot="session-turn-collapsible-trigger-content"] { overflow: visible; }`;
  const restyle = (css) =>
    app.executeAsync(
      `const [css, done] = arguments;
       let style = document.getElementById("e2e-status-look");
       if (!style) {
         style = document.createElement("style");
         style.id = "e2e-status-look";
         document.head.append(style);
       }
       style.textContent = css;
       requestAnimationFrame(() => requestAnimationFrame(() => {
         const status = document.querySelector('[data-component="session-turn"][data-working] [data-slot="session-turn-status"]');
         const line = status.closest('[data-slot="session-turn-collapsible-trigger-content"]').getBoundingClientRect();
         const box = status.getBoundingClientRect();
         done({ left: box.left, right: box.right, top: line.top - 12, bottom: line.bottom + 12, scale: devicePixelRatio });
       }));`,
      [css],
    );
  let drawn, whole, box;
  try {
    box = await restyle(still);
    drawn = await app.command("GET", "/screenshot");
    const moved = await restyle(still + uncut);
    assert.deepEqual(moved, box, "the status line stays in place with nothing cut");
    whole = await app.command("GET", "/screenshot");
  } finally {
    await app.execute(`document.getElementById("e2e-status-look")?.remove();`);
  }
  return app.executeAsync(
    `const [first, second, box, done] = arguments;
     const load = (data) => new Promise((resolve, reject) => {
       const image = new Image();
       image.onload = () => resolve(image);
       image.onerror = () => reject(new Error("a screenshot did not load"));
       image.src = "data:image/png;base64," + data;
     });
     const x = Math.floor(box.left * box.scale), y = Math.max(0, Math.floor(box.top * box.scale));
     const width = Math.ceil((box.right - box.left) * box.scale), height = Math.ceil((box.bottom - box.top) * box.scale);
     const pixels = (image) => {
       const canvas = document.createElement("canvas");
       canvas.width = image.width;
       canvas.height = image.height;
       const context = canvas.getContext("2d");
       context.drawImage(image, 0, 0);
       return context.getImageData(x, y, width, height).data;
     };
     Promise.all([load(first), load(second)]).then(([a, b]) => {
       const [one, two] = [pixels(a), pixels(b)];
       const rows = new Set();
       for (let i = 0; i < one.length; i += 4)
         if (Math.abs(one[i] - two[i]) + Math.abs(one[i + 1] - two[i + 1]) + Math.abs(one[i + 2] - two[i + 2]) > 48)
           rows.add(y + Math.floor(i / 4 / width));
       done({ rows: [...rows].sort((p, q) => p - q) });
     }, (error) => done({ error: error.message }));`,
    [drawn, whole, box],
  );
}

test("a working turn: its status shows every mark of its script, and its running time reads like the finished one", async () => {
  const commands = { en: "Running commands", zh: "正在运行命令", ar: "جارٍ تنفيذ الأوامر" };
  // The time in the interface language: its units, not an English "s" in Chinese or Arabic.
  const units = { en: /^\d+[ms](, \d+s)?$/, zh: /^\d+(分钟|秒)(\d+秒)?$/, ar: /^[\d\s]+[دث](\s*و[\d\s]+ث)?$/ };
  const status = '[data-component="session-turn"][data-working] [data-slot="session-turn-status"]';
  const timer = '[data-component="session-turn"][data-working] [data-component="elapsed-timer"]';
  await setLook("light", "en");
  await leaveTerminal();
  await clearEditor();
  // The command waits at its permission or runs for ten minutes: the turn works until it is stopped.
  await typeInto(editor, "run `sleep 600`");
  await press(keys.enter);
  await waitPresent(status, "the working turn's status line", 60000);
  try {
    for (const [scheme, locale] of [...combos, ["light", "ar"]]) {
      await setLook(scheme, locale);
      const where = `${scheme} ${locale}`;
      await app.waitFor(async () => (await textOf(status)) === commands[locale], {
        what: `${where}: the status "${commands[locale]}"`,
      });
      const cut = await statusCut();
      await shot(`working-status-${scheme}-${locale}`);
      assert.deepEqual(cut, { rows: [] }, `${where}: rows of the status line that lose pixels to a cut`);
      const running = await textOf(timer);
      assert.match(running, units[locale], `${where}: the running time "${running}"`);
    }
  } finally {
    await engine("POST", `/session/${sessionID}/abort`);
    await idle();
  }
  const finished = await app.waitFor(
    () =>
      app.execute(
        `const turns = document.querySelectorAll('[data-component="session-turn"]');
         return turns[turns.length - 1]?.querySelector('[data-slot="session-turn-duration"]')?.textContent || null;`,
      ),
    { what: "the stopped turn's time" },
  );
  assert.match(finished, units.ar, `the finished time "${finished}" in Arabic`);
});

test("login: the page can be dragged and shows the window buttons", async () => {
  await app.close();
  const xdg = await xdgFolders(home);
  app = await startApp({ env: { HOME: home, ...xdg }, signedIn: false });
  await app.waitForPage();
  await waitPresent('[data-component="auth-page"]', "the login page", 60000);
  assert.ok(
    await present('[data-component="auth-page"] [data-slot="drag-strip"][data-window-drag-region]'),
    "the drag strip moves the window",
  );
  await waitPresent('[data-component="auth-page"] [data-slot="window-controls"] button', "the window buttons");
  const controls = await app.execute(`
    const box = document.querySelector('[data-component="auth-page"] [data-slot="window-controls"]').getBoundingClientRect();
    const hit = document.elementFromPoint(box.right - 4, box.top + box.height / 2);
    return { right: innerWidth - box.right, reachable: !!hit?.closest('[data-slot="window-controls"]') };`);
  assert.deepEqual(controls, { right: 0, reachable: true });
  await shot("login-window-buttons");
});
