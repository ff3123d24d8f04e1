// The model pickers: the shared list, its hover card, the popover under the prompt's model button and
// the dialogs (choose, manage visibility, and the free models while no paid provider is connected).
import { Button, IconButton } from "@velmor/ui/src/button";
import { Switch, Tag } from "@velmor/ui/src/controls";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { List, type ListRef } from "@velmor/ui/src/list";
import { Popover, Tooltip } from "@velmor/ui/src/overlays";
import { ProviderIcon } from "@velmor/ui/src/provider-icon";
import { children, createSignal, onCleanup, onMount, Show, type JSX, type ValidComponent } from "solid-js";
import { useLocal } from "../context/local";
import type { ModelEntry } from "../context/model-rules";
import { POPULAR_PROVIDERS, useProviders, type ProviderInfo } from "../context/providers";
import { useLanguage } from "../i18n";
import { DialogConnectProvider } from "./dialog-connect-provider";
import { DialogSelectProvider } from "./dialog-select-provider";
import {
  expensiveConfirmText,
  isExpensive,
  isFree,
  modelInputs,
  modelKey,
  modelReasons,
  providerGroupRank,
  rateHint,
  sourceName,
} from "./dialog-select-model-rules";
import "./dialog-select-model.css";

const keyOf = (entry: ModelEntry) => ({ providerID: entry.provider.id, modelID: entry.id });
const groupName = (entry: ModelEntry) => entry.provider.name ?? entry.provider.id;

/** Group order for a list of models: popular providers first, then as they first occur. */
function groupSorter(models: () => readonly ModelEntry[]) {
  return (a: { category: string }, b: { category: string }) => {
    const list = models();
    const seen: string[] = [];
    const ids = new Map<string, string>();
    for (const entry of list) {
      if (!seen.includes(entry.provider.id)) seen.push(entry.provider.id);
      ids.set(groupName(entry), entry.provider.id);
    }
    return (
      providerGroupRank(ids.get(a.category) ?? a.category, seen) -
      providerGroupRank(ids.get(b.category) ?? b.category, seen)
    );
  };
}
const collator = new Intl.Collator();
const byName = (a: ModelEntry, b: ModelEntry) => collator.compare(a.name, b.name);

export function ModelTooltip(props: { model: ModelEntry; latest?: boolean; free?: boolean }): JSX.Element {
  const language = useLanguage();
  const tags = () =>
    [props.latest && language.t("model.tag.latest"), props.free && language.t("model.tag.free")].filter(Boolean);
  const inputs = () =>
    modelInputs(props.model).map((kind) => {
      const key = `model.input.${kind}`;
      const text = language.t(key as never);
      return text === key ? kind : text;
    });
  const hint = () => rateHint(props.model);
  const context = () => props.model.limit?.context;
  return (
    <div data-component="model-tooltip" class="flex flex-col gap-0.5 text-start">
      <div data-slot="model-tooltip-title" class="font-medium">
        {sourceName(props.model)} {props.model.name}
        {tags().length ? ` (${tags().join(", ")})` : ""}
      </div>
      <Show when={inputs().length > 0}>
        <div>{language.t("model.tooltip.allows", { inputs: inputs().join(", ") })}</div>
      </Show>
      <div>
        {language.t(modelReasons(props.model) ? "model.tooltip.reasoning.allowed" : "model.tooltip.reasoning.none")}
      </div>
      <Show when={context() !== undefined}>
        <div>{language.t("model.tooltip.context", { limit: new Intl.NumberFormat().format(context()!) })}</div>
      </Show>
      <Show when={hint()}>
        <div data-slot="model-rate-hint" style={{ color: "#d97706", "font-weight": 500, "margin-top": "2px" }}>
          ⚡ {hint()}
        </div>
      </Show>
    </div>
  );
}

function ModelRow(props: { entry: ModelEntry; free?: boolean }): JSX.Element {
  const language = useLanguage();
  return (
    <span data-slot="model-row" class="flex items-center gap-2 min-w-0">
      <span class="truncate">{props.entry.name}</span>
      <Show when={props.free}>
        <Tag>{language.t("model.tag.free")}</Tag>
      </Show>
      <Show when={props.entry.latest}>
        <Tag>{language.t("model.tag.latest")}</Tag>
      </Show>
    </span>
  );
}

const wrapWithTooltip = (entry: ModelEntry, row: JSX.Element) => (
  <Tooltip
    placement="right-start"
    gutter={12}
    class="w-full"
    value={<ModelTooltip model={entry} latest={entry.latest} free={isFree(entry)} />}
  >
    {row}
  </Tooltip>
);

export interface ModelListProps {
  provider?: string;
  onSelect?: () => void;
  action?: JSX.Element;
  class?: string;
  ref?: (ref: ListRef) => void;
}

/** The visible models of the connected providers (not the engine's own), grouped by provider. */
export function ModelList(props: ModelListProps): JSX.Element {
  const local = useLocal();
  const language = useLanguage();
  const items = () =>
    local.model
      .list()
      .filter((entry) => entry.provider.id !== "fernwick" && local.model.visible(keyOf(entry)))
      .filter((entry) => !props.provider || entry.provider.id === props.provider);

  // Resolved once: the list reads its search options many times, and reading a JSX property again
  // would build the buttons (and their tooltips) again, outside the page.
  const action = children(() => props.action);

  function choose(entry: ModelEntry | undefined) {
    if (!entry) {
      local.model.set(undefined, { recent: true });
      props.onSelect?.();
      return;
    }
    if (isExpensive(entry.provider.id, entry.id) && !window.confirm(expensiveConfirmText(entry.name))) return;
    local.model.set(keyOf(entry), { recent: true });
    props.onSelect?.();
  }

  return (
    <List<ModelEntry>
      class={props.class}
      ref={props.ref}
      items={items()}
      current={local.model.current()}
      key={modelKey}
      filterKeys={["provider.name", "name", "id"]}
      groupBy={groupName}
      sortBy={byName}
      sortGroupsBy={groupSorter(items)}
      search={{ placeholder: language.t("dialog.model.search.placeholder"), autofocus: true, action: action() }}
      emptyMessage={language.t("dialog.model.empty")}
      itemWrapper={wrapWithTooltip}
      onSelect={choose}
    >
      {(entry) => <ModelRow entry={entry} />}
    </List>
  );
}

function ConnectAndManage(props: { before?: () => void }): JSX.Element {
  const dialog = useDialog();
  const language = useLanguage();
  return (
    <div data-slot="model-list-actions" class="flex items-center">
      <Tooltip value={language.t("command.provider.connect")} placement="top">
        <IconButton
          icon="plus-small"
          variant="ghost"
          data-action="provider-connect"
          aria-label={language.t("command.provider.connect")}
          onClick={() => {
            props.before?.();
            dialog.show(() => <DialogSelectProvider />);
          }}
        />
      </Tooltip>
      <Tooltip value={language.t("dialog.model.manage")} placement="top">
        <IconButton
          icon="sliders"
          variant="ghost"
          data-action="models-manage"
          aria-label={language.t("dialog.model.manage")}
          onClick={() => {
            props.before?.();
            dialog.show(() => <DialogManageModels />);
          }}
        />
      </Tooltip>
    </div>
  );
}

export interface ModelSelectorPopoverProps {
  provider?: string;
  gutter?: number;
  triggerAs?: ValidComponent;
  triggerProps?: Record<string, unknown>;
  children?: JSX.Element | ((open: boolean) => JSX.Element);
  onOpenChange?: (open: boolean) => void;
}

/** The model list in a popover above the prompt's model button. */
export function ModelSelectorPopover(props: ModelSelectorPopoverProps): JSX.Element {
  const language = useLanguage();
  const [open, setOpenSignal] = createSignal(false);
  const setOpen = (next: boolean) => {
    setOpenSignal(next);
    props.onOpenChange?.(next);
  };
  const content = () => (typeof props.children === "function" ? props.children(open()) : props.children);
  return (
    <Popover
      open={open()}
      onOpenChange={(next) => setOpen(next)}
      placement="top-start"
      {...({ gutter: props.gutter ?? 8 } as object)}
      triggerAs={props.triggerAs}
      triggerProps={props.triggerProps}
      trigger={content()}
      class="model-selector-popover"
    >
      <span class="sr-only">{language.t("dialog.model.select.title")}</span>
      <div data-component="model-selector" class="flex flex-col">
        <ModelList
          provider={props.provider}
          onSelect={() => setOpen(false)}
          action={<ConnectAndManage before={() => setOpen(false)} />}
        />
      </div>
    </Popover>
  );
}

export function DialogSelectModel(props: { provider?: string }): JSX.Element {
  const dialog = useDialog();
  const language = useLanguage();
  return (
    <Dialog
      title={language.t("dialog.model.select.title")}
      class="dialog-fill"
      action={
        <IconButton
          icon="plus-small"
          variant="ghost"
          tabIndex={-1}
          aria-label={language.t("command.provider.connect")}
          onClick={() => dialog.show(() => <DialogSelectProvider />)}
        />
      }
    >
      <div data-component="dialog-select-model" class="flex flex-col" style={{ "max-height": "60vh" }}>
        <ModelList provider={props.provider} onSelect={() => dialog.close()} />
        <Button
          variant="ghost"
          class="self-start mt-1"
          data-action="models-manage"
          onClick={() => dialog.show(() => <DialogManageModels />)}
        >
          {language.t("dialog.model.manage")}
        </Button>
      </div>
    </Dialog>
  );
}

export function DialogManageModels(): JSX.Element {
  const local = useLocal();
  const dialog = useDialog();
  const language = useLanguage();
  const toggle = (entry: ModelEntry, show?: boolean) =>
    local.model.setVisibility(keyOf(entry), show ?? !local.model.visible(keyOf(entry)));
  return (
    <Dialog
      title={language.t("dialog.model.manage")}
      description={language.t("dialog.model.manage.description")}
      class="dialog-fill"
      action={
        <IconButton
          icon="plus-small"
          variant="ghost"
          aria-label={language.t("command.provider.connect")}
          onClick={() => dialog.show(() => <DialogSelectProvider />)}
        />
      }
    >
      <div data-component="dialog-manage-models" style={{ "max-height": "60vh" }} class="flex flex-col">
        <List<ModelEntry>
          items={local.model.list()}
          key={modelKey}
          filterKeys={["provider.name", "name", "id"]}
          groupBy={groupName}
          sortBy={byName}
          sortGroupsBy={groupSorter(() => local.model.list())}
          search={{ placeholder: language.t("dialog.model.search.placeholder"), autofocus: true }}
          emptyMessage={language.t("dialog.model.empty")}
          onSelect={(entry) => entry && toggle(entry)}
        >
          {(entry) => (
            <span class="flex items-center justify-between w-full gap-2">
              <span class="truncate">{entry.name}</span>
              <span onClick={(event) => event.stopPropagation()}>
                <Switch
                  checked={local.model.visible(keyOf(entry))}
                  onChange={(checked) => toggle(entry, checked)}
                  hideLabel
                >
                  {entry.name}
                </Switch>
              </span>
            </span>
          )}
        </List>
      </div>
    </Dialog>
  );
}

/** Free models of the gateway, and the popular providers to connect, while nothing paid is connected. */
export function DialogSelectModelUnpaid(): JSX.Element {
  const local = useLocal();
  const providers = useProviders();
  const dialog = useDialog();
  const language = useLanguage();
  let listRef: ListRef | undefined;

  // Arrow keys and Enter reach the free list without it holding the focus.
  onMount(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" || event.defaultPrevented) return;
      if ((event.target as Element | null)?.closest?.('[data-component="list"]')) return;
      listRef?.onKeyDown(event);
    };
    document.addEventListener("keydown", onKey);
    onCleanup(() => document.removeEventListener("keydown", onKey));
  });

  const popular = () =>
    [...providers.popular()].sort((a, b) => {
      const ra = POPULAR_PROVIDERS.indexOf(a.id);
      const rb = POPULAR_PROVIDERS.indexOf(b.id);
      if (ra >= 0 || rb >= 0) return (ra < 0 ? Infinity : ra) - (rb < 0 ? Infinity : rb);
      return collator.compare(a.name ?? a.id, b.name ?? b.id);
    });

  return (
    <Dialog title={language.t("dialog.model.select.title")} class="dialog-fill">
      <div data-component="dialog-select-model-unpaid" class="flex flex-col gap-4" style={{ "max-height": "70vh" }}>
        <section class="flex flex-col gap-1">
          <h3 class="text-sm font-medium">{language.t("dialog.model.unpaid.freeModels.title")}</h3>
          <List<ModelEntry>
            ref={(ref) => (listRef = ref)}
            items={local.model.list()}
            current={local.model.current()}
            key={modelKey}
            itemWrapper={wrapWithTooltip}
            onSelect={(entry) => {
              local.model.set(entry ? keyOf(entry) : undefined, { recent: true });
              dialog.close();
            }}
          >
            {(entry) => <ModelRow entry={entry} free />}
          </List>
        </section>
        <section class="flex flex-col gap-1 rounded-md border border-[var(--border-weak-base)] p-2">
          <h3 class="text-sm font-medium">{language.t("dialog.model.unpaid.addMore.title")}</h3>
          <List<ProviderInfo>
            items={popular()}
            key={(provider) => provider.id}
            activeIcon="plus-small"
            onSelect={(provider) =>
              provider &&
              dialog.show(() => (
                <DialogConnectProvider
                  provider={provider.id}
                  onBack={() => dialog.show(() => <DialogSelectProvider />)}
                />
              ))
            }
          >
            {(provider) => (
              <span class="flex items-center gap-2">
                <ProviderIcon id={provider.id} />
                <span>{provider.name ?? provider.id}</span>
                <Show when={provider.id === "fernwick"}>
                  <Tag>{language.t("dialog.provider.tag.recommended")}</Tag>
                </Show>
                <Show when={provider.id === "anthropic"}>
                  <span class="text-xs text-[var(--text-weak)]">{language.t("dialog.provider.anthropic.note")}</span>
                </Show>
              </span>
            )}
          </List>
          <Button
            variant="ghost"
            icon="dot-grid"
            class="self-start"
            data-action="providers-all"
            onClick={() => dialog.show(() => <DialogSelectProvider />)}
          >
            {language.t("dialog.provider.viewAll")}
          </Button>
        </section>
      </div>
    </Dialog>
  );
}

/** Which picker the prompt's model button offers. */
export function useModelPicker() {
  const providers = useProviders();
  return { paid: () => providers.paid().length > 0 };
}
