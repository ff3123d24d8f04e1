import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  allDisabled,
  createOrderedSaver,
  hasFeishuCredentials,
  parseLoginStatus,
  safeQrSource,
  weixinLoginState,
  withFeishuField,
  withPlatform,
  type ImConfig,
} from "./im-rules";

describe("configuration copies", () => {
  it("keeps members and fields the panel does not know", () => {
    const config: ImConfig = { weixin: { enabled: false, token: "t" }, custom: [1, 2] };
    const next = withPlatform(config, "weixin", { enabled: true });
    expect(next).toEqual({ weixin: { enabled: true, token: "t" }, custom: [1, 2] });
    expect(config.weixin).toEqual({ enabled: false, token: "t" });
  });

  it.each([
    [
      "clearing the secret of an enabled bot switches it off",
      { feishu: { enabled: true, appId: "a", appSecret: "s" } },
      "appSecret",
      " ",
      { enabled: false, appId: "a", appSecret: " " },
    ],
    [
      "a filled credential keeps it on",
      { feishu: { enabled: true, appId: "a", appSecret: "s" } },
      "appId",
      " b ",
      { enabled: true, appId: " b ", appSecret: "s" },
    ],
    ["a missing platform counts as empty", {}, "appId", "x", { appId: "x" }],
  ] as const)("%s", (_name, config, field, value, feishu) => {
    expect(withFeishuField(config as ImConfig, field, value).feishu).toEqual(feishu);
  });

  it("tells complete credentials and disabled platforms", () => {
    expect(hasFeishuCredentials({ feishu: { appId: "a", appSecret: "********" } })).toBe(true);
    expect(hasFeishuCredentials({ feishu: { appId: "a", appSecret: "  " } })).toBe(false);
    expect(hasFeishuCredentials(undefined)).toBe(false);
    expect(allDisabled({ feishu: { enabled: false }, other: { enabled: true } })).toBe(true);
    expect(allDisabled({ nim: { enabled: true } })).toBe(false);
  });
});

describe("WeChat view", () => {
  it.each([
    [true, false, "idle", "connected"],
    [false, true, "idle", "waiting_scan"],
    [false, true, "confirmed", "waiting_scan"],
    [false, true, "scanned", "scanned"],
    [false, true, "expired", "expired"],
    [false, false, "confirmed", "idle"],
    [false, false, "expired", "expired"],
    [false, false, "scanned", "idle"],
  ] as const)("connected %s, flow %s, login %s shows %s", (connected, flow, login, state) => {
    expect(weixinLoginState(connected, flow, login)).toBe(state);
  });

  it("accepts only inline and secure QR addresses", () => {
    expect(safeQrSource("data:image/png;base64,AAAA")).toBe("data:image/png;base64,AAAA");
    expect(safeQrSource("https://example.test/qr.png")).toBe("https://example.test/qr.png");
    for (const bad of ["http://example.test/qr.png", "javascript:alert(1)", "file:///etc/passwd", "qr.png", "", null])
      expect(safeQrSource(bad)).toBeUndefined();
  });

  it("reads a login status leniently", () => {
    expect(parseLoginStatus('{"loginStatus":"scanned","qrcodeUrl":null,"botId":"b"}')).toEqual({
      loginStatus: "scanned",
      qrcodeUrl: null,
      botId: "b",
    });
    expect(parseLoginStatus('{"loginStatus":5,"qrcodeUrl":3}')).toEqual({
      loginStatus: "idle",
      qrcodeUrl: null,
      botId: null,
    });
    expect(() => parseLoginStatus("nope")).toThrow();
  });
});

describe("ordered saves", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends only the newest keystroke after a pause, never an older one last", async () => {
    const sent: string[] = [];
    const releases: Array<() => void> = [];
    const saver = createOrderedSaver(
      (config) =>
        new Promise<void>((resolve) => {
          sent.push(String((config.feishu as { appId: string }).appId));
          releases.push(resolve);
        }),
      300,
      () => {},
    );
    for (const id of ["a", "ab", "abc"]) saver.schedule({ feishu: { appId: id } });
    await vi.advanceTimersByTimeAsync(300);
    expect(sent).toEqual(["abc"]);
    saver.schedule({ feishu: { appId: "abcd" } });
    await vi.advanceTimersByTimeAsync(300);
    expect(sent).toEqual(["abc"]); // waits for the write before it
    releases[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(["abc", "abcd"]);
    releases[1]();
  });

  it("a direct write replaces a scheduled one and waits for earlier writes; failures go to their caller", async () => {
    const sent: string[] = [];
    const failures: unknown[] = [];
    const saver = createOrderedSaver(
      async (config) => {
        const id = String((config.feishu as { appId: string }).appId);
        sent.push(id);
        if (id === "bad") throw new Error("down");
      },
      300,
      (error) => failures.push(error),
    );
    saver.schedule({ feishu: { appId: "bad" } });
    await vi.advanceTimersByTimeAsync(300);
    saver.schedule({ feishu: { appId: "typed" } });
    await expect(saver.write({ feishu: { appId: "toggle" } })).resolves.toBeUndefined();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toEqual(["bad", "toggle"]);
    expect(failures).toHaveLength(1);
  });
});
