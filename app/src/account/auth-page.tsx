// The login page: WeChat QR code, phone number with an SMS code, or account name with password.
// New users sign up through the WeChat or the phone login.
import { createEffect, For, Match, on, onCleanup, Show, Switch } from "solid-js";
import { createStore } from "solid-js/store";
import { fontFaces } from "../components/font";
import { useLanguage } from "../i18n";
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

const methods: Array<{ id: LoginMethod; label: string }> = [
  { id: "wechat", label: "auth.method.wechat" },
  { id: "phone", label: "auth.method.phone" },
  { id: "account", label: "auth.method.account" },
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

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

export function AuthPage(props: { onAuthSuccess: (config: GatewayProviderConfig) => void }) {
  const language = useLanguage();
  const t = language.t;
  const agreementMissing = () => t("auth.error.agreement");
  const badPhone = () => t("auth.error.phone");
  const badCode = () => t("auth.error.code");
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
    translate: t,
    onAuthSuccess: (config: GatewayProviderConfig) => props.onAuthSuccess(config),
  };

  async function complete(credentials: LoginCredentials) {
    try {
      await completeFromCredentials(credentials, progress);
    } catch (error) {
      setState({ error: messageOf(error, t("auth.error.configure")), status: "" });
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
    if (!state.agreed) return setState("error", agreementMissing());
    const phone = state.phone.trim();
    if (phone.length !== 11) return setState("error", badPhone());
    try {
      const answer = await accountService.sendCode(phone, purpose);
      if (answer.success) {
        startCooldown();
        setState("error", "");
      } else {
        setState("error", answer.message || t("auth.error.send"));
      }
    } catch {
      setState("error", t("auth.error.sendNetwork"));
    }
  }

  // ---- phone tab

  async function phoneLogin() {
    if (state.busy) return;
    if (!state.agreed) return setState("error", agreementMissing());
    const phone = state.phone.trim();
    const code = state.code.trim();
    if (phone.length !== 11) return setState("error", badPhone());
    if (code.length !== 6) return setState("error", badCode());
    setState({ busy: true, error: "", status: t("auth.status.verifying") });
    try {
      const answer = await accountService.smsLogin(phone, code);
      const credentials = loginCredentials(answer);
      if (credentials) await complete(credentials);
      else setState({ error: answer.message || t("auth.error.login"), status: "" });
    } catch (error) {
      setState({ error: messageOf(error, t("auth.error.loginFault")), status: "" });
    } finally {
      setState("busy", false);
    }
  }

  // ---- account tab

  async function accountLogin() {
    if (state.busy) return;
    if (!state.agreed) return setState("error", agreementMissing());
    setState({ busy: true, error: "", status: "" });
    try {
      const username = state.username.trim();
      const password = state.password.trim();
      if (!username || !password) return setState("error", t("auth.error.credentialsMissing"));
      if (username.length > 12) return setState("error", t("auth.error.usernameLong"));
      if (password.length < 8) return setState("error", t("auth.error.passwordShort"));
      if (password.length > 20) return setState("error", t("auth.error.passwordLong"));
      await completeByPassword(username, password, progress);
    } catch (error) {
      setState({ error: messageOf(error, t("auth.error.generic")), status: "" });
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
      if (!answer.scene || !answer.url) return setState({ qr: "error", error: t("auth.error.qr") });
      setState({ scene: answer.scene, qrUrl: answer.url, qr: "ready" });
      schedulePoll(generation, answer.scene);
    } catch {
      if (generation === qrGeneration) setState({ qr: "error", error: t("auth.error.qrNetwork") });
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
    if (answer?.expired) return setState({ qr: "error", error: t("auth.error.qrExpired") });
    if (!answer?.scanned) return schedulePoll(generation, scene);
    stopPolling();
    setState("qr", "scanned");
    await afterScan(scene);
  }

  async function afterScan(scene: string) {
    setState({ busy: true, error: "", status: t("auth.status.wechatScanned") });
    try {
      const user = await accountService.wechatUser(scene);
      const openid = user.data || user.openid;
      if (!openid || !user.success) {
        setState({ error: user.message || t("auth.error.wechatUser"), status: "", qr: "error" });
        return;
      }
      setState({ openid, status: t("auth.status.loggingIn") });
      const answer = await accountService.wechatLogin(openid);
      const credentials = loginCredentials(answer);
      if (credentials) {
        if (state.agreed) return await complete(credentials);
        pendingLogin = credentials;
        setState({ status: "", error: t("auth.error.agreementPending") });
        return;
      }
      if (answer.needBind) return setState({ qr: "needBind", status: "", error: "" });
      setState({ error: answer.message || t("auth.error.wechatLogin"), status: "", qr: "error" });
    } catch (error) {
      setState({ error: messageOf(error, t("auth.error.wechatLoginFault")), status: "", qr: "error" });
    } finally {
      setState("busy", false);
    }
  }

  async function bindPhone() {
    if (state.busy) return;
    const phone = state.phone.trim();
    const code = state.code.trim();
    if (phone.length !== 11) return setState("error", badPhone());
    if (code.length !== 6) return setState("error", badCode());
    setState({ busy: true, error: "", status: t("auth.status.binding") });
    try {
      const answer = await accountService.wechatBind(state.openid, phone, code);
      const credentials = loginCredentials(answer);
      if (credentials) await complete(credentials);
      else setState({ error: answer.message || t("auth.error.bind"), status: "" });
    } catch (error) {
      setState({ error: messageOf(error, t("auth.error.bindFault")), status: "" });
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
      {state.cooldown > 0 ? `${state.cooldown}s` : t("auth.code.send")}
    </button>
  );

  const phoneFields = (onEnter: () => void, purpose: "login" | "bind") => (
    <>
      <AuthField
        label={t("auth.phone.label")}
        name="phone"
        type="tel"
        placeholder={t("auth.phone.placeholder")}
        maxLength={11}
        value={state.phone}
        disabled={state.busy}
        onValue={(value) => setState("phone", value)}
      />
      <AuthField
        label={t("auth.code.label")}
        name="code"
        inputMode="numeric"
        placeholder={t("auth.code.placeholder")}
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
        {t("auth.busy")}
      </Show>
    </button>
  );

  return (
    <div data-component="auth-page">
      {/* The login page shows before the app's own font faces are set up, so it brings them itself. */}
      <style>{fontFaces}</style>
      <div data-slot="drag-strip" data-tauri-drag-region="" />
      <aside data-slot="brand">
        <div data-slot="brand-text">
          <span data-slot="brand-name-zh">知舟</span>
          <span data-slot="brand-name">Velmor</span>
          <span data-slot="brand-rule" />
          <span data-slot="brand-line">{t("auth.brand.line1")}</span>
          <span data-slot="brand-line">{t("auth.brand.line2")}</span>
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
                  {t(item.label)}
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
                      {t("auth.qr.loading")}
                    </div>
                  </Match>
                  <Match when={state.qr === "ready"}>
                    <p data-slot="qr-hint">{t("auth.qr.hint")}</p>
                    <div data-slot="qr-frame">
                      <img src={state.qrUrl} alt={t("im.weixin.qrAlt")} width={200} height={200} />
                    </div>
                    <p data-slot="qr-wait">{t("auth.qr.waiting")}</p>
                    <button type="button" data-slot="qr-refresh" onClick={() => void fetchQrCode()}>
                      {t("im.weixin.refreshQr")}
                    </button>
                  </Match>
                  <Match when={state.qr === "scanned"}>
                    <div data-slot="qr-message">
                      <span data-slot="qr-mark" data-tone="success">✓</span>
                      {t("auth.qr.scanned")}
                    </div>
                  </Match>
                  <Match when={state.qr === "needBind"}>
                    <div data-slot="bind">
                      <h2 data-slot="bind-title">{t("auth.bind.title")}</h2>
                      <p data-slot="bind-hint">{t("auth.bind.hint")}</p>
                      {phoneFields(() => void bindPhone(), "bind")}
                      {submit(t("auth.bind.submit"), () => void bindPhone(), () => !!state.phone && !!state.code)}
                    </div>
                  </Match>
                  <Match when={state.qr === "error"}>
                    <div data-slot="qr-message">
                      <span data-slot="qr-mark" data-tone="error">✕</span>
                      {t("im.toast.qrFailed")}
                      <button type="button" data-slot="qr-reload" onClick={() => void fetchQrCode()}>
                        {t("auth.qr.reload")}
                      </button>
                    </div>
                  </Match>
                </Switch>
              </section>
            </Match>
            <Match when={state.method === "phone"}>
              <section data-slot="phone">
                {phoneFields(() => void phoneLogin(), "login")}
                {submit(t("auth.login"), () => void phoneLogin(), () => !!state.phone && !!state.code)}
              </section>
            </Match>
            <Match when={state.method === "account"}>
              <section data-slot="account">
                <AuthField
                  label={t("auth.username.label")}
                  hint={t("auth.username.hint")}
                  name="username"
                  placeholder={t("auth.username.placeholder")}
                  maxLength={12}
                  autocomplete="username"
                  value={state.username}
                  disabled={state.busy}
                  onValue={(value) => setState("username", value)}
                />
                <AuthField
                  label={t("auth.password.label")}
                  hint={t("auth.password.hint")}
                  name="password"
                  type="password"
                  placeholder={t("auth.password.placeholder")}
                  maxLength={20}
                  autocomplete="current-password"
                  value={state.password}
                  disabled={state.busy}
                  onValue={(value) => setState("password", value)}
                  onEnter={() => void accountLogin()}
                />
                {submit(t("auth.login"), () => void accountLogin(), () => !!state.username && !!state.password)}
                <p data-slot="signup">
                  {t("auth.signup.prefix")}
                  <button type="button" data-slot="signup-link" data-method="wechat" onClick={() => openMethod("wechat")}>
                    {t("auth.signup.wechat")}
                  </button>
                  {t("auth.signup.or")}
                  <button type="button" data-slot="signup-link" data-method="phone" onClick={() => openMethod("phone")}>
                    {t("auth.signup.phone")}
                  </button>
                  {t("auth.signup.suffix")}
                </p>
              </section>
            </Match>
          </Switch>

          <Show when={state.status}>
            <div data-slot="status" role="status">
              <span data-slot="spinner" aria-hidden="true" />
              {state.status}
            </div>
          </Show>
          <Show when={state.error}>
            <div data-slot="error" role="alert">
              {state.error}
            </div>
          </Show>

          <label data-slot="agreement">
            <input type="checkbox" name="agree" checked={state.agreed} onChange={(event) => setState("agreed", event.currentTarget.checked)} />
            <span>
              {t("auth.agreement.prefix")}
              <a class="external-link" href={legal("/terms.html")} target="_blank" rel="noreferrer">
                {t("auth.agreement.terms")}
              </a>
              {t("auth.agreement.and")}
              <a class="external-link" href={legal("/privacy.html")} target="_blank" rel="noreferrer">
                {t("auth.agreement.privacy")}
              </a>
              {t("auth.agreement.suffix")}
            </span>
          </label>
        </div>
      </main>
    </div>
  );
}
