// The session page in the real window against the engine stand-in and its built-in demo model: a
// prompt is answered with a streamed reply, a file write is allowed from its tool card and undone,
// a question is answered, a running turn is stopped (its spinners and shimmering status keep one
// beat meanwhile), a long conversation is drawn in light and dark, its older turns are added with
// their answers rendered, and after a relaunch the conversation is found again.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { driver, keys } from "./lib/driver.mjs";
import { engineClient, engineReport, readyEngine, sendPrompt } from "./lib/engine.mjs";

const editor = '[data-component="prompt-input"]';

let home;
let project;
let env;
let app;
let server;
let sessionID;

const { present, textOf, waitPresent, element, click, typeInto, press, shot: settledScreenshot } = driver(() => app);
const count = (selector) => app.execute("return document.querySelectorAll(arguments[0]).length;", [selector]);

const engine = engineClient(() => ({ server, directory: project }));

const messages = () => engine("GET", `/session/${sessionID}/message`);

async function idle() {
  await app.waitFor(
    async () =>
      !(await engine("GET", "/session/status"))[sessionID] ||
      (await engine("GET", "/session/status"))[sessionID].type === "idle",
    {
      timeout: 60000,
      what: "the session to be idle",
    },
  );
}

// A card in the newest turn is clicked once the list has caught up with the bottom, so the prompt
// dock over the list's lower edge no longer covers it.
async function clickInNewestTurn(selector) {
  await waitPresent(selector, selector);
  await app.waitFor(
    () =>
      app.execute(
        "const s = document.querySelector('.session-scroller'); return s.scrollHeight - s.clientHeight - s.scrollTop < 12;",
      ),
    { what: "the list at its bottom" },
  );
  await click(selector);
}

/** Types a prompt, sends it with Enter and gives the user message the engine stored for it. */
async function send(text) {
  const sent = await sendPrompt(app, engine, text);
  sessionID = sent.sessionID;
  const found = sent.message;
  try {
    await waitPresent(`#message-${found.info.id}[data-message-id="${found.info.id}"]`, `the turn of "${text}"`);
  } catch (error) {
    await app.screenshot("session-turn-missing");
    throw error;
  }
  return found.info.id;
}

async function openApp() {
  app = await startApp({ env });
  await app.waitForPage();
  server = await readyEngine(app);
}

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-session-"));
  project = path.join(home, "projects", "session");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "README.md"), "# session\n");
  await writeFile(path.join(project, "notes.txt"), "original\n");
  const xdg = await xdgFolders(home);
  env = { HOME: home, ...xdg, VELMOR_DIALOG_PICK: project };
  await openApp();
  await waitPresent('[data-action="open-project"]', "the home page", 60000);
  await app.clickOpenProject();
  // A folder opened for the first time asks the user to read the safety notice first.
  await app.waitFor(async () => (await present(".safety-confirm")) || (await app.url()).includes("/session"), {
    what: "the safety notice or the session route",
  });
  if (await present(".safety-confirm")) await click(".safety-confirm");
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  try {
    await app.waitFor(async () => (await app.url()).includes(`/${encoded}/session`), { what: "the new-session route" });
  } catch (error) {
    await app.screenshot("session-open-failed");
    throw new Error(`${error.message} (at ${await app.url()})`);
  }
  await waitPresent(editor, "the prompt editor");
});

after(async () => {
  await app?.close();
  await rm(home, { recursive: true, force: true });
});

test("a typed prompt is answered with the streamed reply under its turn", async () => {
  const id = await send("Hello there");
  await app
    .waitFor(async () => (await textOf(`#message-${id}`)).includes("Velmor offline demo"), {
      timeout: 60000,
      what: "the demo model's answer",
    })
    .catch(async (error) => {
      await app.screenshot("session-first-answer-missing");
      throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID)}`);
    });
  assert.ok(await present('.session-scroller [role="log"]'), "the message list is the scroller with its log");
  await idle();
  await settledScreenshot("session-first-answer-light");

  // A letter typed while the page body has the focus goes into the prompt editor.
  await app.execute("document.activeElement?.blur();");
  await press("z");
  await app.waitFor(async () => (await textOf(editor)) === "z", { what: "the letter in the editor" });
  await press(keys.backspace);
});

test("a file mention picked from the list travels with the prompt", async () => {
  await typeInto(editor, "read ");
  await typeInto(editor, "@READ");
  const list = '[data-component="prompt-popover"][data-kind="at"]';
  const row = `${list} [data-at-key="file:README.md"]`;
  // The list shows every file until the answer for "READ" arrives and drops notes.txt; the list
  // then shrinks towards the editor and the row moves, so it is clicked once the list has caught up.
  await waitPresent(`${list}:not([aria-busy]) [data-at-key="file:README.md"]`, "README.md in the list of READ");
  await app.waitFor(async () => !(await present(`${list} [data-at-key="file:notes.txt"]`)), {
    what: "the list narrowed to READ",
  });
  await click(row);
  await waitPresent(`${editor} span[data-type="file"][data-path="README.md"]`, "the pill of README.md");
  // The list opens again for a next mention; the "@" it left is removed before sending.
  await waitPresent('[data-component="prompt-popover"][data-kind="at"]', "the list open again");
  await press(keys.backspace);
  await app.waitFor(async () => !(await present('[data-component="prompt-popover"]')), { what: "the closed list" });
  await press(keys.enter);
  await app
    .waitFor(
      async () =>
        (await messages()).some(
          (item) =>
            item.info.role === "user" &&
            item.parts.some((part) => part.type === "file" && part.filename === "README.md"),
        ),
      { what: "the mention at the engine" },
    )
    .catch(async (error) => {
      await app.screenshot("session-mention-failed");
      throw error;
    });
  await idle();
});

test("a file write allowed from its tool card changes the file, and undo restores it", async () => {
  const id = await send("write notes.txt: changed");
  const allow = `#message-${id} [data-component="permission-prompt"] [data-slot="permission-actions"] [data-variant="primary"]`;
  // Toasts leave after a while; those shown from here on are kept for the failure report.
  await app.execute(`window.__toastsSeen = [];
    new MutationObserver(() => document.querySelectorAll('[data-component="toast"]').forEach((toast) => {
      if (!window.__toastsSeen.includes(toast.textContent)) window.__toastsSeen.push(toast.textContent);
    })).observe(document.body, { childList: true, subtree: true });`);
  await clickInNewestTurn(allow);
  // The answer reaches the engine first; a wait that runs out says which step was missed and leaves
  // a picture of the card.
  await app
    .waitFor(async () => !(await engine("GET", "/permission")).some((request) => request.sessionID === sessionID), {
      timeout: 60000,
      what: "the allowed write to leave the engine's pending requests",
    })
    .catch(async (error) => {
      await app.screenshot("session-permission-unanswered");
      const card = await app.execute(
        "const card = document.querySelector(arguments[0]); return card ? { disabled: card.disabled, text: card.textContent } : 'gone';",
        [allow],
      );
      const toasts = await app.execute("return window.__toastsSeen;");
      throw new Error(
        `${error.message}; the card's button: ${JSON.stringify(card)}; toasts: ${JSON.stringify(toasts)}`,
      );
    });
  await app.waitFor(async () => (await readFile(path.join(project, "notes.txt"), "utf8")) === "changed\n", {
    timeout: 60000,
    what: "notes.txt written",
  });
  await idle();

  await typeInto(editor, "/undo");
  await waitPresent('[data-component="prompt-popover"][data-kind="slash"]', "the slash list");
  await press(keys.enter);
  await app.waitFor(async () => !(await present(`#message-${id}`)), { what: "the undone turn to leave the list" });
  await app.waitFor(async () => (await textOf(editor)).includes("write notes.txt: changed"), {
    what: "the undone prompt back in the editor",
  });
  await app.waitFor(async () => (await readFile(path.join(project, "notes.txt"), "utf8")) === "original\n", {
    timeout: 60000,
    what: "notes.txt restored",
  });
  await click(editor);
  await press("\uE009", "a"); // select all and clear, so later prompts start empty
  await press(keys.backspace);
});

test("a question from the agent is answered in its turn", async () => {
  const id = await send("please ask me");
  const option = `#message-${id} [data-component="question-prompt"]`;
  await waitPresent(option, "the question card");
  await app.execute(
    `const card = document.querySelector(arguments[0]);
     [...card.querySelectorAll("button")].find((button) => button.textContent.includes("Option A")).click();`,
    [option],
  );
  await app.waitFor(async () => (await textOf(`#message-${id}`)).includes("Thanks for answering"), {
    timeout: 60000,
    what: "the reply after the answer",
  });
  await idle();
});

test("a running turn is stopped from the prompt", async () => {
  const id = await send("run `sleep 30`");
  const allow = `#message-${id} [data-component="permission-prompt"] [data-slot="permission-actions"] [data-variant="primary"]`;
  await clickInNewestTurn(allow);
  await app.waitFor(async () => (await engine("GET", "/session/status"))[sessionID]?.type === "busy", {
    what: "the command running",
  });

  // While it runs, the turn's spinner and shimmering status and the sidebar row's spinner all move
  // on one 50 ms beat counted from the page's start: every square's delay and every step of every
  // animation is a whole number of beats. A square is put on the beat when its delay has passed.
  const beats = () =>
    app.execute(
      `return [arguments[0], arguments[1], arguments[2]].map((selector) => {
        const root = document.querySelector(selector);
        return root && root.getAnimations({ subtree: true }).map((animation) => {
          const timing = animation.effect.getComputedTiming();
          const easing = String(timing.easing);
          const steps = easing.startsWith("steps(") ? parseInt(easing.slice(6), 10) : 0;
          return { start: animation.startTime, delay: timing.delay, step: steps ? Number(timing.duration) / steps : 0 };
        });
      });`,
      [
        `#message-${id} [data-slot="session-turn-spinner"]`,
        `#message-${id} [data-slot="shimmer-text"]`,
        `[data-session-id="${sessionID}"] [data-component="spinner"]`,
      ],
    );
  const onBeat = (list) =>
    list?.length > 0 &&
    list.every((item) => item.start === 0 && item.delay % 50 === 0 && Math.abs(item.step - 50) < 1e-6);
  let found;
  await app
    .waitFor(async () => (found = await beats()).every(onBeat), { timeout: 10000, what: "the indicators on one beat" })
    .catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(found)}`);
    });
  assert.equal(found[0].length, 12, "the turn's spinner pulses its twelve squares");

  await click('[data-action="prompt-submit"]');
  await idle();
});

test("a long conversation renders its newest turns first and is drawn in light and dark", async () => {
  for (let index = 1; index <= 20; index++) {
    await engine("POST", `/session/${sessionID}/message`, {
      parts: [{ type: "text", text: `Message number ${index}` }],
    });
  }
  const userCount = (await messages()).filter((item) => item.info.role === "user").length;
  await app
    .waitFor(async () => (await count("[data-message-id]")) >= userCount, {
      timeout: 60000,
      what: `all ${userCount} turns on the page`,
    })
    .catch(async (error) => {
      await app.screenshot("session-long-turns-missing");
      throw new Error(`${error.message} (${await count("[data-message-id]")} shown)`);
    });
  // Clicking the cards above stopped the list from following; the jump button resumes it.
  // The button leaves by itself when the list reaches the bottom first; the wait below checks the outcome.
  if (await present('[data-slot="jump-to-bottom"][data-visible]'))
    await click('[data-slot="jump-to-bottom"] button').catch(() => undefined);
  const newest = (await messages()).filter((item) => item.info.role === "user").at(-1).info.id;
  await app.waitFor(
    () =>
      app.execute(
        "const s = document.querySelector('.session-scroller'); return s.scrollHeight - s.clientHeight - s.scrollTop < 12;",
      ),
    { what: "the list following the bottom" },
  );
  await settledScreenshot("session-long-light");

  // Mod+ArrowUp goes to the second-to-last user message; Mod+ArrowDown back onto the last follows the bottom again.
  const users = (await messages()).filter((item) => item.info.role === "user").map((item) => item.info.id);
  await app.execute("document.activeElement?.blur();");
  await press("\uE009", "\uE013");
  await app.waitFor(async () => (await app.url()).endsWith(`#message-${users.at(-2)}`), {
    what: "the previous message in the address",
  });
  await press("\uE009", "\uE015");
  await app.waitFor(async () => !(await app.url()).includes("#"), { what: "the hash removed when following again" });

  // Leaving and coming back windows the turns: twenty first, the rest added while idle.
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  await app.execute(
    `history.pushState(null, "", "/${encoded}/session"); dispatchEvent(new PopStateEvent("popstate"));`,
  );
  await app.waitFor(async () => !(await present("[data-message-id]")), { what: "the new-session view" });
  // The first frame that shows the newest turn has turns above it up to the list's top, whether the
  // newest three fill it (these turns are tall enough) or older ones are drawn before that frame.
  // Looked at from a resize observer's first report, which comes in that frame after every
  // animation-frame callback and the layout, before it is drawn (a message posted from the frame
  // may come after the backfill's first step).
  await app.execute(
    `const id = arguments[0];
    window.__firstFrame = undefined;
    const look = () => {
      if (!document.getElementById("message-" + id)) return requestAnimationFrame(look);
      const list = document.querySelector(".session-scroller");
      const observer = new ResizeObserver(() => {
        observer.disconnect();
        const first = list.querySelector('[data-slot="turn"]');
        const top = first.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
        window.__firstFrame = { fills: list.scrollHeight - top > list.clientHeight, turns: list.querySelectorAll('[data-slot="turn"]').length };
      });
      observer.observe(list);
    };
    requestAnimationFrame(look);`,
    [newest],
  );
  await app.execute(
    `history.pushState(null, "", "/${encoded}/session/${sessionID}"); dispatchEvent(new PopStateEvent("popstate"));`,
  );
  await waitPresent(`#message-${newest}`, "the newest turn again");
  let firstFrame;
  await app.waitFor(async () => (firstFrame = await app.execute("return window.__firstFrame;")), {
    what: "the first frame with the newest turn",
  });
  assert.ok(firstFrame.fills, `the first frame's ${firstFrame.turns} turns leave a gap above them`);
  assert.ok(firstFrame.turns < userCount, `the first frame drew every one of the ${firstFrame.turns} turns`);
  await app.waitFor(
    async () => !(await present('[data-slot="render-earlier"]')) && (await count("[data-message-id]")) >= userCount,
    {
      what: "every turn rendered after the backfill",
    },
  );

  await app.execute("localStorage.setItem('velmor-color-scheme', 'dark'); location.reload();");
  await app.waitForPage();
  await app.waitFor(() => app.execute("return document.documentElement.dataset.colorScheme === 'dark';"), {
    what: "the dark scheme",
  });
  await waitPresent(`#message-${newest}`, "the newest turn after the reload");
  await settledScreenshot("session-long-dark");
});

test("older turns added after the opening show their answers rendered from the task that adds them", async () => {
  // Another conversation, never shown in this page, so none of its answers' renderings is kept yet:
  // its newest turns, then two steps of older ones.
  const other = (await engine("POST", "/session", { title: "Older turns" })).id;
  for (let index = 1; index <= 26; index++) {
    await engine("POST", `/session/${other}/message`, { parts: [{ type: "text", text: `Older turn ${index}` }] });
  }
  const otherTurns = (await engine("GET", `/session/${other}/message`)).filter((item) => item.info.role === "user");
  const newest = otherTurns.at(-1).info.id;
  // From the layout of the first frame with the newest turn on, each task that adds turns is looked
  // at as it ends, before any frame draws them: an answer still written as text there is laid out
  // again when its rendering comes.
  await app.execute(
    `const id = arguments[0];
    const seen = (window.__olderTurns = { opened: false, added: 0, written: [] });
    const changes = new MutationObserver((records) => {
      if (!seen.opened) return;
      for (const record of records)
        for (const node of record.addedNodes) {
          if (!(node instanceof Element) || node.getAttribute("data-slot") !== "turn") continue;
          seen.added++;
          if (node.querySelector('[data-component="markdown"][data-format="plain"]')) seen.written.push(node.dataset.messageId);
        }
    });
    changes.observe(document.body, { childList: true, subtree: true });
    const look = () => {
      if (!document.getElementById("message-" + id)) return requestAnimationFrame(look);
      const observer = new ResizeObserver(() => {
        observer.disconnect();
        seen.opened = true;
      });
      observer.observe(document.querySelector(".session-scroller"));
    };
    requestAnimationFrame(look);`,
    [newest],
  );
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  await app.execute(
    `history.pushState(null, "", "/${encoded}/session/${other}"); dispatchEvent(new PopStateEvent("popstate"));`,
  );
  try {
    await waitPresent(`#message-${newest}`, "the other conversation's newest turn");
    await app.waitFor(
      async () =>
        !(await present('[data-slot="render-earlier"]')) && (await count("[data-message-id]")) >= otherTurns.length,
      {
        what: "every turn of the other conversation rendered",
      },
    );
    const seen = await app.execute("return window.__olderTurns;");
    assert.ok(seen.added > 0, "no turn was added after the opening");
    assert.deepEqual(
      seen.written,
      [],
      `${seen.written.length} of ${seen.added} older turns were added with their answers as written`,
    );
    assert.match(await textOf(`#message-${otherTurns[0].info.id}`), /Older turn 1\b/);
  } finally {
    // The tests after this one go on in the first conversation.
    await app.execute(
      `history.pushState(null, "", "/${encoded}/session/${sessionID}"); dispatchEvent(new PopStateEvent("popstate"));`,
    );
    const back = (await messages()).filter((item) => item.info.role === "user").at(-1).info.id;
    await waitPresent(`#message-${back}`, "the first conversation again");
  }
});

test("the prompt's lists open over the jump-to-bottom button", async () => {
  // Away from the newest turn the jump button floats just above the prompt dock, where the lists open.
  await app.execute(`
    const list = document.querySelector('.session-scroller');
    list.dispatchEvent(new WheelEvent("wheel", { deltaY: -400, bubbles: true }));
    list.scrollTop = 0;`);
  await waitPresent('[data-slot="jump-to-bottom"][data-visible]', "the jump button");
  await typeInto(editor, "/");
  await waitPresent('[data-component="prompt-popover"][data-kind="slash"]', "the slash list");
  const hit = await app.execute(`
    const button = document.querySelector('[data-slot="jump-to-bottom"] button').getBoundingClientRect();
    const list = document.querySelector('[data-component="prompt-popover"]');
    const box = list.getBoundingClientRect();
    const x = button.left + button.width / 2;
    const y = button.top + button.height / 2;
    const top = document.elementFromPoint(x, y);
    return { overlaps: box.top <= y && y <= box.bottom && box.left <= x && x <= box.right, inList: list.contains(top), top: top?.outerHTML.slice(0, 120) };`);
  assert.ok(hit.overlaps, "the slash list covers the jump button's place");
  assert.ok(hit.inList, `the slash list is drawn over the jump button, not under it: ${hit.top}`);
  await press(keys.backspace);
  await app.waitFor(async () => !(await present('[data-component="prompt-popover"]')), {
    what: "the slash list closed",
  });
  await click('[data-slot="jump-to-bottom"] button');
  await app.waitFor(async () => !(await present('[data-slot="jump-to-bottom"][data-visible]')), {
    what: "the list following again",
  });
});

test("the list is cut where the prompt dock turns opaque, and the wheel beside the prompt scrolls it", async () => {
  const fromBottom = () =>
    app.execute(
      "const s = document.querySelector('.session-scroller'); return s.scrollHeight - s.clientHeight - s.scrollTop;",
    );
  await app.waitFor(async () => (await fromBottom()) < 12, { what: "the list at its bottom" });
  const look = await app.execute(`
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const list = document.querySelector(".session-scroller");
    const column = box('[data-slot="prompt-dock-column"]');
    // Left of the prompt, below the dock's fading edge: the dock lets the pointer through there.
    const x = column.left - 8;
    const y = column.top + 16;
    return {
      frameBottom: box(".session-list-frame").bottom,
      listBottom: list.getBoundingClientRect().bottom,
      dock: box('[data-component="prompt-dock"]'),
      overflow: list.scrollHeight - list.clientHeight,
      at: document.elementFromPoint(x, y)?.dataset.slot,
    };`);
  assert.ok(look.overflow > 300, `the conversation scrolls: ${look.overflow} px`);
  // The list runs to the dock's foot as before (its scroll bar and positions are the same), but what
  // shows of it ends where the dock's 2rem fading edge turns opaque.
  assert.ok(
    Math.abs(look.listBottom - look.dock.bottom) <= 1,
    `list ends at ${look.listBottom}, dock at ${look.dock.bottom}`,
  );
  assert.ok(
    Math.abs(look.frameBottom - (look.dock.top + 32)) <= 1,
    `list cut at ${look.frameBottom}, dock opaque from ${look.dock.top + 32}`,
  );
  assert.equal(look.at, "message-area", "under the dock's margin lies the message area");

  const before = await app.execute("return document.querySelector('.session-scroller').scrollTop;");
  await app.execute(`
    const column = document.querySelector('[data-slot="prompt-dock-column"]').getBoundingClientRect();
    const target = document.elementFromPoint(column.left - 8, column.top + 16);
    target.dispatchEvent(new WheelEvent("wheel", { deltaY: -3, deltaMode: 1, bubbles: true, cancelable: true }));`);
  await app.waitFor(
    async () => (await app.execute("return document.querySelector('.session-scroller').scrollTop;")) <= before - 119,
    { what: "the list scrolled up by three lines" },
  );
  // A scroll of the user's: the list stops following its newest turn.
  await waitPresent('[data-slot="jump-to-bottom"][data-visible]', "the jump button");
  await click('[data-slot="jump-to-bottom"] button');
  await app.waitFor(async () => !(await present('[data-slot="jump-to-bottom"][data-visible]')), {
    what: "the list following again",
  });
});

test("after a relaunch the conversation is found again", async () => {
  const url = await app.url();
  await app.close();
  app = undefined;
  await openApp();
  // The relaunched app goes to the project's last session by itself, so the page being left may show
  // the same turns, complete and with its page API, until the navigation commits: the waits below
  // are for the page that replaces it.
  await app.replacePage("location.href = arguments[0];", [url], "the conversation's page");
  const first = (await messages()).find((item) => item.info.role === "user").info.id;
  await waitPresent(`[data-message-id]`, "a turn of the conversation", 60000);
  await app.execute(`location.hash = "message-" + arguments[0];`, [first]);
  await waitPresent(`#message-${first}`, "the first turn, reached through its address");
  assert.match(await textOf(`#message-${first}`), /Hello there/);
});
