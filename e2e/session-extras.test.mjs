// The session page's extras in the real window: the new-session view, switching the model and the
// thinking effort, an image attachment that reaches the scripted model, voice input fed a recorded
// clip and transcribed by the online-services stand-in, an MCP server (written with the official SDK)
// connected from the status popover and its tool used in a turn, forking at an earlier prompt, and
// the research digest read and searched from the stand-in. Screenshots in light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { driver, keys } from "./lib/driver.mjs";
import { engineClient, sendPrompt, startAppOnProject, startScriptedModel } from "./lib/engine.mjs";
import { startOnlineServices } from "./lib/online-services.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const editor = '[data-component="prompt-input"]';
// The stand-in's speech service takes only this key, so voice input works only once it is saved in the settings.
const speechKey = "sk-e2eownspeechkeyforthestandinservice0123456789ab";

let home;
let project;
let app;
let server;
let services;
let model;
let sessionID;

const replies = [
  { content: "First answer." },
  { content: "I see a red square." },
  { tool_calls: [{ name: "docs_echo", arguments: { text: "from the model" } }] },
  { content: "The tool said hello." },
];

const { present, textOf, waitPresent, waitGone, click, typeInto, press, shot } = driver(() => app);

async function scheme(value) {
  await app.execute(
    "localStorage.setItem('velmor-color-scheme', arguments[0]); document.documentElement.dataset.colorScheme = arguments[0];",
    [value],
  );
  await app.execute("window.dispatchEvent(new StorageEvent('storage', { key: 'velmor-color-scheme' }));");
}

const engine = engineClient(() => ({ server, directory: project }));
const modelRequests = () => model.requests();
const sessionFromUrl = async () => /\/session\/(ses_[^/?#]+)/.exec(await app.url())?.[1];

async function idle(id = sessionID) {
  await app.waitFor(async () => ((await engine("GET", "/session/status"))[id]?.type ?? "idle") === "idle", {
    timeout: 60000,
    what: "an idle session",
  });
}

async function send(text) {
  ({ sessionID } = await sendPrompt(app, engine, text));
  await idle();
}

// The errors the page is showing the user.
const toasts = (variant = "error") =>
  app.execute(
    'return [...document.querySelectorAll(`[data-component="toast"][data-variant="${arguments[0]}"]`)].map((toast) => toast.textContent).join(\' | \');',
    [variant],
  );

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-extras-"));
  project = path.join(home, "projects", "extras");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "README.md"), "# extras\n");
  services = await startOnlineServices({ speechKey, speechText: "嗯 那个 打开项目设置", speechTidied: "打开项目设置" });
  model = await startScriptedModel(home, replies, {
    models: {
      test: { name: "Test model", cost: { input: 1 }, limit: { context: 100000 } },
      second: { name: "Second model", cost: { input: 1 }, limit: { context: 200000 }, variants: { low: {}, high: {} } },
    },
    settings: {
      enabled_providers: ["scripted"],
      mcp: {
        docs: {
          type: "local",
          command: ["node", path.join(here, "..", "sidecars", "fernwick-cli", "tests", "mcp_test_server.mjs"), "stdio"],
          enabled: false,
        },
      },
    },
  });
  ({ app, server } = await startAppOnProject({ home, project, env: services.env }));
});

after(async () => {
  await app?.close();
  model?.stop();
  await services?.stop();
  await rm(home, { recursive: true, force: true });
});

test("the new-session view shows the folder and fills the editor with a suggestion", async () => {
  await waitPresent('[data-component="new-session-view"]', "the new-session view");
  // The home folder comes with the folder's later data: until then the full path is shown.
  await app.waitFor(async () => (await textOf('[data-slot="new-session-path"]')) === "~/projects/extras", {
    what: "the folder shown as ~/projects/extras",
  });
  await shot("extras-new-session-light");
  await scheme("dark");
  await shot("extras-new-session-dark");
  await scheme("light");
  await click('[data-action="new-session-suggestion"]');
  await app.waitFor(async () => (await textOf(editor)) === "Analyze the project structure", {
    what: "the suggestion in the editor",
  });
  await click(editor);
  await press("\uE009", "a");
  await press(keys.backspace);
});

test("the model and its thinking effort are switched from the prompt's bar and sent with the prompt", async () => {
  await click('[data-action="model-choose"]');
  await waitPresent('[data-component="model-selector"] [data-key="scripted:second"]', "the model list in the popover");
  await shot("extras-model-popover-light");
  await scheme("dark");
  await shot("extras-model-popover-dark");
  await scheme("light");
  await click('[data-component="model-selector"] [data-key="scripted:second"]');
  await app.waitFor(async () => (await textOf('[data-slot="model-name"]')) === "Second model", {
    what: "the second model chosen",
  });
  assert.ok(!(await present('[data-component="model-selector"]')), "choosing closes the popover");
  await click('[data-action="model-variant-cycle"]');
  const effort = (await textOf('[data-action="model-variant-cycle"]')).trim().toLowerCase();
  assert.ok(["low", "high"].includes(effort), `an effort is chosen: ${effort}`);
  await send("first prompt");
  const last = (await modelRequests()).at(-1);
  assert.equal(last.model, "second");
  assert.equal(last.reasoning_effort, effort);
});

test("an image dropped on the page is attached, shown and seen by the model", async () => {
  const png = (await readFile(path.join(here, "fixtures", "red-square.png"))).toString("base64");
  await app.execute(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     const data = new DataTransfer();
     data.items.add(new File([bytes], "red-square.png", { type: "image/png" }));
     document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));`,
    [png],
  );
  await waitPresent('[data-component="prompt-attachments"] [data-name="red-square.png"]', "the attachment tile");
  await typeInto(editor, "what is in the picture");
  await shot("extras-attachment-light");
  await press(keys.enter);
  await idle();
  await app.waitFor(
    async () => JSON.stringify((await modelRequests()).at(-1) ?? {}).includes("data:image/png;base64"),
    { what: "the image at the model" },
  );
  assert.ok(!(await present('[data-component="prompt-attachments"]')), "the sent attachment leaves the editor");
});

test("a recorded clip is transcribed by the speech service and added to the prompt", async () => {
  const clip = (await readFile(path.join(here, "fixtures", "voice-clip.webm"))).toString("base64");
  // No microphone here: the recorder hands over the recorded clip, the rest is the app's own path.
  await app.execute(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     // On the prototype: WebKit may collect the wrapper of navigator.mediaDevices and make a new one
     // without a property set on the old one.
     MediaDevices.prototype.getUserMedia = async () => ({ getTracks: () => [] });
     window.MediaRecorder = class {
       constructor() { this.state = "inactive"; }
       start() { this.state = "recording"; }
       stop() {
         this.state = "inactive";
         this.ondataavailable?.({ data: new Blob([bytes], { type: "audio/webm" }) });
         this.onstop?.();
       }
     };`,
    [clip],
  );
  await click('[data-action="settings-open"]');
  await waitPresent('[data-component="speech-key-setting"]', "the speech key setting");
  await typeInto('[data-component="speech-key-setting"] input', speechKey);
  await click('[data-action="speech-key-save"]');
  await waitPresent('[data-component="speech-key-setting"][data-own]', "the saved key");
  assert.equal(
    await app.execute("return document.querySelector('[data-component=\"speech-key-setting\"] input').value;"),
    "",
  );
  assert.equal(
    await app.execute("return document.querySelector('[data-component=\"speech-key-setting\"] input').type;"),
    "password",
  );
  assert.ok(
    !(await app.execute("return document.body.innerHTML;")).includes(speechKey),
    "the page does not show the key",
  );
  assert.deepEqual(await app.invoke("has_speech_service_key", {}), { ok: true });
  await shot("extras-speech-key-light");
  await scheme("dark");
  await shot("extras-speech-key-dark");
  await scheme("light");
  await press("\uE00C");
  await waitGone('[data-component="speech-key-setting"]', "the settings closed");
  // The modal dialog blocks pointer events on the page until it has finished closing.
  await app.waitFor(
    () =>
      app.execute(
        "return !document.querySelector('[data-component=\"dialog-overlay\"]') && document.body.style.pointerEvents !== 'none';",
      ),
    { what: "the page taking pointer events again" },
  );

  await typeInto(editor, "please");
  await click('[data-action="voice"]');
  // The recording starts, or the page says why it cannot.
  await app.waitFor(async () => (await present('[data-component="voice-panel"]')) || (await toasts()), {
    what: "the recording panel",
  });
  assert.equal(await toasts(), "", "no error while starting to record");
  await shot("extras-voice-recording-light");
  await click('[data-action="voice-confirm"]');
  await app
    .waitFor(async () => (await textOf(editor)) === "please 打开项目设置", {
      what: "the tidied transcript after the typed text",
    })
    .catch(async (error) => {
      throw new Error(
        `${error.message}; editor: ${await textOf(editor)}; toasts: ${await toasts()}; service log: ${services.log().split("\n").slice(-5).join(" / ")}`,
      );
    });
  assert.ok(!services.log().includes(speechKey), "the key is not logged by the stand-in's request log");
  await click(editor);
  await press("\uE009", "a");
  await press(keys.backspace);
});

test("the test MCP server is connected from the status popover, its tool used in a turn, then disconnected", async () => {
  await click('[data-action="status-popover"]');
  await waitPresent('[data-component="status-popover-tabs"]', "the status popover").catch(async (error) => {
    await app.screenshot("extras-status-missing");
    const state = await app.execute(
      "const t = document.querySelector('[data-action=\"status-popover\"]'); return [t?.outerHTML, document.activeElement?.outerHTML?.slice(0, 200), document.querySelectorAll('[data-component=\"popover-content\"]').length];",
    );
    throw new Error(`${error.message}: ${JSON.stringify(state)}`);
  });
  await click('[data-component="status-popover-tabs"] [data-tab="mcp"]');
  await waitPresent('[data-slot="status-mcp"][data-name="docs"][data-status="disabled"]', "the disabled server");
  await click('[data-slot="status-mcp"][data-name="docs"]');
  await waitPresent(
    '[data-slot="status-mcp"][data-name="docs"][data-status="connected"]',
    "the connected server",
  ).catch(async (error) => {
    await app.screenshot("extras-status-mcp-missing");
    const row = await app.execute("return document.querySelector('[data-slot=\"status-mcp\"]')?.outerHTML;");
    throw new Error(
      `${error.message}: row ${row}; engine ${JSON.stringify(await engine("GET", "/mcp"))}; toasts: ${await toasts()}`,
    );
  });
  await shot("extras-status-mcp-light");
  await scheme("dark");
  await shot("extras-status-mcp-dark");
  await scheme("light");
  await press("\uE00C"); // Escape closes the popover

  await send("use the docs tool");
  const parts = (await engine("GET", `/session/${sessionID}/message`)).flatMap((message) => message.parts);
  const tool = parts.find((part) => part.type === "tool" && part.tool === "docs_echo");
  assert.equal(tool?.state?.status, "completed", JSON.stringify(tool));
  assert.equal(tool.state.output, "echo: from the model");

  await click('[data-action="status-popover"]');
  await click('[data-component="status-popover-tabs"] [data-tab="mcp"]');
  await click('[data-slot="status-mcp"][data-name="docs"]');
  await waitPresent('[data-slot="status-mcp"][data-name="docs"][data-status="disabled"]', "the disconnected server");
  assert.equal((await engine("GET", "/mcp")).docs.status, "disabled");
  await press("\uE00C");
});

test("a session is forked at an earlier prompt, which comes back in the new session's editor", async () => {
  const before = sessionID;
  await typeInto(editor, "/fork");
  await waitPresent('[data-component="prompt-popover"][data-kind="slash"]', "the slash list");
  await press(keys.enter);
  await waitPresent('[data-component="dialog-fork"]', "the fork dialog");
  await shot("extras-fork-light");
  const rows = await app.execute(
    'return [...document.querySelectorAll(\'[data-component="dialog-fork"] [data-slot="fork-text"]\')].map((row) => row.textContent);',
  );
  assert.deepEqual(rows.slice(-1), ["first prompt"], `rows newest first: ${rows}`);
  await app.execute(
    "[...document.querySelectorAll('[data-component=\"dialog-fork\"] [data-slot=\"list-item\"]')].find((row) => row.textContent.includes('first prompt')).click();",
  );
  await app.waitFor(async () => (await sessionFromUrl()) && (await sessionFromUrl()) !== before, {
    what: "the forked session's route",
  });
  await app.waitFor(async () => (await textOf(editor)) === "first prompt", { what: "the prompt back in the editor" });
  const forked = await engine("GET", `/session/${await sessionFromUrl()}`);
  assert.ok(forked.id !== before);
});

test("the research digest is read and searched from the scholar service", async () => {
  await click('[data-action="research-express"]');
  await waitPresent('[data-component="research-express"]', "the digest dialog");
  // A fresh HOME has not chosen its topics yet: the welcome panel shows once the digest has loaded.
  await waitPresent('[data-action="research-skip"]', "the digest's welcome panel");
  await click('[data-action="research-skip"]');
  await waitPresent('[data-component="research-express"] [data-component="paper-card"]', "a paper card").catch(
    async (error) => {
      await app.screenshot("extras-digest-missing");
      throw new Error(`${error.message}: ${await textOf('[data-component="research-express"]')}`);
    },
  );
  assert.match(await textOf('[data-slot="research-total"]'), /共 \d+ 篇匹配论文/);
  await fitsItsDialog("research-express");
  await shot("extras-digest-light");
  await scheme("dark");
  await shot("extras-digest-dark");
  await scheme("light");
  const title = await textOf('[data-component="paper-card"] .research-title');
  const word = title.split(/\s+/).find((part) => part.length > 4) ?? title.slice(0, 6);
  await typeInto('[data-slot="research-search"]', word);
  await press(keys.enter);
  await waitPresent('[data-slot="research-results"]', "the search results");
  assert.ok((await textOf('[data-slot="research-results"]')).includes(title), `the search finds "${title}"`);
  await click('[data-action="research-preferences"]');
  await waitPresent('[data-component="research-preferences"]', "the digest's preferences");
  await fitsItsDialog("research-preferences");
  await shot("extras-digest-preferences");
  await press("\uE00C");
  await waitGone('[data-component="research-preferences"]', "the preferences closed");
});

// The digest and its preferences fill their dialog without making it scroll: only their list scrolls,
// and the footer (the total, the save button) stays in view below it.
async function fitsItsDialog(component) {
  const fit = await app.execute(
    `const body = document.querySelector('[data-component="' + arguments[0] + '"]');
     const dialog = body.closest('[data-slot="dialog-content"]');
     const list = body.querySelector('.research-content');
     const frame = dialog.getBoundingClientRect();
     const footer = body.querySelector('.research-footer').getBoundingClientRect();
     return {
       dialogOverflow: dialog.scrollHeight - dialog.clientHeight,
       listScrolls: list.scrollHeight > list.clientHeight,
       footerInView: footer.top >= frame.top && footer.bottom <= frame.bottom + 0.5,
     };`,
    [component],
  );
  assert.deepEqual(fit, { dialogOverflow: 0, listScrolls: true, footerInView: true }, `${component} in its dialog`);
}
