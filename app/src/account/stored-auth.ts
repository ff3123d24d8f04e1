// The cached gateway login in the web view's local storage, valid for 30 days after it was made.

export const storedAuthKey = "velmor_oneapi_auth";
export const storedAuthLifetimeMs = 720 * 60 * 60 * 1000;

export interface StoredAuth {
  username: string;
  token: string;
  loginTime: number;
  providerID: string;
  quota?: number;
  usedQuota?: number;
}

export function saveAuthToLocal(auth: StoredAuth): void {
  localStorage.setItem(storedAuthKey, JSON.stringify(auth));
}

/** The stored login while it is valid; an expired one is removed, unreadable text is left alone. */
export function loadAuthFromLocal(now = Date.now()): StoredAuth | null {
  const text = localStorage.getItem(storedAuthKey);
  if (!text) return null;
  try {
    const auth = JSON.parse(text) as StoredAuth;
    if (!auth || typeof auth !== "object") return null;
    if (now - Number(auth.loginTime) > storedAuthLifetimeMs) {
      localStorage.removeItem(storedAuthKey);
      return null;
    }
    return auth;
  } catch (error) {
    console.error("读取认证信息失败:", error instanceof Error ? error.message : "invalid JSON");
    return null;
  }
}

export function clearAuthFromLocal(): void {
  localStorage.removeItem(storedAuthKey);
}

/** The stored login as it is, without the expiry test (the profile and message centre read it so). */
export function readStoredAuth(): StoredAuth | null {
  try {
    const parsed = JSON.parse(localStorage.getItem(storedAuthKey) ?? "null") as StoredAuth | null;
    return parsed && typeof parsed === "object" ? parsed : null;
  } catch {
    return null;
  }
}

/** The message centre's credential: the stored token, or an empty text. */
export function getMsgToken(): string {
  const token = readStoredAuth()?.token;
  return typeof token === "string" ? token : "";
}
