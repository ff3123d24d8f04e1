// First run in the real window: the onboarding screen, the demo workspace copied by the shell and
// opened behind the safety notice, the guided tour walked to its end, and the skills marketplace
// against the online-services stand-in (install into the engine, community skills read first,
// search text kept inside its filter literal, a folder submitted). Screenshots in light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp } from "./lib/app.mjs";
import { drawnLeftOf } from "./lib/driver.mjs";
import { authorization, readyEngine } from "./lib/engine.mjs";
import { startOnlineServices } from "./lib/online-services.mjs";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";
const demoName = "知舟Demo";
const stepTitles = [
  "发送消息",
  "@ 引用文件",
  "斜杠命令",
  "Skills 技能",
  "语音输入",
  "切换模型",
  "预览文件",
  "新建对话",
  "工作目录",
  "Skills 广场",
  "研究速递",
  "并行运行",
];

let app;
let services;
let scratch;
let skillFolder;

const present = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;
const text = (selector) =>
  app.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;`, [selector]);

async function waitPresent(selector, what, timeout = 30000) {
  await app.waitFor(() => app.execute(present(selector)), { timeout, what });
}

async function waitGone(selector, what, timeout = 20000) {
  await app.waitFor(async () => !(await app.execute(present(selector))), { timeout, what });
}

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

async function typeInto(selector, value) {
  await waitPresent(selector, selector);
  const found = await app.command("POST", "/element", { using: "css selector", value: selector });
  await app.command("POST", `/element/${found[elementKey]}/clear`, {});
  await app.command("POST", `/element/${found[elementKey]}/value`, { text: value });
}

// The card glides to each new target; a click is aimed only once it stands still.
async function waitSteady(selector, what) {
  let last = "";
  await app.waitFor(
    async () => {
      const box = await app.execute(
        `const e = document.querySelector(arguments[0]); if (!e) return ""; const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(",");`,
        [selector],
      );
      const steady = box !== "" && box === last;
      last = box;
      return steady;
    },
    { interval: 150, what },
  );
}

// Two frames after the last change, so transitions have a chance to settle before the picture.
async function shot(name) {
  await app.executeAsync(
    `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 400)));`,
  );
  await app.screenshot(`onboarding-${name}`);
}

async function bothSchemes(name) {
  await shot(`${name}-light`);
  await app.execute(`document.documentElement.dataset.colorScheme = "dark"; return true;`);
  await shot(`${name}-dark`);
  await app.execute(`delete document.documentElement.dataset.colorScheme; return true;`);
}

async function engine(route) {
  const server = await readyEngine(app);
  const response = await fetch(`${server.url}${route}`, { headers: authorization(server) });
  assert.equal(response.status, 200, await response.clone().text());
  return response.json();
}

const engineSkills = async () => (await engine("/skill")).map((skill) => skill.name);

async function serviceRecord(name) {
  const query = new URLSearchParams({ filter: `name="${name}"` });
  const answer = await (await fetch(`${services.url}/skills-api/api/collections/skills/records?${query}`)).json();
  return answer.items[0];
}

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), "velmor-onboarding-"));
  // The folder the shell's folder dialog answers with, for the submission.
  skillFolder = path.join(scratch, "tidy-notes");
  await mkdir(skillFolder, { recursive: true });
  await writeFile(
    path.join(skillFolder, "SKILL.md"),
    "---\nname: tidy-notes\ndescription: Tidies meeting notes into action items\n---\n\nTidy the notes.\n",
  );
  await writeFile(path.join(skillFolder, "tidy.py"), "print('tidy')\n");
  await writeFile(path.join(skillFolder, ".env"), "TOKEN=secret\n");
  await writeFile(path.join(skillFolder, "logo.png"), "not really a picture");

  services = await startOnlineServices();
  app = await startApp({ env: { ...services.env, VELMOR_DIALOG_PICK: skillFolder }, onboarded: false });
  await app.waitForPage();
});

after(async () => {
  await app?.close();
  await services?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test("a first start shows the onboarding screen in its two steps", async () => {
  await waitPresent('[data-component="onboarding"][data-step="0"]', "the welcome step", 60000);
  assert.match(await text('[data-component="onboarding"]'), /欢迎使用知舟/);
  assert.equal(await app.execute(present('[data-component="home"]')), false);
  await bothSchemes("welcome");
  await click('[data-action="onboarding-start"]');
  await waitPresent('[data-component="onboarding"][data-step="1"]', "the ready step");
  assert.match(await text('[data-action="onboarding-demo"]'), /第一次使用：体验 Demo/);
  await bothSchemes("ready");
});

test("the demo is copied by the shell and opens behind the safety notice", async () => {
  const demo = path.join(app.home, "Documents", demoName);
  assert.equal(existsSync(demo), false);
  await click('[data-action="onboarding-demo"]');
  await waitPresent('[data-component="safety-notice"]', "the safety notice");
  assert.equal(await text('[data-component="safety-notice"] [data-slot="directory"]'), demo);
  // The copy is complete on disk, with its marker, before the folder is opened.
  assert.ok(existsSync(path.join(demo, ".velmor-demo")));
  assert.match(await readFile(path.join(demo, "data", "sleep-study.csv"), "utf8"), /^student,sleep_hours/);
  assert.deepEqual((await app.invoke("check_demo_exists", {})).ok, demo);
  // The tour waits while the notice asks.
  assert.equal(await app.execute(present('[data-component="demo-guide"]')), false);
  await bothSchemes("safety-notice");
  // The keyboard starts on the notice's button and stays on it: Tab does not go on to the page behind.
  const focused = () =>
    app.execute("return document.activeElement?.dataset.action ?? document.activeElement?.tagName ?? null;");
  assert.equal(await focused(), "safety-confirm", "the notice takes the keyboard");
  for (const keys of [["\uE004"], ["\uE008", "\uE004"], ["\uE004"]]) {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    await app.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
    await app.command("DELETE", "/actions");
    assert.equal(
      await focused(),
      "safety-confirm",
      `after ${keys.length > 1 ? "Shift+Tab" : "Tab"} the focus is still on the notice`,
    );
  }
  await click('[data-action="safety-confirm"]');
  await waitGone('[data-component="safety-notice"]', "the closed notice");
  await app.waitFor(async () => new URL(await app.url()).pathname.length > 1, { what: "the demo project's page" });
  await waitPresent('[data-component="demo-guide"][data-step="1"]', "the tour's first step");
  // Asking again changes nothing: the complete copy keeps what the user did in it.
  await writeFile(path.join(demo, "mine.txt"), "my notes");
  assert.equal((await app.invoke("copy_demo_workspace", {})).ok, demo);
  assert.equal(await readFile(path.join(demo, "mine.txt"), "utf8"), "my notes");
});

test("the tour walks its twelve steps to the completion card and ends", async () => {
  await waitPresent('[data-component="prompt-input"]', "the prompt editor", 60000);
  await waitPresent(
    '[data-component="demo-guide"] [data-slot="spotlight"][data-visible]',
    "the spotlight around the prompt editor",
  );
  await bothSchemes("tour-step-1");

  // Collapsed, the card becomes a round button and comes back by itself two seconds later. The
  // button's text is taken in the page the moment it appears, since a slow look afterwards could
  // come when the card is already back.
  await app.execute(`
    window.__guideButton = null;
    const observer = new MutationObserver(() => {
      const button = document.querySelector('[data-action="guide-expand"]');
      if (!button) return;
      window.__guideButton = button.textContent.trim();
      observer.disconnect();
    });
    observer.observe(document.body, { childList: true, subtree: true });`);
  await click('[data-action="guide-collapse"]');
  assert.equal(
    await app.waitFor(() => app.execute("return window.__guideButton;"), { what: "the round button" }),
    "1/12",
  );
  await waitPresent('[data-component="demo-guide"] [data-slot="card"]', "the card back after its pause", 10000);

  for (let step = 1; step <= 12; step++) {
    await waitPresent(`[data-component="demo-guide"][data-step="${step}"]`, `step ${step}`);
    assert.equal(await text('[data-component="demo-guide"] [data-slot="title"]'), stepTitles[step - 1]);
    if (step === 2) {
      // The Chinese title keeps its "@" in front and the buttons their arrows where they point in a
      // right-to-left window too: "@ 引用文件", "← 上一步" and "知道了 →".
      const direction = await app.execute(
        `const before = document.documentElement.dir; document.documentElement.dir = "rtl"; return before;`,
      );
      const arrows = [
        await drawnLeftOf(app, '[data-component="demo-guide"] [data-slot="title"]', 0, 2),
        await drawnLeftOf(app, '[data-action="guide-prev"]', 0, 2),
        await drawnLeftOf(app, '[data-action="guide-next"]', 0, 4),
      ];
      await shot("tour-step-2-rtl");
      // The card follows its target, which the tour measures every 400 ms and on a resize: once the
      // direction is back, a resize has it measured at once, so the card glides back now and the
      // wait for a card standing still below cannot end before that move.
      await app.executeAsync(
        `const [direction, done] = arguments;
         document.documentElement.dir = direction;
         window.dispatchEvent(new Event("resize"));
         requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
        [direction],
      );
      assert.deepEqual(arrows, [true, true, true], "right to left: the tour's title and the arrows of its buttons");
    }
    if (step === 12) {
      assert.equal(await text('[data-action="guide-next"]'), "完成");
      await bothSchemes("tour-step-12");
    }
    await waitSteady('[data-action="guide-next"]', `the card of step ${step} in place`);
    await click('[data-action="guide-next"]');
  }
  await waitPresent('[data-component="demo-guide"][data-completed]', "the completion card");
  assert.match(await text('[data-component="demo-guide"] [data-slot="done"]'), /你已掌握知舟核心功能！/);
  assert.equal(JSON.parse(await app.execute(`return localStorage.getItem("velmor_demo_guide");`)).step, 12);
  await bothSchemes("tour-done");
  await click('[data-action="guide-start"]');
  await waitGone('[data-component="demo-guide"]', "the closed tour");
  assert.equal(await app.execute(`return localStorage.getItem("velmor_demo_guide");`), null);
});

test("the shipped skills unpack into the engine's skill list", async () => {
  const count = await app.invoke("preinstall_skills", {});
  assert.equal(count.ok, 3, JSON.stringify(count));
  const names = await engineSkills();
  for (const name of ["academic-polish", "csv-summary", "literature-notes"])
    assert.ok(names.includes(name), `${name} in ${names}`);
  assert.ok(existsSync(path.join(app.home, ".config", "velmor", "skill", "csv-summary", "scripts", "csv_summary.py")));
});

test("a marketplace skill installs into the engine; a community one is read first", async () => {
  await click('[data-tour="skills-plaza"]');
  await waitPresent('[data-component="skill-card"]', "the listed skills", 30000);
  const listed = () =>
    app.execute(`return [...document.querySelectorAll('[data-component="skill-card"]')].map((e) => e.dataset.skill);`);
  assert.deepEqual((await listed()).slice(0, 2), ["pdf-extract", "literature-review"]);
  await bothSchemes("plaza");

  // A submitter's "@" stays before the name in a right-to-left window.
  const submitter = '[data-component="skill-card"][data-skill="pdf-extract"] [data-slot="submitter"]';
  const direction = await app.execute(
    `const before = document.documentElement.dir; document.documentElement.dir = "rtl"; return before;`,
  );
  assert.equal(await text(submitter), "@velmor");
  const atFirst = await drawnLeftOf(app, submitter, 0, 1);
  await shot("plaza-rtl");
  await app.execute(`document.documentElement.dir = arguments[0]; return true;`, [direction]);
  assert.ok(atFirst, "right to left: the submitter shows as velmor@");

  const before = (await serviceRecord("pdf-extract")).downloads;
  await click('[data-component="skill-card"][data-skill="pdf-extract"] [data-action="install"]');
  await app.waitFor(async () => (await engineSkills()).includes("pdf-extract"), {
    what: "pdf-extract in the engine's skills",
  });
  await app.waitFor(async () => (await serviceRecord("pdf-extract")).downloads === before + 1, {
    what: "the download counted",
  });

  // A community skill shows its content and submitter before anything is installed.
  await click('[data-filter="community"]');
  await waitPresent('[data-component="skill-card"][data-skill="latex-table"]', "the community list");
  assert.equal(await app.execute(present('[data-component="skill-card"][data-official]')), false);
  await click('[data-component="skill-card"][data-skill="latex-table"] [data-action="install"]');
  await waitPresent('[data-component="confirm-install"]', "the confirmation");
  assert.match(await text('[data-component="confirm-install"] [data-slot="submitter"]'), /@zhangsan/);
  assert.match(await text('[data-component="confirm-install"] [data-slot="content"]'), /# latex-table/);
  assert.equal((await engineSkills()).includes("latex-table"), false);
  await bothSchemes("plaza-confirm");
  await click('[data-action="confirm-install"]');
  await app.waitFor(async () => (await engineSkills()).includes("latex-table"), {
    what: "latex-table in the engine's skills",
  });

  // A quote in the search stays inside the filter's text: no error, and nothing matches.
  await typeInto('[data-component="skills-browse"] [data-slot="search"]', 'x" || name~"');
  await waitPresent('[data-component="skills-browse"] [data-slot="list"]', "the list");
  await app.waitFor(
    async () =>
      (await listed()).length === 0 &&
      /暂无 Skill/.test(await text('[data-component="skills-browse"] [data-slot="list"]')),
    {
      what: "an empty result for the quoted search",
    },
  );
  assert.equal(await app.execute(present('[data-component="skills-browse"] [data-slot="error"]')), false);
});

test("a skill folder is submitted with the list of files it publishes", async () => {
  await click('[data-component="skills-plaza"] [data-slot="tabs"] [data-tab="submit"]');
  // Enter in a field submits the form from its top; the reason it is refused (nothing filled in),
  // shown at the form's foot, comes into view.
  await typeInto('[data-component="skills-submit"] [data-field="description"]', "\uE007");
  await waitPresent('[data-component="skills-submit"] [data-slot="error"]', "the form's error");
  await app.waitFor(
    () =>
      app.execute(
        `const form = document.querySelector('[data-component="skills-submit"]').getBoundingClientRect();
         const box = document.querySelector('[data-component="skills-submit"] [data-slot="error"]').getBoundingClientRect();
         return box.height > 0 && box.top >= form.top - 1 && box.bottom <= form.bottom + 1;`,
      ),
    { what: "the form's error in view" },
  );
  assert.match(await text('[data-component="skills-submit"] [data-slot="error"]'), /请填写标题并上传 Skill 文件夹/);
  await click('[data-component="skills-submit"] [data-slot="folder-area"]');
  await waitPresent('[data-component="skills-submit"] [data-slot="file-list"]', "the files to publish");
  assert.equal(await text('[data-slot="folder-name"]'), "tidy-notes/");
  const files = await app.execute(
    `return [...document.querySelectorAll('[data-slot="file-list"] .font-mono')].map((e) => e.textContent);`,
  );
  assert.deepEqual(files, ["SKILL.md", "tidy.py"]);
  assert.equal(await app.execute(`return document.querySelector('[data-field="name"]').value;`), "tidy-notes");
  await bothSchemes("submit");
  await click('[data-action="submit-skill"]');
  await waitGone('[data-component="skills-plaza"]', "the closed marketplace");
  const record = await serviceRecord("tidy-notes");
  assert.equal(record.submitter, "anonymous");
  assert.equal(record.description, "Tidies meeting notes into action items");
  assert.deepEqual(record.tags, []);
  assert.match(record.content, /<!-- file: tidy\.py -->\n```py\nprint\('tidy'\)\n\n```/);
  assert.doesNotMatch(record.content, /TOKEN=secret/);
});
