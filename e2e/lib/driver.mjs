// What the end-to-end suites do with the window: find elements (waiting until the driver finds them,
// since re-renders replace nodes), click them, type, press keys, and take settled screenshots.
// `current` returns the suite's app session, which a suite may replace by relaunching.

export const elementKey = "element-6066-11e4-a52e-4f735466cecf";

// A click can meet an element that a re-render just replaced or that an overlay still covers for a
// frame; it is looked up again and retried a few times.
const retriable = /stale element|not interactable|intercepted/;

export function driver(current) {
  const present = (selector) => current().execute("return !!document.querySelector(arguments[0]);", [selector]);
  const textOf = (selector) => current().execute("return document.querySelector(arguments[0])?.textContent ?? '';", [selector]);

  // A wait that runs out leaves a screenshot of what the window showed, for the failure report.
  const waitPresent = async (selector, what = selector, timeout = 30000) => {
    try {
      return await current().waitFor(() => present(selector), { timeout, what });
    } catch (error) {
      await current()
        .screenshot(`failed-${what.replace(/[^a-z0-9]+/gi, "-").slice(0, 48)}`)
        .catch(() => undefined);
      throw error;
    }
  };

  const waitGone = (selector, what = selector, timeout = 30000) =>
    current().waitFor(async () => !(await present(selector)), { timeout, what });

  async function element(selector, timeout = 30000) {
    let found;
    await current().waitFor(
      async () => {
        try {
          found = await current().command("POST", "/element", { using: "css selector", value: selector });
          return true;
        } catch {
          return false;
        }
      },
      { timeout, what: selector },
    );
    return found[elementKey];
  }

  async function click(selector) {
    for (let attempt = 1; ; attempt++) {
      try {
        await current().command("POST", `/element/${await element(selector)}/click`, {});
        return;
      } catch (error) {
        if (attempt >= 3 || !retriable.test(String(error))) throw error;
      }
    }
  }

  // Real pointer movement onto an element, so that controls shown only on hover appear.
  async function hover(selector) {
    await current().command("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", duration: 0, origin: { [elementKey]: await element(selector) }, x: 0, y: 0 }],
        },
      ],
    });
  }

  async function typeInto(selector, text) {
    await current().command("POST", `/element/${await element(selector)}/value`, { text });
  }

  async function press(...sequence) {
    const down = sequence.map((value) => ({ type: "keyDown", value }));
    const up = [...sequence].reverse().map((value) => ({ type: "keyUp", value }));
    await current().command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
    await current().command("DELETE", "/actions");
  }

  // Fonts loaded and two frames painted, so the picture shows what the page holds.
  async function shot(name) {
    await current().executeAsync(`
      const done = arguments[arguments.length - 1];
      document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 300))));`);
    return current().screenshot(name);
  }

  // Opens the folder the harness's dialog stand-in picks (VELMOR_DIALOG_PICK) from the home page and
  // confirms the safety notice when the folder is new, leaving the window on the folder's session route.
  async function openPickedProject() {
    await click('[data-action="open-project"]');
    await current().waitFor(async () => (await present(".safety-confirm")) || (await current().url()).includes("/session"), {
      what: "the safety notice or the session route",
    });
    if (await present(".safety-confirm")) await click(".safety-confirm");
  }

  return { present, textOf, waitPresent, waitGone, element, click, hover, typeInto, press, shot, openPickedProject };
}
