// The workbench frame in the real window with the engine stand-in: home page, opening a folder as a
// project, live updates from the event stream, and recent projects kept across a relaunch.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { driver } from "./lib/driver.mjs";
import { engineClient, readyEngine } from "./lib/engine.mjs";

let home;
let project;
let app;

// One HOME for both launches, so the second start sees what the first one stored.
async function launch() {
  const xdg = await xdgFolders(home);
  const started = await startApp({ env: { HOME: home, ...xdg, VELMOR_DIALOG_PICK: project } });
  await started.waitForPage();
  return started;
}

const visible = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;

const { shot: settledScreenshot } = driver(() => app);

const engine = engineClient(async () => ({ server: await readyEngine(app), directory: project }));

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-frontend-"));
  project = path.join(home, "projects", "demo-项目");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "README.md"), "# demo\n");
  app = await launch();
});

after(async () => {
  await app?.close();
  await rm(home, { recursive: true, force: true });
});

test("the home page appears once the agent server is ready", async () => {
  await app.waitFor(() => app.execute(visible('[data-component="home"]')), { timeout: 60000, what: "the home page" });
  const text = await app.execute("return document.querySelector('[data-component=\"home\"]').textContent;");
  assert.match(text, /知舟/);
  assert.match(text, /Velmor/i);
  await settledScreenshot("frontend-home");
});

test("a folder chosen in the dialog opens as a project route", async () => {
  await app.execute("document.querySelector('[data-action=\"open-project\"]').click();");
  // A folder opened for the first time shows the safety notice first.
  await app.waitFor(() => app.execute(visible('[data-action="safety-confirm"]')), { what: "the safety notice" });
  await app.execute("document.querySelector('[data-action=\"safety-confirm\"]').click();");
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).endsWith(`/${encoded}/session`), { what: "the project route" });
  await app.waitFor(() => app.execute(visible('[data-component="session-page"]')), {
    timeout: 60000,
    what: "the session page",
  });
  // The route names no session yet: the page offers a new one in the folder it was given.
  assert.equal(
    await app.execute("return document.querySelector('[data-component=\"session-page\"]').dataset.session;"),
    "new",
  );
});

test("a session created through the engine appears without a reload", async () => {
  const created = await engine("POST", "/session", { title: "from the e2e test" });
  await app.waitFor(() => app.execute(visible(`[data-session-id="${created.id}"]`)), {
    timeout: 60000,
    what: "the new session",
  });
  await settledScreenshot("frontend-project");
});

test("a relaunch reopens the last project and keeps it among the recent projects", async () => {
  await app.close();
  app = await launch();
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  // A project without a last session is opened at its folder's address and sent on to its session
  // route: the page is moved home once it is there, through the history as the shell does.
  await app.waitFor(async () => (await app.url()).endsWith(`/${encoded}/session`), {
    timeout: 60000,
    what: "the last project reopened",
  });
  await app.waitFor(() => app.execute(visible('[data-component="session-page"]')), {
    timeout: 60000,
    what: "the last project's session page",
  });
  await app.execute("history.pushState(null, '', '/'); window.dispatchEvent(new PopStateEvent('popstate'));");
  await app.waitFor(() => app.execute(visible('[data-slot="project"]')), { timeout: 60000, what: "a recent project" });
  const worktrees = await app.execute(
    "return [...document.querySelectorAll('[data-slot=\"project\"]')].map((e) => e.dataset.worktree);",
  );
  assert.ok(worktrees.includes(project), `recent projects: ${JSON.stringify(worktrees)}`);
});
