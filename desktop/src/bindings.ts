// The page's typed calls of the shell's 26 commands, in the shell's registry order. Each method
// passes its positional arguments under the command's camelCase keys and returns the shell's
// promise unchanged, so a command's error text arrives as the rejection.
import { framework } from "./framework";

export type ServerReadyData = {
  url: string;
  password: string | null;
};

export type PythonStatus = {
  installed: boolean;
  python_path: string | null;
  version: string | null;
  uv_available: boolean;
};

export type PlatformStatus = {
  connected: boolean;
  started_at: string | null;
  last_error: string | null;
};

export type IMGatewayStatus = {
  dingtalk: PlatformStatus;
  feishu: PlatformStatus;
  telegram: PlatformStatus;
  discord: PlatformStatus;
  nim: PlatformStatus;
  weixin: PlatformStatus;
};

function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const core = framework().core;
  return args === undefined ? core.invoke<T>(command) : core.invoke<T>(command, args);
}

export const commands = {
  killSidecar: () => invoke<null>("kill_sidecar"),
  installCli: () => invoke<string>("install_cli"),
  ensureServerReady: () => invoke<ServerReadyData>("ensure_server_ready"),
  getDefaultServerUrl: () => invoke<string | null>("get_default_server_url"),
  setDefaultServerUrl: (url: string | null) => invoke<null>("set_default_server_url", { url }),
  updateProviderAuth: (providerId: string, apiKey: string) =>
    invoke<null>("update_provider_auth", { providerId, apiKey }),
  setupVelmorProvider: (apiKey: string, baseUrl: string) =>
    invoke<string>("setup_velmor_provider", { apiKey, baseUrl }),
  clearVelmorAuth: () => invoke<null>("clear_velmor_auth"),
  parseMarkdownCommand: (markdown: string) => invoke<string>("parse_markdown_command", { markdown }),
  /** Check Python environment status */
  checkPythonStatus: () => invoke<PythonStatus>("check_python_status"),
  /** Setup Python environment (install Python + create venv + install base packages) */
  setupPythonEnv: () => invoke<PythonStatus>("setup_python_env"),
  /** Install additional Python packages */
  installPythonPackages: (packages: string[]) => invoke<string>("install_python_packages", { packages }),
  /** Get the path to the Python binary in the managed environment */
  getPythonPath: () => invoke<string>("get_python_path"),
  /** Cancel Python installation and clean up partial installation */
  cancelPythonSetup: () => invoke<null>("cancel_python_setup"),
  startImGateway: (platform: string) => invoke<null>("start_im_gateway", { platform }),
  stopImGateway: (platform: string) => invoke<null>("stop_im_gateway", { platform }),
  stopAllImGateways: () => invoke<null>("stop_all_im_gateways"),
  unbindImGateway: (platform: string) => invoke<null>("unbind_im_gateway", { platform }),
  getImStatus: () => invoke<IMGatewayStatus>("get_im_status"),
  getImConfig: () => invoke<string>("get_im_config"),
  setImConfig: (config: string) => invoke<null>("set_im_config", { config }),
  testImGateway: (platform: string) => invoke<string>("test_im_gateway", { platform }),
  getWeixinLoginStatus: () => invoke<string>("get_weixin_login_status"),
  /**
   * Copy bundled demo workspace to user's Documents directory.
   * Returns the absolute path of the created demo folder.
   * Idempotent: skips if the folder already exists.
   */
  copyDemoWorkspace: () => invoke<string>("copy_demo_workspace"),
  /**
   * Check if the demo workspace already exists in Documents.
   * Returns the path if it exists, None otherwise.
   */
  checkDemoExists: () => invoke<string | null>("check_demo_exists"),
  /**
   * Preinstall official skills from bundled tar.gz archive.
   * Extracts complete skill folders (SKILL.enc + scripts/ + references/) to config/skill/ directory.
   * Falls back to JSON-only installation if tar.gz is not available.
   * Always overwrites existing skills to ensure latest version with scripts.
   */
  preinstallSkills: () => invoke<number>("preinstall_skills"),
  /** The hosted speech service's key: the settings store's `speechServiceKey`, else the built-in one. */
  getSpeechServiceKey: () => invoke<string>("get_speech_service_key"),
  /** Whether the settings hold a speech service key of their own (the key itself is not returned). */
  hasSpeechServiceKey: () => invoke<boolean>("has_speech_service_key"),
  /** Saves the speech service key in the settings; none or an empty text goes back to the built-in key. */
  setSpeechServiceKey: (key: string | null) => invoke<null>("set_speech_service_key", { key }),
  /** Merges `memoryEnabled` into the engine's memory state file (.config/velmor/memory/state.json). */
  writeMemoryState: (enabled: boolean) => invoke<null>("write_memory_state", { enabled }),
};

export type Commands = typeof commands;
