// A walk through every screen of the workbench frame in the real window, in light and dark, in
// English, Chinese and Arabic (right to left), at 100 % and 200 % scale. It checks what the eye
// would catch (the page fits the window, dialogs are centred, menu buttons have a visible icon)
// and saves a screenshot of each stop in <build>/e2e-shots for a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { driver, keys } from "./lib/driver.mjs";
import { engineClient, readyEngine } from "./lib/engine.mjs";

let home;
let project;
let app;
let session;

const {
  waitPresent,
  waitGone,
  click,
  hover,
  pointer,
  typeInto,
  press,
  setLocale,
  shot: settledShot,
} = driver(() => app);
const engine = engineClient(async () => ({ server: await readyEngine(app), directory: project }));

async function launch(extraEnv = {}) {
  const xdg = await xdgFolders(home);
  const started = await startApp({ env: { HOME: home, ...xdg, VELMOR_DIALOG_PICK: project, ...extraEnv } });
  await started.waitForPage();
  return started;
}

const shot = (name) => settledShot(`frame-look-${name}`);

// What a demanding user would notice at once on any screen.
async function checkFrame(where) {
  const facts = await app.execute(`
    const root = document.scrollingElement;
    const title = document.querySelector('[data-component="titlebar"]')?.getBoundingClientRect();
    return {
      overflow: root.scrollHeight - window.innerHeight,
      scrolled: root.scrollTop,
      titleTop: title ? title.top : 0,
    };`);
  assert.ok(facts.overflow <= 0, `${where}: the page is ${facts.overflow} px taller than the window`);
  assert.equal(facts.scrolled, 0, `${where}: the page is scrolled`);
  // The root keeps a 1 px frame around the page.
  assert.ok(facts.titleTop >= 0 && facts.titleTop <= 1, `${where}: the title bar is ${facts.titleTop} px from the top`);
}

async function checkDialogCentred(where) {
  const box = await app.execute(`
    const box = document.querySelector('[data-component="dialog"] [data-slot="dialog-content"]').getBoundingClientRect();
    const dialog = document.querySelector('[data-component="dialog"]');
    const outer = dialog.getBoundingClientRect();
    const container = dialog.querySelector('[data-slot="dialog-container"]').getBoundingClientRect();
    const filters = (element) => { const found = []; for (let at = element; at; at = at.parentElement) found.push(getComputedStyle(at).filter); return found.filter((f) => f !== "none"); };
    return {
      left: box.left,
      right: window.innerWidth - box.right,
      top: box.top,
      bottom: window.innerHeight - box.bottom,
      // How far the dialog's root reaches beyond its box, on any side.
      beyond: Math.max(container.left - outer.left, container.top - outer.top, outer.right - container.right, outer.bottom - container.bottom),
      page: getComputedStyle(document.getElementById("root")).filter,
      dialog: filters(dialog),
    };`);
  assert.ok(
    Math.abs(box.left - box.right) <= 2,
    `${where}: the dialog is not centred (${box.left} px left, ${box.right} px right)`,
  );
  assert.ok(
    Math.abs(box.top - box.bottom) <= 2,
    `${where}: the dialog is not centred (${box.top} px above, ${box.bottom} px below)`,
  );
  // The root is a layer of its own over the page: the size of the window, it would be painted whole
  // each time the dialog is drawn again.
  assert.ok(box.beyond <= 1, `${where}: the dialog's root reaches ${box.beyond} px beyond its box`);
  // The page behind the dialog is blurred; the dialog itself is drawn sharp.
  assert.equal(box.page, "blur(4px)", `${where}: the page behind the dialog`);
  assert.deepEqual(box.dialog, [], `${where}: filters on the dialog or around it`);
}

async function checkMenuButtonVisible(selector, where) {
  const drawn = await app.execute(
    `const svg = document.querySelector(arguments[0] + ' svg');
     const box = svg.getBoundingClientRect();
     const marks = [...svg.querySelectorAll("circle")].map((dot) => dot.getBoundingClientRect().width);
     return { width: box.width, dot: Math.min(...marks) };`,
    [selector],
  );
  assert.ok(drawn.width >= 16, `${where}: the options icon is ${drawn.width} px wide`);
  assert.ok(drawn.dot >= 2, `${where}: the options icon's dots are ${drawn.dot} px wide`);
}

// The named type styles reach the screen, and the send button's arrow is drawn in the button's white.
async function checkTypeAndSendArrow(where) {
  const facts = await app.execute(`
    const title = document.querySelector('[data-component="sidebar-nav-desktop"] [data-slot="session-link"] .text-13-regular');
    const arrow = document.querySelector('[data-action="prompt-submit"] [data-component="icon"]');
    return { title: title && getComputedStyle(title).fontSize, arrow: arrow && getComputedStyle(arrow).color };`);
  assert.equal(facts.title, "13px", `${where}: the session titles' type style`);
  assert.equal(facts.arrow, "rgb(255, 255, 255)", `${where}: the send arrow's colour`);
}

// A popover opened above the model button lines up with the button's start side: its left edge in a
// left-to-right window, its right edge in a right-to-left one.
async function checkPopoverAlignment(where) {
  await click('[data-action="model-choose"]');
  await waitPresent('[data-component="model-selector"]', "the model popover");
  await app.waitFor(
    () =>
      app.execute(
        "return getComputedStyle(document.querySelector('[data-component=\"model-selector\"]').closest('[data-component=\"popover-content\"]')).opacity === '1';",
      ),
    { what: "the model popover shown" },
  );
  const edges = await app.execute(`
    const trigger = document.querySelector('[data-action="model-choose"]').getBoundingClientRect();
    const popover = document.querySelector('[data-component="model-selector"]').closest('[data-component="popover-content"]').getBoundingClientRect();
    const rtl = document.documentElement.dir === "rtl";
    return { rtl, gap: rtl ? popover.right - trigger.right : popover.left - trigger.left };`);
  await shot(`${where.replace(/\W+/g, "-")}-model-popover`);
  assert.ok(
    Math.abs(edges.gap) <= 4,
    `${where}: the model popover is ${edges.gap} px off the button's ${edges.rtl ? "right" : "left"} edge`,
  );
  await press(keys.escape);
  await waitGone('[data-component="model-selector"]', "the closed model popover");
}

async function setScheme(scheme) {
  await press(keys.control, ",");
  await waitPresent('[data-component="settings-general"]', "the settings dialog");
  await click(`[data-action="settings-appearance"] [data-scheme="${scheme}"]`);
  await app.waitFor(
    () => app.execute(`return document.documentElement.dataset.colorScheme === arguments[0];`, [scheme]),
    { what: `the ${scheme} scheme` },
  );
}

async function closeDialog() {
  await press(keys.escape);
  await waitGone('[data-component="dialog"]', "the closed dialog");
}

// A real press on the page beside the dialog, where only the overlay lies, closes it.
async function closeDialogBeside() {
  const y = await app.execute("return Math.round(window.innerHeight / 2);");
  await pointer([
    { type: "pointerMove", duration: 0, origin: "viewport", x: 10, y },
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ]);
  await waitGone('[data-component="dialog"]', "the dialog closed by a press beside it");
}

// The session is made at the engine; the sidebar learns of it from the event stream.
async function createSession(title) {
  const created = await engine("POST", "/session", { title });
  await waitPresent(
    `[data-component="sidebar-content"] [data-session-id="${created.id}"]`,
    `the sidebar row of ${title}`,
  );
  return created;
}

// One pass over the frame's screens in the current scheme and language.
async function walk(tag, { wide = true } = {}) {
  const nav = wide ? '[data-component="sidebar-nav-desktop"]' : '[data-component="sidebar-nav-mobile"]';
  await checkFrame(`${tag} session page`);
  await shot(`${tag}-session`);
  await checkTypeAndSendArrow(`${tag} session page`);
  await checkPopoverAlignment(`${tag} session page`);

  if (wide) {
    const rowSelector = `${nav} [data-session-id="${session.id}"]`;
    await hover(rowSelector);
    await checkMenuButtonVisible(`${rowSelector} [data-action="session-menu"]`, `${tag} session row`);
    await click(`${nav} [data-action="project-menu"]`);
    await waitPresent('[data-action="project-edit"]', "the project menu");
    await shot(`${tag}-project-menu`);
    await click('[data-action="project-edit"]');
    await waitPresent('[data-component="dialog-edit-project"]', "the project edit dialog");
    await checkDialogCentred(`${tag} project edit dialog`);
    await shot(`${tag}-edit-project`);
    await closeDialog();
  }

  await click('[data-action="settings-open"]');
  await waitPresent('[data-component="settings-general"]', "the settings dialog");
  await checkDialogCentred(`${tag} settings`);
  await shot(`${tag}-settings`);
  await closeDialogBeside();
  await checkFrame(`${tag} after the dialogs`);
}

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-look-"));
  project = path.join(home, "projects", "look");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "README.md"), "# look\n");
  app = await launch();
  await waitPresent('[data-component="home"]', "the home page", 60000);
});

after(async () => {
  await app?.close();
  await rm(home, { recursive: true, force: true });
});

test("the home page fits the window in light and dark", async () => {
  await checkFrame("home");
  await shot("light-en-home");
  await app.clickOpenProject();
  await click('[data-component="safety-notice"] [data-action="safety-confirm"]');
  await waitPresent('[data-component="sidebar-nav-desktop"] [data-component="sidebar-panel"]', "the project panel");
  session = await createSession("Look around the frame");
  await createSession("A second session with a rather long title that has to be cut short");
});

// The project menu's "Edit" hands the keyboard to the dialog's name field, on every opening: the
// menu gives the focus back to its button a turn after it closes, and the dialog may come before
// that or after it. The first opening, which waits for the dialog's code, comes after the model list
// was opened and closed, as in the walk below; there the menu's handing back came last.
test("the project edit dialog opens with its name field focused", async () => {
  const nav = '[data-component="sidebar-nav-desktop"]';
  await click('[data-action="model-choose"]');
  await waitPresent('[data-component="model-selector"]', "the model popover");
  await press(keys.escape);
  await waitGone('[data-component="model-selector"]', "the closed model popover");
  for (let opening = 1; opening <= 6; opening++) {
    await click(`${nav} [data-action="project-menu"]`);
    await waitPresent('[data-action="project-edit"]', "the project menu");
    await click('[data-action="project-edit"]');
    await waitPresent('[data-component="dialog-edit-project"]', "the project edit dialog");
    // Two frames and a pause: every turn the menu and the dialog queued has run.
    const focused = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
        const field = document.querySelector('[data-component="dialog-edit-project"] input');
        const active = document.activeElement;
        done(active === field ? "the name field" : active?.getAttribute("data-action") ?? active?.tagName ?? "nothing");
      }, 100)));`);
    assert.equal(focused, "the name field", `opening ${opening}: the focus is on ${focused}`);
    await closeDialog();
  }
});

// A dialog's box scrolls without a visible bar. The settings dialog is taller than its box at this
// window size, and the box is the one element in it that scrolls.
test("the settings dialog scrolls by wheel and by keys, with no bar drawn", async () => {
  const content = '[data-component="dialog"] [data-slot="dialog-content"]';
  const ways = [
    [
      "the wheel",
      async () => {
        const box = await app.execute(
          `const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
          [content],
        );
        await app.command("POST", "/actions", {
          actions: [
            {
              type: "wheel",
              id: "wheel",
              actions: [
                { type: "scroll", x: box.x, y: box.y, deltaX: 0, deltaY: 300, duration: 0, origin: "viewport" },
              ],
            },
          ],
        });
        await app.command("DELETE", "/actions");
      },
    ],
    ["the keyboard", () => press(keys.pageDown)],
  ];
  for (const [way, scroll] of ways) {
    await click('[data-action="settings-open"]');
    await waitPresent('[data-component="settings-general"]', "the settings dialog");
    const scrollers = await app.execute(`
      const dialog = document.querySelector('[data-component="dialog"]');
      return [...dialog.querySelectorAll("*")]
        .filter((element) => element.scrollHeight > element.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(element).overflowY))
        .map((element) => ({ slot: element.getAttribute("data-slot") ?? element.getAttribute("data-component"), bar: getComputedStyle(element).scrollbarWidth, scrolled: element.scrollTop }));`);
    assert.deepEqual(scrollers, [{ slot: "dialog-content", bar: "none", scrolled: 0 }], `before scrolling by ${way}`);
    await scroll();
    await app.waitFor(() => app.execute("return document.querySelector(arguments[0]).scrollTop > 0;", [content]), {
      what: `the settings dialog scrolled by ${way}`,
    });
    await closeDialog();
  }
});

for (const [scheme, locale] of [
  ["light", "en"],
  ["dark", "en"],
  ["light", "zh"],
  ["dark", "ar"],
]) {
  test(`the frame in ${scheme} mode, ${locale}`, async () => {
    await setScheme(scheme);
    await closeDialog();
    await setLocale(locale);
    if (locale === "ar") assert.equal(await app.execute("return document.documentElement.dir;"), "rtl");
    await walk(`${scheme}-${locale}`);
  });
}

// The session header's search box sits in the middle of the title bar and its buttons at the end. In
// a small window (1024 px, where the box is centred on the window) the box keeps clear of the
// buttons, in either direction; in a wide one it stays centred on the window. The small window's
// sidebar slides in from the side of its menu button, the right one in Arabic, and out again.
test("a small window: the title bar's search box keeps clear of its buttons, the sidebar comes from its button's side", async () => {
  const facts = () =>
    app.execute(`
      const box = (element) => element.getBoundingClientRect();
      const search = box(document.querySelector('[data-component="session-search"]'));
      const actions = box(document.querySelector('[data-component="session-header-actions"]'));
      const gap = document.documentElement.dir === "rtl" ? search.left - actions.right : actions.left - search.right;
      return { width: innerWidth, gap, offCentre: Math.round(search.left + search.width / 2 - innerWidth / 2) };`);
  try {
    for (const locale of ["en", "ar"]) {
      await setLocale(locale);
      await app.command("POST", "/window/rect", { width: 1024, height: 700 });
      await app.waitFor(async () => (await facts()).width === 1024, { what: `${locale}: the 1024 px window` });
      await shot(`small-${locale}-titlebar`);
      const small = await facts();
      assert.ok(small.gap >= 0, `${locale}: the search box runs ${-small.gap} px into the title bar's buttons`);

      // The drawer's edge on the side of the menu button (its start side), shown and hidden.
      const drawer = (opened) =>
        app.execute(
          `const rtl = document.documentElement.dir === "rtl";
           const nav = document.querySelector('[data-component="sidebar-nav-mobile"]').getBoundingClientRect();
           const button = document.querySelector('[data-action="sidebar-menu-toggle"]').getBoundingClientRect();
           const buttonAtStart = rtl ? button.left > innerWidth / 2 : button.right < innerWidth / 2;
           const atStart = rtl ? Math.abs(nav.right - innerWidth) <= 1 : Math.abs(nav.left) <= 1;
           const gone = rtl ? nav.left >= innerWidth - 1 : nav.right <= 1;
           return buttonAtStart && (arguments[0] ? atStart : gone);`,
          [opened],
        );
      await click('[data-action="sidebar-menu-toggle"]');
      await app
        .waitFor(() => drawer(true), { timeout: 5000, what: `${locale}: the sidebar at the menu button's side` })
        .catch(async (error) => {
          await shot(`small-${locale}-sidebar-failed`);
          throw error;
        });
      await shot(`small-${locale}-sidebar`);
      await click('[data-action="sidebar-menu-toggle"]');
      await app.waitFor(() => drawer(false), { timeout: 5000, what: `${locale}: the sidebar slid out` });
      await app.command("POST", "/window/rect", { width: 1600, height: 1000 });
      await app.waitFor(async () => (await facts()).width === 1600, { what: `${locale}: the wide window` });
      assert.equal((await facts()).offCentre, 0, `${locale}: the search box centred on a wide window`);
    }
  } finally {
    await app.command("POST", "/window/rect", { width: 1600, height: 1000 });
  }
});

test("the frame at 200 % scale", async () => {
  await app.close();
  app = await launch({ GDK_SCALE: "2" });
  await waitPresent('[data-component="page-layout"]', "the page layout", 60000);
  for (const [scheme, locale] of [
    ["light", "en"],
    ["dark", "zh"],
  ]) {
    await setScheme(scheme);
    await closeDialog();
    await setLocale(locale);
    await checkFrame(`200% ${scheme} ${locale}`);
    await shot(`scale2-${scheme}-${locale}`);
  }
});
