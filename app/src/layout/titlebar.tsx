import { IconButton } from "@velmor/ui/src/button";
import { createMediaQuery } from "@solid-primitives/media";
import { Show } from "solid-js";
import { useLayout } from "../context/layout/layout";
import { usePlatform } from "../context/platform";
import { useLanguage } from "../i18n";

const interactive =
  'button, a, input, textarea, select, option, [role="button"], [role="menuitem"], [contenteditable="true"], [contenteditable=""]';

/** Starts a window drag for a plain primary press outside the title bar's controls. */
export function startWindowDrag(event: MouseEvent, platform: { platform: string }) {
  if (platform.platform !== "desktop" || event.buttons !== 1) return;
  const target = event.target as Element | null;
  // Marked regions are moved by the framework's own page script.
  if (target?.hasAttribute?.("data-window-drag-region")) return;
  if (target?.closest?.(interactive)) return;
  const win = window.__FRAMEWORK__?.window?.getCurrentWindow?.();
  if (!win?.startDragging) return;
  event.preventDefault();
  void win.startDragging().catch(() => undefined);
}

export function Titlebar() {
  const platform = usePlatform();
  const layout = useLayout();
  const language = useLanguage();
  const wide = createMediaQuery("(min-width: 80rem)");
  const centred = createMediaQuery("(min-width: 64rem)");
  const zoom = () => platform.webviewZoom?.() ?? 1;
  const mac = () => platform.platform === "desktop" && platform.os === "macos";
  const windows = () => platform.platform === "desktop" && platform.os === "windows";
  const drag = (event: MouseEvent) => startWindowDrag(event, platform);

  const menuButton = () => (
    <IconButton
      icon="menu"
      variant="ghost"
      class="size-8"
      aria-label={language.t("sidebar.menu.toggle")}
      data-action="sidebar-menu-toggle"
      onClick={() => layout.mobileSidebar.toggle()}
    />
  );

  return (
    <header
      data-component="titlebar"
      data-window-drag-region
      class="relative grid h-10 shrink-0 items-center bg-background-base"
      style={{
        // From 64rem the middle slot sits on the window's centre line, with equal room on its two
        // sides; a side whose controls need more than that keeps them whole and the slot moves over.
        "grid-template-columns": centred()
          ? "minmax(max-content, 1fr) auto minmax(max-content, 1fr)"
          : "auto minmax(0, 1fr) auto",
        "min-height": mac() ? `${40 / zoom()}px` : undefined,
      }}
      onMouseDown={drag}
    >
      <div data-window-drag-region class="flex h-full items-center" classList={{ "pl-2": !mac() }}>
        <Show when={mac()}>
          <div data-window-drag-region style={{ width: `${72 / zoom()}px` }} class="h-full shrink-0" />
        </Show>
        <Show when={!wide()}>
          <div class="flex items-center justify-center" style={{ width: mac() ? "40px" : "48px" }}>
            {menuButton()}
          </div>
        </Show>
        <Show when={wide()}>
          <div style={{ "margin-left": platform.platform === "desktop" ? "8px" : "56px" }} />
        </Show>
        <div id="fernwick-titlebar-left" data-window-drag-region class="flex items-center gap-3 px-2" />
      </div>
      <div data-window-drag-region class="h-full min-w-0">
        <div class="pointer-events-none flex h-full items-center" classList={{ "justify-center": centred() }}>
          <div id="fernwick-titlebar-center" class="pointer-events-auto min-w-0" />
        </div>
      </div>
      <div data-window-drag-region class="flex h-full items-center justify-end" classList={{ "pr-6": !windows() }}>
        <div id="fernwick-titlebar-right" data-window-drag-region class="flex items-center justify-end gap-3" />
        <Show when={windows()}>
          <div class="w-6" />
        </Show>
        <Show when={!mac()}>
          <div data-decorum-controls-anchor class="flex h-full items-center" />
        </Show>
      </div>
    </header>
  );
}
