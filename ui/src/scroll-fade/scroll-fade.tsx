import { createSignal, onCleanup, onMount, splitProps, type JSX } from "solid-js";

export interface ScrollFadeProps {
  direction?: "vertical" | "horizontal";
  fadeStartSize?: number;
  fadeEndSize?: number;
  /** A child whose CSS translation counts as scrolling. */
  trackTransformSelector?: string;
  class?: string;
  classList?: Record<string, boolean | undefined>;
  style?: JSX.CSSProperties;
  ref?: (element: HTMLDivElement) => void;
  children?: JSX.Element;
}

/** The fade sizes for a scroll position; both are 0 while the area cannot scroll. */
export function fadeSizes(position: number, range: number, start: number, end: number): [number, number] {
  if (range <= 1) return [0, 0];
  const progress = Math.min(1, Math.max(0, position / range));
  const startFade = Math.min(progress / 0.1, 1) * start;
  const endFade = end * (progress > 0.9 ? Math.max(0, (1 - progress) / 0.1) : 1);
  return [startFade, endFade];
}

function translationOf(element: Element, vertical: boolean): number {
  const transform = getComputedStyle(element).transform;
  if (!transform || transform === "none") return 0;
  const values = transform
    .replace(/^matrix(3d)?\(|\)$/g, "")
    .split(",")
    .map(Number);
  const is3d = transform.startsWith("matrix3d");
  const x = is3d ? values[12] : values[4];
  const y = is3d ? values[13] : values[5];
  return -(vertical ? y : x) || 0;
}

export function ScrollFade(props: ScrollFadeProps): JSX.Element {
  const [local, rest] = splitProps(props, [
    "direction",
    "fadeStartSize",
    "fadeEndSize",
    "trackTransformSelector",
    "class",
    "classList",
    "style",
    "ref",
    "children",
  ]);
  const vertical = () => (local.direction ?? "vertical") === "vertical";
  const [fades, setFades] = createSignal<[number, number]>([0, 0]);
  const [scrollable, setScrollable] = createSignal(false);
  let element!: HTMLDivElement;
  let last = "";
  let frame = 0;
  let pollUntil = 0;

  const measure = () => {
    const scroll = vertical() ? element.scrollTop : element.scrollLeft;
    const tracked = local.trackTransformSelector ? element.querySelector(local.trackTransformSelector) : null;
    const translation = tracked ? translationOf(tracked, vertical()) : 0;
    const size = vertical() ? element.scrollHeight : element.scrollWidth;
    const visible = vertical() ? element.clientHeight : element.clientWidth;
    const signature = `${scroll}|${translation}|${size}|${visible}`;
    if (signature === last) return;
    last = signature;
    const range = size - visible;
    setScrollable(range > 1);
    setFades(fadeSizes(Math.max(scroll, translation), range, local.fadeStartSize ?? 20, local.fadeEndSize ?? 20));
  };

  const poll = () => {
    measure();
    frame = performance.now() < pollUntil ? requestAnimationFrame(poll) : 0;
  };
  const activity = () => {
    measure();
    if (!local.trackTransformSelector) return;
    pollUntil = performance.now() + 1000;
    if (!frame) frame = requestAnimationFrame(poll);
  };

  onMount(() => {
    measure();
    element.addEventListener("scroll", activity, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(activity);
    resize?.observe(element);
    const mutation =
      typeof MutationObserver === "undefined" ? undefined : new MutationObserver(() => requestAnimationFrame(measure));
    mutation?.observe(element, { childList: true, subtree: true, characterData: true });
    onCleanup(() => {
      element.removeEventListener("scroll", activity);
      resize?.disconnect();
      mutation?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    });
  });

  return (
    <div
      {...rest}
      ref={(el) => {
        element = el;
        local.ref?.(el);
      }}
      data-component="scroll-fade"
      data-direction={local.direction ?? "vertical"}
      data-scrollable={scrollable() ? "" : undefined}
      data-fade-start={fades()[0] > 0 ? "" : undefined}
      data-fade-end={fades()[1] > 0 ? "" : undefined}
      class={local.class}
      classList={local.classList}
      style={{ ...local.style, "--scroll-fade-start": `${fades()[0]}px`, "--scroll-fade-end": `${fades()[1]}px` }}
    >
      {local.children}
    </div>
  );
}
