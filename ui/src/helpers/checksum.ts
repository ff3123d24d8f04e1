/** 32-bit FNV-1a over UTF-16 code units, in base 36; nothing for an empty or missing text. */
export function checksum(text: string | undefined | null): string | undefined {
  if (!text) return undefined;
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(36);
}
