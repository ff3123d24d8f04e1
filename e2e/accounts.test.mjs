// Accounts in the real window against the online-services stand-in: a first start shows the login
// page; register (WeChat scan, then a phone bound with an SMS code), sign out, log in with a
// password, sign out, log in with an SMS code; read and mark the message centre's messages; switch
// servers and back; connect a second provider with an API key from a session page's palette.
// Screenshots of the login page and the profile dialog in light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import { startApp } from "./lib/app.mjs";
import { driver, keys } from "./lib/driver.mjs";
import { startOnlineServices } from "./lib/online-services.mjs";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";
const phone = "13912345678";

let services;
let app;
let other; // a second agent server that only answers what the server list asks
let project; // the folder the folder picker answers with
const otherCredentials = []; // Authorization headers the second server received

const present = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;

async function waitPresent(selector, what = selector, timeout = 30000) {
  await app.waitFor(() => app.execute(present(selector)), { timeout, what });
}

async function waitGone(selector, what = selector, timeout = 30000) {
  await app.waitFor(async () => !(await app.execute(present(selector))), { timeout, what: `${what} to go` });
}

async function element(selector) {
  await waitPresent(selector);
  return (await app.command("POST", "/element", { using: "css selector", value: selector }))[elementKey];
}

async function click(selector) {
  await app.command("POST", `/element/${await element(selector)}/click`, {});
}

async function type(selector, text) {
  const id = await element(selector);
  await app.command("POST", `/element/${id}/clear`, {});
  await app.command("POST", `/element/${id}/value`, { text });
}

async function press(...sequence) {
  const down = sequence.map((value) => ({ type: "keyDown", value }));
  const up = [...sequence].reverse().map((value) => ({ type: "keyUp", value }));
  await app.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
}

const text = (selector) =>
  app.execute(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`);

async function readJson(file) {
  return JSON.parse(await readFile(path.join(app.home, file), "utf8"));
}

async function storedLogin() {
  return app.execute(`return JSON.parse(localStorage.getItem("velmor_oneapi_auth") || "null");`);
}

// The workbench is shown once the login was provisioned on the agent server.
async function waitForWorkbench() {
  await waitGone('[data-component="auth-page"]', "the login page");
  await waitPresent('[data-component="home"]', "the home page", 60000);
}

async function signOut() {
  await click('[data-action="profile"]');
  await waitPresent('[data-component="user-profile"] [data-action="logout"]', "the sign-out button");
  // A toast may sit over the dialog's foot; the button is pressed where it is.
  await app.execute(
    `document.querySelector('[data-component="user-profile"] [data-action="logout"]').click(); return true;`,
  );
  await waitPresent('[data-component="auth-page"]', "the login page after signing out", 30000);
  assert.equal(await storedLogin(), null);
}

// The Python set-up banner may open its dialog over the workbench (the test machine has no managed
// Python); it is closed as a user would before the walk goes on.
async function closePythonDialog() {
  await app.execute(
    `document.querySelector('[data-component="python-setup-dialog"] [data-slot="close"]')?.click(); return true;`,
  );
  await waitGone('[data-component="python-setup-dialog"]', "the Python set-up dialog");
}

async function tickAgreement() {
  if (!(await app.execute(`return document.querySelector('input[name="agree"]').checked;`)))
    await click('input[name="agree"]');
}

const { shot: settledScreenshot } = driver(() => app);

before(async () => {
  services = await startOnlineServices();
  other = http.createServer((request, response) => {
    const route = new URL(request.url, "http://x").pathname;
    if (request.headers.authorization) otherCredentials.push(request.headers.authorization);
    if (route === "/global/event") {
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      response.write(": ready\n\n");
      return;
    }
    const answers = {
      "/global/health": { healthy: true, version: "9.9.9" },
      "/project": [],
      "/provider": { all: [], connected: [], default: {} },
    };
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify(answers[route] ?? {}));
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  project = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-accounts-project-"));
  await writeFile(path.join(project, "README.md"), "# accounts\n");
  app = await startApp({ env: { ...services.env, VELMOR_DIALOG_PICK: project }, signedIn: false });
  await app.waitForPage();
});

after(async () => {
  await app?.close();
  await services?.stop();
  other?.close();
  if (project) await rm(project, { recursive: true, force: true });
});

test("a first start shows the login page with a WeChat QR code", async () => {
  await waitPresent('[data-component="auth-page"] [data-slot="wechat"][data-qr="ready"]', "the QR code", 60000);
  assert.equal(await storedLogin(), null);
  // Nothing of the workbench exists before the login.
  assert.equal(await app.execute(present('[data-component="home"]')), false);
  await settledScreenshot("accounts-login-light");
  await app.execute(`document.documentElement.dataset.colorScheme = "dark"; return true;`);
  await settledScreenshot("accounts-login-dark");
  await app.execute(`delete document.documentElement.dataset.colorScheme; return true;`);
  // The phone and account forms, in light and dark.
  for (const method of ["phone", "account"]) {
    await click(`[data-slot="tab"][data-method="${method}"]`);
    await waitPresent(`[data-slot="${method}"] [data-slot="field"]`);
    await settledScreenshot(`accounts-login-${method}-light`);
    await app.execute(`document.documentElement.dataset.colorScheme = "dark"; return true;`);
    await settledScreenshot(`accounts-login-${method}-dark`);
    await app.execute(`delete document.documentElement.dataset.colorScheme; return true;`);
  }
  await click('[data-slot="tab"][data-method="wechat"]');
  await waitPresent('[data-component="auth-page"] [data-slot="wechat"][data-qr="ready"]', "the QR code again");
});

test("register: a WeChat scan by a new user binds a phone with an SMS code and logs in", async () => {
  await tickAgreement();
  await services.approveWechat();
  await waitPresent('[data-slot="wechat"][data-qr="needBind"]', "the phone binding form");
  await type('[data-slot="bind"] input[name="phone"]', phone);
  await click('[data-slot="bind"] [data-slot="send-code"]');
  const code = await services.smsCode(phone);
  await type('[data-slot="bind"] input[name="code"]', code);
  await click('[data-slot="bind"] [data-slot="submit"]');
  await waitForWorkbench();

  const login = await storedLogin();
  assert.equal(login.username, `p${phone}`);
  assert.match(login.token, /^sk-/);
  // The gateway became the engine's provider, with the token just received.
  const auth = await readJson(".local/share/velmor/auth.json");
  assert.deepEqual(auth["velmor-backend"], { type: "api", key: login.token });
  const config = await readJson(".config/velmor/fernwick.json");
  assert.equal(config.provider["velmor-backend"].options.baseURL, `${services.url}/v1`);
  assert.deepEqual(config.enabled_providers, ["velmor-backend"]);
  // The token never reaches the console's log of the shell or the engine.
  assert.equal(app.log().includes(login.token), false);
  await signOut();
});

test("log in with a user name and password", async () => {
  const registered = await fetch(`${services.url}/api/user/register?turnstile=`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      username: "ann",
      password: "password123",
      password2: "password123",
      email: "",
      verification_code: "",
      aff_code: null,
    }),
  });
  assert.equal((await registered.json()).success, true);

  await click('[data-slot="tab"][data-method="account"]');
  await type('input[name="username"]', "ann");
  await type('input[name="password"]', "wrong-pass");
  await tickAgreement();
  await click('[data-slot="account"] [data-slot="submit"]');
  await app.waitFor(
    async () => (await text('[data-component="auth-page"] [data-slot="error"]')) === "用户名或密码错误，请检查后重试",
    { what: "the wrong-password message" },
  );

  await type('input[name="password"]', "password123");
  await click('[data-slot="account"] [data-slot="submit"]');
  await waitForWorkbench();
  const login = await storedLogin();
  assert.equal(login.username, "ann");
  assert.deepEqual((await readJson(".local/share/velmor/auth.json"))["velmor-backend"], {
    type: "api",
    key: login.token,
  });
  await signOut();
  // Signing out removed the gateway credential of the engine at the next start of the gate.
  await app.waitFor(async () => !(await readJson(".local/share/velmor/auth.json"))["velmor-backend"], {
    what: "the credential removed",
  });
});

test("log in with a phone number and an SMS code, reaching the account made at registration", async () => {
  await click('[data-slot="tab"][data-method="phone"]');
  await type('[data-slot="phone"] input[name="phone"]', phone);
  await tickAgreement();
  // The stand-in sends one code per phone a minute, and registration sent one to this phone: the
  // page shows the service's refusal, and the code is asked for again until the minute is over.
  await app.waitFor(
    async () => {
      await click('[data-slot="phone"] [data-slot="send-code"]');
      return app
        .waitFor(
          async () => {
            if (/^\d+s$/.test((await text('[data-slot="phone"] [data-slot="send-code"]')) ?? "")) return "sent";
            if ((await text('[data-component="auth-page"] [data-slot="error"]'))?.includes("发送过于频繁"))
              return "refused";
            return null;
          },
          { timeout: 10000, what: "the answer to the code request" },
        )
        .then((outcome) =>
          outcome === "sent" ? true : new Promise((resolve) => setTimeout(() => resolve(false), 5000)),
        );
    },
    { timeout: 90000, interval: 0, what: "the cooldown" },
  );
  await type('[data-slot="phone"] input[name="code"]', await services.smsCode(phone));
  await click('[data-slot="phone"] [data-slot="submit"]');
  await waitForWorkbench();
  assert.equal((await storedLogin()).username, `p${phone}`);
});

test("a relaunch with the stored login skips the login page", async () => {
  await app.reload();
  await waitPresent('[data-component="home"]', "the home page after reload", 60000);
  assert.equal(await app.execute(present('[data-component="auth-page"]')), false);
});

test("the message centre: badge, profile dialog, one message read, then all", async () => {
  await closePythonDialog();
  await waitPresent(
    '[data-action="profile"] + [data-slot="unread-badge"], [data-slot="unread-badge"]',
    "the unread badge",
  );
  await click('[data-action="profile"]');
  await waitPresent(
    '[data-component="user-profile"] [data-slot="messages"][data-open] [data-slot="message"]',
    "the open message list",
  );
  const unread = await app.execute(
    `return [...document.querySelectorAll('[data-slot="message"][data-unread]')].map((row) => row.dataset.messageId);`,
  );
  assert.ok(unread.length >= 2, `unread: ${unread}`);
  await app.waitFor(async () => (await text('[data-slot="credit-total"]')) !== "0", { what: "the account data" });
  await settledScreenshot("accounts-profile-light");

  await click(`[data-slot="message"][data-message-id="${unread[0]}"]`);
  await app.waitFor(
    async () => Number(await text('[data-component="user-profile"] [data-slot="unread-badge"]')) === unread.length - 1,
    { what: "one message read" },
  );
  await click('[data-action="mark-all-read"]');
  await waitGone('[data-component="user-profile"] [data-slot="unread-badge"]', "the dialog's badge");
  const token = (await storedLogin()).token;
  const count = await (
    await fetch(`${services.url}/msg-api/unread-count`, { headers: { "X-Velmor-Token": token } })
  ).json();
  assert.equal(count.data.count, 0);
  await click('[data-component="user-profile"] [data-action="close"]');
  await waitGone('[data-component="user-profile"]');
  // Opening the profile asks for the count again; the sidebar's badge goes.
  await click('[data-action="profile"]');
  await waitPresent('[data-component="user-profile"]');
  await waitGone('[data-component="sidebar-content"] [data-slot="unread-badge"]', "the sidebar badge");

  // The same dialog in dark, through the settings.
  await press(keys.escape);
  await waitGone('[data-component="user-profile"]');
  await click('[data-action="settings-open"]');
  await click('[data-action="settings-appearance"] [data-scheme="dark"]');
  await app.waitFor(() => app.execute(`return document.documentElement.dataset.colorScheme === "dark";`), {
    what: "the dark scheme",
  });
  await press(keys.escape);
  await waitGone('[data-component="settings-general"]', "the settings");
  await click('[data-action="profile"]');
  await click('[data-component="user-profile"] [data-slot="messages-header"]');
  await waitPresent('[data-component="user-profile"] [data-slot="message"]');
  await app.waitFor(async () => (await text('[data-slot="credit-total"]')) !== "0", { what: "the account data" });
  await settledScreenshot("accounts-profile-dark");
  await press(keys.escape);
  await waitGone('[data-component="user-profile"]');
});

test("switch servers from the home page and back", async () => {
  const otherUrl = `http://127.0.0.1:${other.address().port}`;
  await closePythonDialog();
  const local = await text('[data-component="home"] [data-slot="server"]');
  await click('[data-component="home"] [data-slot="server"]');
  await waitPresent(
    '[data-component="dialog-select-server"] [data-slot="server-row"][data-status="healthy"]',
    "the local server's dot",
  );
  await click('[data-component="dialog-select-server"] [data-action="server-add"]');
  await type('[data-slot="server-input"]', otherUrl.replace("http://", ""));
  await waitPresent('[data-slot="list-item-add"] [data-slot="status-dot"][data-status="healthy"]', "the preview dot");
  await press(keys.enter);
  await waitGone('[data-component="dialog-select-server"]', "the server dialog");
  await app.waitFor(
    async () => (await text('[data-component="home"] [data-slot="server"]'))?.includes(otherUrl.replace("http://", "")),
    { what: "the other server active" },
  );

  // The server the app started with is not in the added list; it stays offered, with its
  // credentials on its health check, and cannot be deleted.
  await closePythonDialog();
  await click('[data-component="home"] [data-slot="server"]');
  const localRow = `[data-component="dialog-select-server"] [data-slot="server-row"]:not([data-url="${otherUrl}"])`;
  await waitPresent(`${localRow}[data-status="healthy"]`, "the local server's row");
  const localUrl = await app.execute(`return document.querySelector(${JSON.stringify(localRow)}).dataset.url;`);
  await click(`${localRow} [data-action="server-menu"]`);
  await waitPresent(`[data-server-menu="${localUrl}"] [data-action="server-edit"]`, "the local server's menu");
  assert.equal(await app.execute(present(`[data-server-menu="${localUrl}"] [data-action="server-delete"]`)), false);
  // Escape closes the menu first and leaves the dialog open.
  await press(keys.escape);
  await waitGone(`[data-server-menu="${localUrl}"]`, "the local server's menu");
  assert.ok(await app.execute(present('[data-component="dialog-select-server"]')), "the server dialog stays open");
  await click(localRow);
  await waitGone('[data-component="dialog-select-server"]', "the server dialog");
  await app.waitFor(async () => (await text('[data-component="home"] [data-slot="server"]')) === local, {
    what: "the local server active again",
  });
  // The local server's password went to no other server.
  assert.deepEqual(otherCredentials, []);
});

// The palette belongs to the session page (the home page has no palette), so the walk opens a project.
test("connect a second provider with an API key from the palette of a session page", async () => {
  await closePythonDialog();
  await app.clickOpenProject();
  await click('[data-component="safety-notice"] [data-action="safety-confirm"]');
  await waitPresent('[data-component="session-page"] [data-component="prompt-dock"]', "the session page", 60000);
  await closePythonDialog();
  await press(keys.control, keys.shift, "p");
  await waitPresent('[data-component="dialog-select-file"] input', "the palette");
  await type('[data-component="dialog-select-file"] input', "Connect provider");
  await waitPresent('[data-component="dialog-select-file"] [data-command="provider.connect"]', "the connect command");
  // Enter runs the active row; the rows shown while those for the typed text load, with their own
  // first row active, belong to an earlier part of it.
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector('[data-component="dialog-select-file"] [data-slot="list-item"][data-active]')?.dataset.key === "command:provider.connect";`,
      ),
    { what: "the connect command active" },
  );
  await press(keys.enter);
  await waitPresent('[data-component="dialog-select-provider"] [data-provider="velmor-local"]', "the provider list");
  await click('[data-component="dialog-select-provider"] [data-provider="velmor-local"]');
  await type('[data-component="dialog-connect-provider"] input[name="apiKey"]', "  sk-local-123  ");
  await click('[data-component="dialog-connect-provider"] [data-action="submit"]');
  await waitGone('[data-component="dialog-connect-provider"]', "the connection dialog");
  await app.waitFor(() => app.execute(`return document.body.textContent.includes("connected");`), {
    what: "the connected toast",
  });
  // Blanks pasted around the key are not part of it.
  const auth = await readJson(".local/share/velmor/auth.json");
  assert.deepEqual(auth["velmor-local"], { type: "api", key: "sk-local-123" });
});
