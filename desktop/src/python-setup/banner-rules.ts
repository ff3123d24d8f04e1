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
export const cancelledKey = "python.setup.stage.cancelled";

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

const stageKeys: Record<string, string> = {
  install: "python.setup.stage.install",
  venv: "python.setup.stage.venv",
  packages: "python.setup.stage.packages",
  verify: "python.setup.stage.verify",
  done: "python.setup.stage.done",
  cancelled: cancelledKey,
};

/** The translation key of the line that names a progress event's stage. */
export function stageKey(progress: PythonSetupProgress | null | undefined): string {
  return (progress && stageKeys[progress.stage]) || "python.setup.stage.preparing";
}

export function percentage(progress: PythonSetupProgress | null | undefined): number {
  return progress ? Math.round(progress.progress * 100) : 0;
}

/** Still working: the spinner and the patience hint show. */
export function isWorking(progress: PythonSetupProgress | null | undefined): boolean {
  return progress?.stage !== "done" && progress?.stage !== "cancelled";
}

/** The error box's text for a rejected set-up; `fallback` when the rejection carries no message. */
export function rejectionText(reason: unknown, fallback: string): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error && reason.message) return reason.message;
  if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    const message = (reason as { message: string }).message;
    if (message) return message;
  }
  return fallback;
}
