// The chat-app bot panel: WeChat by QR-code login, Feishu by its app credentials, and the agent
// server's connectivity test for either. Everything lives in the agent server; the panel calls
// the shell's bot commands by name and keeps only a view while it is open.
import "./settings-im.css";
import { useNavigate, useParams } from "@solidjs/router";
import { Dialog } from "@velmor/ui/src/dialog";
import { Switch } from "@velmor/ui/src/controls";
import { showToast } from "@velmor/ui/src/toast";
import { createMemo, createSignal, For, onCleanup, onMount, Show, type JSX } from "solid-js";
import { useGlobalSync } from "../../context/global-sync/global-sync";
import { useServer } from "../../context/server/server";
import { base64Encode, decode64 } from "../../sdk/encode";
import { onSaveNow } from "../../utils/save-now";
import {
  allDisabled,
  createOrderedSaver,
  hasFeishuCredentials,
  IDLE_LOGIN,
  parseLoginStatus,
  platformOf,
  safeQrSource,
  weixinLoginState,
  withFeishuField,
  withPlatform,
  type ImConfig,
  type WeixinLoginStatus,
} from "./im-rules";

const GREEN = "#059669";
const AMBER = "#d97706";
const RED = "#dc2626";
const IM_BOT_PROJECT = "im-bot";
const QR_POLL_MS = 2_000;
const STATUS_POLL_MS = 30_000;
const SAVE_PAUSE_MS = 400;

type PlatformStatus = { connected: boolean; started_at: string | null; last_error: string | null };
type IMGatewayStatus = Record<"dingtalk" | "feishu" | "telegram" | "discord" | "nim" | "weixin", PlatformStatus>;
type Check = { level: string; message: string; suggestion?: string };
type GatewayTestReport = { platform: string; verdict: string; testedAt: string; checks: Check[] };

function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const core = window.__FRAMEWORK__?.core;
  if (!core) return Promise.reject(new Error("The desktop shell's page interface is not available"));
  return core.invoke<T>(command, args);
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const failure = (title: string, error: unknown) =>
  showToast({ variant: "error", title, description: messageOf(error) });

export function DialogIMBot(): JSX.Element {
  return (
    <Dialog size="large" class="dialog-fill" transition>
      <SettingsIM />
    </Dialog>
  );
}

export function CollapsibleSection(props: {
  title: string;
  icon: JSX.Element;
  statusText: string;
  statusColor: string;
  expanded: boolean;
  onToggle: () => void;
  children: JSX.Element;
}): JSX.Element {
  return (
    // Kept at its full height: the panel scrolls, not the sections squeezed to fit it (a clipping
    // box would otherwise shrink below its content and hide its lower rows).
    <section
      style={{
        border: "1px solid var(--border-weak-base)",
        "border-radius": "10px",
        overflow: "hidden",
        "flex-shrink": 0,
      }}
    >
      <button
        type="button"
        aria-expanded={props.expanded}
        onClick={props.onToggle}
        style={{
          display: "flex",
          width: "100%",
          "align-items": "center",
          gap: "8px",
          padding: "12px 14px",
          background: "var(--surface-raised-base)",
          border: "none",
          cursor: "pointer",
          color: "var(--text-strong)",
          "font-size": "14px",
          "font-weight": 600,
        }}
      >
        <span aria-hidden="true">{props.icon}</span>
        <span style={{ flex: 1, "text-align": "start" }}>{props.title}</span>
        <span dir="auto" style={{ color: props.statusColor, "font-size": "12px", "font-weight": 500 }}>
          {props.statusText}
        </span>
        <span aria-hidden="true" data-slot="section-chevron" data-collapsed={props.expanded ? undefined : ""}>
          ▾
        </span>
      </button>
      <Show when={props.expanded}>
        <div style={{ display: "flex", "flex-direction": "column", gap: "12px", padding: "14px" }}>
          {props.children}
        </div>
      </Show>
    </section>
  );
}

export function SettingsRow(props: {
  title: string;
  description: string;
  descriptionColor?: string;
  last?: boolean;
  children?: JSX.Element;
}): JSX.Element {
  return (
    <div
      style={{
        display: "flex",
        "align-items": "center",
        gap: "16px",
        padding: "10px 0",
        "border-bottom": props.last ? "none" : "1px solid var(--border-weak-base)",
      }}
    >
      <div style={{ flex: 1, "min-width": 0 }}>
        <div style={{ color: "var(--text-strong)", "font-size": "13px", "font-weight": 500 }}>{props.title}</div>
        <div style={{ color: props.descriptionColor ?? "var(--text-weak)", "font-size": "12px", "margin-top": "2px" }}>
          {props.description}
        </div>
      </div>
      <div style={{ "flex-shrink": 0 }}>{props.children}</div>
    </div>
  );
}

const card: JSX.CSSProperties = {
  border: "1px solid var(--border-weak-base)",
  "border-radius": "8px",
  padding: "6px 14px",
  background: "var(--surface-base)",
};
const centredCard: JSX.CSSProperties = {
  ...card,
  display: "flex",
  "flex-direction": "column",
  "align-items": "center",
  gap: "8px",
  padding: "20px 14px",
  "text-align": "center",
};
const primaryButton: JSX.CSSProperties = {
  padding: "6px 14px",
  "border-radius": "6px",
  border: "none",
  background: GREEN,
  color: "#fff",
  cursor: "pointer",
  "font-size": "13px",
};
const secondaryButton: JSX.CSSProperties = {
  padding: "6px 14px",
  "border-radius": "6px",
  border: "1px solid var(--border-base)",
  background: "var(--surface-raised-base)",
  color: "var(--text-base)",
  cursor: "pointer",
  "font-size": "13px",
};
const input: JSX.CSSProperties = {
  width: "240px",
  padding: "6px 8px",
  "border-radius": "6px",
  border: "1px solid var(--border-base)",
  background: "var(--surface-base)",
  color: "var(--text-base)",
  "font-size": "13px",
};

export function SettingsIM(): JSX.Element {
  const globalSync = useGlobalSync();
  const server = useServer();
  const params = useParams<{ dir?: string }>();
  const navigate = useNavigate();

  const [imConfig, setImConfig] = createSignal<ImConfig>();
  const [imStatus, setImStatus] = createSignal<IMGatewayStatus>();
  const [loading, setLoading] = createSignal(true);
  const [testingPlatform, setTestingPlatform] = createSignal<string>();
  const [testReport, setTestReport] = createSignal<GatewayTestReport>();
  const [testResultOpen, setTestResultOpen] = createSignal(false);
  const [weixinLogin, setWeixinLogin] = createSignal<WeixinLoginStatus>(IDLE_LOGIN);
  const [qrFlowActive, setQrFlowActive] = createSignal(false);
  const [qrErrorShown, setQrErrorShown] = createSignal(false);
  const [feishuToggling, setFeishuToggling] = createSignal(false);
  const [weixinExpanded, setWeixinExpanded] = createSignal(true);
  const [feishuExpanded, setFeishuExpanded] = createSignal(false);
  let qrTimer: ReturnType<typeof setInterval> | undefined;
  let statusTimer: ReturnType<typeof setInterval> | undefined;

  const saver = createOrderedSaver(
    (config) => invoke("set_im_config", { config: JSON.stringify(config) }),
    SAVE_PAUSE_MS,
    (error) => failure("保存配置失败", error),
  );
  const writeConfig = (config: ImConfig) => saver.write(config);

  const isWeixinConnected = () => imStatus()?.weixin?.connected === true;
  const isFeishuConnected = () => imStatus()?.feishu?.connected === true;
  const feishu = () => platformOf(imConfig(), "feishu");
  const feishuComplete = () => hasFeishuCredentials(imConfig());
  const loginState = createMemo(() => weixinLoginState(isWeixinConnected(), qrFlowActive(), weixinLogin().loginStatus));
  const weixinStatusText = () =>
    ({
      connected: "已连接",
      waiting_scan: "等待扫码...",
      scanned: "已扫码确认中...",
      expired: "二维码已过期",
      idle: "未连接",
    })[loginState()];
  const weixinStatusColor = () =>
    ({
      connected: GREEN,
      waiting_scan: "var(--text-interactive-base)",
      scanned: "var(--text-interactive-base)",
      expired: AMBER,
      idle: "var(--text-weaker)",
    })[loginState()];

  const readStatus = async () => setImStatus(await invoke<IMGatewayStatus>("get_im_status"));
  const readConfig = async () => setImConfig(JSON.parse(await invoke<string>("get_im_config")) as ImConfig);

  async function loadData() {
    try {
      await readConfig();
      await readStatus();
      if (isWeixinConnected()) {
        setWeixinLogin({ loginStatus: "confirmed", qrcodeUrl: null, botId: null });
        startStatusPolling();
      }
    } catch (error) {
      console.error("Failed to load IM config:", error);
      failure("加载 IM 配置失败", error);
    } finally {
      setLoading(false);
    }
  }

  function startStatusPolling() {
    if (statusTimer) return;
    statusTimer = setInterval(async () => {
      try {
        await readStatus();
        if (!isWeixinConnected() && weixinLogin().loginStatus === "confirmed") {
          setWeixinLogin({ loginStatus: "expired", qrcodeUrl: null, botId: null });
          stopStatusPolling();
        }
      } catch {
        // the next tick tries again
      }
    }, STATUS_POLL_MS);
  }

  function stopStatusPolling() {
    if (statusTimer) clearInterval(statusTimer);
    statusTimer = undefined;
  }

  function stopQrPolling() {
    if (qrTimer) clearInterval(qrTimer);
    qrTimer = undefined;
  }

  function startQrPolling() {
    stopQrPolling();
    qrTimer = setInterval(async () => {
      try {
        const login = parseLoginStatus(await invoke<string>("get_weixin_login_status"));
        setWeixinLogin(login);
        if (login.loginStatus === "confirmed") {
          stopQrPolling();
          setQrFlowActive(false);
          await readStatus();
          showToast({ variant: "success", title: "微信已连接", description: "可以通过微信发消息控制 Velmor" });
          startStatusPolling();
          openIMBotProject();
        } else if (login.loginStatus === "expired") {
          stopQrPolling();
          setQrFlowActive(false);
        }
      } catch (error) {
        console.error("Failed to poll Weixin login status:", error);
      }
    }, QR_POLL_MS);
  }

  async function handleWeixinConnect() {
    setQrFlowActive(true);
    setQrErrorShown(false);
    setWeixinLogin(IDLE_LOGIN);
    try {
      const config = imConfig();
      if (config) {
        const next = withPlatform(config, "weixin", { enabled: true });
        setImConfig(next);
        await writeConfig(next);
      }
      await invoke("start_im_gateway", { platform: "weixin" });
      startQrPolling();
      setWeixinLogin(parseLoginStatus(await invoke<string>("get_weixin_login_status")));
    } catch (error) {
      setQrFlowActive(false);
      failure("连接微信失败", error);
    }
  }

  async function handleWeixinCancel() {
    stopQrPolling();
    setQrFlowActive(false);
    setWeixinLogin(IDLE_LOGIN);
    await invoke("stop_im_gateway", { platform: "weixin" }).catch((error) =>
      console.error("Failed to stop Weixin gateway during cancel:", error),
    );
  }

  function handleWeixinRefreshQr() {
    stopQrPolling();
    setWeixinLogin(IDLE_LOGIN);
    void handleWeixinConnect();
  }

  async function handleWeixinDisconnect() {
    stopQrPolling();
    stopStatusPolling();
    try {
      await invoke("stop_im_gateway", { platform: "weixin" });
      const config = imConfig();
      if (config) {
        const next = withPlatform(config, "weixin", { enabled: false });
        setImConfig(next);
        await writeConfig(next);
      }
      setWeixinLogin(IDLE_LOGIN);
      setQrFlowActive(false);
      await readStatus();
      showToast({ variant: "success", title: "微信已断开" });
      closeIMBotProjectIfAllDisabled();
    } catch (error) {
      failure("断开微信失败", error);
    }
  }

  function handleFeishuConfigChange(field: "appId" | "appSecret", value: string) {
    const config = imConfig();
    if (!config) return;
    const next = withFeishuField(config, field, value);
    setImConfig(next);
    saver.schedule(next);
  }

  async function handleFeishuToggle(on: boolean) {
    const previous = imConfig();
    if (!previous) return;
    setFeishuToggling(true);
    try {
      const next = withPlatform(previous, "feishu", { enabled: on });
      setImConfig(next);
      await writeConfig(next);
      await invoke(on ? "start_im_gateway" : "stop_im_gateway", { platform: "feishu" });
      showToast({ variant: "success", title: on ? "飞书网关已启动" : "飞书网关已停止" });
      await readStatus();
      if (on) openIMBotProject();
      else closeIMBotProjectIfAllDisabled();
    } catch (error) {
      failure(on ? "启动网关失败" : "停止网关失败", error);
      // What reached the server is unknown after a failure: show what it holds now.
      await readConfig().catch(() => setImConfig(previous));
      await readStatus().catch(() => undefined);
    } finally {
      setFeishuToggling(false);
    }
  }

  async function handleTest(platform: string) {
    setTestingPlatform(platform);
    setTestResultOpen(true);
    setTestReport(undefined);
    try {
      setTestReport(JSON.parse(await invoke<string>("test_im_gateway", { platform })) as GatewayTestReport);
    } catch (error) {
      failure("测试失败", error);
      setTestResultOpen(false);
    } finally {
      setTestingPlatform(undefined);
    }
  }

  const botProject = () => globalSync.data.project.find((project) => project.id === IM_BOT_PROJECT);

  function openIMBotProject() {
    const project = botProject();
    if (!project) return;
    if (server.projects.list().some((entry) => entry.worktree === project.worktree)) return;
    server.projects.open(project.worktree);
    void globalSync.project.loadSessions(project.worktree);
  }

  function closeIMBotProjectIfAllDisabled() {
    const config = imConfig();
    if (!config || !allDisabled(config)) return;
    const project = botProject();
    if (!project) return;
    const open = server.projects.list();
    const index = open.findIndex((entry) => entry.worktree === project.worktree);
    if (index < 0) return;
    const following = open[index + 1];
    server.projects.close(project.worktree);
    if (decode64(params.dir) === project.worktree) navigate(following ? `/${base64Encode(following.worktree)}` : "/");
  }

  onMount(() => void loadData());
  // Closing the window or quitting keeps the panel open to the end: a change still waiting for its
  // pause is sent when the shell asks for a save, and the shell waits for its answer.
  const stopSaveNow = onSaveNow((detail) => {
    saver.flush();
    detail?.waitUntil(saver.settled());
  });
  onCleanup(() => {
    stopSaveNow();
    stopQrPolling();
    stopStatusPolling();
    saver.flush();
  });

  const qrSource = () => safeQrSource(weixinLogin().qrcodeUrl);
  const onQrError = () => {
    if (qrErrorShown()) return;
    setQrErrorShown(true);
    showToast({ variant: "error", title: "二维码加载失败", description: "请点击刷新二维码重试" });
  };
  const switchDisabled = () => !imConfig() || feishuToggling() || (feishu().enabled !== true && !feishuComplete());

  return (
    <div
      data-component="settings-im"
      style={{
        display: "flex",
        "flex-direction": "column",
        gap: "14px",
        padding: "20px",
        color: "var(--text-base)",
        "overflow-y": "auto",
        "max-height": "80vh",
      }}
    >
      <header
        style={{
          display: "flex",
          "align-items": "center",
          gap: "8px",
          "font-size": "16px",
          "font-weight": 600,
          color: "var(--text-strong)",
        }}
      >
        <span aria-hidden="true">🤖</span>IM 机器人
      </header>
      <Show
        when={!loading()}
        fallback={
          <div dir="auto" style={{ color: "var(--text-weak)", "font-size": "13px" }}>
            加载中...
          </div>
        }
      >
        <CollapsibleSection
          title="微信连接"
          icon="💬"
          statusText={weixinStatusText()}
          statusColor={weixinStatusColor()}
          expanded={weixinExpanded()}
          onToggle={() => setWeixinExpanded((open) => !open)}
        >
          <div data-slot="weixin-card" data-state={loginState()} style={centredCard}>
            <Show when={loginState() === "idle"}>
              <div style={{ "font-weight": 600 }}>微信 IM 机器人</div>
              <div style={{ color: "var(--text-weak)", "font-size": "12px" }}>扫码连接微信，远程控制 Velmor</div>
              <button type="button" style={primaryButton} onClick={() => void handleWeixinConnect()}>
                连接微信
              </button>
            </Show>
            <Show when={loginState() === "waiting_scan"}>
              <div style={{ "font-weight": 600 }}>请用微信扫描二维码</div>
              <Show
                when={qrSource()}
                fallback={
                  <div
                    dir="auto"
                    style={{
                      width: "180px",
                      height: "180px",
                      display: "flex",
                      "align-items": "center",
                      "justify-content": "center",
                      color: "var(--text-weak)",
                      "font-size": "12px",
                    }}
                  >
                    加载二维码中...
                  </div>
                }
              >
                {(source) => (
                  <img
                    src={source()}
                    alt="微信登录二维码"
                    width={180}
                    height={180}
                    style={{ background: "#fff", "border-radius": "6px" }}
                    onError={onQrError}
                  />
                )}
              </Show>
              <div style={{ color: "var(--text-weak)", "font-size": "12px" }}>打开微信，扫一扫上方二维码</div>
              <div style={{ display: "flex", gap: "8px" }}>
                <button type="button" style={secondaryButton} onClick={() => void handleWeixinCancel()}>
                  取消
                </button>
                <button type="button" style={secondaryButton} onClick={handleWeixinRefreshQr}>
                  刷新二维码
                </button>
              </div>
            </Show>
            <Show when={loginState() === "scanned"}>
              <div style={{ color: GREEN, "font-size": "28px" }} aria-hidden="true">
                ✓
              </div>
              <div style={{ "font-weight": 600 }}>已扫码</div>
              <div dir="auto" style={{ color: "var(--text-weak)", "font-size": "12px" }}>
                请在手机上确认登录...
              </div>
              <button type="button" style={secondaryButton} onClick={() => void handleWeixinCancel()}>
                取消
              </button>
            </Show>
            <Show when={loginState() === "expired"}>
              <div style={{ color: AMBER, "font-weight": 600 }}>二维码已过期</div>
              <div style={{ color: "var(--text-weak)", "font-size": "12px" }}>请重新获取二维码</div>
              <button type="button" style={secondaryButton} onClick={handleWeixinRefreshQr}>
                刷新二维码
              </button>
            </Show>
            <Show when={loginState() === "connected"}>
              <div style={{ display: "flex", "align-items": "center", gap: "6px", color: GREEN, "font-weight": 600 }}>
                <span style={{ width: "8px", height: "8px", "border-radius": "50%", background: GREEN }} />
                已连接
              </div>
              <div style={{ color: "var(--text-weak)", "font-size": "12px" }}>在微信中发消息即可控制 Velmor</div>
              <button
                type="button"
                style={{ ...secondaryButton, color: RED }}
                onClick={() => void handleWeixinDisconnect()}
              >
                断开连接
              </button>
            </Show>
          </div>
          <Show when={isWeixinConnected()}>
            <div style={card}>
              <SettingsRow title="测试微信连通性" description="验证连接是否正常" last>
                <button
                  type="button"
                  style={secondaryButton}
                  disabled={!!testingPlatform()}
                  onClick={() => void handleTest("weixin")}
                >
                  <bdi>{testingPlatform() === "weixin" ? "测试中..." : "立即测试"}</bdi>
                </button>
              </SettingsRow>
            </div>
          </Show>
        </CollapsibleSection>

        <CollapsibleSection
          title="飞书网关"
          icon="🪶"
          statusText={isFeishuConnected() ? "已连接" : "未连接"}
          statusColor={isFeishuConnected() ? GREEN : "var(--text-weaker)"}
          expanded={feishuExpanded()}
          onToggle={() => setFeishuExpanded((open) => !open)}
        >
          <div style={card}>
            <SettingsRow
              title="启用飞书机器人"
              description={isFeishuConnected() ? "已连接" : "未连接"}
              descriptionColor={isFeishuConnected() ? GREEN : undefined}
              last
            >
              <Switch
                hideLabel
                checked={feishu().enabled === true && feishuComplete()}
                disabled={switchDisabled()}
                onChange={(on) => void handleFeishuToggle(on)}
              >
                启用飞书机器人
              </Switch>
            </SettingsRow>
          </div>
          <div style={card}>
            <SettingsRow title="App ID" description="飞书应用的唯一标识">
              <input
                type="text"
                aria-label="App ID"
                style={input}
                placeholder="输入飞书应用 ID"
                value={String(feishu().appId ?? "")}
                onInput={(event) => handleFeishuConfigChange("appId", event.currentTarget.value)}
              />
            </SettingsRow>
            <SettingsRow title="App Secret" description="飞书应用的密钥" last>
              <input
                type="password"
                aria-label="App Secret"
                style={input}
                placeholder="输入飞书应用密钥"
                autocomplete="off"
                value={String(feishu().appSecret ?? "")}
                onInput={(event) => handleFeishuConfigChange("appSecret", event.currentTarget.value)}
              />
            </SettingsRow>
          </div>
          <div style={card}>
            <SettingsRow title="测试飞书连通性" description="验证凭证是否正确、网关是否可用" last>
              <button
                type="button"
                style={secondaryButton}
                disabled={!feishuComplete() || !!testingPlatform()}
                onClick={() => void handleTest("feishu")}
              >
                <bdi>{testingPlatform() === "feishu" ? "测试中..." : "立即测试"}</bdi>
              </button>
            </SettingsRow>
            <Show when={!feishuComplete()}>
              <div style={{ color: "var(--text-weak)", "font-size": "12px", padding: "0 0 8px" }}>
                请先填写 App ID 和 App Secret 后再进行测试
              </div>
            </Show>
          </div>
        </CollapsibleSection>
      </Show>

      <Show when={testResultOpen()}>
        <TestResultWindow
          report={testReport()}
          testing={!!testingPlatform()}
          onRetest={(platform) => void handleTest(platform)}
          onClose={() => setTestResultOpen(false)}
        />
      </Show>
    </div>
  );
}

const VERDICTS: Record<string, [string, string]> = { pass: ["通过", GREEN], warn: ["警告", AMBER] };
const LEVELS: Record<string, [string, string]> = {
  pass: ["PASS", GREEN],
  info: ["INFO", "var(--text-interactive-base)"],
  warn: ["WARN", AMBER],
};

function TestResultWindow(props: {
  report?: GatewayTestReport;
  testing: boolean;
  onRetest: (platform: string) => void;
  onClose: () => void;
}): JSX.Element {
  const verdict = () => VERDICTS[props.report?.verdict ?? ""] ?? ["失败", RED];
  const testedAt = () => {
    const date = new Date(props.report?.testedAt ?? "");
    return Number.isNaN(date.getTime()) ? (props.report?.testedAt ?? "") : date.toLocaleString();
  };
  return (
    <div
      data-component="im-test-result"
      style={{
        position: "fixed",
        inset: 0,
        "z-index": 60,
        display: "flex",
        "align-items": "center",
        "justify-content": "center",
        background: "rgba(0,0,0,0.4)",
      }}
      onClick={(event) => event.target === event.currentTarget && props.onClose()}
    >
      <div
        role="dialog"
        aria-label="连通性测试结果"
        style={{
          width: "480px",
          "max-width": "calc(100vw - 32px)",
          background: "var(--surface-raised-base)",
          color: "var(--text-base)",
          "border-radius": "10px",
          border: "1px solid var(--border-weak-base)",
          "box-shadow": "0 10px 30px rgba(0,0,0,0.25)",
        }}
      >
        <div
          style={{
            display: "flex",
            "align-items": "center",
            padding: "12px 16px",
            "border-bottom": "1px solid var(--border-weak-base)",
          }}
        >
          <div style={{ flex: 1, "font-weight": 600, color: "var(--text-strong)" }}>连通性测试结果</div>
          <button
            type="button"
            aria-label="关闭"
            style={{
              border: "none",
              background: "none",
              cursor: "pointer",
              color: "var(--text-weak)",
              "font-size": "16px",
            }}
            onClick={props.onClose}
          >
            ✕
          </button>
        </div>
        <div
          style={{
            padding: "14px 16px",
            "max-height": "50vh",
            "overflow-y": "auto",
            display: "flex",
            "flex-direction": "column",
            gap: "8px",
          }}
        >
          <Show
            when={props.report}
            fallback={
              <div dir="auto" style={{ color: "var(--text-weak)", "font-size": "13px" }}>
                正在测试连通性...
              </div>
            }
          >
            {(report) => (
              <>
                <div style={{ display: "flex", "align-items": "center", gap: "8px" }}>
                  <span
                    data-slot="verdict"
                    style={{
                      padding: "2px 8px",
                      "border-radius": "999px",
                      color: "#fff",
                      background: verdict()[1],
                      "font-size": "12px",
                      "font-weight": 600,
                    }}
                  >
                    {verdict()[0]}
                  </span>
                  <span style={{ color: "var(--text-weak)", "font-size": "12px" }}>{testedAt()}</span>
                </div>
                <For each={report().checks ?? []}>
                  {(check) => {
                    const level = LEVELS[check.level] ?? ["FAIL", RED];
                    return (
                      <div
                        data-slot="check"
                        style={{
                          border: "1px solid var(--border-weak-base)",
                          "border-radius": "6px",
                          padding: "8px 10px",
                          "font-size": "13px",
                        }}
                      >
                        <div>
                          <span style={{ color: level[1], "font-weight": 600 }}>{level[0]}</span> {check.message}
                        </div>
                        <Show when={check.suggestion}>
                          <div style={{ color: "var(--text-weak)", "font-size": "12px", "margin-top": "4px" }}>
                            建议: {check.suggestion}
                          </div>
                        </Show>
                      </div>
                    );
                  }}
                </For>
              </>
            )}
          </Show>
        </div>
        <div
          style={{
            display: "flex",
            "justify-content": "flex-end",
            gap: "8px",
            padding: "12px 16px",
            "border-top": "1px solid var(--border-weak-base)",
          }}
        >
          <button
            type="button"
            style={secondaryButton}
            disabled={props.testing || !props.report}
            onClick={() => props.report && props.onRetest(props.report.platform)}
          >
            重新测试
          </button>
          <button type="button" style={secondaryButton} onClick={props.onClose}>
            关闭
          </button>
        </div>
      </div>
    </div>
  );
}
