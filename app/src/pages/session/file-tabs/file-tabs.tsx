// The tab pieces of the side panel: a file's icon and name, the sortable tab with its close button,
// and the add button at the strip's end.
import { createSortable, maybeTransformStyle } from "@thisbeyond/solid-dnd";
import { IconButton } from "@velmor/ui/src/button";
import { Tabs, tabValue } from "@velmor/ui/src/controls";
import { FileIcon } from "@velmor/ui/src/file-icon";
import { Tooltip, TooltipKeybind } from "@velmor/ui/src/overlays";
import { createEffect, createSignal, onCleanup, onMount, type JSX } from "solid-js";
import { useFile } from "../../../context/file/file";
import { useLanguage } from "../../../i18n";

export function FileVisual(props: { path: string; active?: boolean }): JSX.Element {
  const name = () => props.path.split("/").pop() ?? props.path;
  return (
    <span data-component="file-visual" data-active={props.active ? "" : undefined} title={props.path}>
      <FileIcon node={{ path: props.path, type: "file" }} data-slot="file-visual-icon" />
      {/* A file's name keeps its own direction: ".gitignore" keeps its dot in front in Arabic. */}
      <span data-slot="file-visual-name" dir="auto">
        {name()}
      </span>
    </span>
  );
}

/** One file tab: its key is the tab's value; dragging it along the strip reorders the tabs. */
export function SortableTab(props: { tab: string; onTabClose: (key: string) => void }): JSX.Element {
  const file = useFile();
  const language = useLanguage();
  const sortable = createSortable(props.tab);
  const path = () => file.pathFromTab(props.tab) ?? props.tab;
  return (
    <div
      ref={sortable.ref}
      data-slot="sortable-tab"
      data-tab={props.tab}
      data-dragging={sortable.isActiveDraggable ? "" : undefined}
      style={maybeTransformStyle(sortable.transform)}
      {...sortable.dragActivators}
    >
      <Tabs.Trigger
        value={props.tab}
        hideCloseButton
        onMiddleClick={() => props.onTabClose(props.tab)}
        closeButton={
          <Tooltip value={language.t("common.closeTab")} placement="bottom">
            <IconButton
              icon="close-small"
              variant="ghost"
              aria-label={language.t("common.closeTab")}
              data-slot="tab-close"
              onPointerDown={(event: PointerEvent) => event.stopPropagation()}
              onClick={() => props.onTabClose(props.tab)}
            />
          </Tooltip>
        }
      >
        <FileVisual path={path()} />
      </Tabs.Trigger>
    </div>
  );
}

/**
 * The strip's choice of tab. The tab list picks a tab by itself whenever its value names a tab that
 * is not registered with it yet, as a tab opened a moment ago is, and reports that pick as a change;
 * so a change counts only while an event of the strip is being handled: a press counts for the tab
 * pressed, a key for the tab the keyboard moved to.
 */
export function createStripChoice(accept: (key: string) => void) {
  let choice: { key?: string } | undefined;
  const begin = (event: Event) => {
    if (event.type === "keydown") choice = {};
    else {
      const key = (event.target as Element | null)?.closest?.('[role="tab"][data-key]')?.getAttribute("data-key");
      choice = key ? { key: tabValue(key) } : undefined;
    }
    // The event's handlers all run before this task ends.
    const current = choice;
    setTimeout(() => {
      if (choice === current) choice = undefined;
    });
  };
  const events = ["pointerdown", "mousedown", "pointerup", "click", "keydown"] as const;
  return {
    /** Watches the strip's presses and keys; the element holds the strip. */
    watch(element: HTMLElement) {
      for (const type of events) element.addEventListener(type, begin, { capture: true });
      onCleanup(() => {
        for (const type of events) element.removeEventListener(type, begin, { capture: true });
      });
    },
    choose(key: string) {
      if (!choice || (choice.key !== undefined && choice.key !== key)) return;
      accept(key);
    },
  };
}

/**
 * The cell at the strip's end. It sits beside the scrolling strip rather than inside it, so it stays
 * at the end in either direction and no tab scrolls under it. It shows its border on the tabs' side
 * while the strip overflows.
 */
export function StickyAddButton(props: { strip: () => HTMLElement | undefined; children: JSX.Element }): JSX.Element {
  let cell: HTMLDivElement | undefined;
  const [edged, setEdged] = createSignal(false);
  const measure = () => {
    const strip = props.strip();
    if (!strip || !cell) return;
    setEdged(strip.scrollWidth > strip.clientWidth + 1);
  };
  onMount(measure);
  createEffect(() => {
    const strip = props.strip();
    if (!strip) return;
    strip.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(measure);
    observer?.observe(strip);
    for (const child of Array.from(strip.children)) observer?.observe(child);
    onCleanup(() => {
      strip.removeEventListener("scroll", measure);
      observer?.disconnect();
    });
  });
  return (
    <div ref={cell} data-slot="sticky-add" data-edged={edged() ? "" : undefined}>
      {props.children}
    </div>
  );
}

/** The add button of the strip: opens the palette for files. */
export function AddFileButton(props: { keybind: string; onClick: () => void }): JSX.Element {
  const language = useLanguage();
  return (
    <TooltipKeybind title={language.t("command.file.open")} keybind={props.keybind} placement="bottom">
      <IconButton
        icon="plus-small"
        variant="ghost"
        aria-label={language.t("command.file.open")}
        data-slot="add-file"
        onClick={props.onClick}
      />
    </TooltipKeybind>
  );
}

/**
 * A vertical wheel over the strip scrolls it sideways, 50 pixels per event. When tabs are added the
 * strip scrolls to its start if the context tab just appeared, else to its end if it overflows. In a
 * right-to-left strip the end lies at negative scroll offsets. A selected tab left partly past the
 * strip's end is brought in whole.
 */
export function createStripScroll(strip: () => HTMLElement | undefined, hasContext: () => boolean) {
  createEffect(() => {
    const element = strip();
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      event.preventDefault();
      event.stopPropagation();
      element.scrollLeft += event.deltaY > 0 ? 50 : -50;
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    onCleanup(() => element.removeEventListener("wheel", onWheel));

    // The strip's changes are compared with what the last look saw; the effect follows the strip
    // element alone. A look waits for the next frame, which lays the page out anyway: read at once,
    // the width would lay out the tab being opened and its body by themselves in the middle of the
    // click, and the file's view once more after them.
    let width: number | undefined;
    let context = false;
    let frame: number | undefined;
    const look = () => {
      frame = undefined;
      const next = element.scrollWidth;
      const contextNow = hasContext();
      const rtl = getComputedStyle(element).direction === "rtl";
      let scrolled = false;
      if (width !== undefined && next > width) {
        if (contextNow && !context) {
          element.scrollTo({ left: 0, behavior: "smooth" });
          scrolled = true;
        } else if (next > element.clientWidth) {
          element.scrollTo({ left: rtl ? -next : next, behavior: "smooth" });
          scrolled = true;
        }
      }
      width = next;
      context = contextNow;
      if (!scrolled) showSelectedWhole(rtl);
    };
    // The tab list brings a selected tab into view in whole pixels, so a tab whose edge falls between
    // pixels can stop a pixel or two past the strip's end; it moves on by the rest.
    const showSelectedWhole = (rtl: boolean) => {
      const tab = element
        .querySelector('[data-slot="tabs-trigger"][data-selected]')
        ?.closest('[data-slot="sortable-tab"]');
      if (!tab) return;
      const box = tab.getBoundingClientRect();
      const shown = element.getBoundingClientRect();
      const hidden = rtl ? shown.left - box.left : box.right - shown.right;
      if (hidden > 0 && hidden < box.width) element.scrollLeft += rtl ? -Math.ceil(hidden) : Math.ceil(hidden);
    };
    const lookNextFrame = () => {
      if (frame === undefined) frame = requestAnimationFrame(look);
    };
    lookNextFrame();
    const observer = typeof MutationObserver === "undefined" ? undefined : new MutationObserver(lookNextFrame);
    observer?.observe(element, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["data-selected"],
    });
    onCleanup(() => {
      observer?.disconnect();
      if (frame !== undefined) cancelAnimationFrame(frame);
    });
  });
}
