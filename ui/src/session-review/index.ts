export { SessionReview, type SessionReviewProps, type DiffStyle } from "./session-review";
export {
  LineComment,
  LineCommentAnchor,
  LineCommentEditor,
  type LineCommentAnchorProps,
  type LineCommentEditorProps,
  type LineCommentProps,
} from "./line-comment";
export {
  selectionLabel,
  selectionPreview,
  type CommentRef,
  type LineCommentInput,
  type ReviewComment,
  type ReviewDiff,
} from "./rules";
