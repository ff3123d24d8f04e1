// The terminal panel in the real window against the engine stand-in: the panel opens with Ctrl+`
// and a terminal whose shell runs a typed command, the panel is resized by its handle and the shell
// learns the new size, switching sessions keeps the screen, a reload restores both the normal and
// the full-screen output from the saved screen, in light and dark; closing the last tab closes
// the panel and opening it again makes a new terminal. The session page stays in the document all
// the while: opening the terminal or a file never takes it out and puts it back. Output written to
// attack the window (links by escape sequence, a clipboard write, a title) runs nothing; of its
// addresses only a web address leaves the app, to the default browser on Ctrl+click. Bytes that are
// not UTF-8 and a very long line are drawn, and the terminal goes on. A renamed terminal keeps its
// name, drawn in its own direction, when its screen is saved. Heavy output
// that the window stops taking for seconds waits for it, and the terminal goes on. What the page
// holds outlives the app: the terminal's last output and a file's scroll position are kept when the
// app is told to quit (SIGTERM) and when its window is closed, and the terminal shows that output
// when the app starts again; so are a file's scroll position and each terminal's last output when
// three terminals hold a full scrollback of long lines, and at least the output each had shown when
// their output still streams at the quit.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { browserStub, descendants, processName, sleep, startApp, xdgFolders } from "./lib/app.mjs";
import { drawnLeftOf, driver, elementKey, keys } from "./lib/driver.mjs";
import { engineClient, readyEngine } from "./lib/engine.mjs";

let home;
let project;
let env;
let app;
let browser;
const {
  present,
  textOf,
  waitPresent,
  waitGone,
  element,
  click,
  pointer,
  typeKeys: type,
  press,
  shot: settledScreenshot,
  openPickedProject,
} = driver(() => app);
let server;
let encoded;
const sessions = [];

const panelHeight = () =>
  app.execute("return document.querySelector('#terminal-panel').getBoundingClientRect().height;");

// Records each time the session page on screen (or a node holding it) leaves the document: opening
// the terminal or a file must leave the page, and every node in it, where they are.
const watchPage = () =>
  app.execute(`
    const page = document.querySelector('[data-component="session-page"]');
    window.__watchedPage = page;
    window.__pageLeft = [];
    new MutationObserver((records) => {
      for (const record of records)
        for (const node of record.removedNodes)
          if (node === page || node.contains?.(page)) window.__pageLeft.push(node.getAttribute?.("data-component") ?? node.nodeName);
    }).observe(document, { childList: true, subtree: true });`);
const pageStayed = () =>
  app.execute(
    `return { left: window.__pageLeft, same: document.querySelector('[data-component="session-page"]') === window.__watchedPage };`,
  );

const engine = engineClient(() => ({ server, directory: project }));

// What the active terminal shows, read from its emulator: the canvas holds only pixels.
function screen() {
  return app.execute(`
    const panel = document.querySelector("#terminal-panel");
    const wrapper = panel?.querySelector('[data-slot="terminal-wrapper"][data-active]');
    const term = wrapper?.querySelector('[data-component="terminal"]')?.emulator;
    if (!term) return null;
    const buffer = term.buffer.active;
    const lines = [];
    for (let y = 0; y < buffer.length; y++) lines.push(buffer.getLine(y)?.translateToString(true) ?? "");
    return { id: wrapper.id.replace("terminal-wrapper-", ""), type: buffer.type, rows: term.rows, cols: term.cols, text: lines.join("\\n") };`);
}

async function waitScreen(check, what, timeout = 30000) {
  let last;
  try {
    return await app.waitFor(
      async () => {
        last = await screen();
        return last && check(last) ? last : null;
      },
      { timeout, what },
    );
  } catch (error) {
    await app.screenshot(`terminal-${what.replace(/\W+/g, "-")}`);
    throw new Error(`${error.message}\n--- screen ---\n${last?.text ?? "(no terminal)"}`);
  }
}

// Types into the shell of the active terminal once its text area holds the keyboard.
async function runInTerminal(command) {
  await app.waitFor(
    () =>
      app.execute(
        "return document.activeElement?.closest?.('[data-component=\"terminal\"]') !== null && document.activeElement?.tagName === 'TEXTAREA';",
      ),
    {
      what: "the terminal holding the keyboard",
    },
  );
  await type(command);
  await press(keys.enter);
}

const goTo = (route) =>
  app.execute(`history.pushState(null, "", arguments[0]); dispatchEvent(new PopStateEvent("popstate"));`, [route]);

async function openApp() {
  app = await startApp({ env });
  await app.waitForPage();
  server = await readyEngine(app);
}

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-terminal-"));
  project = path.join(home, "projects", "terminal");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "README.md"), "# terminal\n");
  await writeFile(
    path.join(project, "notes.txt"),
    Array.from({ length: 400 }, (_, i) => `note ${i + 1}`).join("\n") + "\n",
  );
  const xdg = await xdgFolders(home);
  // A plain, predictable shell prompt.
  await writeFile(path.join(home, ".profile"), "export PS1='$ '\n");
  env = { HOME: home, ...xdg, SHELL: "/bin/bash", VELMOR_DIALOG_PICK: project };
  browser = await browserStub(home);
  await openApp();
  await waitPresent('[data-action="open-project"]', "the home page", 60000);
  await openPickedProject();
  encoded = Buffer.from(project, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).includes(`/${encoded}/session`), { what: "the new-session route" });
  for (const title of ["first", "second"]) sessions.push((await engine("POST", "/session", { title })).id);
  await goTo(`/${encoded}/session/${sessions[0]}`);
  await waitPresent(`[data-session="${sessions[0]}"]`, "the first session's page");
  await watchPage();
});

after(async () => {
  await app?.close();
  await rm(home, { recursive: true, force: true });
});

test("Ctrl+` opens the panel with a terminal whose shell runs a typed command", async () => {
  await app.execute("document.activeElement?.blur();");
  await press(keys.control, "`");
  await waitPresent("#terminal-panel[role=region] [data-component=terminal-tab]", "the panel with its first tab");
  assert.equal(
    await app.execute(
      "return document.querySelector('#terminal-panel [data-slot=\"terminal-tab-label\"]').textContent;",
    ),
    "Terminal 1",
  );
  await waitScreen((shown) => shown.text.includes("$"), "the shell prompt");
  await runInTerminal("echo hello-$((6*7))");
  await waitScreen((shown) => shown.text.includes("hello-42"), "the echoed text");
  const ptys = await engine("GET", "/pty");
  assert.equal(ptys.length, 1, "one terminal at the server");
  await settledScreenshot("terminal-panel-light");
});

test("the resize handle changes the panel's height, which is kept, and the shell learns the new size", async () => {
  const before = await panelHeight();
  const handle = await element('#terminal-panel > [data-component="resize-handle"]');
  await pointer([
    { type: "pointerMove", origin: { [elementKey]: handle }, x: 0, y: 0 },
    { type: "pointerDown", button: 0 },
    { type: "pointerMove", origin: "pointer", x: 0, y: -120, duration: 200 },
    { type: "pointerUp", button: 0 },
  ]);
  const after = await panelHeight();
  assert.ok(Math.abs(after - before - 120) <= 2, `the panel grew by the drag: ${before} -> ${after}`);
  const grown = await waitScreen((shown) => shown.rows > 0, "the emulator after the resize");
  await waitScreen(
    (shown) => shown.rows > grown.rows - 1 && shown.rows >= Math.floor((after - 40 - 24) / 20),
    "the emulator fitted to the taller panel",
  );
  await app.waitFor(
    () =>
      app.execute(
        "const t = document.querySelector('#terminal-panel [data-component=terminal]'); t?.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); return !!t;",
      ),
    { what: "the terminal to focus" },
  );
  // The new size travels to the engine beside the typed keys, so a command typed at once may still
  // see the old one: ask again until the shell's answer matches the emulator.
  const answers = (text) => [...text.matchAll(/^(\d+) (\d+)\s*$/gm)];
  let last;
  await app
    .waitFor(
      async () => {
        const before = answers((await screen()).text).length;
        await runInTerminal("stty size");
        last = await waitScreen((shown) => answers(shown.text).length > before, "the shell's answer");
        const [, rows, cols] = answers(last.text).at(-1);
        return Number(rows) === last.rows && Number(cols) === last.cols;
      },
      { what: "the shell's size equal to the emulator's", timeout: 30000 },
    )
    .catch((error) => {
      throw new Error(`${error.message}\n--- screen (${last?.rows}x${last?.cols}) ---\n${last?.text}`);
    });
});

test("a size change that comes right after the emulator took another still fits it to its box", async () => {
  // The second change lands while the emulator is still settling from the first (an ended strip
  // coming up under a screen just fitted to the panel, a window resized in steps).
  const box = '#terminal-panel [data-slot="terminal-wrapper"][data-active] [data-component="terminal"]';
  const fitted = () =>
    app.execute(
      `const box = document.querySelector(arguments[0]);
       const canvas = box.querySelector("canvas").getBoundingClientRect();
       return canvas.height > 0 && canvas.bottom <= box.getBoundingClientRect().bottom + 1;`,
      [box],
    );
  await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const box = document.querySelector(arguments[0]);
     const term = box.emulator;
     const rows = term.rows;
     const started = performance.now();
     box.style.bottom = "60px";
     const second = () => {
       if (term.rows === rows && performance.now() - started < 5000) return requestAnimationFrame(second);
       box.style.bottom = "160px";
       done();
     };
     requestAnimationFrame(second);`,
    [box],
  );
  try {
    await app.waitFor(fitted, { what: "the emulator fitted to its box after the second change" });
  } finally {
    await app.execute("document.querySelector(arguments[0]).style.bottom = '';", [box]);
  }
  await app.waitFor(
    () =>
      app.execute(
        `const box = document.querySelector(arguments[0]);
         const canvas = box.querySelector("canvas").getBoundingClientRect();
         return box.getBoundingClientRect().bottom - canvas.bottom < 40;`,
        [box],
      ),
    { what: "the emulator fitted to its whole box again" },
  );
});

test("the session page stays in the document while the terminal opens, is dragged and a file opens beside it", async () => {
  assert.deepEqual(
    await pageStayed(),
    { left: [], same: true },
    "the page stayed while the terminal opened and was resized",
  );
  await click('#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="README.md"]');
  await waitPresent(
    '#review-panel [data-component="file-tab-body"][data-path="README.md"]',
    "README.md in the side panel",
  );
  await app.waitFor(
    () =>
      app.execute(
        'return !!document.querySelector(\'#review-panel [data-component="file-tab-body"][data-path="README.md"] diffs-container\');',
      ),
    {
      what: "README.md's code view loaded",
    },
  );
  assert.deepEqual(
    await pageStayed(),
    { left: [], same: true },
    "the page stayed while the file and its code view loaded",
  );
  assert.ok(await present("#terminal-panel [data-component=terminal]"), "the terminal is still in its panel");
  // The keyboard goes back to the terminal for the walks that follow.
  await app.execute(
    "document.querySelector('#terminal-panel [data-component=terminal]').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));",
  );
});

test("switching sessions keeps the terminal, and a reload restores the normal and the full-screen output", async () => {
  const first = await waitScreen((shown) => shown.text.includes("hello-42"), "the terminal before the switch");
  await goTo(`/${encoded}/session/${sessions[1]}`);
  await waitPresent(`[data-session="${sessions[1]}"]`, "the second session's page");
  await goTo(`/${encoded}/session/${sessions[0]}`);
  await waitPresent(`[data-session="${sessions[0]}"]`, "the first session's page again");
  await waitScreen(
    (shown) => shown.id === first.id && shown.text.includes("hello-42"),
    "the same terminal after the switch",
  );

  // A full-screen program: the alternate screen with a title line, waiting for input.
  await runInTerminal(
    "printf '\\033[?1049h\\033[H\\033[7m FULL SCREEN \\033[0m\\n  row two'; read -r; printf '\\033[?1049l'",
  );
  await waitScreen(
    (shown) => shown.type === "alternate" && shown.text.includes("FULL SCREEN"),
    "the full-screen program",
  );

  await app.execute("localStorage.setItem('velmor-color-scheme', 'dark'); location.reload();");
  await app.waitForPage();
  await app.waitFor(() => app.execute("return document.documentElement.dataset.colorScheme === 'dark';"), {
    what: "the dark scheme",
  });
  const restored = await waitScreen(
    (shown) => shown.type === "alternate" && shown.text.includes("FULL SCREEN") && shown.text.includes("row two"),
    "the restored full-screen output",
  );
  assert.equal(restored.id, first.id, "the same pseudo-terminal after the reload");
  await settledScreenshot("terminal-panel-fullscreen-dark");

  // Ending the program shows the normal screen, restored from the save, with nothing replayed twice.
  await runInTerminal("");
  await waitScreen((shown) => shown.type === "normal", "the normal screen after the program ends");
  await runInTerminal("echo after-$((1+1))");
  const normal = await waitScreen((shown) => shown.text.includes("after-2"), "a command after the reload");
  assert.equal(normal.text.split("hello-42").length - 1, 1, `the earlier output once:\n${normal.text}`);
  await settledScreenshot("terminal-panel-dark");
});

test("a second tab opens beside the first, a click on a tab shows its terminal, and closing the shown one shows the other", async () => {
  const first = (await waitScreen(() => true, "the first terminal")).id;
  const tabs = () =>
    app.execute(
      "return [...document.querySelectorAll('#terminal-panel [data-component=\"terminal-tab\"]')].map((tab) => tab.dataset.terminal);",
    );
  await click('#terminal-panel [data-action="terminal-new"]');
  const second = (
    await waitScreen((shown) => shown.id !== first && shown.text.includes("$"), "the second terminal's prompt", 60000)
  ).id;
  assert.deepEqual(await tabs(), [first, second]);
  await runInTerminal("echo second-$((2*3))");
  await waitScreen((shown) => shown.id === second && shown.text.includes("second-6"), "the second terminal's output");

  // Each click shows that tab's terminal, which takes the keyboard.
  for (const [id, text] of [
    [first, "hello-42"],
    [second, "second-6"],
    [first, "hello-42"],
  ]) {
    await click(
      `#terminal-panel [data-component="terminal-tab"][data-terminal="${id}"] [data-slot="terminal-tab-label"]`,
    );
    await waitScreen((shown) => shown.id === id && shown.text.includes(text), `the terminal of the clicked tab ${id}`);
    assert.equal(
      await app.execute(
        'return document.querySelector(\'#terminal-panel [data-slot="tabs-trigger"][aria-selected="true"]\')?.closest(\'[data-component="terminal-tab"]\')?.dataset.terminal;',
      ),
      id,
    );
  }
  await runInTerminal("echo back-in-first");
  await waitScreen(
    (shown) => shown.id === first && shown.text.includes("back-in-first"),
    "typing into the terminal of the clicked tab",
  );
  await settledScreenshot("terminal-two-tabs");

  // After a reload the panel opens with the first terminal shown and the second hidden from the
  // start. Idle, the hidden terminal runs no drawing at all and no blink timer, and the shown one,
  // without the keyboard (so no blinking cursor), paints nothing on its canvas: counted over
  // animation frames, after a few for the blur to be drawn.
  await app.execute("location.reload();");
  await app.waitForPage();
  await waitScreen(
    (shown) => shown.id === first && shown.text.includes("back-in-first"),
    "the first terminal after the reload",
  );
  const idle = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const wrappers = [...document.querySelectorAll('#terminal-panel [data-slot="terminal-wrapper"]')];
    const shown = wrappers.find((wrapper) => wrapper.hasAttribute("data-active"));
    const hidden = wrappers.find((wrapper) => !wrapper.hasAttribute("data-active"));
    document.activeElement?.blur();
    const renderer = hidden.querySelector('[data-component="terminal"]').emulator.renderer;
    const counts = { hiddenRenders: 0, shownPaints: 0, hiddenBlinkTimer: false };
    const render = renderer.render;
    renderer.render = function (...args) {
      counts.hiddenRenders++;
      return render.apply(this, args);
    };
    const context = shown.querySelector("canvas").getContext("2d");
    const painting = ["fillRect", "fillText", "clearRect", "strokeRect", "stroke", "fill", "drawImage"];
    const own = painting.map((name) => [name, context[name]]);
    let counting = false;
    for (const [name, paint] of own)
      context[name] = function (...args) {
        if (counting) counts.shownPaints++;
        return paint.apply(this, args);
      };
    let frames = 0;
    const step = () => {
      frames++;
      if (frames === 5) counting = true;
      if (frames < 20) return requestAnimationFrame(step);
      renderer.render = render;
      for (const [name, paint] of own) context[name] = paint;
      counts.hiddenBlinkTimer = renderer.cursorBlinkInterval !== undefined;
      done(counts);
    };
    requestAnimationFrame(step);`);
  assert.deepEqual(idle, { hiddenRenders: 0, shownPaints: 0, hiddenBlinkTimer: false });

  // From the keyboard: an arrow key on a focused tab shows the next terminal, which takes the keyboard.
  const trigger = (id) =>
    `#terminal-panel [data-component="terminal-tab"][data-terminal="${id}"] [data-slot="tabs-trigger"]`;
  for (const [from, key, id, text] of [
    [first, keys.right, second, "second-6"],
    [second, keys.left, first, "back-in-first"],
  ]) {
    await app.execute(`document.querySelector(arguments[0]).focus();`, [trigger(from)]);
    await press(key);
    await waitScreen(
      (shown) => shown.id === id && shown.text.includes(text),
      `the terminal of the tab reached by an arrow key ${id}`,
    );
    await app.waitFor(
      () =>
        app
          .execute("return document.activeElement?.closest('[data-slot=\"terminal-wrapper\"]')?.id;")
          .then((shown) => shown === `terminal-wrapper-${id}`),
      {
        what: `the terminal ${id} holding the keyboard`,
      },
    );
  }

  await app.execute(
    `document.querySelector('#terminal-panel [data-component="terminal-tab"][data-terminal="${first}"] [data-action="terminal-close"]').click();`,
  );
  await waitScreen(
    (shown) => shown.id === second && shown.text.includes("second-6"),
    "the other terminal after closing the shown one",
  );
  assert.deepEqual(await tabs(), [second]);
  await app.waitFor(async () => !(await engine("GET", "/pty")).some((pty) => pty.id === first), {
    what: "the closed terminal removed at the server",
  });
});

test("a renamed terminal keeps its name, in its own direction, when its screen is saved and the page reloads", async () => {
  const id = (await waitScreen(() => true, "the terminal shown")).id;
  const tab = `#terminal-panel [data-component="terminal-tab"][data-terminal="${id}"]`;
  const label = `${tab} [data-slot="terminal-tab-label"]`;
  // A double click on the tab opens its name for editing.
  const at = await app.execute(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };",
    [label],
  );
  await pointer([
    { type: "pointerMove", duration: 0, origin: "viewport", ...at },
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ]);
  const input = `${tab} [data-slot="terminal-title-input"]`;
  await waitPresent(input, "the terminal's name field");
  await app.waitFor(
    () => app.execute("return document.activeElement === document.querySelector(arguments[0]);", [input]),
    {
      what: "the name field holding the keyboard",
    },
  );
  await press(keys.control, "a");
  await type(".env watch");
  await press(keys.enter);
  await waitGone(input, "the closed name field");
  assert.equal(await textOf(label), ".env watch");

  // The terminal's output goes on, and the reload saves its screen.
  await click(label);
  await runInTerminal("echo renamed-$((6*7))");
  await waitScreen((shown) => shown.id === id && shown.text.includes("renamed-42"), "the renamed terminal's output");
  await app.execute("location.reload();");
  await app.waitForPage();
  await waitScreen((shown) => shown.id === id && shown.text.includes("renamed-42"), "the screen after the reload");
  await waitPresent(label, "the renamed tab after the reload");
  assert.equal(await textOf(label), ".env watch", "the name after the screen was saved and the page reloaded");
  assert.equal(
    (await engine("GET", "/pty")).find((pty) => pty.id === id)?.title,
    ".env watch",
    "the name at the engine",
  );

  // In a right-to-left window the name keeps its dot in front.
  await app.execute("document.documentElement.dir = 'rtl';");
  try {
    assert.ok(await drawnLeftOf(app, label, 0, 1), 'the name shows as "env watch." right to left');
  } finally {
    await app.execute("document.documentElement.dir = 'ltr';");
  }
});

test("closing the only terminal closes the panel, and opening it again makes a new one", async () => {
  const closed = (await waitScreen(() => true, "the terminal to close")).id;
  await app.execute("document.querySelector('#terminal-panel [data-action=\"terminal-close\"]').click();");
  await app.waitFor(async () => !(await present("#terminal-panel")), { what: "the panel closed" });
  await app.waitFor(async () => !(await engine("GET", "/pty")).some((pty) => pty.id === closed), {
    what: "the terminal removed at the server",
  });
  await app.execute("document.activeElement?.blur();");
  await press(keys.control, "`");
  const fresh = await waitScreen(
    (shown) => shown.id !== closed && shown.text.includes("$"),
    "a new terminal's prompt",
    60000,
  );
  assert.notEqual(fresh.id, closed);
});

test("terminal output's links, clipboard writes and title changes run nothing and leave the window, its title and the clipboard alone", async () => {
  const address = await app.url();
  const title = await app.title();
  const label = () =>
    app.execute("return document.querySelector('#terminal-panel [data-slot=\"terminal-tab-label\"]').textContent;");
  const labelBefore = await label();
  // Every clipboard write and window the page asks for is noted; the windows are still asked of the shell.
  await app.execute(`window.__sameDocument = true;
    window.__clipboardWrites = [];
    window.__opened = [];
    const open = window.open.bind(window);
    window.open = (...args) => { window.__opened.push(String(args[0])); return open(...args); };
    const clipboard = navigator.clipboard;
    if (clipboard) {
      clipboard.writeText = async (text) => { window.__clipboardWrites.push(text); };
      clipboard.write = async () => { window.__clipboardWrites.push("(data)"); };
    }`);
  const osc = (text) => `\\033]${text}\\033\\\\`;
  const link = (target, words) => `${osc(`8;;${target}`)}${words}${osc("8;;")}`;
  // Links given by escape sequences, a clipboard write of "secret", a title, and two plain addresses.
  await runInTerminal(
    `printf '${link("javascript:window.__contained=1", "js-link")} ${link("file:///etc/passwd", "file-link")} ` +
      `${link("https://example.com/osc-web", "web-link")} ${osc("52;c;c2VjcmV0")}${osc("2;Hijacked title")}osc-done\\n` +
      `ssh://example.com/plain-ssh https://example.com/plain-web\\n'`,
  );
  const shown = await waitScreen(
    (screen) => /^js-link file-link web-link osc-done\nssh:\/\/example\.com\/plain-ssh https/m.test(screen.text),
    "the links' words",
  );

  // The middle of some words on the screen, as an offset from the canvas's centre.
  const spot = (words) =>
    app.execute(
      `const wrapper = document.querySelector('#terminal-panel [data-slot="terminal-wrapper"][data-active]');
       const term = wrapper.querySelector('[data-component="terminal"]').emulator;
       const buffer = term.buffer.active;
       const top = buffer.length - term.rows;
       for (let y = buffer.length - 1; y >= top; y--) {
         const text = buffer.getLine(y)?.translateToString(true) ?? "";
         const at = text.indexOf(arguments[0]);
         if (at < 0 || text.startsWith("$")) continue;
         const box = wrapper.querySelector("canvas").getBoundingClientRect();
         return {
           x: Math.round((at + arguments[0].length / 2) * term.renderer.charWidth - box.width / 2),
           y: Math.round((y - top + 0.5) * term.renderer.charHeight - box.height / 2),
         };
       }
       return null;`,
      [words],
    );
  const canvas = await element('#terminal-panel [data-slot="terminal-wrapper"][data-active] canvas');
  // Ctrl+click, as a person opens a terminal link; the web address last.
  for (const words of [
    "js-link",
    "file-link",
    "web-link",
    "ssh://example.com/plain-ssh",
    "https://example.com/plain-web",
  ]) {
    const at = await spot(words);
    assert.ok(at, `${words} on the screen:\n${shown.text}`);
    await app.command("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: keys.control },
            { type: "pause" },
            { type: "pause" },
            { type: "pause" },
            { type: "keyUp", value: keys.control },
          ],
        },
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pause" },
            { type: "pointerMove", duration: 0, origin: { [elementKey]: canvas }, x: at.x, y: at.y },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
            { type: "pause" },
          ],
        },
      ],
    });
    await app.command("DELETE", "/actions");
  }
  // The web address was clicked last; once the browser has it, the clicks before had their turn.
  const opened = await app.waitFor(async () => ((await browser.opened()).length ? browser.opened() : null), {
    what: "the browser to get the web address",
  });
  assert.deepEqual(opened, ["https://example.com/plain-web"], "only the web address left the app");
  const page = await app.execute(
    "return { asked: window.__opened, contained: window.__contained ?? null, same: window.__sameDocument === true, clipboard: window.__clipboardWrites };",
  );
  assert.ok(
    page.asked.includes("ssh://example.com/plain-ssh"),
    "the shell was asked for the other address and refused it",
  );
  assert.equal(page.contained, null, "no script ran");
  assert.equal(page.same, true, "the page was never replaced");
  assert.equal(await app.url(), address);
  // A click selects, and a selection is copied; the output's own clipboard write is not.
  assert.ok(!page.clipboard.some((text) => text.includes("secret")), JSON.stringify(page.clipboard));
  assert.equal(await app.title(), title, "the window keeps its title");
  assert.equal(await label(), labelBefore, "the tab keeps its name");
});

test("output of invalid UTF-8 and a line of 100000 characters is drawn, and the terminal goes on", async () => {
  const title = await app.title();
  await runInTerminal(
    "printf 'bad-\\xff\\xfe\\xc3(-utf8\\n'; head -c 100000 /dev/zero | tr '\\0' y; echo; echo after-$((2+3))",
  );
  const shown = await waitScreen((now) => /^after-5$/m.test(now.text), "the output after the long line", 60000);
  // Each byte that is not UTF-8 shows as a replacement character.
  assert.match(shown.text, /^bad-\ufffd+\(-utf8$/m);
  assert.ok(shown.text.replace(/\n/g, "").includes("y".repeat(100000)), "the long line, wrapped, is whole");
  await runInTerminal("echo alive-$((6*7))");
  await waitScreen((now) => now.text.includes("alive-42"), "the answer to input after the output");
  assert.equal(await app.title(), title, "the window keeps its title");
});

test("a terminal whose window takes nothing for seconds during heavy output finishes it and keeps taking input", async () => {
  // In a tab of its own, closed at the end: the terminals of the other tests keep a short scrollback.
  const other = (await waitScreen(() => true, "the terminal shown")).id;
  await click('#terminal-panel [data-action="terminal-new"]');
  const shown = await waitScreen(
    (now) => now.id !== other && now.text.includes("$"),
    "the new terminal's prompt",
    60000,
  );
  // The page's socket is read by the app's network process. Stopped, it takes nothing, as when the
  // machine is loaded, for longer than the engine lets a client stay behind while another waits.
  let network;
  for (const child of await descendants(app.driver.pid))
    if ((await processName(child.pid)).startsWith("WebKitNetwork")) network = child.pid;
  assert.ok(network, "the app's network process");
  await runInTerminal("seq 1 3000000; echo DONE-$((1+1))");
  process.kill(network, "SIGSTOP");
  try {
    await sleep(10000);
  } finally {
    process.kill(network, "SIGCONT");
  }
  // The same terminal (not a replacement) shows the last number, then the prompt again.
  const done = await waitScreen(
    (now) => /^3000000\nDONE-2\n\$/m.test(now.text),
    "the end of the output and the prompt",
    180000,
  );
  assert.equal(done.id, shown.id, "the terminal was not replaced");
  await runInTerminal("echo alive-$((6*7))");
  const alive = await waitScreen((now) => now.text.includes("alive-42"), "the answer to input after the output");
  assert.equal(alive.id, shown.id);

  await app.execute(
    `document.querySelector('#terminal-panel [data-component="terminal-tab"][data-terminal="${shown.id}"] [data-action="terminal-close"]').click();`,
  );
  await waitScreen((now) => now.id === other, "the other terminal after closing this one");
});

// Whether process `pid` has ended (gone, or a zombie its parent has not reaped yet).
async function ended(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
  return !stat || stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
}

// The scroll positions the app keeps for the session views, read from its global store file.
async function keptScrolls() {
  const file = path.join(env.XDG_DATA_HOME, "ai.velmor.desktop", "fernwick.global.dat");
  const layout = JSON.parse(JSON.parse(await readFile(file, "utf8")).layout);
  return Object.values(layout.sessionView ?? {}).flatMap((view) => Object.values(view.scroll ?? {}));
}

test("the terminal's last output and a file's scroll position are kept when the app is told to quit and when its window closes", async () => {
  const notes = '#review-panel [data-component="file-tab-body"][data-path="notes.txt"]';
  const roads = [
    { name: "SIGTERM", marker: "kept-on-sigterm", scroll: 600, quit: (pid) => process.kill(pid, "SIGTERM") },
    {
      name: "the window closed",
      marker: "kept-on-close",
      scroll: 900,
      // The window's own close, as the title bar's close and Alt+F4 ask for it.
      quit: () =>
        app.execute("window.__FRAMEWORK__.window.getCurrentWindow().close(); return true;").catch(() => undefined),
    },
  ];
  for (const road of roads) {
    await click('#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="notes.txt"]');
    await app.waitFor(
      () => app.execute("return !!document.querySelector(arguments[0] + ' diffs-container');", [notes]),
      {
        what: "notes.txt's code view",
      },
    );
    await app.execute(
      "document.querySelector('#terminal-panel [data-component=terminal]').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));",
    );
    const marker = `${road.marker}-$((6*7))`;
    await runInTerminal(`echo ${marker}`);
    await waitScreen((shown) => shown.text.includes(`${road.marker}-42`), `the echo before ${road.name}`);

    // Scrolled, then the app quits before the page's usual pause for saving it has passed.
    const scrolled = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const body = document.querySelector(arguments[0]);
       body.scrollTop = arguments[1];
       requestAnimationFrame(() => requestAnimationFrame(() => done(body.scrollTop)));`,
      [notes, road.scroll],
    );
    assert.ok(scrolled > 0, "notes.txt scrolls");
    const [pid] = await app.appProcesses();
    await road.quit(pid);
    await app.waitFor(() => ended(pid), { what: `the app to quit after ${road.name}` });
    assert.ok(
      (await keptScrolls()).some((position) => position.y === scrolled),
      `the scroll position ${scrolled} kept after ${road.name}: ${JSON.stringify(await keptScrolls())}`,
    );

    await app.close();
    await openApp();
    await goTo(`/${encoded}/session/${sessions[0]}`);
    await waitPresent(`[data-session="${sessions[0]}"]`, `the session's page after ${road.name}`);
    await waitScreen((shown) => shown.text.includes(`${road.marker}-42`), `the output kept after ${road.name}`, 60000);
    // The restored screen keeps its last rows above the strip that says the terminal ended, also when
    // the app quits with that screen on show and it is restored once more (saved at its smaller size).
    const aboveStrip = (what) =>
      app.waitFor(
        () =>
          app.execute(
            `const wrapper = document.querySelector('#terminal-panel [data-slot="terminal-wrapper"][data-active]');
             const canvas = wrapper?.querySelector('[data-component="terminal"] canvas')?.getBoundingClientRect();
             const strip = wrapper?.querySelector('[data-slot="terminal-ended"]')?.getBoundingClientRect();
             return !!canvas && !!strip && canvas.height > 0 && canvas.bottom <= strip.top + 1;`,
          ),
        { what },
      );
    await aboveStrip(`the restored screen above the ended terminal's strip after ${road.name}`);
    if (road === roads[0]) {
      const [again] = await app.appProcesses();
      process.kill(again, "SIGTERM");
      await app.waitFor(() => ended(again), { what: "the app to quit with the ended terminal on show" });
      await app.close();
      await openApp();
      await goTo(`/${encoded}/session/${sessions[0]}`);
      await waitScreen((shown) => shown.text.includes(`${road.marker}-42`), "the ended terminal restored again", 60000);
      await aboveStrip("the screen restored again above the ended terminal's strip");
    }

    // A live terminal for the next road: the restored one's program ended with the app.
    await waitPresent('#terminal-panel [data-action="terminal-start-new"]', "the ended terminal's new-terminal button");
    await click('#terminal-panel [data-action="terminal-start-new"]');
    await waitScreen((shown) => shown.text.includes("$") && !shown.text.includes(road.marker), "a new terminal");
  }
});

test("with terminals holding a full scrollback of long lines, quitting keeps each one's last output and a file's scroll position", async () => {
  // Three terminals, each with more long lines than its scrollback keeps, whose screens the page
  // saves when the app quits, beside the view's scroll position; on a loaded machine too.
  const notes = '#review-panel [data-component="file-tab-body"][data-path="notes.txt"]';
  const filled = [];
  for (let n = 0; n < 3; n++) {
    if (n > 0) {
      const other = (await waitScreen(() => true, "the terminal shown")).id;
      await click('#terminal-panel [data-action="terminal-new"]');
      await waitScreen((now) => now.id !== other && now.text.includes("$"), "a new terminal's prompt", 60000);
    }
    const line = "\\033[1mbold\\033[0m and \\033[31mred\\033[0m in a long line of text, ".repeat(4);
    await runInTerminal(`seq -f "%06g ${line}" 1 6000; echo full-${n}-$((6*7))`);
    const shown = await waitScreen((now) => now.text.includes(`full-${n}-42`), `terminal ${n + 1} filled`, 180000);
    const rows = await app.execute(
      `return document.querySelector('#terminal-wrapper-' + arguments[0] + ' [data-component="terminal"]').emulator.buffer.normal.length;`,
      [shown.id],
    );
    assert.ok(rows < 6000, `terminal ${n + 1}'s scrollback is full, its first lines gone: ${rows} rows`);
    filled.push(shown.id);
  }

  await click('#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="notes.txt"]');
  await app.waitFor(() => app.execute("return !!document.querySelector(arguments[0] + ' diffs-container');", [notes]), {
    what: "notes.txt's code view",
  });
  const scrolled = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const body = document.querySelector(arguments[0]);
     body.scrollTop = arguments[1];
     requestAnimationFrame(() => requestAnimationFrame(() => done(body.scrollTop)));`,
    [notes, 700],
  );
  assert.ok(scrolled > 0, "notes.txt scrolls");
  const [pid] = await app.appProcesses();
  process.kill(pid, "SIGTERM");
  await app.waitFor(() => ended(pid), { what: "the app to quit" });
  assert.ok(
    (await keptScrolls()).some((position) => position.y === scrolled),
    `the scroll position ${scrolled} kept: ${JSON.stringify(await keptScrolls())}`,
  );

  await app.close();
  await openApp();
  await goTo(`/${encoded}/session/${sessions[0]}`);
  await waitPresent(`[data-session="${sessions[0]}"]`, "the session's page after quitting");
  // The terminal shown when the app quit is shown again; the others are a tab's click away.
  const last = filled.length - 1;
  await waitScreen(
    (now) => now.id === filled[last] && now.text.includes(`full-${last}-42`),
    `terminal ${last + 1}'s last output kept after quitting`,
    60000,
  );
  for (const [n, id] of filled.entries()) {
    await click(
      `#terminal-panel [data-component="terminal-tab"][data-terminal="${id}"] [data-slot="terminal-tab-label"]`,
    );
    await waitScreen(
      (now) => now.id === id && now.text.includes(`full-${n}-42`),
      `terminal ${n + 1}'s last output kept after quitting`,
      60000,
    );
  }
});

// The highest tick number that each of the terminals `ids` shows in its last rows.
const lastTicks = (ids) =>
  app.execute(
    `return arguments[0].map((id) => {
       const term = document.querySelector('#terminal-wrapper-' + id + ' [data-component="terminal"]')?.emulator;
       const buffer = term?.buffer.active;
       let last = -1;
       for (let y = Math.max(0, (buffer?.length ?? 0) - 200); y < (buffer?.length ?? 0); y++) {
         const tick = /tick-\\d+-(\\d+) /.exec(buffer.getLine(y)?.translateToString(true) ?? "");
         if (tick) last = Math.max(last, Number(tick[1]));
       }
       return last;
     });`,
    [ids],
  );

test("with terminals whose output still streams when the app quits, each keeps at least the output it had shown", async () => {
  // Three terminals with a full scrollback of long lines whose output goes on when the app is told
  // to quit: their screens are serialised then, not ahead of it; on a loaded machine too.
  const line = "\\033[1mbold\\033[0m and \\033[31mred\\033[0m in a long line of text, ".repeat(4);
  const streaming = [];
  for (let n = 0; n < 3; n++) {
    const other = (await waitScreen(() => true, "the terminal shown")).id;
    await click('#terminal-panel [data-action="terminal-new"]');
    const made = await waitScreen(
      (now) => now.id !== other && now.text.includes("$"),
      "a new terminal's prompt",
      60000,
    );
    await runInTerminal(
      `seq -f "%06g ${line}" 1 6000; i=0; while :; do printf "tick-${n}-%d ${line}\\n" $i; i=$((i+1)); sleep 0.05; done`,
    );
    await waitScreen(
      (now) => now.id === made.id && /tick-\d+-\d+ /.test(now.text),
      `terminal ${n + 1} streaming`,
      180000,
    );
    streaming.push(made.id);
  }
  const shown = await lastTicks(streaming);
  assert.ok(
    shown.every((tick) => tick >= 0),
    `every terminal streams: ${JSON.stringify(shown)}`,
  );
  const [pid] = await app.appProcesses();
  process.kill(pid, "SIGTERM");
  await app.waitFor(() => ended(pid), { what: "the app to quit" });

  await app.close();
  await openApp();
  await goTo(`/${encoded}/session/${sessions[0]}`);
  await waitPresent(`[data-session="${sessions[0]}"]`, "the session's page after quitting");
  // The terminal shown when the app quit is shown again; the others are a tab's click away.
  const last = streaming.length - 1;
  await waitScreen(
    (now) => now.id === streaming[last] && now.text.includes(`tick-${last}-`),
    `terminal ${last + 1}'s streamed output kept after quitting`,
    60000,
  );
  for (const [n, id] of streaming.entries()) {
    await click(
      `#terminal-panel [data-component="terminal-tab"][data-terminal="${id}"] [data-slot="terminal-tab-label"]`,
    );
    await waitScreen(
      (now) => now.id === id && now.text.includes(`tick-${n}-`),
      `terminal ${n + 1}'s streamed output kept after quitting`,
      60000,
    );
    const [kept] = await lastTicks([id]);
    assert.ok(kept >= shown[n], `terminal ${n + 1} kept tick ${kept}, had shown ${shown[n]}`);
  }
});
