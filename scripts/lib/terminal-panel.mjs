// The way the terminal benchmarks reach a terminal: the home page's "open project" (the folder the
// app was started to pick), the safety notice when it shows, the session page, then the panel's key
// binding (Ctrl+`), which belongs to the session page and is pressed once the page is there.

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

/** Clicks the first element that `selector` finds, through WebDriver. */
export async function click(app, selector) {
  const found = await app.command("POST", "/element", { using: "css selector", value: selector });
  await app.command("POST", `/element/${found[elementKey]}/click`, {});
}

/** Opens the picked project from the home page and the terminal panel on its session page. */
export async function openTerminalPanel(app) {
  await app.waitFor(() => app.execute("return !!document.querySelector('[data-action=\"open-project\"]');"), {
    timeout: 60000,
    what: "the home page",
  });
  await click(app, '[data-action="open-project"]');
  await app.waitFor(
    async () =>
      (await app.execute("return !!document.querySelector('.safety-confirm');")) ||
      (await app.url()).includes("/session"),
    { what: "the project" },
  );
  if (await app.execute("return !!document.querySelector('.safety-confirm');"))
    await app.execute("document.querySelector('.safety-confirm').click();");
  await app.waitFor(() => app.execute("return !!document.querySelector('[data-component=\"session-page\"]');"), {
    timeout: 60000,
    what: "the session page",
  });
  await app.execute("document.activeElement?.blur();");
  await app.command("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: "\uE009" },
          { type: "keyDown", value: "`" },
          { type: "keyUp", value: "`" },
          { type: "keyUp", value: "\uE009" },
        ],
      },
    ],
  });
}
