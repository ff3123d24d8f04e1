// Requests of the login page to the account service ("/sms-api") and the WeChat login service
// ("/wechat-api"), and the wording of gateway failures.
import { serviceBase } from "../utils/online-services";
import { onlineFetch } from "./online-fetch";

export interface AccountLoginAnswer {
  success?: boolean;
  message?: string;
  token?: string;
  data?: { username?: string; quota?: number; used_quota?: number };
  needBind?: boolean;
}

export interface LoginCredentials {
  username: string;
  token: string;
  quota?: number;
  usedQuota?: number;
}

/** The WeChat service's access token: a setting (local storage) whose default is the product's value. */
export const wechatServiceTokenKey = "velmor_wechat_service_token";
export const defaultWechatServiceToken = "velmor_wechat_access_token_2026";

export function wechatServiceToken(): string {
  return localStorage.getItem(wechatServiceTokenKey)?.trim() || defaultWechatServiceToken;
}

async function post<T>(path: string, body: unknown): Promise<T> {
  const response = await onlineFetch()(serviceBase("/sms-api") + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  return (await response.json()) as T;
}

async function wechatGet<T>(path: string, headers: Record<string, string> = {}): Promise<T> {
  const response = await onlineFetch()(serviceBase("/wechat-api") + path, {
    headers: { "Content-Type": "application/json", ...headers },
  });
  return (await response.json()) as T;
}

export const accountService = {
  sendCode: (phone: string, purpose: "login" | "bind") => post<{ success?: boolean; message?: string }>("/send", { phone, purpose }),
  smsLogin: (phone: string, code: string) => post<AccountLoginAnswer>("/sms-login", { phone, sms_code: code }),
  wechatLogin: (openid: string) => post<AccountLoginAnswer>("/wechat-login", { openid }),
  wechatBind: (openid: string, phone: string, code: string) => post<AccountLoginAnswer>("/wechat-bind", { openid, phone, sms_code: code }),
  userInfo: (token: string) => post<{ success?: boolean; data?: Record<string, unknown> }>("/user-info", { token }),
  qrCode: () => wechatGet<{ scene?: string; url?: string }>("/api/wechat/qrcode"),
  /** The scan status of a QR code; `expired` once the service no longer knows the code. */
  async checkScan(scene: string): Promise<{ scanned?: boolean; expired?: boolean }> {
    const response = await onlineFetch()(serviceBase("/wechat-api") + `/api/wechat/check?scene=${encodeURIComponent(scene)}`, {
      headers: { "Content-Type": "application/json" },
    });
    if (response.status === 404 || response.status === 410) return { scanned: false, expired: true };
    const answer = (await response.json()) as { scanned?: boolean; expired?: boolean };
    return { scanned: answer.scanned === true, expired: answer.expired === true };
  },
  wechatUser: (scene: string) =>
    wechatGet<{ success?: boolean; message?: string; data?: string; openid?: string }>(
      `/api/wechat/user?code=${encodeURIComponent(scene)}`,
      { Authorization: wechatServiceToken() },
    ),
};

/** A login counts only with `success`, a user name and a token. */
export function loginCredentials(answer: AccountLoginAnswer): LoginCredentials | undefined {
  if (!answer.success || !answer.data?.username || !answer.token) return undefined;
  return { username: answer.data.username, token: answer.token, quota: answer.data.quota, usedQuota: answer.data.used_quota };
}

/**
 * The text shown for a gateway failure message, in the page's language (`t`): the failures the
 * gateway is known to report get their own text, any other message is shown as the gateway wrote it.
 */
export function translateApiError(message: string | undefined | null, t: (key: string) => string): string {
  if (!message) return t("auth.error.operation");
  // The gateway writes these in English or Chinese; the patterns below match what it sends.
  if (message.includes("unique constraint") || message.includes("UNIQUE constraint")) return t("auth.error.usernameTaken");
  if (message.includes("用户名或密码错误")) return t("auth.error.wrongCredentials");
  if (message.includes("已被封禁")) return t("auth.error.banned");
  if (message.includes("password") && message.includes("too short")) return t("auth.error.passwordTooShort");
  if (message.includes("username") && message.includes("too long")) return t("auth.error.usernameTooLong");
  return message;
}
