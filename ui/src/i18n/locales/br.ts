import type { UiTable } from "./types";

export const br: UiTable = {};
