// More faults a new user met, walked through in the real window in light and dark, English, Chinese
// and Arabic: the command palette's shortcut opens the palette while the terminal has the keyboard,
// and the terminal still gets the other keys; the prompt editor keeps "@util" and a file pill in
// their own reading order in a right-to-left window.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { driver, drawnLeftOf as drawnLeftOfIn, keys, palette, paletteInput } from "./lib/driver.mjs";
import { readyEngine } from "./lib/engine.mjs";

const editor = '[data-component="prompt-input"]';
const atList = '[data-component="prompt-popover"][data-kind="at"]';
const terminal = '#terminal-panel [data-component="terminal"]';
const combos = [
  ["light", "en"],
  ["dark", "zh"],
  ["light", "ar"],
  ["dark", "ar"],
];

let home;
let project;
let app;

const {
  present,
  textOf,
  waitPresent,
  waitGone,
  click,
  hover,
  typeInto,
  typeKeys: type,
  press,
  shot: settledShot,
  openPickedProject,
  leaveTerminal,
  setScheme,
  setLocale,
  setLook,
  clearEditor,
} = driver(() => app);
const shot = (name) => settledShot(`first-use-${name}`);

const terminalHasKeyboard = () => app.execute("return !!document.activeElement?.closest('#terminal-panel');");

const drawnLeftOf = (selector, first, second) => drawnLeftOfIn(app, selector, first, second);

const screenText = () =>
  app.execute(
    `const term = document.querySelector(arguments[0])?.emulator;
    if (!term) return "";
    const buffer = term.buffer.active;
    const lines = [];
    for (let row = 0; row < buffer.length; row++) lines.push(buffer.getLine(row)?.translateToString(true) ?? "");
    return lines.join("\\n");`,
    [terminal],
  );

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-first-use-"));
  project = path.join(home, "projects", "first");
  await mkdir(path.join(project, "src"), { recursive: true });
  await writeFile(path.join(project, "README.md"), "# first\n");
  await writeFile(path.join(project, "src", "util.py"), "print('hi')\n");
  await writeFile(path.join(home, ".profile"), "export PS1='$ '\n");
  const xdg = await xdgFolders(home);
  app = await startApp({ env: { HOME: home, ...xdg, SHELL: "/bin/bash", VELMOR_DIALOG_PICK: project } });
  await app.waitForPage();
  await readyEngine(app);
  await waitPresent('[data-action="open-project"]', "the home page", 60000);
  await openPickedProject();
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).includes(`/${encoded}/session`), { what: "the new-session route" });
  await waitPresent(editor, "the prompt editor");
});

after(async () => {
  await app?.close();
  await rm(home, { recursive: true, force: true });
});

test("terminal: the palette's shortcut opens the palette while the terminal has the keyboard; the shell gets the other keys", async () => {
  await leaveTerminal();
  await press(keys.control, "`");
  await waitPresent(terminal, "the terminal");
  await app.waitFor(async () => (await screenText()).includes("$"), { timeout: 60000, what: "the shell prompt" });

  for (const [scheme, locale] of combos) {
    await setLook(scheme, locale);
    const where = `${scheme} ${locale}`;
    await click(terminal);
    await app.waitFor(terminalHasKeyboard, { what: `${where}: the terminal holding the keyboard` });
    await press(keys.control, keys.shift, "p");
    await waitPresent(paletteInput, `${where}: the palette opened from the terminal`);
    await shot(`palette-from-terminal-${scheme}-${locale}`);
    await press(keys.escape);
    await waitGone(palette, "the closed palette");
  }

  // Typing, Enter and Ctrl+C still reach the shell.
  await click(terminal);
  await app.waitFor(terminalHasKeyboard, { what: "the terminal holding the keyboard again" });
  await type("echo typed-$((6*7))");
  await press(keys.enter);
  await app.waitFor(async () => (await screenText()).includes("typed-42"), {
    what: "the shell's answer to a typed command",
  });
  // Ctrl+C once the command runs, so that it is the command that is interrupted.
  await type("echo started-$((2*3)); sleep 600");
  await press(keys.enter);
  await app.waitFor(async () => (await screenText()).includes("\nstarted-6"), { what: "the long command running" });
  await press(keys.control, "c");
  // The terminal drops input still queued behind a Ctrl+C: the next command waits for the prompt.
  await app.waitFor(
    async () => {
      const text = await screenText();
      const lines = text
        .slice(text.lastIndexOf("\nstarted-6") + 1)
        .split("\n")
        .filter((line) => line.trim());
      return lines.length > 1 && /\$$/.test(lines.at(-1));
    },
    { what: "the shell's prompt after Ctrl+C" },
  );
  await type("echo after-interrupt");
  await press(keys.enter);
  await app
    .waitFor(async () => (await screenText()).includes("\nafter-interrupt"), {
      what: "the shell back at its prompt after Ctrl+C",
    })
    .catch(async (error) => {
      throw new Error(`${error.message}\n--- the terminal ---\n${await screenText()}`);
    });
  assert.equal(await present(palette), false, "no palette from the shell's keys");

  // The new-terminal key pressed in the terminal opens a second one and types nothing into the first.
  const tabs = '#terminal-panel [role="tab"]';
  const tabCount = () => app.execute("return document.querySelectorAll(arguments[0]).length;", [tabs]);
  assert.equal(await tabCount(), 1);
  await press(keys.control, keys.alt, "t");
  await app.waitFor(async () => (await tabCount()) === 2, { what: "the second terminal" });
  const [first, second] = await app.execute(
    "return [...document.querySelectorAll(arguments[0])].map((tab) => tab.dataset.key);",
    [tabs],
  );
  await click(`${tabs}[data-key="${first}"]`);
  await app.waitFor(terminalHasKeyboard, { what: "the first terminal holding the keyboard" });
  await type("echo after-new-terminal");
  await press(keys.enter);
  await app
    .waitFor(async () => (await screenText()).includes("\nafter-new-terminal"), {
      what: "the first terminal's answer, with no stray letter before it",
    })
    .catch(async (error) => {
      throw new Error(`${error.message}\n--- the terminal ---\n${await screenText()}`);
    });
  await shot("new-terminal-from-terminal");
  await hover(`${tabs}[data-key="${second}"]`);
  await click(`${tabs}[data-key="${second}"] + [data-slot="tabs-trigger-close-button"] [data-action="terminal-close"]`);
  await app.waitFor(async () => (await tabCount()) === 1, { what: "the second terminal closed" });
  await leaveTerminal();
});

test('prompt: "@util" and a file pill keep their reading order in every language', async () => {
  for (const [scheme, locale] of combos) {
    await setLook(scheme, locale);
    const where = `${scheme} ${locale}`;
    await clearEditor();
    await typeInto(editor, "@util");
    await waitPresent(
      `${atList}:not([aria-busy]) [data-at-key="file:src/util.py"]`,
      "the row of src/util.py in the list of util",
    );
    assert.equal(await textOf(editor), "@util");
    assert.ok(await drawnLeftOf(editor, 0, 1), `${where}: "@util" shows its "@" first`);
    assert.equal(
      await app.execute("return getComputedStyle(document.querySelector(arguments[0])).direction;", [editor]),
      "ltr",
    );
    await shot(`prompt-at-${scheme}-${locale}`);

    await click(`${atList} [data-at-key="file:src/util.py"]`);
    const pill = `${editor} span[data-type="file"][data-path="src/util.py"]`;
    await waitPresent(pill, "the pill of src/util.py");
    // The list opens again for a next mention; Escape closes it.
    await waitPresent(atList, "the list open again");
    await press(keys.escape);
    await waitGone(atList, "the closed list");
    assert.ok(await drawnLeftOf(pill, 0, 1), `${where}: the pill shows "@src/util.py"`);
    assert.ok(await drawnLeftOf(pill, 3, 4), `${where}: the pill keeps "src/" before the file name`);

    // An Arabic sentence around the pill reads right to left; the pill keeps its own order.
    await type("اقرأ هذا الملف");
    await app.waitFor(
      () => app.execute("return getComputedStyle(document.querySelector(arguments[0])).direction === 'rtl';", [editor]),
      {
        what: `${where}: the editor right to left for an Arabic sentence`,
      },
    );
    assert.ok(await drawnLeftOf(pill, 0, 1), `${where}: the pill in an Arabic sentence still shows "@src/util.py"`);
    await shot(`prompt-pill-${scheme}-${locale}`);
    await clearEditor();
  }
});
