import type { UiTable } from "./types";

export const de: UiTable = {};
