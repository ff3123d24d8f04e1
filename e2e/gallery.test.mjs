// The UI kit's component gallery, rendered inside the real app window in light and dark mode and
// in several languages. The gallery is a test-only bundle (e2e/lib/gallery.mjs); the screenshots land in
// <build>/e2e-shots/ for a person to look at, and the checks below read the real cascade.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { sleep, waitFor } from "./lib/app.mjs";
import { driver } from "./lib/driver.mjs";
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

async function show(mode, locale) {
  await app.execute("window.__velmorGallery.show(arguments[0], arguments[1]); window.scrollTo(0, 0);", [mode, locale]);
  await waitFor(() => app.execute("return document.querySelectorAll('[data-component=\"toast\"]').length === 2;"), {
    what: "the gallery and its toasts",
  });
  // Let fonts, sprites and entry animations settle before the picture.
  await sleep(600);
}

const rootValue = (name) =>
  app.execute("return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim();", [name]);
const bodyBackground = () => app.execute("return getComputedStyle(document.body).backgroundColor;");
const text = (selector) => app.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [selector]);

test("light mode shows the light record, with the pinned page background", async () => {
  await show("light", "en");
  assert.equal(await app.execute("return document.documentElement.getAttribute('data-color-scheme');"), "light");
  assert.equal(await rootValue("--surface-base"), "oklch(100% 0 0)");
  assert.equal(await rootValue("--background-base"), "#fff");
  assert.equal(await bodyBackground(), "rgb(255, 255, 255)");
  assert.equal(await text('[data-slot="list-message"]'), 'No results for "zzz"');
  await app.screenshot("gallery-light-en");
  await app.execute("document.querySelector('[data-gallery-section=\"File icons\"]').scrollIntoView();");
  await sleep(300);
  await app.screenshot("gallery-light-en-icons");
});

test("dark mode: the stylesheet's dark values win over the dark record", async () => {
  await show("dark", "en");
  assert.equal(await rootValue("--text-base"), "#e3e3e3");
  assert.equal(await rootValue("--surface-raised-base"), "#252525");
  assert.equal(await bodyBackground(), "rgb(25, 25, 25)");
  await app.screenshot("gallery-dark-en");
  await app.execute("document.querySelector('[data-gallery-section=\"File icons\"]').scrollIntoView();");
  await sleep(300);
  await app.screenshot("gallery-dark-en-icons");
});

test("every file icon in the gallery points at a symbol of the sprite", async () => {
  const missing = await app.execute(`
    return [...document.querySelectorAll('[data-component="file-icon"] use, [data-component="provider-icon"] use')]
      .map((use) => use.getAttribute('href').split('#')[1])
      .filter((id) => !document.getElementById(id));`);
  assert.deepEqual(missing, []);
});

for (const [mode, locale, save] of [
  ["light", "zh", "保存"],
  ["dark", "de", "Speichern"],
]) {
  test(`${mode} mode in ${locale}`, async () => {
    await show(mode, locale);
    assert.equal(await app.execute("return document.documentElement.lang;"), locale);
    const labels = await app.execute(
      "return [...document.querySelectorAll('[data-component=\"button\"]')].map((button) => button.textContent.trim());",
    );
    assert.ok(labels.includes(save), `a button reads ${save}: ${labels.join(", ")}`);
    await app.screenshot(`gallery-${mode}-${locale}`);
  });
}

test("a dialog over the gallery, in dark mode", async () => {
  await show("dark", "en");
  await app.execute("window.__velmorGallery.openDialog();");
  await waitFor(
    () => app.execute('return !!document.querySelector(\'[data-component="dialog"] [data-slot="dialog-title"]\');'),
    {
      what: "the dialog",
    },
  );
  await sleep(400);
  assert.equal(await text('[data-slot="dialog-title"]'), "Edit project");
  await app.screenshot("gallery-dialog-dark");
});

test("a dialog's long list scrolls inside it, with its search field and button in view", async () => {
  await show("light", "en");
  await app.execute("window.__velmorGallery.openListDialog();");
  await waitFor(() => app.execute("return !!document.querySelector('[data-component=\"gallery-list-dialog\"]');"), {
    what: "the list dialog",
  });
  await sleep(400);
  const fit = await app.execute(`
      const body = document.querySelector('[data-component="gallery-list-dialog"]');
      const dialog = body.closest('[data-slot="dialog-content"]').getBoundingClientRect();
      const inView = (selector) => {
        const box = body.querySelector(selector).getBoundingClientRect();
        return box.top >= dialog.top && box.bottom <= dialog.bottom + 0.5;
      };
      const content = body.closest('[data-slot="dialog-content"]');
      const list = body.querySelector('[data-slot="list-scroll"]');
      return {
        dialogScrolls: content.scrollHeight > content.clientHeight,
        listScrolls: list.scrollHeight > list.clientHeight,
        searchInView: inView('[data-slot="list-search-input"]'),
        buttonInView: inView('[data-action="gallery-list-dialog-button"]'),
      };`);
  assert.deepEqual(fit, { dialogScrolls: false, listScrolls: true, searchInView: true, buttonInView: true });
  await app.screenshot("gallery-list-dialog");
});

test("keyboard focus on a switch, a check box and a radio item shows on the part drawn for its hidden input", async () => {
  const { press } = driver(() => app);
  for (const mode of ["light", "dark"]) {
    await show(mode, "en");
    await app.execute("document.querySelector('[data-component=\"inline-input\"]').focus();");
    // Each press of Tab moves the focus on, as a person without a pointer does.
    const seen = {};
    for (let step = 0; step < 8 && Object.keys(seen).length < 3; step++) {
      await press("\uE004");
      const focused = await app.executeAsync(`
        const done = arguments[arguments.length - 1];
        const input = document.activeElement;
        const drawn = { "switch-input": ["switch", "switch-control"], "checkbox-checkbox-input": ["checkbox", "checkbox-checkbox-control"],
                        "radio-group-item-input": ["radio-group-item", "radio-group-item-label"] }[input?.dataset.slot];
        if (!drawn) return done(null);
        const part = input.closest('[data-component="' + drawn[0] + '"], [data-slot="' + drawn[0] + '"]').querySelector('[data-slot="' + drawn[1] + '"]');
        // The ring is read once the part's transitions have run.
        Promise.all(part.getAnimations().map((animation) => animation.finished)).then(() => {
          const style = getComputedStyle(part);
          done({ slot: input.dataset.slot, outline: style.outlineStyle + " " + style.outlineWidth });
        });`);
      if (focused && !seen[focused.slot]) seen[focused.slot] = focused.outline;
    }
    assert.deepEqual(
      seen,
      { "switch-input": "solid 2px", "checkbox-checkbox-input": "solid 2px", "radio-group-item-input": "solid 2px" },
      `${mode}: the focused control shows a ring`,
    );
  }
});
