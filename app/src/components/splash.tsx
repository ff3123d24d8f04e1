import { splitProps } from "solid-js";

export function Splash(props: { class?: string }) {
  const [local] = splitProps(props, ["class"]);
  return (
    <div
      data-component="logo-splash"
      class={local.class}
      style={{ display: "flex", "flex-direction": "column", "align-items": "center" }}
    >
      <span
        data-slot="name-zh"
        style={{
          "font-size": "64px",
          "font-weight": 300,
          "letter-spacing": "0.08em",
          "line-height": 1.2,
          color: "var(--color-text-strong, #f8fafc)",
        }}
      >
        知舟
      </span>
      <span
        data-slot="name"
        style={{
          "font-size": "13px",
          "font-weight": 500,
          "letter-spacing": "0.2em",
          "text-transform": "uppercase",
          "margin-top": "6px",
          color: "var(--color-text-weak, rgba(148,163,184,0.5))",
        }}
      >
        Velmor
      </span>
    </div>
  );
}

export function Mark(props: { class?: string }) {
  const [local] = splitProps(props, ["class"]);
  return (
    <svg
      data-component="logo-mark"
      class={local.class}
      viewBox="0 0 16 20"
      fill="none"
      xmlns="http://www.w3.org/2000/svg"
    >
      <path data-slot="logo-logo-mark-shadow" d="M4 8H12V16H4V8Z" fill="var(--icon-weak-base)" />
      <path
        data-slot="logo-logo-mark-o"
        fill-rule="evenodd"
        d="M0 0H16V20H0V0ZM4 4V16H12V4H4Z"
        fill="var(--icon-strong-base)"
      />
    </svg>
  );
}

/** Fills its parent while a page loads. */
export function Loading() {
  return <div data-component="loading" class="size-full" />;
}
