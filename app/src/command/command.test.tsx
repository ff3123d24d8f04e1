// The command list kept in the global store file, which the key binding settings read for commands
// not registered at the moment: against a stand-in store file that records every write.
import { DialogProvider } from "@velmor/ui/src/dialog";
import { render, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { PlatformProvider, type Platform } from "../context/platform";
import { SettingsProvider } from "../context/settings/settings";
import { memoryFiles } from "../utils/memory-files";
import { CommandProvider, useCommand } from "./command";

const catalogKey = "command.catalog.v1";

// One stand-in file for every store, as the catalog's writes are what the tests read.
function storeFiles(initial: Record<string, string> = {}) {
  const files = memoryFiles({ "default.dat": initial });
  const catalogWrites = () =>
    files.writes.filter((write) => write.key === catalogKey).map((write) => JSON.parse(write.value).value);
  return { storage: () => files.storage(), catalogWrites };
}

function Commands(props: { titles: () => Record<string, string>; onReady: (ready: () => boolean) => void }) {
  const command = useCommand();
  props.onReady(command.ready);
  command.register(() =>
    Object.entries(props.titles()).map(([id, title]) => ({
      id,
      title,
      category: "Test",
      keybind: id === "a" ? "mod+k" : undefined,
    })),
  );
  return null;
}

afterEach(() => document.body.replaceChildren());

describe("the command catalog", () => {
  it("a change of every title (a language switch) is written to the store file once, and keeps the entries of commands not registered now", async () => {
    const files = storeFiles({ [catalogKey]: JSON.stringify({ value: { gone: { title: "Gone", category: "Old" } } }) });
    const platform = { storage: files.storage } as unknown as Platform;
    const english = { a: "Open", b: "Close", c: "Save" };
    const [titles, setTitles] = createSignal<Record<string, string>>(english);
    let ready: () => boolean = () => false;
    render(() => (
      <PlatformProvider value={platform}>
        <SettingsProvider>
          <DialogProvider>
            <CommandProvider>
              <Commands titles={titles} onReady={(read) => (ready = read)} />
            </CommandProvider>
          </DialogProvider>
        </SettingsProvider>
      </PlatformProvider>
    ));
    await waitFor(() => expect(ready()).toBe(true));
    await waitFor(() => expect(files.catalogWrites().at(-1)?.c?.title).toBe("Save"));
    const before = files.catalogWrites().length;

    setTitles({ a: "打开", b: "关闭", c: "保存" });
    await waitFor(() => expect(files.catalogWrites().at(-1)?.c?.title).toBe("保存"));
    expect(files.catalogWrites().length - before).toBe(1);
    expect(files.catalogWrites().at(-1)).toEqual({
      gone: { title: "Gone", category: "Old" },
      a: { title: "打开", category: "Test", keybind: "mod+k" },
      b: { title: "关闭", category: "Test" },
      c: { title: "保存", category: "Test" },
    });

    // The same titles again change nothing and write nothing.
    setTitles({ a: "打开", b: "关闭", c: "保存" });
    await Promise.resolve();
    expect(files.catalogWrites().length - before).toBe(1);
  });
});
