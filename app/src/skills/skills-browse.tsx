import { Icon } from "@velmor/ui/src/icon/icon";
import { For, Show } from "solid-js";
import type { SkillRecord } from "./skills-plaza-client";
import type { SkillFilter } from "./skills-filter";

export const isOfficial = (record: SkillRecord) => Array.isArray(record.tags) && record.tags.includes("official");

const filters: Array<[SkillFilter, string]> = [
  ["all", "全部"],
  ["official", "官方"],
  ["community", "社区"],
];

export interface SkillsBrowseProps {
  skills: SkillRecord[];
  loading: boolean;
  error: string;
  search: string;
  filter: SkillFilter;
  selection: ReadonlySet<string>;
  installing: boolean;
  progress: { done: number; total: number };
  searchPlaceholder: string;
  installLabel: string;
  onSearch: (text: string) => void;
  onFilter: (filter: SkillFilter) => void;
  onToggle: (id: string) => void;
  onSelectAll: () => void;
  onClearSelection: () => void;
  onInstall: (record: SkillRecord) => void;
  onInstallAllOfficial: () => void;
  onInstallSelection: () => void;
}

/** The Browse tab: search, filters, the cards and the batch bar. Every remote field is shown as text. */
export function SkillsBrowse(props: SkillsBrowseProps) {
  return (
    <div data-component="skills-browse" class="flex min-h-0 flex-1 flex-col gap-3">
      <label class="flex items-center gap-2 rounded-md border border-border-weak-base px-3 py-2">
        <Icon name="magnifying-glass" size="small" class="text-text-weak" />
        <input
          data-slot="search"
          class="min-w-0 flex-1 bg-transparent text-13-regular outline-none"
          placeholder={props.searchPlaceholder}
          value={props.search}
          onInput={(event) => props.onSearch(event.currentTarget.value)}
        />
      </label>
      <div class="flex flex-wrap items-center gap-2">
        <For each={filters}>
          {([id, label]) => (
            <button
              type="button"
              data-slot="filter"
              data-filter={id}
              data-active={props.filter === id ? "" : undefined}
              class="rounded-md border border-border-weak-base px-3 py-1 text-12-medium text-text-weak"
              onClick={() => props.onFilter(id)}
            >
              {label}
            </button>
          )}
        </For>
        <div class="flex-1" />
        <Show when={props.filter === "official" && props.skills.length > 0 && !props.installing}>
          <button
            type="button"
            data-action="install-all-official"
            class="rounded-md px-3 py-1 text-12-medium text-text-interactive-base hover:underline"
            onClick={props.onInstallAllOfficial}
          >
            全部安装
          </button>
        </Show>
        <Show when={props.skills.length > 0 && !props.installing}>
          <button
            type="button"
            data-action={props.selection.size > 0 ? "clear-selection" : "select-all"}
            class="rounded-md px-3 py-1 text-12-medium text-text-weak hover:underline"
            onClick={() => (props.selection.size > 0 ? props.onClearSelection() : props.onSelectAll())}
          >
            {props.selection.size > 0 ? "取消全选" : "全选"}
          </button>
        </Show>
      </div>
      <Show when={props.error}>
        <div
          data-slot="error"
          class="rounded-md px-3 py-2 text-12-regular"
          style={{ background: "rgba(220,38,38,0.1)", color: "#dc2626" }}
        >
          {props.error}
        </div>
      </Show>
      <Show when={props.installing}>
        <div data-slot="batch-progress" class="flex items-center gap-2 text-12-regular text-text-weak">
          <span class="size-3 animate-spin rounded-full border-2 border-border-weak-base border-t-transparent" />
          <bdi>
            安装中... {props.progress.done}/{props.progress.total}
          </bdi>
        </div>
      </Show>
      <div data-slot="list" class="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto">
        <Show
          when={!props.loading}
          fallback={
            <div class="flex items-center justify-center gap-2 py-8 text-13-regular text-text-weak">
              <span class="size-3 animate-spin rounded-full border-2 border-border-weak-base border-t-transparent" />
              <bdi>加载中...</bdi>
            </div>
          }
        >
          <Show
            when={props.skills.length > 0 || props.error}
            fallback={<div class="py-8 text-center text-13-regular text-text-weak">暂无 Skill</div>}
          >
            <For each={props.skills}>
              {(record) => (
                <SkillCard
                  record={record}
                  selected={props.selection.has(record.id)}
                  disabled={props.installing}
                  installLabel={props.installLabel}
                  onToggle={() => props.onToggle(record.id)}
                  onInstall={() => props.onInstall(record)}
                />
              )}
            </For>
          </Show>
        </Show>
      </div>
      <Show when={props.selection.size > 0 && !props.installing}>
        <div
          data-slot="selection-bar"
          class="flex items-center justify-between rounded-md border border-border-weak-base px-3 py-2"
        >
          <span class="text-12-regular text-text-weak">已选择 {props.selection.size} 个 Skill</span>
          <button
            type="button"
            data-action="install-selection"
            class="rounded-md px-3 py-1 text-12-medium text-white"
            style={{ background: "#3b82f6" }}
            onClick={props.onInstallSelection}
          >
            批量安装
          </button>
        </div>
      </Show>
    </div>
  );
}

function SkillCard(props: {
  record: SkillRecord;
  selected: boolean;
  disabled: boolean;
  installLabel: string;
  onToggle: () => void;
  onInstall: () => void;
}) {
  return (
    <div
      data-component="skill-card"
      data-skill={props.record.name}
      data-official={isOfficial(props.record) ? "" : undefined}
      data-selected={props.selected ? "" : undefined}
      class="flex items-start gap-3 rounded-lg border border-border-weak-base p-3"
    >
      <button
        type="button"
        role="checkbox"
        aria-checked={props.selected}
        aria-label={String(props.record.name)}
        data-slot="check"
        class="mt-0.5 flex size-4 shrink-0 items-center justify-center rounded border border-border-strong-base"
        style={
          props.selected
            ? {
                background: "var(--text-interactive-base)",
                "border-color": "var(--text-interactive-base)",
                color: "white",
              }
            : undefined
        }
        onClick={props.onToggle}
      >
        <Show when={props.selected}>
          <Icon name="check-small" size={12} />
        </Show>
      </button>
      <div class="flex min-w-0 flex-1 flex-col gap-1">
        <div class="flex items-baseline gap-2">
          <span data-slot="name" class="truncate text-13-medium text-text-strong">
            {String(props.record.name)}
          </span>
          <span data-slot="submitter" dir="auto" class="truncate text-12-regular text-text-weak">
            @{String(props.record.submitter ?? "")}
          </span>
        </div>
        <p data-slot="description" class="line-clamp-2 text-12-regular text-text-weak">
          {String(props.record.description ?? "")}
        </p>
        <Show when={props.record.scenario}>
          <p data-slot="scenario" class="text-12-regular italic text-text-weak">
            {String(props.record.scenario)}
          </p>
        </Show>
        <span data-slot="downloads" class="flex items-center gap-1 text-11-regular text-text-weak">
          <Icon name="download" size={12} />
          {typeof props.record.downloads === "number" ? props.record.downloads : 0}
        </span>
      </div>
      <button
        type="button"
        data-action="install"
        disabled={props.disabled}
        class="shrink-0 rounded-md border border-border-weak-base px-3 py-1 text-12-medium hover:bg-surface-raised-base-hover disabled:opacity-50"
        onClick={props.onInstall}
      >
        {props.installLabel}
      </button>
    </div>
  );
}
