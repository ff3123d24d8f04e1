// What a file tab shows: a picture, an SVG with its source, a document preview, a binary notice or
// the text in the code view, with the tab's scroll position kept per tab key.
import { Button } from "@velmor/ui/src/button";
import { useCodeComponent } from "@velmor/ui/src/code";
import type { SelectedLineRange } from "@velmor/ui/src/code";
import { showToast } from "@velmor/ui/src/toast";
import { checksum } from "@velmor/ui/src/helpers";
import {
  createEffect,
  createMemo,
  createSignal,
  Match,
  on,
  onCleanup,
  Show,
  Switch,
  type Accessor,
  type JSX,
} from "solid-js";
import { Dynamic } from "solid-js/web";
import { useComments } from "../../../context/comments/comments";
import { useFile } from "../../../context/file/file";
import type { useLayout } from "../../../context/layout/layout";
import { usePlatform } from "../../../context/platform";
import { useSync } from "../../../context/sync/sync";
import { useLanguage } from "../../../i18n";
import { SessionHandoff } from "../handoff";
import { DocumentPreview, previewKind, type PreviewKind } from "../previews";
import { createScrollMemory } from "./scroll-memory";
import { svgSource, svgText, tabBody } from "./tab-rules";

type View = ReturnType<ReturnType<typeof useLayout>["view"]>;

export interface FileTabBodyProps {
  tabKey: string;
  path: string;
  shown: boolean;
  view: Accessor<View>;
  onAddToChat?: (path: string, text: string) => void;
}

export function FileTabBody(props: FileTabBodyProps): JSX.Element {
  const file = useFile();
  const language = useLanguage();
  const record = () => file.get(props.path);
  const body = createMemo(() => tabBody(props.path, record(), previewKind));
  const [element, setElement] = createSignal<HTMLDivElement>();
  let memory: ReturnType<typeof createScrollMemory> | undefined;

  createEffect(() => {
    const target = element();
    if (!target) return;
    const current = createScrollMemory(target, {
      read: () => props.view().scroll(props.tabKey),
      write: (position) => props.view().setScroll(props.tabKey, position),
    });
    memory = current;
    current.restore();
    onCleanup(() => {
      current.dispose();
      if (memory === current) memory = undefined;
    });
  });
  const restore = () => memory?.restore();
  createEffect(
    on(
      () => record()?.loaded,
      (loaded) => loaded && restore(),
      { defer: true },
    ),
  );
  createEffect(
    on(
      () => file.ready(),
      (ready) => ready && restore(),
      { defer: true },
    ),
  );
  createEffect(
    on(
      () => props.shown,
      (shown) => shown && record()?.loaded && restore(),
      { defer: true },
    ),
  );

  return (
    <div
      ref={setElement}
      data-component="file-tab-body"
      data-kind={body().kind}
      data-path={props.path}
      data-scrollable
      class="file-tab-body"
    >
      <Switch>
        <Match when={body().kind === "image" && body()}>
          {(image) => (
            <div data-slot="file-image">
              <img src={(image() as { src: string }).src} alt={props.path} onLoad={restore} />
            </div>
          )}
        </Match>
        <Match when={body().kind === "svg"}>
          <SvgBody path={props.path} tabKey={props.tabKey} onRendered={restore} onImageLoad={restore} />
        </Match>
        <Match when={body().kind === "preview" && body()}>
          {(preview) => (
            <DocumentPreview
              path={props.path}
              kind={(preview() as { preview: string }).preview as PreviewKind}
              onAddToChat={(text) => props.onAddToChat?.(props.path, text)}
            />
          )}
        </Match>
        <Match when={body().kind === "binary"}>
          <BinaryNotice path={props.path} />
        </Match>
        <Match when={body().kind === "text"}>
          <TextBody path={props.path} shown={props.shown} onRendered={restore} />
        </Match>
        <Match when={body().kind === "loading"}>
          <div data-slot="file-status">{language.t("common.loading")}...</div>
        </Match>
        <Match when={body().kind === "error" && body()}>
          {(failed) => (
            <div data-slot="file-status" data-error="">
              {(failed() as { message: string }).message}
            </div>
          )}
        </Match>
      </Switch>
    </div>
  );
}

/** The file's selected lines, from the File service, or from the hand-over record until it is ready. */
function useSelection(path: () => string) {
  const file = useFile();
  return () =>
    (file.ready() ? file.selectedLines(path()) : (SessionHandoff.state.files[path()] ?? undefined)) as
      SelectedLineRange | undefined;
}

function TextBody(props: { path: string; shown: boolean; onRendered: () => void }): JSX.Element {
  const file = useFile();
  const comments = useComments();
  const code = useCodeComponent();
  const selection = useSelection(() => props.path);
  const contents = () => file.get(props.path)?.content?.content ?? "";

  // A focused line comment of this file selects its lines here, and the focus is handed back.
  createEffect(() => {
    const focus = comments.focus();
    if (!props.shown || !focus || focus.file !== props.path) return;
    const comment = comments.list(focus.file).find((item) => item.id === focus.id);
    const range = comment?.selection as
      { startLine?: number; endLine?: number; start?: number; end?: number } | undefined;
    if (!range) return;
    const start = range.startLine ?? range.start;
    const end = range.endLine ?? range.end;
    if (start === undefined || end === undefined) return;
    file.setSelectedLines(props.path, { start, end });
    const frame = requestAnimationFrame(() => comments.clearFocus());
    onCleanup(() => cancelAnimationFrame(frame));
  });

  return (
    <Dynamic
      component={code}
      file={{ name: props.path, contents: contents(), cacheKey: checksum(contents()) }}
      overflow="wrap"
      enableLineSelection
      selectedLines={selection() ?? null}
      onLineSelected={(range: SelectedLineRange | null) => file.setSelectedLines(props.path, range ?? undefined)}
      onRendered={props.onRendered}
      class="file-tab-code"
    />
  );
}

function SvgBody(props: {
  path: string;
  tabKey: string;
  onRendered: () => void;
  onImageLoad: () => void;
}): JSX.Element {
  const file = useFile();
  const language = useLanguage();
  const code = useCodeComponent();
  const content = () => file.get(props.path)?.content;
  const text = createMemo(() => {
    const current = content();
    return current ? svgText(current) : undefined;
  });
  // One toast per tab, however often the body renders.
  let warned = false;
  createEffect(() => {
    const current = content();
    if (!current || text() !== undefined || warned) return;
    warned = true;
    showToast({
      variant: "error",
      title: language.t("toast.file.loadFailed.title"),
      description: "Invalid base64 content.",
    });
  });
  return (
    <div data-slot="file-svg">
      <Dynamic
        component={code}
        file={{ name: props.path, contents: text() ?? "", cacheKey: checksum(text() ?? "") }}
        overflow="wrap"
        onRendered={props.onRendered}
        class="file-tab-code"
      />
      <Show when={content() && text() !== undefined}>
        <div data-slot="file-svg-picture">
          <img src={svgSource(content()!)} alt={props.path} onLoad={props.onImageLoad} />
        </div>
      </Show>
    </div>
  );
}

function BinaryNotice(props: { path: string }): JSX.Element {
  const platform = usePlatform();
  const sync = useSync();
  const language = useLanguage();
  const name = () => props.path.split("/").pop() ?? props.path;
  const label = () =>
    platform.os === "macos"
      ? language.t("common.revealInFinder")
      : platform.os === "windows"
        ? language.t("common.revealInExplorer")
        : language.t("common.revealInFileManager");
  return (
    <div data-slot="file-binary">
      <div data-slot="file-binary-name">{name()}</div>
      <div data-slot="file-binary-text">{language.t("session.files.binaryContent")}</div>
      <Show when={platform.revealInDir}>
        {(reveal) => (
          <Button
            variant="secondary"
            size="small"
            onClick={() => void reveal()(sync.absolute(props.path)).catch(() => undefined)}
          >
            {label()}
          </Button>
        )}
      </Show>
    </div>
  );
}
