// The last steps of every login: the provider configuration, the stored login, the hand-over.
import { translateApiError, type LoginCredentials } from "./account-service";
import { autoConfigureProvider, gatewayTokenName, oneApiClient, type GatewayProviderConfig } from "./gateway-client";
import { saveAuthToLocal } from "./stored-auth";

export interface LoginProgress {
  setStatus: (text: string) => void;
  /** Texts of the page's language, by key. */
  translate: (key: string, params?: Record<string, string>) => string;
  onAuthSuccess: (config: GatewayProviderConfig) => void;
}

/** Phone, WeChat and binding logins end here, with the token the account service gave. */
export async function completeFromCredentials(credentials: LoginCredentials, progress: LoginProgress): Promise<void> {
  progress.setStatus(progress.translate("auth.status.configuring"));
  const config = await autoConfigureProvider({ token: credentials.token, username: credentials.username });
  saveAuthToLocal({
    username: credentials.username,
    token: credentials.token,
    loginTime: Date.now(),
    providerID: config.providerID,
    quota: credentials.quota,
    usedQuota: credentials.usedQuota,
  });
  oneApiClient.setToken(credentials.token);
  progress.setStatus(progress.translate("auth.status.configured"));
  progress.onAuthSuccess(config);
}

/** The account-name login: gateway login, a new token, then the same hand-over. Throws the text to show. */
export async function completeByPassword(username: string, password: string, progress: LoginProgress): Promise<void> {
  progress.setStatus(progress.translate("auth.status.loggingIn"));
  const login = await oneApiClient.login(username, password);
  if (!login.success) throw new Error(login.message ? translateApiError(login.message, progress.translate) : progress.translate("auth.error.login"));
  progress.setStatus(progress.translate("auth.status.creatingToken"));
  const created = await oneApiClient.createToken(gatewayTokenName);
  const key = created.success ? created.data?.key : undefined;
  if (!key && created.success) throw new Error(progress.translate("auth.error.tokenUnreadable"));
  if (!key) throw new Error(progress.translate("auth.error.createToken", { message: created.message || progress.translate("auth.error.unknown") }));
  progress.setStatus(progress.translate("auth.status.tokenCreated"));
  const config = await autoConfigureProvider({ token: key, username });
  saveAuthToLocal({ username, token: key, loginTime: Date.now(), providerID: config.providerID });
  progress.setStatus(progress.translate("auth.status.configured"));
  progress.onAuthSuccess(config);
}
