// The framework layer in the real window: app scheme, page bridge texts, events, foreign frames.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import { browserStub, startApp, waitFor, xdgFolders } from "./lib/app.mjs";

let app;
let ownHome;
let opened;

// A HOME whose default web browser is a script that notes every address it is given.
async function homeWithBrowser() {
  const folder = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-browser-"));
  const xdg = await xdgFolders(folder);
  const { notes } = await browserStub(folder);
  return { folder, notes, env: { HOME: folder, ...xdg } };
}

before(async () => {
  const browser = await homeWithBrowser();
  ownHome = browser.folder;
  opened = browser.notes;
  // A message box that the page opens is answered at once instead of waiting for a person.
  app = await startApp({ env: { VELMOR_DIALOG_ANSWERS: "ok,ok,ok", ...browser.env } });
  await app.waitForPage();
});

after(async () => {
  await app?.close();
  if (ownHome) await rm(ownHome, { recursive: true, force: true });
});

test("the page is served from the app scheme", async () => {
  assert.match(await app.url(), /^velmor-app:\/\/localhost\//);
  assert.equal(await app.title(), "Velmor - 智能工作台");
  const loaded = await app.execute(
    "return [...document.scripts].some((s) => s.type === 'module') && document.getElementById('root') !== null;",
  );
  assert.equal(loaded, true);
});

test("assets come with their type, the app origin and no caching", async () => {
  const answers = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const script = [...document.scripts].find((s) => s.type === "module").getAttribute("src");
    const paths = ["/", "/session/abc", script];
    Promise.all(paths.map((path) => fetch(path).then((r) => ({
      status: r.status,
      type: r.headers.get("content-type"),
      origin: r.headers.get("access-control-allow-origin"),
      cache: r.headers.get("cache-control"),
    })))).then(done, (error) => done(String(error)));`);
  const [index, route, script] = answers;
  for (const answer of answers) {
    assert.equal(answer.status, 200);
    assert.equal(answer.origin, "velmor-app://localhost");
    assert.equal(answer.cache, "no-store");
  }
  assert.match(index.type, /^text\/html/);
  assert.match(route.type, /^text\/html/, "an unknown route gets the index page");
  assert.match(script.type, /javascript/);
});

test("page calls answer with values or the dispatcher's exact texts", async () => {
  const home = ownHome;
  const cases = [
    ["no_such_command", {}, { error: "Command no_such_command not found" }],
    ["plugin:fs|write_text_file", {}, { error: "Command plugin:fs|write_text_file not allowed by ACL" }],
    [
      "plugin:clipboard-manager|read_text",
      {},
      { error: "Command plugin:clipboard-manager|read_text not allowed by ACL" },
    ],
    ["plugin:app|version", {}, { ok: "0.1.22" }],
    ["plugin:app|identifier", {}, { ok: "ai.velmor.desktop" }],
    ["plugin:path|resolve_directory", { directory: "home" }, { ok: home }],
    ["plugin:path|resolve_directory", { directory: "appData" }, { ok: `${home}/.local/share/ai.velmor.desktop` }],
    ["plugin:path|join", { paths: ["a", "b/", "c.txt"] }, { ok: "a/b/c.txt" }],
    ["plugin:path|basename", { path: "/x/report.md", ext: ".md" }, { ok: "report" }],
    [
      "plugin:webview|set_webview_zoom",
      {},
      {
        error:
          "invalid args `value` for command `set_webview_zoom`: command set_webview_zoom missing required key value",
      },
    ],
  ];
  for (const [command, args, expected] of cases) {
    assert.deepEqual(await app.invoke(command, args), expected, `${command} ${JSON.stringify(args)}`);
  }
});

test("long texts in any script cross the bridge whole both ways, and so do refusals that quote them", async () => {
  // plugin:path|join gives back a single name as it is, so a text without "/" makes the round trip.
  const got = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const core = window.__FRAMEWORK__.core;
    const grow = (piece, length) => piece.repeat(Math.ceil(length / piece.length)).slice(0, length);
    const texts = [
      ["short", "知舟 short"],
      ["one under the block size", grow("abc", 1023)],
      ["at the block size", grow("abc", 1024)],
      ["Chinese, accents and emoji", grow("知舟 Ünïcødé 🚀 ", 300000)],
      ["quotes, escapes and line separators", grow('"\\\\\\\\</script>\\\\u2028\\u2028\\u2029\\t\\n', 5000)],
      ["NUL and control characters", grow("a\\u0000b\\u0001\\u001f", 4000)],
      ["two megabytes", grow("0123456789", 2 * 1024 * 1024)],
      // A lone surrogate is no character: it comes back as U+FFFD, and the rest of the text with it.
      ["a lone surrogate first, in a memory file", "\uD800" + grow("abc", 5000), "\uFFFD" + grow("abc", 5000)],
      ["a lone surrogate inside the message", grow("b", 2000) + "\uDC00x", grow("b", 2000) + "\uFFFDx"],
      ["a pair cut in two at the end", grow("知舟 ", 300000) + "\uD83D", grow("知舟 ", 300000) + "\uFFFD"],
    ];
    (async () => {
      const results = [];
      for (const [name, text, expected = text] of texts) {
        const back = await core.invoke("plugin:path|join", { paths: [text] });
        const nested = await core.invoke("plugin:path|join", { paths: ["dir", text] });
        results.push({ name, length: text.length, same: back === expected, nested: nested === "dir/" + expected });
      }
      const long = "no_such_" + grow("命令", 3000);
      const refusal = await core.invoke(long).then(() => "resolved", (error) => error);
      results.push({ name: "refusal", same: refusal === "Command " + long + " not found" });
      return results;
    })().then(done, (error) => done(String(error)));`);
  assert.ok(Array.isArray(got), String(got));
  for (const result of got) {
    assert.equal(result.same, true, `${result.name} came back changed`);
    if (result.nested !== undefined)
      assert.equal(result.nested, true, `${result.name} came back changed inside a path`);
  }
});

test("the shell's Markdown command turns texts of every size and script from the page into whole HTML", async () => {
  // Each text is one paragraph, so its HTML is known: the text escaped inside <p>. The long ones
  // cross in memory files both ways, the short one inside the message, the empty one in the JSON.
  const got = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const core = window.__FRAMEWORK__.core;
    const grow = (piece, length) => piece.repeat(Math.ceil(length / piece.length)).slice(0, length);
    const escape = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    const texts = [
      ["empty", ""],
      ["Chinese, accents and emoji, inside the message", grow("知舟 Ünïcødé 🚀 a&b ", 1500)],
      ["Chinese, accents and emoji, in a small memory file", grow("知舟 Ünïcødé 🚀 a&b ", 20000)],
      ["Chinese, accents and emoji, in a memory file", grow("知舟 Ünïcødé 🚀 a&b ", 400000)],
      ["angle brackets and ampersands, two megabytes", grow("x < y > z & w ", 2 * 1024 * 1024)],
    ];
    (async () => {
      const results = [];
      for (const [name, text] of texts) {
        const html = await core.invoke("parse_markdown_command", { markdown: text });
        const expected = text === "" ? "" : "<p>" + escape(text.trim()) + "</p>\\n";
        results.push({ name, same: html === expected, length: html.length, expected: expected.length });
      }
      const refusal = await core.invoke("parse_markdown_command", { markdown: 5 }).then(() => "resolved", (error) => error);
      results.push({ name: "refusal", same: String(refusal).startsWith("invalid args \\u0060markdown\\u0060"), refusal });
      return results;
    })().then(done, (error) => done(String(error)));`);
  assert.ok(Array.isArray(got), String(got));
  for (const result of got) assert.equal(result.same, true, `${result.name}: ${JSON.stringify(result)}`);
});

test("an event emitted through the shell reaches the page's listener", async () => {
  const received = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const fw = window.__FRAMEWORK__;
    fw.event.listen("e2e:ping", (event) => done(event.payload)).then(() => fw.event.emit("e2e:ping", { n: 42 }));`);
  assert.deepEqual(received, { n: 42 });
});

test("the shell's own window events reach the page", async () => {
  const size = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const fw = window.__FRAMEWORK__;
    fw.window.getCurrentWindow().onResized((payload) => done(payload)).then(() =>
      fw.core.invoke("plugin:window|set_size", { width: 700, height: 500 }));`);
  assert.equal(typeof size.width, "number");
  assert.equal(typeof size.height, "number");
});

test("a frame of another origin cannot call the shell", async () => {
  // The frame tries to emit an event that the page listens for; a refused call must run nothing.
  // The page's policy admits no data: frame or inline script, so the frame is a page on loopback.
  const frameScript = `
    const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.invoke;
    const call = (message) => bridge
      ? bridge.postMessage(message).then((r) => r, (e) => ({ rejected: String(e) }))
      : Promise.resolve({ rejected: "no bridge" });
    call({ cmd: "plugin:event|emit", args: { event: "e2e:foreign", payload: 1 } })
      .then((answer) => parent.postMessage({ answer }, "*"));`;
  const foreign = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(`<!doctype html><script>${frameScript}</script>`);
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  try {
    const outcome = await app.executeAsync(
      `
      const [address, done] = arguments;
      let heard = false;
      window.__FRAMEWORK__.event.listen("e2e:foreign", () => { heard = true; }).then(() => {
        window.addEventListener("message", (event) => {
          setTimeout(() => done({ answer: event.data.answer, heard }), 500);
        }, { once: true });
        const frame = document.createElement("iframe");
        frame.src = address;
        document.body.appendChild(frame);
      });`,
      [`http://127.0.0.1:${foreign.address().port}/frame.html`],
    );
    assert.equal(outcome.heard, false, "the refused call must not run");
    const answer = outcome.answer;
    const refused = answer.rejected !== undefined || answer.error === "Command plugin:event|emit not allowed by ACL";
    assert.ok(refused, `the frame's call was answered: ${JSON.stringify(answer)}`);
  } finally {
    foreign.close();
  }
});

test("the page's menu becomes the window's menu bar", async () => {
  // The page's view fills the window but for a menu bar above it.
  const sizes = async () => ({
    inner: (await app.invoke("plugin:window|inner_size")).ok,
    outer: (await app.invoke("plugin:window|outer_size")).ok,
  });
  const barShown = async () => {
    const { inner, outer } = await sizes();
    return inner.height < outer.height;
  };
  // The app installs its own menu bar once its page has started, at a time of its own: that bar is
  // waited for, so it cannot arrive after the empty one that is the baseline to measure from.
  await app.waitFor(barShown, { what: "the app's own menu bar" });
  const emptied = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__FRAMEWORK__.menu.setAppMenu([]).then(() => done("installed"), (error) => done(String(error)));`);
  assert.equal(emptied, "installed");
  await app.waitFor(async () => !(await barShown()), { what: "the window without a menu bar" });
  const before = (await app.invoke("plugin:window|inner_size")).ok;
  const installed = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__FRAMEWORK__.menu
      .setAppMenu([{ text: "&File", items: [{ text: "Reload", accelerator: "CmdOrCtrl+R", action: () => {} }, { separator: true }, { role: "quit" }] }])
      .then(() => done("installed"), (error) => done(String(error)));`);
  assert.equal(installed, "installed");
  await app.waitFor(async () => (await app.invoke("plugin:window|inner_size")).ok.height < before.height, {
    what: "the menu bar to take its room above the page",
  });
});

function countOf(pattern) {
  return (app.log().match(pattern) || []).length;
}

test("page script cannot take the main window off the app's pages", async (t) => {
  const refusal =
    /the page tried to show \S+ in the main window; refused|the main window showed \S+; going back to the app/g;
  // Frames may load web pages by themselves; the main window still may not show one.
  const web = http.createServer((_, response) => response.end("<p>away</p>"));
  await new Promise((resolve) => web.listen(0, "127.0.0.1", resolve));
  t.after(() => web.close());
  for (const target of ["about:blank", "blob", `http://127.0.0.1:${web.address().port}/away`]) {
    const seen = countOf(refusal);
    await app.execute(
      `window.__e2eStays = true;
       const target = arguments[0] === "blob"
         ? URL.createObjectURL(new Blob(["<p>away</p>"], { type: "text/html" }))
         : arguments[0];
       setTimeout(() => { location.href = target; }, 0);
       return true;`,
      [target],
    );
    await waitFor(() => countOf(refusal) > seen, { what: `the refusal of ${target}` });
    await waitFor(async () => (await app.url()).startsWith("velmor-app://localhost/"), { what: "the app page" });
    await app.waitForPage();
    assert.equal(
      await app.execute("return window.__e2eStays === true;"),
      true,
      `${target}: the page was never replaced`,
    );
  }
});

test("window.open on a click opens web addresses with the default browser; a pop-up opens nothing", async () => {
  await app.execute(`window.open("https://example.com/e2e-popup", "_blank"); return true;`);
  await app.execute(
    `const button = document.createElement("button");
     button.id = "e2e-open";
     button.textContent = "open";
     button.style.cssText = "position:fixed;top:120px;left:120px;z-index:2147483647;width:160px;height:48px";
     button.onclick = () => { window.open("https://example.com/e2e-docs", "_blank"); };
     document.body.appendChild(button);
     return true;`,
  );
  const element = await app.command("POST", "/element", { using: "css selector", value: "#e2e-open" });
  await app.command("POST", `/element/${Object.values(element)[0]}/click`, {});
  const notes = await waitFor(async () => (await readFile(opened, "utf8").catch(() => "")).trim(), {
    what: "the default browser to get the address",
  });
  assert.equal(notes, "https://example.com/e2e-docs");
  assert.ok((await app.url()).startsWith("velmor-app://localhost/"));
  await app.execute(`document.getElementById("e2e-open").remove(); return true;`);
});

test("alert does not block the page", async () => {
  assert.equal(await app.execute("alert('hello'); return 'went on';"), "went on");
});

test("a screenshot of the window is saved in the build folder", async () => {
  const file = await app.screenshot("framework-main.png");
  const bytes = await readFile(file);
  assert.deepEqual([...bytes.subarray(1, 4)].map((b) => String.fromCharCode(b)).join(""), "PNG");
});
