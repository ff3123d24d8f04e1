// The chat-app bot panel in the real window against the engine: Feishu is configured by typing,
// switched on and off, tested, and unbound; WeChat goes through the QR login to connected and is
// disconnected. The engine simulates the WeChat scan and confirmation on a short clock.
// Screenshots land in <build>/e2e-shots/ in light and dark.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { startApp } from "./lib/app.mjs";
import { reloadInScheme } from "./lib/driver.mjs";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";
let app;

after(async () => {
  await app?.close();
});

const present = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;

async function waitPresent(selector, what, timeout = 30000) {
  await app.waitFor(() => app.execute(present(selector)), { timeout, what });
}

async function element(selector) {
  await waitPresent(selector, selector);
  const found = await app.command("POST", "/element", { using: "css selector", value: selector });
  return found[elementKey];
}

async function click(selector) {
  await app.command("POST", `/element/${await element(selector)}/click`, {});
}

async function clickText(text) {
  const clicked = await app.execute(
    `const button = [...document.querySelectorAll('[data-component="settings-im"] button, [data-component="im-test-result"] button')]
       .find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
     if (button) button.click();
     return !!button;`,
    [text],
  );
  assert.ok(clicked, `no enabled button "${text}"`);
}

async function typeInto(selector, text) {
  await app.command("POST", `/element/${await element(selector)}/value`, { text });
}

// The screenshot shows the last painted frame, so two frames are awaited after the state is seen.
async function shot(name) {
  await app.executeAsync(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
  await app.screenshot(name);
}

const status = async () => {
  const answer = await app.invoke("get_im_status");
  assert.ok(!answer.error, answer.error);
  return answer.ok;
};

const config = async () => {
  const answer = await app.invoke("get_im_config");
  assert.ok(!answer.error, answer.error);
  return JSON.parse(answer.ok);
};

const panelText = () =>
  app.execute(`return document.querySelector('[data-component="settings-im"]')?.innerText ?? "";`);

async function openPanel() {
  await click('[aria-label="IM 机器人"]');
  await waitPresent('[data-component="settings-im"] [data-slot="weixin-card"]', "the bot panel, loaded", 60000);
  // The Feishu section starts folded.
  await app.execute(
    `const header = [...document.querySelectorAll('[data-component="settings-im"] button[aria-expanded="false"]')]
       .find((b) => b.textContent.includes("飞书网关"));
     header?.click();`,
  );
  await waitPresent('[data-component="settings-im"] [aria-label="App ID"]', "the Feishu section");
}

// Every section of the panel shows all it holds: the panel scrolls as a whole, no section is cut
// short to fit the dialog with its lower rows out of reach.
async function assertSectionsWhole(when) {
  const cut = await app.execute(
    `return [...document.querySelectorAll('[data-component="settings-im"] > section')]
       .filter((section) => section.scrollHeight > section.clientHeight + 1)
       .map((section) => section.querySelector("button")?.textContent.trim() + ": " + section.clientHeight + " of " + section.scrollHeight);`,
  );
  assert.deepEqual(cut, [], `sections cut short ${when}`);
  const testButton = await app.execute(
    `const button = [...document.querySelectorAll('[data-component="settings-im"] button')].find((b) => b.textContent.trim() === "立即测试");
     if (!button) return "missing";
     button.scrollIntoView({ block: "nearest" });
     const box = button.getBoundingClientRect();
     const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
     return hit === button || button.contains(hit) ? "reachable" : "covered by " + (hit?.outerHTML.slice(0, 80) ?? "nothing");`,
  );
  assert.equal(testButton, "reachable", `the Feishu test button ${when}`);
}

async function closePanel() {
  await app.command("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: "\uE00C" },
          { type: "keyUp", value: "\uE00C" },
        ],
      },
    ],
  });
  await app.waitFor(async () => !(await app.execute(present('[data-component="settings-im"]'))), {
    what: "the panel to close",
  });
}

test(
  "Feishu is configured, started, tested, stopped and unbound; WeChat logs in by QR and disconnects",
  { timeout: 240_000 },
  async () => {
    // Scan after 5 s, confirm 2 s later; the code expires only long after the test.
    app = await startApp({ env: { FERNWICK_IM_WEIXIN_LOGIN_MS: "5000,7000,600000" } });
    await app.waitForPage();
    await openPanel();
    await assertSectionsWhole("with both sections open");
    await shot("bots-panel-light");

    // Typing saves the credentials, in order, once the typing pauses.
    await typeInto('[aria-label="App ID"]', "cli_e2e_app");
    await typeInto('[aria-label="App Secret"]', "secret-e2e-1234");
    await app.waitFor(
      async () => {
        const saved = (await config()).platforms?.feishu ?? (await config()).feishu ?? {};
        return saved.appId === "cli_e2e_app";
      },
      { timeout: 60000, what: "the Feishu credentials saved in the engine" },
    );
    const stored = await config();
    const feishu = stored.platforms?.feishu ?? stored.feishu;
    assert.notEqual(feishu.appSecret, "secret-e2e-1234", "the engine hands the secret back masked");

    // Switch on: the engine's Feishu gateway runs and reports connected.
    await app.execute(
      `document.querySelector('[data-component="settings-im"] [data-component="switch"] input').click();`,
    );
    await app.waitFor(async () => (await status()).feishu.connected === true, {
      timeout: 60000,
      what: "Feishu connected",
    });
    await app.waitFor(async () => (await panelText()).includes("已连接"), {
      what: "the panel showing Feishu connected",
    });
    await shot("bots-feishu-on-light");

    // The connectivity test opens its report window.
    await clickText("立即测试");
    await waitPresent('[data-component="im-test-result"] [data-slot="verdict"]', "the test report");
    const verdict = await app.execute(
      `return document.querySelector('[data-component="im-test-result"] [data-slot="verdict"]').textContent;`,
    );
    assert.equal(verdict, "通过");
    await shot("bots-feishu-test-light");
    await app.execute(`document.querySelector('[data-component="im-test-result"]').click();`);
    await app.waitFor(async () => !(await app.execute(present('[data-component="im-test-result"]'))), {
      what: "the report to close",
    });

    // Switch off, then unbind: the engine forgets the platform's binding.
    await app.execute(
      `document.querySelector('[data-component="settings-im"] [data-component="switch"] input').click();`,
    );
    await app.waitFor(async () => (await status()).feishu.connected === false, {
      timeout: 60000,
      what: "Feishu stopped",
    });
    const unbound = await app.invoke("unbind_im_gateway", { platform: "feishu" });
    assert.ok(!unbound.error, unbound.error);
    assert.equal((await status()).feishu.connected, false);
    const refused = await app.invoke("start_im_gateway", { platform: "slack" });
    assert.ok(refused.error, "an unknown platform is refused");

    // WeChat: connect shows the QR code, the simulated scan and confirmation connect it.
    await clickText("连接微信");
    await waitPresent('[data-slot="weixin-card"][data-state="waiting_scan"] img', "the QR code");
    await shot("bots-weixin-qr-light");
    // In a right-to-left window the section's waiting status ("等待扫码...", or "已扫码确认中..." once
    // scanned), a fixed Chinese text, keeps its dots after the text: measured in the same task that
    // turns the window round, so the status cannot change in between.
    const waiting = await app.execute(
      `document.documentElement.dir = "rtl";
     const span = [...document.querySelectorAll('[data-component="settings-im"] section > button > span')].find((s) => s.textContent.trim().endsWith("..."));
     if (!span) return null;
     const text = [...span.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.data.trim());
     const left = (index) => {
       const range = document.createRange();
       range.setStart(text, index);
       range.setEnd(text, index + 1);
       return range.getBoundingClientRect().left;
     };
     const last = text.data.trimEnd().length - 1;
     return { text: text.data.trim(), dotsAfter: left(last) > left(text.data.indexOf(text.data.trim()[0])) };`,
    );
    await shot("bots-weixin-waiting-rtl-light");
    await app.execute('document.documentElement.dir = "ltr";');
    assert.ok(waiting, "a waiting status ending in dots beside the WeChat section's title");
    assert.ok(
      waiting.dotsAfter,
      `the status "${waiting.text}" shows its dots before the text in a right-to-left window`,
    );
    await app.waitFor(async () => (await status()).weixin.connected === true, {
      timeout: 60000,
      what: "WeChat connected",
    });
    await waitPresent('[data-slot="weixin-card"][data-state="connected"]', "the panel showing WeChat connected", 30000);

    await closePanel();
    await reloadInScheme(app, "dark");
    await openPanel();
    await waitPresent(
      '[data-slot="weixin-card"][data-state="connected"]',
      "WeChat still connected after the reload",
      30000,
    );
    await assertSectionsWhole("with WeChat connected");
    await shot("bots-weixin-connected-dark");

    await clickText("断开连接");
    await app.waitFor(async () => (await status()).weixin.connected === false, {
      timeout: 60000,
      what: "WeChat disconnected",
    });
    await waitPresent('[data-slot="weixin-card"][data-state="idle"]', "the connect button again");
    await shot("bots-panel-dark");
    // A closed section's chevron points to where the lines end: right, and left in a right-to-left window.
    await app.execute(
      `[...document.querySelectorAll('[data-component="settings-im"] button[aria-expanded="true"]')].find((b) => b.textContent.includes("飞书网关"))?.click();`,
    );
    const chevron = '[data-component="settings-im"] section > button[aria-expanded="false"] > span:last-child';
    await waitPresent(chevron, "the Feishu section closed");
    // The rotated chevron's tip ("▾" points down) lies along the transform's second column.
    const tip = `const transform = getComputedStyle(document.querySelector(arguments[0])).transform;
    return transform === "none" ? 0 : new DOMMatrix(transform).c;`;
    for (const [direction, sign] of [
      ["ltr", 1],
      ["rtl", -1],
    ]) {
      await app.execute("document.documentElement.dir = arguments[0];", [direction]);
      await app.waitFor(async () => (await app.execute(tip, [chevron])) * sign > 0.99, {
        what: `the closed chevron pointing ${sign > 0 ? "right" : "left"} (${direction})`,
      });
      await shot(`bots-panel-closed-${direction}-dark`);
    }
    await app.execute('document.documentElement.dir = "ltr";');
  },
);
