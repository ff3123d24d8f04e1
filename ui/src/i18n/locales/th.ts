import type { UiTable } from "./types";

export const th: UiTable = {};
