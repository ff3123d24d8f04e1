// The login page: WeChat QR code, phone number with an SMS code, or account name with password.
// New users sign up through the WeChat or the phone login. Its texts are the product's own Chinese.
import { createEffect, For, Match, on, onCleanup, Show, Switch } from "solid-js";
import { createStore } from "solid-js/store";
import { fontFaces } from "../components/font";
import { onlineServicesOrigin } from "../utils/online-services";
import { accountService, loginCredentials, type LoginCredentials } from "./account-service";
import { AuthField } from "./auth-field";
import { completeByPassword, completeFromCredentials } from "./complete-login";
import type { GatewayProviderConfig } from "./gateway-client";
import "./auth-page.css";

export type LoginMethod = "wechat" | "phone" | "account";
export type QrState = "loading" | "ready" | "scanned" | "needBind" | "error";

export const qrPollMs = 1_500;
export const smsCooldownSeconds = 60;

const agreementMissing = "请先同意用户协议和隐私政策";
const badPhone = "请输入正确的 11 位手机号";
const badCode = "请输入 6 位验证码";

const methods: Array<{ id: LoginMethod; label: string }> = [
  { id: "wechat", label: "微信登录" },
  { id: "phone", label: "手机登录" },
  { id: "account", label: "账号登录" },
];

interface PageState {
  method: LoginMethod;
  phone: string;
  code: string;
  username: string;
  password: string;
  agreed: boolean;
  busy: boolean;
  error: string;
  status: string;
  cooldown: number;
  qr: QrState;
  scene: string;
  qrUrl: string;
  openid: string;
}

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

export function AuthPage(props: { onAuthSuccess: (config: GatewayProviderConfig) => void }) {
  const [state, setState] = createStore<PageState>({
    method: "wechat",
    phone: "",
    code: "",
    username: "",
    password: "",
    agreed: false,
    busy: false,
    error: "",
    status: "",
    cooldown: 0,
    qr: "loading",
    scene: "",
    qrUrl: "",
    openid: "",
  });
  let pendingLogin: LoginCredentials | undefined;
  let cooldownTimer: ReturnType<typeof setInterval> | undefined;
  let pollTimer: ReturnType<typeof setTimeout> | undefined;
  // Each QR code gets a generation; answers of an older one are dropped.
  let qrGeneration = 0;
  let alive = true;

  const progress = {
    setStatus: (text: string) => setState("status", text),
    onAuthSuccess: (config: GatewayProviderConfig) => props.onAuthSuccess(config),
  };

  async function complete(credentials: LoginCredentials) {
    try {
      await completeFromCredentials(credentials, progress);
    } catch (error) {
      setState({ error: messageOf(error, "配置失败"), status: "" });
    }
  }

  // ---- SMS code and its cooldown

  function stopCooldown() {
    if (cooldownTimer !== undefined) clearInterval(cooldownTimer);
    cooldownTimer = undefined;
    setState("cooldown", 0);
  }

  function startCooldown() {
    stopCooldown();
    setState("cooldown", smsCooldownSeconds);
    cooldownTimer = setInterval(() => {
      const next = state.cooldown - 1;
      setState("cooldown", Math.max(0, next));
      if (next <= 0) stopCooldown();
    }, 1_000);
  }

  async function sendCode(purpose: "login" | "bind") {
    if (state.cooldown > 0) return;
    if (!state.agreed) return setState("error", agreementMissing);
    const phone = state.phone.trim();
    if (phone.length !== 11) return setState("error", badPhone);
    try {
      const answer = await accountService.sendCode(phone, purpose);
      if (answer.success) {
        startCooldown();
        setState("error", "");
      } else {
        setState("error", answer.message || "发送失败");
      }
    } catch {
      setState("error", "网络错误，无法发送验证码");
    }
  }

  // ---- phone tab

  async function phoneLogin() {
    if (state.busy) return;
    if (!state.agreed) return setState("error", agreementMissing);
    const phone = state.phone.trim();
    const code = state.code.trim();
    if (phone.length !== 11) return setState("error", badPhone);
    if (code.length !== 6) return setState("error", badCode);
    setState({ busy: true, error: "", status: "正在验证..." });
    try {
      const answer = await accountService.smsLogin(phone, code);
      const credentials = loginCredentials(answer);
      if (credentials) await complete(credentials);
      else setState({ error: answer.message || "登录失败", status: "" });
    } catch (error) {
      setState({ error: messageOf(error, "登录出错"), status: "" });
    } finally {
      setState("busy", false);
    }
  }

  // ---- account tab

  async function accountLogin() {
    if (state.busy) return;
    if (!state.agreed) return setState("error", agreementMissing);
    setState({ busy: true, error: "", status: "" });
    try {
      const username = state.username.trim();
      const password = state.password.trim();
      if (!username || !password) return setState("error", "请输入用户名和密码");
      if (username.length > 12) return setState("error", "用户名最长 12 位");
      if (password.length < 8) return setState("error", "密码至少需要 8 位");
      if (password.length > 20) return setState("error", "密码最长 20 位");
      await completeByPassword(username, password, progress);
    } catch (error) {
      setState({ error: messageOf(error, "发生错误"), status: "" });
    } finally {
      setState("busy", false);
    }
  }

  // ---- WeChat tab

  function stopPolling() {
    qrGeneration += 1;
    if (pollTimer !== undefined) clearTimeout(pollTimer);
    pollTimer = undefined;
  }

  async function fetchQrCode() {
    stopPolling();
    const generation = qrGeneration;
    setState({ qr: "loading", error: "" });
    try {
      const answer = await accountService.qrCode();
      if (generation !== qrGeneration || !alive) return;
      if (!answer.scene || !answer.url) return setState({ qr: "error", error: "获取二维码失败" });
      setState({ scene: answer.scene, qrUrl: answer.url, qr: "ready" });
      schedulePoll(generation, answer.scene);
    } catch {
      if (generation === qrGeneration) setState({ qr: "error", error: "网络错误，无法获取二维码" });
    }
  }

  // The next poll is sent only after the previous one answered; an expired code ends the polling.
  function schedulePoll(generation: number, scene: string) {
    pollTimer = setTimeout(() => void poll(generation, scene), qrPollMs);
  }

  async function poll(generation: number, scene: string) {
    pollTimer = undefined;
    let answer: Awaited<ReturnType<typeof accountService.checkScan>> | undefined;
    try {
      answer = await accountService.checkScan(scene);
    } catch {
      answer = undefined;
    }
    if (generation !== qrGeneration || !alive) return;
    if (answer?.expired) return setState({ qr: "error", error: "二维码已过期，请重新加载" });
    if (!answer?.scanned) return schedulePoll(generation, scene);
    stopPolling();
    setState("qr", "scanned");
    await afterScan(scene);
  }

  async function afterScan(scene: string) {
    setState({ busy: true, error: "", status: "微信扫码成功，正在获取用户信息..." });
    try {
      const user = await accountService.wechatUser(scene);
      const openid = user.data || user.openid;
      if (!openid || !user.success) {
        setState({ error: user.message || "获取微信用户信息失败", status: "", qr: "error" });
        return;
      }
      setState({ openid, status: "正在登录..." });
      const answer = await accountService.wechatLogin(openid);
      const credentials = loginCredentials(answer);
      if (credentials) {
        if (state.agreed) return await complete(credentials);
        pendingLogin = credentials;
        setState({ status: "", error: "请先勾选同意用户协议和隐私政策，勾选后将自动登录" });
        return;
      }
      if (answer.needBind) return setState({ qr: "needBind", status: "", error: "" });
      setState({ error: answer.message || "微信登录失败", status: "", qr: "error" });
    } catch (error) {
      setState({ error: messageOf(error, "微信登录出错"), status: "", qr: "error" });
    } finally {
      setState("busy", false);
    }
  }

  async function bindPhone() {
    if (state.busy) return;
    const phone = state.phone.trim();
    const code = state.code.trim();
    if (phone.length !== 11) return setState("error", badPhone);
    if (code.length !== 6) return setState("error", badCode);
    setState({ busy: true, error: "", status: "正在绑定手机号..." });
    try {
      const answer = await accountService.wechatBind(state.openid, phone, code);
      const credentials = loginCredentials(answer);
      if (credentials) await complete(credentials);
      else setState({ error: answer.message || "绑定失败", status: "" });
    } catch (error) {
      setState({ error: messageOf(error, "绑定出错"), status: "" });
    } finally {
      setState("busy", false);
    }
  }

  // A WeChat login that waited for the agreement completes the moment the box is ticked.
  createEffect(
    on(
      () => state.agreed,
      (agreed) => {
        if (!agreed || !pendingLogin) return;
        const credentials = pendingLogin;
        pendingLogin = undefined;
        setState("error", "");
        void complete(credentials);
      },
      { defer: true },
    ),
  );

  function openMethod(method: LoginMethod) {
    stopPolling();
    stopCooldown();
    setState({ method, error: "", status: "", busy: false, phone: "", code: "" });
    if (method === "wechat") {
      setState({ openid: "" });
      void fetchQrCode();
    }
  }

  void fetchQrCode();
  onCleanup(() => {
    alive = false;
    stopPolling();
    stopCooldown();
  });

  const legal = (path: string) => onlineServicesOrigin() + path;

  const sendButton = (purpose: "login" | "bind") => (
    <button
      type="button"
      data-slot="send-code"
      disabled={state.cooldown > 0 || state.busy}
      onClick={() => void sendCode(purpose)}
    >
      {state.cooldown > 0 ? `${state.cooldown}s` : "获取验证码"}
    </button>
  );

  const phoneFields = (onEnter: () => void, purpose: "login" | "bind") => (
    <>
      <AuthField
        label="手机号"
        name="phone"
        type="tel"
        placeholder="输入 11 位手机号"
        maxLength={11}
        value={state.phone}
        disabled={state.busy}
        onValue={(value) => setState("phone", value)}
      />
      <AuthField
        label="验证码"
        name="code"
        inputMode="numeric"
        placeholder="6 位验证码"
        maxLength={6}
        value={state.code}
        disabled={state.busy}
        onValue={(value) => setState("code", value)}
        onEnter={onEnter}
      >
        {sendButton(purpose)}
      </AuthField>
    </>
  );

  const submit = (label: string, onClick: () => void, filled: () => boolean) => (
    <button type="button" data-slot="submit" disabled={state.busy || !filled()} onClick={onClick}>
      <Show when={state.busy} fallback={label}>
        <span data-slot="spinner" aria-hidden="true" />
        <bdi>处理中...</bdi>
      </Show>
    </button>
  );

  return (
    <div data-component="auth-page">
      {/* The login page shows before the app's own font faces are set up, so it brings them itself. */}
      <style>{fontFaces}</style>
      <div data-slot="drag-strip" data-window-drag-region />
      {/* The window's own buttons, where the window draws no title bar of its own. */}
      <div data-slot="window-controls" data-decorum-controls-anchor />
      <aside data-slot="brand">
        <div data-slot="brand-text">
          <span data-slot="brand-name-zh">知舟</span>
          <span data-slot="brand-name">Velmor</span>
          <span data-slot="brand-rule" />
          <span data-slot="brand-line">你的全能智能研究伙伴</span>
          <span data-slot="brand-line">只为让你专注创新</span>
          <span data-slot="brand-motto">Handling Everything, Unleashing Innovation.</span>
        </div>
      </aside>
      <main data-slot="panel">
        <div data-slot="column">
          <div data-slot="narrow-brand">
            <span data-slot="brand-name-zh">知舟</span>
            <span data-slot="brand-name">Velmor</span>
          </div>
          <nav data-slot="tabs" role="tablist">
            <For each={methods}>
              {(item) => (
                <button
                  type="button"
                  role="tab"
                  data-slot="tab"
                  data-method={item.id}
                  data-selected={state.method === item.id ? "" : undefined}
                  aria-selected={state.method === item.id}
                  onClick={() => openMethod(item.id)}
                >
                  {item.label}
                </button>
              )}
            </For>
          </nav>

          <Switch>
            <Match when={state.method === "wechat"}>
              <section data-slot="wechat" data-qr={state.qr}>
                <Switch>
                  <Match when={state.qr === "loading"}>
                    <div data-slot="qr-message">
                      <span data-slot="spinner" aria-hidden="true" />
                      <bdi>正在加载二维码...</bdi>
                    </div>
                  </Match>
                  <Match when={state.qr === "ready"}>
                    <p data-slot="qr-hint">请使用微信扫描二维码登录</p>
                    <div data-slot="qr-frame">
                      <img src={state.qrUrl} alt="微信登录二维码" width={200} height={200} />
                    </div>
                    <p data-slot="qr-wait" dir="auto">
                      二维码已加载，等待扫码...
                    </p>
                    <button type="button" data-slot="qr-refresh" onClick={() => void fetchQrCode()}>
                      刷新二维码
                    </button>
                  </Match>
                  <Match when={state.qr === "scanned"}>
                    <div data-slot="qr-message">
                      <span data-slot="qr-mark" data-tone="success">
                        ✓
                      </span>
                      扫码成功
                    </div>
                  </Match>
                  <Match when={state.qr === "needBind"}>
                    <div data-slot="bind">
                      <h2 data-slot="bind-title">绑定手机号</h2>
                      <p data-slot="bind-hint">首次使用微信登录，请绑定手机号以完成注册</p>
                      {phoneFields(() => void bindPhone(), "bind")}
                      {submit(
                        "绑定并登录",
                        () => void bindPhone(),
                        () => !!state.phone && !!state.code,
                      )}
                    </div>
                  </Match>
                  <Match when={state.qr === "error"}>
                    <div data-slot="qr-message">
                      <span data-slot="qr-mark" data-tone="error">
                        ✕
                      </span>
                      二维码加载失败
                      <button type="button" data-slot="qr-reload" onClick={() => void fetchQrCode()}>
                        重新加载
                      </button>
                    </div>
                  </Match>
                </Switch>
              </section>
            </Match>
            <Match when={state.method === "phone"}>
              <section data-slot="phone">
                {phoneFields(() => void phoneLogin(), "login")}
                {submit(
                  "登录",
                  () => void phoneLogin(),
                  () => !!state.phone && !!state.code,
                )}
              </section>
            </Match>
            <Match when={state.method === "account"}>
              <section data-slot="account">
                <AuthField
                  label="用户名"
                  hint="最长 12 位"
                  name="username"
                  placeholder="输入用户名"
                  maxLength={12}
                  autocomplete="username"
                  value={state.username}
                  disabled={state.busy}
                  onValue={(value) => setState("username", value)}
                />
                <AuthField
                  label="密码"
                  hint="8-20 位"
                  name="password"
                  type="password"
                  placeholder="输入密码"
                  maxLength={20}
                  autocomplete="current-password"
                  value={state.password}
                  disabled={state.busy}
                  onValue={(value) => setState("password", value)}
                  onEnter={() => void accountLogin()}
                />
                {submit(
                  "登录",
                  () => void accountLogin(),
                  () => !!state.username && !!state.password,
                )}
                <p data-slot="signup">
                  新用户？使用
                  <button
                    type="button"
                    data-slot="signup-link"
                    data-method="wechat"
                    onClick={() => openMethod("wechat")}
                  >
                    微信扫码
                  </button>
                  或
                  <button type="button" data-slot="signup-link" data-method="phone" onClick={() => openMethod("phone")}>
                    手机号
                  </button>
                  注册
                </p>
              </section>
            </Match>
          </Switch>

          <Show when={state.status}>
            <div data-slot="status" role="status">
              <span data-slot="spinner" aria-hidden="true" />
              <bdi>{state.status}</bdi>
            </div>
          </Show>
          <Show when={state.error}>
            <div data-slot="error" role="alert" dir="auto">
              {state.error}
            </div>
          </Show>

          <label data-slot="agreement">
            <input
              type="checkbox"
              name="agree"
              checked={state.agreed}
              onChange={(event) => setState("agreed", event.currentTarget.checked)}
            />
            <span>
              我已阅读并同意
              <a class="external-link" href={legal("/terms.html")} target="_blank" rel="noreferrer">
                用户协议
              </a>
              和
              <a class="external-link" href={legal("/privacy.html")} target="_blank" rel="noreferrer">
                隐私政策
              </a>
            </span>
          </label>
        </div>
      </main>
    </div>
  );
}
