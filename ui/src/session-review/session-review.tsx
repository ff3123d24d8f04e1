import { createEffect, createMemo, createSignal, For, on, onCleanup, Show, type JSX } from "solid-js";
import { createStore } from "solid-js/store";
import { Dynamic } from "solid-js/web";

import { Button } from "../button";
import { markerRow, shadowOf } from "../code/dom";
import type { SelectedLineRange } from "../code/lines";
import { Accordion, RadioGroup, StickyAccordionHeader } from "../controls";
import { useDiffComponent } from "../diff/context";
import { FileIcon } from "../file-icon";
import { isolatePath } from "../helpers/bidi";
import { checksum } from "../helpers/checksum";
import { useI18n } from "../i18n/context";
import { Icon } from "../icon";
import { DiffChanges } from "../indicators";
import { LineComment, LineCommentEditor } from "./line-comment";
import {
  anchorTop,
  changeKind,
  initialOpen,
  selectionLabel,
  selectionPreview,
  splitPath,
  type CommentRef,
  type LineCommentInput,
  type ReviewComment,
  type ReviewDiff,
} from "./rules";

export type DiffStyle = "unified" | "split";

export interface SessionReviewProps {
  diffs: ReviewDiff[];
  open?: string[];
  onOpenChange?: (open: string[]) => void;
  diffStyle?: DiffStyle;
  split?: boolean;
  onDiffStyleChange?: (style: DiffStyle) => void;
  actions?: JSX.Element;
  onViewFile?: (path: string) => void;
  focusedFile?: string;
  readFile?: (path: string) => Promise<unknown>;
  onLineComment?: (input: LineCommentInput) => void;
  comments?: ReviewComment[];
  focusedComment?: CommentRef;
  onFocusedCommentChange?: (focus: CommentRef | undefined) => void;
  onDiffRendered?: () => void;
  onScroll?: (event: Event) => void;
  scrollRef?: (element: HTMLDivElement) => void;
  classes?: { root?: string; header?: string; container?: string };
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

interface FileRange {
  file: string;
  range: SelectedLineRange;
}

const MAX_FOCUS_ATTEMPTS = 121;

/** The files a session changed, each with its diff, and comments on their lines. */
export function SessionReview(props: SessionReviewProps): JSX.Element {
  const i18n = useI18n();
  const DiffView = useDiffComponent();
  // The first choice of open entries is made from the first entries there are: a panel shown before
  // its session's diffs arrive would otherwise keep every file closed.
  const firstOpen = createMemo<string[] | undefined>(
    (previous) => previous ?? (props.diffs.length > 0 ? initialOpen(props.diffs) : undefined),
  );
  const [ownOpen, setOwnOpen] = createSignal<string[]>();
  const open = () => props.open ?? ownOpen() ?? firstOpen() ?? [];
  const setOpen = (files: string[]) => {
    if (props.open === undefined) setOwnOpen(files);
    props.onOpenChange?.(files);
  };
  const style = (): DiffStyle => props.diffStyle ?? (props.split ? "split" : "unified");

  const [selected, setSelected] = createSignal<FileRange>();
  const [editing, setEditing] = createSignal<FileRange>();
  const [openComment, setOpenComment] = createSignal<CommentRef>();
  const [drafts, setDrafts] = createStore<Record<string, string>>({});
  const [positions, setPositions] = createStore<Record<string, number | undefined>>({});
  const wrappers = new Map<string, HTMLDivElement>();
  let root: HTMLDivElement | undefined;

  const commentsOf = (file: string) => (props.comments ?? []).filter((comment) => comment.file === file);
  const positionKey = (file: string, id: string) => `${file}\n${id}`;

  // Positions of the file's comment buttons and of its editor, read from the rows of its diff.
  const place = (file: string) => {
    const wrapper = wrappers.get(file);
    const shadow = shadowOf(wrapper?.querySelector<HTMLElement>('[data-component="diff"]') ?? undefined);
    const top = wrapper?.getBoundingClientRect().top ?? 0;
    const measure = (range: SelectedLineRange) => {
      const row = shadow && markerRow(shadow, range);
      if (!row) return undefined;
      const rect = row.getBoundingClientRect();
      return anchorTop({ top: rect.top, height: rect.height }, top);
    };
    for (const comment of commentsOf(file)) setPositions(positionKey(file, comment.id), measure(comment.selection));
    const edit = editing();
    if (edit?.file === file) setPositions(positionKey(file, "editor"), measure(edit.range));
  };
  const placeNextFrame = (file: string) => {
    const frame = requestAnimationFrame(() => place(file));
    onCleanup(() => cancelAnimationFrame(frame));
  };

  const expandOrCollapse = () => setOpen(open().length > 0 ? [] : props.diffs.map((diff) => diff.file));

  const submit = (diff: ReviewDiff, comment: string) => {
    const edit = editing();
    if (!edit || edit.file !== diff.file || !props.onLineComment) return;
    props.onLineComment({
      file: diff.file,
      selection: edit.range,
      comment,
      preview: selectionPreview(diff, edit.range),
    });
    setEditing(undefined);
  };

  // Focusing a comment opens its file and scrolls its button to the middle of the panel.
  let focusGeneration = 0;
  createEffect(
    on(
      () => props.focusedComment,
      (focus) => {
        if (!focus) return;
        const generation = ++focusGeneration;
        setOpenComment({ ...focus });
        const comment = (props.comments ?? []).find((item) => item.id === focus.id && item.file === focus.file);
        if (comment) setSelected({ file: comment.file, range: comment.selection });
        if (!open().includes(focus.file)) setOpen([...open(), focus.file]);
        let attempts = 0;
        let first = true;
        const step = () => {
          if (first) {
            first = false;
            props.onFocusedCommentChange?.(undefined);
          }
          if (generation !== focusGeneration || !root || attempts++ >= MAX_FOCUS_ATTEMPTS) return;
          const anchor = [...root.querySelectorAll<HTMLElement>('[data-component="line-comment"]')].find(
            (element) => element.getAttribute("data-comment-id") === focus.id,
          );
          const placed = anchor && anchor.style.opacity !== "0" && anchor.style.pointerEvents !== "none";
          const target = placed ? anchor : wrappers.get(focus.file);
          if (target) {
            const panel = root.getBoundingClientRect();
            const rect = target.getBoundingClientRect();
            const centre = placed ? rect.top + rect.height / 2 : rect.top + panel.height / 2;
            root.scrollTop = Math.max(0, root.scrollTop + centre - panel.top - panel.height / 2);
          }
          if (placed) return;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      },
    ),
  );

  return (
    <div
      ref={(element) => {
        root = element;
        props.scrollRef?.(element);
      }}
      data-component="session-review"
      class={[props.classes?.root, props.class].filter(Boolean).join(" ") || undefined}
      classList={props.classList}
      onScroll={(event) => props.onScroll?.(event)}
    >
      <div data-slot="session-review-header" class={props.classes?.header}>
        <div data-slot="session-review-title">{i18n.t("ui.sessionReview.title")}</div>
        <div data-slot="session-review-actions">
          <Show when={props.onDiffStyleChange}>
            <RadioGroup<DiffStyle>
              options={["unified", "split"]}
              current={style()}
              size="small"
              label={(option) => i18n.t(`ui.sessionReview.diffStyle.${option}`)}
              onSelect={(option) => props.onDiffStyleChange?.(option)}
            />
          </Show>
          <Button
            size="small"
            variant="ghost"
            icon="chevron-grabber-vertical"
            data-action="review-expand"
            onClick={expandOrCollapse}
          >
            {open().length > 0 ? i18n.t("ui.sessionReview.collapseAll") : i18n.t("ui.sessionReview.expandAll")}
          </Button>
          {props.actions}
        </div>
      </div>
      <div data-slot="session-review-container" class={props.classes?.container}>
        <Accordion multiple value={open()} onChange={setOpen}>
          <For each={props.diffs}>
            {(diff) => {
              const path = () => splitPath(diff.file);
              const kind = () => changeKind(diff);
              const fileComments = createMemo(() => commentsOf(diff.file));
              const edit = () => (editing()?.file === diff.file ? editing()!.range : undefined);
              createEffect(on(fileComments, () => placeNextFrame(diff.file)));
              createEffect(on(edit, (range) => range && placeNextFrame(diff.file)));
              return (
                <Accordion.Item
                  value={diff.file}
                  id={`session-review-diff-${checksum(diff.file)}`}
                  data-file={diff.file}
                  data-slot="session-review-accordion-item"
                  data-selected={props.focusedFile === diff.file ? "" : undefined}
                >
                  <StickyAccordionHeader>
                    <Accordion.Trigger data-slot="session-review-trigger">
                      <div data-slot="session-review-trigger-content">
                        <FileIcon node={{ path: diff.file, type: "file" }} data-slot="session-review-file-icon" />
                        {/* A path reads left to right in either direction: its folder stands before its name. */}
                        <span data-slot="session-review-path" dir="ltr">
                          <Show when={path().directory}>
                            <span data-slot="session-review-directory">{isolatePath(path().directory ?? "")}</span>
                          </Show>
                          <span data-slot="session-review-filename">{path().name}</span>
                        </span>
                        <Show when={props.onViewFile}>
                          <span
                            role="button"
                            tabIndex={-1}
                            data-slot="session-review-view-button"
                            aria-label={diff.file}
                            on:pointerdown={(event: PointerEvent) => event.stopPropagation()}
                            on:click={(event: MouseEvent) => {
                              event.stopPropagation();
                              event.preventDefault();
                              props.onViewFile?.(diff.file);
                            }}
                          >
                            <Icon name="eye" size="small" />
                          </span>
                        </Show>
                      </div>
                      <div data-slot="session-review-change">
                        <Show
                          when={kind() !== "changed"}
                          fallback={
                            <DiffChanges changes={{ additions: diff.additions ?? 0, deletions: diff.deletions ?? 0 }} />
                          }
                        >
                          <span data-slot="session-review-change-mark" data-type={kind()}>
                            {kind() === "added"
                              ? i18n.t("ui.sessionReview.change.added")
                              : i18n.t("ui.sessionReview.change.removed")}
                          </span>
                        </Show>
                        <Icon name="chevron-grabber-vertical" size="small" />
                      </div>
                    </Accordion.Trigger>
                  </StickyAccordionHeader>
                  <Accordion.Content data-slot="session-review-accordion-content">
                    <div
                      data-slot="session-review-diff-wrapper"
                      ref={(element) => {
                        wrappers.set(diff.file, element);
                        onCleanup(() => wrappers.get(diff.file) === element && wrappers.delete(diff.file));
                      }}
                    >
                      <Dynamic
                        component={DiffView}
                        before={{ name: diff.file, contents: diff.before }}
                        after={{ name: diff.file, contents: diff.after }}
                        diffStyle={style()}
                        enableLineSelection={!!props.onLineComment}
                        selectedLines={selected()?.file === diff.file ? selected()!.range : null}
                        commentedLines={fileComments().map((comment) => comment.selection)}
                        onLineSelected={(range: SelectedLineRange | null) => {
                          if (!props.onLineComment) return;
                          setSelected(range ? { file: diff.file, range } : undefined);
                        }}
                        onLineSelectionEnd={(range: SelectedLineRange | null) => {
                          if (!props.onLineComment) return;
                          if (!range) {
                            setEditing(undefined);
                            return;
                          }
                          setSelected({ file: diff.file, range });
                          setDrafts(diff.file, "");
                          setEditing({ file: diff.file, range });
                        }}
                        onRendered={() => {
                          props.onDiffRendered?.();
                          place(diff.file);
                        }}
                        onRowsChanged={() => place(diff.file)}
                      />
                      <For each={fileComments()}>
                        {(comment) => (
                          <LineComment
                            id={comment.id}
                            top={positions[positionKey(diff.file, comment.id)]}
                            open={openComment()?.id === comment.id && openComment()?.file === diff.file}
                            comment={comment.comment}
                            selection={selectionLabel(comment.selection)}
                            onMouseEnter={() => setSelected({ file: diff.file, range: comment.selection })}
                            onClick={() => {
                              const isOpen = openComment()?.id === comment.id;
                              setOpenComment(isOpen ? undefined : { file: diff.file, id: comment.id });
                              if (!isOpen) setSelected({ file: diff.file, range: comment.selection });
                            }}
                          />
                        )}
                      </For>
                      <Show when={edit()}>
                        {(range) => (
                          <LineCommentEditor
                            id="editor"
                            top={positions[positionKey(diff.file, "editor")]}
                            value={drafts[diff.file] ?? ""}
                            selection={selectionLabel(range())}
                            onInput={(value) => setDrafts(diff.file, value)}
                            onCancel={() => setEditing(undefined)}
                            onSubmit={(comment) => submit(diff, comment)}
                          />
                        )}
                      </Show>
                    </div>
                  </Accordion.Content>
                </Accordion.Item>
              );
            }}
          </For>
        </Accordion>
      </div>
    </div>
  );
}
