// Engine benchmarks over loopback HTTP against the real `fernwick-cli`, with its scripted model
// service as the provider (one short answer per prompt):
//   prompts  N   N prompts one after another in one session: median turn of the first and last
//                hundred, the engine's resident memory at the end, failed requests
//   ignored  N   a git project whose ignored build/ folder holds N files: listing that folder
//   open     N   a session of N prompts (2N messages) built with scripts/build-long-session.mjs, then
//                opened (newest 200 and in full, medians of 3)
//   biglist  N   a session of N stored prompts of 50 KB each (no answers), listed in full (medians of 5)
//   sessions N   N sessions created at once: the time each creation took, median and slowest
// Usage: node scripts/bench-engine-session.mjs [build-dir] [prompts N] [ignored N] [open N] [biglist N] [sessions N]
import { spawn, execFileSync } from "node:child_process";
import http from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { buildLongSession } from "./build-long-session.mjs";

const args = process.argv.slice(2);
const build = args[0] && !/^(prompts|ignored|open|biglist|sessions)$/.test(args[0]) ? args.shift() : "build";
const binary = path.resolve(build, "bin", "fernwick-cli");
const wanted = {};
for (let i = 0; i < args.length; i += 2) wanted[args[i]] = Number(args[i + 1]);
if (Object.keys(wanted).length === 0)
  Object.assign(wanted, { prompts: 1000, ignored: 20000, open: 5000, biglist: 1000, sessions: 40 });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
// CPU time the process has used (user and system), in milliseconds: a figure a busy machine does not inflate.
const cpuMs = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 10;
};
const mean = (values) => values.reduce((a, b) => a + b, 0) / Math.max(1, values.length);
const rssMb = (pid) => {
  const line = readFileSync(`/proc/${pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith("VmRSS:"));
  return Number(line.replace(/\D+/g, "")) / 1024;
};

function announced(child, pattern) {
  return new Promise((resolve, reject) => {
    let output = "";
    const timer = setTimeout(() => reject(new Error(`no port announced: ${output}`)), 30000);
    const take = (chunk) => {
      output += chunk.toString();
      const port = pattern.exec(output)?.[1];
      if (port) {
        clearTimeout(timer);
        resolve(Number(port));
      }
    };
    child.stdout.on("data", take);
    child.stderr.on("data", take);
    child.once("exit", () => reject(new Error(`exited: ${output}`)));
  });
}

async function startEngine(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_STATE_HOME: path.join(home, ".local/state"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
  };
  const script = path.join(home, "replies.json");
  writeFileSync(script, JSON.stringify({ replies: [{ content: "A short answer.", chunk: 64, repeat: 1e9 }] }));
  const model = spawn(binary, ["model-service", "--port", "0", "--script", script], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const modelPort = await announced(model, /model service listening on http:\/\/127\.0\.0\.1:(\d+)/);
  const config = {
    model: "scripted/test",
    provider: {
      scripted: {
        name: "Scripted",
        npm: "@ai-sdk/openai-compatible",
        options: { baseURL: `http://127.0.0.1:${modelPort}/v1` },
        models: { test: { name: "Test model" } },
      },
    },
  };
  mkdirSync(path.join(home, ".config", "velmor"), { recursive: true });
  writeFileSync(path.join(home, ".config", "velmor", "fernwick.json"), JSON.stringify(config));
  const engine = spawn(binary, ["serve", "--hostname", "127.0.0.1", "--port", "0", "--insecure-no-password"], {
    env,
    cwd: home,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const port = await announced(engine, /fernwick server listening on http:\/\/127\.0\.0\.1:(\d+)/);
  const stop = async () => {
    for (const child of [engine, model]) if (child.exitCode === null) child.kill("SIGTERM");
    await sleep(200);
  };
  return { base: `http://127.0.0.1:${port}`, pid: engine.pid, stop };
}

function client(base, directory) {
  return async (method, route, body) => {
    const response = await fetch(`${base}${route}`, {
      method,
      headers: { "x-fernwick-directory": directory, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text.slice(0, 300)}`);
    return { text, json: () => JSON.parse(text) };
  };
}

function project(home) {
  const dir = path.join(home, "project");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, "README.md"), "# Bench\n");
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: dir });
  execFileSync("git", ["-c", "user.email=b@b", "-c", "user.name=b", "add", "-A"], { cwd: dir });
  execFileSync("git", ["-c", "user.email=b@b", "-c", "user.name=b", "commit", "-q", "-m", "init"], { cwd: dir });
  return dir;
}

async function withEngine(work) {
  const home = mkdtempSync(path.join(tmpdir(), "fernwick-bench-"));
  const engine = await startEngine(home);
  try {
    return await work(engine, home);
  } finally {
    await engine.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function prompts(count) {
  await withEngine(async (engine, home) => {
    const dir = project(home);
    const call = client(engine.base, dir);
    const session = (await call("POST", "/session", {})).json();
    const times = [];
    const cpu = [];
    let failures = 0;
    for (let i = 1; i <= count; i++) {
      const start = performance.now();
      const used = cpuMs(engine.pid);
      try {
        await call("POST", `/session/${session.id}/message`, {
          parts: [{ type: "text", text: `Prompt number ${i}: say something short.` }],
        });
      } catch (error) {
        failures++;
        if (failures <= 3) console.error(`prompt ${i}: ${error.message}`);
      }
      times.push(performance.now() - start);
      cpu.push(cpuMs(engine.pid) - used);
      if (i % 100 === 0)
        console.log(`  ${i} prompts: last turn ${times.at(-1).toFixed(1)} ms, rss ${rssMb(engine.pid).toFixed(1)} MB`);
    }
    const first = median(times.slice(0, 100));
    const last = median(times.slice(-100));
    console.log(
      `prompts ${count}: median turn first 100 ${first.toFixed(1)} ms, last 100 ${last.toFixed(1)} ms (${(last / first).toFixed(2)}x), ` +
        `engine CPU time per turn (mean) first 100 ${mean(cpu.slice(0, 100)).toFixed(1)} ms, last 100 ${mean(cpu.slice(-100)).toFixed(1)} ms, ` +
        `rss at end ${rssMb(engine.pid).toFixed(1)} MB, failed ${failures}`,
    );
  });
}

async function ignored(count) {
  await withEngine(async (engine, home) => {
    const dir = project(home);
    writeFileSync(path.join(dir, ".gitignore"), "build/\n");
    mkdirSync(path.join(dir, "build"));
    for (let i = 0; i < count; i++)
      writeFileSync(path.join(dir, "build", `object-${String(i).padStart(6, "0")}.o`), "");
    const call = client(engine.base, dir);
    const times = [];
    for (let run = 0; run < 5; run++) {
      const start = performance.now();
      const listed = (await call("GET", `/file?path=build`)).json();
      times.push(performance.now() - start);
      if (listed.length !== count) throw new Error(`listed ${listed.length} of ${count}`);
    }
    console.log(
      `ignored folder of ${count} files: listing median ${median(times).toFixed(1)} ms (runs ${times.map((t) => t.toFixed(0)).join(", ")})`,
    );
  });
}

async function open(count) {
  await withEngine(async (engine, home) => {
    const dir = project(home);
    const call = client(engine.base, dir);
    const built = await buildLongSession({
      url: engine.base,
      directory: dir,
      count,
      progress: (done, total) => console.log(`  ${done} of ${total} prompts, rss ${rssMb(engine.pid).toFixed(1)} MB`),
    });
    const session = built.sessionID;
    const newestTimes = [];
    const allTimes = [];
    let newest = [];
    let all;
    for (let run = 0; run < 3; run++) {
      let t = performance.now();
      newest = (await call("GET", `/session/${session}/message?limit=200`)).json();
      newestTimes.push(performance.now() - t);
      t = performance.now();
      all = await call("GET", `/session/${session}/message`);
      allTimes.push(performance.now() - t);
    }
    console.log(
      `session of ${count} prompts: built in ${built.seconds.toFixed(1)} s (failed ${built.failed}); newest ${newest.length} messages ` +
        `median ${median(newestTimes).toFixed(1)} ms; all ${all.json().length} messages (${(all.text.length / 1e6).toFixed(1)} MB) ` +
        `median ${median(allTimes).toFixed(1)} ms; rss ${rssMb(engine.pid).toFixed(1)} MB`,
    );
  });
}

// Reads a GET answer's bytes with Node's plain HTTP client (Node's fetch takes a long answer in
// several times slower: 2.5-11 s for 51.6 MB where curl takes 0.6 s).
function readAll(base, route, directory) {
  return new Promise((resolve, reject) => {
    http
      .get(`${base}${route}`, { headers: { "x-fernwick-directory": directory } }, (response) => {
        const pieces = [];
        let first = 0;
        response.on("data", (piece) => {
          if (!first) first = performance.now();
          pieces.push(piece);
        });
        response.on("end", () => resolve({ status: response.statusCode, body: Buffer.concat(pieces), first }));
        response.on("error", reject);
      })
      .on("error", reject);
  });
}

async function biglist(count) {
  await withEngine(async (engine, home) => {
    const dir = project(home);
    const call = client(engine.base, dir);
    const session = (await call("POST", "/session", {})).json();
    const text = "x".repeat(50 * 1024);
    for (let i = 1; i <= count; i++)
      await call("POST", `/session/${session.id}/message`, {
        noReply: true,
        parts: [{ type: "text", text: `${i} ${text}` }],
      });
    const route = `/session/${session.id}/message`;
    // curl takes the answer as fast as it comes, so its time is the engine's.
    const curlTimes = [];
    for (let run = 0; run < 5; run++) {
      const out = execFileSync("curl", [
        "-s",
        "-o",
        "/dev/null",
        "-H",
        `x-fernwick-directory: ${dir}`,
        "-w",
        "%{time_total}",
        `${engine.base}${route}`,
      ]);
      curlTimes.push(Number(out.toString()) * 1000);
    }
    const times = [];
    const firsts = [];
    const cpu = [];
    let bytes = 0;
    for (let run = 0; run < 5; run++) {
      const t = performance.now();
      const c = cpuMs(engine.pid);
      const all = await readAll(engine.base, route, dir);
      times.push(performance.now() - t);
      firsts.push(all.first - t);
      cpu.push(cpuMs(engine.pid) - c);
      if (all.status !== 200) throw new Error(`listing: ${all.status}`);
      bytes = all.body.length;
      if (JSON.parse(all.body.toString()).length !== count) throw new Error("listing: not every message");
    }
    const page = performance.now();
    const newest = await readAll(engine.base, `${route}?limit=10`, dir);
    const pageMs = performance.now() - page;
    console.log(
      `session of ${count} parts of 50 KB: full listing (${(bytes / 1e6).toFixed(1)} MB) by curl median ${median(curlTimes).toFixed(0)} ms ` +
        `(runs ${curlTimes.map((t) => t.toFixed(0)).join(", ")}); read by Node median ${median(times).toFixed(0)} ms ` +
        `(runs ${times.map((t) => t.toFixed(0)).join(", ")}), first bytes after median ${median(firsts).toFixed(0)} ms, ` +
        `engine CPU time median ${median(cpu).toFixed(0)} ms; newest 10 (${(newest.body.length / 1e6).toFixed(1)} MB) ${pageMs.toFixed(0)} ms`,
    );
  });
}

async function sessions(count) {
  await withEngine(async (engine, home) => {
    const dir = project(home);
    const call = client(engine.base, dir);
    await call("POST", "/session", {}); // the project is recorded by the first one
    const alone = [];
    for (let i = 0; i < 20; i++) {
      const t = performance.now();
      await call("POST", "/session", {});
      alone.push(performance.now() - t);
    }
    const rounds = [];
    for (let round = 0; round < 3; round++) {
      const times = await Promise.all(
        Array.from({ length: count }, async () => {
          const t = performance.now();
          await call("POST", "/session", {});
          return performance.now() - t;
        }),
      );
      rounds.push(times);
    }
    const all = rounds.flat();
    console.log(
      `a session created alone: median ${median(alone).toFixed(1)} ms; ${count} created at once (3 rounds): median ${median(all).toFixed(1)} ms, slowest ${Math.max(...all).toFixed(1)} ms ` +
        `(medians per round ${rounds.map((r) => median(r).toFixed(1)).join(", ")} ms)`,
    );
  });
}

if (wanted.prompts) await prompts(wanted.prompts);
if (wanted.ignored) await ignored(wanted.ignored);
if (wanted.open) await open(wanted.open);
if (wanted.biglist) await biglist(wanted.biglist);
if (wanted.sessions) await sessions(wanted.sessions);
