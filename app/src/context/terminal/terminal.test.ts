import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { memoryFiles } from "../../utils/memory-files";
import type { Platform } from "../platform";
import { createTerminalSession, type TerminalTab } from "./terminal";

function memoryPlatform(stored: Record<string, string> = {}) {
  const { storage, writes } = memoryFiles({ "default.dat": stored });
  return { platform: { storage: () => storage() } as unknown as Platform, writes };
}

function fakePty() {
  let next = 10;
  return {
    create: vi.fn(async ({ title }: { title?: string }) => ({ data: { id: `pty_${next++}`, title } })),
    update: vi.fn(async () => ({ data: {} })),
    remove: vi.fn(async () => ({ data: {} })),
  };
}

async function session(tabs: TerminalTab[], active?: string) {
  const pty = fakePty();
  let exited: (id: string) => void = () => undefined;
  const stored = { "workspace:terminal": JSON.stringify({ all: tabs, active }) };
  const { platform, writes } = memoryPlatform(stored);
  const terminal = createRoot(() =>
    createTerminalSession(
      platform,
      () => ({ pty }) as never,
      (handler) => (exited = handler),
      "ZGly",
      undefined,
    ),
  );
  await vi.waitFor(() => expect(terminal.ready()).toBe(true));
  return { terminal, pty, writes, exit: (id: string) => exited(id) };
}

const tab = (id: string, title = `Terminal ${id.slice(-1)}`, titleNumber = 0): TerminalTab => ({
  id,
  title,
  titleNumber,
});

describe("terminal tabs", () => {
  it("numbers a new tab with the smallest free number", async () => {
    const { terminal, pty } = await session([
      tab("pty_1", "Terminal 1"),
      tab("pty_3", "Terminal 3"),
      tab("pty_x", "build", 2),
    ]);
    await terminal.new();
    expect(pty.create).toHaveBeenCalledWith({ title: "Terminal 4" });
    expect(terminal.all().at(-1)).toMatchObject({ id: "pty_10", title: "Terminal 4", titleNumber: 4 });
    expect(terminal.active()).toBe("pty_10");
  });

  it("fills in missing numbers from default titles when the list loads", async () => {
    const { terminal } = await session([tab("pty_1", "Terminal 7"), tab("pty_2", "renamed")]);
    await vi.waitFor(() => expect(terminal.all().map((t) => t.titleNumber)).toEqual([7, 0]));
  });

  it.each([
    ["the active first tab", "pty_1", "pty_2"],
    ["the active third tab", "pty_3", "pty_2"],
  ])("closing %s activates %s", async (_name, closed, next) => {
    const { terminal, pty } = await session([tab("pty_1"), tab("pty_2"), tab("pty_3")], closed);
    terminal.close(closed);
    expect(terminal.active()).toBe(next);
    expect(pty.remove).toHaveBeenCalledWith({ ptyID: closed });
  });

  it("a clone replaces the tab in place, keeps it active, drops its screen and removes the old terminal", async () => {
    const saved = { ...tab("pty_2", "mine", 2), buffer: "$ ls\r\n", rows: 10, cols: 40, scrollY: 3, cursor: 99 };
    const { terminal, pty } = await session([tab("pty_1"), saved], "pty_2");
    expect(await terminal.clone("pty_2")).toBe("pty_10");
    expect(terminal.all().map((t) => [t.id, t.title, t.titleNumber])).toEqual([
      ["pty_1", "Terminal 1", 1],
      ["pty_10", "mine", 2],
    ]);
    expect(terminal.all()[1]).toEqual({ id: "pty_10", title: "mine", titleNumber: 2 });
    expect(terminal.active()).toBe("pty_10");
    expect(pty.remove).toHaveBeenCalledWith({ ptyID: "pty_2" });
  });

  it("a clone that the server refuses changes nothing", async () => {
    const { terminal, pty } = await session([tab("pty_1")], "pty_1");
    pty.create.mockRejectedValueOnce(new Error("refused"));
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(await terminal.clone("pty_1")).toBeUndefined();
    expect(terminal.all().map((t) => t.id)).toEqual(["pty_1"]);
    expect(pty.remove).not.toHaveBeenCalled();
    expect(logged).toHaveBeenCalledWith("Failed to clone terminal", expect.any(Error));
    logged.mockRestore();
  });

  it("a saved screen is kept with its tab, and the size goes to the server", async () => {
    const { terminal, pty } = await session([tab("pty_1")], "pty_1");
    terminal.update({ id: "pty_1", title: "Terminal 1", buffer: "x", rows: 12, cols: 90, scrollY: 0, cursor: 5 });
    expect(terminal.all()[0]).toMatchObject({ buffer: "x", rows: 12, cols: 90, cursor: 5 });
    expect(pty.update).toHaveBeenCalledWith({ ptyID: "pty_1", title: "Terminal 1", size: { rows: 12, cols: 90 } });
  });

  it("the screens of several terminals are kept in one write of the list, beside the tabs they do not name", async () => {
    const tabs = [tab("pty_1", "Terminal 1", 1), tab("pty_2", "Terminal 2", 2), tab("pty_3", "Terminal 3", 3)];
    const { terminal, pty, writes } = await session(tabs, "pty_3");
    const before = writes.length;
    terminal.keepScreens([
      { id: "pty_3", title: "Terminal 3", buffer: "three", rows: 12, cols: 90, scrollY: 4, cursor: 7 },
      { id: "pty_1", title: "Terminal 1", buffer: "one", rows: 10, cols: 80, scrollY: 0, cursor: 2 },
      { id: "pty_gone", title: "Terminal 9", buffer: "gone", rows: 10, cols: 80 },
    ]);
    expect(writes.slice(before).map((write) => write.key)).toEqual(["workspace:terminal"]);
    const kept = JSON.parse(writes.at(-1)!.value) as { all: TerminalTab[]; active: string };
    expect(kept.active).toBe("pty_3");
    expect(kept.all).toEqual([
      { ...tabs[0], buffer: "one", rows: 10, cols: 80, scrollY: 0, cursor: 2 },
      tabs[1],
      { ...tabs[2], buffer: "three", rows: 12, cols: 90, scrollY: 4, cursor: 7 },
    ]);
    expect(terminal.all()).toEqual(kept.all);
    expect(pty.update).toHaveBeenCalledWith({ ptyID: "pty_1", title: "Terminal 1", size: { rows: 10, cols: 80 } });
    expect(pty.update).toHaveBeenCalledWith({ ptyID: "pty_3", title: "Terminal 3", size: { rows: 12, cols: 90 } });
  });

  it("a terminal that exits leaves the list, the first remaining becomes active and the server lets it go", async () => {
    const { terminal, exit, pty } = await session([tab("pty_1"), tab("pty_2"), tab("pty_3")], "pty_3");
    exit("pty_3");
    expect(terminal.all().map((t) => t.id)).toEqual(["pty_1", "pty_2"]);
    expect(terminal.active()).toBe("pty_1");
    expect(pty.remove).toHaveBeenCalledWith({ ptyID: "pty_3" });
    exit("pty_other_folder");
    expect(pty.remove).toHaveBeenCalledTimes(1);
  });
});
