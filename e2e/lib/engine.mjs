// The engine side of the suites that hold conversations: the engine's scripted model service as the
// default model, calls straight to the engine the app started, and the app opened on a project.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";

import { buildDir, sleep, startApp, waitFor, xdgFolders } from "./app.mjs";
import { driver } from "./driver.mjs";

/**
 * Starts `fernwick-cli model-service` answering with `replies` (see its `--script`) and writes the
 * engine configuration in `home` that makes it the default model, `scripted/test`. `models` replaces
 * the provider's model list; `settings` adds top-level configuration fields (permission, mcp,
 * enabled_providers).
 *
 * Resolves to { url, requests(), stop() }: `url` is the service's OpenAI-compatible base (ending in
 * /v1) and `requests()` gives what the engine sent it, oldest first.
 */
export async function startScriptedModel(
  home,
  replies,
  { models = { test: { name: "Test model" } }, settings = {} } = {},
) {
  const xdg = await xdgFolders(home);
  const script = path.join(home, "scripted-replies.json");
  await writeFile(script, JSON.stringify({ replies }));
  // The service picks its own port and announces it, so no other process can take it in between.
  const child = spawn(
    path.join(buildDir(), "bin", "fernwick-cli"),
    ["model-service", "--port", "0", "--script", script],
    {
      env: { ...process.env, HOME: home, ...xdg },
      stdio: ["ignore", "pipe", "ignore"],
    },
  );
  const stop = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  };
  let output = "";
  const announced = new Promise((resolve) => {
    child.stdout.on("data", (chunk) => {
      output += chunk.toString();
      const port = /model service listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output)?.[1];
      if (port) resolve(Number(port));
    });
    child.once("exit", () => resolve(0));
  });
  let url;
  try {
    const port = await Promise.race([announced, sleep(20_000).then(() => 0)]);
    assert.ok(port, `the scripted model service announced no port: ${output}`);
    url = `http://127.0.0.1:${port}/v1`;
    await waitFor(async () => (await fetch(`${url}/models`).catch(() => undefined))?.ok, {
      what: "the scripted model service",
    });
  } catch (error) {
    stop();
    throw error;
  }

  const config = {
    model: "scripted/test",
    // The engine connects only the providers this list names; the app's start adds the key with the
    // gateway alone when it is missing, so the file names the scripted provider itself.
    enabled_providers: ["scripted", "velmor-backend"],
    provider: {
      scripted: {
        name: "Scripted",
        npm: "@ai-sdk/openai-compatible",
        options: { baseURL: url, apiKey: "test" },
        models,
      },
    },
    ...settings,
  };
  await mkdir(path.join(xdg.XDG_CONFIG_HOME, "velmor"), { recursive: true });
  await writeFile(path.join(xdg.XDG_CONFIG_HOME, "velmor", "fernwick.json"), JSON.stringify(config, null, 2));

  return { url, requests: async () => (await fetch(`${url}/requests`)).json(), stop };
}

/** The Authorization header for an engine as ensure_server_ready describes it ({ url, password }). */
export const authorization = (server) =>
  server.password ? { Authorization: `Basic ${Buffer.from(`fernwick:${server.password}`).toString("base64")}` } : {};

/** The engine `app` started, as ensure_server_ready describes it ({ url, password }); fails the test when there is none. */
export async function readyEngine(app) {
  const ready = await app.invoke("ensure_server_ready", {});
  assert.ok(ready.ok, `the agent server is ready: ${JSON.stringify(ready)}`);
  return ready.ok;
}

/**
 * A caller of the engine's HTTP routes for a folder: `engine(method, route, body)` gives the parsed
 * answer and fails the test on an error status. `target()` gives { server, directory } (or a promise
 * of them) at each call, since a suite may get a new server when the engine is started again.
 */
export function engineClient(target) {
  return async (method, route, body) => {
    const { server, directory } = await target();
    const headers = {
      // The header carries only printable ASCII; other folder names travel percent-encoded.
      "x-fernwick-directory": /^[\x20-\x7e]*$/.test(directory) ? directory : encodeURIComponent(directory),
      "Content-Type": "application/json",
      ...authorization(server),
    };
    const response = await fetch(`${server.url}${route}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    assert.ok(response.ok, `${method} ${route}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  };
}

/**
 * What the engine holds of session `sessionID`, for a failure report when the page did not show it:
 * each message's role, error and parts (type, text length and start), the session's status, and how
 * many calls the scripted `model` (when given) has answered.
 */
export async function engineReport(engine, sessionID, model) {
  const describe = (item) => ({
    role: item.info.role,
    ...(item.info.error ? { error: `${item.info.error.name}: ${item.info.error.data?.message ?? ""}` } : {}),
    completed: !!item.info.time?.completed,
    parts: item.parts.map(
      (part) =>
        `${part.type}${typeof part.text === "string" ? `(${part.text.length}: ${JSON.stringify(part.text.slice(0, 30))})` : part.state?.status ? `(${part.tool} ${part.state.status} ${part.callID})` : ""}`,
    ),
  });
  const report = {};
  await Promise.all([
    engine("GET", `/session/${sessionID}/message`).then(
      (items) => (report.messages = items.map(describe)),
      (error) => (report.messages = error.message),
    ),
    engine("GET", "/session/status").then(
      (status) => (report.status = status[sessionID] ?? { type: "idle" }),
      (error) => (report.status = error.message),
    ),
    engine("GET", "/permission").then(
      (list) =>
        (report.permissions = list
          .filter((item) => item.sessionID === sessionID)
          .map((item) => `${item.permission} ${item.tool?.messageID ?? ""} ${item.tool?.callID ?? ""}`)),
      (error) => (report.permissions = error.message),
    ),
    model
      ? model.requests().then(
          (calls) => (report.modelCalls = calls.length),
          (error) => (report.modelCalls = error.message),
        )
      : undefined,
  ]);
  return JSON.stringify(report);
}

const sessionFromUrl = async (app) => /\/session\/(ses_[^/?#]+)/.exec(await app.url())?.[1];

/**
 * Types `text` into the prompt editor of `app`, sends it with Enter and waits until the engine has
 * stored it as a user message of the session the page is on (a new session once its route is
 * known). `engine` is an `engineClient` for the page's folder. Resolves to { sessionID, message },
 * `message` being the engine's record ({ info, parts }).
 */
export async function sendPrompt(app, engine, text) {
  const { typeInto, press } = driver(() => app);
  await typeInto('[data-component="prompt-input"]', text);
  await press("\uE007");
  const sessionID = await app.waitFor(() => sessionFromUrl(app), { timeout: 60000, what: "the session's route" });
  const message = await app.waitFor(
    async () =>
      (await engine("GET", `/session/${sessionID}/message`)).find(
        (item) => item.info.role === "user" && item.parts.some((part) => part.type === "text" && part.text === text),
      ),
    { timeout: 60000, what: `"${text}" at the engine` },
  );
  return { sessionID, message };
}

/**
 * Starts the app in `home` (its XDG folders inside it) with `project` as the folder the dialog
 * stand-in picks, opens that folder from the home page and waits for the prompt editor. Resolves to
 * { app, server }, `server` being the engine the app started.
 */
export async function startAppOnProject({ home, project, env = {} }) {
  const xdg = await xdgFolders(home);
  const app = await startApp({ env: { HOME: home, ...xdg, ...env, VELMOR_DIALOG_PICK: project } });
  try {
    const { waitPresent, openPickedProject } = driver(() => app);
    await app.waitForPage();
    await waitPresent('[data-action="open-project"]', "the home page", 60000);
    await openPickedProject();
    await waitPresent('[data-component="prompt-input"]', "the prompt editor");
    return { app, server: await readyEngine(app) };
  } catch (error) {
    await app.close();
    throw error;
  }
}

/** Loads the page of session `sessionID` of folder `project` in the app's window. */
export async function openSessionPage(app, project, sessionID) {
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  const origin = await app.execute("return location.origin;");
  await app.command("POST", "/url", { url: `${origin}/${encoded}/session/${sessionID}` });
  await app.waitForPage();
}

/** The engines `app` started: the `fernwick-cli serve` processes in its driver's process tree. */
export async function engineProcesses(app) {
  const parents = new Map();
  for (const entry of await readdir("/proc").catch(() => [])) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (fields[0] !== "Z" && fields[1]) parents.set(Number(entry), Number(fields[1]));
  }
  const inTree = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at) ?? 0) if (at === app.driver.pid) return true;
    return false;
  };
  const found = [];
  for (const pid of parents.keys()) {
    if (!inTree(pid)) continue;
    const command = (await readFile(`/proc/${pid}/cmdline`, "utf8").catch(() => "")).split("\0");
    if (path.basename(command[0] ?? "") === "fernwick-cli" && command.includes("serve")) found.push(pid);
  }
  return found;
}

/**
 * Kills the engine of `app` outright and waits until the shell has started the next one and it
 * answers. `server` is the engine as ensure_server_ready described it before; resolves to the new
 * one, which has a password of its own.
 */
export async function killEngine(app, server) {
  const [first] = await engineProcesses(app);
  assert.ok(first, "the engine runs under the app");
  process.kill(first, "SIGKILL");
  return nextEngine(app, server, first);
}

/**
 * Waits until the shell runs an engine other than process `gone` and it answers with a password
 * other than that of `server`; resolves to it as ensure_server_ready describes it.
 */
export function nextEngine(app, server, gone) {
  return waitFor(
    async () => {
      const [next] = await engineProcesses(app);
      if (!next || next === gone) return undefined;
      const ready = await app.invoke("ensure_server_ready", {});
      if (!ready.ok || ready.ok.password === server.password) return undefined;
      const health = await fetch(`${ready.ok.url}/global/health`, { headers: authorization(ready.ok) }).catch(
        () => undefined,
      );
      return health?.ok ? ready.ok : undefined;
    },
    { timeout: 60000, what: "the engine started again" },
  );
}
