import type { UiTable } from "./types";

export const no: UiTable = {};
