// Document previews in the real window against the engine stand-in: a real spreadsheet, Word
// document and presentation, written here, open as file tabs from the file tree and are shown in
// their sandboxed frames (spreadsheet parsed in a module worker from the app's scheme, slides
// unzipped by zip.js workers), a PDF in WebKit's viewer in a frame of its own origin; a selection in the Word document offers the rewrite button; an
// empty diagram opens in a local stand-in of the diagram editor, whose save is refused and said so.
// Each is drawn in light and dark. The project folder has a non-ASCII name.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import JSZip from "jszip";
import XLSX from "xlsx";

import { buildDir, startApp, xdgFolders } from "./lib/app.mjs";
import { driver, elementKey, reloadInScheme } from "./lib/driver.mjs";
import { readyEngine } from "./lib/engine.mjs";

let home;
let project;
let app;
let editorServer;
let editorOrigin;

const { present, textOf, element, click, shot: settledScreenshot } = driver(() => app);

/** Runs `body` inside the frame found by `selector` and comes back to the page. */
async function inFrame(selector, body, args = []) {
  const id = await element(selector);
  await app.command("POST", "/frame", { id: { [elementKey]: id } });
  try {
    return await app.execute(body, args);
  } finally {
    await app.command("POST", "/frame/parent", {});
  }
}

async function waitInFrame(selector, body, what) {
  let value;
  await shotOnFailure(what, () =>
    app.waitFor(
      async () => {
        try {
          value = await inFrame(selector, body);
          return !!value;
        } catch {
          return false;
        }
      },
      { timeout: 60000, what },
    ),
  );
  return value;
}

async function shotOnFailure(what, run) {
  try {
    return await run();
  } catch (error) {
    await app.screenshot(`previews-failed-${what.replace(/[^a-z0-9]+/gi, "-")}`).catch(() => {});
    const html = await app
      .execute(
        "return [...document.querySelectorAll('[data-slot=sortable-tab]')].map((t) => t.dataset.tab + (t.querySelector('[aria-selected=true]') ? '*' : '')).join(',') + ' | ' + (document.querySelector('[data-component=\\'file-tab-body\\']')?.outerHTML.slice(0, 2000) ?? 'no tab body');",
      )
      .catch(() => "");
    throw new Error(`${error.message}\n${html}`);
  }
}

// Plain files that, opened one after another, run the tab strip past its width.
const stripNotes = [
  "chapter-one-notes.md",
  "chapter-two-notes.md",
  "chapter-three-notes.md",
  "chapter-four-notes.md",
  "chapter-five-notes.md",
  "chapter-six-notes.md",
];

const frameOf = (kind) => `[data-component="document-preview"][data-kind="${kind}"] iframe`;

async function openFile(name) {
  const row = `[data-slot="file-tree-row"][data-path="${name}"]`;
  await click(row);
  await shotOnFailure(`tab ${name}`, () =>
    app.waitFor(() => present(`[data-component="file-tab-body"][data-path="${name}"]`), { what: `the tab of ${name}` }),
  );
}

// --- the documents ------------------------------------------------------------------------------

function spreadsheet() {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(
    book,
    XLSX.utils.aoa_to_sheet([
      ["地区", "收入", "增长"],
      ["华东", 1280, "12%"],
      ["华北", 960, "8%"],
      ["<script>x</script>", 1, "R&D"],
    ]),
    "季度",
  );
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([["Note"], ["Second sheet"]]), "Notes");
  return XLSX.write(book, { type: "buffer", bookType: "xlsx" });
}

const WORD_NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';

async function wordDocument(paragraphs) {
  const zip = new JSZip();
  zip.file(
    "[Content_Types].xml",
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  );
  zip.file(
    "_rels/.rels",
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
  );
  zip.file(
    "word/_rels/document.xml.rels",
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"></Relationships>',
  );
  const runs = paragraphs
    .map(
      ([text, bold]) =>
        `<w:p><w:r>${bold ? "<w:rPr><w:b/></w:rPr>" : ""}<w:t xml:space="preserve">${text}</w:t></w:r></w:p>`,
    )
    .join("");
  const table =
    "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>项目</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>状态</w:t></w:r></w:p></w:tc></w:tr>" +
    "<w:tr><w:tc><w:p><w:r><w:t>预览</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>完成</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  zip.file(
    "word/document.xml",
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ${WORD_NS}><w:body>${runs}${table}<w:sectPr/></w:body></w:document>`,
  );
  return zip.generateAsync({ type: "nodebuffer", compression: "DEFLATE" });
}

async function presentation() {
  const zip = new JSZip();
  zip.file(
    "[Content_Types].xml",
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
  );
  const slide = (...texts) =>
    `<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree>${texts
      .map((text) => `<p:sp><p:txBody><a:p><a:r><a:t>${text}</a:t></a:r></a:p></p:txBody></p:sp>`)
      .join("")}</p:spTree></p:cSld></p:sld>`;
  const slides = [slide("Quarterly review", "R&amp;D spending up 12%", "Hiring on track"), slide("Only a title")];
  for (let n = 3; n <= 10; n++) slides.push(slide(`Slide ${n}`, `Point of slide ${n}`));
  slides.forEach((xml, index) => zip.file(`ppt/slides/slide${index + 1}.xml`, xml));
  return zip.generateAsync({ type: "nodebuffer", compression: "DEFLATE" });
}

// A one-page PDF with one line of text.
function tinyPdf(text) {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    null,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  const stream = `BT /F1 24 Tf 40 70 Td (${text}) Tj ET`;
  objects[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

// A stand-in of the diagram editor page: it speaks the editor's JSON messages with its parent.
const editorPage = `<!doctype html><html><head><meta charset="utf-8"><title>editor</title></head><body style="font:14px sans-serif">
<div id="state">waiting</div><pre id="loaded"></pre>
<script>
  window.received = [];
  window.addEventListener("message", function (event) {
    if (event.source !== parent) return;
    window.received.push({ data: event.data, origin: event.origin });
    document.getElementById("state").textContent = "loaded";
    document.getElementById("loaded").textContent = JSON.parse(event.data).xml;
  });
  window.saveDiagram = function (xml) { parent.postMessage(JSON.stringify({ event: "save", xml: xml }), "*"); };
  parent.postMessage(JSON.stringify({ event: "init" }), "*");
</script></body></html>`;

before(async () => {
  editorServer = createServer((request, response) => {
    if (request.url?.startsWith("/drawio/")) {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(editorPage);
      return;
    }
    response.writeHead(404, { "Content-Type": "application/json" });
    response.end("{}");
  });
  await new Promise((resolve) => editorServer.listen(0, "127.0.0.1", resolve));
  editorOrigin = `http://127.0.0.1:${editorServer.address().port}`;

  home = await mkdtemp(path.join(os.tmpdir(), "velmor-e2e-previews-"));
  project = path.join(home, "projects", "知舟Demo");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "sales.xlsx"), spreadsheet());
  await writeFile(
    path.join(project, "plan.docx"),
    await wordDocument([
      ["项目计划 Project plan", true],
      ["The preview follows this document on disk."],
      ["第二段：文字可以选择。"],
    ]),
  );
  await writeFile(path.join(project, "deck.pptx"), await presentation());
  await writeFile(path.join(project, "flow.drawio"), "");
  await writeFile(path.join(project, "paper.pdf"), tinyPdf("Hello PDF preview"));
  for (const name of stripNotes) await writeFile(path.join(project, name), `${name}\n`);
  const xdg = await xdgFolders(home);
  app = await startApp({
    env: { HOME: home, ...xdg, VELMOR_DIALOG_PICK: project, VELMOR_ONLINE_SERVICES_URL: editorOrigin },
  });
  await app.waitForPage();
  await readyEngine(app);
  await app.waitFor(() => present('[data-action="open-project"]'), { timeout: 60000, what: "the home page" });
  await app.clickOpenProject();
  await app.waitFor(async () => (await present(".safety-confirm")) || (await app.url()).includes("/session"), {
    what: "the safety notice or the session route",
  });
  if (await present(".safety-confirm")) await click(".safety-confirm");
  const encoded = Buffer.from(project, "utf8").toString("base64url");
  await app.waitFor(async () => (await app.url()).includes(`/${encoded}/session`), {
    what: "the session route of the project",
  });
  await app.waitFor(() => present('[data-slot="file-tree-row"][data-path="sales.xlsx"]'), {
    timeout: 60000,
    what: "the file tree",
  });
});

after(async () => {
  await app?.close();
  editorServer?.close();
  await rm(home, { recursive: true, force: true });
});

test("a spreadsheet opens in its frame with one button per sheet", async () => {
  await openFile("sales.xlsx");
  const table = await waitInFrame(
    frameOf("spreadsheet"),
    "return document.querySelector('table')?.innerText ?? '';",
    "the sheet's table",
  );
  assert.match(table, /华东\s+1280\s+12%/);
  assert.match(table, /<script>x<\/script>/, "cell text stays text");
  const buttons = await app.execute(
    `return [...document.querySelectorAll('[data-kind="spreadsheet"] [data-slot="sheet"]')].map((b) => b.textContent + (b.hasAttribute('data-selected') ? '*' : ''));`,
  );
  assert.deepEqual(buttons, ["季度*", "Notes"]);
  const sandbox = await app.execute(`return document.querySelector(arguments[0]).getAttribute('sandbox');`, [
    frameOf("spreadsheet"),
  ]);
  assert.equal(sandbox, "allow-scripts");
  // The frame's document has an opaque origin: the page cannot reach into it.
  assert.equal(
    await app.execute(
      `try { return !!document.querySelector(arguments[0]).contentDocument; } catch { return false; }`,
      [frameOf("spreadsheet")],
    ),
    false,
  );
  await settledScreenshot("previews-spreadsheet-light");

  const second = '[data-kind="spreadsheet"] [data-slot="sheet"]:not([data-selected])';
  const atPoint = await app.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
    const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return [JSON.stringify(r), e?.outerHTML.slice(0, 300)];`,
    [second],
  );
  if (!atPoint[1]?.includes('data-slot="sheet"')) console.log("over the sheet button:", atPoint[1]);
  await click(second);
  await waitInFrame(frameOf("spreadsheet"), "return /Second sheet/.test(document.body.innerText);", "the second sheet");
});

test("a Word document renders, offers its selection to the prompt, and follows the file on disk", async () => {
  await openFile("plan.docx");
  const text = await waitInFrame(frameOf("word"), "return document.body.innerText;", "the document's text");
  assert.match(text, /项目计划 Project plan/);
  assert.match(text, /第二段：文字可以选择。/);
  assert.ok(!(await present('[data-kind="word"] [data-slot="status"]')), "no loading line after the first rendering");
  await settledScreenshot("previews-word-light");

  // A selection in the frame posts its text to the page, which places the rewrite button under it.
  await inFrame(
    frameOf("word"),
    `const p = [...document.querySelectorAll('p')].find((e) => e.textContent.includes('第二段'));
     const range = document.createRange(); range.selectNodeContents(p);
     const selection = getSelection(); selection.removeAllRanges(); selection.addRange(range);
     document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));`,
  );
  await app.waitFor(() => present('[data-kind="word"] [data-slot="rewrite"]'), { what: "the rewrite button" });
  const placed = await app.execute(
    `const b = document.querySelector('[data-kind="word"] [data-slot="rewrite"]').getBoundingClientRect();
    const f = document.querySelector(arguments[0]).getBoundingClientRect(); return { top: b.top, left: b.left, frameTop: f.top, height: innerHeight };`,
    [frameOf("word")],
  );
  assert.ok(
    placed.top > placed.frameTop && placed.top <= placed.height - 44,
    `button placed under the selection: ${JSON.stringify(placed)}`,
  );
  await settledScreenshot("previews-word-selection-light");
  await click('[data-kind="word"] [data-slot="rewrite"]');
  await app.waitFor(async () => !(await present('[data-kind="word"] [data-slot="rewrite"]')), {
    what: "the button hidden after the click",
  });

  // Changing the file on disk re-renders the preview at the next poll.
  await writeFile(
    path.join(project, "plan.docx"),
    await wordDocument([["Revised plan", true], ["Written after the preview opened."]]),
  );
  await waitInFrame(
    frameOf("word"),
    "return /Revised plan/.test(document.body.innerText);",
    "the re-rendered document",
  );
});

test("a presentation lists its slides in order with decoded text", async () => {
  await openFile("deck.pptx");
  const text = await waitInFrame(frameOf("presentation"), "return document.body.innerText;", "the slides");
  assert.match(text, /10 slides/);
  assert.match(text, /R&D spending up 12%/);
  assert.match(text, /\(empty slide\)/);
  const order = [...text.matchAll(/Slide (\d+)/g)].map((match) => Number(match[1]));
  assert.deepEqual(order, [3, 4, 5, 6, 7, 8, 9, 10]);
  await settledScreenshot("previews-presentation-light");
});

/** Runs `body` in the PDF frame, or with `viewer` in WebKit's viewer inside it, and comes back to the page. */
async function inPdfFrame(body, { viewer = false, async = false } = {}) {
  const id = await element(frameOf("pdf"));
  await app.command("POST", "/frame", { id: { [elementKey]: id } });
  try {
    if (viewer) await app.command("POST", "/frame", { id: 0 });
    return async ? await app.executeAsync(body) : await app.execute(body);
  } finally {
    await app.command("POST", "/frame/parent", {}).catch(() => {});
    if (viewer) await app.command("POST", "/frame/parent", {});
  }
}

// What a script in the frame can reach of the app: the page's document and objects, its storage,
// and the shell's page API.
const reachOfTheApp = `
  const reach = {};
  try { reach.parentDocument = typeof window.parent.document.title; } catch (error) { reach.parentDocument = error.name; }
  try { reach.parentObject = typeof window.parent.__FRAMEWORK__; } catch (error) { reach.parentObject = error.name; }
  try { reach.topDocument = typeof window.top.document.title; } catch (error) { reach.topDocument = error.name; }
  try { reach.appStorage = localStorage.getItem("velmor-color-scheme"); } catch (error) { reach.appStorage = error.name; }
  reach.pageApi = typeof window.__FRAMEWORK__;
  reach.origin = location.origin;
  return reach;`;

const shellCall = `
  const done = arguments[arguments.length - 1];
  const handler = window.webkit?.messageHandlers?.invoke;
  if (!handler) return done("no handler");
  // The shell answers with an envelope: a value, or the error that refused the call.
  Promise.resolve(handler.postMessage({ cmd: "plugin:app|version", args: {}, key: "" })).then(
    (value) => done(value?.error ? "refused " + value.error : "answered " + JSON.stringify(value)),
    (error) => done("refused " + String(error?.message ?? error)),
  );`;

test("a PDF file is drawn by WebKit's viewer in a frame of its own origin that cannot reach the app", async () => {
  await openFile("paper.pdf");
  await app.waitFor(() => present(frameOf("pdf")), { what: "the PDF frame" });
  const attributes = await app.execute(
    `const f = document.querySelector(arguments[0]); return [f.getAttribute('src'), f.getAttribute('sandbox')];`,
    [frameOf("pdf")],
  );
  assert.deepEqual(attributes, ["velmor-app://pdf-preview/", "allow-scripts allow-same-origin"]);

  // The viewer draws the page's text.
  const text = await shotOnFailure("the PDF page", () =>
    app.waitFor(
      async () => {
        try {
          return await inPdfFrame("return document.querySelector('.page .textLayer')?.textContent ?? '';", {
            viewer: true,
          });
        } catch {
          return "";
        }
      },
      { timeout: 60000, what: "the PDF page drawn" },
    ),
  );
  assert.match(text, /Hello PDF preview/);
  // The viewer's scripts can start before its own style sheet has arrived: WebKit reads both on
  // worker threads and runs the scripts without waiting for the sheet. The viewer refuses to start
  // unless its container is absolutely positioned, and stays an empty grey page. The container is
  // placed also without that sheet.
  const placement = await inPdfFrame(
    `const sheet = [...document.styleSheets].find((s) => s.href?.endsWith("/web/viewer.css"));
     if (!sheet) return "no viewer style sheet";
     sheet.disabled = true;
     try {
       return getComputedStyle(document.getElementById("viewerContainer")).position;
     } finally {
       sheet.disabled = false;
     }`,
    { viewer: true },
  );
  assert.equal(placement, "absolute", "the viewer's container is placed before the viewer's style sheet applies");
  await settledScreenshot("previews-pdf-light");

  // While the page shows, neither the frame's document nor the viewer's reaches the app.
  const frameReach = await inPdfFrame(reachOfTheApp);
  assert.deepEqual(frameReach, {
    parentDocument: "SecurityError",
    parentObject: "SecurityError",
    topDocument: "SecurityError",
    appStorage: null,
    pageApi: "undefined",
    origin: "velmor-app://pdf-preview",
  });
  const viewerReach = await inPdfFrame(reachOfTheApp, { viewer: true });
  assert.equal(viewerReach.parentDocument, "SecurityError");
  assert.equal(viewerReach.topDocument, "SecurityError");
  assert.equal(viewerReach.pageApi, "undefined");
  assert.notEqual(viewerReach.origin, "velmor-app://localhost");
  for (const viewer of [false, true]) {
    const answer = await inPdfFrame(shellCall, { viewer, async: true });
    assert.ok(
      answer === "no handler" || /^refused .*not allowed/.test(answer),
      `the shell refuses a call from the frame: ${answer}`,
    );
  }
  // The page's own call is answered: the refusals above are the frame's.
  assert.ok((await app.invoke("plugin:app|version")).ok);
  // Nor does the page reach into the frame.
  assert.equal(
    await app.execute(`return document.querySelector(arguments[0]).contentDocument === null;`, [frameOf("pdf")]),
    true,
  );
});

test("the PDF frame's page carries its own policy, and the app's origin does not serve it", async () => {
  // A request from the frame's document breaks its policy (nothing but its own script may load).
  const violation = await inPdfFrame(
    `const done = arguments[arguments.length - 1];
     document.addEventListener("securitypolicyviolation", (event) => done(event.effectiveDirective), { once: true });
     fetch("velmor-app://localhost/").then(() => done("fetched"), () => {});`,
    { async: true },
  );
  assert.equal(violation, "connect-src");
  const statuses = await app.executeAsync(`const done = arguments[0];
    Promise.all(["/pdf-preview/", "/pdf-preview/frame.js"].map((url) => fetch(url).then((r) => r.status, (e) => String(e)))).then(done);`);
  assert.deepEqual(statuses, [404, 404]);
});

test("the spreadsheet, presentation and Word workers load as module workers from the app's scheme", async () => {
  const assets = await readdir(path.join(buildDir(), "dist", "assets"));
  for (const [prefix, probe, answer] of [
    ["spreadsheet-worker-", true, "result"],
    ["slides-worker-", true, "error"],
    ["word-worker-", true, "error"],
  ]) {
    const name = assets.find((file) => file.startsWith(prefix) && file.endsWith(".js"));
    assert.ok(name, `${prefix} is built: ${assets.join(", ")}`);
    const reply = await app.executeAsync(
      `const [url, probe, done] = arguments;
       const worker = new Worker(url, { type: "module" });
       worker.onmessage = (event) => { worker.terminate(); done({ data: event.data }); };
       worker.onerror = (event) => { worker.terminate(); done({ failed: event.message || "worker error" }); };
       if (probe) worker.postMessage(probe);`,
      [`velmor-app://localhost/assets/${name}`, probe ? { bytes: [] } : null],
    );
    assert.ok(reply.data && answer in reply.data, `${name} answers: ${JSON.stringify(reply)}`);
  }
});

test("a diagram file shows its header and, once the user agrees, the editor frame at the editor's address", async () => {
  await openFile("flow.drawio");
  const editor = '[data-kind="drawio"] [data-slot="diagram-editor"]';
  // The editor is another site's page: before the first use the user is told where the file goes,
  // and nothing is loaded from there.
  const consent = '[data-kind="drawio"] [data-slot="diagram-consent"]';
  await app.waitFor(() => present(consent), { what: "the notice before the third-party editor" });
  assert.equal(await textOf('[data-kind="drawio"] [data-slot="diagram-consent-host"]'), new URL(editorOrigin).host);
  assert.equal(await present(editor), false, "no editor frame before the user agrees");
  await settledScreenshot("previews-drawio-consent-light");
  await click('[data-kind="drawio"] [data-slot="diagram-consent-accept"]');
  await app.waitFor(() => present(editor), { what: "the editor frame" });
  assert.equal(
    await app.execute("return document.querySelector(arguments[0]).getAttribute('src');", [editor]),
    `${editorOrigin}/drawio/?embed=1&ui=atlas&spin=1&proto=json&saveAndExit=0&noExitBtn=0`,
  );
  const sandbox = (
    await app.execute("return document.querySelector(arguments[0]).getAttribute('sandbox');", [editor])
  ).split(" ");
  assert.ok(
    sandbox.includes("allow-scripts") && !sandbox.some((flag) => flag.startsWith("allow-top-navigation")),
    sandbox.join(" "),
  );
  assert.equal(await textOf('[data-kind="drawio"] [data-slot="diagram-title"]'), "flow.drawio");
  await click('[data-kind="drawio"] [data-slot="diagram-edit"]');
  assert.equal(await textOf('[data-kind="drawio"] [data-slot="diagram-title"]'), "编辑模式");
  assert.equal(await textOf('[data-kind="drawio"] [data-slot="diagram-edit"]'), "退出编辑");
  await settledScreenshot("previews-drawio-light");
  await click('[data-kind="drawio"] [data-slot="diagram-edit"]');
  await app.waitFor(async () => (await textOf('[data-kind="drawio"] [data-slot="diagram-title"]')) === "flow.drawio", {
    what: "the file name back after leaving the editing mode",
  });
  assert.equal(await textOf('[data-kind="drawio"] [data-slot="diagram-edit"]'), "编辑图表");
});

test("an empty diagram opens an empty diagram in the editor; a refused save is said and kept", async () => {
  await openFile("flow.drawio");
  const editor = '[data-kind="drawio"] [data-slot="diagram-editor"]';
  // The consent given before is remembered.
  await app.waitFor(() => present(editor), { what: "the editor frame without a second notice" });
  assert.equal(await present('[data-kind="drawio"] [data-slot="diagram-consent"]'), false);
  const received = await waitInFrame(
    editor,
    "return window.received?.length ? window.received : undefined;",
    "the load message",
  );
  assert.equal(received.length, 1);
  assert.deepEqual(JSON.parse(received[0].data), {
    action: "load",
    autosave: 0,
    xml: '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/></root></mxGraphModel>',
  });
  await click('[data-kind="drawio"] [data-slot="diagram-edit"]');

  const edited =
    '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/><mxCell id="2" value="Step" vertex="1" parent="1"/></root></mxGraphModel>';
  await inFrame(editor, "window.saveDiagram(arguments[0]);", [edited]);
  await app.waitFor(
    async () => (await textOf('[data-kind="drawio"] [data-slot="error-line"]')).includes("无法保存到文件"),
    { what: "the refused save said" },
  );
  assert.equal(await textOf('[data-kind="drawio"] [data-slot="diagram-title"]'), "编辑模式");
  assert.equal(await readFile(path.join(project, "flow.drawio"), "utf8"), "", "the file on disk keeps its content");
  await settledScreenshot("previews-drawio-save-refused");

  // The editor loaded again gets the edit, not the file's old content. The frame's old page, which
  // got the first load message, lives on until the reload commits: it is marked, and the wait is
  // for a page without the mark.
  await inFrame(editor, "window.__replaced = true; location.reload();");
  const again = await waitInFrame(
    editor,
    "return !window.__replaced && window.received?.length ? window.received : undefined;",
    "the editor loaded again",
  );
  assert.equal(JSON.parse(again[0].data).xml, edited);
});

test("the previews are drawn in dark", async () => {
  // The notice before the third-party editor is shown again in dark once its consent is forgotten.
  await app.execute("localStorage.removeItem('velmor-diagram-editor-consent');");
  await reloadInScheme(app, "dark");
  for (const [name, kind, check] of [
    ["sales.xlsx", "spreadsheet", "return !!document.querySelector('table');"],
    ["plan.docx", "word", "return /Revised plan/.test(document.body.innerText);"],
    ["deck.pptx", "presentation", "return /10 slides/.test(document.body.innerText);"],
  ]) {
    await openFile(name);
    await waitInFrame(frameOf(kind), check, `the ${kind} in dark`);
    await settledScreenshot(`previews-${kind}-dark`);
  }
  await openFile("flow.drawio");
  await app.waitFor(() => present('[data-kind="drawio"] [data-slot="diagram-consent"]'), {
    what: "the editor notice in dark",
  });
  await settledScreenshot("previews-drawio-consent-dark");
  await click('[data-kind="drawio"] [data-slot="diagram-consent-accept"]');
  await app.waitFor(() => present('[data-kind="drawio"] [data-slot="diagram-editor"]'), {
    what: "the diagram editor in dark",
  });
  await settledScreenshot("previews-drawio-dark");
  await openFile("paper.pdf");
  await app.waitFor(
    async () => {
      try {
        return /Hello PDF preview/.test(
          await inPdfFrame("return document.querySelector('.page .textLayer')?.textContent ?? '';", { viewer: true }),
        );
      } catch {
        return false;
      }
    },
    { timeout: 60000, what: "the PDF page drawn in dark" },
  );
  await settledScreenshot("previews-pdf-dark");
});

// The add button lies beside the strip at its end, the left edge in right-to-left and the right edge
// in left-to-right, and no visible part of a tab lies under it.
const addAtEnd = `const bar = document.querySelector('[data-slot="file-tabs-bar"]');
  const strip = bar?.querySelector('[data-slot="file-tabs-strip"]');
  const add = bar?.querySelector('[data-slot="sticky-add"]');
  if (!strip || !add) return "no strip or no add button";
  const rtl = getComputedStyle(strip).direction === "rtl";
  const outer = bar.getBoundingClientRect(), shown = strip.getBoundingClientRect(), cell = add.getBoundingClientRect();
  const edge = rtl ? Math.abs(cell.left - outer.left) : Math.abs(cell.right - outer.right);
  if (edge > 1) return "the add button is " + edge + "px from the strip's end";
  for (const tab of strip.querySelectorAll('[role="tab"]')) {
    const box = tab.getBoundingClientRect();
    const left = Math.max(box.left, shown.left), right = Math.min(box.right, shown.right);
    if (right - left > 1 && Math.min(right, cell.right) - Math.max(left, cell.left) > 1)
      return "the add button covers the tab " + tab.textContent;
  }
  return "";`;

test("in either direction a tab opened past the strip's end is brought into view and the add button stays at the end", async () => {
  const before = await app.execute(`return document.documentElement.dir;`);
  try {
    for (const direction of ["rtl", "ltr"]) {
      await app.execute(`document.documentElement.dir = arguments[0]; return true;`, [direction]);
      const shown = `const strip = document.querySelector('[data-slot="file-tabs-strip"]');
        const tab = strip?.querySelector('[aria-selected="true"]');
        if (!tab || !tab.textContent.includes(arguments[0])) return false;
        const outer = strip.getBoundingClientRect(), inner = tab.getBoundingClientRect();
        return inner.left >= outer.left - 1 && inner.right <= outer.right + 1;`;
      for (const name of stripNotes) {
        await openFile(name);
        await shotOnFailure(`${direction} tab ${name}`, () =>
          app.waitFor(() => app.execute(shown, [name]), {
            timeout: 10000,
            what: `the tab of ${name} inside the strip`,
          }),
        );
        assert.equal(await app.execute(addAtEnd), "", `${direction}: the add button after opening ${name}`);
      }
      assert.ok(
        await app.execute(
          `const strip = document.querySelector('[data-slot="file-tabs-strip"]'); return strip.scrollWidth > strip.clientWidth;`,
        ),
        "the strip overflows",
      );
      await settledScreenshot(`previews-strip-${direction}`);
      assert.ok(
        await app.execute(`return document.querySelector('[data-slot="sticky-add"]').hasAttribute("data-edged");`),
        `${direction}: the add button shows its border while the strip overflows`,
      );
      // Scrolled back to the start, the button still covers no tab.
      await app.execute(`document.querySelector('[data-slot="file-tabs-strip"]').scrollLeft = 0; return true;`);
      assert.equal(await app.execute(addAtEnd), "", `${direction}: the add button at the strip's start`);
    }
  } finally {
    await app.execute(`document.documentElement.dir = arguments[0]; return true;`, [before]);
  }
});

test("after a reload the active tab at the strip's end is shown whole, clear of the add button", async () => {
  await openFile(stripNotes.at(-1));
  await app.reload();
  const clear = `const strip = document.querySelector('[data-slot="file-tabs-strip"]');
    const tab = strip?.querySelector('[aria-selected="true"]')?.closest('[data-slot="sortable-tab"]');
    const add = document.querySelector('[data-slot="file-tabs-bar"] [data-slot="sticky-add"]');
    if (!tab || !add || !tab.textContent.includes(arguments[0]) || strip.scrollWidth <= strip.clientWidth) return false;
    const outer = strip.getBoundingClientRect(), box = tab.getBoundingClientRect();
    return box.left >= outer.left - 1 && box.right <= add.getBoundingClientRect().left + 1;`;
  await shotOnFailure("active tab after reload", () =>
    app.waitFor(() => app.execute(clear, [stripNotes.at(-1)]), {
      timeout: 10000,
      what: "the active tab whole before the add button",
    }),
  );
});
