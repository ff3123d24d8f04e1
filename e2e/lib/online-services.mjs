// Starts the local stand-in of the product's online services (tools/online-services) for a test:
// a free loopback port, a temporary data folder, and the environment that points the app at it.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

import { buildDir, waitFor } from "./app.mjs";

const envNames = [
  "VELMOR_ONLINE_SERVICES_URL",
  "VELMOR_PYTHON_INSTALL_MIRROR",
  "VELMOR_PYTHON_INDEX_URL",
  "VELMOR_UPDATER_ENDPOINTS",
];

/**
 * Options map to the program's own: modelService (an OpenAI-compatible base ending in /v1, e.g. the
 * engine's `fernwick-cli model-service`), speechText, speechTidied, speechKey, wechatAccessToken,
 * pythonBuilds, pythonPackages, updateFeed; `args` adds raw arguments.
 *
 * Resolves to { url, env, dataDir, log(), smsCode(phone), approveWechat(scene, openid), pendingWechatScenes(),
 * stop() }. `env` holds the VELMOR_* lines the program printed, ready for startApp({ env }).
 */
export async function startOnlineServices(options = {}) {
  const binary = path.join(buildDir(), "tools", "velmor-online-services");
  if (!existsSync(binary)) throw new Error(`${binary} is missing; build the velmor-online-services target`);
  const dataDir = await mkdtemp(path.join(os.tmpdir(), "velmor-online-services-"));
  const flags = {
    "--model-service": options.modelService,
    "--speech-text": options.speechText,
    "--speech-tidied": options.speechTidied,
    "--speech-key": options.speechKey,
    "--wechat-access-token": options.wechatAccessToken,
    "--python-builds": options.pythonBuilds,
    "--python-packages": options.pythonPackages,
    "--update-feed": options.updateFeed,
  };
  const args = ["--data", dataDir, "--port", "0"];
  for (const [flag, value] of Object.entries(flags)) if (value !== undefined) args.push(flag, String(value));
  args.push(...(options.args ?? []));

  const child = spawn(binary, args, { stdio: ["ignore", "pipe", "pipe"] });
  const logLines = [];
  const env = {};
  let exited = null;
  const exitPromise = new Promise((resolve) =>
    child.once("exit", (code, signal) => resolve((exited = { code, signal }))),
  );
  readline.createInterface({ input: child.stderr }).on("line", (line) => logLines.push(line));
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const equals = line.indexOf("=");
    if (equals > 0 && envNames.includes(line.slice(0, equals))) env[line.slice(0, equals)] = line.slice(equals + 1);
  });

  const stop = async () => {
    if (!exited) {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exitPromise;
      clearTimeout(timer);
    }
    await rm(dataDir, { recursive: true, force: true });
  };

  try {
    await waitFor(
      () => {
        if (exited) throw new Error(`it exited (${exited.code ?? exited.signal}): ${logLines.join("\n")}`);
        return envNames.every((name) => env[name]);
      },
      { timeout: 60000, what: "velmor-online-services to print its address" },
    );
  } catch (error) {
    await stop();
    throw error;
  }

  const url = env.VELMOR_ONLINE_SERVICES_URL;
  const handedOut = new Set();

  return {
    url,
    env: { ...env },
    dataDir,
    log: () => logLines.join("\n"),
    /** The newest SMS code logged for `phone` that was not handed out before; waits for it. */
    smsCode: (phone, { timeout = 10000 } = {}) =>
      waitFor(
        () => {
          const pattern = new RegExp(`sms code for ${phone} \\((\\w+)\\): (\\d{6})$`);
          for (let i = logLines.length - 1; i >= 0; i--) {
            const match = pattern.exec(logLines[i]);
            if (match && !handedOut.has(i)) {
              handedOut.add(i);
              return match[2];
            }
          }
          return null;
        },
        { timeout, what: `an SMS code for ${phone}` },
      ),
    /** Scenes of QR logins waiting to be approved, newest first. */
    pendingWechatScenes: async () => (await (await fetch(`${url}/wechat-api/api/wechat/pending`)).json()).scenes,
    /** Approves a QR login as the phone would; without `scene`, the newest waiting one (waits for it). */
    approveWechat: async (scene, openid) => {
      const target =
        scene ??
        (await waitFor(async () => (await (await fetch(`${url}/wechat-api/api/wechat/pending`)).json()).scenes[0], {
          what: "a waiting WeChat login",
        }));
      const response = await fetch(`${url}/wechat-api/approve`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(openid ? { scene: target, openid } : { scene: target }),
      });
      const answer = await response.json();
      if (!response.ok) throw new Error(`approving the WeChat login failed: ${answer.message}`);
      return answer.openid;
    },
    stop,
  };
}
