// The session header's research-digest button with the count of new digest days.
import { useDialog } from "@velmor/ui/src/dialog";
import { Tooltip } from "@velmor/ui/src/overlays";
import { createSignal, onMount, Show, type JSX } from "solid-js";
import { DialogResearchExpress } from "./dialog-research-express";
import { usePlatform } from "../context/platform";
import { fetchDates, lastRead, setLastRead, setScholarFetch, todayUtc } from "./scholar";

export function ResearchExpressButton(): JSX.Element {
  const dialog = useDialog();
  const [count, setCount] = createSignal(0);
  setScholarFetch(usePlatform().fetch);
  onMount(() => {
    const since = lastRead();
    void fetchDates().then((dates) => setCount(dates.filter((date) => date > since).length));
  });
  function openResearchExpress() {
    setLastRead(todayUtc());
    setCount(0);
    dialog.show(() => <DialogResearchExpress />);
  }
  return (
    <Tooltip value="研究速递" placement="bottom">
      <span class="research-button">
        <button
          type="button"
          class="research-trigger"
          aria-label="研究速递"
          data-action="research-express"
          onClick={openResearchExpress}
        >
          <svg
            viewBox="0 0 16 16"
            width="14"
            height="14"
            fill="none"
            stroke="currentColor"
            stroke-width="1.3"
            stroke-linejoin="round"
            aria-hidden="true"
          >
            <path d="M3.5 1.5h6l3 3v10h-9z" />
            <path d="M9.5 1.5v3h3M5.5 8h5M5.5 10.5h5" />
          </svg>
          <span>研究速递</span>
        </button>
        <Show when={count() > 0}>
          <span data-slot="research-badge" class="research-badge">
            {count()}
          </span>
        </Show>
      </span>
    </Tooltip>
  );
}
