// The digest's subscriptions: research topics and preferred journals, kept by the scholar service.
import { Button } from "@velmor/ui/src/button";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { showToast } from "@velmor/ui/src/toast";
import { createMemo, createSignal, For, onMount, Show, type JSX } from "solid-js";
import { useLanguage } from "../i18n";
import { fetchJournals, fetchTopics, getUserId, JOURNAL_FIELDS, saveTopics, TOPIC_TABLE, type Journal } from "./scholar";
import "./research.css";

export function DialogResearchPreferences(props: { onSaved?: () => void }): JSX.Element {
  const dialog = useDialog();
  const language = useLanguage();
  const t = language.t;
  const fieldLabel = (field: string) => ((JOURNAL_FIELDS as readonly string[]).includes(field) ? t(`research.field.${field}`) : field);
  const [tab, setTab] = createSignal<"topics" | "journals">("topics");
  const [topics, setTopics] = createSignal<Set<string>>(new Set());
  const [journals, setJournals] = createSignal<Journal[]>([]);
  const [preferred, setPreferred] = createSignal<Set<string>>(new Set());
  const [query, setQuery] = createSignal("");
  const [saving, setSaving] = createSignal(false);
  const userId = getUserId();

  onMount(() => {
    void fetchJournals().then(setJournals);
    if (userId)
      void fetchTopics(userId).then((saved) => {
        if (!saved) return;
        setTopics(new Set((saved.topics ?? []).map((topic) => topic.name)));
        if (saved.preferred_journals) setPreferred(new Set(saved.preferred_journals));
      });
  });

  const toggle = (set: () => Set<string>, write: (next: Set<string>) => void, name: string) => {
    const next = new Set(set());
    if (next.has(name)) next.delete(name);
    else next.add(name);
    write(next);
  };

  const groups = createMemo(() => {
    const needle = query().toLowerCase();
    const byField = new Map<string, string[]>();
    for (const journal of journals()) {
      if (needle && !journal.name.toLowerCase().includes(needle)) continue;
      const field = journal.field || "other";
      byField.set(field, [...(byField.get(field) ?? []), journal.name]);
    }
    return [...byField.entries()].map(([field, names]) => ({ field, names: names.sort() })).sort((a, b) => b.names.length - a.names.length);
  });

  async function save() {
    if (!userId) return dialog.close();
    setSaving(true);
    try {
      await saveTopics(userId, topics(), [...preferred()]);
      props.onSaved?.();
      dialog.close();
    } catch (error) {
      showToast({ variant: "error", title: t("research.preferences.saveFailed"), description: (error as Error)?.message || String(error) });
    } finally {
      setSaving(false);
    }
  }

  return (
    <Dialog title={t("research.preferences.title")} size="x-large" transition>
      <div data-component="research-preferences" class="research-express">
        <div class="research-tabs">
          <button type="button" data-active={tab() === "topics" ? "" : undefined} onClick={() => setTab("topics")}>
            {t("research.preferences.topicsTab", { count: String(topics().size) })}
          </button>
          <button type="button" data-active={tab() === "journals" ? "" : undefined} onClick={() => setTab("journals")}>
            {t("research.preferences.journalsTab", { count: String(preferred().size) })}
          </button>
        </div>
        <div class="research-content">
          <Show
            when={tab() === "topics"}
            fallback={
              <>
                <p>{t("research.preferences.journalsHint")}</p>
                <input class="research-search" placeholder={t("research.preferences.journalSearch")} value={query()} onInput={(event) => setQuery(event.currentTarget.value)} />
                <For each={groups()}>
                  {(group) => (
                    <section>
                      <h4 class="research-heading">
                        {fieldLabel(group.field)} ({group.names.length})
                      </h4>
                      <div class="research-pills">
                        <For each={group.names}>
                          {(name) => (
                            <button type="button" class="research-pill" data-active={preferred().has(name) ? "" : undefined} onClick={() => toggle(preferred, setPreferred, name)}>
                              {preferred().has(name) ? `✓ ${name}` : name}
                            </button>
                          )}
                        </For>
                      </div>
                    </section>
                  )}
                </For>
              </>
            }
          >
            <p>{t("research.preferences.topicsHint", { count: String(topics().size) })}</p>
            <For each={TOPIC_TABLE}>
              {(group) => {
                const names = group.topics.map(([name]) => name);
                const all = () => names.every((name) => topics().has(name));
                return (
                  <section data-category={group.category}>
                    <h4 class="research-heading">
                      {group.category}
                      <button
                        type="button"
                        class="research-link"
                        onClick={() => {
                          const next = new Set(topics());
                          for (const name of names) all() ? next.delete(name) : next.add(name);
                          setTopics(next);
                        }}
                      >
                        {all() ? t("skills.selectNone") : t("skills.selectAll")}
                      </button>
                    </h4>
                    <div class="research-pills">
                      <For each={names}>
                        {(name) => (
                          <button type="button" class="research-pill" data-active={topics().has(name) ? "" : undefined} onClick={() => toggle(topics, setTopics, name)}>
                            {topics().has(name) ? `✓ ${name}` : name}
                          </button>
                        )}
                      </For>
                    </div>
                  </section>
                );
              }}
            </For>
          </Show>
        </div>
        <div class="research-footer">
          <span>
            {t("research.preferences.summary", { topics: String(topics().size), journals: String(preferred().size) })}
          </span>
          <span class="flex gap-2">
            <Button variant="ghost" onClick={() => dialog.close()}>{t("common.cancel")}</Button>
            <Button variant="primary" disabled={saving()} onClick={() => void save()}>
              {saving() ? t("diagram.saving") : t("research.preferences.save")}
            </Button>
          </span>
        </div>
      </div>
    </Dialog>
  );
}
