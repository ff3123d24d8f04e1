// The Python banner's plain rules: what to show for a state, and how a progress event reads.
import type { PythonStatus } from "../bindings";

export type PythonSetupProgress = {
  stage: string;
  message: string;
  progress: number;
  done: boolean;
  error: string | null;
};

export const progressEvent = "python-setup-progress";
export const storeFile = "velmor.python.dat";
export const toastShownKey = "python_toast_shown";
export const neverRemindKey = "python_never_remind";
export const cancelledText = "安装已取消";

/** What a failed status check counts as: no interpreter, so the dialog offers the installation. */
export const unknownStatus: PythonStatus = { installed: false, python_path: null, version: null, uv_available: false };

export type VisibilityState = {
  status: PythonStatus | undefined; // undefined while loading
  installing: boolean;
  completed: boolean;
  dismissed: boolean;
  errorText: string | null;
  forceOpen: boolean;
};

export function showStatusCard(state: VisibilityState): boolean {
  return state.forceOpen && state.status?.installed === true && !state.installing;
}

export function showSetupDialog(state: VisibilityState): boolean {
  const installed = state.status?.installed === true;
  if (state.forceOpen && !installed) return true;
  if (state.completed && !state.installing) return false;
  if (state.errorText && !state.installing) return !state.dismissed;
  return (state.status !== undefined && !installed && !state.dismissed) || state.installing;
}

const stageLabels: Record<string, string> = {
  install: "正在安装 Python...",
  venv: "正在创建虚拟环境...",
  packages: "正在安装基础包...",
  verify: "正在验证安装...",
  done: "安装完成！",
  cancelled: "安装已取消",
};

export function stageLabel(progress: PythonSetupProgress | null | undefined): string {
  return (progress && stageLabels[progress.stage]) || "正在准备...";
}

export function percentage(progress: PythonSetupProgress | null | undefined): number {
  return progress ? Math.round(progress.progress * 100) : 0;
}

/** Still working: the spinner and the patience hint show. */
export function isWorking(progress: PythonSetupProgress | null | undefined): boolean {
  return progress?.stage !== "done" && progress?.stage !== "cancelled";
}

/** The error box's text for a rejected set-up. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error && reason.message) return reason.message;
  if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    const message = (reason as { message: string }).message;
    if (message) return message;
  }
  return "安装失败";
}
