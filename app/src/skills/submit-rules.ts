// Packing a skill folder into the one text the skills service stores, and the checks before sending it.

export const maxFolderBytes = 5 * 1024 * 1024;
const textExtensions = new Set([
  "md",
  "txt",
  "ts",
  "js",
  "tsx",
  "jsx",
  "py",
  "sh",
  "json",
  "yaml",
  "yml",
  "toml",
  "css",
  "html",
]);

/** The part of a file name after its last ".", or the whole name without one. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? name : name.slice(dot + 1);
}

export function isTextFile(name: string): boolean {
  return textExtensions.has(extensionOf(name).toLowerCase());
}

/** Hidden files and anything below a hidden folder (".env", ".git/...") are never published. */
export function isHiddenPath(relative: string): boolean {
  return relative.split("/").some((piece) => piece.startsWith("."));
}

/** One appended file: a comment naming it and a fenced block tagged with its extension. */
export function fileBlock(name: string, text: string): string {
  return `\n\n<!-- file: ${name} -->\n\`\`\`${extensionOf(name)}\n${text}\n\`\`\``;
}

/** `folder` and `name` with one separator: a backslash when the folder path uses them. */
export function joinPath(folder: string, name: string): string {
  const separator = folder.includes("\\") ? "\\" : "/";
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

export interface Frontmatter {
  name?: string;
  description?: string;
}

/** The name and description of a leading "---" block with plain line feeds. */
export function parseFrontmatter(text: string): Frontmatter {
  if (!text.startsWith("---\n")) return {};
  const end = text.indexOf("\n---", 3);
  if (end < 0) return {};
  const result: Frontmatter = {};
  for (const line of text.slice(4, end).split("\n")) {
    if (result.name === undefined && line.startsWith("name:")) result.name = line.slice(5).trim();
    else if (result.description === undefined && line.startsWith("description:"))
      result.description = line.slice(12).trim();
  }
  return result;
}

/** Who submits: the stored gateway login's user name, else its name, else nobody. */
export function getSubmitter(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): string {
  try {
    const stored = JSON.parse(storage?.getItem("velmor_oneapi_auth") ?? "null") as {
      username?: unknown;
      name?: unknown;
    } | null;
    if (typeof stored?.username === "string" && stored.username) return stored.username;
    if (typeof stored?.name === "string" && stored.name) return stored.name;
  } catch {
    // Unreadable storage: submitted anonymously.
  }
  return "";
}

export interface SubmissionForm {
  name: string;
  description: string;
  content: string;
}

/** The first problem of the form, in the order the user sees the fields. */
export function validateSubmission(form: SubmissionForm): string | undefined {
  if (!form.name.trim() || !form.content.trim()) return "请填写标题并上传 Skill 文件夹";
  if (!/^[A-Za-z0-9-]+$/.test(form.name.trim())) return "标题只能包含英文字母、数字和连字符（如 my-skill）";
  if (!form.description.trim()) return "请填写简介";
  return undefined;
}

export interface PackedFolder {
  content: string;
  fileName: string;
  /** What will be published, SKILL.md first. */
  files: string[];
  frontmatter: Frontmatter;
}

export class FolderError extends Error {}

export const messages = {
  noSkill: "文件夹中未找到 SKILL.md 文件",
  tooLarge: "文件夹总大小不能超过 5MB",
  readFailedRetry: "读取文件失败，请重试",
};

export interface NativeFs {
  readDir(path: string): Promise<Array<{ name: string; isDirectory: boolean; isFile?: boolean }>>;
  readTextFile(path: string): Promise<string>;
  stat(path: string): Promise<{ size: number }>;
}

/**
 * A folder chosen through the shell's dialog: SKILL.md and the other text files of its top level.
 * Dotfiles are left out, and the files to publish may hold at most 5 MiB together.
 */
export async function packNativeFolder(fs: NativeFs, folder: string): Promise<PackedFolder> {
  const entries = await fs.readDir(folder);
  const skill = entries.find((entry) => !entry.isDirectory && entry.name.toLowerCase() === "skill.md");
  if (!skill) throw new FolderError(messages.noSkill);
  const others = entries.filter(
    (entry) =>
      entry !== skill &&
      !entry.isDirectory &&
      entry.isFile !== false &&
      !isHiddenPath(entry.name) &&
      isTextFile(entry.name),
  );
  const sizes = await Promise.all([skill, ...others].map((entry) => fs.stat(joinPath(folder, entry.name))));
  if (sizes.reduce((sum, info) => sum + info.size, 0) > maxFolderBytes) throw new FolderError(messages.tooLarge);

  const text = await fs.readTextFile(joinPath(folder, skill.name));
  let content = text;
  for (const entry of others) content += fileBlock(entry.name, await fs.readTextFile(joinPath(folder, entry.name)));
  const base = folder.split("/").filter(Boolean).pop() ?? folder;
  return {
    content,
    fileName: `${base}/`,
    files: [skill.name, ...others.map((entry) => entry.name)],
    frontmatter: parseFrontmatter(text),
  };
}

export interface PickedFile {
  /** Path relative to the chosen folder's parent, "<folder>/<...>". */
  webkitRelativePath: string;
  name: string;
  size: number;
  text(): Promise<string>;
}

/**
 * Files picked through the browser's folder input: SKILL.md at any depth and every other text file,
 * named by their path inside the folder. The size limit is checked before anything is read.
 */
export async function packPickedFiles(picked: readonly PickedFile[]): Promise<PackedFolder | undefined> {
  if (picked.length === 0) return undefined;
  const inside = (file: PickedFile) => file.webkitRelativePath.split("/").slice(1).join("/") || file.name;
  const visible = picked.filter((file) => !isHiddenPath(inside(file)));
  const skill = visible.find((file) => file.name.toLowerCase() === "skill.md");
  if (!skill) throw new FolderError(messages.noSkill);
  if (visible.reduce((sum, file) => sum + file.size, 0) > maxFolderBytes) throw new FolderError(messages.tooLarge);

  const others = visible.filter((file) => file !== skill && isTextFile(file.name));
  try {
    const text = await skill.text();
    let content = text;
    for (const file of others) content += fileBlock(inside(file), await file.text());
    const folder = skill.webkitRelativePath.split("/")[0] || "skill";
    return {
      content,
      fileName: `${folder}/`,
      files: [inside(skill), ...others.map(inside)],
      frontmatter: parseFrontmatter(text),
    };
  } catch {
    throw new FolderError(messages.readFailedRetry);
  }
}
