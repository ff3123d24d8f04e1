import { For } from "solid-js";
import type { SkillRecord } from "./skills-plaza-client";

/**
 * Shown before community skills are installed: a skill is instructions the agent will follow, so the
 * user reads what each one says and who submitted it first. Everything is shown as plain text.
 */
export function ConfirmInstall(props: { records: SkillRecord[]; onConfirm: () => void; onCancel: () => void }) {
  return (
    <div data-component="confirm-install" class="flex min-h-0 flex-1 flex-col gap-3">
      <p class="text-13-regular text-text-base">
        以下 Skill 由社区用户提交，未经官方审核。安装后 AI 会按其内容行事，请先阅读内容再确认安装。
      </p>
      <div class="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto">
        <For each={props.records}>
          {(record) => (
            <section
              data-slot="skill"
              data-skill={String(record.name)}
              class="flex flex-col gap-1 rounded-lg border border-border-weak-base p-3"
            >
              <div class="flex items-baseline gap-2">
                <span class="text-13-medium text-text-strong">{String(record.name)}</span>
                <span data-slot="submitter" class="text-12-regular text-text-weak">
                  提交者 @{String(record.submitter || "anonymous")}
                </span>
              </div>
              <pre
                data-slot="content"
                class="max-h-60 overflow-auto whitespace-pre-wrap break-words rounded-md bg-surface-raised-base p-2 font-mono text-12-regular text-text-base"
              >
                {String(record.content ?? "")}
              </pre>
            </section>
          )}
        </For>
      </div>
      <div class="flex justify-end gap-2">
        <button
          type="button"
          data-action="confirm-cancel"
          class="rounded-md px-3 py-1.5 text-13-regular text-text-weak hover:bg-surface-raised-base-hover"
          onClick={props.onCancel}
        >
          取消
        </button>
        <button
          type="button"
          data-action="confirm-install"
          class="rounded-md px-3 py-1.5 text-13-medium text-white"
          style={{ background: "#3b82f6" }}
          onClick={props.onConfirm}
        >
          确认安装
        </button>
      </div>
    </div>
  );
}
