import { framework } from "./framework";

export type OsType = "macos" | "windows" | "linux";

/** The system type as the OS-information facility reports it; absent for anything else. */
export function probeOs(): OsType | undefined {
  try {
    const type = framework().os?.type();
    return type === "macos" || type === "windows" || type === "linux" ? type : undefined;
  } catch (error) {
    console.warn("Failed to get OS type:", error);
    return undefined;
  }
}
