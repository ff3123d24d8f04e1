import { Button } from "@velmor/ui/src/button";
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { createEffect, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { createStore } from "solid-js/store";
import { usePlatform } from "../context/platform";
import { useSettings } from "../context/settings/settings";
import { persisted } from "../utils/persist";
import { parseChangelog, sliceHighlights, type Highlight } from "./release-notes";

/** The changelog feed's address; empty in this build, so no request is made. */
export const changelogUrl: string = import.meta.env.VITE_VELMOR_CHANGELOG_URL ?? "";

export function DialogReleaseNotes(props: { highlights: Highlight[] }) {
  const dialog = useDialog();
  const settings = useSettings();
  const [index, setIndex] = createSignal(0);
  const shown = () => props.highlights[Math.min(index(), props.highlights.length - 1)];
  const last = () => index() >= props.highlights.length - 1;
  let focusTarget: HTMLSpanElement | undefined;

  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") return dialog.close();
    if (props.highlights.length < 2) return;
    if (event.key === "ArrowLeft") {
      event.preventDefault();
      setIndex((value) => Math.max(0, value - 1));
    } else if (event.key === "ArrowRight") {
      event.preventDefault();
      setIndex((value) => Math.min(props.highlights.length - 1, value + 1));
    }
  };
  onMount(() => document.addEventListener("keydown", onKey));
  onCleanup(() => document.removeEventListener("keydown", onKey));
  createEffect(() => {
    index();
    focusTarget?.focus();
  });

  return (
    <Dialog size="large" fit class="release-notes">
      <div
        data-component="dialog-release-notes"
        class="flex"
        style={{
          width: "min(calc(100vw - 40px), 720px)",
          height: "min(calc(100vh - 40px), 400px)",
          "margin-top": "-80px",
        }}
      >
        <span ref={focusTarget} tabIndex={-1} class="sr-only" />
        <div class="flex flex-1 flex-col gap-3 p-8">
          <h2 class="text-16-medium">{shown()?.title}</h2>
          <p class="text-14-regular">{shown()?.description}</p>
          <div class="mt-auto flex flex-col gap-3">
            <Show when={props.highlights.length > 1}>
              <div class="flex items-center gap-1">
                <For each={props.highlights}>
                  {(_item, i) => (
                    <button
                      type="button"
                      aria-label={String(i() + 1)}
                      class="h-6"
                      onClick={() => setIndex(i())}
                      style={{ width: i() === index() ? "32px" : "12px" }}
                    >
                      <span
                        class="block h-1 rounded"
                        style={{ background: i() === index() ? "var(--icon-strong-base)" : "var(--icon-weak-base)" }}
                      />
                    </button>
                  )}
                </For>
              </div>
            </Show>
            <div class="flex items-center gap-2">
              <Show
                when={last()}
                fallback={
                  <Button variant="secondary" onClick={() => setIndex((value) => value + 1)}>
                    Next
                  </Button>
                }
              >
                <Button variant="primary" onClick={() => dialog.close()}>
                  Get started
                </Button>
              </Show>
              <Button
                variant="ghost"
                size="small"
                onClick={() => {
                  settings.general.setReleaseNotes(false);
                  dialog.close();
                }}
              >
                Don't show these in the future
              </Button>
            </div>
          </div>
        </div>
        <Show when={shown()?.media}>
          {(media) => (
            <div class="w-1/2 overflow-hidden rounded-r-xl">
              <Show
                when={media().type === "video"}
                fallback={
                  <img
                    src={media().src}
                    alt={media().alt || shown()?.title || "Release preview"}
                    class="size-full object-cover"
                  />
                }
              >
                <video src={media().src} autoplay loop muted playsinline class="size-full object-cover" />
              </Show>
            </div>
          )}
        </Show>
      </div>
    </Dialog>
  );
}

export const { provider: HighlightsProvider, use: useHighlights } = createSimpleContext({
  name: "Highlights",
  gate: false,
  init: () => {
    const platform = usePlatform();
    const settings = useSettings();
    const dialog = useDialog();
    const [store, setStore, , ready] = persisted("highlights.v1", createStore<{ version?: string }>({}));
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let considered = false;
    onCleanup(() => {
      abort.abort();
      if (timer) clearTimeout(timer);
    });

    const markSeen = (version: string) => setStore("version", version);

    async function consider(current: string) {
      const previous = store.version;
      if (!previous) return markSeen(current);
      if (previous === current) return;
      if (!settings.general.releaseNotes()) return markSeen(current);
      if (!changelogUrl) return;
      const fetcher = platform.fetch ?? fetch;
      const response = await fetcher(changelogUrl, {
        headers: { Accept: "application/json" },
        signal: abort.signal,
      }).catch(() => undefined);
      if (!response?.ok) return;
      const releases = parseChangelog(await response.json().catch(() => undefined));
      if (!releases || releases.length === 0) return;
      const highlights = sliceHighlights(releases, current, previous);
      if (abort.signal.aborted) return;
      if (highlights.length === 0) return markSeen(current);
      timer = setTimeout(() => {
        markSeen(current);
        dialog.show(() => <DialogReleaseNotes highlights={highlights} />);
      }, 500);
    }

    createEffect(() => {
      if (considered || !ready() || !settings.ready() || !platform.version) return;
      considered = true;
      void consider(platform.version);
    });
    return {};
  },
});
