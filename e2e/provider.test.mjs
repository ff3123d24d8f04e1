// The user's own model provider in the real window, against an OpenAI-compatible server this test
// starts. Two roads, each in its own HOME: a provider defined by the custom-provider form, and a
// provider written into the configuration by hand and connected with the API-key dialog. On each:
// connect, choose its model, chat; relaunch and chat with the same model; sign in through the
// online-services stand-in (the gateway's login writes the engine's configuration) and chat again;
// the server refuses the key, the error names the provider and leads to where the key is replaced;
// the provider is disconnected. Then a custom provider that goes wrong mid-conversation (a line that is
// not JSON, a stream cut short, a refusal quoting the key, an answer that never starts and is
// stopped): each failure is told in its turn, nothing on the page is lost, the next prompt is
// answered and the key stays in the credential store alone. Then Enter with no usable model.
// Screenshots along the way.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp, xdgFolders } from "./lib/app.mjs";
import { serveChatCompletions } from "./lib/chat-service.mjs";
import { driver, keys } from "./lib/driver.mjs";
import { engineClient, engineReport, readyEngine, sendPrompt, startAppOnProject } from "./lib/engine.mjs";
import { startOnlineServices } from "./lib/online-services.mjs";

const editor = '[data-component="prompt-input"]';

/**
 * An OpenAI-compatible chat service that takes only the keys it is told to. Every answer streams
 * "Answer <n> from <model>." and every call is recorded with the key it carried. `fail(mode)` makes
 * the next answers go wrong: "malformed" (a data line that is not JSON after the first words), "cut"
 * (the connection closes after the first words), "quote-key" (a refusal that quotes the key it got),
 * "hold" (the answer waits, headers sent, until `release()`), "error-200" (a refusal quoting the key,
 * sent with status 200), "whole" (one whole reply instead of a stream), "empty" (a stream of
 * `[DONE]` alone), "length" (the first words, then the finish of a reply cut at the output limit),
 * "event-error" (an error event after the first words); `fail(null)` answers again.
 */
async function startUserServer() {
  let accepted = new Set();
  let answered = 0;
  let failure = null;
  let held = [];
  const calls = [];
  const { server, url } = await serveChatCompletions(({ response, model, key, chunk }) => {
    calls.push({ key, model });
    if (failure === "quote-key") {
      response.writeHead(401, { "Content-Type": "application/json" });
      return response.end(JSON.stringify({ error: { message: `Incorrect API key provided: ${key}` } }));
    }
    if (!accepted.has(key)) {
      response.writeHead(401, { "Content-Type": "application/json" });
      return response.end(JSON.stringify({ error: { message: "Invalid API key", type: "invalid_request_error" } }));
    }
    answered += 1;
    if (failure === "error-200" || failure === "whole") {
      response.writeHead(200, { "Content-Type": "application/json" });
      const reply = { role: "assistant", content: `Answer ${answered} in one piece.` };
      return response.end(
        JSON.stringify(
          failure === "whole"
            ? {
                id: "c",
                object: "chat.completion",
                model,
                choices: [{ index: 0, message: reply, finish_reason: "stop" }],
              }
            : { error: { message: `The balance of ${key} is used up`, type: "insufficient_quota" } },
        ),
      );
    }
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    if (failure === "empty") return response.end("data: [DONE]\n\n");
    if (failure === "hold") {
      response.flushHeaders();
      held.push(response);
      return;
    }
    // Closed once the first words are on their way: the reader gets them, then the end of the connection.
    if (failure === "cut")
      return response.write(chunk({ role: "assistant", content: `Answer ${answered} ` }), () => response.destroy());
    response.write(chunk({ role: "assistant", content: `Answer ${answered} ` }));
    if (failure === "malformed") response.write("data: {not json at all\n\n");
    if (failure === "length") return response.end(chunk({}, "length") + "data: [DONE]\n\n");
    if (failure === "event-error")
      return response.end(
        `event: error\ndata: ${JSON.stringify({ error: { message: "The model is overloaded" } })}\n\n`,
      );
    response.write(chunk({ content: `from ${model}.` }));
    response.write(chunk({}, "stop"));
    response.end("data: [DONE]\n\n");
  });
  return {
    url,
    calls,
    accept: (...list) => (accepted = new Set(list)),
    answered: () => answered,
    fail: (mode) => (failure = mode),
    held: () => held.length,
    release: () => {
      for (const response of held) response.destroy();
      held = [];
    },
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

let services;

before(async () => {
  services = await startOnlineServices();
  // One gateway account for both roads; each signs in with it once.
  const registered = await fetch(`${services.url}/api/user/register?turnstile=`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      username: "owner",
      password: "password123",
      password2: "password123",
      email: "",
      verification_code: "",
      aff_code: null,
    }),
  });
  assert.equal((await registered.json()).success, true);
});

after(async () => {
  await services?.stop();
});

const roads = [
  {
    name: "custom-provider form",
    slug: "custom",
    provider: "mine",
    providerName: "My Server",
    model: "mine-large",
    modelName: "Mine Large",
    configure: async () => undefined,
    async connect(ui, server) {
      await ui.click('[data-component="dialog-select-provider"] [data-provider="_custom"]');
      await ui.waitPresent('[data-component="dialog-custom-provider"]', "the custom-provider form");
      const form = '[data-component="dialog-custom-provider"]';
      await ui.typeInto(`${form} input[name="providerID"]`, "mine");
      await ui.typeInto(`${form} input[name="name"]`, "My Server");
      await ui.typeInto(`${form} input[name="baseURL"]`, server.url);
      await ui.typeInto(`${form} input[name="apiKey"]`, "sk-first");
      await ui.typeInto(`${form} input[name="model-id"]`, "mine-large");
      await ui.typeInto(`${form} input[name="model-name"]`, "Mine Large");
      assert.equal(
        await ui.app().execute(`return document.querySelector('${form} input[name="apiKey"]').type;`),
        "password",
      );
      await ui.shot("provider-custom-form");
      await ui.click(`${form} [data-action="submit"]`);
    },
  },
  {
    name: "API-key dialog for a provider written into the configuration by hand",
    slug: "api-key",
    provider: "acme",
    providerName: "Acme Cloud",
    model: "acme-large",
    modelName: "Acme Large",
    // As the user writes it: the set-up hook's list is there, the provider is not in it.
    configure: async (home, server) => {
      const xdg = await xdgFolders(home);
      await mkdir(path.join(xdg.XDG_CONFIG_HOME, "velmor"), { recursive: true });
      const config = {
        enabled_providers: ["velmor-backend"],
        provider: {
          acme: {
            name: "Acme Cloud",
            npm: "@ai-sdk/openai-compatible",
            options: { baseURL: server.url },
            models: { "acme-large": { name: "Acme Large" } },
          },
        },
      };
      await writeFile(path.join(xdg.XDG_CONFIG_HOME, "velmor", "fernwick.json"), JSON.stringify(config, null, 4));
    },
    async connect(ui) {
      const row = '[data-component="dialog-select-provider"] [data-provider="acme"]';
      await ui.waitPresent(row, "Acme in the provider list");
      assert.equal(await ui.present(`${row}[data-connected]`), false);
      await ui.click(row);
      const dialog = '[data-component="dialog-connect-provider"][data-provider="acme"]';
      await ui.waitPresent(`${dialog} input[name="apiKey"]`, "the API-key form");
      assert.equal(
        await ui.app().execute(`return document.querySelector('${dialog} input[name="apiKey"]').type;`),
        "password",
      );
      await ui.typeInto(`${dialog} input[name="apiKey"]`, "sk-first");
      await ui.shot("provider-api-key-form");
      await ui.click(`${dialog} [data-action="submit"]`);
    },
  },
];

for (const road of roads) {
  describe(`a provider connected through the ${road.name}`, () => {
    let home;
    let project;
    let server;
    let app;
    let engineServer;
    let sessionID;
    const ui = { ...driver(() => app), app: () => app };
    const engine = engineClient(() => ({ server: engineServer, directory: project }));
    const key = `${road.provider}:${road.model}`;

    const readConfig = async () =>
      JSON.parse(await readFile(path.join(home, ".config", "velmor", "fernwick.json"), "utf8"));
    const toastText = () =>
      app.execute(
        `return [...document.querySelectorAll('[data-component="toast"]')].map((toast) => toast.textContent).join(" | ");`,
      );

    async function idle() {
      await app.waitFor(async () => ((await engine("GET", "/session/status"))[sessionID]?.type ?? "idle") === "idle", {
        timeout: 60000,
        what: "an idle session",
      });
    }

    // Sends `text` from the prompt editor and waits for the turn to end.
    async function send(text) {
      ({ sessionID } = await sendPrompt(app, engine, text));
      await idle();
    }

    async function waitForAnswer(answer) {
      await app
        .waitFor(async () => (await ui.textOf('[data-slot="turns"]')).includes(answer), {
          timeout: 60000,
          what: `"${answer}" on the page`,
        })
        .catch(async (error) => {
          await app.screenshot("provider-answer-missing");
          throw new Error(`${error.message}; the engine holds ${await engineReport(engine, sessionID)}`);
        });
    }

    async function chosenModel() {
      return ui.textOf('[data-slot="model-name"]');
    }

    async function openSession() {
      const encoded = Buffer.from(project, "utf8").toString("base64url");
      await app.replacePage("location.href = arguments[0];", [
        `${new URL(await app.url()).origin}/${encoded}/session/${sessionID}`,
      ]);
      await ui.waitPresent(editor, "the session's prompt editor");
    }

    // The first launch opens the project from the home page; later ones go back to the session.
    async function launch({ signedIn = true } = {}) {
      if (!sessionID) {
        ({ app, server: engineServer } = await startAppOnProject({ home, project, env: services.env }));
        return;
      }
      const xdg = await xdgFolders(home);
      app = await startApp({ env: { HOME: home, ...xdg, ...services.env, VELMOR_DIALOG_PICK: project }, signedIn });
      await app.waitForPage();
      if (!signedIn) await signIn();
      engineServer = await readyEngine(app);
      await openSession();
    }

    async function signIn() {
      await ui.waitPresent(
        '[data-component="auth-page"] [data-slot="tab"][data-method="account"]',
        "the login page",
        60000,
      );
      await ui.click('[data-slot="tab"][data-method="account"]');
      await ui.typeInto('input[name="username"]', "owner");
      await ui.typeInto('input[name="password"]', "password123");
      if (!(await app.execute(`return document.querySelector('input[name="agree"]').checked;`)))
        await ui.click('input[name="agree"]');
      await ui.click('[data-slot="account"] [data-slot="submit"]');
      await ui.waitGone('[data-component="auth-page"]', "the login page", 60000);
      await app.waitFor(async () => (await ui.present('[data-component="home"]')) || (await ui.present(editor)), {
        timeout: 60000,
        what: "the workbench",
      });
    }

    async function openProviderList() {
      await ui.click('[data-action="model-choose"]');
      await ui.click('[data-component="model-selector"] [data-action="provider-connect"]');
      await ui.waitPresent('[data-component="dialog-select-provider"]', "the provider list");
    }

    before(async () => {
      home = await mkdtemp(path.join(os.tmpdir(), `velmor-e2e-provider-${road.slug}-`));
      project = path.join(home, "projects", road.slug);
      await mkdir(project, { recursive: true });
      await writeFile(path.join(project, "README.md"), `# ${road.slug}\n`);
      server = await startUserServer();
      server.accept("sk-first");
      await road.configure(home, server);
      await launch();
    });

    after(async () => {
      await app?.close();
      await server?.stop();
      if (home) await rm(home, { recursive: true, force: true });
    });

    test("connects, and the provider's model is offered at once, chosen and answers", async () => {
      await openProviderList();
      await road.connect(ui, server);
      await ui.waitGone(
        '[data-component="dialog-custom-provider"], [data-component="dialog-connect-provider"]',
        "the connection dialog",
      );
      await app.waitFor(async () => (await toastText()).includes(`${road.providerName} connected`), {
        what: "the connected toast",
      });
      const config = await readConfig();
      assert.ok(config.enabled_providers.includes(road.provider), JSON.stringify(config.enabled_providers));
      assert.ok(config.enabled_providers.includes("velmor-backend"), "the list keeps what was there");

      // No project switch and no reload: the open project's model list has the new model already.
      await ui.click('[data-action="model-choose"]');
      await ui.waitPresent(`[data-component="model-selector"] [data-key="${key}"]`, "the new model in the selector");
      await ui.shot(`provider-${road.slug}-model-list`);
      await ui.click(`[data-component="model-selector"] [data-key="${key}"]`);
      await app.waitFor(async () => (await chosenModel()) === road.modelName, { what: "the model chosen" });

      await send("First question");
      await waitForAnswer(`Answer 1 from ${road.model}.`);
      assert.deepEqual(server.calls.at(-1), { key: "sk-first", model: road.model });
      await ui.shot(`provider-${road.slug}-answered`);
    });

    test("after a relaunch the same model is chosen and answers", async () => {
      await app.close();
      await launch();
      await app.waitFor(async () => (await chosenModel()) === road.modelName, {
        what: `${road.modelName} chosen after the relaunch`,
      });
      await send("Second question");
      await waitForAnswer(`Answer 2 from ${road.model}.`);
      assert.deepEqual(server.calls.at(-1), { key: "sk-first", model: road.model });
    });

    test("after signing in to the gateway the provider still answers with the same model", async () => {
      await app.close();
      await launch({ signedIn: false });

      // The login wrote the gateway into the configuration and kept the user's provider.
      const config = await readConfig();
      assert.ok(config.provider["velmor-backend"], "the gateway's entry");
      assert.ok(config.enabled_providers.includes("velmor-backend"));
      assert.ok(config.enabled_providers.includes(road.provider), JSON.stringify(config.enabled_providers));
      assert.ok(config.provider[road.provider], "the user's provider entry is kept");

      await app.waitFor(async () => (await chosenModel()) === road.modelName, {
        what: `${road.modelName} chosen after signing in`,
      });
      await send("Third question");
      await waitForAnswer(`Answer 3 from ${road.model}.`);
      assert.deepEqual(server.calls.at(-1), { key: "sk-first", model: road.model });
    });

    test("a refused key names the provider and is replaced from the error", async () => {
      server.accept("sk-second");
      await send("Fourth question");
      const card = '[data-slot="session-turn-error"]';
      await app.waitFor(
        async () => (await ui.textOf(card)).includes(`${road.providerName} refused the API key: Invalid API key`),
        { what: "the refused-key message" },
      );
      await ui.shot(`provider-${road.slug}-refused-key`);
      await ui.click(`${card} [data-action="replace-key"][data-provider="${road.provider}"]`);
      const dialog = `[data-component="dialog-connect-provider"][data-provider="${road.provider}"]`;
      await ui.waitPresent(`${dialog} input[name="apiKey"]`, "the key form of the refused provider");
      assert.match(await ui.textOf(`${dialog} [data-slot="api-key-description"]`), /is connected/);
      await ui.shot(`provider-${road.slug}-replace-key`);
      // Typed as a person types, with no click: the key field has the keyboard once the form shows.
      await ui.typeKeys("sk-second");
      assert.equal(
        await ui.app().execute(`return document.querySelector('${dialog} input[name="apiKey"]').value;`),
        "sk-second",
      );
      await ui.click(`${dialog} [data-action="submit"]`);
      await ui.waitGone(dialog, "the key form");

      await send("Fifth question");
      await waitForAnswer(`Answer 4 from ${road.model}.`);
      assert.deepEqual(server.calls.at(-1), { key: "sk-second", model: road.model });
    });

    test("the provider is listed as connected and can be disconnected", async () => {
      await openProviderList();
      const row = `[data-component="dialog-select-provider"] [data-provider="${road.provider}"]`;
      await ui.waitPresent(`${row}[data-connected]`, "the provider marked connected");
      await ui.shot(`provider-${road.slug}-list-connected`);
      await ui.click(row);
      await ui.click(`[data-component="dialog-connect-provider"] [data-action="disconnect"]`);
      await app.waitFor(async () => (await toastText()).includes(`${road.providerName} disconnected`), {
        what: "the disconnected toast",
      });
      const config = await readConfig();
      assert.equal(config.enabled_providers.includes(road.provider), false, JSON.stringify(config.enabled_providers));
      assert.ok(config.enabled_providers.includes("velmor-backend"));

      await ui.click('[data-action="model-choose"]');
      await ui.waitPresent('[data-component="model-selector"]', "the model selector");
      await app.waitFor(async () => !(await ui.present(`[data-component="model-selector"] [data-key="${key}"]`)), {
        what: "the model gone from the selector",
      });
      assert.notEqual(await chosenModel(), road.modelName);
    });
  });
}

describe("a custom provider that fails in the middle of a conversation", () => {
  let home;
  let project;
  let server;
  let app;
  let engineServer;
  let sessionID;
  const ui = { ...driver(() => app), app: () => app };
  const engine = engineClient(() => ({ server: engineServer, directory: project }));
  const key = "sk-walk-0123456789";
  const card = '[data-slot="session-turn-error"]';

  const status = async () => (await engine("GET", "/session/status"))[sessionID]?.type ?? "idle";
  const idle = () => app.waitFor(async () => (await status()) === "idle", { timeout: 60000, what: "an idle session" });
  // The error cards of the page, in order.
  const cards = () => app.execute(`return [...document.querySelectorAll('${card}')].map((item) => item.textContent);`);
  const turns = () => ui.textOf('[data-slot="turns"]');

  before(async () => {
    home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-provider-fails-"));
    project = path.join(home, "projects", "fails");
    await mkdir(project, { recursive: true });
    await writeFile(path.join(project, "README.md"), "# fails\n");
    server = await startUserServer();
    server.accept(key);
    ({ app, server: engineServer } = await startAppOnProject({ home, project }));
  });

  after(async () => {
    await app?.close();
    server?.release();
    await server?.stop();
    if (home) await rm(home, { recursive: true, force: true });
  });

  test("a base URL with a trailing slash and a key pasted with blanks around it answer", async () => {
    await ui.click('[data-action="model-choose"]');
    await ui.click('[data-component="model-selector"] [data-action="provider-connect"]');
    await ui.click('[data-component="dialog-select-provider"] [data-provider="_custom"]');
    const form = '[data-component="dialog-custom-provider"]';
    await ui.waitPresent(form, "the custom-provider form");
    await ui.typeInto(`${form} input[name="providerID"]`, "flaky");
    await ui.typeInto(`${form} input[name="name"]`, "Flaky Server");
    await ui.typeInto(`${form} input[name="baseURL"]`, `${server.url}/`);
    await ui.typeInto(`${form} input[name="apiKey"]`, `  ${key}  `);
    await ui.typeInto(`${form} input[name="model-id"]`, "flaky-model");
    await ui.typeInto(`${form} input[name="model-name"]`, "Flaky Model");
    await ui.click(`${form} [data-action="submit"]`);
    await ui.waitGone(form, "the custom-provider form");
    await ui.click('[data-action="model-choose"]');
    await ui.click('[data-component="model-selector"] [data-key="flaky:flaky-model"]');
    await app.waitFor(async () => (await ui.textOf('[data-slot="model-name"]')) === "Flaky Model", {
      what: "the model chosen",
    });

    ({ sessionID } = await sendPrompt(app, engine, "Are you there?"));
    await idle();
    await app.waitFor(async () => (await turns()).includes("Answer 1 from flaky-model."), { what: "the first answer" });
    assert.deepEqual(server.calls.at(-1), { key, model: "flaky-model" });
  });

  // Each failure leaves its prompt and whatever had arrived on the page, says what went wrong in the
  // turn, and the next prompt to the mended provider is answered.
  const failures = [
    {
      mode: "malformed",
      prompt: "Second question",
      kept: true,
      says: "The provider's stream has a line that is not JSON: {not json at all",
    },
    { mode: "cut", prompt: "Third question", kept: true, says: "The provider's stream broke off" },
    {
      mode: "quote-key",
      prompt: "Fourth question",
      kept: false,
      says: "Flaky Server refused the API key: Incorrect API key provided: [redacted]",
    },
    { mode: "error-200", prompt: "Fifth question", kept: false, says: "The balance of [redacted] is used up" },
    {
      mode: "whole",
      prompt: "Sixth question",
      kept: false,
      says: "The provider answered with one whole reply instead of a stream",
    },
    {
      mode: "empty",
      prompt: "Seventh question",
      kept: false,
      says: "The provider's stream ended without an answer",
    },
    {
      mode: "length",
      prompt: "Eighth question",
      kept: true,
      says: "The reply was cut off: it reached the model's output limit",
    },
    { mode: "event-error", prompt: "Ninth question", kept: true, says: "The model is overloaded" },
  ];
  for (const failure of failures) {
    test(`a provider whose answer goes wrong (${failure.mode}) says so in the turn`, async () => {
      server.fail(failure.mode);
      // The first words of this answer, when it gets as far as streaming any.
      const arrived = `Answer ${server.answered() + 1}`;
      const before = (await cards()).length;
      await sendPrompt(app, engine, failure.prompt);
      await idle();
      const shown = await app.waitFor(async () => (await cards()).slice(before).join(" | ") || undefined, {
        what: "the turn's error",
      });
      assert.ok(shown.includes(failure.says), shown);
      assert.ok(!shown.includes(key), "the key is not shown");
      const page = await turns();
      assert.ok(page.includes(failure.prompt), "the prompt stays on the page");
      assert.ok(page.includes("Are you there?"), "earlier turns stay on the page");
      if (failure.kept) assert.ok(page.includes(arrived), `what arrived stays: ${page}`);
      await ui.shot(`provider-fails-${failure.mode}`);

      server.fail(null);
      const next = `Answer ${server.answered() + 1} from flaky-model.`;
      await sendPrompt(app, engine, `After ${failure.mode}`);
      await idle();
      await app.waitFor(async () => (await turns()).includes(next), { what: `"${next}" after the failure` });
    });
  }

  test("Stop ends a turn whose first words never come, and the next prompt is answered", async () => {
    server.fail("hold");
    await sendPrompt(app, engine, "A question that waits");
    await app.waitFor(() => server.held() === 1, { what: "the provider holding the answer" });
    assert.equal(await status(), "busy");
    await ui.shot("provider-fails-waiting");
    await ui.click('[data-action="prompt-submit"]');
    await idle();
    server.release();
    server.fail(null);
    assert.ok((await turns()).includes("A question that waits"));
    const next = `Answer ${server.answered() + 1} from flaky-model.`;
    await sendPrompt(app, engine, "After the stop");
    await idle();
    await app.waitFor(async () => (await turns()).includes(next), { what: `"${next}" after the stop` });
  });

  test("the key is kept only in the credential store", async () => {
    const holders = [];
    const search = async (dir) => {
      for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
        const file = path.join(dir, entry.name);
        if (entry.isDirectory()) await search(file);
        else if (entry.isFile() && (await readFile(file).catch(() => Buffer.alloc(0))).includes(key))
          holders.push(path.relative(home, file));
      }
    };
    await search(home);
    assert.deepEqual(holders, [path.join(".local", "share", "velmor", "auth.json")]);
    assert.equal(app.log().includes(key), false, "the app's and engine's output do not hold the key");
  });
});

describe("without a usable model", () => {
  let home;
  let project;
  let app;

  before(async () => {
    home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-provider-none-"));
    project = path.join(home, "projects", "none");
    await mkdir(project, { recursive: true });
    await writeFile(path.join(project, "README.md"), "# none\n");
    const xdg = await xdgFolders(home);
    await mkdir(path.join(xdg.XDG_CONFIG_HOME, "velmor"), { recursive: true });
    await writeFile(
      path.join(xdg.XDG_CONFIG_HOME, "velmor", "fernwick.json"),
      JSON.stringify({ enabled_providers: ["velmor-backend"], disabled_providers: ["velmor-local"] }),
    );
    ({ app } = await startAppOnProject({ home, project }));
  });

  after(async () => {
    await app?.close();
    if (home) await rm(home, { recursive: true, force: true });
  });

  test("Enter says that a model is needed", async () => {
    const ui = driver(() => app);
    await ui.typeInto(editor, "Anyone there?");
    await ui.press(keys.enter);
    await app.waitFor(
      async () =>
        (
          await app.execute(
            `return [...document.querySelectorAll('[data-component="toast"]')].map((toast) => toast.textContent).join(" | ");`,
          )
        ).includes("Select an agent and model"),
      { what: "the note that a model is needed" },
    );
    await ui.shot("provider-no-model");
    assert.equal(await ui.textOf(editor), "Anyone there?", "the prompt stays in the editor");
  });
});
