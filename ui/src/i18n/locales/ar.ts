import type { UiTable } from "./types";

export const ar: UiTable = {};
