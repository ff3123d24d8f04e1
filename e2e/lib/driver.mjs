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

  const waitPresent = (selector, what = selector, timeout = 30000) =>
    current().waitFor(() => present(selector), { timeout, what });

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

  return { present, textOf, waitPresent, waitGone, element, click, typeInto, press, shot };
}
