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
  sendCode: (phone: string, purpose: "login" | "bind") =>
    post<{ success?: boolean; message?: string }>("/send", { phone, purpose }),
  smsLogin: (phone: string, code: string) => post<AccountLoginAnswer>("/sms-login", { phone, sms_code: code }),
  wechatLogin: (openid: string) => post<AccountLoginAnswer>("/wechat-login", { openid }),
  wechatBind: (openid: string, phone: string, code: string) =>
    post<AccountLoginAnswer>("/wechat-bind", { openid, phone, sms_code: code }),
  userInfo: (token: string) => post<{ success?: boolean; data?: Record<string, unknown> }>("/user-info", { token }),
  qrCode: () => wechatGet<{ scene?: string; url?: string }>("/api/wechat/qrcode"),
  /** The scan status of a QR code; `expired` once the service no longer knows the code. */
  async checkScan(scene: string): Promise<{ scanned?: boolean; expired?: boolean }> {
    const response = await onlineFetch()(
      serviceBase("/wechat-api") + `/api/wechat/check?scene=${encodeURIComponent(scene)}`,
      {
        headers: { "Content-Type": "application/json" },
      },
    );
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
  return {
    username: answer.data.username,
    token: answer.token,
    quota: answer.data.quota,
    usedQuota: answer.data.used_quota,
  };
}

/** The text shown for a gateway failure message. */
export function translateApiError(message: string | undefined | null): string {
  if (!message) return "操作失败";
  if (message.includes("unique constraint") || message.includes("UNIQUE constraint"))
    return "该用户名已被注册，请换一个试试";
  if (message.includes("用户名或密码错误")) return "用户名或密码错误，请检查后重试";
  if (message.includes("已被封禁")) return "该账号已被封禁，请联系管理员";
  if (message.includes("password") && message.includes("too short")) return "密码太短，至少需要 8 位";
  if (message.includes("username") && message.includes("too long")) return "用户名太长，最多 12 位";
  return message;
}
