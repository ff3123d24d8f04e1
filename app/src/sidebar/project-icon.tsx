import { Avatar } from "@velmor/ui/src/controls";
import { getAvatarColors, type LocalProject } from "../context/layout/layout";

const noImageProject = "4b0ea68d7af9a6031a7ffda7ad66e0cb83315750";

export const lastSegment = (path: string) => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || path;
export const projectName = (project: Pick<LocalProject, "name" | "worktree">) => project.name || lastSegment(project.worktree);

/** A path with the first occurrence of the home folder shown as "~". */
export function shortenHome(path: string, home: string | undefined): string {
  return home ? path.replace(home, "~") : path;
}

export function ProjectIcon(props: { project: LocalProject; notify?: boolean; class?: string }) {
  const colors = () => getAvatarColors(props.project.icon?.color);
  return (
    <div data-component="project-icon" class={`relative size-8 shrink-0 ${props.class ?? ""}`}>
      <Avatar
        fallback={projectName(props.project)}
        src={props.project.id === noImageProject ? undefined : props.project.icon?.override}
        background={colors().background}
        foreground={colors().foreground}
        class="size-8"
      />
    </div>
  );
}
