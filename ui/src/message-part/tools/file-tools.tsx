import { checksum } from "../../helpers/checksum";
import { For, Show, type JSX } from "solid-js";
import { Dynamic } from "solid-js/web";

import { useCodeComponent } from "../../code/context";
import { useData } from "../../context/data";
import { useDiffComponent } from "../../diff/context";
import { isolatePath, showDirectionControls } from "../../helpers/bidi";
import { getFilename } from "../../helpers/path";
import { useI18n } from "../../i18n/context";
import { DiffChanges } from "../../indicators/indicators";
import { Icon } from "../../icon/icon";
import { DiagnosticsDisplay, getDiagnostics } from "../diagnostics";
import { getDirectory, relativizeProjectPaths } from "../paths";
import { BasicTool } from "./basic-tool";
import { createBody } from "./output";
import { namedArgs } from "./search-tools";
import type { ToolProps } from "./types";
import type { DiffEntry } from "../types";

function positive(value: unknown): number | undefined {
  const number = Number(value);
  return Number.isFinite(number) && number !== 0 ? number : undefined;
}

export function ReadTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const data = useData();
  const loaded = () =>
    props.status === "completed" && Array.isArray(props.metadata.loaded)
      ? props.metadata.loaded.filter((path: unknown): path is string => typeof path === "string")
      : [];
  return (
    <>
      <BasicTool
        {...props}
        icon="glasses"
        trigger={{
          title: i18n.t("ui.tool.read"),
          subtitle: getFilename(props.input.filePath ?? ""),
          args: namedArgs([
            ["offset", positive(props.input.offset)],
            ["limit", positive(props.input.limit)],
          ]),
        }}
      />
      <For each={loaded()}>
        {(path) => (
          <div data-component="tool-loaded-file">
            <Icon name="enter" size="small" />
            <span>
              {i18n.t("ui.tool.loaded")} {relativizeProjectPaths(path, data.directory)}
            </span>
          </div>
        )}
      </For>
    </>
  );
}

/** The title line of a file-editing card: title, file name, its folder below, and optionally the change count. */
function FileTrigger(props: {
  component: string;
  title: string;
  filePath: string;
  changes?: { additions: number; deletions: number };
}): JSX.Element {
  const data = useData();
  return (
    <div data-component={props.component}>
      <div data-slot="file-trigger-title-area">
        <div data-slot="file-trigger-title">
          <span data-slot="file-trigger-action">{props.title}</span>
          <span data-slot="file-trigger-filename" dir="auto">
            {showDirectionControls(getFilename(props.filePath))}
          </span>
        </div>
        <Show when={props.filePath.includes("/")}>
          <div data-slot="file-trigger-directory">
            {isolatePath(showDirectionControls(getDirectory(props.filePath, data.directory)))}
          </div>
        </Show>
      </div>
      <Show when={props.changes}>{(changes) => <DiffChanges changes={changes()} />}</Show>
    </div>
  );
}

/** The edit tool's record of its change, as the tool's metadata carries it (any field may be missing). */
type EditedFile = Partial<DiffEntry>;

function changesOf(filediff: EditedFile | undefined): { additions: number; deletions: number } | undefined {
  if (!filediff || typeof filediff !== "object") return undefined;
  return { additions: Number(filediff.additions) || 0, deletions: Number(filediff.deletions) || 0 };
}

export function EditTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const DiffView = useDiffComponent();
  const filePath = () => String(props.input.filePath ?? "");
  const filediff = (): EditedFile | undefined => props.metadata.filediff;
  const name = () => filediff()?.file || filePath();
  const body = createBody(
    () => filediff()?.path || filePath(),
    () => (
      <>
        <div data-component="edit-content">
          <Dynamic
            component={DiffView}
            before={{ name: name(), contents: filediff()?.before ?? props.input.oldString }}
            after={{ name: name(), contents: filediff()?.after ?? props.input.newString }}
          />
        </div>
        <DiagnosticsDisplay diagnostics={getDiagnostics(props.metadata.diagnostics, filePath())} />
      </>
    ),
  );
  return (
    <BasicTool
      {...props}
      icon="code-lines"
      trigger={
        <FileTrigger
          component="edit-trigger"
          title={i18n.t("ui.messagePart.title.edit")}
          filePath={filePath()}
          changes={changesOf(filediff())}
        />
      }
    >
      {body()}
    </BasicTool>
  );
}

export function WriteTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const CodeView = useCodeComponent();
  const filePath = () => String(props.input.filePath ?? "");
  const content = () => (typeof props.input.content === "string" ? props.input.content : "");
  const body = createBody(content, () => (
    <>
      <div data-component="write-content">
        <Dynamic
          component={CodeView}
          file={{ name: filePath(), contents: content(), cacheKey: checksum(content()) }}
          overflow="scroll"
        />
      </div>
      <DiagnosticsDisplay diagnostics={getDiagnostics(props.metadata.diagnostics, filePath())} />
    </>
  ));
  return (
    <BasicTool
      {...props}
      icon="code-lines"
      trigger={
        <FileTrigger component="write-trigger" title={i18n.t("ui.messagePart.title.write")} filePath={filePath()} />
      }
    >
      {body()}
    </BasicTool>
  );
}

const patchActions: Record<string, string> = {
  delete: "ui.patch.action.deleted",
  add: "ui.patch.action.created",
  move: "ui.patch.action.moved",
  update: "ui.patch.action.patched",
};

interface PatchFile {
  filePath: string;
  relativePath: string;
  type: string;
  before?: string;
  after?: string;
  additions?: number;
  deletions?: number;
}

export function ApplyPatchTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const DiffView = useDiffComponent();
  const files = (): PatchFile[] => (Array.isArray(props.metadata.files) ? props.metadata.files : []);
  const subtitle = () => {
    const count = files().length;
    if (count === 0) return "";
    return `${count} ${i18n.t(count === 1 ? "ui.common.file.one" : "ui.common.file.other")}`;
  };
  const body = createBody(
    () => files().length > 0,
    () => (
      <For each={files()}>
        {(file) => (
          <div data-component="apply-patch-file" data-type={file.type}>
            <div data-slot="apply-patch-file-header">
              <span data-slot="apply-patch-action">{i18n.t(patchActions[file.type] ?? patchActions.update)}</span>
              <span data-slot="apply-patch-path">{file.relativePath}</span>
              <Show
                when={file.type !== "delete"}
                fallback={<span data-slot="apply-patch-deletions">-{Number(file.deletions) || 0}</span>}
              >
                <DiffChanges
                  changes={{ additions: Number(file.additions) || 0, deletions: Number(file.deletions) || 0 }}
                />
              </Show>
            </div>
            <Show when={file.type !== "delete"}>
              <div data-slot="apply-patch-diff">
                <Dynamic
                  component={DiffView}
                  before={{ name: file.filePath, contents: file.before }}
                  after={{ name: file.filePath, contents: file.after }}
                />
              </div>
            </Show>
          </div>
        )}
      </For>
    ),
  );
  return (
    <BasicTool {...props} icon="code-lines" trigger={{ title: i18n.t("ui.tool.patch"), subtitle: subtitle() }}>
      {body()}
    </BasicTool>
  );
}
