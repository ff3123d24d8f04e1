import "./skills.css";
import { Dialog } from "@velmor/ui/src/dialog";
import { showToast } from "@velmor/ui/src/toast";
import { createSignal, Match, onCleanup, Switch } from "solid-js";
import { createStore } from "solid-js/store";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { usePlatform } from "../context/platform";
import { useLanguage } from "../i18n";
import { ConfirmInstall } from "./confirm-install";
import { isOfficial, SkillsBrowse } from "./skills-browse";
import { batchSummary, buildFilter, isAlreadyExists, messageOf, type SkillFilter } from "./skills-filter";
import { skillsPlazaClient, type SkillRecord } from "./skills-plaza-client";
import { createSubmitForm, SkillsSubmit } from "./skills-submit";
import { plazaLimits, useResizable } from "./use-resizable";

const searchDelayMs = 300;

/** The skills marketplace: browse and install skills of the online service, or submit one's own. */
export function DialogSkillsPlaza() {
  const globalSDK = useGlobalSDK();
  const globalSync = useGlobalSync();
  const platform = usePlatform();
  const language = useLanguage();
  const client = skillsPlazaClient(platform.fetch);

  const limits = plazaLimits({ width: window.innerWidth, height: window.innerHeight });
  const { size, ResizeHandles } = useResizable(limits, { width: limits.width, height: limits.height });

  const [tab, setTab] = createSignal<"browse" | "submit">("browse");
  const [filter, setFilter] = createSignal<SkillFilter>("all");
  const [state, setState] = createStore({ skills: [] as SkillRecord[], loading: false, search: "", error: "" });
  const [selection, setSelection] = createSignal<ReadonlySet<string>>(new Set());
  const [installing, setInstalling] = createSignal(false);
  const [progress, setProgress] = createSignal({ done: 0, total: 0 });
  const [confirming, setConfirming] = createSignal<{ records: SkillRecord[]; run: () => void }>();
  const submitForm = createSubmitForm();

  async function loadSkills(search: string, chosen: SkillFilter = filter()) {
    setState({ loading: true, error: "" });
    try {
      const list = await client.list({ filter: buildFilter(search, chosen), sort: "-downloads", perPage: 50 });
      setState("skills", Array.isArray(list?.items) ? list.items : []);
    } catch (error) {
      setState("error", messageOf(error) ?? "Failed to load skills");
    } finally {
      setState("loading", false);
    }
  }

  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(searchTimer));
  function onSearch(text: string) {
    setState("search", text);
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => void loadSkills(text), searchDelayMs);
  }
  function onFilter(next: SkillFilter) {
    setFilter(next);
    setSelection(new Set<string>());
    void loadSkills(state.search, next);
  }

  async function refreshCommands() {
    // The open folders' "/" lists take the new skills too.
    void globalSync.refreshCommands();
    try {
      const result = await globalSDK.client.command.list();
      const skills = ((result.data ?? []) as Array<{ name: string; source?: string }>).filter(
        (item) => item.source === "skill",
      );
      console.log(
        "[SkillsPlaza] refreshCommands: got",
        skills.length,
        "skills:",
        skills.map((item) => item.name),
      );
    } catch (error) {
      console.log("[SkillsPlaza] refreshCommands failed:", error);
    }
  }

  const create = (record: SkillRecord) =>
    globalSDK.client.app.skillCreate({
      name: String(record.name),
      description: String(record.description ?? ""),
      content: String(record.content ?? ""),
    });
  const countDownload = (record: SkillRecord) => void client.incrementDownloads(record.id).catch(() => undefined);

  // Community skills are read before they are installed; official ones go straight in.
  function afterConfirmation(records: SkillRecord[], run: () => void) {
    const community = records.filter((record) => !isOfficial(record));
    if (community.length === 0) return run();
    setConfirming({ records: community, run });
  }

  async function installSkill(record: SkillRecord) {
    try {
      await create(record);
      countDownload(record);
      showToast({ description: language.t("skillsPlaza.install.success") });
      void refreshCommands();
    } catch (error) {
      if (isAlreadyExists(error)) return void showToast({ description: language.t("skillsPlaza.install.exists") });
      showToast({ description: language.t("skillsPlaza.install.error") });
      console.error("Failed to install skill", error);
    }
  }

  async function installBatch(ids: ReadonlySet<string>) {
    const records = state.skills.filter((record) => ids.has(record.id));
    if (records.length === 0 || installing()) return;
    setInstalling(true);
    setProgress({ done: 0, total: records.length });
    let installed = 0;
    let existing = 0;
    for (const record of records) {
      try {
        await create(record);
        countDownload(record);
        installed += 1;
      } catch (error) {
        if (isAlreadyExists(error)) existing += 1;
        else console.error("Failed to install skill", record.name, error);
      }
      setProgress({ done: installed + existing, total: records.length });
    }
    setInstalling(false);
    setSelection(new Set<string>());
    if (installed > 0) void refreshCommands();
    const summary = batchSummary(installed, existing);
    if (summary) showToast({ description: summary });
  }

  const toggle = (id: string) =>
    setSelection((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  void loadSkills("");

  return (
    <Dialog
      fit
      class="dialog-skills-plaza"
      title={
        <span class="flex items-center gap-2">
          <span aria-hidden="true">★</span>
          {language.t("skillsPlaza.title")}
        </span>
      }
    >
      <div
        data-component="skills-plaza"
        data-tab={tab()}
        class="relative flex flex-col gap-3 px-5 pb-5"
        style={{
          width: `${Math.max(480, Math.min(size().width, window.innerWidth * 0.9))}px`,
          height: `${size().height - 80}px`,
        }}
      >
        <ResizeHandles />
        <div data-slot="tabs" class="grid grid-cols-2 gap-1 rounded-lg p-1">
          <button
            type="button"
            data-tab="browse"
            data-active={tab() === "browse" ? "" : undefined}
            class="rounded-md py-1.5 text-13-medium"
            onClick={() => setTab("browse")}
          >
            {language.t("skillsPlaza.tab.browse")}
          </button>
          <button
            type="button"
            data-tab="submit"
            data-active={tab() === "submit" ? "" : undefined}
            class="rounded-md py-1.5 text-13-medium"
            onClick={() => setTab("submit")}
          >
            {language.t("skillsPlaza.tab.submit")}
          </button>
        </div>
        <Switch>
          <Match when={tab() === "browse" && confirming()}>
            {(pending) => (
              <ConfirmInstall
                records={pending().records}
                onCancel={() => setConfirming(undefined)}
                onConfirm={() => {
                  const { run } = pending();
                  setConfirming(undefined);
                  run();
                }}
              />
            )}
          </Match>
          <Match when={tab() === "browse"}>
            <SkillsBrowse
              skills={state.skills}
              loading={state.loading}
              error={state.error}
              search={state.search}
              filter={filter()}
              selection={selection()}
              installing={installing()}
              progress={progress()}
              searchPlaceholder={language.t("skillsPlaza.search.placeholder")}
              installLabel={language.t("skillsPlaza.card.install")}
              onSearch={onSearch}
              onFilter={onFilter}
              onToggle={toggle}
              onSelectAll={() => setSelection(new Set(state.skills.map((record) => record.id)))}
              onClearSelection={() => setSelection(new Set<string>())}
              onInstall={(record) => afterConfirmation([record], () => void installSkill(record))}
              onInstallAllOfficial={() =>
                afterConfirmation(
                  state.skills,
                  () => void installBatch(new Set(state.skills.map((record) => record.id))),
                )
              }
              onInstallSelection={() => {
                const ids = selection();
                afterConfirmation(
                  state.skills.filter((record) => ids.has(record.id)),
                  () => void installBatch(ids),
                );
              }}
            />
          </Match>
          <Match when={tab() === "submit"}>
            <SkillsSubmit form={submitForm} client={client} />
          </Match>
        </Switch>
      </div>
    </Dialog>
  );
}
