import { For, Show, type JSX } from "solid-js";
import { Dynamic } from "solid-js/web";

import { Button } from "../button/button";
import { Accordion, StickyAccordionHeader } from "../controls/structure";
import { useDiffComponent } from "../diff/context";
import { FileIcon } from "../file-icon/file-icon";
import { isolatePath } from "../helpers/bidi";
import { getFilename } from "../helpers/path";
import { useI18n } from "../i18n/context";
import { Icon } from "../icon/icon";
import { DiffChanges } from "../indicators/indicators";
import type { DiffEntry } from "../message-part/types";

/** How many more changed files one click on "Show more changes" adds. */
export const diffPage = 20;

/** "src/lib/" of "src/lib/x.ts"; nothing for a bare file name. */
function folderOf(path: string): string | undefined {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut + 1) : undefined;
}

function TurnDiff(props: { diff: DiffEntry }): JSX.Element {
  const component = useDiffComponent();
  return (
    <Dynamic
      component={component}
      before={{ name: props.diff.file, contents: props.diff.before ?? "" }}
      after={{ name: props.diff.file, contents: props.diff.after ?? "" }}
    />
  );
}

export interface TurnDiffsProps {
  diffs: readonly DiffEntry[];
  open: string[];
  onOpenChange: (open: string[]) => void;
  limit: number;
  onShowMore: () => void;
}

/** The files a turn changed, each opening onto its diff; only open items draw their diff. */
export function TurnDiffs(props: TurnDiffsProps): JSX.Element {
  const i18n = useI18n();
  const shown = () => props.diffs.slice(0, props.limit);
  const hidden = () => Math.max(0, props.diffs.length - props.limit);
  return (
    <>
      <Accordion data-slot="session-turn-accordion" multiple value={props.open} onChange={props.onOpenChange}>
        <For each={shown()}>
          {(diff) => (
            <Accordion.Item value={diff.file} data-slot="session-turn-accordion-item">
              <StickyAccordionHeader>
                <Accordion.Trigger data-slot="session-turn-accordion-trigger">
                  <FileIcon node={{ path: diff.file, type: "file" }} data-slot="session-turn-diff-icon" />
                  <span data-slot="session-turn-diff-path" dir="ltr">
                    <Show when={folderOf(diff.file)}>
                      {(folder) => <span data-slot="session-turn-diff-directory">{isolatePath(folder())}</span>}
                    </Show>
                    <span data-slot="session-turn-diff-filename">{getFilename(diff.file)}</span>
                  </span>
                  <DiffChanges changes={{ additions: diff.additions ?? 0, deletions: diff.deletions ?? 0 }} />
                  <span data-slot="session-turn-diff-chevron">
                    <Icon name="chevron-grabber-vertical" size="small" />
                  </span>
                </Accordion.Trigger>
              </StickyAccordionHeader>
              <Accordion.Content data-slot="session-turn-accordion-content">
                <Show when={props.open.includes(diff.file)}>
                  <TurnDiff diff={diff} />
                </Show>
              </Accordion.Content>
            </Accordion.Item>
          )}
        </For>
      </Accordion>
      <Show when={hidden() > 0}>
        <Button variant="ghost" size="small" data-slot="session-turn-diff-show-more" onClick={() => props.onShowMore()}>
          {i18n.t("ui.sessionTurn.diff.showMore", { count: hidden() })}
        </Button>
      </Show>
    </>
  );
}
