// Builds a long session through a running engine: `count` prompts sent one after another to one
// session, each answered by the engine's default model, so the session holds 2 × count messages.
// The engine stores and answers them as it does in use; nothing is written to its database behind
// its back. The default model must answer every prompt: a scripted model service does it quickly,
// e.g. startScriptedModel(home, [{ content: "A short answer.", repeat: 1e9 }]) from e2e/lib/engine.mjs
// before the app (or the engine) starts, or `fernwick-cli model-service --script` as in
// scripts/bench-engine-session.mjs. 5,000 prompts (10,000 messages) take 20-35 min on a busy
// machine, a turn growing from about 0.1 to 0.5 s as the history the model is sent grows; the engine
// stays under 100 MB. Read such a session's newest messages with `?limit=`: the whole listing is
// sent in chunks and is bounded by its bytes.
//
// Usage: node scripts/build-long-session.mjs <engine-url> <project-folder> <prompts> [--password P] [--session ID]
//   --password  the engine's password (user "fernwick"), when it asks for one
//   --session   add the prompts to this session instead of a new one
// Progress goes to standard error; the last line of standard output is JSON:
//   {"sessionID": "...", "messages": 10000, "failed": 0, "seconds": 412.3}
// As a module: import { buildLongSession } from "./build-long-session.mjs".
import path from "node:path";
import { fileURLToPath } from "node:url";

/**
 * Sends `count` prompts to `session` (a new one when not given) of the engine at `url` for the folder
 * `directory`. `headers` adds request headers (an Authorization). `progress(done, count)` is called
 * every `every` prompts. Resolves to { sessionID, messages, failed, seconds }; gives up after ten
 * failed prompts in a row.
 */
export async function buildLongSession({ url, directory, count, session, headers = {}, progress, every = 500 }) {
  const call = async (method, route, body) => {
    const response = await fetch(`${url}${route}`, {
      method,
      headers: {
        // The header carries only printable ASCII; other folder names travel percent-encoded.
        "x-fernwick-directory": /^[\x20-\x7e]*$/.test(directory) ? directory : encodeURIComponent(directory),
        "Content-Type": "application/json",
        ...headers,
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text.slice(0, 300)}`);
    return text ? JSON.parse(text) : undefined;
  };
  const sessionID = session ?? (await call("POST", "/session", { title: `A long session of ${count} prompts` })).id;
  const start = performance.now();
  let failed = 0;
  let inARow = 0;
  for (let i = 1; i <= count; i++) {
    try {
      await call("POST", `/session/${sessionID}/message`, {
        parts: [{ type: "text", text: `Prompt ${i} of ${count}: say something short.` }],
      });
      inARow = 0;
    } catch (error) {
      failed++;
      if (++inARow >= 10) throw new Error(`ten prompts in a row failed, the last at ${i}: ${error.message}`);
    }
    if (progress && (i % every === 0 || i === count)) progress(i, count);
  }
  const seconds = (performance.now() - start) / 1000;
  const messages = (await call("GET", `/session/${sessionID}/message`)).length;
  return { sessionID, messages, failed, seconds };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const option = (name) => {
    const at = args.indexOf(name);
    if (at < 0) return undefined;
    const [, value] = args.splice(at, 2);
    return value;
  };
  const password = option("--password");
  const session = option("--session");
  const [url, directory, countText] = args;
  const count = Number(countText);
  if (!url || !directory || !Number.isInteger(count) || count < 1) {
    console.error(
      "Usage: node scripts/build-long-session.mjs <engine-url> <project-folder> <prompts> [--password P] [--session ID]",
    );
    process.exit(2);
  }
  const headers = password ? { Authorization: `Basic ${Buffer.from(`fernwick:${password}`).toString("base64")}` } : {};
  const started = performance.now();
  const built = await buildLongSession({
    url: url.replace(/\/$/, ""),
    directory: path.resolve(directory),
    count,
    session,
    headers,
    progress: (done, total) =>
      console.error(`${done} of ${total} prompts after ${((performance.now() - started) / 1000).toFixed(0)} s`),
  });
  console.log(JSON.stringify(built));
}
