import { useParams } from "@solidjs/router";
import { createEffect, lazy } from "solid-js";
import { preloadCodeViews } from "../components/code-views";
import { LazyPageBoundary } from "../components/lazy-page";
import { Loading } from "../components/splash";
import { CommentsProvider } from "../context/comments/comments";
import { FileProvider } from "../context/file/file";
import { useNotification } from "../context/notification/notification";
import { PromptProvider } from "../context/prompt/prompt";
import { TerminalProvider } from "../context/terminal/terminal";

// The session page's cards show code and diffs: their views load right after its first frame, so the
// first card's view is not what arrives last and pushes the card's buttons down. The highlighter
// follows them, so the first file opened from the tree finds it ready.
const SessionPage = lazy(() =>
  import("./session").then((module) => {
    requestAnimationFrame(() =>
      setTimeout(() => {
        preloadCodeViews();
        void import("@velmor/ui/src/code/options").then((options) => options.warmHighlighter());
      }, 0),
    );
    return module;
  }),
);

/** The session route: the providers of a session's files, terminals, prompt and comments, and its page. */
export default function SessionRoute() {
  // A session shows tool cards, answers and changes with code in them: their views are fetched with
  // the page, so cards do not grow under the pointer when the views arrive later.
  preloadCodeViews();
  return (
    <TerminalProvider>
      <FileProvider>
        <PromptProvider>
          <CommentsProvider>
            <MarkSessionViewed />
            {/* Not a Suspense boundary: a part of the page that loads later must not take the page away. */}
            <LazyPageBoundary page={SessionPage} fallback={<Loading />} />
          </CommentsProvider>
        </PromptProvider>
      </FileProvider>
    </TerminalProvider>
  );
}

// The session on screen has been seen: its turn-complete and error records stop counting as unseen.
function MarkSessionViewed() {
  const params = useParams<{ id?: string }>();
  const notification = useNotification();
  createEffect(() => {
    if (params.id) notification.session.markViewed(params.id);
  });
  return null;
}
