// The HTTP and updater facilities in the real window: the page's fetch through the shell's
// client against a loopback server, and an update check against a loopback feed.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import http from "node:http";
import { once } from "node:events";

import { startApp } from "./lib/app.mjs";

let app;
let server;
let base;
// The event stream that is open now: `send(n)` writes its next event, `onClose` hears it close.
const streams = { send: null, onClose: () => {} };
// The request that never gets an answer: `onArrive` hears it come, `onClose` its connection close.
const hanging = { onArrive: () => {}, onClose: () => {} };
// Every byte value, in a pattern that a lost, doubled or shifted piece would break.
const largeBody = Buffer.alloc(12 * 1024 * 1024);
for (let i = 0; i < largeBody.length; i++) largeBody[i] = (i * 7 + (i >> 16)) & 0xff;
const checksum = (bytes) => {
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) sum = (sum * 31 + bytes[i]) >>> 0;
  return sum;
};

// A minisign key made for the test; the feed's signature is made with it over other bytes.
const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
const keyId = crypto.randomBytes(8);
const rawPublic = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
const keyIdText = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
const publicKeyFile = `untrusted comment: minisign public key ${keyIdText}\n${Buffer.concat([Buffer.from("Ed"), keyId, rawPublic]).toString("base64")}\n`;

function minisign(data) {
  const hash = crypto.createHash("blake2b512").update(data).digest();
  const signature = crypto.sign(null, hash, privateKey);
  const comment = "timestamp:1765700000\tfile:update.tar.gz";
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey);
  return `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from("ED"), keyId, signature]).toString("base64")}\ntrusted comment: ${comment}\n${global.toString("base64")}\n`;
}

function feed(version) {
  return JSON.stringify({
    version,
    notes: "Loopback release",
    pub_date: "2026-12-01T10:00:00Z",
    platforms: {
      "linux-x86_64": {
        url: `${base}/update.tar.gz`,
        signature: Buffer.from(minisign(Buffer.from("other bytes"))).toString("base64"),
      },
    },
  });
}

function handle(request, response) {
  if (request.url === "/sse") {
    response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
    response.write('data: {"n":1}\n\n');
    streams.send = (n) => response.write(`data: {"n":${n}}\n\n`);
    const onClose = streams.onClose;
    request.socket.once("close", () => onClose());
    return;
  }
  if (request.url === "/echo") {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      response.writeHead(200, { "Content-Type": "application/json", "X-Reply": "yes" });
      response.end(
        JSON.stringify({
          method: request.method,
          contentType: request.headers["content-type"] ?? null,
          custom: request.headers["x-custom"] ?? null,
          authorization: request.headers.authorization ?? null,
          body: Buffer.concat(chunks).toString("base64"),
        }),
      );
    });
    return;
  }
  if (request.url === "/hang") {
    const onClose = hanging.onClose;
    request.socket.once("close", () => onClose());
    hanging.onArrive();
    return;
  }
  if (request.url === "/bytes") {
    response.writeHead(200, { "Content-Type": "application/octet-stream" });
    return response.end(largeBody);
  }
  if (request.url === "/broken") {
    // Half the promised body, then the connection drops.
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(largeBody.length) });
    response.write(largeBody.subarray(0, largeBody.length / 2), () => request.socket.destroy());
    return;
  }
  if (request.url === "/same/latest.json") return response.end(feed("0.1.22"));
  response.writeHead(404).end();
}

before(async () => {
  server = http.createServer(handle);
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  base = `http://127.0.0.1:${server.address().port}`;
  app = await startApp({
    env: {
      VELMOR_UPDATER_ENDPOINTS: `${base}/missing/latest.json,${base}/same/latest.json`,
      VELMOR_UPDATER_PUBKEY: Buffer.from(publicKeyFile).toString("base64"),
    },
  });
  await app.waitForPage();
});

after(async () => {
  await app?.close();
  server?.closeAllConnections();
  server?.close();
});

// Opens the event stream in the page and reads its first event; the reader is kept in
// window.__httpE2E, the response only if `keepResponse`; with `watchResponse`,
// window.__httpE2E.collected turns true once the response has been collected. Without `withSignal`
// the request has no abort signal.
async function openStream({ keepResponse = true, watchResponse = false, withSignal = true } = {}) {
  const first = await app.executeAsync(
    `
    const done = arguments[arguments.length - 1];
    const state = (window.__httpE2E = { controller: new AbortController(), decoder: new TextDecoder(), received: "" });
    // Keeps the text of the body that has reached the page, read or not.
    const core = window.__FRAMEWORK__.core;
    if (!core.__bodyKept) {
      const invoke = core.invoke;
      core.__bodyKept = true;
      core.invoke = async (command, args) => {
        const piece = await invoke.call(core, command, args);
        if (command === "plugin:http|fetch_read_body" && piece && piece.data) {
          const data = piece.data;
          window.__httpE2E.received += typeof data === "string" ? atob(data) : new TextDecoder().decode(data);
        }
        return piece;
      };
    }
    const init = { headers: { Accept: "text/event-stream" } };
    if (arguments[3]) init.signal = state.controller.signal;
    window.__FRAMEWORK__.http.fetch(arguments[0], init)
      .then((response) => {
        if (arguments[1]) state.response = response;
        if (arguments[2]) {
          state.collected = false;
          state.watch = new FinalizationRegistry(() => (state.collected = true));
          state.watch.register(response, "response");
        }
        const head = { status: response.status, type: response.headers.get("content-type"), url: response.url };
        state.reader = response.body.getReader();
        return state.reader.read().then((chunk) => ({ ...head, text: state.decoder.decode(chunk.value) }));
      })
      .then(done, (error) => done({ error: String(error) }));`,
    [`${base}/sse`, keepResponse, watchResponse, withSignal],
  );
  assert.deepEqual(first, { status: 200, type: "text/event-stream", url: `${base}/sse`, text: 'data: {"n":1}\n\n' });
}

const readNext = () =>
  app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const state = window.__httpE2E;
    state.reader.read().then((chunk) => done(chunk.done ? "ended" : state.decoder.decode(chunk.value)), (error) => done(error.name + ": " + error.message));`);

test("an event stream arrives piece by piece and aborting closes the connection", async () => {
  const closed = new Promise((resolve) => (streams.onClose = resolve));
  await openStream();
  streams.send(2);
  assert.equal(await readNext(), 'data: {"n":2}\n\n');

  const aborted = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const state = window.__httpE2E;
    const pending = state.reader.read();
    state.controller.abort();
    pending.then(() => done("read went on"), (error) => done(error.name));`);
  assert.equal(aborted, "AbortError");
  await closed;
});

test("an abort fails the stream even when its next piece has already arrived", async () => {
  const closed = new Promise((resolve) => (streams.onClose = resolve));
  await openStream();
  // The stream asks the shell for its next piece as soon as one has been read; the piece that
  // answers waits in the stream until the page reads it.
  streams.send(2);
  await app.waitFor(() => app.execute(`return window.__httpE2E.received.includes('{"n":2}');`), {
    timeout: 60000,
    what: "the second piece in the page",
  });
  const aborted = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const state = window.__httpE2E;
    state.controller.abort();
    state.reader.read().then((chunk) => done("read went on: " + state.decoder.decode(chunk.value)), (error) => done(error.name));`);
  assert.equal(aborted, "AbortError");
  await closed;
});

for (const withSignal of [false, true]) {
  test(`a stream read through its reader goes on after the page lets go of its response (${withSignal ? "with" : "without"} a signal)`, async () => {
    const closed = new Promise((resolve) => (streams.onClose = resolve));
    await openStream({ keepResponse: false, watchResponse: true, withSignal });
    // Only the reader is kept. Objects that live a while are made (and let go of in bulk) until a
    // full collection has taken the response.
    await app.waitFor(
      () =>
        app.execute(`
        const state = window.__httpE2E;
        state.junk = state.junk || [];
        const chunk = [];
        for (let i = 0; i < 100000; i++) chunk.push({ i, text: "piece " + i });
        state.junk.push(chunk);
        if (state.junk.length > 20) state.junk = [];
        return state.collected;`),
      { timeout: 120000, what: "the response to be collected" },
    );
    await app.execute("window.__httpE2E.junk = null;");
    streams.send(2);
    assert.equal(await readNext(), 'data: {"n":2}\n\n');
    streams.send(3);
    assert.equal(await readNext(), 'data: {"n":3}\n\n');
    await app.execute("window.__httpE2E.reader.cancel();");
    await closed;
  });
}

test("a small answer crosses the bridge in one call, its body carried with its head", async () => {
  // The page's other requests go through the same calls meanwhile (the app's own event stream from
  // the engine is read piece by piece whenever an event or a heartbeat comes): an event stream
  // opened and read beside the small request stands for them, and only the small request's calls
  // are counted, told apart by its address and then by the id its head gives.
  const closed = new Promise((resolve) => (streams.onClose = resolve));
  const got = await app.executeAsync(
    `
    const done = arguments[arguments.length - 1];
    const [url, streamUrl] = arguments;
    const core = window.__FRAMEWORK__.core;
    const invoke = core.invoke;
    const calls = [];
    const others = [];
    let key = null;
    let rid = null;
    core.invoke = (command, args) => {
      const answer = invoke.call(core, command, args);
      if (!command.startsWith("plugin:http|")) return answer;
      if (command === "plugin:http|fetch_start" && args.url === url) {
        key = args.key;
        // Taken before the page's fetch goes on with the head, so a read that follows it is counted.
        answer.then((head) => (rid = head.rid), () => {});
        calls.push(command);
      } else if ((rid !== null && args.rid === rid) || (key !== null && args.key === key)) {
        calls.push(command);
      } else {
        others.push(command);
      }
      return answer;
    };
    const stream = window.__FRAMEWORK__.http.fetch(streamUrl)
      .then((response) => {
        const reader = response.body.getReader();
        return reader.read().then((chunk) => reader.cancel().then(() => new TextDecoder().decode(chunk.value)));
      });
    const small = window.__FRAMEWORK__.http.fetch(url, { method: "POST", body: "small" })
      .then(async (response) => ({ status: response.status, reply: response.headers.get("x-reply"), body: atob((await response.json()).body) }));
    Promise.all([small, stream])
      .then(([answer, event]) => ({ ...answer, calls, event, othersRead: others.includes("plugin:http|fetch_read_body") }))
      .then(done, (error) => done({ error: String(error) }))
      .finally(() => (core.invoke = invoke));`,
    [`${base}/echo`, `${base}/sse`],
  );
  assert.deepEqual(got, {
    status: 200,
    reply: "yes",
    body: "small",
    calls: ["plugin:http|fetch_start"],
    event: 'data: {"n":1}\n\n',
    othersRead: true,
  });
  await closed;
});

test("an abort before the head has arrived stops the request in the shell", async () => {
  const arrived = new Promise((resolve) => (hanging.onArrive = resolve));
  const closed = new Promise((resolve) => (hanging.onClose = resolve));
  await app.execute(
    `
    const controller = new AbortController();
    window.__hanging = { controller, outcome: window.__FRAMEWORK__.http.fetch(arguments[0], { signal: controller.signal }).then(() => "answered", (error) => error.name) };`,
    [`${base}/hang`],
  );
  await arrived;
  const outcome = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__hanging.controller.abort();
    window.__hanging.outcome.then(done);`);
  assert.equal(outcome, "AbortError");
  await closed;
});

test("request bodies and headers reach the server and the answer comes back whole", async () => {
  const answers = await app.executeAsync(
    `
    const done = arguments[arguments.length - 1];
    const url = arguments[0];
    const form = new FormData();
    form.append("field", "value");
    const bodies = [
      ["text", "hello"],
      ["bytes", new Uint8Array([0, 1, 255])],
      ["buffer", new Uint8Array([7, 8]).buffer],
      ["blob", new Blob(["blob text"], { type: "text/markdown" })],
      ["params", new URLSearchParams({ q: "a b" })],
      ["form", form],
      ["large", Uint8Array.from({ length: 600000 }, (_, i) => (i * 7) & 255)],
    ];
    Promise.all(bodies.map(([name, body]) =>
      window.__FRAMEWORK__.http.fetch(url, { method: "POST", body, headers: { "X-Custom": name, Authorization: "Basic dGVzdA==" } })
        .then(async (response) => ({ name, reply: response.headers.get("x-reply"), ...(await response.json()) }))))
      .then(done, (error) => done(String(error)));`,
    [`${base}/echo`],
  );
  const byName = Object.fromEntries(answers.map((answer) => [answer.name, answer]));
  const text = (name) => Buffer.from(byName[name].body, "base64").toString();
  for (const answer of answers) {
    assert.equal(answer.method, "POST");
    assert.equal(answer.reply, "yes");
    assert.equal(answer.custom, answer.name);
    assert.equal(answer.authorization, "Basic dGVzdA==");
  }
  assert.equal(text("text"), "hello");
  assert.match(byName.text.contentType, /^text\/plain/);
  assert.deepEqual([...Buffer.from(byName.bytes.body, "base64")], [0, 1, 255]);
  assert.deepEqual([...Buffer.from(byName.buffer.body, "base64")], [7, 8]);
  assert.equal(text("blob"), "blob text");
  assert.equal(byName.blob.contentType, "text/markdown");
  assert.equal(text("params"), "q=a+b");
  assert.match(byName.params.contentType, /^application\/x-www-form-urlencoded/);
  assert.match(byName.form.contentType, /^multipart\/form-data; boundary=/);
  const large = Buffer.from(byName.large.body, "base64");
  assert.equal(large.length, 600000);
  assert.ok(
    large.every((byte, i) => byte === ((i * 7) & 255)),
    "the large body arrived changed",
  );
  assert.match(text("form"), /name="field"\r\n\r\nvalue/);
});

test("a large binary body arrives whole, its pieces handed over as bytes", async () => {
  const got = await app.executeAsync(
    `
    const done = arguments[arguments.length - 1];
    const core = window.__FRAMEWORK__.core;
    const invoke = core.invoke;
    const kinds = new Set();
    core.invoke = async (command, args) => {
      const piece = await invoke.call(core, command, args);
      if (command === "plugin:http|fetch_read_body" && piece && piece.data !== undefined) {
        kinds.add(Object.prototype.toString.call(piece.data));
      }
      return piece;
    };
    const checksum = ${checksum.toString()};
    window.__FRAMEWORK__.http.fetch(arguments[0])
      .then((response) => response.arrayBuffer())
      .then((buffer) => done({ length: buffer.byteLength, sum: checksum(new Uint8Array(buffer)), kinds: [...kinds] }))
      .catch((error) => done({ error: String(error) }))
      .finally(() => (core.invoke = invoke));`,
    [`${base}/bytes`],
  );
  assert.deepEqual(got, { length: largeBody.length, sum: checksum(largeBody), kinds: ["[object Uint8Array]"] });

  // A caller of the bridge's own calls gets the same bytes, whichever of invoke and invokeForBytes it uses.
  const pieces = await app.executeAsync(
    `
    const done = arguments[arguments.length - 1];
    const core = window.__FRAMEWORK__.core;
    (async () => {
      const heads = [];
      for (const call of [core.invoke, core.invokeForBytes]) {
        const invoke = (command, args) => call("plugin:http|" + command, args);
        const rid = await invoke("fetch", { method: "GET", url: arguments[0], headers: [], body: null });
        await invoke("fetch_send", { rid });
        const piece = await invoke("fetch_read_body", { rid });
        await invoke("fetch_cancel", { rid });
        heads.push({ kind: Object.prototype.toString.call(piece.data), head: Array.from(piece.data.subarray(0, 4)) });
      }
      return heads;
    })().then(done, (error) => done({ error: String(error) }));`,
    [`${base}/bytes`],
  );
  const head = [...largeBody.subarray(0, 4)];
  assert.deepEqual(pieces, [
    { kind: "[object Uint8Array]", head },
    { kind: "[object Uint8Array]", head },
  ]);
});

test("a body that breaks off fails its reader with a TypeError", async () => {
  const got = await app.executeAsync(
    `
    const done = arguments[arguments.length - 1];
    window.__FRAMEWORK__.http.fetch(arguments[0]).then(async (response) => {
      const reader = response.body.getReader();
      let length = 0;
      for (;;) {
        const { done: ended, value } = await reader.read();
        if (ended) return { ended: true, length };
        length += value.byteLength;
      }
    }).then(done, (error) => done({ error: error.name }));`,
    [`${base}/broken`],
  );
  assert.deepEqual(got, { error: "TypeError" });
});

test("addresses outside the granted scopes are refused", async () => {
  const refusals = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const urls = ["file:///etc/passwd", "ftp://127.0.0.1/x"];
    Promise.all(urls.map((url) => window.__FRAMEWORK__.http.fetch(url).then(() => "fetched", (error) => error.name + ": " + error.message)))
      .then(done);`);
  assert.deepEqual(refusals, [
    "TypeError: url not allowed on the configured scope: file:///etc/passwd",
    "TypeError: url not allowed on the configured scope: ftp://127.0.0.1/x",
  ]);
});

test("reloading the page closes the streams it left open", async () => {
  const closed = new Promise((resolve) => (streams.onClose = resolve));
  const opened = await app.executeAsync(
    `
    const done = arguments[arguments.length - 1];
    window.__FRAMEWORK__.http.fetch(arguments[0]).then((response) => {
      window.__keptStream = response.body.getReader();
      return window.__keptStream.read();
    }).then(() => done("open"), (error) => done(String(error)));`,
    [`${base}/sse`],
  );
  assert.equal(opened, "open");
  await app.execute("location.reload();");
  await closed;
  await app.waitForPage();
});

test("the updater finds no update in a feed of the running version", async () => {
  const found = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__FRAMEWORK__.updater.check().then(done, (error) => done({ error: String(error) }));`);
  assert.equal(found, null);
});
