import { describe, expect, it, vi } from "vitest";
import { makeHandleOpenDemo } from "./open-demo";

function setup(invoke?: (command: string) => Promise<unknown>) {
  const setOnboarding = vi.fn();
  const openProject = vi.fn();
  const log = vi.fn();
  const handle = makeHandleOpenDemo({ invoke: invoke as never, setOnboarding, openProject, log });
  return { handle, setOnboarding, openProject, log };
}

describe("opening the demo", () => {
  it("copies it, turns on the tour and opens the copy as a project", async () => {
    const invoke = vi.fn(async () => "/home/u/Documents/知舟Demo");
    const { handle, setOnboarding, openProject, log } = setup(invoke);
    await handle();
    expect(invoke).toHaveBeenCalledWith("copy_demo_workspace");
    expect(setOnboarding).toHaveBeenCalledWith({ onboarded: true, demoMode: true });
    expect(openProject).toHaveBeenCalledWith("/home/u/Documents/知舟Demo");
    expect(log).not.toHaveBeenCalled();
  });

  it("logs a failed copy, marks onboarding done and opens nothing", async () => {
    const { handle, setOnboarding, openProject, log } = setup(async () => {
      throw "Demo workspace not found in bundle: /r/demo-workspace";
    });
    await handle();
    expect(log).toHaveBeenCalledWith("Failed to open demo:", "Demo workspace not found in bundle: /r/demo-workspace");
    expect(setOnboarding).toHaveBeenCalledWith({ onboarded: true });
    expect(openProject).not.toHaveBeenCalled();
  });

  it("outside the desktop shell only marks onboarding done", async () => {
    const { handle, setOnboarding, openProject } = setup(undefined);
    await handle();
    expect(setOnboarding).toHaveBeenCalledWith({ onboarded: true });
    expect(openProject).not.toHaveBeenCalled();
  });
});
