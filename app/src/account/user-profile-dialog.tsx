// The account dialog: the signed-in user, plan and credits, invitation, message centre, memory
// switch, version and update, and signing out.
import { Button } from "@velmor/ui/src/button";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { Switch as Toggle } from "@velmor/ui/src/controls";
import { showToast } from "@velmor/ui/src/toast";
import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { usePlatform } from "../context/platform";
import { useLanguage } from "../i18n";
import { onlineServicesOrigin } from "../utils/online-services";
import { accountService } from "./account-service";
import { fetchMessages, markAllMsgRead, markMsgRead, type MessageRecord } from "./message-centre";
import { credits, formatCredits, planOf, usageColor, type AccountData } from "./profile-rules";
import { readStoredAuth, storedAuthKey } from "./stored-auth";
import "./user-profile-dialog.css";

export const memoryKey = "velmor_memory_enabled";
const copiedMs = 2_000;

const site = (path: string) => onlineServicesOrigin() + path;

function chineseDate(value: string | number | undefined): string {
  if (value === undefined || value === "") return "";
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleDateString("zh-CN");
}

type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "unsupported" }
  | { kind: "error" }
  | { kind: "latest" }
  | { kind: "available"; version: string }
  | { kind: "downloading"; version: string; downloaded: number; total: number }
  | { kind: "failed"; version: string };

export function UserProfileDialog() {
  const dialog = useDialog();
  const platform = usePlatform();
  const language = useLanguage();
  const stored = readStoredAuth();

  const [account, setAccount] = createSignal<AccountData | undefined>(
    stored?.quota !== undefined ? { quota: stored.quota, used_quota: stored.usedQuota ?? 0 } : undefined,
  );
  const [messages, setMessages] = createStore<{ items: MessageRecord[]; loading: boolean; open: boolean }>({
    items: [],
    loading: true,
    open: false,
  });
  const [memory, setMemory] = createSignal(localStorage.getItem(memoryKey) !== "false");
  const [copied, setCopied] = createSignal(false);
  const [invoiceOpen, setInvoiceOpen] = createSignal(false);
  const [update, setUpdate] = createSignal<UpdateState>({ kind: "idle" });
  let copyTimer: ReturnType<typeof setTimeout> | undefined;
  let alive = true;
  onCleanup(() => {
    alive = false;
    clearTimeout(copyTimer);
  });

  onMount(async () => {
    if (!stored?.token) return;
    void accountService
      .userInfo(stored.token)
      .then((answer) => {
        if (alive && answer.success && answer.data) setAccount(answer.data as AccountData);
      })
      .catch(() => undefined);
    const page = await fetchMessages(platform.fetch, 1, 10);
    if (!alive) return;
    // Opened by hand while the page loaded, the section stays open.
    setMessages({ items: page.items, loading: false, open: messages.open || page.items.some((item) => !item.is_read) });
  });

  const unread = () => messages.items.filter((item) => !item.is_read).length;

  async function openMessage(message: MessageRecord) {
    if (message.is_read) return;
    await markMsgRead(platform.fetch, message.id);
    setMessages("items", (item) => item.id === message.id, "is_read", true);
  }

  async function markAll() {
    await markAllMsgRead(platform.fetch);
    setMessages(
      "items",
      produce((items) => items.forEach((item) => (item.is_read = true))),
    );
  }

  async function toggleMemory(enabled: boolean) {
    const previous = memory();
    setMemory(enabled);
    localStorage.setItem(memoryKey, String(enabled));
    if (!platform.writeMemoryState) return;
    try {
      await platform.writeMemoryState(enabled);
    } catch (error) {
      // The engine did not take the change: say so and show the switch as the engine has it.
      setMemory(previous);
      localStorage.setItem(memoryKey, String(previous));
      showToast({
        variant: "error",
        title: language.t("common.requestFailed"),
        description: error instanceof Error ? error.message : String(error),
      });
    }
  }

  async function copyInvite(link: string) {
    try {
      await navigator.clipboard?.writeText(link);
    } catch {
      // The confirmation still shows; the clipboard may be unavailable to the page.
    }
    setCopied(true);
    clearTimeout(copyTimer);
    copyTimer = setTimeout(() => setCopied(false), copiedMs);
  }

  async function checkForUpdate() {
    if (!platform.checkUpdate) {
      setUpdate({ kind: "unsupported" });
      return;
    }
    setUpdate({ kind: "checking" });
    try {
      const found = await platform.checkUpdate();
      setUpdate(found.updateAvailable ? { kind: "available", version: found.version } : { kind: "latest" });
    } catch {
      setUpdate({ kind: "error" });
    }
  }

  async function installUpdate(version: string) {
    if (!platform.update) return;
    let downloaded = 0;
    setUpdate({ kind: "downloading", version, downloaded: 0, total: 0 });
    try {
      await platform.update((chunk, total) => {
        downloaded += chunk;
        setUpdate({ kind: "downloading", version, downloaded, total });
      });
    } catch {
      setUpdate({ kind: "failed", version });
    }
  }

  function signOut() {
    localStorage.removeItem(storedAuthKey);
    showToast({
      variant: "success",
      title: language.t("profile.toast.logout.title"),
      description: language.t("profile.toast.logout.description"),
    });
    dialog.close();
    setTimeout(() => window.location.reload(), 1_000);
  }

  const megabytes = (bytes: number) => (bytes / 1024 / 1024).toFixed(1);

  const versionButton = () => {
    const state = update();
    if (state.kind === "available" || state.kind === "failed")
      return (
        <button
          type="button"
          data-slot="version-action"
          data-tone="update"
          onClick={() => void installUpdate(state.version)}
        >
          {language.t("profile.version.updateTo", { version: state.version })}
        </button>
      );
    if (state.kind === "downloading")
      return (
        <button type="button" data-slot="version-action" disabled>
          <bdi>{language.t("profile.version.downloading")}</bdi>
        </button>
      );
    return (
      <button
        type="button"
        data-slot="version-action"
        disabled={state.kind === "checking"}
        onClick={() => void checkForUpdate()}
      >
        <bdi>
          {state.kind === "checking" ? language.t("profile.version.checking") : language.t("profile.version.check")}
        </bdi>
      </button>
    );
  };

  const versionNote = () => {
    const state = update();
    switch (state.kind) {
      case "unsupported":
        return <span data-slot="version-note">{language.t("profile.version.updateNotSupported")}</span>;
      case "error":
        return <span data-slot="version-note">{language.t("profile.version.updateError")}</span>;
      case "latest":
        return (
          <span data-slot="version-note" style={{ color: "#059669" }}>
            {language.t("profile.version.latest")}
          </span>
        );
      case "available":
        return (
          <span data-slot="version-note" style={{ color: "#f59e0b" }}>
            {language.t("profile.version.newVersion", { version: state.version })}
          </span>
        );
      case "failed":
        return (
          <span data-slot="version-note" style={{ color: "#dc2626" }}>
            {language.t("profile.version.updateFailed")}
          </span>
        );
      case "downloading": {
        const percent = state.total > 0 ? Math.min(100, Math.round((state.downloaded / state.total) * 100)) : 0;
        return (
          <div data-slot="download">
            <span>
              {megabytes(state.downloaded)} / {megabytes(state.total)} MB · {percent}%
            </span>
            <div data-slot="bar">
              <div data-slot="bar-fill" style={{ width: `${percent}%`, background: "#059669" }} />
            </div>
          </div>
        );
      }
      default:
        return null;
    }
  };

  return (
    <Dialog title={language.t("profile.title")} class="w-[560px]">
      <div data-component="user-profile">
        <Show when={stored} fallback={<p data-slot="not-logged-in">{language.t("profile.notLoggedIn")}</p>}>
          {(auth) => {
            const plan = () => planOf(account()?.subscription_plan);
            const numbers = () => credits(account());
            const inviteLink = () => site(`/invite/${account()?.aff_code ?? ""}`);
            return (
              <>
                <section data-slot="account-card">
                  <div
                    data-slot="avatar"
                    style={{ background: plan().gradient, "border-color": plan().border, color: plan().color }}
                  >
                    {(auth().username?.[0] ?? "U").toUpperCase()}
                  </div>
                  <div data-slot="identity">
                    <span data-slot="username">{auth().username}</span>
                    <span data-slot="login-date">
                      {language.t("profile.loginDate", { date: chineseDate(auth().loginTime) })}
                    </span>
                  </div>
                  <span
                    data-slot="plan"
                    style={{ background: plan().gradient, "border-color": plan().border, color: plan().color }}
                  >
                    {plan().icon} {plan().label}
                  </span>
                </section>
                <nav data-slot="account-links">
                  <button type="button" onClick={() => platform.openLink(site("/pricing"))}>
                    📊 {language.t("profile.account.manageSubscription")}
                  </button>
                  <button type="button" onClick={() => platform.openLink(site("/dashboard"))}>
                    📈 详细用量
                  </button>
                  <button type="button" onClick={() => platform.openLink(site("/dashboard"))}>
                    🔑 {language.t("profile.account.changePassword")}
                  </button>
                  <button type="button" data-action="invoice" onClick={() => setInvoiceOpen(true)}>
                    🧾 申请发票
                  </button>
                </nav>

                <section data-slot="messages" data-open={messages.open ? "" : undefined}>
                  <button
                    type="button"
                    data-slot="messages-header"
                    onClick={() => setMessages("open", (open) => !open)}
                  >
                    <span>消息通知</span>
                    <Show when={unread() > 0}>
                      <span data-slot="unread-badge">{unread()}</span>
                    </Show>
                    <span data-slot="arrow">▼</span>
                  </button>
                  <Show when={messages.open}>
                    <Show
                      when={!messages.loading}
                      fallback={
                        <p data-slot="messages-note" dir="auto">
                          加载中...
                        </p>
                      }
                    >
                      <Show when={messages.items.length > 0} fallback={<p data-slot="messages-note">暂无消息</p>}>
                        <Show when={unread() > 0}>
                          <button type="button" data-action="mark-all-read" onClick={() => void markAll()}>
                            全部已读
                          </button>
                        </Show>
                        <ul data-slot="message-list">
                          <For each={messages.items}>
                            {(message) => (
                              <li
                                data-slot="message"
                                data-message-id={String(message.id)}
                                data-unread={message.is_read ? undefined : ""}
                                onClick={() => void openMessage(message)}
                              >
                                <div data-slot="message-head">
                                  <Show when={!message.is_read}>
                                    <span data-slot="unread-dot">●</span>
                                  </Show>
                                  <span data-slot="message-title" dir="auto">
                                    {message.title}
                                  </span>
                                  <span data-slot="message-date">{chineseDate(message.created_at)}</span>
                                </div>
                                <p data-slot="message-body" dir="auto">
                                  {message.body}
                                </p>
                              </li>
                            )}
                          </For>
                        </ul>
                      </Show>
                    </Show>
                  </Show>
                </section>

                <section data-slot="credits">
                  <h3>{language.t("profile.section.credits")}</h3>
                  <div data-slot="credit-numbers">
                    <div>
                      <span data-slot="credit-label">{language.t("profile.credits.used")}</span>
                      <span data-slot="credit-used">{formatCredits(numbers().used)}</span>
                    </div>
                    <div>
                      <span data-slot="credit-label">{language.t("profile.credits.remaining")}</span>
                      <span data-slot="credit-remaining">{formatCredits(numbers().remaining)}</span>
                    </div>
                    <div data-slot="credit-total-box">
                      <span data-slot="credit-label">{language.t("profile.credits.total")}</span>
                      <span data-slot="credit-total">{formatCredits(numbers().total)}</span>
                    </div>
                  </div>
                  <div data-slot="usage">
                    <span>
                      {language.t("profile.credits.used")}{" "}
                      <span data-slot="usage-percent">{Math.round(numbers().share)}%</span>
                    </span>
                    <div data-slot="bar">
                      <div
                        data-slot="bar-fill"
                        style={{ width: `${numbers().share}%`, background: usageColor(numbers().share) }}
                      />
                    </div>
                  </div>
                </section>

                <Show when={account()?.aff_code}>
                  <section data-slot="invite">
                    <h3>邀请好友</h3>
                    <p>
                      邀请好友注册，你和好友各得 <strong>2,000 积分</strong>；好友首次付费，你再得{" "}
                      <strong>10,000 积分</strong>
                    </p>
                    <span data-slot="credit-label">你的专属邀请链接</span>
                    <code data-slot="invite-link">{inviteLink()}</code>
                    <button
                      type="button"
                      data-action="copy-invite"
                      data-copied={copied() ? "" : undefined}
                      onClick={() => void copyInvite(inviteLink())}
                    >
                      {copied() ? "已复制邀请链接" : "复制邀请链接"}
                    </button>
                  </section>
                </Show>

                <section data-slot="memory">
                  <div>
                    <span data-slot="memory-title">🧠 跨对话记忆</span>
                    <p data-slot="memory-hint">开启后，知舟会记住你在不同对话中提到的偏好和背景</p>
                  </div>
                  <Toggle checked={memory()} onChange={(enabled) => void toggleMemory(enabled)} hideLabel>
                    跨对话记忆
                  </Toggle>
                </section>

                <section data-slot="version">
                  <div>
                    <span data-slot="credit-label">{language.t("profile.version.current")}</span>
                    <span data-slot="version-number">v{platform.version || "dev"}</span>
                    {versionNote()}
                  </div>
                  {versionButton()}
                </section>

                <footer data-slot="actions">
                  <Button variant="secondary" data-action="logout" class="profile-logout" onClick={signOut}>
                    {language.t("profile.action.logout")}
                  </Button>
                  <Button variant="primary" data-action="close" onClick={() => dialog.close()}>
                    {language.t("profile.action.close")}
                  </Button>
                </footer>
              </>
            );
          }}
        </Show>
      </div>

      <Show when={invoiceOpen()}>
        <div data-component="invoice-notice" onClick={() => setInvoiceOpen(false)}>
          <div data-slot="card" onClick={(event) => event.stopPropagation()}>
            <h3>📄 申请发票</h3>
            <p>充值后可申请电子发票</p>
            <p data-slot="notice">
              🔔 在线开票功能预计将于一周内上线。届时您可在此直接填写开票信息，系统自动完成开票。
            </p>
            <Button variant="primary" onClick={() => setInvoiceOpen(false)}>
              知道了
            </Button>
          </div>
        </div>
      </Show>
    </Dialog>
  );
}
