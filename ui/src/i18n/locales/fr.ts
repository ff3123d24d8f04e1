import type { UiTable } from "./types";

export const fr: UiTable = {};
