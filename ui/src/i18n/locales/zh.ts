import type { UiTable } from "./types";

export const zh: UiTable = {};
