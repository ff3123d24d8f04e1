import { Button } from "@velmor/ui/src/button";
import { useDialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon";
import { DateTime } from "luxon";
import { For, Show, createMemo } from "solid-js";
import { DialogSelectServer, showLoaded } from "../components/lazy-dialogs";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { useServer } from "../context/server/server";
import { useLanguage } from "../i18n";
import { usePage } from "../layout/page-context";
import { projectTime, recentProjects, shortenHome } from "./home-projects";

export default function Home() {
  const sync = useGlobalSync();
  const server = useServer();
  const language = useLanguage();
  const dialog = useDialog();
  // Opening goes the sidebar's way: the folder dialog that suits the server, then the safety notice.
  const page = usePage();
  const projects = createMemo(() => recentProjects(sync.data.project));

  const status = () => {
    const healthy = server.healthy();
    return healthy === undefined ? "unknown" : healthy ? "healthy" : "unhealthy";
  };

  return (
    <div data-component="home" class="flex size-full flex-col items-center overflow-auto px-6 py-16 gap-8">
      <header data-slot="heading" class="flex flex-col items-center gap-2">
        <span style={{ "font-size": "64px", "font-weight": 300, "letter-spacing": "0.08em", "line-height": 1.2 }}>
          知舟
        </span>
        <span
          style={{ "font-size": "13px", "font-weight": 500, "letter-spacing": "0.2em", "text-transform": "uppercase" }}
        >
          Velmor
        </span>
        <p data-slot="slogan">你的全能智能研究伙伴，只为让你专注创新</p>
        <p data-slot="slogan-en" class="italic text-12-regular">
          Handling Everything, Unleashing Innovation.
        </p>
      </header>
      <Button
        data-slot="server"
        variant="ghost"
        size="large"
        onClick={() => void showLoaded(dialog, DialogSelectServer, () => <DialogSelectServer />)}
      >
        <span
          data-slot="status-dot"
          data-status={status()}
          class="inline-block size-2 rounded-full"
          style={{
            background:
              status() === "healthy"
                ? "var(--icon-success-base, #12c905)"
                : status() === "unhealthy"
                  ? "var(--icon-critical-base, #fc533a)"
                  : "var(--border-weak-base, #ccc)",
          }}
        />
        {server.name}
      </Button>
      <Show
        when={projects().length > 0}
        fallback={
          <section data-slot="empty" class="flex flex-col items-center gap-3">
            <Icon name="folder-add-left" size="large" />
            <h2 class="text-14-medium">{language.t("home.empty.title")}</h2>
            <p>{language.t("home.empty.description")}</p>
            <Button data-action="open-project" onClick={() => void page.chooseProject()}>
              {language.t("command.project.open")}
            </Button>
          </section>
        }
      >
        <section data-slot="recent" class="flex w-full max-w-xl flex-col gap-2">
          <div class="flex items-center justify-between">
            <h2 class="text-14-medium">{language.t("home.recentProjects")}</h2>
            <Button
              data-action="open-project"
              icon="folder-add-left"
              variant="ghost"
              onClick={() => void page.chooseProject()}
            >
              {language.t("command.project.open")}
            </Button>
          </div>
          <ul data-slot="projects" class="flex flex-col gap-1">
            <For each={projects()}>
              {(project) => (
                <li>
                  <Button
                    data-slot="project"
                    data-worktree={project.worktree}
                    variant="ghost"
                    size="large"
                    class="w-full justify-between"
                    onClick={() => page.openProject(project.worktree)}
                  >
                    <span data-slot="path">{shortenHome(project.worktree, sync.data.path.home)}</span>
                    <span data-slot="time">{DateTime.fromMillis(projectTime(project)).toRelative() ?? ""}</span>
                  </Button>
                </li>
              )}
            </For>
          </ul>
        </section>
      </Show>
    </div>
  );
}
