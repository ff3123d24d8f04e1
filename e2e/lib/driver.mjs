// What the end-to-end suites do with the window: find elements (waiting until the driver finds them,
// since re-renders replace nodes), click them with the pointer once nothing covers them, type, press
// keys, and take settled screenshots.
// `current` returns the suite's app session, which a suite may replace by relaunching.

export const elementKey = "element-6066-11e4-a52e-4f735466cecf";

// WebDriver's codes for the keys the suites press.
export const keys = {
  tab: "\uE004",
  enter: "\uE007",
  shift: "\uE008",
  control: "\uE009",
  alt: "\uE00A",
  escape: "\uE00C",
  backspace: "\uE003",
  pageDown: "\uE00F",
  left: "\uE012",
  right: "\uE014",
};

export const palette = '[data-component="command-palette"], [data-component="dialog-select-file"]';
export const paletteInput = '[data-component="command-palette"] input, [data-component="dialog-select-file"] input';
// Language names are the same in every table, so the palette finds them in any language.
const languageNames = { en: "English", zh: "简体中文", ar: "العربية" };

// Watches where the next press and release land: for each, whether the pointer met the element that
// `selector` matches at that moment (or something inside it), what it met and where the element was.
// A layout that shifts after the last look makes the click miss the element; this names the miss
// instead of leaving a click that silently went elsewhere. A later look replaces the watch.
const watchPress = `
function watchPress(selector) {
  const describe = (node) => node?.tagName ? node.tagName.toLowerCase() + [...node.attributes].filter((a) => a.name.startsWith("data-") || a.name === "class").map((a) => "[" + a.name + "=" + JSON.stringify(a.value.slice(0, 40)) + "]").join("") : String(node?.nodeName);
  const record = { done: false };
  const note = (type) => (event) => {
    const element = document.querySelector(selector);
    const target = event.composedPath()[0];
    let inside = false;
    for (let node = target; node && element; node = node.parentNode ?? node.host) if (node === element) inside = true;
    const box = element?.getBoundingClientRect();
    const over = !!box && event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
    record[type] = { inside, over, gone: !element, hit: describe(target), at: event.clientX + "," + event.clientY,
      box: box ? [box.left, box.top, box.width, box.height].join(",") : "" };
    if (type === "up") record.done = true;
  };
  const previous = window.__velmorPress;
  if (previous) {
    removeEventListener("pointerdown", previous.down, true);
    removeEventListener("pointerup", previous.up, true);
  }
  const handlers = { record, down: note("down"), up: note("up") };
  window.__velmorPress = handlers;
  addEventListener("pointerdown", handlers.down, { capture: true, once: true });
  addEventListener("pointerup", handlers.up, { capture: true, once: true });
}`;

// Whether the first element that `selector` matches can take a click, or why not yet: it is
// scrolled into view, and at the centre of its part inside the viewport the pointer meets it or
// something inside it (looked up through open shadow roots). When it can, the answer holds that
// point and the element's box.
// A look that finds the element clickable also watches where the next press and release land (see
// watchPress), so the press needs no look of its own in between.
const clickTarget = `
  ${watchPress}
  const element = document.querySelector(arguments[0]);
  if (!element) return { wait: "no element matches" };
  // Into view of every scrolling box around it (a dialog's body too), not only of the window;
  // "nearest" leaves an element that is already in view where it is.
  element.scrollIntoView({ block: "nearest", inline: "nearest", behavior: "instant" });
  const box = element.getBoundingClientRect();
  if (box.width < 1 || box.height < 1) return { wait: "the element has no size" };
  const style = getComputedStyle(element);
  if (style.visibility !== "visible") return { wait: "the element is hidden" };
  // The centre of the part of the box inside the viewport.
  const left = Math.max(box.left, 0), right = Math.min(box.right, innerWidth);
  const top = Math.max(box.top, 0), bottom = Math.min(box.bottom, innerHeight);
  if (right - left < 1 || bottom - top < 1) return { wait: "the element is out of view" };
  const x = Math.floor((left + right) / 2);
  const y = Math.floor((top + bottom) / 2);
  let hit = document.elementFromPoint(x, y);
  while (hit?.shadowRoot) {
    const inner = hit.shadowRoot.elementFromPoint(x, y);
    if (!inner || inner === hit) break;
    hit = inner;
  }
  for (let node = hit; node; node = node.parentNode ?? node.host) if (node === element) {
    watchPress(arguments[0]);
    return { x, y, box: [box.left, box.top, box.width, box.height].join(",") };
  }
  const cover = hit ? hit.tagName.toLowerCase() + [...hit.attributes].filter((a) => a.name.startsWith("data-") || a.name === "class").map((a) => "[" + a.name + "=" + JSON.stringify(a.value.slice(0, 40)) + "]").join("") : "nothing";
  return { wait: "covered by " + cover };`;

export function driver(current) {
  const present = (selector) => current().execute("return !!document.querySelector(arguments[0]);", [selector]);
  const textOf = (selector) =>
    current().execute("return document.querySelector(arguments[0])?.textContent ?? '';", [selector]);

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

  // Clicks the first element `selector` matches with the pointer once it is in view, has a size,
  // stands still (the same box on two looks in a row, so a panel sliding in is clicked where it
  // stops) and nothing covers its centre. The click goes to that point, not to a node handle: a
  // re-render that puts an equal node in the same place meanwhile is clicked as a person would.
  // There is no second try; an overlay that never leaves fails the wait and is named, and so does a
  // press or release that met something else because the layout moved after the last look.
  async function click(selector, timeout = 30000) {
    let last;
    let point;
    await current()
      .waitFor(
        async () => {
          const look = await current().execute(clickTarget, [selector]);
          const steady = look.box !== undefined && look.box === last?.box;
          last = look;
          if (steady) point = look;
          return steady;
        },
        { timeout, interval: 50, what: `${selector} to be clickable` },
      )
      .catch((error) => {
        throw new Error(`${error.message} (${last?.wait ?? "it kept moving"})`);
      });
    await pointer([
      { type: "pointerMove", duration: 0, origin: "viewport", x: point.x, y: point.y },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ]);
    // A click that leaves the page (a navigation, a reload) leaves nothing to read; that is no miss.
    const press = await current()
      .execute("const press = window.__velmorPress?.record; delete window.__velmorPress; return press ?? null;")
      .catch(() => null);
    if (!press?.done) return;
    // The press must meet the element. The release counts as missed only where the element moved
    // away from the point: one that acts on the press may leave, shrink while pressed or be covered
    // by what it opened.
    const down = press.down ?? { inside: false, gone: true, at: `${point.x},${point.y}`, hit: "nothing" };
    const moved = !press.up.inside && !press.up.gone && !press.up.over;
    const [step, missed] = !down.inside ? ["press", down] : moved ? ["release", press.up] : [];
    if (missed) {
      const where = missed.gone
        ? "the element was gone"
        : `the element was at ${missed.box} (left,top,width,height), at ${point.box} on the last look`;
      throw new Error(`the ${step} on ${selector} at ${missed.at} met ${missed.hit}: ${where}`);
    }
  }

  // One sequence of real mouse steps; released afterwards unless the pointer should stay where it is.
  async function pointer(steps, { release = true } = {}) {
    await current().command("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: steps }],
    });
    if (release) await current().command("DELETE", "/actions");
  }

  // Real pointer movement onto an element, so that controls shown only on hover appear.
  async function hover(selector) {
    await pointer(
      [{ type: "pointerMove", duration: 0, origin: { [elementKey]: await element(selector) }, x: 0, y: 0 }],
      { release: false },
    );
  }

  async function typeInto(selector, text) {
    await current().command("POST", `/element/${await element(selector)}/value`, { text });
  }

  // Types key by key into whatever holds the keyboard, as a person does (a chord of `press` would be
  // one key combination, and `typeInto` focuses its element first).
  async function typeKeys(text) {
    const actions = [];
    for (const value of text) actions.push({ type: "keyDown", value }, { type: "keyUp", value });
    await current().command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await current().command("DELETE", "/actions");
  }

  async function press(...sequence) {
    const down = sequence.map((value) => ({ type: "keyDown", value }));
    const up = [...sequence].reverse().map((value) => ({ type: "keyUp", value }));
    await current().command("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }],
    });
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
    await current().clickOpenProject();
    // Generous, as the wait for the home page is: on a busy machine the pick and the checks of the
    // folder can take long. A wait that runs out leaves a screenshot.
    await current()
      .waitFor(async () => (await present(".safety-confirm")) || (await current().url()).includes("/session"), {
        timeout: 60000,
        what: "the safety notice or the session route",
      })
      .catch(async (error) => {
        await current()
          .screenshot("failed-open-picked-project")
          .catch(() => undefined);
        const output = current().log().split("\n").slice(-40).join("\n");
        throw new Error(`${error.message}\n--- the app's last output ---\n${output}`);
      });
    if (await present(".safety-confirm")) await click(".safety-confirm");
  }

  // A terminal that holds the keyboard takes the app's shortcuts as the shell's keys.
  const leaveTerminal = () =>
    current().execute("if (document.activeElement?.closest('#terminal-panel')) document.activeElement.blur();");

  async function openPalette() {
    await leaveTerminal();
    await press(keys.control, keys.shift, "p");
    await waitPresent(paletteInput, "the palette");
  }

  // The wheel turned up over the conversation, as a person reads back: the list stops following the
  // bottom and offers the jump to it.
  async function scrollConversationUp() {
    const box = await current().execute(
      "const r = document.querySelector('.session-scroller').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 3) };",
    );
    await current().command("POST", "/actions", {
      actions: [
        {
          type: "wheel",
          id: "wheel",
          actions: [{ type: "scroll", x: box.x, y: box.y, deltaX: 0, deltaY: -600, duration: 0, origin: "viewport" }],
        },
      ],
    });
    await current().command("DELETE", "/actions");
    await waitPresent('[data-slot="jump-to-bottom"][data-visible]', "the jump to the bottom");
  }

  // The colour scheme and the language as a person sets them: the settings dialog's theme tiles,
  // and the palette's language command.
  async function setScheme(scheme) {
    if ((await current().execute("return document.documentElement.dataset.colorScheme;")) === scheme) return;
    await leaveTerminal();
    await press(keys.control, ",");
    await waitPresent('[data-component="settings-general"]', "the settings dialog");
    await click(`[data-action="settings-appearance"] [data-scheme="${scheme}"]`);
    await schemeShown(scheme);
    await press(keys.escape);
    await waitGone('[data-component="dialog"]', "the closed settings");
  }

  async function setLocale(locale) {
    if ((await current().execute("return document.documentElement.lang;")) === locale) return;
    await openPalette();
    await typeInto(paletteInput, languageNames[locale]);
    const command = `[data-command="language.set.${locale}"]`;
    await waitPresent(command, "the language command");
    await current().execute(`document.querySelector(arguments[0]).closest('[data-slot="list-item"]').click();`, [
      command,
    ]);
    await current().waitFor(
      () => current().execute("return document.documentElement.lang === arguments[0];", [locale]),
      { what: `the ${locale} language` },
    );
    await waitGone(palette, "the closed palette");
  }

  async function setLook(scheme, locale) {
    await setScheme(scheme);
    await setLocale(locale);
  }

  const schemeShown = (scheme) => waitForScheme(current(), scheme);

  async function clearEditor(editor = '[data-component="prompt-input"]') {
    await click(editor);
    await press(keys.control, "a");
    await press(keys.backspace);
    await current().waitFor(async () => (await textOf(editor)).replace(/\u200B/g, "") === "", {
      what: "the empty editor",
    });
  }

  return {
    present,
    textOf,
    waitPresent,
    waitGone,
    element,
    click,
    hover,
    pointer,
    typeInto,
    typeKeys,
    press,
    shot,
    openPickedProject,
    leaveTerminal,
    openPalette,
    scrollConversationUp,
    setScheme,
    setLocale,
    setLook,
    clearEditor,
  };
}

// Whether the character at `first` of the element's text is drawn left of the one at `second`
// (indices into the element's text content, isolation marks included).
export function drawnLeftOf(app, selector, first, second) {
  return app.execute(
    `const element = document.querySelector(arguments[0]);
     const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
     const boxes = [];
     let seen = 0;
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       for (const index of [arguments[1], arguments[2]]) {
         if (index < seen || index >= seen + node.data.length) continue;
         const range = document.createRange();
         range.setStart(node, index - seen);
         range.setEnd(node, index - seen + 1);
         boxes[index === arguments[1] ? 0 : 1] = range.getBoundingClientRect().left;
       }
       seen += node.data.length;
     }
     return boxes.length === 2 && boxes[0] < boxes[1];`,
    [selector, first, second],
  );
}

// The colour scheme stored as the settings store it, taken in by a reload of the page.
export async function reloadInScheme(app, scheme) {
  await app.reload("localStorage.setItem('velmor-color-scheme', arguments[0]);", [scheme]);
  await waitForScheme(app, scheme);
}

const waitForScheme = (app, scheme) =>
  app.waitFor(() => app.execute("return document.documentElement.dataset.colorScheme === arguments[0];", [scheme]), {
    what: `the ${scheme} scheme`,
  });
