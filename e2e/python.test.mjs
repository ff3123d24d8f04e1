// The managed Python environment in the real window: the set-up dialog opens when no Python is
// found, installs through the uv stand-in from a local wheel index with its progress bar, can be
// cancelled, reports a failed install, and shows the ready toast and the status card. Screenshots
// land in <build>/e2e-shots/ in light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { freePort, startApp, waitFor } from "./lib/app.mjs";
import { reloadInScheme } from "./lib/driver.mjs";

const source = process.env.VELMOR_SOURCE_DIR;
const basePackages = ["numpy", "pandas", "openpyxl", "xlrd", "matplotlib", "requests", "chardet", "python-docx"];
let wheels;
let app;

before(async () => {
  if (!source) throw new Error("VELMOR_SOURCE_DIR is not set; run the end-to-end tests through CTest");
  wheels = await mkdtemp(path.join(os.tmpdir(), "velmor-wheels-"));
  execFileSync("/usr/bin/python3", [path.join(source, "src/python/testdata/make_wheels.py"), wheels, ...basePackages]);
});

after(async () => {
  await app?.close();
  if (wheels) await rm(wheels, { recursive: true, force: true });
});

const dialogState = `
  const dialog = document.querySelector('[data-component="python-setup-dialog"]');
  if (!dialog) return null;
  return {
    installing: dialog.hasAttribute("data-installing"),
    stage: dialog.querySelector('[data-component="python-progress"]')?.getAttribute("data-stage") ?? null,
    percent: dialog.querySelector('[data-slot="percent"]')?.textContent ?? null,
    bar: dialog.querySelector('[data-slot="bar"]')?.style.width ?? null,
    error: dialog.querySelector('[data-slot="error"]')?.textContent ?? null,
    title: dialog.querySelector("h2")?.textContent ?? null,
    buttons: [...dialog.querySelectorAll("button")].map((b) => b.textContent.trim()),
  };`;

const state = () => app.execute(dialogState);

async function click(text) {
  const clicked = await app.execute(
    `const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]);
     if (button) button.click();
     return !!button;`,
    [text],
  );
  assert.ok(clicked, `no button "${text}"`);
}

// The screenshot shows the last painted frame, so two frames are awaited after the state is seen.
async function shot(name) {
  await app.executeAsync(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
  await app.screenshot(name);
}

test(
  "without Python the dialog installs, cancels, retries to done, and then shows the status",
  { timeout: 240_000 },
  async () => {
    app = await startApp({ env: { VELMOR_FORCE_NO_PYTHON: "1", VELMOR_PYTHON_INDEX_URL: `file://${wheels}` } });
    await app.waitForPage();

    const intro = await waitFor(state, { timeout: 60_000, what: "the set-up dialog" });
    assert.equal(intro.title, "配置 Python 环境");
    assert.deepEqual(intro.buttons, ["✕", "不再提醒", "下次提醒我", "一键安装 Python"]);
    await shot("python-intro-light");

    await reloadInScheme(app, "dark");
    await waitFor(state, { timeout: 60_000, what: "the set-up dialog after the reload" });
    await shot("python-intro-dark");

    await click("一键安装 Python");
    const working = await waitFor(
      async () => {
        const now = await state();
        return now?.installing && ["venv", "packages"].includes(now.stage) ? now : null;
      },
      { timeout: 60_000, what: "the installation's progress" },
    );
    assert.deepEqual(working.buttons, ["取消安装"]);
    assert.equal(working.bar, working.percent);
    await shot("python-progress-dark");

    await click("取消安装");
    const cancelled = await waitFor(
      async () => {
        const now = await state();
        return now && !now.installing && now.error ? now : null;
      },
      { timeout: 60_000, what: "the cancelled state" },
    );
    assert.equal(cancelled.error, "安装已取消");
    assert.deepEqual(cancelled.buttons, ["✕", "关闭", "重试"]);
    await shot("python-cancelled-dark");

    await click("重试");
    await waitFor(async () => (await state()) === null, {
      timeout: 180_000,
      interval: 250,
      what: "the set-up to finish",
    });
    const toast = await waitFor(
      () => app.execute(`return document.querySelector('[data-component="python-ready-toast"]')?.textContent ?? null;`),
      { what: "the ready toast" },
    );
    assert.match(toast, /Python 环境已就绪Python 3\.\d+\.\d+/);
    await shot("python-done-toast-dark");

    await reloadInScheme(app, "light");
    const status = await app.invoke("check_python_status");
    assert.equal(status.ok.installed, true);
    assert.match(status.ok.python_path, /\.velmor\/python-env\/bin\/python3$/);
    // The sidebar's help menu holds the "Python 环境" entry, which calls the platform's showPythonSetup.
    await waitFor(
      () =>
        app.execute(`const help = [...document.querySelectorAll("button[aria-label]")].find((b) => /help|帮助/i.test(b.getAttribute("aria-label")));
                   help?.click();
                   return !!document.querySelector('[data-component="help-menu"]');`),
      { timeout: 30_000, what: "the help menu" },
    );
    await click("Python 环境");
    const card = await waitFor(
      () => app.execute(`return document.querySelector('[data-component="python-status-card"]')?.textContent ?? null;`),
      { what: "the status card" },
    );
    assert.match(card, /版本：Python 3\.\d+\.\d+/);
    assert.match(card, /路径：.*\.velmor\/python-env\/bin\/python3/);
    // The path wraps in the card's width only after a "/" (or after its label), never inside a name.
    const ends = await app.execute(
      `const line = document.querySelector('[data-component="python-status-card"] [data-slot="path"]');
     const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
     const chars = [];
     for (let node = walker.nextNode(); node; node = walker.nextNode())
       for (let index = 0; index < node.data.length; index++) {
         const range = document.createRange();
         range.setStart(node, index);
         range.setEnd(node, index + 1);
         const box = range.getBoundingClientRect();
         if (box.width > 0) chars.push({ char: node.data[index], top: box.top });
       }
     return chars.filter((char, index) => index > 0 && char.top > chars[index - 1].top + 2).map((char) => chars[chars.indexOf(char) - 1].char);`,
    );
    assert.ok(ends.length > 0, "the path wraps in the card");
    assert.ok(
      ends.every((char) => char === "/" || char === "："),
      `the path's lines end in ${JSON.stringify(ends)}`,
    );
    await shot("python-status-light");
  },
);

// Without a network the installer's report runs to many lines; the dialog keeps its title and its
// buttons inside the window, and the report scrolls in its own box.
test("a failed install shows its error with close and retry", { timeout: 180_000 }, async () => {
  await app?.close();
  const unreachable = `http://127.0.0.1:${await freePort()}/simple`;
  app = await startApp({ env: { VELMOR_FORCE_NO_PYTHON: "1", VELMOR_PYTHON_INDEX_URL: unreachable } });
  await app.waitForPage();
  await waitFor(state, { timeout: 60_000, what: "the set-up dialog" });

  await click("一键安装 Python");
  const failed = await waitFor(
    async () => {
      const now = await state();
      return now && !now.installing && now.error ? now : null;
    },
    { timeout: 150_000, interval: 250, what: "the failed install" },
  );
  assert.match(failed.error, /^Failed to install packages: uv command failed: /);
  assert.deepEqual(failed.buttons, ["✕", "关闭", "重试"]);
  const placed = await app.execute(`
    const dialog = document.querySelector('[data-component="python-setup-dialog"]');
    const inside = (node) => {
      const box = node.getBoundingClientRect();
      return box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
    };
    const error = dialog.querySelector('[data-slot="error"]');
    return {
      outside: [dialog.querySelector("h2"), ...dialog.querySelectorAll("button")].filter((node) => !inside(node)).map((node) => node.textContent.trim()),
      errorScrolls: error.scrollHeight > error.clientHeight,
    };`);
  assert.deepEqual(placed.outside, [], "the title and every button are inside the window");
  assert.ok(placed.errorScrolls, "the long report scrolls in its box");
  await shot("python-error-light");
});
