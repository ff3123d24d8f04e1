import { describe, expect, it } from "vitest";
import {
  FolderError,
  getSubmitter,
  joinPath,
  packNativeFolder,
  packPickedFiles,
  parseFrontmatter,
  validateSubmission,
  type NativeFs,
  type PickedFile,
} from "./submit-rules";

const skillText = "---\nname: pdf-tools\ndescription: Work with PDFs\n---\n\nBody";

function nativeFs(files: Record<string, string | number>, folders: string[] = []): NativeFs {
  return {
    readDir: async (path) =>
      [
        ...Object.keys(files).map((name) => ({ name, isDirectory: false, isFile: true })),
        ...folders.map((name) => ({ name, isDirectory: true, isFile: false })),
      ].filter(() => path === "/s/pdf-tools"),
    readTextFile: async (path) => {
      const value = files[path.slice("/s/pdf-tools/".length)];
      if (typeof value !== "string") throw new Error(`cannot read ${path}`);
      return value;
    },
    stat: async (path) => {
      const value = files[path.slice("/s/pdf-tools/".length)];
      return { size: typeof value === "number" ? value : value.length };
    },
  };
}

const picked = (path: string, text: string | number): PickedFile => ({
  webkitRelativePath: path,
  name: path.split("/").pop()!,
  size: typeof text === "number" ? text : text.length,
  text: async () => (typeof text === "string" ? text : "x"),
});

describe("packing a folder chosen in the shell's dialog", () => {
  it("packs SKILL.md and the top-level text files, leaving out pictures, folders and dotfiles", async () => {
    const fs = nativeFs({ "SKILL.md": skillText, "run.py": "print(1)", "logo.png": "png", ".env": "KEY=secret" }, [
      "sub",
    ]);
    const packed = await packNativeFolder(fs, "/s/pdf-tools");
    expect(packed.content).toBe(`${skillText}\n\n<!-- file: run.py -->\n\`\`\`py\nprint(1)\n\`\`\``);
    expect(packed.files).toEqual(["SKILL.md", "run.py"]);
    expect(packed.fileName).toBe("pdf-tools/");
    expect(packed.frontmatter).toEqual({ name: "pdf-tools", description: "Work with PDFs" });
  });

  it.each([
    [{ "README.md": "x" }, "文件夹中未找到 SKILL.md 文件"],
    [{ "SKILL.md": "x", "big.json": 6 * 1024 * 1024 }, "文件夹总大小不能超过 5MB"],
  ])("refuses %j", async (files, message) => {
    await expect(packNativeFolder(nativeFs(files), "/s/pdf-tools")).rejects.toThrow(new FolderError(message));
  });
});

describe("packing files picked through the browser's folder input", () => {
  it("packs text files at any depth under their path inside the folder", async () => {
    const packed = await packPickedFiles([
      picked("pdf-tools/SKILL.md", skillText),
      picked("pdf-tools/run.py", "a"),
      picked("pdf-tools/sub/file.py", "b"),
      picked("pdf-tools/logo.png", "c"),
      picked("pdf-tools/.git/config", "d"),
    ]);
    expect(packed?.files).toEqual(["SKILL.md", "run.py", "sub/file.py"]);
    expect(packed?.content).toContain("<!-- file: sub/file.py -->\n```py\nb\n```");
    expect(packed?.content).not.toContain(".git");
    expect(packed?.fileName).toBe("pdf-tools/");
  });

  it("refuses a folder over 5 MiB before reading any file", async () => {
    let reads = 0;
    const counting = (path: string, size: number): PickedFile => ({
      ...picked(path, size),
      text: async () => (reads++, "x"),
    });
    await expect(
      packPickedFiles([counting("f/SKILL.md", 10), counting("f/data.bin", 6 * 1024 * 1024)]),
    ).rejects.toThrow("文件夹总大小不能超过 5MB");
    expect(reads).toBe(0);
  });

  it("does nothing without files and reports a failed read", async () => {
    expect(await packPickedFiles([])).toBeUndefined();
    const broken = { ...picked("f/SKILL.md", "x"), text: async () => Promise.reject(new Error("gone")) };
    await expect(packPickedFiles([broken])).rejects.toThrow("读取文件失败，请重试");
  });
});

describe("front matter", () => {
  it.each([
    [skillText, { name: "pdf-tools", description: "Work with PDFs" }],
    ["---\nname:   spaced  \n---\n", { name: "spaced" }],
    ["---\r\nname: win\r\n---\r\n", {}],
    ["no block", {}],
    ["---\nname: unfinished", {}],
  ])("reads %j", (text, expected) => {
    expect(parseFrontmatter(text)).toEqual(expected);
  });
});

describe("submission checks", () => {
  it.each([
    [{ name: "", description: "d", content: "c" }, "请填写标题并上传 Skill 文件夹"],
    [{ name: "a", description: "d", content: "  " }, "请填写标题并上传 Skill 文件夹"],
    [{ name: "my skill", description: "d", content: "c" }, "标题只能包含英文字母、数字和连字符（如 my-skill）"],
    [{ name: "my-skill", description: " ", content: "c" }, "请填写简介"],
    [{ name: " my-skill ", description: "d", content: "c" }, undefined],
  ])("%j", (form, error) => {
    expect(validateSubmission(form)).toBe(error);
  });

  it.each([
    ['{"username":"alice","name":"Alice"}', "alice"],
    ['{"name":"Alice"}', "Alice"],
    [null, ""],
    ["{broken", ""],
  ])("submitter from %j", (stored, submitter) => {
    expect(getSubmitter({ getItem: () => stored })).toBe(submitter);
  });

  it.each([
    ["/a/b", "/a/b/SKILL.md"],
    ["/a/b/", "/a/b/SKILL.md"],
    ["C:\\skills\\x", "C:\\skills\\x\\SKILL.md"],
  ])("joins %s", (folder, path) => {
    expect(joinPath(folder, "SKILL.md")).toBe(path);
  });
});
