// The bot panel's rules that need no page: configuration copies, the WeChat view state, the QR
// address check and the ordered credential saves.

export type PlatformConfig = { enabled?: boolean; appId?: string; appSecret?: string; [key: string]: unknown };
export type ImConfig = { [platform: string]: PlatformConfig | unknown };

export type WeixinLoginStatus = {
  loginStatus: string;
  qrcodeUrl: string | null;
  botId: string | null;
};

export type WeixinLoginState = "idle" | "waiting_scan" | "scanned" | "expired" | "connected";

export const IM_PLATFORMS = ["dingtalk", "feishu", "telegram", "discord", "nim", "weixin"] as const;

export const IDLE_LOGIN: WeixinLoginStatus = { loginStatus: "idle", qrcodeUrl: null, botId: null };

export function platformOf(config: ImConfig | undefined, name: string): PlatformConfig {
  const value = config?.[name];
  return value && typeof value === "object" && !Array.isArray(value) ? (value as PlatformConfig) : {};
}

/** A copy of the configuration with fields of one platform changed; everything else travels unchanged. */
export function withPlatform(config: ImConfig, name: string, change: Partial<PlatformConfig>): ImConfig {
  return { ...config, [name]: { ...platformOf(config, name), ...change } };
}

const filled = (text: unknown) => typeof text === "string" && text.trim() !== "";

export function hasFeishuCredentials(config: ImConfig | undefined): boolean {
  const feishu = platformOf(config, "feishu");
  return filled(feishu.appId) && filled(feishu.appSecret);
}

/** A typed credential: the value as typed; Feishu switched off in the copy once a credential is blank. */
export function withFeishuField(config: ImConfig, field: "appId" | "appSecret", value: string): ImConfig {
  const next = withPlatform(config, "feishu", { [field]: value });
  const feishu = platformOf(next, "feishu");
  if (feishu.enabled === true && (!filled(feishu.appId) || !filled(feishu.appSecret)))
    return withPlatform(next, "feishu", { enabled: false });
  return next;
}

export function allDisabled(config: ImConfig): boolean {
  return IM_PLATFORMS.every((name) => platformOf(config, name).enabled !== true);
}

export function weixinLoginState(connected: boolean, qrFlowActive: boolean, loginStatus: string): WeixinLoginState {
  if (connected) return "connected";
  if (qrFlowActive) return loginStatus === "scanned" || loginStatus === "expired" ? loginStatus : "waiting_scan";
  return loginStatus === "expired" ? "expired" : "idle";
}

/** Only an inline image or a secure address may become the QR image's source. */
export function safeQrSource(address: string | null | undefined): string | undefined {
  if (!address) return undefined;
  try {
    const protocol = new URL(address).protocol;
    return protocol === "data:" || protocol === "https:" ? address : undefined;
  } catch {
    return undefined;
  }
}

/** Reads a login status answer; anything unexpected counts as idle without a code. */
export function parseLoginStatus(text: string): WeixinLoginStatus {
  const value = JSON.parse(text) as Partial<WeixinLoginStatus> | null;
  return {
    loginStatus: typeof value?.loginStatus === "string" ? value.loginStatus : "idle",
    qrcodeUrl: typeof value?.qrcodeUrl === "string" ? value.qrcodeUrl : null,
    botId: typeof value?.botId === "string" ? value.botId : null,
  };
}

/**
 * Configuration writes, one at a time and in the order asked. `schedule` waits for a pause in
 * typing and sends only the newest configuration; `write` sends at once (after the writes before
 * it) and drops a scheduled one, whose fields the newer configuration already holds.
 */
export function createOrderedSaver(
  send: (config: ImConfig) => Promise<unknown>,
  delay: number,
  onScheduledFailure: (error: unknown) => void,
) {
  let chain: Promise<unknown> = Promise.resolve();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let waiting: ImConfig | undefined;

  const enqueue = (config: ImConfig) => {
    const next = chain.then(() => send(config));
    chain = next.catch(() => undefined);
    return next;
  };

  const flush = () => {
    timer = undefined;
    const config = waiting;
    waiting = undefined;
    if (config) enqueue(config).catch(onScheduledFailure);
  };

  return {
    schedule(config: ImConfig) {
      waiting = config;
      if (timer) clearTimeout(timer);
      timer = setTimeout(flush, delay);
    },
    write(config: ImConfig): Promise<unknown> {
      if (timer) clearTimeout(timer);
      timer = undefined;
      waiting = undefined;
      return enqueue(config);
    },
    /** Sends a scheduled configuration now (when the panel closes). */
    flush() {
      if (timer) clearTimeout(timer);
      flush();
    },
    settled: () => chain,
  };
}
