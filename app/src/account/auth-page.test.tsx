import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AuthPage, qrPollMs } from "./auth-page";
import type { GatewayProviderConfig } from "./gateway-client";
import { setOnlineFetch } from "./online-fetch";
import { storedAuthKey } from "./stored-auth";
import { fakeServices, type ServiceAnswer } from "./test-services";
import { isolation } from "@velmor/ui/src/helpers/bidi-test-support";

const loginAnswer = {
  success: true,
  message: "登录成功",
  token: "sk-phone",
  data: { username: "p13800000000", quota: 2_000_000, used_quota: 0 },
};

async function settle() {
  for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
}

function mount(answers: Record<string, ServiceAnswer>) {
  const services = fakeServices({
    "GET /wechat-api/api/wechat/qrcode": { scene: "s1", url: "http://qr/s1.svg" },
    "GET /wechat-api/api/wechat/check": { scanned: false },
    ...answers,
  });
  const done: GatewayProviderConfig[] = [];
  const view = render(() => <AuthPage onAuthSuccess={(config) => done.push(config)} />);
  const $ = (selector: string) => view.container.querySelector<HTMLElement>(selector);
  const type = (name: string, value: string) => fireEvent.input($(`input[name="${name}"]`)!, { target: { value } });
  const tab = (method: string) => fireEvent.click($(`[data-slot="tab"][data-method="${method}"]`)!);
  const agree = () => fireEvent.click($('input[name="agree"]')!);
  const error = () => $('[data-slot="error"]')?.textContent ?? "";
  return { view, services, done, $, type, tab, agree, error };
}

describe("login page", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    localStorage.clear();
    setOnlineFetch(undefined);
  });

  it.each([
    {
      name: "without the agreement",
      phone: "13800000000",
      code: "123456",
      agree: false,
      error: "请先同意用户协议和隐私政策",
    },
    {
      name: "with a short phone number",
      phone: " 1380000 ",
      code: "123456",
      agree: true,
      error: "请输入正确的 11 位手机号",
    },
    { name: "with a five-digit code", phone: "13800000000", code: "12345", agree: true, error: "请输入 6 位验证码" },
  ])("refuses a phone login $name before any request", async ({ phone, code, agree, error }) => {
    const page = mount({});
    await settle();
    page.tab("phone");
    page.type("phone", phone);
    page.type("code", code);
    if (agree) page.agree();
    fireEvent.click(page.$('[data-slot="submit"]')!);
    await settle();
    expect(page.error()).toBe(error);
    expect(page.services.count("POST /sms-api/sms-login")).toBe(0);
  });

  it("sends a code once per minute, counts down, and a tab switch resets the wait", async () => {
    const page = mount({ "POST /sms-api/send": { success: true, message: "验证码已发送" } });
    await settle();
    page.tab("phone");
    page.agree();
    page.type("phone", " 13800000000 ");
    fireEvent.click(page.$('[data-slot="send-code"]')!);
    await settle();
    expect(page.services.requests.at(-1)?.body).toEqual({ phone: "13800000000", purpose: "login" });
    expect(page.$('[data-slot="send-code"]')?.textContent).toBe("60s");
    expect((page.$('[data-slot="send-code"]') as HTMLButtonElement).disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(page.$('[data-slot="send-code"]')?.textContent).toBe("1s");
    page.tab("account");
    page.tab("phone");
    expect(page.$('[data-slot="send-code"]')?.textContent).toBe("获取验证码");
    expect(page.services.count("POST /sms-api/send")).toBe(1);
  });

  it("a phone login stores the login with its quota and hands on the configuration", async () => {
    const page = mount({ "POST /sms-api/sms-login": loginAnswer });
    await settle();
    page.tab("phone");
    page.agree();
    page.type("phone", "13800000000");
    page.type("code", "654321");
    fireEvent.keyDown(page.$('input[name="code"]')!, { key: "Enter" });
    await settle();
    expect(page.done.map((config) => config.apiKey)).toEqual(["sk-phone"]);
    expect(JSON.parse(localStorage.getItem(storedAuthKey)!)).toMatchObject({
      username: "p13800000000",
      token: "sk-phone",
      quota: 2_000_000,
      usedQuota: 0,
    });
  });

  it("polls the scan only after the previous answer and stops when the code expires", async () => {
    let pending: ((value: unknown) => void) | undefined;
    let expired = false;
    const page = mount({
      "GET /wechat-api/api/wechat/check": () =>
        expired
          ? new Response(JSON.stringify({ scanned: false, message: "二维码不存在或已过期" }), { status: 404 })
          : new Promise((resolve) => (pending = resolve)),
    });
    await settle();
    expect(page.$('[data-slot="wechat"]')?.dataset.qr).toBe("ready");
    await vi.advanceTimersByTimeAsync(qrPollMs);
    expect(page.services.count("GET /wechat-api/api/wechat/check")).toBe(1);
    // The first poll has not answered: no second one, however long it takes.
    await vi.advanceTimersByTimeAsync(qrPollMs * 5);
    expect(page.services.count("GET /wechat-api/api/wechat/check")).toBe(1);
    expired = true;
    pending?.(Response.json({ scanned: false }));
    await settle();
    await vi.advanceTimersByTimeAsync(qrPollMs);
    expect(page.services.count("GET /wechat-api/api/wechat/check")).toBe(2);
    expect(page.$('[data-slot="wechat"]')?.dataset.qr).toBe("error");
    await vi.advanceTimersByTimeAsync(qrPollMs * 5);
    expect(page.services.count("GET /wechat-api/api/wechat/check")).toBe(2);
  });

  it("a WeChat login that succeeds before the agreement completes when the box is ticked", async () => {
    const page = mount({
      "GET /wechat-api/api/wechat/check": { scanned: true },
      "GET /wechat-api/api/wechat/user": ({ headers }: { headers: Headers }) =>
        headers.get("Authorization") === "velmor_wechat_access_token_2026"
          ? { success: true, data: "o_1" }
          : { success: false, message: "访问令牌无效" },
      "POST /sms-api/wechat-login": loginAnswer,
    });
    await settle();
    await vi.advanceTimersByTimeAsync(qrPollMs);
    await settle();
    expect(page.error()).toBe("请先勾选同意用户协议和隐私政策，勾选后将自动登录");
    expect(page.done).toEqual([]);
    page.agree();
    await settle();
    expect(page.done.map((config) => config.apiKey)).toEqual(["sk-phone"]);
    expect(page.services.count("POST /sms-api/wechat-login")).toBe(1);
  });

  it("a WeChat user without a phone binds one and is logged in", async () => {
    const page = mount({
      "GET /wechat-api/api/wechat/check": { scanned: true },
      "GET /wechat-api/api/wechat/user": { success: true, openid: "o_2" },
      "POST /sms-api/wechat-login": { success: false, needBind: true, message: "请绑定手机号" },
      "POST /sms-api/send": { success: true },
      "POST /sms-api/wechat-bind": loginAnswer,
    });
    page.agree();
    await settle();
    await vi.advanceTimersByTimeAsync(qrPollMs);
    await settle();
    expect(page.$('[data-slot="wechat"]')?.dataset.qr).toBe("needBind");
    expect(page.error()).toBe("");
    page.type("phone", "13800000000");
    fireEvent.click(page.$('[data-slot="send-code"]')!);
    await settle();
    expect(page.services.requests.at(-1)?.body).toEqual({ phone: "13800000000", purpose: "bind" });
    page.type("code", "111222");
    fireEvent.click(page.$('[data-slot="submit"]')!);
    await settle();
    expect(page.services.requests.at(-1)?.body).toEqual({ openid: "o_2", phone: "13800000000", sms_code: "111222" });
    expect(page.done.map((config) => config.apiKey)).toEqual(["sk-phone"]);
  });

  it("Enter in the password field logs in with trimmed values, and every field waits while it runs", async () => {
    let answer!: (value: unknown) => void;
    const page = mount({ "POST /api/user/login": () => new Promise((resolve) => (answer = resolve)) });
    await settle();
    page.tab("account");
    page.agree();
    page.type("username", " ann ");
    page.type("password", " password1 ");
    fireEvent.keyDown(page.$('input[name="password"]')!, { key: "Enter", isComposing: true });
    await settle();
    expect(page.services.count("POST /api/user/login")).toBe(0);

    fireEvent.keyDown(page.$('input[name="password"]')!, { key: "Enter" });
    await settle();
    expect(page.services.requests.at(-1)?.body).toMatchObject({ username: "ann", password: "password1" });
    const fields = [...page.view.container.querySelectorAll<HTMLInputElement>('[data-slot="field"] input')];
    expect(fields.map((field) => [field.name, field.disabled])).toEqual([
      ["username", true],
      ["password", true],
    ]);
    expect(page.$('[data-slot="submit"]')?.textContent).toBe("处理中...");
    // It keeps its dots after the text in a right-to-left window.
    expect(isolation(page.$('[data-slot="submit"]')!, "处理中")).toEqual(["isolated: 处理中..."]);

    answer(Response.json({ success: false, message: "用户名或密码错误" }, { status: 401 }));
    await settle();
    expect(fields.map((field) => field.disabled)).toEqual([false, false]);
    expect(page.error()).toBe("用户名或密码错误，请检查后重试");
    expect(isolation(page.$('[data-slot="error"]')!, "用户名")).toEqual(["isolated: 用户名或密码错误，请检查后重试"]);
  });

  it.each([
    { message: "用户名或密码错误，或用户已被封禁", shown: "用户名或密码错误，请检查后重试" },
    { message: "", shown: "登录失败" },
  ])("an account login failure shows '$shown'", async ({ message, shown }) => {
    const page = mount({ "POST /api/user/login": Response.json({ success: false, message }, { status: 401 }) });
    await settle();
    page.tab("account");
    page.agree();
    page.type("username", "ann");
    page.type("password", "password1");
    fireEvent.click(page.$('[data-slot="submit"]')!);
    await settle();
    expect(page.error()).toBe(shown);
    expect((page.$('[data-slot="submit"]') as HTMLButtonElement).disabled).toBe(false);
  });
});
