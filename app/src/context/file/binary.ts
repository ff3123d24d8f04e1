// Files the page shows as a preview or a download instead of as text, known by their extension.

const binaryExtensions = new Set(
  "docx doc xlsx xls pptx ppt pdf zip tar gz rar 7z exe dll so dylib dmg iso img mp4 mov avi mkv wmv mp3 wav flac aac ogg ttf otf woff woff2".split(
    " ",
  ),
);

export function isBinaryPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && binaryExtensions.has(path.slice(dot + 1).toLowerCase());
}
