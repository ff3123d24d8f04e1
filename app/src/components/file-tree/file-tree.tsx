// The project's files as a lazily listed tree: folders list their entries when first opened, changed
// files carry their change mark, and a list of allowed paths narrows the tree to those files.
import { Collapsible } from "@velmor/ui/src/controls";
import { FileIcon } from "@velmor/ui/src/file-icon";
import { Icon } from "@velmor/ui/src/icon";
import { createEffect, createMemo, createSignal, For, on, onCleanup, Show, splitProps, untrack, type Accessor, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import { useFile, type FileNode } from "../../context/file/file";
import { usePlatform } from "../../context/platform";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";
import {
  actionPaths,
  allowedFilter,
  changeLetter,
  guideOffset,
  markedPaths,
  passesFilter,
  rowIndent,
  toggleSelection,
  type AllowedFilter,
  type ChangeKind,
} from "./tree-rules";
import "./file-tree.css";

export type { ChangeKind };

export interface FileTreeProps {
  /** The folder to list; the empty path is the project's top level. */
  path: string;
  level?: number;
  /** Only these files, and the folders on the way to them, are shown. */
  allowed?: readonly string[];
  modified?: readonly string[];
  kinds?: ReadonlyMap<string, ChangeKind>;
  active?: string;
  draggable?: boolean;
  onFileClick?: (node: FileNode) => void;
  onSelectionChange?: (paths: string[]) => void;
  class?: string;
  nodeClass?: string;
}

/** What every level of one tree shares with its root. */
interface TreeShared {
  filter: Accessor<AllowedFilter | undefined>;
  marks: Accessor<Set<string>>;
  kinds: Accessor<ReadonlyMap<string, ChangeKind> | undefined>;
  selected: Accessor<string[]>;
  toggle: (path: string) => void;
  active: Accessor<string | undefined>;
  draggable: Accessor<boolean>;
  nodeClass: Accessor<string | undefined>;
  onFileClick: (node: FileNode) => void;
  openMenu: (event: MouseEvent, node: FileNode) => void;
}

/** Rows are added in steps as the user scrolls, so a folder of many thousand entries opens at once. */
const rowStep = 200;

export function FileTree(props: FileTreeProps): JSX.Element {
  const file = useFile();
  const platform = usePlatform();
  const sync = useSync();
  const language = useLanguage();

  const [selected, setSelected] = createSignal<string[]>([]);
  const [menu, setMenu] = createSignal<{ x: number; y: number; node: FileNode }>();
  const filter = createMemo(() => allowedFilter(props.allowed));
  const marks = createMemo(() => markedPaths(props.modified, props.kinds));

  const shared: TreeShared = {
    filter,
    marks,
    kinds: () => props.kinds,
    selected,
    toggle(path) {
      const next = toggleSelection(selected(), path);
      setSelected(next);
      props.onSelectionChange?.(next);
    },
    active: () => props.active,
    draggable: () => props.draggable ?? true,
    nodeClass: () => props.nodeClass,
    onFileClick: (node) => props.onFileClick?.(node),
    openMenu(event, node) {
      event.preventDefault();
      setMenu({ x: event.clientX, y: event.clientY, node });
    },
  };

  // The filtered tree opens all the way down to its files.
  createEffect(() => {
    const current = filter();
    if (!current || (props.level ?? 0) !== 0) return;
    untrack(() => {
      for (const dir of current.dirs) if (!file.tree.state(dir)?.expanded) file.tree.expand(dir);
    });
  });

  return (
    <div data-component="file-tree" class={props.class}>
      <TreeLevel path={props.path} level={props.level ?? 0} shared={shared} />
      <Show when={menu()}>
        {(open) => (
          <TreeMenu
            x={open().x}
            y={open().y}
            path={open().node.path}
            paths={actionPaths(selected(), open().node.path)}
            absolute={sync.absolute}
            reveal={platform.revealInDir}
            os={platform.os}
            t={language.t}
            onClose={() => setMenu(undefined)}
          />
        )}
      </Show>
    </div>
  );
}

function TreeLevel(props: { path: string; level: number; shared: TreeShared }): JSX.Element {
  const file = useFile();
  createEffect(on(() => props.path, (path) => void file.tree.list(path)));

  const rows = createMemo(() => {
    const current = props.shared.filter();
    const nodes = file.tree.children(props.path);
    return current ? nodes.filter((node) => passesFilter(node, current)) : nodes;
  });

  const [limit, setLimit] = createSignal(rowStep);
  const shown = createMemo(() => {
    const all = rows();
    return all.length > limit() ? all.slice(0, limit()) : all;
  });

  return (
    <div data-slot="file-tree-level" data-level={props.level}>
      <For each={shown()}>
        {(node) =>
          node.type === "directory" ? <DirectoryRow node={node} level={props.level} shared={props.shared} /> : <FileRow node={node} level={props.level} shared={props.shared} />
        }
      </For>
      <Show when={rows().length > limit()}>
        <MoreRows onVisible={() => setLimit((value) => value + rowStep)} />
      </Show>
    </div>
  );
}

/** A marker after the rendered rows that asks for the next step once it comes near the view. */
function MoreRows(props: { onVisible: () => void }): JSX.Element {
  let element: HTMLDivElement | undefined;
  createEffect(() => {
    if (!element) return;
    if (typeof IntersectionObserver === "undefined") {
      const timer = setTimeout(() => props.onVisible(), 0);
      onCleanup(() => clearTimeout(timer));
      return;
    }
    const observer = new IntersectionObserver((entries) => entries.some((entry) => entry.isIntersecting) && props.onVisible(), { rootMargin: "600px 0px" });
    observer.observe(element);
    onCleanup(() => observer.disconnect());
  });
  return <div ref={element} data-slot="file-tree-more" aria-hidden="true" />;
}

function rowMarks(node: FileNode, shared: TreeShared) {
  const kind = shared.kinds()?.get(node.path);
  const marked = !!kind && shared.marks().has(node.path);
  return { kind: marked ? kind : undefined, tone: node.ignored ? "ignored" : marked ? kind : undefined };
}

function startDrag(event: DragEvent, node: FileNode) {
  const transfer = event.dataTransfer;
  if (!transfer) return;
  transfer.setData("text/plain", `file:${node.path}`);
  transfer.setData("text/uri-list", `file://${node.path}`);
  transfer.effectAllowed = "copy";
  const row = event.currentTarget as HTMLElement;
  const image = document.createElement("div");
  image.setAttribute("data-component", "file-tree-drag-image");
  const icon = row.querySelector('[data-component="file-icon"]');
  if (icon) image.appendChild(icon.cloneNode(true));
  const name = document.createElement("span");
  name.textContent = node.name;
  image.appendChild(name);
  document.body.appendChild(image);
  transfer.setDragImage?.(image, 0, 12);
  setTimeout(() => image.remove(), 0);
}

function rowState(node: FileNode, shared: TreeShared) {
  const active = shared.active() === node.path;
  return { active, selected: !active && shared.selected().includes(node.path) };
}

function FileRow(props: { node: FileNode; level: number; shared: TreeShared }): JSX.Element {
  const marks = () => rowMarks(props.node, props.shared);
  const state = () => rowState(props.node, props.shared);
  return (
    <button
      type="button"
      data-slot="file-tree-row"
      data-type="file"
      data-path={props.node.path}
      data-active={state().active ? "" : undefined}
      data-selected={state().selected ? "" : undefined}
      data-tone={marks().tone}
      class={props.shared.nodeClass()}
      style={{ "padding-left": `${rowIndent(props.level, "file")}px` }}
      draggable={props.shared.draggable()}
      onDragStart={(event) => startDrag(event, props.node)}
      onContextMenu={(event) => props.shared.openMenu(event, props.node)}
      onClick={(event) => {
        if (event.metaKey) props.shared.toggle(props.node.path);
        else props.shared.onFileClick(props.node);
      }}
    >
      <FileIcon node={{ path: props.node.path, type: "file" }} data-slot="file-tree-icon" />
      <span data-slot="file-tree-name">{props.node.name}</span>
      <Show when={marks().kind}>{(kind) => <span data-slot="file-tree-letter" data-kind={kind()}>{changeLetter[kind()]}</span>}</Show>
    </button>
  );
}

function DirectoryRow(props: { node: FileNode; level: number; shared: TreeShared }): JSX.Element {
  const file = useFile();
  const expanded = () => !!file.tree.state(props.node.path)?.expanded;
  const marks = () => rowMarks(props.node, props.shared);
  const state = () => rowState(props.node, props.shared);
  const nested = () =>
    expanded() && file.tree.children(props.node.path).some((child) => child.type === "directory" && file.tree.state(child.path)?.expanded);
  return (
    <Collapsible
      variant="ghost"
      open={expanded()}
      onOpenChange={(open) => (open ? file.tree.expand(props.node.path) : file.tree.collapse(props.node.path))}
      data-slot="file-tree-folder"
    >
      <Collapsible.Trigger
        as="div"
        role="button"
        tabIndex={0}
        data-slot="file-tree-row"
        data-type="directory"
        data-path={props.node.path}
        data-expanded={expanded() ? "" : undefined}
        data-active={state().active ? "" : undefined}
        data-selected={state().selected ? "" : undefined}
        data-tone={marks().tone}
        class={props.shared.nodeClass()}
        style={{ "padding-left": `${rowIndent(props.level, "directory")}px` }}
        draggable={props.shared.draggable()}
        onDragStart={(event: DragEvent) => startDrag(event, props.node)}
        onContextMenu={(event: MouseEvent) => props.shared.openMenu(event, props.node)}
      >
        <Icon name={expanded() ? "chevron-down" : "chevron-right"} size="small" class="file-tree-chevron" />
        <span data-slot="file-tree-name">{props.node.name}</span>
        <Show when={marks().kind}>{(kind) => <span data-slot="file-tree-dot" data-kind={kind()} />}</Show>
      </Collapsible.Trigger>
      <Collapsible.Content data-slot="file-tree-children">
        <div data-slot="file-tree-guide" data-dim={nested() ? "" : undefined} style={{ left: `${guideOffset(props.level)}px` }} />
        <TreeLevel path={props.node.path} level={props.level + 1} shared={props.shared} />
      </Collapsible.Content>
    </Collapsible>
  );
}

interface TreeMenuProps {
  x: number;
  y: number;
  /** The clicked node. */
  path: string;
  paths: string[];
  absolute: (path: string) => string;
  reveal?: (path: string) => Promise<void>;
  os?: string;
  t: (key: string) => string;
  onClose: () => void;
}

/** The row menu at the pointer: reveal, and copy the absolute or relative paths. */
function TreeMenu(props: TreeMenuProps): JSX.Element {
  const [local] = splitProps(props, ["paths", "absolute", "reveal", "onClose"]);
  let element: HTMLDivElement | undefined;
  const revealLabel = () =>
    props.os === "macos" ? props.t("common.revealInFinder") : props.os === "windows" ? props.t("common.revealInExplorer") : props.t("common.revealInFileManager");
  const copy = (text: string) => void navigator.clipboard?.writeText(text).catch(() => undefined);
  // The action reads the menu's paths before the menu goes away.
  const run = (action: () => void) => {
    action();
    local.onClose();
  };

  const onPointerDown = (event: PointerEvent) => {
    if (element && !element.contains(event.target as Node)) local.onClose();
  };
  const onKey = (event: KeyboardEvent) => event.key === "Escape" && local.onClose();
  document.addEventListener("pointerdown", onPointerDown, true);
  document.addEventListener("keydown", onKey);
  window.addEventListener("blur", local.onClose);
  onCleanup(() => {
    document.removeEventListener("pointerdown", onPointerDown, true);
    document.removeEventListener("keydown", onKey);
    window.removeEventListener("blur", local.onClose);
  });

  // Kept inside the window when opened near its right or bottom edge.
  const position = () => ({
    left: `${Math.min(props.x, window.innerWidth - 240)}px`,
    top: `${Math.min(props.y, window.innerHeight - 120)}px`,
  });

  return (
    <Portal>
      <div ref={element} role="menu" data-component="dropdown-menu-content" data-slot="file-tree-menu" class="file-tree-menu" style={position()}>
        <Show when={local.reveal}>
          {(reveal) => (
            <button type="button" role="menuitem" data-slot="dropdown-menu-item" onClick={() => run(() => void reveal()(local.absolute(props.path)).catch(() => undefined))}>
              {revealLabel()}
            </button>
          )}
        </Show>
        <button type="button" role="menuitem" data-slot="dropdown-menu-item" data-action="copy-absolute" onClick={() => run(() => copy(local.paths.map(local.absolute).join("\n")))}>
          {props.t("common.copyAbsolutePath")}
        </button>
        <button type="button" role="menuitem" data-slot="dropdown-menu-item" data-action="copy-relative" onClick={() => run(() => copy(local.paths.join("\n")))}>
          {props.t("common.copyRelativePath")}
        </button>
      </div>
    </Portal>
  );
}
