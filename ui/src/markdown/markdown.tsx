import "katex/dist/katex.min.css";
import morphdom from "morphdom";
import { createEffect, createResource, on, onCleanup, splitProps, type ComponentProps, type JSX } from "solid-js";

import { checksum } from "../helpers/checksum";
import { useI18n } from "../i18n";
import { renderCache, touch } from "./cache";
import { createCopyButton, setupCodeCopy, type CopyLabels } from "./copy";
import type { Finished } from "./blocks";
import { useMarked, type Parse } from "./marked-context";

export interface MarkdownProps extends Omit<ComponentProps<"div">, "children"> {
  /** Markdown source. */
  text: string;
  /** Key under which a rendering of this text may be cached (a part id, for example). */
  cacheKey?: string;
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

export const COPY_SETUP_DELAY_MS = 150;

// A partial rendering (a code block left partly uncoloured) is converted again after this wait,
// twice as long after each further partial rendering of the same text. A busy machine gets its
// block coloured in full on one of these tries; a text whose line always takes too long stays
// marked partial after the last one, so it cannot stop the page again and again.
const PARTIAL_RETRY_DELAY_MS = 500;
const PARTIAL_RETRIES = 6;

// Outside the frame's Marked provider (kit tests, a component rendered on its own) the text is
// shown as it is, which can never become markup.
function useParse() {
  try {
    return useMarked().parse;
  } catch {
    return undefined;
  }
}

function isWrapper(node: Node): node is HTMLElement {
  return node instanceof HTMLElement && node.getAttribute("data-component") === "markdown-code";
}

function isCopyButton(node: Node) {
  return node instanceof HTMLElement && node.getAttribute("data-slot") === "markdown-copy-button";
}

/**
 * The new HTML's code blocks get their wrappers and buttons before the patch, so each wrapped
 * block on the page meets a wrapped block at the same place: a growing text keeps one copy of each
 * block, and a block that is gone from the text goes from the page too.
 */
function wrapCodeBlocks(container: HTMLElement, labels: CopyLabels) {
  for (const pre of Array.from(container.querySelectorAll("pre"))) {
    const wrapper = document.createElement("div");
    wrapper.setAttribute("data-component", "markdown-code");
    pre.replaceWith(wrapper);
    wrapper.append(pre, createCopyButton(labels));
  }
}

export function patchMarkdown(root: HTMLElement, html: string, labels: CopyLabels) {
  if (!html) {
    root.replaceChildren();
    return;
  }
  const next = document.createElement("div");
  next.innerHTML = html;
  wrapCodeBlocks(next, labels);
  // A first rendering has nothing to keep: its nodes move in without a comparison.
  if (!root.firstChild) {
    root.append(...Array.from(next.childNodes));
    return;
  }
  morphdom(root, next, {
    childrenOnly: true,
    onBeforeElUpdated(from, to) {
      if (from.isEqualNode(to)) return false;
      if (isWrapper(from) && isWrapper(to)) {
        const fromPre = from.querySelector(":scope > pre");
        const toPre = to.querySelector(":scope > pre");
        if (fromPre && toPre && !fromPre.isEqualNode(toPre)) morphdom(fromPre, toPre);
        return false;
      }
      if (isCopyButton(from)) return false;
      return true;
    },
  });
}

// Conversions under way by cache key: a text converted ahead of its component and the component
// itself share one conversion.
const converting = new Map<string, { hash: string; html: Promise<Finished> }>();

/**
 * The cleaned HTML of `text`: from the cache when it holds this text, else converted, and cached
 * unless partial.
 */
function renderMarkdown(parse: Parse, text: string, cacheKey: string | undefined): Finished | Promise<Finished> {
  const hash = checksum(text);
  const key = cacheKey ?? hash;
  if (!key || !hash) return parse(text);
  const cached = renderCache.get(key);
  if (cached && cached.hash === hash) {
    touch(key, cached);
    return { html: cached.html, partial: false };
  }
  const running = converting.get(key);
  if (running && running.hash === hash) return running.html;
  const html = parse(text).then((clean) => {
    if (!clean.partial) touch(key, { hash, html: clean.html });
    return clean;
  });
  const entry = { hash, html };
  converting.set(key, entry);
  const done = () => {
    if (converting.get(key) === entry) converting.delete(key);
  };
  html.then(done, done);
  return html;
}

/** What a list of Markdown texts (each with the cache key its component uses) is converted ahead with. */
export type MarkdownPreparer = (texts: readonly { text: string; cacheKey?: string }[]) => Promise<void>;

/**
 * Converts texts before their components are made, so these find their HTML in the cache and are
 * laid out once, with it. Outside the frame's Marked provider there is nothing to convert.
 */
export function useMarkdownPreparer(): MarkdownPreparer {
  const parse = useParse();
  return async (texts) => {
    if (!parse) return;
    await Promise.allSettled(texts.map(({ text, cacheKey }) => renderMarkdown(parse, text, cacheKey)));
  };
}

export function Markdown(props: MarkdownProps): JSX.Element {
  const parse = useParse();
  if (!parse) return <PlainMarkdown {...props} />;
  return <RichMarkdown {...props} parse={parse} />;
}

function PlainMarkdown(props: MarkdownProps): JSX.Element {
  const [local, rest] = splitProps(props, ["text", "cacheKey", "class", "classList"]);
  return (
    <div
      {...rest}
      dir="auto"
      data-component="markdown"
      data-format="plain"
      class={local.class}
      classList={local.classList}
    >
      {local.text}
    </div>
  );
}

function RichMarkdown(props: MarkdownProps & { parse: Parse }): JSX.Element {
  const [local, rest] = splitProps(props, ["text", "cacheKey", "class", "classList", "parse"]);
  const parse = local.parse;
  const i18n = useI18n();
  const labels = (): CopyLabels => ({
    copy: i18n.t("ui.message.copy"),
    copied: i18n.t("ui.message.copied"),
    failed: i18n.t("ui.message.copyFailed"),
  });

  // A rendering in the cache is returned as it is, not as a promise, so the resource holds it at once
  // and a turn shown again (another session and back), or one whose text was converted ahead, is
  // drawn in its first frame, without the written text first and a patch after.
  const [html, { refetch }] = createResource(
    () => local.text,
    (text) => renderMarkdown(parse, text, local.cacheKey),
    { initialValue: { html: "", partial: false } },
  );

  let root: HTMLDivElement | undefined;
  let setupTimer: ReturnType<typeof setTimeout> | undefined;
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  let cleanupCopy: (() => void) | undefined;
  // Partial renderings of the current text in a row.
  let partialRenderings = 0;

  const stop = () => {
    clearTimeout(setupTimer);
    clearTimeout(retryTimer);
    cleanupCopy?.();
    cleanupCopy = undefined;
  };

  createEffect(
    on(
      () => html.latest,
      (current) => {
        if (!root) return;
        clearTimeout(retryTimer);
        // Until the first rendering is back the text shows as written, so the place it takes does
        // not open up under the reader (or under a card's buttons below it) when the rendering arrives.
        if (!current?.html && local.text) {
          root.dataset.format = "plain";
          root.textContent = local.text;
          return;
        }
        delete root.dataset.format;
        patchMarkdown(root, current?.html ?? "", labels());
        // Until it is drawn in full, a partial rendering is marked so on the page.
        root.toggleAttribute("data-partial", !!current?.partial);
        partialRenderings = current?.partial ? partialRenderings + 1 : 0;
        if (current?.partial && partialRenderings <= PARTIAL_RETRIES)
          retryTimer = setTimeout(() => void refetch(), PARTIAL_RETRY_DELAY_MS * 2 ** (partialRenderings - 1));
        clearTimeout(setupTimer);
        setupTimer = setTimeout(() => {
          cleanupCopy?.();
          if (root) cleanupCopy = setupCodeCopy(root, labels());
        }, COPY_SETUP_DELAY_MS);
      },
    ),
  );
  // A new text starts its tries afresh.
  createEffect(
    on(
      () => local.text,
      () => (partialRenderings = 0),
      { defer: true },
    ),
  );
  onCleanup(stop);

  // An answer reads in its own direction (English stays left to right in an Arabic window).
  return (
    <div {...rest} ref={root} dir="auto" data-component="markdown" class={local.class} classList={local.classList} />
  );
}
