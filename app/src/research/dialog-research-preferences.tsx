// The digest's subscriptions: research topics and preferred journals, kept by the scholar service.
import { Button } from "@velmor/ui/src/button";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { showToast } from "@velmor/ui/src/toast";
import { createMemo, createSignal, For, onMount, Show, type JSX } from "solid-js";
import { fetchJournals, fetchTopics, FIELD_LABELS, getUserId, saveTopics, TOPIC_TABLE, type Journal } from "./scholar";
import "./research.css";

export function DialogResearchPreferences(props: { onSaved?: () => void }): JSX.Element {
  const dialog = useDialog();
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
    return [...byField.entries()]
      .map(([field, names]) => ({ field, names: names.sort() }))
      .sort((a, b) => b.names.length - a.names.length);
  });

  async function save() {
    if (!userId) return dialog.close();
    setSaving(true);
    try {
      await saveTopics(userId, topics(), [...preferred()]);
      props.onSaved?.();
      dialog.close();
    } catch (error) {
      showToast({ variant: "error", title: "保存失败", description: (error as Error)?.message || String(error) });
    } finally {
      setSaving(false);
    }
  }

  return (
    <Dialog title="订阅偏好设置" size="x-large" class="dialog-fill" transition>
      {/* Its texts are Chinese in every language: they read left to right in a right-to-left window too. */}
      <div data-component="research-preferences" class="research-express" dir="ltr">
        <div class="research-tabs">
          <button type="button" data-active={tab() === "topics" ? "" : undefined} onClick={() => setTab("topics")}>
            研究主题 ({topics().size})
          </button>
          <button type="button" data-active={tab() === "journals" ? "" : undefined} onClick={() => setTab("journals")}>
            期刊选择 ({preferred().size})
          </button>
        </div>
        <div class="research-content">
          <Show
            when={tab() === "topics"}
            fallback={
              <>
                <p>选择你关注的期刊，仅展示这些期刊中的论文。不选则展示全部。</p>
                <input
                  class="research-search"
                  placeholder="搜索期刊名称..."
                  value={query()}
                  onInput={(event) => setQuery(event.currentTarget.value)}
                />
                <For each={groups()}>
                  {(group) => (
                    <section>
                      <h4 class="research-heading">
                        {FIELD_LABELS[group.field] ?? group.field} ({group.names.length})
                      </h4>
                      <div class="research-pills">
                        <For each={group.names}>
                          {(name) => (
                            <button
                              type="button"
                              class="research-pill"
                              data-active={preferred().has(name) ? "" : undefined}
                              onClick={() => toggle(preferred, setPreferred, name)}
                            >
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
            <p>勾选你感兴趣的研究主题（已选 {topics().size} 个），系统将自动推送匹配的论文。</p>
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
                        {all() ? "取消全选" : "全选"}
                      </button>
                    </h4>
                    <div class="research-pills">
                      <For each={names}>
                        {(name) => (
                          <button
                            type="button"
                            class="research-pill"
                            data-active={topics().has(name) ? "" : undefined}
                            onClick={() => toggle(topics, setTopics, name)}
                          >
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
            已选 {topics().size} 个主题，{preferred().size} 本期刊
          </span>
          <span class="flex gap-2">
            <Button variant="ghost" onClick={() => dialog.close()}>
              取消
            </Button>
            <Button variant="primary" disabled={saving()} onClick={() => void save()}>
              {saving() ? "保存中..." : "保存偏好"}
            </Button>
          </span>
        </div>
      </div>
    </Dialog>
  );
}
