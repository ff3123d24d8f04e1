import { Avatar } from "@velmor/ui/src/controls/simple";
import { Show } from "solid-js";
import { getAvatarColors, type LocalProject } from "../context/layout/layout";
import { useNotification } from "../context/notification/notification";

const noImageProject = "4b0ea68d7af9a6031a7ffda7ad66e0cb83315750";

export const lastSegment = (path: string) =>
  path
    .replace(/[\\/]+$/, "")
    .split(/[\\/]/)
    .pop() || path;
export const projectName = (project: Pick<LocalProject, "name" | "worktree">) =>
  project.name || lastSegment(project.worktree);

/** The dot of a project with unseen notifications: critical when one of them is an error. */
export function unseenDot(unseen: readonly { type: string }[]): "error" | "unseen" | undefined {
  if (unseen.length === 0) return undefined;
  return unseen.some((item) => item.type === "error") ? "error" : "unseen";
}

export function ProjectIcon(props: { project: LocalProject; notify?: boolean; class?: string }) {
  const notification = useNotification();
  const colors = () => getAvatarColors(props.project.icon?.color);
  const dot = () => (props.notify ? unseenDot(notification.project.unseen(props.project.worktree)) : undefined);
  return (
    <div data-component="project-icon" data-unseen={dot()} class={`relative size-8 shrink-0 ${props.class ?? ""}`}>
      <Avatar
        fallback={projectName(props.project)}
        src={props.project.id === noImageProject ? undefined : props.project.icon?.override}
        background={colors().background}
        foreground={colors().foreground}
        class="size-8"
      />
      <Show when={dot()}>
        <span data-slot="project-icon-dot" />
      </Show>
    </div>
  );
}
