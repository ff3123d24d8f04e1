// Opening a file from the tree: a file over 10 MB asks first, since its preview may take long.
import { showToast, toaster } from "@velmor/ui/src/toast";
import { largeFileSize } from "./tab-rules";

export interface LargeFileGuardOptions {
  /** The file's size in bytes through the shell's file-system facility; rejects when that is not available. */
  size: (absolute: string) => Promise<number | undefined>;
  absolute: (path: string) => string;
  open: (path: string) => void;
  toast?: typeof showToast;
  dismiss?: (id: number) => void;
}

/** The shell's file status for a path; fails when the page has no file-system facility. */
export async function shellFileSize(absolute: string): Promise<number | undefined> {
  const fs = typeof window === "undefined" ? undefined : window.__FRAMEWORK__?.fs;
  if (!fs) throw new Error("The file-system facility is not available");
  const info = await fs.stat(absolute);
  return info.size;
}

export function createLargeFileGuard(options: LargeFileGuardOptions) {
  const toast = options.toast ?? showToast;
  const dismiss = options.dismiss ?? toaster.dismiss;
  // One question per file: a file clicked again while its question is open asks anew in its place.
  const asking = new Map<string, number>();
  return async function handleFileClick(path: string) {
    let size: number | undefined;
    try {
      size = await options.size(options.absolute(path));
    } catch {
      size = undefined;
    }
    const megabytes = largeFileSize(size);
    if (!megabytes) {
      options.open(path);
      return;
    }
    const open = asking.get(path);
    if (open !== undefined) dismiss(open);
    const id = toast({
      persistent: true,
      title: `文件较大（${megabytes} MB）`,
      description: "预览可能需要较长时间，建议在文件管理器中打开",
      actions: [{ label: "仍然预览", onClick: () => options.open(path) }, { label: "取消" }],
    });
    asking.set(path, id);
  };
}
