// The workbench frame in the real window against the engine stand-in: the sidebar's projects and
// sessions, the command palette by its key binding, and settings that survive a relaunch.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { execFileSync } from "node:child_process";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { driver, keys } from "./lib/driver.mjs";
import { engineClient, readyEngine } from "./lib/engine.mjs";

// The palette: the frame's command list, or on a session page the file palette that also lists
// the page's commands.
const palette = '[data-component="command-palette"], [data-component="dialog-select-file"]';
const paletteInput = '[data-component="command-palette"] input, [data-component="dialog-select-file"] input';

let home;
let project;
let app;

const { waitPresent, waitGone, click, hover, typeInto, typeKeys, press, shot: settledScreenshot } = driver(() => app);
// The engine's routes for one of the run's folders.
const engineFor = (directory) => engineClient(async () => ({ server: await readyEngine(app), directory }));

async function launch() {
  const xdg = await xdgFolders(home);
  const started = await startApp({ env: { HOME: home, ...xdg, VELMOR_DIALOG_PICK: project } });
  await started.waitForPage();
  return started;
}

async function openPaletteByKey() {
  await press(keys.control, keys.shift, "p");
  await waitPresent(palette, "the palette");
}

// Enter runs the active row. While the rows for the typed text load, those for an earlier part of
// it are shown with their own first row active; the wait is for the wanted command to be active.
async function waitActiveCommand(id) {
  const active = palette
    .split(", ")
    .map((list) => `${list} [data-slot="list-item"][data-active]`)
    .join(", ");
  await app.waitFor(
    () =>
      app.execute("return document.querySelector(arguments[0])?.dataset.key === arguments[1];", [
        active,
        `command:${id}`,
      ]),
    { what: `the ${id} command active` },
  );
}

// The session is made at the engine for the folder the page shows; the sidebar learns of it from
// the event stream.
async function createSession(folder, title) {
  const created = await engineFor(folder)("POST", "/session", { title });
  await waitPresent(
    `[data-component="sidebar-content"] [data-session-id="${created.id}"]`,
    `the sidebar row of ${title}`,
  );
  return created;
}

const row = (id) => `[data-component="sidebar-nav-desktop"] [data-session-id="${id}"]`;

// A link as the shell delivers it to the running app: queued on the page's globals, then announced.
async function deliverLink(folder) {
  const link = `velmor://open-project?directory=${encodeURIComponent(folder)}`;
  await app.execute(
    `const globals = (window.__FERNWICK__ ??= {});
     globals.deepLinks = [...(globals.deepLinks ?? []), arguments[0]];
     window.dispatchEvent(new CustomEvent("fernwick:deep-link", { detail: { urls: [arguments[0]] } }));`,
    [link],
  );
}

// A new folder opened by a link: confirmed at the safety notice, its route shown. Gives its slug.
async function openNewFolder(folder) {
  await mkdir(folder, { recursive: true });
  await deliverLink(folder);
  await click('[data-component="safety-notice"] [data-action="safety-confirm"]');
  const slug = Buffer.from(folder, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).includes(`/${slug}`), {
    what: `the route of ${path.basename(folder)}`,
  });
  return slug;
}

async function openRowMenu(id) {
  await app.execute(`document.querySelector(${JSON.stringify(row(id))}).scrollIntoView();`);
  await hover(row(id));
  await click(`${row(id)} [data-action="session-menu"]`);
  await waitPresent('[data-component="dropdown-menu-content"]', "the session menu");
}

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-workbench-"));
  project = path.join(home, "projects", "workbench");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "README.md"), "# workbench\n");
  app = await launch();
  await waitPresent('[data-component="home"]', "the home page", 60000);
});

after(async () => {
  await app?.close();
  await rm(home, { recursive: true, force: true });
});

test("a project opened from the home page shows in the sidebar", async () => {
  await app.clickOpenProject();
  // The home page opens folders the sidebar's way: a folder opened for the first time asks first.
  await click('[data-component="safety-notice"] [data-action="safety-confirm"]');
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).includes(`/${encoded}`), { what: "the project route" });
  await waitPresent('[data-component="sidebar-nav-desktop"] [data-component="sidebar-panel"]', "the project panel");
  const name = await app.execute(
    `return document.querySelector('[data-component="sidebar-nav-desktop"] [data-slot="project-name"]').textContent;`,
  );
  assert.equal(name, "workbench");
});

test("a session is renamed, archived and deleted from the sidebar", async () => {
  // Its own project page, whatever the tests before it left open: the sidebar lists the sessions
  // of the project the page shows.
  const folder = path.join(home, "projects", "sessions");
  await openNewFolder(folder);
  const first = await createSession(folder, "first session");
  const second = await createSession(folder, "second session");
  await settledScreenshot("workbench-sidebar-light");

  await openRowMenu(first.id);
  await click('[data-action="session-rename"]');
  await waitPresent(`${row(first.id)} [data-slot="inline-editor-input"]`, "the title editor");
  await app.execute(
    `const input = document.querySelector(${JSON.stringify(`${row(first.id)} [data-slot="inline-editor-input"]`)}); input.select();`,
  );
  await typeInto(`${row(first.id)} [data-slot="inline-editor-input"]`, `renamed${keys.enter}`);
  await app.waitFor(
    () =>
      app.execute(`return document.querySelector(${JSON.stringify(row(first.id))})?.textContent.includes("renamed");`),
    { timeout: 60000, what: "the new title" },
  );

  await openRowMenu(first.id);
  await click('[data-action="session-archive"]');
  await waitGone(row(first.id), "the archived row");

  await openRowMenu(second.id);
  await click('[data-action="session-delete"]');
  await click('[data-action="session-delete-confirm"]');
  await waitGone(row(second.id), "the deleted row");
});

test("a session is renamed and deleted from the keyboard through its menu", async () => {
  const folder = path.join(home, "projects", "keyboard");
  await openNewFolder(folder);
  const kept = await createSession(folder, "kept session");
  const session = await createSession(folder, "keyboard session");
  const focused = () =>
    app.execute("const at = document.activeElement; return at?.dataset.action ?? at?.dataset.slot ?? at?.tagName;");
  const menuOf = `${row(session.id)} [data-action="session-menu"]`;
  // From the row's link, Tab reaches its menu button; Enter opens the menu on its first item.
  const openMenuByKeys = async () => {
    await app.execute(
      `document.querySelector(${JSON.stringify(`${row(session.id)} [data-slot="session-link"]`)}).focus();`,
    );
    await press("\uE004");
    await app.waitFor(async () => (await focused()) === "session-menu", {
      what: "the menu button holding the keyboard",
    });
    assert.equal(
      await app.execute("return document.activeElement === document.querySelector(arguments[0]);", [menuOf]),
      true,
    );
    await press(keys.enter).catch((error) => {
      throw new Error(`Enter on the menu button: the page stopped answering (${error.name}: ${error.message})`);
    });
    await waitPresent('[data-component="dropdown-menu-content"]', "the session menu opened by Enter");
    await app.waitFor(async () => (await focused()) === "session-rename", { what: "Rename holding the keyboard" });
  };

  await openMenuByKeys();
  await settledScreenshot("workbench-session-menu-keyboard");
  await press(keys.enter);
  const editor = `${row(session.id)} [data-slot="inline-editor-input"]`;
  await waitPresent(editor, "the title editor");
  await app.waitFor(
    () => app.execute("return document.activeElement === document.querySelector(arguments[0]);", [editor]),
    {
      what: "the title editor holding the keyboard",
    },
  );
  await press(keys.control, "a");
  await typeKeys(`typed title${keys.enter}`);
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector(${JSON.stringify(row(session.id))})?.textContent.includes("typed title");`,
      ),
    { timeout: 60000, what: "the title typed from the keyboard" },
  );

  await openMenuByKeys();
  await press("\uE015");
  await press("\uE015");
  await app.waitFor(async () => (await focused()) === "session-delete", { what: "Delete holding the keyboard" });
  await press(keys.enter);
  await waitPresent('[data-action="session-delete-confirm"]', "the delete confirmation");
  await click('[data-action="session-delete-confirm"]');
  await waitGone(row(session.id), "the deleted row");
  await waitPresent(row(kept.id), "the other session's row");
});

test("the palette opens by its key binding and runs a command", async () => {
  // Its own project page, as for the theme below: the home page has no palette.
  const folder = path.join(home, "projects", "palette");
  await openNewFolder(folder);
  await createSession(folder, "palette session");
  await openPaletteByKey();
  await settledScreenshot("workbench-palette-light");
  await typeInto(paletteInput, "Open settings");
  await waitPresent('[data-command="settings.open"]', "the settings command");
  await waitActiveCommand("settings.open");
  await press(keys.enter);
  await waitPresent('[data-component="settings-general"]', "the settings dialog");
  await settledScreenshot("workbench-settings-light");
  await press(keys.escape);
  await waitGone('[data-component="settings-general"]', "the closed settings");
});

test("a deep link delivered to the running app opens its folder after the safety notice", async () => {
  const second = path.join(home, "projects", "linked");
  await mkdir(second, { recursive: true });
  await deliverLink(second);
  await waitPresent(
    '[data-component="safety-notice"] [data-action="safety-decline"]',
    "the safety notice with its decline button",
  );
  const queued = await app.execute("return window.__FERNWICK__.deepLinks.length;");
  assert.equal(queued, 0, "a handled link leaves the queue");
  await click('[data-action="safety-confirm"]');
  const encoded = Buffer.from(second, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).includes(`/${encoded}`), { what: "the linked project's route" });
  await waitGone('[data-component="safety-notice"]', "the closed notice");
});

test("workspaces of a git project are enabled, created and listed as sections", async () => {
  const repo = path.join(home, "projects", "repo");
  await mkdir(repo, { recursive: true });
  await writeFile(path.join(repo, "a.txt"), "a\n");
  const git = (...args) =>
    execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.com", ...args], {
      env: { ...process.env, HOME: home },
    });
  git("init", "-q");
  git("add", ".");
  git("commit", "-q", "-m", "first");
  const slug = await openNewFolder(repo);
  await click(`[data-component="sidebar-nav-desktop"] [data-action="project-menu"][data-project="${slug}"]`);
  await app.waitFor(
    () =>
      app.execute(
        `const item = document.querySelector('[data-action="project-workspaces-toggle"]'); return !!item && !item.hasAttribute("data-disabled");`,
      ),
    { timeout: 60000, what: "the workspace switch of a git project" },
  );
  await click('[data-action="project-workspaces-toggle"]');
  // No wait for the menu to close: a workspace made at once is the case that once brought the page
  // to its error screen (the sidebar's panel was built again while the new workspace loaded, and a
  // tooltip of the new panel was placed before the panel was in the document).
  await waitPresent('[data-component="sidebar-nav-desktop"] [data-action="workspace-new"]', "the New workspace button");
  await app.execute(
    `window.__projectPanel = document.querySelector('[data-component="sidebar-nav-desktop"] [data-component="sidebar-panel"]');`,
  );
  await click('[data-component="sidebar-nav-desktop"] [data-action="workspace-new"]');
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelectorAll('[data-component="sidebar-nav-desktop"] [data-component="workspace-section"]').length === 2;`,
      ),
    { timeout: 60000, what: "two workspace sections" },
  );
  await app.waitFor(async () => !(await app.url()).includes(`/${slug}/`), { what: "the route of the new workspace" });
  assert.ok(
    await app.execute(`return window.__projectPanel.isConnected;`),
    "the project's panel stays while the new workspace loads",
  );
});

test("theme and language chosen in the app survive a relaunch", async () => {
  // Its own project page, whatever the tests before it left open: the palette is the session
  // route's, and the home page has none.
  await openNewFolder(path.join(home, "projects", "settings"));
  await press(keys.control, ",");
  await waitPresent('[data-component="settings-general"]', "the settings dialog by Ctrl+,");
  // The controls that ease their colours on hover take the dark colours at once: the switch starts
  // no transition (every frame of one would paint the blurred page under the dialog again). The
  // transitions a frame starts report their run by the frame after it; three frames are watched.
  await app.execute(`
    const seen = (window.__switchTransitions = { started: [], done: false });
    const note = (event) => seen.started.push(event.propertyName + " on " + (event.target.closest?.("[data-component]")?.dataset.component ?? event.target.tagName));
    addEventListener("pointerdown", () => {
      document.addEventListener("transitionrun", note, true);
      let frames = 0;
      const watch = () => {
        if (document.documentElement.dataset.colorScheme === "dark" && ++frames > 3) {
          document.removeEventListener("transitionrun", note, true);
          return (seen.done = true);
        }
        requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    }, { capture: true, once: true });`);
  await click('[data-action="settings-appearance"] [data-scheme="dark"]');
  await app.waitFor(() => app.execute(`return document.documentElement.dataset.colorScheme === "dark";`), {
    what: "the dark scheme",
  });
  await app.waitFor(() => app.execute(`return window.__switchTransitions.done;`), {
    what: "three frames after the switch",
  });
  assert.deepEqual(
    await app.execute(`return window.__switchTransitions.started;`),
    [],
    "transitions the switch started",
  );
  await settledScreenshot("workbench-settings-dark");
  await press(keys.escape);
  await waitGone('[data-component="settings-general"]', "the closed settings");

  await openPaletteByKey();
  await settledScreenshot("workbench-palette-dark");
  await typeInto(paletteInput, "Deutsch");
  await waitPresent('[data-command="language.set.de"]', "the German command");
  await waitActiveCommand("language.set.de");
  await press(keys.enter);
  await app.waitFor(() => app.execute(`return document.documentElement.lang === "de";`), { what: "German" });
  await settledScreenshot("workbench-sidebar-dark");

  await app.close();
  app = await launch();
  await app.waitFor(() => app.execute(`return document.documentElement.lang === "de";`), {
    timeout: 60000,
    what: "German after the relaunch",
  });
  const scheme = await app.execute(`return document.documentElement.dataset.colorScheme;`);
  assert.equal(scheme, "dark");
});
