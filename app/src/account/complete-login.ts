// The last steps of every login: the provider configuration, the stored login, the hand-over.
import { translateApiError, type LoginCredentials } from "./account-service";
import { autoConfigureProvider, gatewayTokenName, oneApiClient, type GatewayProviderConfig } from "./gateway-client";
import { saveAuthToLocal } from "./stored-auth";

export interface LoginProgress {
  setStatus: (text: string) => void;
  onAuthSuccess: (config: GatewayProviderConfig) => void;
}

/** Phone, WeChat and binding logins end here, with the token the account service gave. */
export async function completeFromCredentials(credentials: LoginCredentials, progress: LoginProgress): Promise<void> {
  progress.setStatus("正在配置...");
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
  progress.setStatus("配置完成！");
  progress.onAuthSuccess(config);
}

/** The account-name login: gateway login, a new token, then the same hand-over. Throws the text to show. */
export async function completeByPassword(username: string, password: string, progress: LoginProgress): Promise<void> {
  progress.setStatus("正在登录...");
  const login = await oneApiClient.login(username, password);
  if (!login.success) throw new Error(translateApiError(login.message || "登录失败"));
  progress.setStatus("登录成功，正在创建访问令牌...");
  const created = await oneApiClient.createToken(gatewayTokenName);
  const key = created.success ? created.data?.key : undefined;
  if (!key) throw new Error("创建令牌失败：" + (created.message || "未知错误"));
  progress.setStatus("令牌创建成功，正在配置...");
  const config = await autoConfigureProvider({ token: key, username });
  saveAuthToLocal({ username, token: key, loginTime: Date.now(), providerID: config.providerID });
  progress.setStatus("配置完成！");
  progress.onAuthSuccess(config);
}
