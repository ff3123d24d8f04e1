// The research digest: the chosen day's papers by topic, a calendar of digest days, topic filters and search.
import { Button } from "@velmor/ui/src/button";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon";
import { createSignal, For, onCleanup, onMount, Show, type JSX } from "solid-js";
import { usePlatform } from "../context/platform";
import { DialogResearchPreferences } from "./dialog-research-preferences";
import {
  cleanAbstract,
  fetchDates,
  fetchDigest,
  formatAuthors,
  getReadDates,
  getUserId,
  isScholarOnboarded,
  markDateRead,
  markScholarOnboarded,
  paperHasContent,
  paperLink,
  searchPapers,
  shownTopics,
  todayUtc,
  type Digest,
  type Paper,
} from "./scholar";
import "./research.css";

const pad = (n: number) => String(n).padStart(2, "0");

export function CustomCalendar(props: {
  value: string;
  onChange: (date: string) => void;
  availableDates: Set<string>;
  unreadDates: Set<string>;
}): JSX.Element {
  const [open, setOpen] = createSignal(false);
  const [month, setMonth] = createSignal<[number, number]>([0, 0]);
  const toggle = () => {
    const [y, m] = props.value.split("-").map(Number);
    setMonth([y, m]);
    setOpen(!open());
  };
  const move = (step: number) => {
    const [y, m] = month();
    const next = m + step;
    setMonth(next < 1 ? [y - 1, 12] : next > 12 ? [y + 1, 1] : [y, next]);
  };
  const cells = () => {
    const [y, m] = month();
    const first = new Date(Date.UTC(y, m - 1, 1)).getUTCDay();
    const days = new Date(Date.UTC(y, m, 0)).getUTCDate();
    return [
      ...Array(first).fill(undefined),
      ...Array.from({ length: days }, (_, i) => `${y}-${pad(m)}-${pad(i + 1)}`),
    ] as Array<string | undefined>;
  };
  const today = todayUtc();
  return (
    <div data-component="research-calendar" class="research-calendar">
      <button type="button" data-action="calendar-toggle" class="research-chip" onClick={toggle}>
        <Icon name="task" size="small" />
        {props.value.replaceAll("-", "/")}
        <Show when={props.unreadDates.size > 0}>
          <span class="research-dot research-dot-red" />
        </Show>
      </button>
      <Show when={open()}>
        <div data-slot="calendar-drop" class="research-calendar-drop">
          <div class="research-calendar-head">
            <button type="button" onClick={() => move(-1)}>
              ◀
            </button>
            <span>{`${month()[0]}年${month()[1]}月`}</span>
            <button type="button" onClick={() => move(1)}>
              ▶
            </button>
          </div>
          <div class="research-calendar-grid">
            <For each={["日", "一", "二", "三", "四", "五", "六"]}>
              {(day) => <span class="research-weekday">{day}</span>}
            </For>
            <For each={cells()}>
              {(date) => (
                <Show when={date} fallback={<span />}>
                  <button
                    type="button"
                    data-date={date}
                    class="research-day"
                    data-selected={date === props.value ? "" : undefined}
                    data-today={date === today ? "" : undefined}
                    onClick={() => {
                      props.onChange(date!);
                      setOpen(false);
                    }}
                  >
                    {Number(date!.slice(8))}
                    <Show
                      when={props.unreadDates.has(date!)}
                      fallback={
                        <Show when={props.availableDates.has(date!)}>
                          <span class="research-dot" />
                        </Show>
                      }
                    >
                      <span class="research-dot research-dot-red" />
                    </Show>
                  </button>
                </Show>
              )}
            </For>
          </div>
        </div>
      </Show>
    </div>
  );
}

export function PaperCard(props: { paper: Paper }): JSX.Element {
  const platform = usePlatform();
  const abstract = () => cleanAbstract(props.paper.abstract);
  const link = () => paperLink(props.paper);
  const authors = () => formatAuthors(props.paper.authors);
  return (
    <article data-component="paper-card" class="research-card">
      <a
        href={link() ?? "#"}
        target="_blank"
        rel="noopener noreferrer"
        class="research-title"
        onClick={(event) => {
          event.preventDefault();
          const href = link();
          if (href) platform.openLink(href);
        }}
      >
        {props.paper.title}
      </a>
      <div class="research-meta">
        <Show when={props.paper.journal}>
          <i>{props.paper.journal}</i>
        </Show>
        <Show when={props.paper.journal && authors()}> · </Show>
        {authors()}
      </div>
      <Show
        when={props.paper.cn_summary}
        fallback={
          <Show when={abstract()}>
            <p class="research-abstract">{abstract().length > 200 ? `${abstract().slice(0, 200)}...` : abstract()}</p>
          </Show>
        }
      >
        <p class="research-summary">{props.paper.cn_summary}</p>
      </Show>
      <Show when={abstract().length > 80}>
        <details class="research-details">
          <summary>查看摘要原文</summary>
          <p>{abstract()}</p>
        </details>
      </Show>
    </article>
  );
}

export function SkeletonCard(): JSX.Element {
  return (
    <div data-component="skeleton-card" class="research-card">
      <div class="research-shimmer" style={{ width: "75%" }} />
      <div class="research-shimmer" style={{ width: "33%" }} />
      <div class="research-shimmer" style={{ width: "100%", height: "48px" }} />
      <div class="research-shimmer" style={{ width: "50%" }} />
    </div>
  );
}

export function DialogResearchExpress(): JSX.Element {
  const dialog = useDialog();
  const [loading, setLoading] = createSignal(true);
  const [error, setError] = createSignal<string>();
  const [digest, setDigest] = createSignal<Digest>();
  const [picked, setPicked] = createSignal(todayUtc());
  const [filter, setFilter] = createSignal<string>();
  const [search, setSearch] = createSignal("");
  const [results, setResults] = createSignal<Paper[]>();
  const [available, setAvailable] = createSignal<Set<string>>(new Set());
  const [readDates, setReadDates] = createSignal(getReadDates());
  const [welcome, setWelcome] = createSignal(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(timer));
  // Answers can arrive out of order; only the answer to the newest date choice or search is shown.
  let dayRequest = 0;
  let searchRequest = 0;

  async function load(date?: string) {
    const request = ++dayRequest;
    searchRequest++;
    setLoading(true);
    setError(undefined);
    setResults(undefined);
    setSearch("");
    try {
      const answer = await fetchDigest(date, getUserId());
      if (request === dayRequest) setDigest(answer);
    } catch (failure) {
      if (request === dayRequest) setError((failure as Error)?.message || "加载失败");
    } finally {
      if (request === dayRequest) setLoading(false);
    }
  }

  onMount(() => {
    setWelcome(!isScholarOnboarded());
    void load();
    void fetchDates().then((dates) => setAvailable(new Set(dates)));
  });

  async function runSearch() {
    clearTimeout(timer);
    const text = search().trim();
    const request = ++searchRequest;
    if (!text) return setResults(undefined);
    try {
      const found = await searchPapers(text);
      if (request === searchRequest) setResults(found);
    } catch {
      // the previous results stay
    }
  }

  function onSearchInput(text: string) {
    setSearch(text);
    clearTimeout(timer);
    if (!text.trim()) {
      searchRequest++;
      return setResults(undefined);
    }
    timer = setTimeout(() => void runSearch(), 400);
  }

  function pick(date: string) {
    setPicked(date);
    setFilter(undefined);
    markDateRead(date);
    setReadDates(getReadDates());
    void load(date);
  }

  function openPreferences() {
    dialog.close();
    setTimeout(() => dialog.show(() => <DialogResearchPreferences onSaved={markScholarOnboarded} />), 200);
  }

  const shown = () => shownTopics(digest(), filter());
  const total = () => shown().reduce((sum, [, papers]) => sum + papers.length, 0);
  const unread = () => new Set([...available()].filter((date) => !readDates().has(date)));

  return (
    <Dialog title="研究速递" size="x-large" class="dialog-fill" transition>
      {/* Its texts are Chinese in every language: they read left to right in a right-to-left window too. */}
      <div data-component="research-express" class="research-express" dir="ltr">
        <div class="research-toolbar">
          <CustomCalendar value={picked()} onChange={pick} availableDates={available()} unreadDates={unread()} />
          <div class="research-chips">
            <button
              type="button"
              class="research-chip"
              data-active={!filter() ? "" : undefined}
              onClick={() => setFilter(undefined)}
            >
              全部
            </button>
            <For each={Object.keys(digest()?.topics ?? {})}>
              {(name) => (
                <button
                  type="button"
                  class="research-chip"
                  data-topic={name}
                  data-active={filter() === name ? "" : undefined}
                  onClick={() => setFilter(filter() === name ? undefined : name)}
                >
                  {name}
                </button>
              )}
            </For>
          </div>
          <input
            data-slot="research-search"
            class="research-search"
            placeholder="搜索论文..."
            value={search()}
            onInput={(event) => onSearchInput(event.currentTarget.value)}
            onKeyDown={(event) => event.key === "Enter" && void runSearch()}
          />
        </div>
        <div class="research-content">
          <Show when={loading()}>
            <SkeletonCard />
            <SkeletonCard />
            <SkeletonCard />
          </Show>
          <Show when={!loading() && error()}>
            <div data-slot="research-error" class="research-panel">
              <Icon name="circle-ban-sign" />
              <strong>加载失败</strong>
              <span>无法连接到研究速递服务。请确认后端服务已启动。</span>
              <small>错误: {error()}</small>
              <Button variant="secondary" onClick={() => void load(picked())}>
                重试
              </Button>
            </div>
          </Show>
          <Show when={!loading() && results()}>
            {(list) => (
              <Show
                when={list().length > 0}
                fallback={
                  <div class="research-panel">
                    <strong>未找到匹配论文</strong>
                    <span>尝试使用不同的搜索词</span>
                  </div>
                }
              >
                <section data-slot="research-results">
                  <h3 class="research-heading">
                    搜索结果 <span class="research-count">{list().length}</span>
                  </h3>
                  <For each={list().filter(paperHasContent)}>{(paper) => <PaperCard paper={paper} />}</For>
                </section>
              </Show>
            )}
          </Show>
          <Show when={welcome() && !loading() && !results()}>
            <div data-slot="research-welcome" class="research-panel">
              <strong>欢迎使用研究速递</strong>
              <span>研究速递每天为你推送最新的学术论文摘要。</span>
              <span>
                <b>第一步</b>：设置你感兴趣的研究主题和期刊
              </span>
              <span>
                <b>第二步</b>：每天打开即可查看今日推荐论文
              </span>
              <Button variant="primary" onClick={openPreferences}>
                设置我的研究兴趣
              </Button>
              <button
                type="button"
                class="research-link"
                data-action="research-skip"
                onClick={() => {
                  markScholarOnboarded();
                  setWelcome(false);
                }}
              >
                跳过，使用默认主题
              </button>
            </div>
          </Show>
          <Show when={!loading() && !error() && !results() && !welcome()}>
            <Show
              when={total() > 0}
              fallback={
                <div class="research-panel">
                  <strong>暂无匹配论文</strong>
                  <span>选定日期范围内没有匹配你订阅主题的论文。 试试选择其他日期或调整订阅关键词。</span>
                </div>
              }
            >
              <For each={shown()}>
                {([name, papers]) => (
                  <section data-slot="research-topic" data-topic={name}>
                    <h3 class="research-heading">
                      {name} <span class="research-count">{papers.length}</span>
                    </h3>
                    <For each={papers}>{(paper) => <PaperCard paper={paper} />}</For>
                  </section>
                )}
              </For>
            </Show>
          </Show>
        </div>
        <div class="research-footer">
          <span data-slot="research-total">
            <Show when={!loading() && !error()}>
              共 {total()} 篇匹配论文
              <Show when={digest()?.date}> · {digest()!.date}</Show>
            </Show>
          </span>
          <Button variant="ghost" data-action="research-preferences" onClick={openPreferences}>
            偏好设置
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
