// What quitting costs the page with full terminals: terminals each holding a full scrollback of long
// styled lines (more than the emulator keeps), then the page's save as the app asks for it before it
// quits (the save-now event), timed in the page from the event until every saver's work has settled:
// the screens serialised and handed to the shell's store. With one terminal: the cost of one screen.
// Usage: VELMOR_BUILD_DIR=<build> node scripts/bench-terminal-save.mjs [terminals] [runs]
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp } from "../e2e/lib/app.mjs";
import { click, openTerminalPanel } from "./lib/terminal-panel.mjs";

const terminals = Number(process.argv[2] ?? "3");
const runs = Number(process.argv[3] ?? "5");
const line = "\\033[1mbold\\033[0m and \\033[31mred\\033[0m in a long line of text, ".repeat(4);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The shown terminal's id once its screen holds `text`.
async function shownWith(app, text, timeout = 180000) {
  return app.waitFor(
    () =>
      app.execute(
        `const wrapper = document.querySelector('#terminal-panel [data-slot="terminal-wrapper"][data-active]');
         const t = wrapper?.querySelector('[data-component="terminal"]')?.emulator;
         if (!t) return null;
         const b = t.buffer.active;
         for (let y = Math.max(0, b.length - t.rows); y < b.length; y++)
           if ((b.getLine(y)?.translateToString(true) ?? "").includes(arguments[0])) return wrapper.id;
         return null;`,
        [text],
      ),
    { timeout, what: `the terminal showing ${text}` },
  );
}

async function typeLine(app, text) {
  await app.command("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [...text, "\uE007"].flatMap((value) => [
          { type: "keyDown", value },
          { type: "keyUp", value },
        ]),
      },
    ],
  });
}

const home = await mkdtemp(path.join(os.tmpdir(), "velmor-bench-terminal-save-"));
const project = path.join(home, "project");
await mkdir(project, { recursive: true });
await writeFile(path.join(home, ".profile"), "export PS1='$ '\n");
const app = await startApp({ env: { HOME: home, SHELL: "/bin/bash", VELMOR_DIALOG_PICK: project } });
try {
  await app.waitForPage();
  await openTerminalPanel(app);
  await shownWith(app, "$", 60000);
  const ids = [];
  for (let n = 0; n < terminals; n++) {
    if (n > 0) {
      await click(app, '#terminal-panel [data-action="terminal-new"]');
      await app.waitFor(
        async () => {
          const id = await shownWith(app, "$", 60000);
          return !ids.includes(id) ? id : null;
        },
        { timeout: 60000, what: "a new terminal" },
      );
    }
    await typeLine(app, `seq -f "%06g ${line}" 1 6000; echo full-${n}-$((6*7))`);
    ids.push(await shownWith(app, `full-${n}-42`));
  }

  await app.command("POST", "/timeouts", { script: 300000 });
  const saves = [];
  for (let run = 0; run < runs; run++) {
    saves.push(
      await app.executeAsync(
        `const done = arguments[arguments.length - 1];
         const pending = [];
         const start = performance.now();
         window.dispatchEvent(new CustomEvent("velmor:save-now", { detail: { waitUntil: (work) => pending.push(work) } }));
         Promise.allSettled(pending).then(() => done(performance.now() - start));`,
      ),
    );
  }
  console.log(
    JSON.stringify({
      terminals,
      rows: await app.execute(
        "return document.querySelector('#terminal-panel [data-component=\"terminal\"]').emulator.buffer.normal.length;",
      ),
      saveMs: saves.map((ms) => Math.round(ms)),
      medianSaveMs: Math.round(median(saves)),
    }),
  );
} finally {
  await app.close();
  await rm(home, { recursive: true, force: true });
}
