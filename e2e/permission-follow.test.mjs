// A permission card that appears at the bottom of a conversation is followed by the list: on the
// first diff a freshly loaded page shows, the card's buttons end up in the list's visible area, above
// the prompt dock, without the user scrolling. The scripted model answers a few prompts at length,
// so the list scrolls, and then asks to edit a file; the edit waits for the user's permission. A
// terminal panel opened under the list keeps the newest turn in view.
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { driver, keys } from "./lib/driver.mjs";
import {
  engineClient,
  engineReport,
  openSessionPage,
  sendPrompt,
  startAppOnProject,
  startScriptedModel,
} from "./lib/engine.mjs";

const lines = Array.from({ length: 16 }, (_, index) => `export const value${index} = ${index};`);
const original = `${lines.join("\n")}\n`;
const oldString = lines.join("\n");
const newString = lines.map((line) => line.replace(/= (\d+);/, "= $1 * 2;")).join("\n");
const tripled = newString.replaceAll("* 2;", "* 3;");
const longAnswer = (topic) =>
  Array.from({ length: 12 }, (_, index) => `${topic}, paragraph ${index + 1}: the values are read in order.`).join(
    "\n\n",
  );

const actions = '[data-component="permission-prompt"] [data-slot="permission-actions"]';

let home;
let project;
let app;
let model;
let server;
let sessionID;

const { present, waitPresent, click, press, setLook, shot, scrollConversationUp } = driver(() => app);
const engine = engineClient(() => ({ server, directory: project }));

// Where the permission buttons are against the list's visible area and the top of the prompt dock's
// column (the editor and what sits above it; the dock's fading edge above that may cover a little).
const placement = () =>
  app.execute(
    `const list = document.querySelector(".session-scroller");
     const buttons = document.querySelector(arguments[0]);
     const dock = document.querySelector('[data-component="prompt-dock"] [data-slot="prompt-dock-column"]');
     if (!list || !buttons || !dock) return null;
     const view = list.getBoundingClientRect();
     const box = buttons.getBoundingClientRect();
     const dockTop = dock.getBoundingClientRect().top;
     return {
       top: Math.round(box.top), bottom: Math.round(box.bottom), viewTop: Math.round(view.top),
       viewBottom: Math.round(view.bottom), dockTop: Math.round(dockTop),
       fromBottom: Math.round(list.scrollHeight - list.clientHeight - list.scrollTop),
       seen: box.top >= view.top && box.bottom <= view.bottom && box.bottom <= dockTop,
     };`,
    [actions],
  );

// Waits for the card's buttons to be in view; a wait that runs out leaves a picture and where they were.
async function buttonsSeen(picture) {
  let last;
  await app
    .waitFor(async () => (last = await placement())?.seen, { what: "the permission buttons in view" })
    .catch(async (error) => {
      await app.screenshot(picture);
      throw new Error(`${error.message}: ${JSON.stringify(last)}`);
    });
}

const fileHolds = (text) =>
  app.waitFor(async () => (await readFile(path.join(project, "values.ts"), "utf8")).includes(text), {
    timeout: 60000,
    what: `values.ts holding "${text}"`,
  });

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-follow-"));
  project = path.join(home, "projects", "values");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "values.ts"), original);
  model = await startScriptedModel(home, [
    { content: longAnswer("The first module") },
    { content: longAnswer("The second module") },
    { content: longAnswer("The third module") },
    { content: longAnswer("The fourth module") },
    { content: longAnswer("The fifth module") },
    { content: longAnswer("The sixth module") },
    { content: longAnswer("The seventh module") },
    {
      content: "I will double every value in the file.",
      chunk: 4,
      delay_ms: 20,
      tool_calls: [{ name: "edit", arguments: { filePath: path.join(project, "values.ts"), oldString, newString } }],
    },
    { content: "Doubled every value." },
    {
      tool_calls: [
        {
          name: "edit",
          arguments: { filePath: path.join(project, "values.ts"), oldString: newString, newString: tripled },
        },
      ],
    },
    { content: "Tripled every value." },
    { content: longAnswer("The eighth module") },
  ]);
  ({ app, server } = await startAppOnProject({ home, project }));
  // A session with a few long turns, answered before the page shows it.
  sessionID = (await engine("POST", "/session", {})).id;
  for (const topic of ["first", "second", "third", "fourth", "fifth", "sixth", "seventh"])
    await engine("POST", `/session/${sessionID}/message`, {
      model: { providerID: "scripted", modelID: "test" },
      parts: [{ type: "text", text: `Describe the ${topic} module` }],
    });
});

after(async () => {
  await app?.close();
  model?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

test("the list follows a new permission card to the bottom on the first diff of a fresh page", async () => {
  await openSessionPage(app, project, sessionID);
  await waitPresent('[data-slot="turn"]', "the session's turns");
  await app.waitFor(
    () =>
      app.execute(
        "const s = document.querySelector('.session-scroller'); return s.scrollHeight - s.clientHeight > 200 && s.scrollHeight - s.clientHeight - s.scrollTop < 12;",
      ),
    { what: "the list scrolling and at its bottom" },
  );

  const { message } = await sendPrompt(app, engine, "Double every value");
  const card = `#message-${message.info.id} ${actions}`;
  await waitPresent(card, "the edit's permission card", 60000).catch(async (error) => {
    await app.screenshot("permission-follow-card-missing");
    throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID, model)}`);
  });
  // Once its diff is drawn the card has its full height; the list then has its buttons in view.
  await app.waitFor(
    () =>
      app.execute(
        `const shadow = document.querySelector(arguments[0])?.closest('[data-slot="turn"]')
           ?.querySelector("diffs-container")?.shadowRoot;
         return !!shadow && shadow.querySelectorAll("[data-line]").length > 0;`,
        [card],
      ),
    { what: "the edit's diff drawn" },
  );
  await buttonsSeen("permission-follow-hidden");

  for (const [scheme, locale] of [
    ["light", "en"],
    ["dark", "en"],
    ["dark", "ar"],
  ]) {
    await setLook(scheme, locale);
    await shot(`permission-follow-${scheme}-${locale}`);
  }
  await setLook("light", "en");

  await click(`${card} [data-variant="primary"]`);
  await fileHolds("= 15 * 2;");
  await app.waitFor(async () => !(await engine("GET", "/session/status"))[sessionID], { what: "the turn done" });
});

test("a new permission request brings its card into view after the user scrolled up", async () => {
  // The wheel turned up over the list: the list stops following and offers the jump to the bottom.
  await scrollConversationUp();

  // The prompt comes from elsewhere (the engine's own route), so nothing on the page resumes following.
  const posted = engine("POST", `/session/${sessionID}/message`, {
    model: { providerID: "scripted", modelID: "test" },
    parts: [{ type: "text", text: "Triple every value" }],
  });
  // Its answer comes once the turn is done; a test that fails before then ends the engine under it.
  posted.catch(() => undefined);
  const user = await app.waitFor(
    async () =>
      (await engine("GET", `/session/${sessionID}/message`)).find(
        (item) => item.info.role === "user" && item.parts.some((part) => part.text === "Triple every value"),
      ),
    { what: "the second prompt at the engine" },
  );
  const card = `#message-${user.info.id} ${actions}`;
  await waitPresent(card, "the second edit's permission card", 60000);
  await buttonsSeen("permission-follow-scrolled-hidden");
  await click(`${card} [data-variant="primary"]`);
  await fileHolds("= 15 * 3;");
  await posted;
});

test("opening the terminal panel under the conversation keeps the newest turn in view", async () => {
  // A long last answer: taller than the list's view, its end at the bottom.
  await engine("POST", `/session/${sessionID}/message`, {
    model: { providerID: "scripted", modelID: "test" },
    parts: [{ type: "text", text: "Describe the eighth module" }],
  });
  await app.waitFor(
    () =>
      app.execute(
        "return [...document.querySelectorAll('[data-slot=\"turn\"]')].at(-1)?.textContent.includes('The eighth module, paragraph 12');",
      ),
    { what: "the eighth module's answer on the page" },
  );
  const jump = '[data-slot="jump-to-bottom"][data-visible] button';
  if (await present(jump)) await click(jump);
  const fromBottom = () =>
    app.execute(
      "const s = document.querySelector('.session-scroller'); return Math.round(s.scrollHeight - s.clientHeight - s.scrollTop);",
    );
  await app.waitFor(async () => (await fromBottom()) < 12, { what: "the list at its bottom" });
  const height = await app.execute("return document.querySelector('.session-scroller').clientHeight;");

  await app.execute("document.activeElement?.blur();");
  await press(keys.control, "`");
  await waitPresent("#terminal-panel [data-component=terminal]", "the terminal panel");
  await app.waitFor(
    async () => (await app.execute("return document.querySelector('.session-scroller').clientHeight;")) < height - 100,
    { what: "the list made smaller by the panel" },
  );
  await app
    .waitFor(async () => (await fromBottom()) < 12, { what: "the newest turn still at the list's bottom" })
    .catch(async (error) => {
      await app.screenshot("permission-follow-terminal-hides-bottom");
      throw new Error(`${error.message}: ${await fromBottom()} px below the view`);
    });
  assert.equal(
    await app.execute("return document.querySelector('[data-slot=\"jump-to-bottom\"]').hasAttribute('data-visible');"),
    false,
    "the list still follows",
  );
});
