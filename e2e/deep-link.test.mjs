// Deep links handed over by a second launch of the app, as the desktop delivers them: the safety
// notice names the folder and can be declined or confirmed, and links to unusable folders are
// refused before any notice.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { driver } from "./lib/driver.mjs";

let app;
// A runtime folder of this test's own, so that its single-instance channel meets no other instance.
let runtimeDir;
let projects;

const notice = '[data-component="safety-notice"]';

const { present, waitPresent, waitGone, click, press, shot } = driver(() => app);

// A second start of the app with the link as its argument: it hands the link to the running app and ends.
async function secondLaunch(link) {
  const second = spawn(path.join(app.build, "bin", "Velmor"), [link], {
    env: { ...process.env, HOME: app.home, ...(await xdgFolders(app.home)), XDG_RUNTIME_DIR: runtimeDir },
    stdio: "ignore",
  });
  const code = await new Promise((resolve) => second.on("exit", (status) => resolve(status)));
  assert.equal(code, 0, "the second launch hands over and ends");
}

const linkTo = (directory) => `velmor://open-project?directory=${encodeURIComponent(directory)}`;
const routeOf = (directory) => `/${Buffer.from(directory, "utf8").toString("base64url")}`;

// Errors the page did not catch, such as a failure inside a click handler.
async function pageErrors() {
  return app.execute("return window.__deepLinkErrors ?? [];");
}

before(async () => {
  runtimeDir = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-runtime-"));
  app = await startApp({ env: { XDG_RUNTIME_DIR: runtimeDir } });
  await app.waitForPage();
  await waitPresent('[data-component="home"]', "the home page", 60000);
  await app.execute(`
    window.__deepLinkErrors = [];
    window.addEventListener("error", (event) => window.__deepLinkErrors.push(String(event.message)));
    window.addEventListener("unhandledrejection", (event) => window.__deepLinkErrors.push(String(event.reason)));`);
  projects = path.join(app.home, "projects");
  for (const name of ["declined", "linked", "dark"]) await mkdir(path.join(projects, name), { recursive: true });
  await writeFile(path.join(projects, "notes.txt"), "not a folder\n");
});

after(async () => {
  await app?.close();
  if (runtimeDir) await rm(runtimeDir, { recursive: true, force: true });
});

test("a declined notice closes and opens nothing; a confirmed one opens the folder it names", async () => {
  const declined = path.join(projects, "declined");
  await secondLaunch(linkTo(declined));
  await waitPresent(`${notice} [data-action="safety-decline"]`, "the safety notice of the declined folder");
  assert.equal(
    await app.execute(`return document.querySelector('${notice} [data-slot="directory"]').textContent;`),
    declined,
  );
  await click(`${notice} [data-action="safety-decline"]`);
  await waitGone(notice, "the declined notice");
  assert.ok(!(await app.url()).includes(routeOf(declined)), "the declined folder is not opened");
  assert.equal(
    await app.execute(
      `return [...document.querySelectorAll('[data-component="sidebar-nav-desktop"] [data-slot="project-name"]')].some((e) => e.textContent === "declined");`,
    ),
    false,
    "the declined folder is not listed",
  );

  // Written the way a hand-made link might be: doubled and trailing separators and a "." segment.
  const linked = path.join(projects, "linked");
  await secondLaunch(linkTo(`${projects}//./linked/`));
  await waitPresent(`${notice} [data-action="safety-confirm"]`, "the safety notice of the linked folder");
  assert.equal(
    await app.execute(`return document.querySelector('${notice} [data-slot="directory"]').textContent;`),
    linked,
  );
  await shot("deep-link-notice-light");
  await click(`${notice} [data-action="safety-confirm"]`);
  await app.waitFor(async () => (await app.url()).includes(routeOf(linked)), { what: "the linked folder's route" });
  await waitGone(notice, "the confirmed notice");
  assert.deepEqual(await pageErrors(), []);
});

test("links to unusable folders are refused with a message and no notice", async () => {
  const cases = [
    {
      directory: `${projects}/linked/../declined`,
      text: `The folder path of the link contains "..": ${projects}/linked/../declined`,
    },
    { directory: "projects/linked", text: "The folder path of the link is not absolute: projects/linked" },
    { directory: path.join(projects, "missing"), text: `The folder does not exist: ${path.join(projects, "missing")}` },
    { directory: path.join(projects, "notes.txt"), text: `This is not a folder: ${path.join(projects, "notes.txt")}` },
  ];
  for (const { directory, text } of cases) {
    await secondLaunch(linkTo(directory));
    await app.waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll('[data-component="toast"]')].some((toast) => toast.textContent.includes(arguments[0]));`,
          [text],
        ),
      { what: `the refusal "${text}"` },
    );
    assert.equal(await present(notice), false, `no notice for ${directory}`);
  }
  await shot("deep-link-refused-light");
  assert.deepEqual(await pageErrors(), []);
});

test("the notice in the dark scheme", async () => {
  await press("\uE009", ",");
  await click('[data-action="settings-appearance"] [data-scheme="dark"]');
  await app.waitFor(() => app.execute(`return document.documentElement.dataset.colorScheme === "dark";`), {
    what: "the dark scheme",
  });
  await press("\uE00C");
  await waitGone('[data-component="settings-general"]', "the closed settings");
  await secondLaunch(linkTo(path.join(projects, "dark")));
  await waitPresent(`${notice} [data-action="safety-decline"]`, "the safety notice in the dark");
  await shot("deep-link-notice-dark");
  await click(`${notice} [data-action="safety-decline"]`);
  await waitGone(notice, "the declined notice");
});
