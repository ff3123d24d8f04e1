import { createSignal } from "solid-js";
import { framework } from "./framework";

export const zoomStep = 0.2;
export const zoomMin = 0.2;
export const zoomMax = 10;

const [zoomLevel, setZoomLevel] = createSignal(1);
export { zoomLevel };

function clamp(level: number): number {
  const rounded = Math.round(level * 100) / 100;
  return Math.min(zoomMax, Math.max(zoomMin, rounded));
}

export function applyZoom(level: number) {
  setZoomLevel(level);
  void framework()
    .webview.setZoom(level)
    .catch(() => undefined);
}

/** The next level for a key press, or undefined when the press is not a zoom shortcut. */
export function zoomFor(event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey">, current: number, macos: boolean) {
  const modifier = macos ? event.metaKey : event.ctrlKey;
  if (!modifier) return undefined;
  if (event.key === "-") return clamp(current - zoomStep);
  if (event.key === "=" || event.key === "+") return clamp(current + zoomStep);
  if (event.key === "0") return 1;
  return undefined;
}

function systemIsMacos(): boolean {
  try {
    return (framework().os?.type() ?? "macos") === "macos";
  } catch (error) {
    console.warn("Failed to get OS type:", error);
    return true;
  }
}

/** Installs the zoom keys: the command key on macOS, the control key elsewhere. */
export function installZoomKeys() {
  const macos = systemIsMacos();
  window.addEventListener("keydown", (event) => {
    const next = zoomFor(event, zoomLevel(), macos);
    if (next !== undefined) applyZoom(next);
  });
}
