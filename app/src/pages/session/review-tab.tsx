import {
  SessionReview,
  type CommentRef,
  type LineCommentInput,
  type ReviewComment,
  type ReviewDiff,
} from "@velmor/ui/src/session-review";
import { createEffect, on, onCleanup, type Accessor, type JSX } from "solid-js";
import { commentRange, type LineComment } from "../../context/comments/comments";
import type { DiffEntry } from "../../context/global-sync/types";
import type { useLayout } from "../../context/layout/layout";
import { useSDK } from "../../context/sdk/sdk";

type Layout = ReturnType<typeof useLayout>;

export type ReviewLineComment = Pick<LineComment, "id" | "file" | "selection" | "comment">;

export interface SessionReviewTabProps {
  diffs: Accessor<DiffEntry[]>;
  view: Accessor<ReturnType<Layout["view"]>>;
  diffStyle?: "unified" | "split";
  onDiffStyleChange?: (style: "unified" | "split") => void;
  onViewFile?: (path: string) => void;
  focusedFile?: string;
  onLineComment?: (input: LineCommentInput) => void;
  comments?: ReviewLineComment[];
  focusedComment?: CommentRef;
  onFocusedCommentChange?: (focus: CommentRef | undefined) => void;
  onScrollRef?: (element: HTMLDivElement) => void;
  classes?: { root?: string; header?: string; container?: string };
}

const SCROLL_KEY = "review";

/** The review panel bound to the session's view: open files and scroll position are kept per session. */
export function SessionReviewTab(props: SessionReviewTabProps): JSX.Element {
  const sdk = useSDK();
  let scroller: HTMLDivElement | undefined;
  let saveFrame: number | undefined;
  const frames = new Set<number>();

  const nextFrame = (run: () => void) => {
    const handle = requestAnimationFrame(() => {
      frames.delete(handle);
      run();
    });
    frames.add(handle);
  };

  // Only the coordinates that differ are written, so a restore never fights a scroll in progress.
  const restore = () => {
    const saved = props.view().scroll(SCROLL_KEY);
    if (!scroller || !saved) return;
    if (scroller.scrollTop !== saved.y) scroller.scrollTop = saved.y;
    if (scroller.scrollLeft !== saved.x) scroller.scrollLeft = saved.x;
  };

  const onScroll = () => {
    if (saveFrame !== undefined) return;
    saveFrame = requestAnimationFrame(() => {
      saveFrame = undefined;
      if (scroller) props.view().setScroll(SCROLL_KEY, { x: scroller.scrollLeft, y: scroller.scrollTop });
    });
  };

  createEffect(
    on(
      () => props.diffs().length,
      () => nextFrame(restore),
      { defer: true },
    ),
  );

  onCleanup(() => {
    if (saveFrame !== undefined) cancelAnimationFrame(saveFrame);
    for (const handle of frames) cancelAnimationFrame(handle);
  });

  const reviewComments = (): ReviewComment[] =>
    (props.comments ?? []).flatMap((comment) => {
      const selection = commentRange(comment.selection);
      return selection ? [{ id: comment.id, file: comment.file, comment: comment.comment, selection }] : [];
    });

  const readFile = async (path: string) => {
    try {
      return (await sdk.client.file.read({ path })).data;
    } catch {
      return undefined;
    }
  };

  return (
    <SessionReview
      diffs={props.diffs() as ReviewDiff[]}
      open={props.view().review.open()}
      onOpenChange={(files) => props.view().review.setOpen(files)}
      diffStyle={props.diffStyle}
      onDiffStyleChange={props.onDiffStyleChange}
      onViewFile={props.onViewFile}
      focusedFile={props.focusedFile}
      readFile={readFile}
      onLineComment={props.onLineComment}
      comments={reviewComments()}
      focusedComment={props.focusedComment}
      onFocusedCommentChange={props.onFocusedCommentChange}
      onDiffRendered={() => nextFrame(restore)}
      onScroll={onScroll}
      scrollRef={(element) => {
        scroller = element;
        props.onScrollRef?.(element);
        restore();
      }}
      classes={{
        root: props.classes?.root ?? "pb-40",
        header: props.classes?.header ?? "px-6",
        container: props.classes?.container ?? "px-6",
      }}
    />
  );
}
