// Folder paths travel in addresses as base64url text.

export function base64Encode(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=/g, "");
}

const base64Alphabet = /^[A-Za-z0-9+/]*$/;

/** Throws on text outside the base64url alphabet or of an impossible length. */
export function base64Decode(text: string): string {
  const standard = text.replace(/-/g, "+").replace(/_/g, "/");
  if (!base64Alphabet.test(standard) || standard.length % 4 === 1) throw new Error("Invalid base64 text");
  const padded = standard + "=".repeat((4 - (standard.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder().decode(bytes);
}

export function decode64(text: string | undefined | null): string | undefined {
  if (text === undefined || text === null) return undefined;
  try {
    return base64Decode(text);
  } catch {
    return undefined;
  }
}
