// Turns that reach the engine without going through the page (posted straight to its prompt route)
// show in the open session page from the event stream alone, whatever the order of the first load
// and the events.
import { spawn } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { buildDir, waitFor, xdgFolders } from "./lib/app.mjs";
import { driver } from "./lib/driver.mjs";
import { engineClient, killEngine, openSessionPage, startAppOnProject, startScriptedModel } from "./lib/engine.mjs";

let home;
let project;
let app;
let model;
let server;

const engine = engineClient(() => ({ server, directory: project }));
const { click } = driver(() => app);

const post = (sessionID, text) =>
  engine("POST", `/session/${sessionID}/prompt_async`, {
    model: { providerID: "scripted", modelID: "test" },
    parts: [{ type: "text", text }],
  });

const openSession = (sessionID) => openSessionPage(app, project, sessionID);

async function userIds(sessionID) {
  return (await engine("GET", `/session/${sessionID}/message`))
    .filter((item) => item.info.role === "user")
    .map((item) => item.info.id);
}

const shownTurns = () =>
  app.execute(
    `return [...document.querySelectorAll("[data-message-id]")].map((node) => node.getAttribute("data-message-id"));`,
  );

// A posted prompt is stored by the engine's turn runner after the post has been answered, so the
// turns to look for are read once the engine holds `count` of them.
async function expectAllShown(sessionID, count, what) {
  const ids = await waitFor(
    async () => {
      const found = await userIds(sessionID);
      return found.length >= count ? found : undefined;
    },
    { timeout: 60000, what: `${count} turns at the engine` },
  );
  await waitFor(
    async () => {
      const shown = new Set(await shownTurns());
      return ids.every((id) => shown.has(id));
    },
    { timeout: 60000, what },
  ).catch(async (error) => {
    await app.screenshot("session-sync-missing");
    throw new Error(`${error.message}: engine ${ids.join(",")} page ${(await shownTurns()).join(",")}`);
  });
}

async function idle(sessionID) {
  await waitFor(async () => ((await engine("GET", "/session/status"))[sessionID]?.type ?? "idle") === "idle", {
    timeout: 60000,
    what: "the session to be idle",
  });
}

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-sync-"));
  project = path.join(home, "projects", "sync");
  await mkdir(project, { recursive: true });
  model = await startScriptedModel(home, [
    { content: "Answer number one, streamed in pieces.", chunk: 6, delay_ms: 2, repeat: 200 },
  ]);
  ({ app, server } = await startAppOnProject({ home, project }));
});

after(async () => {
  await app?.close();
  model?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

test("a turn posted right after the page opens a new session shows", async () => {
  for (let round = 0; round < 3; round++) {
    const sessionID = (await engine("POST", "/session", {})).id;
    await openSession(sessionID);
    await post(sessionID, `first prompt of round ${round}`);
    await expectAllShown(sessionID, 1, `the first turn of round ${round}`);
    await idle(sessionID);
  }
});

test("turns posted one after another into the open session all show", async () => {
  const sessionID = (await engine("POST", "/session", {})).id;
  await openSession(sessionID);
  for (let index = 0; index < 8; index++) {
    await post(sessionID, `prompt ${index}`);
    await expectAllShown(sessionID, index + 1, `turn ${index}`);
    await idle(sessionID);
  }
});

test("turns posted while the session is opened show", async () => {
  const sessionID = (await engine("POST", "/session", {})).id;
  await post(sessionID, "before the page");
  await idle(sessionID);
  const opening = openSession(sessionID);
  await post(sessionID, "while the page opens");
  await opening;
  await expectAllShown(sessionID, 2, "both turns");
  await idle(sessionID);
});

// The engine ends on its own and the shell starts it again on the same address. Events sent before
// the page's stream stands again are lost; the turns taken meanwhile come from reading the open
// session again once it does.
test("a turn taken while the page's event stream was down shows once it is back", async () => {
  const sessionID = (await engine("POST", "/session", {})).id;
  await openSession(sessionID);
  await post(sessionID, "before the restart");
  await expectAllShown(sessionID, 1, "the turn before the restart");
  await idle(sessionID);

  // The shell starts the engine again; ensure_server_ready hands out the new one and its password.
  server = await killEngine(app, server);
  // The page may be back on the stream before this turn or after it; either way the turn shows, and
  // with its answer.
  await post(sessionID, "while the stream was down");
  await idle(sessionID);
  await expectAllShown(sessionID, 2, "the turn taken while the stream was down");
  const newest = (await userIds(sessionID)).at(-1);
  await waitFor(
    () =>
      app.execute("return document.getElementById(arguments[0])?.textContent.includes(arguments[1]);", [
        `message-${newest}`,
        "Answer number one",
      ]),
    {
      what: "the answer of the turn taken while the stream was down",
    },
  );
});

// A session shown again draws its newest turns first, and the older ones after the frame only where
// the newest fill the list. These answers are one line each, so the frame that first shows the newest
// turn shows every turn: none is left out above them. Looked at in that frame, after the page's own
// frame callbacks (this one is asked for later).
test("a session of short turns shown again shows all of them in its first frame", async () => {
  const sessionID = (await engine("POST", "/session", {})).id;
  for (let index = 0; index < 6; index++) {
    await post(sessionID, `short ${index}`);
    await idle(sessionID);
  }
  await openSession(sessionID);
  await expectAllShown(sessionID, 6, "the six turns");
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  const go = (route) =>
    app.execute(`history.pushState(null, "", arguments[0]); dispatchEvent(new PopStateEvent("popstate"));`, [route]);
  await go(`/${encoded}/session`);
  await waitFor(async () => (await shownTurns()).length === 0, { what: "the new-session view" });
  const newest = (await userIds(sessionID)).at(-1);
  await app.execute(
    `const newest = arguments[0];
     window.__firstFrame = undefined;
     const observer = new MutationObserver(() => {
       if (!document.getElementById("message-" + newest)) return;
       observer.disconnect();
       requestAnimationFrame(() => {
         const list = document.querySelector(".session-scroller");
         const first = list.querySelector('[data-slot="turn"]');
         const top = first.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
         window.__firstFrame = { turns: list.querySelectorAll("[data-message-id]").length, filled: list.scrollHeight - top > list.clientHeight };
       });
     });
     observer.observe(document.body, { childList: true, subtree: true });`,
    [newest],
  );
  await go(`/${encoded}/session/${sessionID}`);
  const frame = await waitFor(() => app.execute("return window.__firstFrame;"), {
    what: "the first frame of the session shown again",
  });
  assert.ok(
    frame.turns === 6 || frame.filled,
    `the first frame shows ${frame.turns} of 6 turns and leaves room above them`,
  );
});

// A turn that ends in a session not on screen leaves its mark on that session in the sidebar; the
// session opened from there counts as seen and the mark goes.
test("a turn ended in a session not on screen marks it unseen until it is opened", async () => {
  const shown = (await engine("POST", "/session", {})).id;
  const other = (await engine("POST", "/session", {})).id;
  await openSession(shown);
  // The mark comes from the end of the turn as the page's event stream reports it, and a page just
  // loaded may not be on the stream yet: a turn in the session on screen, posted once its page is
  // drawn and shown with its answer, shows that it is.
  await waitFor(() => app.execute("return !!document.querySelector(arguments[0]);", [`[data-session="${shown}"]`]), {
    what: "the page of the session on screen",
  });
  await post(shown, "on screen");
  await expectAllShown(shown, 1, "the turn of the session on screen");
  const onScreen = (await userIds(shown)).at(-1);
  await waitFor(
    () =>
      app.execute("return document.getElementById(arguments[0])?.textContent.includes(arguments[1]);", [
        `message-${onScreen}`,
        "Answer number one",
      ]),
    {
      what: "the answer of the turn on screen",
    },
  );
  await idle(shown);
  await post(other, "in the background");
  await idle(other);
  const item = `[data-component="session-item"][data-session-id="${other}"]`;
  // The status slot's data-status: null when the session has no mark, "no item" when it is not listed.
  const mark = () =>
    app.execute(
      "const slot = document.querySelector(arguments[0]); return slot ? slot.getAttribute('data-status') : 'no item';",
      [`${item} [data-slot="status"]`],
    );
  await waitFor(async () => (await mark()) === "unseen", {
    what: "the unseen mark of the session not on screen",
  }).catch(async (error) => {
    await app.screenshot("session-unseen-missing");
    throw new Error(`${error.message} (the mark: ${await mark()})`);
  });
  await click(`${item} [data-slot="session-link"]`);
  await waitFor(async () => (await app.url()).endsWith(`/session/${other}`), { what: "the session's page" });
  await expectAllShown(other, 1, "the turn of the session opened from the sidebar");
  await waitFor(async () => (await mark()) === null, { what: "the mark gone from the session opened" }).catch(
    async (error) => {
      throw new Error(`${error.message} (the mark: ${await mark()})`);
    },
  );
});

// A turn the page saw running and that ends while the page is off its event stream (here the engine
// ends, and the shell starts it again) leaves the same mark once the page is back on the stream and
// has read the sessions' states again, though the stream never said that the turn ended.
test("a turn that ended while the page's event stream was down marks its session unseen", async () => {
  const shown = (await engine("POST", "/session", {})).id;
  const other = (await engine("POST", "/session", {})).id;
  await openSession(shown);
  const item = `[data-component="session-item"][data-session-id="${other}"]`;
  const mark = () =>
    app.execute(
      "const slot = document.querySelector(arguments[0]); return slot ? slot.getAttribute('data-status') : 'no item';",
      [`${item} [data-slot="status"]`],
    );
  // A shell command keeps the session's turn running until the engine goes; its answer never comes.
  void engine("POST", `/session/${other}/shell`, {
    command: "sleep 20",
    agent: "build",
    model: { providerID: "scripted", modelID: "test" },
  }).catch(() => undefined);
  await waitFor(async () => (await mark()) === "working", { what: "the session running in the sidebar" }).catch(
    async (error) => {
      throw new Error(`${error.message} (the mark: ${await mark()})`);
    },
  );
  server = await killEngine(app, server);
  await waitFor(async () => ((await engine("GET", "/session/status"))[other]?.type ?? "idle") === "idle", {
    what: "the session idle at the new engine",
  });
  await waitFor(async () => (await mark()) === "unseen", {
    timeout: 60000,
    what: "the unseen mark of the session whose turn ended",
  }).catch(async (error) => {
    await app.screenshot("session-unseen-after-restart-missing");
    throw new Error(`${error.message} (the mark: ${await mark()})`);
  });
  await app.screenshot("session-unseen-after-restart");
});

/**
 * Runs `fernwick-cli serve` on loopback port `port` (0: any) with `home` as its home, without a
 * password. Resolves to { url, port, stop() }; `stop` ends it and resolves once it has.
 */
async function serveEngine(home, port) {
  const child = spawn(
    path.join(buildDir(), "bin", "fernwick-cli"),
    ["serve", "--hostname", "127.0.0.1", "--port", String(port), "--insecure-no-password"],
    {
      env: { ...process.env, HOME: home, ...(await xdgFolders(home)) },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let output = "";
  const ended = new Promise((resolve) => child.once("exit", resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await ended;
  };
  const listening = await new Promise((resolve) => {
    const read = (chunk) => {
      output += chunk.toString();
      const url = /fernwick server listening on (http:\/\/127\.0\.0\.1:(\d+))/.exec(output);
      if (url) resolve({ url: url[1], port: Number(url[2]) });
    };
    child.stdout.on("data", read);
    child.stderr.on("data", read);
    void ended.then(() => resolve(undefined));
  });
  if (!listening) throw new Error(`the engine did not start on port ${port}: ${output}`);
  return { ...listening, stop };
}

/** Holds loopback port `port` and drops every connection to it, so nothing else takes it meanwhile. */
async function holdPort(port) {
  const holder = net.createServer((socket) => socket.resetAndDestroy());
  await new Promise((resolve, reject) => {
    holder.once("error", reject);
    holder.listen(port, "127.0.0.1", resolve);
  });
  return () => new Promise((resolve) => holder.close(() => resolve()));
}

// Another client's prompt answered while the page was off its event stream: the page never saw the
// session busy, and the stream never said the turn ended. Once back, the page tells from the session
// it knew that a turn ran meanwhile and marks it. The page's server here is one of a fixed address,
// which goes away while another engine over the same data takes the prompt, then comes back.
test("a turn that started and ended while the page's event stream was down marks its session unseen", async (t) => {
  const away = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-sync-away-"));
  const folder = path.join(away, "projects", "away");
  await mkdir(folder, { recursive: true });
  const stops = [];
  t.after(async () => {
    for (const stop of stops.reverse()) await stop().catch(() => undefined);
    await rm(away, { recursive: true, force: true });
  });
  const scripted = await startScriptedModel(away, [{ content: "Answered while the page was away." }]);
  stops.push(async () => scripted.stop());
  let served = await serveEngine(away, 0);
  stops.push(() => served.stop());
  const settings = path.join(away, ".local", "share", "ai.velmor.desktop");
  await mkdir(settings, { recursive: true });
  await writeFile(path.join(settings, "velmor.settings.dat"), JSON.stringify({ defaultServerUrl: served.url }));
  const { app: page } = await startAppOnProject({ home: away, project: folder });
  stops.push(() => page.close());
  const call = engineClient(() => ({ server: { url: served.url }, directory: folder }));

  const shown = (await call("POST", "/session", {})).id;
  const other = (await call("POST", "/session", {})).id;
  await openSessionPage(page, folder, shown);
  const mark = () =>
    page.execute(
      "const slot = document.querySelector(arguments[0]); return slot ? slot.getAttribute('data-status') : 'no item';",
      [`[data-component="session-item"][data-session-id="${other}"] [data-slot="status"]`],
    );
  await waitFor(async () => (await mark()) === null, { what: "the other session listed at rest" });

  // The page's server goes; its address stays taken until it comes back.
  const { port } = served;
  await served.stop();
  const release = await holdPort(port);
  stops.push(release);

  served = await serveEngine(away, 0);
  await call("POST", `/session/${other}/prompt_async`, {
    model: { providerID: "scripted", modelID: "test" },
    parts: [{ type: "text", text: "while the page is away" }],
  });
  await waitFor(
    async () => {
      const [newest] = await call("GET", `/session/${other}/message?limit=1`);
      return newest?.info.role === "assistant" && !!newest.info.time.completed;
    },
    { what: "the answer taken while the page was away" },
  );
  await waitFor(async () => ((await call("GET", "/session/status"))[other]?.type ?? "idle") === "idle", {
    what: "the session at rest again",
  });
  await served.stop();
  assert.equal(await mark(), null, "no mark while the page is away");

  await release();
  served = await serveEngine(away, port);
  // The page tries its stream again at growing intervals, up to 30 s apart.
  await waitFor(async () => (await mark()) === "unseen", {
    timeout: 90000,
    what: "the unseen mark of the session whose turn ran while the page was away",
  }).catch(async (error) => {
    await page.screenshot("session-unseen-away-missing");
    throw new Error(`${error.message} (the mark: ${await mark()})`);
  });
  await page.screenshot("session-unseen-away");
});
