import { For, Show, type ComponentProps, type JSX } from "solid-js";

import { diffBars } from "./diff-bars";
import { onClockBeat, stepOnSharedClock } from "./shared-clock";

interface Styled {
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

// Each square's period and delay are drawn once per page, so every spinner pulses alike; both keep
// to the beat of the indicators' shared clock.
const squares = Array.from({ length: 16 }, (_, index) => ({
  x: (index % 4) * 4,
  y: Math.floor(index / 4) * 4,
  corner: [0, 3, 12, 15].includes(index),
  inner: [5, 6, 9, 10].includes(index),
  period: onClockBeat(1 + Math.random()),
  delay: onClockBeat(Math.random() * 1.5),
}));

export function Spinner(props: ComponentProps<"svg">): JSX.Element {
  return (
    <svg
      data-component="spinner"
      viewBox="0 0 15 15"
      width="18"
      fill="currentColor"
      {...props}
      onAnimationStart={stepOnSharedClock}
    >
      <For each={squares}>
        {(square) => (
          <rect
            x={square.x}
            y={square.y}
            width="3"
            height="3"
            rx="1"
            opacity={square.corner ? 0 : undefined}
            data-slot={square.corner ? undefined : square.inner ? "spinner-inner" : "spinner-edge"}
            style={
              square.corner
                ? undefined
                : { "animation-duration": `${square.period}s`, "animation-delay": `${square.delay}s` }
            }
          />
        )}
      </For>
    </svg>
  );
}

export function ProgressCircle(
  props: { percentage?: number; size?: number; strokeWidth?: number } & Styled,
): JSX.Element {
  const size = () => props.size ?? 16;
  const stroke = () => props.strokeWidth ?? 3;
  const radius = () => 8 - stroke() / 2;
  const circumference = () => 2 * Math.PI * radius();
  const progress = () => Math.min(100, Math.max(0, props.percentage ?? 0)) / 100;
  return (
    <svg
      data-component="progress-circle"
      width={size()}
      height={size()}
      viewBox="0 0 16 16"
      class={props.class}
      classList={props.classList}
    >
      <g transform="rotate(-90 8 8)" fill="none" stroke-width={stroke()}>
        <circle data-slot="progress-circle-background" cx="8" cy="8" r={radius()} />
        <circle
          data-slot="progress-circle-progress"
          cx="8"
          cy="8"
          r={radius()}
          stroke-dasharray={String(circumference())}
          stroke-dashoffset={String(circumference() * (1 - progress()))}
        />
      </g>
    </svg>
  );
}

let clipCount = 0;

export function ReasoningIcon(
  props: { percentage?: number; size?: number; strokeWidth?: number } & Styled,
): JSX.Element {
  const clipId = `reasoning-clip-${++clipCount}`;
  const share = () => Math.min(100, Math.max(0, props.percentage ?? 0)) / 100;
  return (
    <svg
      data-component="reasoning-icon"
      width={props.size ?? 16}
      height={props.size ?? 16}
      viewBox="0 0 16 16"
      fill="none"
      class={props.class}
      classList={props.classList}
    >
      <path
        d="M8 1.5a4.5 4.5 0 0 0-2.6 8.2c.4.3.6.7.6 1.2v.6h4v-.6c0-.5.2-.9.6-1.2A4.5 4.5 0 0 0 8 1.5zM6 13.5h4"
        stroke="currentColor"
        stroke-width={props.strokeWidth ?? 1.25}
        stroke-linecap="round"
      />
      <clipPath id={clipId}>
        <rect x="4" y={4 + 6 * (1 - share())} width="8" height={6 * share()} />
      </clipPath>
      <circle
        data-slot="reasoning-icon-percentage"
        cx="8"
        cy="7"
        r="3"
        fill="currentColor"
        opacity={0.75 * share()}
        clip-path={`url(#${clipId})`}
      />
    </svg>
  );
}

export function Shimmer(props: { children?: JSX.Element } & Styled): JSX.Element {
  return (
    <span data-component="shimmer" class={props.class} classList={props.classList}>
      <span data-slot="shimmer-text" onAnimationStart={stepOnSharedClock}>
        {props.children}
      </span>
    </span>
  );
}

type Changes = { additions: number; deletions: number };

export function DiffChanges(
  props: { changes: Changes | Changes[]; variant?: "default" | "bars" } & Styled,
): JSX.Element {
  const totals = () => {
    const list = Array.isArray(props.changes) ? props.changes : [props.changes];
    return list.reduce(
      (sum, change) => ({ additions: sum.additions + change.additions, deletions: sum.deletions + change.deletions }),
      {
        additions: 0,
        deletions: 0,
      },
    );
  };
  const variant = () => props.variant ?? "default";
  const colors = {
    added: "var(--icon-diff-add-base)",
    deleted: "var(--icon-diff-delete-base)",
    neutral: "var(--icon-weak-base)",
  };
  return (
    <Show when={variant() === "bars" || totals().additions > 0 || totals().deletions > 0}>
      <span data-component="diff-changes" data-variant={variant()} class={props.class} classList={props.classList}>
        <Show
          when={variant() === "bars"}
          fallback={
            <>
              <span data-slot="diff-changes-additions">+{totals().additions}</span>
              <span data-slot="diff-changes-deletions">-{totals().deletions}</span>
            </>
          }
        >
          <svg viewBox="0 0 18 12" width="18" height="12">
            <For each={diffBars(totals().additions, totals().deletions)}>
              {(kind, index) => (
                <rect data-bar={kind} x={4 * index()} y="0" width="2" height="12" rx="1" fill={colors[kind]} />
              )}
            </For>
          </svg>
        </Show>
      </span>
    </Show>
  );
}
