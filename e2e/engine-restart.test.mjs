// The engine killed outright while the app runs, and started again by the shell: a prompt the
// engine took stays a sent message whose answer shows as interrupted, the conversation stays on
// screen meanwhile, no "failed to send" notice and nothing back in the editor, and the next prompt is
// answered; an open terminal says its program is gone before the next engine runs, and a new one
// starts in its place. A turn that waits to retry the model shows its whole retry line in a narrow
// column. A question waiting for its answer goes with the engine, and its turn shows as
// interrupted. A folder or a file opened while the engine starts again lists its files or shows its
// text. An engine killed twice in a row and once more as it starts is started again, the prompt
// typed meanwhile is still there to send, and its answer streams in without the page waiting out
// its reconnect pauses. With the user's own provider on loopback: an answer whose provider paused
// keeps every word it sent, once, also after a reload; the chosen model, the draft and the session
// list stay; a running command's card and a waiting edit's card end with the engine, and the next
// edit's buttons show above the prompt dock; a session of a few hundred turns keeps its newest turn
// in view and loads its older ones, none doubled.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, rm, unlink, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { waitFor } from "./lib/app.mjs";
import { serveChatCompletions } from "./lib/chat-service.mjs";
import { driver, keys } from "./lib/driver.mjs";
import {
  engineClient,
  engineProcesses,
  engineReport,
  killEngine,
  nextEngine,
  openSessionPage,
  sendPrompt,
  startAppOnProject,
  startScriptedModel,
} from "./lib/engine.mjs";

const editor = '[data-component="prompt-input"]';
const story = `Once upon a time ${"the engine kept telling a long story, one word after another, ".repeat(60)}The end.`;
const answerAfter = "Answered after the engine came back.";
const engineHold = "hold-engine";

let home;
let project;
let app;
let model;
let server;
let mine;

const engine = engineClient(() => ({ server, directory: project }));
const { present, textOf, waitPresent, waitGone, click, typeInto, typeKeys, press, shot, scrollConversationUp } = driver(
  () => app,
);

/**
 * Runs `during` while no engine can start: the shell's next engine waits in its login shell until
 * `during` has ended.
 */
async function withEngineHeld(during) {
  const hold = path.join(home, engineHold);
  await writeFile(hold, "");
  try {
    return await during();
  } finally {
    await unlink(hold);
  }
}

/**
 * Runs `during` with the page's waits of 3 s and more held: a timer the page sets for that long does
 * not run before `during` has ended. The event stream's reconnect pauses are such waits, so what
 * the page shows meanwhile cannot come from one of them running out. The driver's time limits of
 * its scripts are timers in the page too; they run as ever. Afterwards each held timer runs when it
 * was due, or at once when that has passed.
 */
async function withLongWaitsHeld(during) {
  await app.execute(`
    const own = { set: window.setTimeout, clear: window.clearTimeout };
    const held = new Map();
    const moved = new Map();
    let next = 0;
    window.setTimeout = function (run, ms, ...args) {
      if (!(ms >= 3000) || String(run).includes("JavaScriptTimeout")) return own.set.call(window, run, ms, ...args);
      const id = --next;
      held.set(id, { run: () => run(...args), due: performance.now() + ms });
      return id;
    };
    window.clearTimeout = function (id) {
      if (!held.delete(id)) own.clear.call(window, moved.get(id) ?? id);
    };
    window.__letWaitsGo = () => {
      window.setTimeout = own.set;
      for (const [id, { run, due }] of held)
        moved.set(id, own.set.call(window, run, Math.max(0, due - performance.now())));
      held.clear();
    };`);
  try {
    return await during();
  } finally {
    await app.execute("window.__letWaitsGo?.();");
  }
}

const sessionFromUrl = async () => /\/session\/(ses_[^/?#]+)/.exec(await app.url())?.[1];

/** Types a prompt and sends it with Enter; gives the session and the user message the engine stored. */
async function send(text) {
  const { sessionID, message } = await sendPrompt(app, engine, text);
  await waitPresent(`#message-${message.info.id}`, `the turn of "${text}"`);
  return { sessionID, id: message.info.id };
}

async function startNewSession() {
  const route = `/${Buffer.from(project, "utf8").toString("base64url")}/session`;
  await app.execute(`history.pushState(null, "", arguments[0]); dispatchEvent(new PopStateEvent("popstate"));`, [
    route,
  ]);
  await app.waitFor(async () => !(await sessionFromUrl()), { what: "the new-session page" });
  await waitPresent(editor, "the prompt editor");
}

const setScheme = (scheme) =>
  app.execute(
    `localStorage.setItem('velmor-color-scheme', arguments[0]); document.documentElement.dataset.colorScheme = arguments[0];`,
    [scheme],
  );

/**
 * The user's own OpenAI-compatible chat service on loopback. Each call takes the next reply given to
 * `reply()`, or else answers "Answer <n> from <model>." at once. A reply is { text } (streamed in
 * pieces of a few words, then left open until the caller goes away: an answer still coming) or
 * { tool: { name, arguments } } (one tool call). `open()` counts the answers still coming.
 */
async function startUserServer() {
  const replies = [];
  const open = new Set();
  let answered = 0;
  const { server, url } = await serveChatCompletions(({ response, model, chunk }) => {
    const reply = replies.shift() ?? { answer: `Answer ${answered + 1} from ${model}.` };
    answered += 1;
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    if (reply.text) {
      for (const piece of reply.text.match(/(\S+\s*){1,4}/g)) response.write(chunk({ content: piece }));
      open.add(response);
      response.on("close", () => open.delete(response));
      return;
    }
    if (reply.tool) {
      const call = { index: 0, id: `call_${answered}`, type: "function" };
      const name = { ...call, function: { name: reply.tool.name, arguments: "" } };
      response.write(chunk({ role: "assistant", tool_calls: [name] }));
      response.write(
        chunk({ tool_calls: [{ index: 0, function: { arguments: JSON.stringify(reply.tool.arguments) } }] }),
      );
      response.write(chunk({}, "tool_calls"));
      return response.end("data: [DONE]\n\n");
    }
    response.write(chunk({ role: "assistant", content: reply.answer }));
    response.write(chunk({}, "stop"));
    response.end("data: [DONE]\n\n");
  });
  return {
    url,
    reply: (...list) => replies.push(...list),
    answered: () => answered,
    open: () => open.size,
    stop: () => {
      for (const response of open) response.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-restart-"));
  project = path.join(home, "projects", "restart");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "README.md"), "# restart\n");
  await writeFile(path.join(project, "notes.md"), "# Notes\n\nKept across the restart.\n");
  await mkdir(path.join(project, "docs"));
  await writeFile(path.join(project, "docs", "guide.md"), "# Guide\n");
  // A plain, predictable shell prompt for the terminal. Every login shell, the one the shell starts
  // the engine through included, waits here while the test holds the engine back.
  await writeFile(
    path.join(home, ".profile"),
    `export PS1='$ '\nwhile [ -e "$HOME/${engineHold}" ]; do sleep 0.05; done\n`,
  );
  model = await startScriptedModel(
    home,
    [
      // The retry walk: the model is busy and asks to be called again in a while.
      {
        error: {
          status: 503,
          message: "The upstream model is overloaded right now, please come back later",
          retry_after_ms: 600000,
        },
      },
      // The answer the engine is killed in the middle of: about a minute of streaming.
      { content: story, chunk: 4, delay_ms: 20 },
      { content: answerAfter },
      // The question the engine is killed while it waits for its answer.
      {
        tool_calls: [
          {
            name: "question",
            arguments: {
              questions: [
                { header: "Colour", question: "Which colour?", options: [{ label: "Red" }, { label: "Blue" }] },
              ],
            },
          },
        ],
      },
      { content: answerAfter, repeat: 20 },
    ],
    { settings: { enabled_providers: ["scripted"] } },
  );
  // The user's own provider beside it, its bash commands run without asking.
  mine = await startUserServer();
  const configFile = path.join(home, ".config", "velmor", "fernwick.json");
  const config = JSON.parse(await readFile(configFile, "utf8"));
  config.enabled_providers.push("mine");
  config.provider.mine = {
    name: "My Server",
    npm: "@ai-sdk/openai-compatible",
    options: { baseURL: mine.url, apiKey: "sk-mine" },
    models: { "mine-large": { name: "Mine Large" } },
  };
  config.permission = { bash: "allow" };
  await writeFile(configFile, JSON.stringify(config, null, 2));
  ({ app, server } = await startAppOnProject({ home, project, env: { SHELL: "/bin/bash" } }));
});

after(async () => {
  await app?.close();
  model?.stop();
  await mine?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

test("a turn waiting to retry the model shows its whole retry line in a narrow column", async () => {
  await app.command("POST", "/window/rect", { width: 900, height: 900 });
  try {
    const { sessionID } = await send("Say hello while the model is busy");
    await waitPresent('[data-slot="session-turn-retry-when"]', "the retry line", 60000).catch(async (error) => {
      await app.screenshot("engine-restart-retry-line-missing");
      throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID, model)}`);
    });
    let seen;
    const line = await app
      .waitFor(
        async () =>
          (seen = await app.execute(`
          const when = document.querySelector('[data-slot="session-turn-retry-when"]');
          const status = when?.closest('[data-slot="session-turn-status"]');
          const button = when?.closest('button');
          if (!when) return null;
          const box = when.getBoundingClientRect();
          const clip = [status, button].map((node) => node.getBoundingClientRect());
          return { text: when.textContent, right: box.right, left: box.left, clipRight: Math.min(...clip.map((r) => r.right)),
                   message: document.querySelector('[data-slot="session-turn-retry-message"]').getBoundingClientRect().width };`)) &&
          /retrying in \d+s \(#\d+\)/.test(seen.text),
        { what: "the retry line with its countdown" },
      )
      .then(
        () => seen,
        async (error) => {
          await app.screenshot("engine-restart-retry-line-missing");
          throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
        },
      );
    assert.ok(line.right <= line.clipRight + 0.5, `the countdown and attempt are not cut: ${JSON.stringify(line)}`);
    assert.ok(line.message > 0, "the reason keeps what room is left");
    await shot("engine-restart-retry-line-light");
    await engine("POST", `/session/${sessionID}/abort`);
    await app.waitFor(async () => !(await present('[data-slot="session-turn-retry-when"]')), {
      what: "the retry line to go after stopping",
    });
  } finally {
    await app.command("POST", "/window/rect", { width: 1600, height: 1000 });
  }
});

test("a prompt answered while the engine is killed stays sent, its turn shows as interrupted, and the next prompt is answered", async () => {
  await startNewSession();
  const prompt = "Tell me a long story";
  const { sessionID, id } = await send(prompt);
  await app
    .waitFor(
      () =>
        app.execute("return document.getElementById(arguments[0])?.textContent.includes('Once upon a time');", [
          `message-${id}`,
        ]),
      {
        what: "the answer streaming in",
      },
    )
    .catch(async (error) => {
      await app.screenshot("engine-restart-answer-missing");
      throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID, model)}`);
    });

  // From here on the page notes every moment the turn is not in the document, any text in the
  // editor and any toast about a failed send.
  await app.execute(
    `
    const watch = (window.__restartWatch = { missing: 0, typed: [], toasts: [] });
    const look = () => {
      if (!document.getElementById(arguments[0])) watch.missing++;
      const text = document.querySelector(arguments[1])?.textContent ?? "";
      if (text.trim() && !watch.typed.includes(text)) watch.typed.push(text);
      for (const toast of document.querySelectorAll('[data-component="toast"]'))
        if (!watch.toasts.includes(toast.textContent)) watch.toasts.push(toast.textContent);
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
    const frame = () => { look(); requestAnimationFrame(frame); };
    requestAnimationFrame(frame);`,
    [`message-${id}`, editor],
  );

  server = await killEngine(app, server);

  // The engine ends the turn it was running as interrupted; the page shows it once its stream stands.
  await app
    .waitFor(
      () =>
        app.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [
          `#message-${id} [data-slot="session-turn-error"]`,
        ]),
      { timeout: 60000, what: "the turn marked interrupted" },
    )
    .then((text) => assert.match(text, /Interrupted/))
    .catch(async (error) => {
      await app.screenshot("engine-restart-not-interrupted");
      throw error;
    });
  await app.waitFor(async () => !(await present(`#message-${id} [data-slot="session-turn-spinner"]`)), {
    what: "the turn to stop working",
  });

  const watched = await app.execute("return window.__restartWatch;");
  assert.equal(watched.missing, 0, "the turn never left the screen");
  assert.deepEqual(watched.typed, [], "the editor stayed empty");
  assert.deepEqual(
    watched.toasts.filter((text) => /fail/i.test(text)),
    [],
    "no notice of a failed send",
  );
  assert.equal(await textOf(editor), "");
  assert.ok((await textOf(`#message-${id}`)).includes(prompt), "the prompt is shown as sent");
  const users = (await engine("GET", `/session/${sessionID}/message`)).filter((item) => item.info.role === "user");
  assert.deepEqual(
    users.map((item) => item.info.id),
    [id],
    "the engine holds the prompt once",
  );
  await shot("engine-restart-interrupted-light");
  await setScheme("dark");
  await shot("engine-restart-interrupted-dark");
  await setScheme("light");

  const next = await send("Are you back?");
  await app
    .waitFor(
      () =>
        app.execute("return document.getElementById(arguments[0])?.textContent.includes(arguments[1]);", [
          `message-${next.id}`,
          answerAfter,
        ]),
      {
        timeout: 60000,
        what: "the answer to the prompt after the restart",
      },
    )
    .catch(async (error) => {
      await app.screenshot("engine-restart-no-answer");
      throw error;
    });
  assert.equal(next.sessionID, sessionID);
});

// What the active terminal shows, read from its emulator: the canvas holds only pixels.
const screen = () =>
  app.execute(`
    const wrapper = document.querySelector('#terminal-panel [data-slot="terminal-wrapper"][data-active]');
    const term = wrapper?.querySelector('[data-component="terminal"]')?.emulator;
    if (!term) return null;
    const buffer = term.buffer.active;
    const lines = [];
    for (let y = 0; y < buffer.length; y++) lines.push(buffer.getLine(y)?.translateToString(true) ?? "");
    return { id: wrapper.id.replace("terminal-wrapper-", ""), text: lines.join("\\n"), ended: wrapper.hasAttribute("data-ended") };`);

const waitScreen = (check, what) =>
  app.waitFor(
    async () => {
      const shown = await screen();
      return shown && check(shown) ? shown : null;
    },
    { timeout: 60000, what },
  );

async function runInTerminal(command) {
  await app.waitFor(
    () =>
      app.execute(
        "return document.activeElement?.closest?.('[data-component=\"terminal\"]') !== null && document.activeElement?.tagName === 'TEXTAREA';",
      ),
    {
      what: "the terminal holding the keyboard",
    },
  );
  await typeKeys(command);
  await press(keys.enter);
}

test("a terminal whose engine was killed says so before the next engine runs, keeps its screen, and a new one starts in its place", async () => {
  await app.execute("document.activeElement?.blur();");
  await press(keys.control, "`");
  await waitPresent("#terminal-panel [data-component=terminal-tab]", "the terminal panel");
  await waitScreen((shown) => shown.text.includes("$"), "the shell prompt");
  await runInTerminal("echo before-$((20+1))");
  const before = await waitScreen((shown) => shown.text.includes("before-21"), "the echo before the restart");

  // The terminal says it ended while the next engine cannot answer yet: its socket's end and the
  // engine's refused address tell the page, which does not wait for the engine to come back.
  const [running] = await engineProcesses(app);
  assert.ok(running, "the engine runs under the app");
  const ended = await withEngineHeld(async () => {
    process.kill(running, "SIGKILL");
    return waitScreen((shown) => shown.ended, "the terminal marked ended while no engine runs");
  });
  server = await nextEngine(app, server, running);
  assert.equal(ended.id, before.id);
  assert.ok(ended.text.includes("before-21"), "the screen stays as it was");
  assert.match(await textOf('#terminal-panel [data-slot="terminal-ended"]'), /no longer running/);
  await shot("engine-restart-terminal-ended-light");
  await setScheme("dark");
  await shot("engine-restart-terminal-ended-dark");
  await setScheme("light");

  // The ended terminal draws no cursor, holding the keyboard or not, in another language and back.
  const cursorDrawn = () =>
    app.execute(`
      const term = document.querySelector('#terminal-panel [data-slot="terminal-wrapper"][data-active] [data-component="terminal"]').emulator;
      const renderer = term.renderer;
      const own = renderer.renderCursor;
      let drawn = false;
      renderer.renderCursor = function (...args) {
        drawn = true;
        return own.apply(this, args);
      };
      renderer.render(term.wasmTerm, true, term.getViewportY(), term, 0);
      renderer.renderCursor = own;
      return { drawn, blinkTimer: renderer.cursorBlinkInterval !== undefined };`);
  const noCursor = { drawn: false, blinkTimer: false };
  assert.deepEqual(await cursorDrawn(), noCursor, "no cursor once ended");
  await app.execute(
    "document.querySelector('#terminal-panel [data-slot=\"terminal-wrapper\"][data-active] [data-component=terminal]').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));",
  );
  await app.waitFor(
    () =>
      app.execute(
        "return document.activeElement?.tagName === 'TEXTAREA' && !!document.activeElement.closest('#terminal-panel');",
      ),
    { what: "the ended terminal holding the keyboard" },
  );
  assert.deepEqual(await cursorDrawn(), noCursor, "no cursor in the ended terminal holding the keyboard");
  for (const [code, name] of [
    ["ar", "العربية"],
    ["en", "English"],
  ]) {
    await app.execute("if (document.activeElement?.closest('#terminal-panel')) document.activeElement.blur();");
    await press(keys.control, keys.shift, "p");
    const input = '[data-component="command-palette"] input, [data-component="dialog-select-file"] input';
    await waitPresent(input, "the command palette");
    await typeInto(input, name);
    await waitPresent(`[data-command="language.set.${code}"]`, `the ${name} command`);
    await app.execute(`document.querySelector(arguments[0]).closest('[data-slot="list-item"]').click();`, [
      `[data-command="language.set.${code}"]`,
    ]);
    await app.waitFor(() => app.execute("return document.documentElement.lang === arguments[0];", [code]), {
      what: `the ${name} language`,
    });
    await waitGone('[data-component="command-palette"], [data-component="dialog-select-file"]', "the closed palette");
    assert.deepEqual(await cursorDrawn(), noCursor, `no cursor after the switch to ${name}`);
  }

  await click('#terminal-panel [data-action="terminal-start-new"]');
  const fresh = await waitScreen(
    (shown) => shown.id !== before.id && !shown.ended && shown.text.includes("$"),
    "a new terminal's prompt",
  );
  assert.equal(
    await app.execute("return document.querySelectorAll('#terminal-panel [data-component=terminal-tab]').length;"),
    1,
    "in the same place",
  );
  assert.equal(await textOf('#terminal-panel [data-slot="terminal-tab-label"]'), "Terminal 1");
  await app.execute(
    "document.querySelector('#terminal-panel [data-slot=\"terminal-wrapper\"][data-active] [data-component=terminal]').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));",
  );
  await runInTerminal("echo after-$((40+2))");
  await waitScreen((shown) => shown.id === fresh.id && shown.text.includes("after-42"), "the echo in the new terminal");
  const ptys = await engine("GET", "/pty");
  assert.deepEqual(
    ptys.map((pty) => pty.id),
    [fresh.id],
    "the new terminal runs at the engine",
  );
});

test("a question waiting for its answer when the engine is killed goes away, its turn shows as interrupted, and the next prompt is answered", async () => {
  await app.execute("document.activeElement?.blur();");
  await startNewSession();
  const { sessionID, id } = await send("Ask me which colour");
  const card = '[data-component="question-prompt"]';
  await waitPresent(card, "the question card", 60000).catch(async (error) => {
    await app.screenshot("engine-restart-question-missing");
    throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID, model)}`);
  });

  server = await killEngine(app, server);

  await app.waitFor(async () => !(await present(card)), { timeout: 60000, what: "the question card to go" });
  await app
    .waitFor(
      () =>
        app.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [
          `#message-${id} [data-slot="session-turn-error"]`,
        ]),
      { timeout: 60000, what: "the turn marked interrupted" },
    )
    .then((text) => assert.match(text, /Interrupted/));
  await app.waitFor(async () => !(await present(`#message-${id} [data-slot="session-turn-spinner"]`)), {
    what: "the turn to stop working",
  });
  assert.deepEqual(await engine("GET", "/question"), [], "the engine waits for no answer");
  await shot("engine-restart-question-gone-light");

  const next = await send("Red, then");
  await app.waitFor(
    () =>
      app.execute("return document.getElementById(arguments[0])?.textContent.includes(arguments[1]);", [
        `message-${next.id}`,
        answerAfter,
      ]),
    { timeout: 60000, what: "the answer to the prompt after the restart" },
  );
  assert.equal(next.sessionID, sessionID);
});

/** Kills the engine under the app, clicks `selector` while it is gone, and waits for the next engine. */
async function clickWhileEngineRestarts(selector) {
  const [running] = await engineProcesses(app);
  assert.ok(running, "the engine runs under the app");
  process.kill(running, "SIGKILL");
  await click(selector);
  server = await nextEngine(app, server, running);
}

test("a folder opened in the file tree while the engine starts again lists its files", async () => {
  const folder = '#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="docs"]';
  await waitPresent(folder, "the docs folder in the file tree");
  await clickWhileEngineRestarts(folder);
  await waitPresent(
    '#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path$="guide.md"]',
    "guide.md listed in the opened folder",
    60000,
  ).catch(async (error) => {
    await app.screenshot("engine-restart-folder-not-listed");
    throw error;
  });
});

test("a file opened in the viewer while the engine starts again shows its text", async () => {
  const row = '#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="notes.md"]';
  await waitPresent(row, "notes.md in the file tree");
  await clickWhileEngineRestarts(row);
  const body = '#review-panel [data-component="file-tab-body"][data-path="notes.md"]';
  await app
    .waitFor(
      () =>
        app.execute(
          "const body = document.querySelector(arguments[0]); return body && !body.querySelector('[data-slot=\"file-status\"]') && !!body.querySelector('diffs-container');",
          [body],
        ),
      { timeout: 60000, what: "notes.md's text in the viewer" },
    )
    .catch(async (error) => {
      await app.screenshot("engine-restart-file-not-shown");
      const status = await app.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [
        `${body} [data-slot="file-status"]`,
      ]);
      throw new Error(`${error.message}; the viewer says ${JSON.stringify(status)}`);
    });
});

test("an engine killed twice in a row and once more as it starts runs again, and the prompt typed meanwhile is sent and answered without the page waiting out its reconnect pauses", async () => {
  await app.execute("document.activeElement?.blur();");
  await startNewSession();
  const draft = "Typed while the engine came and went";
  await typeInto(editor, draft);

  // The answer streams in although the page's reconnect pauses, grown by the failed connections,
  // never run out: the page opens its stream again as soon as the shell says the engine runs.
  const { message, sessionID } = await withLongWaitsHeld(async () => {
    server = await killEngine(app, server);
    server = await killEngine(app, server);
    // Once more as soon as the next one runs, before it has had the time to answer.
    const [running] = await engineProcesses(app);
    assert.ok(running, "the engine runs under the app");
    process.kill(running, "SIGKILL");
    const starting = await waitFor(
      async () => {
        const [next] = await engineProcesses(app);
        return next && next !== running ? next : undefined;
      },
      { interval: 5, what: "the next engine process" },
    );
    process.kill(starting, "SIGKILL");
    server = await nextEngine(app, server, starting);

    assert.equal(await textOf(editor), draft, "the typed prompt stays in the editor");
    await typeInto(editor, ", still there?");
    await press(keys.enter);
    const text = `${draft}, still there?`;
    const sessionID = await app.waitFor(sessionFromUrl, { timeout: 60000, what: "the session's route" });
    const message = await app.waitFor(
      async () =>
        (await engine("GET", `/session/${sessionID}/message`)).find(
          (item) => item.info.role === "user" && item.parts.some((part) => part.type === "text" && part.text === text),
        ),
      { timeout: 60000, what: "the prompt at the engine" },
    );
    await app
      .waitFor(
        () =>
          app.execute("return document.getElementById(arguments[0])?.textContent.includes(arguments[1]);", [
            `message-${message.info.id}`,
            answerAfter,
          ]),
        { timeout: 60000, what: "the answer after the engine came back" },
      )
      .catch(async (error) => {
        await app.screenshot("engine-restart-thrice-no-answer");
        throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID, model)}`);
      });
    return { message, sessionID };
  });
  await app.waitFor(async () => !(await present(`#message-${message.info.id} [data-slot="session-turn-spinner"]`)), {
    what: "the turn to end",
  });
  assert.equal(await textOf(editor), "");
});

describe("with the user's own provider", () => {
  const mineModel = '[data-component="model-selector"] [data-key="mine:mine-large"]';
  const longAnswer = Array.from({ length: 40 }, (_, i) => `Paragraph ${i + 1} of the answer that was cut.`).join(
    "\n\n",
  );
  const answerOf = (n) => `Answer ${n} from mine-large.`;
  let sessionID;

  const sidebarSessions = () =>
    app.execute(
      `return [...document.querySelectorAll('[data-component="session-item"]')].map((item) => item.dataset.sessionId + " " + item.textContent.trim());`,
    );
  // How often `text` is shown in the turn of user message `id` (the words read out to a screen
  // reader are not shown).
  const timesIn = (id, text) =>
    app.execute(
      `const turn = document.getElementById(arguments[0])?.cloneNode(true);
       if (!turn) return 0;
       for (const hidden of turn.querySelectorAll(".sr-only")) hidden.remove();
       return turn.textContent.split(arguments[1]).length - 1;`,
      [`message-${id}`, text],
    );
  const turnEnded = (id) =>
    app
      .waitFor(
        async () =>
          !(await present(`#message-${id} [data-slot="session-turn-spinner"]`)) &&
          /Interrupted/.test(await textOf(`#message-${id} [data-slot="session-turn-error"]`)),
        { timeout: 60000, what: "the turn marked interrupted and no longer working" },
      )
      .catch(async (error) => {
        await app.screenshot("engine-restart-mine-turn-not-ended");
        throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID)}`);
      });
  const answered = (id, text) =>
    app
      .waitFor(
        () =>
          app.execute("return document.getElementById(arguments[0])?.textContent.includes(arguments[1]);", [
            `message-${id}`,
            text,
          ]),
        { timeout: 60000, what: `"${text}" on the page` },
      )
      .catch(async (error) => {
        await app.screenshot("engine-restart-mine-no-answer");
        throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID)}`);
      });

  test("an answer streaming when the engine is killed keeps its text once, stops working, and the model, the draft and the session list stay", async () => {
    await app.execute("document.activeElement?.blur();");
    await startNewSession();
    await click('[data-action="model-choose"]');
    await click(mineModel);
    await app.waitFor(async () => (await textOf('[data-slot="model-name"]')) === "Mine Large", {
      what: "the user's model chosen",
    });
    mine.reply({ text: longAnswer });
    const sent = await send("Tell me something long");
    sessionID = sent.sessionID;
    const cut = sent.id;
    await answered(cut, "Paragraph 40 of the answer");
    assert.equal(mine.open(), 1, "the answer is still coming");
    const draft = "A prompt typed but not sent";
    await typeInto(editor, draft);
    const sessions = await sidebarSessions();
    assert.ok(
      sessions.some((item) => item.startsWith(sessionID)),
      `the session is listed: ${sessions}`,
    );

    server = await killEngine(app, server);
    await turnEnded(cut);
    for (const text of ["Paragraph 1 of the answer", "Paragraph 40 of the answer"])
      assert.equal(await timesIn(cut, text), 1, `"${text}" is shown once`);
    assert.equal(await textOf(editor), draft, "the draft stays in the editor");
    assert.equal(await textOf('[data-slot="model-name"]'), "Mine Large", "the model stays chosen");
    assert.deepEqual(await sidebarSessions(), sessions, "the session list is the same");
    await shot("engine-restart-mine-cut-answer");

    await typeInto(editor, ", now sent");
    const n = mine.answered() + 1;
    await press(keys.enter);
    const text = `${draft}, now sent`;
    const next = await app.waitFor(
      async () =>
        (await engine("GET", `/session/${sessionID}/message`)).find(
          (item) => item.info.role === "user" && item.parts.some((part) => part.type === "text" && part.text === text),
        ),
      { timeout: 60000, what: "the draft sent to the engine" },
    );
    await answered(next.info.id, answerOf(n));

    await app.reload();
    await waitPresent(`#message-${next.info.id}`, "the newest turn after a reload", 60000);
    await answered(next.info.id, answerOf(n));
    await waitPresent(`#message-${cut}`, "the cut turn after a reload", 60000);
    await turnEnded(cut);
    for (const text of ["Paragraph 1 of the answer", "Paragraph 40 of the answer"])
      assert.equal(await timesIn(cut, text), 1, `"${text}" is shown once after a reload`);
  });

  test("a bash command running when the engine is killed stops working in its card, and the session goes on", async () => {
    mine.reply({
      tool: { name: "bash", arguments: { command: "sleep 20; echo done", description: "Wait, then say done" } },
    });
    const { id } = await send("Run the slow command");
    const status = `#message-${id} [data-tool="bash"] [data-slot="tool-status"]`;
    const shownStatus = () =>
      app.execute("return document.querySelector(arguments[0])?.dataset.status ?? null;", [status]);
    await app
      .waitFor(async () => (await shownStatus()) === "running", { timeout: 60000, what: "the command running" })
      .catch(async (error) => {
        await app.screenshot("engine-restart-mine-bash-not-running");
        throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID)}`);
      });

    server = await killEngine(app, server);
    await turnEnded(id);
    // The ended turn folds its steps away; opened, they show the command as interrupted, not running.
    await click(`#message-${id} [data-slot="session-turn-collapsible-trigger-content"]`);
    await app
      .waitFor(
        async () =>
          /interrupted/.test(await textOf(`#message-${id} [data-component="tool-error"]`)) &&
          !(await present(
            `#message-${id} [data-slot="tool-status"]:is([data-status="running"], [data-status="pending"])`,
          )),
        { what: "the command shown as interrupted" },
      )
      .catch(async (error) => {
        await app.screenshot("engine-restart-mine-bash-spins");
        throw new Error(`${error.message}: ${await shownStatus()}`);
      });
    const parts = (await engine("GET", `/session/${sessionID}/message`)).flatMap((item) => item.parts);
    const bash = parts.find((part) => part.type === "tool" && part.tool === "bash");
    assert.equal(bash.state.status, "error", "the engine holds the command as ended");
    await shot("engine-restart-mine-bash-ended");

    const n = mine.answered() + 1;
    const next = await send("Carry on");
    await answered(next.id, answerOf(n));
  });

  test("an edit waiting for permission when the engine is killed, the list scrolled up, goes; the next edit's buttons show above the prompt dock", async () => {
    const notes = path.join(project, "notes.md");
    const edit = (oldString, newString) => ({
      tool: { name: "edit", arguments: { filePath: notes, oldString, newString } },
    });
    const card = (id) => `#message-${id} [data-component="permission-prompt"]`;
    mine.reply(edit("Kept across the restart.", "Changed once."));
    const first = await send("Change the notes");
    await waitPresent(card(first.id), "the edit's permission card", 60000).catch(async (error) => {
      await app.screenshot("engine-restart-mine-edit-missing");
      throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID)}`);
    });
    await scrollConversationUp();

    server = await killEngine(app, server);
    await turnEnded(first.id);
    await waitGone(card(first.id), "the permission card of the ended engine", 60000);
    assert.deepEqual(await engine("GET", "/permission"), [], "the engine waits for no permission");
    assert.equal(await readFile(notes, "utf8"), "# Notes\n\nKept across the restart.\n", "the file is as it was");
    await shot("engine-restart-mine-edit-gone");

    mine.reply(edit("Kept across the restart.", "Changed after the restart."));
    const n = mine.answered() + 2;
    // The prompt comes from elsewhere (the engine's own route), so nothing on the page resumes following.
    const posted = engine("POST", `/session/${sessionID}/message`, {
      model: { providerID: "mine", modelID: "mine-large" },
      parts: [{ type: "text", text: "Change the notes now" }],
    });
    // Its answer comes once the turn is done; a test that fails before then ends the engine under it.
    posted.catch(() => undefined);
    const second = await app.waitFor(
      async () =>
        (await engine("GET", `/session/${sessionID}/message`)).find(
          (item) => item.info.role === "user" && item.parts.some((part) => part.text === "Change the notes now"),
        )?.info,
      { what: "the second prompt at the engine" },
    );
    const actions = `${card(second.id)} [data-slot="permission-actions"]`;
    await waitPresent(actions, "the new edit's permission card", 60000);
    let last;
    await app
      .waitFor(
        async () =>
          (last = await app.execute(
            `const list = document.querySelector(".session-scroller");
             const buttons = document.querySelector(arguments[0]);
             const dock = document.querySelector('[data-component="prompt-dock"] [data-slot="prompt-dock-column"]');
             if (!list || !buttons || !dock) return null;
             const view = list.getBoundingClientRect();
             const box = buttons.getBoundingClientRect();
             const dockTop = dock.getBoundingClientRect().top;
             return { top: Math.round(box.top), bottom: Math.round(box.bottom), viewTop: Math.round(view.top),
                      viewBottom: Math.round(view.bottom), dockTop: Math.round(dockTop),
                      seen: box.top >= view.top && box.bottom <= view.bottom && box.bottom <= dockTop };`,
            [actions],
          ))?.seen,
        { what: "the new edit's buttons in view" },
      )
      .catch(async (error) => {
        await app.screenshot("engine-restart-mine-edit-hidden");
        throw new Error(`${error.message}: ${JSON.stringify(last)}`);
      });
    await shot("engine-restart-mine-edit-again");
    await click(`${actions} [data-variant="primary"]`);
    await app.waitFor(async () => (await readFile(notes, "utf8")).includes("Changed after the restart."), {
      what: "the notes changed",
    });
    await posted;
    await answered(second.id, answerOf(n));
  });

  test("a session of a few hundred turns open when the engine is killed shows its newest turn, loads the older ones when scrolled up, and doubles none", async () => {
    const count = 300;
    const long = (await engine("POST", "/session", { title: "A long conversation" })).id;
    const ids = [];
    for (let i = 1; i <= count; i++) {
      const reply = await engine("POST", `/session/${long}/message`, {
        model: { providerID: "mine", modelID: "mine-large" },
        parts: [{ type: "text", text: `Question ${i} of the long conversation` }],
      });
      ids.push(reply.info.parentID);
    }
    await openSessionPage(app, project, long);
    const newest = `#message-${ids.at(-1)}`;
    await waitPresent(newest, "the newest turn", 60000);

    server = await killEngine(app, server);
    const turns = () =>
      app.execute(
        `return [...document.querySelectorAll('.session-scroller [data-slot="turn"]')].map((node) => node.dataset.messageId);`,
      );
    const atBottom = () =>
      app.execute(
        "const s = document.querySelector('.session-scroller'); return s.scrollHeight - s.clientHeight - s.scrollTop < 12;",
      );
    // The engine comes back and the page takes the session again: its newest turn stays in view.
    await app.waitFor(async () => (await present(newest)) && (await atBottom()), {
      what: "the newest turn at the bottom after the restart",
    });
    const shown = await turns();
    assert.equal(new Set(shown).size, shown.length, `no turn doubled: ${shown.length}`);
    await shot("engine-restart-mine-long-newest");

    // Scrolled to the top, where the older turns the page has not fetched yet are asked for, until
    // the first turn shows.
    await app
      .waitFor(
        async () => {
          await app.execute(`
            document.querySelector('.session-scroller').scrollTop = 0;
            const more = document.querySelector('[data-slot="load-earlier"]');
            if (more && !more.disabled) more.click();`);
          return present(`#message-${ids[0]}`);
        },
        { timeout: 120000, interval: 300, what: "the first turn after scrolling up" },
      )
      .catch(async (error) => {
        await app.screenshot("engine-restart-mine-long-no-first");
        throw new Error(`${error.message}: ${(await turns()).length} turns shown`);
      });
    const all = await turns();
    assert.equal(new Set(all).size, all.length, "no turn doubled");
    assert.deepEqual(all, ids, "every turn once, in order");

    // Killed again with every turn loaded: once the page has taken the session again (a prompt it
    // sends is answered), it still shows them all, once, in order.
    server = await killEngine(app, server);
    const n = mine.answered() + 1;
    const last = await send("One more question");
    await answered(last.id, answerOf(n));
    const after = await turns();
    assert.equal(new Set(after).size, after.length, "no turn doubled after the second restart");
    assert.deepEqual(after, [...ids, last.id], "every turn once, in order, after the second restart");
  });
});
