import type { UiTable } from "./types";

export const ja: UiTable = {};
