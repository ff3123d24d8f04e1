import type { UiTable } from "./types";

export const pl: UiTable = {};
