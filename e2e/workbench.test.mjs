// The workbench frame in the real window against the engine stand-in: the sidebar's projects and
// sessions, the command palette by its key binding, and settings that survive a relaunch.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { execFileSync } from "node:child_process";
import os from "node:os";
import path from "node:path";

import { startApp } from "./lib/app.mjs";

// The palette: the frame's command list, or on a session page the file palette that also lists
// the page's commands.
const palette = '[data-component="command-palette"], [data-component="dialog-select-file"]';
const paletteInput = '[data-component="command-palette"] input, [data-component="dialog-select-file"] input';

const elementKey = "element-6066-11e4-a52e-4f735466cecf";
const keys = { control: "\uE009", shift: "\uE008", enter: "\uE007", escape: "\uE00C" };

let home;
let project;
let app;

async function launch() {
  const xdg = {
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local", "state"),
  };
  for (const dir of Object.values(xdg)) await mkdir(dir, { recursive: true });
  const started = await startApp({ env: { HOME: home, ...xdg, VELMOR_DIALOG_PICK: project } });
  await started.waitForPage();
  return started;
}

const present = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;

async function waitPresent(selector, what, timeout = 30000) {
  await app.waitFor(() => app.execute(present(selector)), { timeout, what });
}

async function waitGone(selector, what) {
  await app.waitFor(async () => !(await app.execute(present(selector))), { timeout: 20000, what });
}

// Real pointer input on an element, through WebDriver.
async function click(selector) {
  await waitPresent(selector, selector);
  const found = await app.command("POST", "/element", { using: "css selector", value: selector });
  try {
    await app.command("POST", `/element/${found[elementKey]}/click`, {});
  } catch (error) {
    const onTop = await app.execute(
      `const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect(); const t = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2); return t ? t.outerHTML.slice(0, 300) : "none";`,
      [selector],
    );
    throw new Error(`${error.message}; on top of ${selector}: ${onTop}`);
  }
}

async function press(...sequence) {
  const down = sequence.map((value) => ({ type: "keyDown", value }));
  const up = [...sequence].reverse().map((value) => ({ type: "keyUp", value }));
  await app.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
  await app.command("DELETE", "/actions");
}

// A key press sent while the window is still taking the focus back (after a dialog closed) can be
// lost before it reaches the page; the binding is sent again, with the focus asked back, until
// the palette shows.
async function openPaletteByKey() {
  for (let attempt = 1; ; attempt++) {
    await press(keys.control, keys.shift, "p");
    try {
      await waitPresent(palette, "the palette", 5000);
      return;
    } catch (error) {
      if (attempt === 5) throw error;
      await app.execute("return window.__FRAMEWORK__.window.getCurrentWindow().setFocus().then(() => true);");
    }
  }
}

async function typeInto(selector, text) {
  const found = await app.command("POST", "/element", { using: "css selector", value: selector });
  await app.command("POST", `/element/${found[elementKey]}/value`, { text });
}

async function settledScreenshot(name) {
  await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 300))));`);
  return app.screenshot(name);
}

async function createSession(title) {
  const ready = await app.invoke("ensure_server_ready", {});
  assert.ok(ready.ok, `the agent server is ready: ${JSON.stringify(ready)}`);
  const { url, password } = ready.ok;
  const headers = { "Content-Type": "application/json", "x-fernwick-directory": /^[\x00-\x7f]*$/.test(project) ? project : encodeURIComponent(project) };
  if (password) headers.Authorization = `Basic ${Buffer.from(`fernwick:${password}`).toString("base64")}`;
  const response = await fetch(`${url}/session`, { method: "POST", headers, body: JSON.stringify({ title }) });
  assert.equal(response.status, 200, await response.clone().text());
  const created = await response.json();
  await waitPresent(`[data-component="sidebar-content"] [data-session-id="${created.id}"]`, `the sidebar row of ${title}`);
  return created;
}

const row = (id) => `[data-component="sidebar-nav-desktop"] [data-session-id="${id}"]`;

// Real pointer movement onto an element, so that hover-only controls show.
async function hover(selector) {
  const found = await app.command("POST", "/element", { using: "css selector", value: selector });
  await app.command("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", duration: 0, origin: { [elementKey]: found[elementKey] }, x: 0, y: 0 }] }],
  });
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
  await click('[data-action="open-project"]');
  // The home page opens folders the sidebar's way: a folder opened for the first time asks first.
  await click('[data-component="safety-notice"] [data-action="safety-confirm"]');
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).includes(`/${encoded}`), { what: "the project route" });
  await waitPresent('[data-component="sidebar-nav-desktop"] [data-component="sidebar-panel"]', "the project panel");
  const name = await app.execute(`return document.querySelector('[data-component="sidebar-nav-desktop"] [data-slot="project-name"]').textContent;`);
  assert.equal(name, "workbench");
});

test("a session is renamed, archived and deleted from the sidebar", async () => {
  const first = await createSession("first session");
  const second = await createSession("second session");
  await settledScreenshot("workbench-sidebar-light");

  await openRowMenu(first.id);
  await click('[data-action="session-rename"]');
  await waitPresent(`${row(first.id)} [data-slot="inline-editor-input"]`, "the title editor");
  await app.execute(`const input = document.querySelector(${JSON.stringify(`${row(first.id)} [data-slot="inline-editor-input"]`)}); input.select();`);
  await typeInto(`${row(first.id)} [data-slot="inline-editor-input"]`, `renamed${keys.enter}`);
  await app.waitFor(
    () => app.execute(`return document.querySelector(${JSON.stringify(row(first.id))})?.textContent.includes("renamed");`),
    { timeout: 20000, what: "the new title" },
  );

  await openRowMenu(first.id);
  await click('[data-action="session-archive"]');
  await waitGone(row(first.id), "the archived row");

  await openRowMenu(second.id);
  await click('[data-action="session-delete"]');
  await click('[data-action="session-delete-confirm"]');
  await waitGone(row(second.id), "the deleted row");
});

test("the palette opens by its key binding and runs a command", async () => {
  await createSession("palette session");
  await openPaletteByKey();
  await settledScreenshot("workbench-palette-light");
  await typeInto(paletteInput, "Open settings");
  await app.waitFor(() => app.execute(present('[data-command="settings.open"]')), { what: "the settings command" });
  await press(keys.enter);
  await waitPresent('[data-component="settings-general"]', "the settings dialog");
  await settledScreenshot("workbench-settings-light");
  await press(keys.escape);
  await waitGone('[data-component="settings-general"]', "the closed settings");
});

test("a deep link delivered to the running app opens its folder after the safety notice", async () => {
  const second = path.join(home, "projects", "linked");
  await mkdir(second, { recursive: true });
  const link = `velmor://open-project?directory=${encodeURIComponent(second)}`;
  await app.execute(
    `const globals = (window.__FERNWICK__ ??= {});
     globals.deepLinks = [...(globals.deepLinks ?? []), arguments[0]];
     window.dispatchEvent(new CustomEvent("fernwick:deep-link", { detail: { urls: [arguments[0]] } }));`,
    [link],
  );
  await waitPresent('[data-component="safety-notice"] [data-action="safety-decline"]', "the safety notice with its decline button");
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
  const git = (...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.com", ...args], { env: { ...process.env, HOME: home } });
  git("init", "-q");
  git("add", ".");
  git("commit", "-q", "-m", "first");
  const link = `velmor://open-project?directory=${encodeURIComponent(repo)}`;
  await app.execute(
    `const globals = (window.__FERNWICK__ ??= {});
     globals.deepLinks = [...(globals.deepLinks ?? []), arguments[0]];
     window.dispatchEvent(new CustomEvent("fernwick:deep-link", { detail: { urls: [arguments[0]] } }));`,
    [link],
  );
  await click('[data-action="safety-confirm"]');
  const slug = Buffer.from(repo, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).includes(`/${slug}`), { what: "the repository's route" });
  await click(`[data-component="sidebar-nav-desktop"] [data-action="project-menu"][data-project="${slug}"]`);
  await app.waitFor(
    () => app.execute(`const item = document.querySelector('[data-action="project-workspaces-toggle"]'); return !!item && !item.hasAttribute("data-disabled");`),
    { timeout: 20000, what: "the workspace switch of a git project" },
  );
  await click('[data-action="project-workspaces-toggle"]');
  await waitPresent('[data-component="sidebar-nav-desktop"] [data-action="workspace-new"]', "the New workspace button");
  await click('[data-component="sidebar-nav-desktop"] [data-action="workspace-new"]');
  await app.waitFor(
    () => app.execute(`return document.querySelectorAll('[data-component="sidebar-nav-desktop"] [data-component="workspace-section"]').length === 2;`),
    { timeout: 30000, what: "two workspace sections" },
  );
  await app.waitFor(async () => !(await app.url()).includes(`/${slug}/`), { what: "the route of the new workspace" });
});

test("theme and language chosen in the app survive a relaunch", async () => {
  await press(keys.control, ",");
  await waitPresent('[data-component="settings-general"]', "the settings dialog by Ctrl+,");
  await click('[data-action="settings-appearance"] [data-scheme="dark"]');
  await app.waitFor(() => app.execute(`return document.documentElement.dataset.colorScheme === "dark";`), { what: "the dark scheme" });
  await settledScreenshot("workbench-settings-dark");
  await press(keys.escape);
  await waitGone('[data-component="settings-general"]', "the closed settings");

  await openPaletteByKey();
  await settledScreenshot("workbench-palette-dark");
  await typeInto(paletteInput, "Deutsch");
  await app.waitFor(() => app.execute(present('[data-command="language.set.de"]')), { what: "the German command" });
  await press(keys.enter);
  await app.waitFor(() => app.execute(`return document.documentElement.lang === "de";`), { what: "German" });
  await settledScreenshot("workbench-sidebar-dark");

  await app.close();
  app = await launch();
  await app.waitFor(() => app.execute(`return document.documentElement.lang === "de";`), { timeout: 60000, what: "German after the relaunch" });
  const scheme = await app.execute(`return document.documentElement.dataset.colorScheme;`);
  assert.equal(scheme, "dark");
});
