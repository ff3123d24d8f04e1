// End-to-end harness: starts the real Velmor window under WebKitWebDriver with a temporary HOME,
// drives its page over W3C WebDriver HTTP, saves screenshots, and tears everything down.
import { spawn } from "node:child_process";
import { mkdtemp, mkdir, rm, symlink, writeFile, readdir, readFile, readlink } from "node:fs/promises";
import { existsSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const driverBinary = process.env.VELMOR_WEBDRIVER_BINARY || "/usr/bin/WebKitWebDriver";

export function buildDir() {
  const dir = process.env.VELMOR_BUILD_DIR;
  if (!dir) throw new Error("VELMOR_BUILD_DIR is not set; run the end-to-end tests through CTest");
  return dir;
}

/** The XDG data, config, cache and state folders below `home`, made if missing. */
export async function xdgFolders(home) {
  const xdg = {
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local", "state"),
  };
  for (const dir of Object.values(xdg)) await mkdir(dir, { recursive: true });
  return xdg;
}

/**
 * Makes a script the default web browser of `home` (its XDG folders inside it): it notes every
 * address it is given in a file. Gives back the file's path and its notes so far.
 */
export async function browserStub(home) {
  const xdg = await xdgFolders(home);
  await mkdir(path.join(xdg.XDG_DATA_HOME, "applications"), { recursive: true });
  const notes = path.join(home, "opened.txt");
  const browser = path.join(home, "browser.sh");
  await writeFile(browser, `#!/bin/sh\necho "$1" >> '${notes}'\n`, { mode: 0o755 });
  await writeFile(
    path.join(xdg.XDG_DATA_HOME, "applications", "e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  await writeFile(
    path.join(xdg.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n",
  );
  const opened = async () => (await readFile(notes, "utf8").catch(() => "")).split("\n").filter(Boolean);
  return { notes, opened };
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `check` until it returns a truthy value; errors thrown by `check` count as "not yet".
export async function waitFor(check, { timeout = 60000, interval = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
}

async function request(base, method, route, body, timeout = 60000) {
  const response = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeout),
  });
  const text = await response.text();
  const parsed = text ? JSON.parse(text) : {};
  if (!response.ok) {
    const error = parsed.value || {};
    throw new Error(`WebDriver ${method} ${route}: ${error.error || response.status} ${error.message || text}`);
  }
  return parsed.value;
}

async function processStat(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
  if (!stat) return null;
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return { pid: Number(pid), state: fields[0], parent: Number(fields[1]), start: fields[19] };
}

// Every process below `root`, read from /proc, with its start time so that a number the
// system has handed to a new process since is never signalled.
export async function descendants(root) {
  const children = new Map();
  for (const entry of await readdir("/proc").catch(() => [])) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await processStat(entry);
    if (!stat) continue;
    if (!children.has(stat.parent)) children.set(stat.parent, []);
    children.get(stat.parent).push(stat);
  }
  const found = [];
  const queue = [root];
  while (queue.length) {
    for (const child of children.get(queue.shift()) || []) {
      found.push(child);
      queue.push(child.pid);
    }
  }
  return found;
}

async function stillSame(process_) {
  const now = await processStat(process_.pid);
  return now !== null && now.start === process_.start && now.state !== "Z";
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
  } catch {
    // already gone
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Records in the app's global store that the first-run onboarding was done, as the app itself does
// when the user makes a choice there, so suites about other screens start on the home page. A store
// that already holds the key (a HOME shared between launches) keeps its value.
async function markOnboarded(dataHome) {
  const folder = path.join(dataHome, "ai.velmor.desktop");
  const file = path.join(folder, "fernwick.global.dat");
  let values = {};
  try {
    values = JSON.parse(await readFile(file, "utf8"));
  } catch {
    // No store yet.
  }
  if (values.onboarding !== undefined) return;
  values.onboarding = JSON.stringify({ onboarded: true, demoMode: false });
  await mkdir(folder, { recursive: true });
  await writeFile(file, JSON.stringify(values));
}

// The machine's only Python is the system one, which the app never runs, so the Python set-up dialog
// would open over every screen. Suites about other screens get a managed environment whose
// interpreter is the system one; a suite that asks for no Python (VELMOR_FORCE_NO_PYTHON) gets none.
async function providePython(home) {
  const bin = path.join(home, ".velmor", "python-env", "bin");
  if (existsSync(path.join(bin, "python3"))) return;
  await mkdir(bin, { recursive: true });
  await symlink("/usr/bin/python3", path.join(bin, "python3"));
}

// Starts WebKitWebDriver (which starts the app) and opens a session on window `main`. The app starts
// past the login page (VELMOR_E2E_SIGNED_IN=1) unless `signedIn` is false, and with Python unless
// `python` is false or VELMOR_FORCE_NO_PYTHON is set.
export async function startApp({ env = {}, args = [], signedIn = true, onboarded = true, python = true } = {}) {
  const build = buildDir();
  const binary = path.join(build, "bin", "Velmor");
  if (!existsSync(binary)) throw new Error(`the app is not built: ${binary}`);

  const home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-"));
  const xdg = await xdgFolders(home);
  if (onboarded) await markOnboarded(env.XDG_DATA_HOME ?? xdg.XDG_DATA_HOME);
  if (python && env.VELMOR_FORCE_NO_PYTHON !== "1") await providePython(env.HOME ?? home);

  const driverEnv = {
    ...process.env,
    HOME: home,
    ...xdg,
    VELMOR_WEBDRIVER: "1",
    VELMOR_E2E_SIGNED_IN: signedIn ? "1" : "0",
    ...env,
  };
  const { driver, port, log } = await startDriver(driverEnv).catch(async (error) => {
    await rm(home, { recursive: true, force: true }).catch(() => {});
    throw error;
  });
  const base = `http://127.0.0.1:${port}`;
  const app = new AppSession({ build, home, driver, base, log });
  try {
    const session = await request(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } },
      },
    });
    app.sessionId = session.sessionId;
  } catch (error) {
    await app.close();
    throw new Error(`${error.message}\n--- driver and app output ---\n${log()}`);
  }
  return app;
}

// Whether process `pid` holds the socket listening on loopback `port`.
async function listensOn(pid, port) {
  const hex = port.toString(16).toUpperCase().padStart(4, "0");
  const table = await readFile("/proc/net/tcp", "utf8").catch(() => "");
  const inodes = table
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[1] === `0100007F:${hex}` && fields[3] === "0A")
    .map((fields) => `socket:[${fields[9]}]`);
  if (!inodes.length) return false;
  const fds = await readdir(`/proc/${pid}/fd`).catch(() => []);
  const targets = await Promise.all(fds.map((fd) => readlink(`/proc/${pid}/fd/${fd}`).catch(() => "")));
  return targets.some((target) => inodes.includes(target));
}

// Starts WebKitWebDriver on a free port. The port is free when chosen but can be taken before the
// driver binds it, so the driver counts as started only once it is the one listening there; one that
// could not bind is replaced on another port. Resolves to { driver, port, log() }.
async function startDriver(env) {
  let lastError;
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const driver = spawn(driverBinary, [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      detached: true, // its own process group, so teardown reaches the app and its web processes
      stdio: ["ignore", "pipe", "pipe"],
    });
    let log = "";
    const keep = (chunk) => {
      log = (log + chunk.toString()).slice(-20000);
    };
    driver.stdout.on("data", keep);
    driver.stderr.on("data", keep);
    const exited = () => driver.exitCode !== null || driver.signalCode !== null;
    try {
      await waitFor(
        async () => {
          if (exited()) return true;
          return (
            (await listensOn(driver.pid, port)) &&
            (await request(`http://127.0.0.1:${port}`, "GET", "/status", undefined, 2000)).ready
          );
        },
        { timeout: 60000, what: "WebKitWebDriver" },
      );
    } catch (error) {
      if (!exited()) driver.kill("SIGKILL");
      throw new Error(`${error.message}\n--- driver output ---\n${log}`);
    }
    if (!exited()) return { driver, port, log: () => log };
    lastError = `WebKitWebDriver ended on port ${port}: ${log}`;
  }
  throw new Error(lastError);
}

export async function processName(pid) {
  return (await readFile(`/proc/${pid}/comm`, "utf8").catch(() => "")).trim();
}

class AppSession {
  constructor({ build, home, driver, base, log }) {
    this.build = build;
    this.home = home;
    this.driver = driver;
    this.base = base;
    this.log = log;
    this.sessionId = null;
  }

  // The app's own processes (not its web processes), started by the driver or by a relaunch.
  async appProcesses() {
    if (!this.driver.pid) return [];
    const tree = await descendants(this.driver.pid);
    const names = await Promise.all(tree.map((entry) => processName(entry.pid)));
    return tree.filter((_, i) => names[i] === "Velmor").map((entry) => entry.pid);
  }

  command(method, route, body) {
    return request(this.base, method, `/session/${this.sessionId}${route}`, body);
  }

  url() {
    return this.command("GET", "/url");
  }

  title() {
    return this.command("GET", "/title");
  }

  // Runs `script` (a function body; `arguments` holds `args`) in the page and returns its value.
  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  // Runs an asynchronous function body; it calls its last argument with the result.
  async executeAsync(script, args = []) {
    try {
      return await this.command("POST", "/execute/async", { script, args });
    } catch (error) {
      // WebKit answers so when the page's process (or the app) ends while the script waits, and when
      // the script fails with a plain string: which processes still run tells the two apart.
      if (!/Could not parse script result/.test(error.message)) throw error;
      throw new Error(`${error.message}\n${await this.state()}`);
    }
  }

  // The app's processes and its web processes that still run, and the end of their output.
  async state() {
    const tree = this.driver.pid ? await descendants(this.driver.pid) : [];
    const running = [];
    for (const entry of tree) {
      const name = await processName(entry.pid);
      if ((name === "Velmor" || name.startsWith("WebKit")) && (await stillSame(entry)))
        running.push(`${name} ${entry.pid}`);
    }
    const output = this.log().split("\n").slice(-40).join("\n");
    return `still running: ${running.join(", ") || "none"}\n--- the end of the driver and app output ---\n${output}`;
  }

  // Calls window.__FRAMEWORK__.core.invoke in the page: {ok: value} or {error: rejection text}.
  invoke(command, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__FRAMEWORK__.core.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: value === undefined ? null : value }),
         (error) => done({ error: typeof error === "string" ? error : String(error) }));`,
      [command, args ?? {}],
    );
  }

  waitFor(check, options) {
    return waitFor(check, options);
  }

  // Waits until window main shows a page of the app's own origin with the page API installed.
  async waitForPage() {
    // Generous: under a full parallel test run the first page load can take a while.
    await waitFor(async () => (await this.url()).startsWith("velmor-app://localhost/"), {
      timeout: 60000,
      what: "the app page",
    });
    await waitFor(() => this.execute("return document.readyState === 'complete' && !!window.__FRAMEWORK__;"), {
      timeout: 60000,
      what: "the page API",
    });
  }

  // Opens a project from the home page. The home page shows its "Open project" button in the empty
  // state and again above the recent projects, and swaps one for the other when the project list
  // arrives; a pointer click aimed at the first can land after the swap on empty space. Clicked in
  // the page, it reaches whichever button is there.
  async clickOpenProject() {
    const script = `const button = document.querySelector('[data-action="open-project"]'); button?.click(); return !!button;`;
    await waitFor(() => this.execute(script), { timeout: 60000, what: "the open-project button" });
  }

  // Reloads the page, first running `script` in it (a function body; `arguments` holds `args`), e.g.
  // to store a setting the new page reads, and waits for the new page.
  async reload(script = "", args = []) {
    await this.replacePage(`${script}\nlocation.reload();`, args, "the reloaded page");
  }

  // Runs `script`, which leaves the page (a reload or a navigation), and waits for the page that
  // replaces it: the old one stays complete, with its page API, until the new one commits, so the
  // wait is for a page without the mark left on the old one.
  async replacePage(script, args = [], what = "the next page") {
    await this.execute(`window.__replaced = true;\n${script}`, args);
    await waitFor(
      () => this.execute("return !window.__replaced && document.readyState === 'complete' && !!window.__FRAMEWORK__;"),
      {
        timeout: 60000,
        what,
      },
    );
    await this.waitForPage();
  }

  // Saves a PNG of the window in <build>/e2e-shots/ and returns its path.
  async screenshot(name) {
    const data = await this.command("GET", "/screenshot");
    const dir = path.join(this.build, "e2e-shots");
    await mkdir(dir, { recursive: true });
    const file = path.join(dir, name.endsWith(".png") ? name : `${name}.png`);
    await writeFile(file, Buffer.from(data, "base64"));
    return file;
  }

  // Asks the app to quit as the desktop would (SIGTERM, so it saves what it keeps and stops its
  // engine), ends the session, then everything the driver started, including processes that lead
  // a process group of their own and would otherwise outlive the test.
  async close() {
    const pid = this.driver.pid;
    const started = pid ? await descendants(pid) : [];
    const apps = await this.appProcesses();
    for (const app of apps) signal(app, "SIGTERM");
    const quitBy = Date.now() + 10000;
    while (Date.now() < quitBy && apps.some(alive)) await sleep(50);
    if (this.sessionId) {
      await request(this.base, "DELETE", `/session/${this.sessionId}`, undefined, 5000).catch(() => {});
      this.sessionId = null;
    }
    if (pid) {
      const known = new Map([...started, ...(await descendants(pid))].map((entry) => [entry.pid, entry]));
      const driverRuns = () => this.driver.exitCode === null && this.driver.signalCode === null;
      const live = async () => driverRuns() || (await Promise.all([...known.values()].map(stillSame))).some(Boolean);
      const signalAll = async (name) => {
        signal(-pid, name);
        for (const entry of known.values()) {
          if (!(await stillSame(entry))) continue;
          signal(-entry.pid, name); // the group it leads, if any
          signal(entry.pid, name);
        }
      };
      await signalAll("SIGTERM");
      const deadline = Date.now() + 3000;
      while (Date.now() < deadline && (await live())) await sleep(50);
      await signalAll("SIGKILL");
    }
    await rm(this.home, { recursive: true, force: true }).catch(() => {});
  }
}
