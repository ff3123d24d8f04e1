// The project's files as a lazily listed tree: folders list their entries when first opened, changed
// files carry their change mark, and a list of allowed paths narrows the tree to those files.
import { FileIcon } from "@velmor/ui/src/file-icon";
import { Icon } from "@velmor/ui/src/icon";
import {
  batch,
  createEffect,
  createMemo,
  createReaction,
  createSignal,
  For,
  on,
  onCleanup,
  onMount,
  Show,
  splitProps,
  untrack,
  type Accessor,
  type JSX,
} from "solid-js";
import { Portal } from "solid-js/web";
import { useFile, type FileNode } from "../../context/file/file";
import { usePlatform } from "../../context/platform";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";
import { createSliced } from "./sliced";
import {
  actionPaths,
  allowedFilterSteps,
  buildTree,
  changeLetter,
  filterRows,
  guideOffset,
  rowIndent,
  toggleSelection,
  treeWindow,
  visibleRange,
  type AllowedFilter,
  type ChangeKind,
  type FolderRows,
  type TreeBlock,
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
  kinds: Accessor<ReadonlyMap<string, ChangeKind> | undefined>;
  selected: Accessor<string[]>;
  toggle: (path: string) => void;
  active: Accessor<string | undefined>;
  draggable: Accessor<boolean>;
  nodeClass: Accessor<string | undefined>;
  onFileClick: (node: FileNode) => void;
  openMenu: (event: MouseEvent, node: FileNode) => void;
}

export function FileTree(props: FileTreeProps): JSX.Element {
  const file = useFile();
  const platform = usePlatform();
  const sync = useSync();
  const language = useLanguage();

  const [selected, setSelected] = createSignal<string[]>([]);
  const [menu, setMenu] = createSignal<{ x: number; y: number; node: FileNode }>();
  // A long list of allowed paths is taken in slices; until it is, the tree shows none of its rows.
  const filter = createSliced(
    () => props.allowed,
    function* (allowed) {
      return allowed ? yield* allowedFilterSteps(allowed) : undefined;
    },
    props.allowed ? nothingAllowed : undefined,
  );

  const shared: TreeShared = {
    filter,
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
    // One update for all of them: the rows are worked out once, not once per folder.
    untrack(() =>
      batch(() => {
        for (const dir of current.dirs) if (!file.tree.state(dir)?.expanded) file.tree.expand(dir);
      }),
    );
  });

  return (
    <div data-component="file-tree" class={props.class}>
      <TreeRows path={props.path} level={props.level ?? 0} shared={shared} />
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

const nothingAllowed: AllowedFilter = { files: new Set(), dirs: new Set() };

/** The nearest ancestor that scrolls vertically, else the document's scroller. */
function scrollParent(element: HTMLElement): HTMLElement {
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow === "auto" || overflow === "scroll") return parent;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

const rowRem = 1.5;
/** A view without layout (before the first paint) still shows this many pixels of rows. */
const fallbackHeight = 800;

/**
 * All rows of the tree as one list, drawn only where the scroller shows them: a folder of 100,000
 * files costs as much on screen as one of fifty.
 */
function TreeRows(props: { path: string; level: number; shared: TreeShared }): JSX.Element {
  const file = useFile();
  let container: HTMLDivElement | undefined;
  const [view, setView] = createSignal({ top: 0, height: fallbackHeight });
  const [rowHeight, setRowHeight] = createSignal(24);

  createEffect(
    on(
      () => props.path,
      (path) => void file.tree.list(path),
    ),
  );
  // A folder's filtered rows are kept for as long as its listing and the filter stay the same, so
  // opening or closing a folder, or another folder's listing arriving, only walks the open folders.
  const filtered = new WeakMap<
    readonly FileNode[],
    { filter: AllowedFilter | undefined; rows: FolderRows<FileNode> }
  >();
  const folderRows = (path: string): FolderRows<FileNode> => {
    const listing = file.tree.children(path);
    const filter = props.shared.filter();
    const known = filtered.get(listing);
    if (known && known.filter === filter) return known.rows;
    const rows = filterRows(listing, file.tree.folders(path), filter);
    filtered.set(listing, { filter, rows });
    return rows;
  };
  // The open part of the tree, worked out again once for a burst of changes: a changes tab opening
  // a thousand folders gets a thousand listings in quick succession, and each would otherwise walk
  // every open folder.
  const [tree, setTree] = createSignal<TreeBlock<FileNode>>(undefined as never);
  let rebuilding: ReturnType<typeof setTimeout> | undefined;
  const changed = createReaction(() => {
    rebuilding ??= setTimeout(() => {
      rebuilding = undefined;
      rebuild();
    }, 0);
  });
  const rebuild = () =>
    changed(() => setTree(buildTree(props.path, props.level, folderRows, (path) => !!file.tree.state(path)?.expanded)));
  rebuild();
  onCleanup(() => clearTimeout(rebuilding));
  const range = createMemo(() => visibleRange(tree().size, rowHeight(), view().top, view().height));
  const shown = createMemo(() => treeWindow(tree(), range().start, range().end));

  onMount(() => {
    if (!container) return;
    const scroller = scrollParent(container);
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    setRowHeight(rem * rowRem);
    const measure = () => {
      if (!container) return;
      const offset = container.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const height = scroller.clientHeight || fallbackHeight;
      const next = { top: Math.max(0, scroller.scrollTop - offset), height };
      const current = view();
      if (current.top !== next.top || current.height !== next.height) setView(next);
    };
    measure();
    const target = scroller === document.documentElement ? window : scroller;
    target.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(measure);
    observer?.observe(scroller);
    onCleanup(() => {
      target.removeEventListener("scroll", measure);
      observer?.disconnect();
    });
  });

  return (
    <div
      ref={container}
      data-slot="file-tree-rows"
      data-level={props.level}
      style={{ position: "relative", height: `${tree().size * rowHeight()}px` }}
    >
      <For each={shown().guides}>
        {(guide) => (
          <div
            data-slot="file-tree-guide"
            data-dim={guide.dim ? "" : undefined}
            style={{
              "inset-inline-start": `${guideOffset(guide.level)}px`,
              top: `${guide.start * rowHeight()}px`,
              height: `${(guide.end - guide.start) * rowHeight()}px`,
            }}
          />
        )}
      </For>
      <div
        data-slot="file-tree-window"
        style={{ position: "absolute", "inset-inline": 0, top: `${range().start * rowHeight()}px` }}
      >
        <For each={shown().nodes}>
          {(node, index) => {
            const level = () => shown().levels[index()] ?? props.level;
            return <TreeRow node={node} level={level()} shared={props.shared} />;
          }}
        </For>
      </div>
    </div>
  );
}

// The marks are the modified paths together with the keys of the kinds, so every path with a kind
// is marked: the kind alone decides, and the 100,000 paths of a large change are never gathered.
function rowMarks(node: FileNode, shared: TreeShared) {
  const kind = shared.kinds()?.get(node.path);
  return { kind, tone: node.ignored ? "ignored" : kind };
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

/**
 * One row of the tree, file or folder: both carry the path, state, change tone, indent, drag and
 * menu the same way. A folder row opens and closes the folder and shows a dot for its change; a
 * file row opens the file (or, with Cmd, toggles it in the selection) and shows its change letter.
 */
function TreeRow(props: { node: FileNode; level: number; shared: TreeShared }): JSX.Element {
  const file = useFile();
  const folder = () => props.node.type === "directory";
  const expanded = () => folder() && !!file.tree.state(props.node.path)?.expanded;
  const marks = () => rowMarks(props.node, props.shared);
  const state = () => rowState(props.node, props.shared);
  const onClick = (event: MouseEvent) => {
    if (folder()) return expanded() ? file.tree.collapse(props.node.path) : file.tree.expand(props.node.path);
    if (event.metaKey) props.shared.toggle(props.node.path);
    else props.shared.onFileClick(props.node);
  };
  return (
    <button
      type="button"
      data-slot="file-tree-row"
      data-type={folder() ? "directory" : "file"}
      data-path={props.node.path}
      data-expanded={expanded() ? "" : undefined}
      aria-expanded={folder() ? expanded() : undefined}
      data-active={state().active ? "" : undefined}
      data-selected={state().selected ? "" : undefined}
      data-tone={marks().tone}
      class={props.shared.nodeClass()}
      style={{ "padding-inline-start": `${rowIndent(props.level, folder() ? "directory" : "file")}px` }}
      draggable={props.shared.draggable()}
      onDragStart={(event) => startDrag(event, props.node)}
      onContextMenu={(event) => props.shared.openMenu(event, props.node)}
      onClick={onClick}
    >
      <Show
        when={folder()}
        fallback={
          <>
            <FileIcon node={{ path: props.node.path, type: "file" }} data-slot="file-tree-icon" />
            <span data-slot="file-tree-name" dir="auto">
              {props.node.name}
            </span>
            <Show when={marks().kind}>
              {(kind) => (
                <span data-slot="file-tree-letter" data-kind={kind()}>
                  {changeLetter[kind()]}
                </span>
              )}
            </Show>
          </>
        }
      >
        <Icon name={expanded() ? "chevron-down" : "chevron-right"} size="small" class="file-tree-chevron" />
        <span data-slot="file-tree-name" dir="auto">
          {props.node.name}
        </span>
        <Show when={marks().kind}>{(kind) => <span data-slot="file-tree-dot" data-kind={kind()} />}</Show>
      </Show>
    </button>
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
    props.os === "macos"
      ? props.t("common.revealInFinder")
      : props.os === "windows"
        ? props.t("common.revealInExplorer")
        : props.t("common.revealInFileManager");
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
      <div
        ref={element}
        role="menu"
        data-component="dropdown-menu-content"
        data-slot="file-tree-menu"
        class="file-tree-menu"
        style={position()}
      >
        <Show when={local.reveal}>
          {(reveal) => (
            <button
              type="button"
              role="menuitem"
              data-slot="dropdown-menu-item"
              onClick={() => run(() => void reveal()(local.absolute(props.path)).catch(() => undefined))}
            >
              {revealLabel()}
            </button>
          )}
        </Show>
        <button
          type="button"
          role="menuitem"
          data-slot="dropdown-menu-item"
          data-action="copy-absolute"
          onClick={() => run(() => copy(local.paths.map(local.absolute).join("\n")))}
        >
          {props.t("common.copyAbsolutePath")}
        </button>
        <button
          type="button"
          role="menuitem"
          data-slot="dropdown-menu-item"
          data-action="copy-relative"
          onClick={() => run(() => copy(local.paths.join("\n")))}
        >
          {props.t("common.copyRelativePath")}
        </button>
      </div>
    </Portal>
  );
}
