// The session header's research-digest button with the count of new digest days.
import { IconButton } from "@velmor/ui/src/button";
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
        <IconButton icon="glasses" variant="ghost" aria-label="研究速递" data-action="research-express" onClick={openResearchExpress} />
        <Show when={count() > 0}>
          <span data-slot="research-badge" class="research-badge">{count()}</span>
        </Show>
      </span>
    </Tooltip>
  );
}
