import { createSignal, onMount, Show, type JSX, type ParentProps } from "solid-js";

import { Button } from "../button";
import { Icon } from "../icon";
import { useI18n } from "../i18n/context";

export interface LineCommentAnchorProps extends ParentProps {
  id?: string;
  /** Pixels from the top of the diff wrapper; nothing while the rows are not found. */
  top?: number;
  open?: boolean;
  variant?: "default" | "editor";
  class?: string;
  popoverClass?: string;
  onMouseEnter?: (event: MouseEvent) => void;
  onClick?: (event: MouseEvent) => void;
  onPopoverFocusOut?: (event: FocusEvent) => void;
}

/** A comment button beside a row, with its popover while open. */
export function LineCommentAnchor(props: LineCommentAnchorProps): JSX.Element {
  const placed = () => props.top !== undefined;
  return (
    <div
      data-component="line-comment"
      data-variant={props.variant ?? "default"}
      data-comment-id={props.id}
      data-open={props.open ? "" : undefined}
      class={props.class}
      style={{
        top: `${props.top ?? 0}px`,
        opacity: placed() ? undefined : 0,
        "pointer-events": placed() ? undefined : "none",
      }}
    >
      <button
        type="button"
        data-slot="line-comment-button"
        onMouseEnter={(event) => props.onMouseEnter?.(event)}
        onClick={(event) => props.onClick?.(event)}
      >
        <Icon name="comment" size="small" />
      </button>
      <Show when={props.open}>
        <div
          data-slot="line-comment-popover"
          class={props.popoverClass}
          onFocusOut={(event) => props.onPopoverFocusOut?.(event)}
        >
          {props.children}
        </div>
      </Show>
    </div>
  );
}

export interface LineCommentProps extends Omit<LineCommentAnchorProps, "children" | "variant"> {
  comment: string;
  /** The range label, such as "lines 3-7". */
  selection: string;
}

/** A stored comment: its button, and its text while open. */
export function LineComment(props: LineCommentProps): JSX.Element {
  const i18n = useI18n();
  return (
    <LineCommentAnchor {...props} variant="default">
      <div data-slot="line-comment-content">
        <div data-slot="line-comment-text">{props.comment}</div>
        <div data-slot="line-comment-label">
          {i18n.t("ui.lineComment.label.prefix")}
          {props.selection}
          {i18n.t("ui.lineComment.label.suffix")}
        </div>
      </div>
    </LineCommentAnchor>
  );
}

export interface LineCommentEditorProps extends Omit<LineCommentAnchorProps, "children" | "variant" | "open"> {
  value: string;
  selection: string;
  onInput: (value: string) => void;
  onCancel: () => void;
  onSubmit: (comment: string) => void;
  placeholder?: string;
  rows?: number;
  autofocus?: boolean;
  cancelLabel?: string;
  submitLabel?: string;
}

/** The open editor of a new comment: Enter submits, Shift+Enter breaks the line, Escape cancels. */
export function LineCommentEditor(props: LineCommentEditorProps): JSX.Element {
  const i18n = useI18n();
  const [textarea, setTextarea] = createSignal<HTMLTextAreaElement>();
  const trimmed = () => props.value.trim();
  const submit = () => {
    if (trimmed()) props.onSubmit(trimmed());
  };
  onMount(() => {
    if (props.autofocus === false) return;
    requestAnimationFrame(() => textarea()?.focus());
  });
  return (
    <LineCommentAnchor
      {...props}
      variant="editor"
      open
      onClick={(event) => {
        textarea()?.focus();
        props.onClick?.(event);
      }}
    >
      <div data-slot="line-comment-editor">
        <textarea
          ref={setTextarea}
          data-slot="line-comment-textarea"
          rows={props.rows ?? 3}
          placeholder={props.placeholder ?? i18n.t("ui.lineComment.placeholder")}
          value={props.value}
          onInput={(event) => props.onInput(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.isComposing) return;
            if (event.key === "Enter" && !event.shiftKey) {
              event.preventDefault();
              event.stopPropagation();
              submit();
            } else if (event.key === "Escape") {
              event.preventDefault();
              event.stopPropagation();
              props.onCancel();
            }
          }}
        />
        <div data-slot="line-comment-actions">
          <span data-slot="line-comment-editor-label">
            {i18n.t("ui.lineComment.editorLabel.prefix")}
            {props.selection}
            {i18n.t("ui.lineComment.editorLabel.suffix")}
          </span>
          <Button size="small" variant="ghost" onClick={() => props.onCancel()}>
            {props.cancelLabel ?? i18n.t("ui.common.cancel")}
          </Button>
          <Button size="small" variant="primary" disabled={!trimmed()} onClick={submit}>
            {props.submitLabel ?? i18n.t("ui.lineComment.submit")}
          </Button>
        </div>
      </div>
    </LineCommentAnchor>
  );
}
