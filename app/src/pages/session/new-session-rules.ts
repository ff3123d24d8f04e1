// Plain rules of the new-session view: which suggestions it offers and how it shows the folder.

export const suggestionKeys = (directory: string) => {
  const demo = directory.includes("知舟Demo") || directory.includes("VelmorDemo");
  return [1, 2, 3, 4].map((n) => `${demo ? "demo" : "prompt"}.suggestion.${n}`);
};

/** The folder with a leading home folder written "~". */
export function displayDirectory(directory: string, home: string | undefined): string {
  if (!home) return directory;
  const root = home.replace(/\/+$/, "");
  if (!root) return directory;
  if (directory === root) return "~";
  return directory.startsWith(`${root}/`) ? `~${directory.slice(root.length)}` : directory;
}
