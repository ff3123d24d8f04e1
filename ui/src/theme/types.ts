export type ColorScheme = "light" | "dark" | "system";
export type Mode = "light" | "dark";

/** A built-in colour theme: token names without the leading "--", mapped to CSS colours. */
export interface ThemeRecord {
  $schema: string;
  name: string;
  id: string;
  colors: Record<string, string>;
}
