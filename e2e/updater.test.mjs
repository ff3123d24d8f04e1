// The updater in the real window against a loopback feed: a newer release is offered, its
// download reports progress to the page, and a signature that does not hold is refused.
// Only download() is called here: installing would replace the programs of the build folder.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import http from "node:http";
import { once } from "node:events";

import { startApp } from "./lib/app.mjs";

let app;
let server;
let base;

// A minisign key made for the test.
const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
const keyId = crypto.randomBytes(8);
const rawPublic = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
const keyIdText = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
const publicKeyFile = `untrusted comment: minisign public key ${keyIdText}\n${Buffer.concat([Buffer.from("Ed"), keyId, rawPublic]).toString("base64")}\n`;
const artefact = crypto.randomBytes(300 * 1024);

function minisign(data) {
  const hash = crypto.createHash("blake2b512").update(data).digest();
  const signature = crypto.sign(null, hash, privateKey);
  const comment = "timestamp:1765700000\tfile:update.tar.gz";
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey);
  return `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from("ED"), keyId, signature]).toString("base64")}\ntrusted comment: ${comment}\n${global.toString("base64")}\n`;
}

// The feed's signature is chosen per test: over the artefact, or over other bytes.
let signedBytes = artefact;

function handle(request, response) {
  if (request.url === "/latest.json") {
    return response.end(
      JSON.stringify({
        version: "9.0.0",
        notes: "Loopback release",
        pub_date: "2026-12-01T10:00:00Z",
        platforms: {
          "linux-x86_64": {
            url: `${base}/update.tar.gz`,
            signature: Buffer.from(minisign(signedBytes)).toString("base64"),
          },
        },
      }),
    );
  }
  if (request.url === "/update.tar.gz") {
    response.writeHead(200, { "Content-Length": artefact.length });
    return response.end(artefact);
  }
  response.writeHead(404).end();
}

before(async () => {
  server = http.createServer(handle);
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  base = `http://127.0.0.1:${server.address().port}`;
  app = await startApp({
    env: {
      VELMOR_UPDATER_ENDPOINTS: `${base}/latest.json`,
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

const checkAndDownload = `
  const done = arguments[arguments.length - 1];
  const events = [];
  window.__FRAMEWORK__.updater.check().then((update) =>
    update.download((event) => events.push(event)).then(
      () => done({ update: { version: update.version, currentVersion: update.currentVersion, body: update.body, date: update.date }, events }),
      (error) => done({ error: String(error), events })),
    (error) => done({ error: "check: " + String(error) }));`;

function progressTotal(events) {
  return events.filter((event) => event.event === "Progress").reduce((sum, event) => sum + event.data.chunkLength, 0);
}

test("a newer release is offered and its download reports progress to the page", async () => {
  signedBytes = artefact;
  const result = await app.executeAsync(checkAndDownload);
  assert.equal(result.error, undefined, result.error);
  assert.deepEqual(result.update, {
    version: "9.0.0",
    currentVersion: "0.1.22",
    body: "Loopback release",
    date: "2026-12-01T10:00:00Z",
  });
  const events = result.events;
  assert.deepEqual(events[0], { event: "Started", data: { contentLength: artefact.length } });
  assert.deepEqual(events.at(-1), { event: "Finished" });
  assert.equal(progressTotal(events), artefact.length);
});

test("a download whose signature does not hold is refused with a clear text", async () => {
  signedBytes = Buffer.from("other bytes");
  const result = await app.executeAsync(checkAndDownload);
  assert.equal(result.error, "The update's signature does not match the downloaded file; nothing was installed.");
  assert.deepEqual(result.events[0], { event: "Started", data: { contentLength: artefact.length } });
});
