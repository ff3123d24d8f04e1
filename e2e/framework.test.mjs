// The framework layer in the real window: app scheme, page bridge texts, events, foreign frames.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";

import { startApp } from "./lib/app.mjs";

let app;

before(async () => {
  app = await startApp();
  await app.waitForPage();
});

after(async () => {
  await app?.close();
});

test("the page is served from the app scheme", async () => {
  assert.match(await app.url(), /^velmor-app:\/\/localhost\//);
  assert.equal(await app.title(), "Velmor - 智能工作台");
  const loaded = await app.execute(
    "return [...document.scripts].some((s) => s.type === 'module') && document.getElementById('root') !== null;",
  );
  assert.equal(loaded, true);
});

test("page calls reject with the dispatcher's exact texts", async () => {
  const cases = [
    ["no_such_command", { error: "Command no_such_command not found" }],
    ["plugin:fs|write_text_file", { error: "Command plugin:fs|write_text_file not allowed by ACL" }],
    ["plugin:app|version", { ok: "0.1.22" }],
  ];
  for (const [command, expected] of cases) {
    assert.deepEqual(await app.invoke(command, {}), expected, command);
  }
});

test("an event emitted through the shell reaches the page's listener", async () => {
  const received = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const fw = window.__FRAMEWORK__;
    fw.event.listen("e2e:ping", (event) => done(event.payload)).then(() => fw.event.emit("e2e:ping", { n: 42 }));`);
  assert.deepEqual(received, { n: 42 });
});

test("a frame of another origin cannot call the shell", async () => {
  // The frame tries to emit an event that the page listens for; a refused call must run nothing.
  const outcome = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    let heard = false;
    window.__FRAMEWORK__.event.listen("e2e:foreign", () => { heard = true; }).then(() => {
      const frameScript = \`
        const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.invoke;
        const call = (message) => bridge
          ? bridge.postMessage(message).then((r) => r, (e) => ({ rejected: String(e) }))
          : Promise.resolve({ rejected: "no bridge" });
        call({ cmd: "plugin:event|emit", args: { event: "e2e:foreign", payload: 1 } })
          .then((answer) => parent.postMessage({ answer }, "*"));\`;
      window.addEventListener("message", (event) => {
        setTimeout(() => done({ answer: event.data.answer, heard }), 500);
      }, { once: true });
      const frame = document.createElement("iframe");
      frame.src = "data:text/html," + encodeURIComponent("<script>" + frameScript + "<\\/script>");
      document.body.appendChild(frame);
    });`);
  assert.equal(outcome.heard, false, "the refused call must not run");
  const answer = outcome.answer;
  const refused =
    answer.rejected !== undefined || answer.error === "Command plugin:event|emit not allowed by ACL";
  assert.ok(refused, `the frame's call was answered: ${JSON.stringify(answer)}`);
});

test("a screenshot of the window is saved in the build folder", async () => {
  const file = await app.screenshot("framework-main.png");
  const bytes = await readFile(file);
  assert.deepEqual([...bytes.subarray(1, 4)].map((b) => String.fromCharCode(b)).join(""), "PNG");
});
