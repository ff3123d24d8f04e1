// One labelled field of the login page: the label with an optional hint, the input, and an optional
// control in one row with the input (the SMS code's send button).
import { children, Show, type JSX } from "solid-js";

export interface AuthFieldProps {
  label: string;
  hint?: string;
  name: string;
  type?: "text" | "tel" | "password";
  placeholder: string;
  maxLength: number;
  value: string;
  disabled: boolean;
  inputMode?: "numeric";
  autocomplete?: string;
  onValue: (value: string) => void;
  /** Enter in the field, except while an input method is composing text. */
  onEnter?: () => void;
  children?: JSX.Element;
}

export function AuthField(props: AuthFieldProps) {
  const beside = children(() => props.children);
  const input = () => (
    <input
      type={props.type ?? "text"}
      name={props.name}
      placeholder={props.placeholder}
      maxLength={props.maxLength}
      inputMode={props.inputMode}
      autocomplete={props.autocomplete}
      value={props.value}
      disabled={props.disabled}
      onInput={(event) => props.onValue(event.currentTarget.value)}
      onKeyDown={(event) => {
        if (event.key === "Enter" && !event.isComposing) props.onEnter?.();
      }}
    />
  );
  return (
    <label data-slot="field" data-field={props.name}>
      <span data-slot="field-label">
        {props.label}
        <Show when={props.hint}>
          <small>{props.hint}</small>
        </Show>
      </span>
      <Show when={beside()} fallback={input()}>
        <div data-slot="input-row">
          {input()}
          {beside()}
        </div>
      </Show>
    </label>
  );
}
