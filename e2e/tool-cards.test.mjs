// Tool call cards and the permission and question prompts, drawn by the kit's gallery inside the real
// app window in light and dark mode. Screenshots land in <build>/e2e-shots/ for a person to look at;
// the checks read the real cascade of the kit's stylesheet.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { sleep, waitFor } from "./lib/app.mjs";
import { drawnLeftOf } from "./lib/driver.mjs";
import { startGallery } from "./lib/gallery.mjs";

let app;
let gallery;

before(async () => {
  gallery = await startGallery();
  app = gallery.app;
});

after(async () => {
  await gallery?.close();
});

async function showTools(mode) {
  await app.execute("window.__velmorGallery.show(arguments[0], 'en');", [mode]);
  // The prompts of waiting calls appear 50 ms after their requests match.
  await waitFor(
    () =>
      app.execute('return !!document.querySelector(\'[data-question="true"] [data-component="question-prompt"]\');'),
    {
      what: "the question prompt in its card",
    },
  );
  await sleep(400);
}

const scrollTo = async (title) => {
  await app.execute(`document.querySelector('[data-gallery-section="${title}"]').scrollIntoView();`);
  await sleep(300);
};

const style = (selector, property) =>
  app.execute(
    "const node = document.querySelector(arguments[0]); return node ? getComputedStyle(node).getPropertyValue(arguments[1]) : null;",
    [selector, property],
  );

for (const mode of ["light", "dark"]) {
  test(`tool cards and prompts in ${mode} mode`, async () => {
    await showTools(mode);
    const tools = await app.execute(
      "return [...document.querySelectorAll('[data-gallery-section=\"Tool cards\"] [data-component=\"tool-part-wrapper\"]')].map((node) => node.getAttribute('data-tool'));",
    );
    assert.deepEqual(tools, [
      "read",
      "list",
      "glob",
      "grep",
      "webfetch",
      "bash",
      "edit",
      "write",
      "apply_patch",
      "todowrite",
      "question",
      "task",
      "github_search_issues",
      "edit",
    ]);
    // The shell output holds a fence of its own, yet stays inside the command block.
    const command = await app.execute(
      'return document.querySelector(\'[data-kind="command"] [data-component="markdown"]\').textContent;',
    );
    assert.ok(command.startsWith("````command\n$ npm test -- --run\n\n✓ 42 tests passed\n```"), command);
    assert.ok(command.endsWith("```\n````"), command);

    // A waiting permission draws its wrapper with the warning border; the status dots carry their colours.
    assert.equal(await style('[data-permission="true"]', "position"), "sticky");
    assert.notEqual(
      await style('[data-permission="true"]', "border-top-color"),
      await style('[data-question="true"]', "border-top-color"),
    );
    const dots = await app.execute(
      "return ['completed', 'running', 'pending'].map((status) => getComputedStyle(document.querySelector(`[data-slot=\"tool-status\"][data-status=\"${status}\"]`)).backgroundColor);",
    );
    assert.equal(new Set(dots).size, 3, dots.join(" / "));
    assert.equal(await style('[data-component="tool-output"]', "max-height"), "240px");

    await scrollTo("Tool cards");
    await app.screenshot(`tool-cards-${mode}`);
    await app.execute("document.querySelector('[data-tool=\"apply_patch\"]').scrollIntoView();");
    await sleep(300);
    await app.screenshot(`tool-cards-${mode}-2`);
    await scrollTo("Permission in a card");
    await app.screenshot(`tool-cards-${mode}-prompts`);

    // The folder under a written file's name lines up with the name, on the left and, in a
    // right-to-left window, on the right.
    const lineUp = () =>
      app.execute(
        `const card = document.querySelector('[data-tool="write"] [data-component="write-trigger"]');
         const title = card.querySelector('[data-slot="file-trigger-title"]').getBoundingClientRect();
         const folder = card.querySelector('[data-slot="file-trigger-directory"]');
         const range = document.createRange();
         range.selectNodeContents(folder);
         const text = range.getBoundingClientRect();
         return { folder: folder.textContent, left: text.left - title.left, right: title.right - text.right };`,
      );
    const ltr = await lineUp();
    assert.ok(ltr.folder.length > 2, "the written file lies in a folder");
    assert.ok(Math.abs(ltr.left) <= 1, `left to right: the folder starts ${ltr.left} px from the name's side`);
    await app.execute("document.documentElement.dir = 'rtl';");
    try {
      await app.execute("document.querySelector('[data-tool=\"write\"]').scrollIntoView();");
      await sleep(300);
      const rtl = await lineUp();
      await app.screenshot(`tool-cards-${mode}-rtl`);
      assert.ok(Math.abs(rtl.right) <= 1, `right to left: the folder ends ${rtl.right} px from the name's side`);
      // A deleted file's count keeps its sign in front: "-2", not "2-".
      const deletions =
        '[data-tool="apply_patch"] [data-component="apply-patch-file"][data-type="delete"] [data-slot="apply-patch-deletions"]';
      assert.equal(await app.execute("return document.querySelector(arguments[0]).textContent;", [deletions]), "-2");
      assert.ok(await drawnLeftOf(app, deletions, 0, 1), 'right to left: the deleted file\'s count shows as "2-"');
    } finally {
      await app.execute("document.documentElement.removeAttribute('dir');");
    }
  });
}
