import { createSignal, For, onCleanup, type JSX } from "solid-js";

export interface CycleLabelProps {
  value: string;
  duration?: number;
  stagger?: number;
  opacity?: [number, number];
  blur?: [number, number];
  skewX?: number;
  class?: string;
  style?: JSX.CSSProperties;
  onAnimationStart?: () => void;
  onValueChange?: (value: string) => void;
  onAnimationEnd?: () => void;
}

type Phase = "enter" | "exit" | "pre";

/** Grapheme clusters where the platform can segment text, else characters. */
export function splitGraphemes(text: string): string[] {
  if (typeof Intl.Segmenter !== "function") return [...text];
  return [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((part) => part.segment);
}

/** A label whose characters animate out and the new ones in when its value changes. */
export function CycleLabel(props: CycleLabelProps): JSX.Element {
  const [shown, setShown] = createSignal(props.value);
  const [phase, setPhase] = createSignal<Phase>("enter");
  const [width, setWidth] = createSignal<string>();
  const duration = () => props.duration ?? 200;
  const stagger = () => props.stagger ?? 30;
  let root!: HTMLSpanElement;
  let measure!: HTMLSpanElement;
  let running = false;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const wait = (ms: number) => new Promise<void>((resolve) => timers.add(setTimeout(resolve, ms)));
  onCleanup(() => timers.forEach(clearTimeout));

  const change = async (next: string) => {
    if (running || next === shown()) return;
    running = true;
    props.onAnimationStart?.();
    setWidth(`${root.getBoundingClientRect().width}px`);
    const oldCount = splitGraphemes(shown()).length;
    setPhase("exit");
    measure.textContent = next;
    const nextWidth = measure.getBoundingClientRect().width;
    await wait(0.3 * (oldCount * stagger() + duration()));
    setWidth(`${nextWidth}px`);
    await wait(60);
    setShown(next);
    setPhase("pre");
    requestAnimationFrame(() => setPhase("enter"));
    props.onValueChange?.(next);
    await wait(splitGraphemes(next).length * stagger() + duration());
    setWidth(undefined);
    running = false;
    props.onAnimationEnd?.();
  };

  const watch = () => {
    void change(props.value);
    return shown();
  };

  return (
    <span
      ref={root}
      class={["cycle-label", props.class].filter(Boolean).join(" ")}
      style={{
        ...props.style,
        width: width(),
        "--c-duration": `${duration()}ms`,
        "--c-stagger": `${stagger()}ms`,
        "--c-opacity-start": String(props.opacity?.[0] ?? 0),
        "--c-opacity-end": String(props.opacity?.[1] ?? 1),
        "--c-blur-start": `${props.blur?.[0] ?? 0}px`,
        "--c-blur-end": `${props.blur?.[1] ?? 0}px`,
        "--c-skew": `${props.skewX ?? 10}deg`,
      }}
    >
      <For each={splitGraphemes(watch())}>
        {(char, index) => (
          <span class={`cycle-char ${phase()}`} style={{ "--i": String(index()) }}>
            {char === " " ? "\u00a0" : char}
          </span>
        )}
      </For>
      <span
        ref={measure}
        aria-hidden="true"
        style={{ position: "absolute", visibility: "hidden", "white-space": "pre" }}
      />
    </span>
  );
}
