import type { UiTable } from "./types";

export const ko: UiTable = {};
